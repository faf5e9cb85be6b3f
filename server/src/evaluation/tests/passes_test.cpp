// The partial pass and the recognition result pass over words as the result
// mapping leaves them (times in ms).
#include "evaluation/tests/fixture.h"

namespace pev {
namespace {

using eval_test::english;
using eval_test::heard_phone;
using eval_test::labels;
using eval_test::OtherLanguage;
using eval_test::take;
using eval_test::word_of;

// Builds a phone whose reference and heard labels are the same, so a case only picks its times in
// milliseconds and its error kind. Cases where the two labels differ call heard_phone directly,
// reference first and heard label second.
PhoneInfo ms(const std::string& ref, int start, int end, int err = kErrNormal, float gwpp = -10.0f) {
  return heard_phone(ref, ref, start, end, err, gwpp);
}

// The three strings both passes hand back through their out parameters: the words as text, the
// reference phones and the phones heard. The last two differ wherever a phone was inserted,
// deleted or replaced.
struct Texts {
  std::string content, ref, asr;
};

// The partial pass over a copy of the aligned words: the copy as the pass
// left it, and its texts.
struct Partial : Texts {
  std::vector<WordInfo> words;
};

// Takes the words by value and moves them into the result, so the pass edits that copy and the
// words held by the Process stay out of it. The pass is called on a const Process for the same
// reason.
Partial partial(const Process& p, std::vector<WordInfo> words) {
  Partial t;
  t.words = std::move(words);
  p.parse_asr_partial_result(t.words, t.content, t.ref, t.asr);
  return t;
}

// Unlike partial(), this pass works on the words the Process holds and rewrites them in place. A
// test therefore fills p.words() after reset(), which empties them, and reads the outcome from
// p.words() afterwards.
Texts final_pass(Process& p) {
  Texts t;
  p.parse_asr_result(t.content, t.ref, t.asr);
  return t;
}

// The inserted c counts as unspoken here just as the deleted d does, so both fall in the tail
// after b, the last normal word. They have to vanish from the word list and from all three texts
// alike.
TEST(PartialPassTest, UnspokenTailIsCutAndInsertsBecomeDeletes) {
  Process p(english().eval());
  p.reset(take("sentence"));
  const Partial t = partial(
      p, {word_of("a", kErrNormal, {ms("a", 0, 100)}), word_of("b", kErrNormal, {ms("b", 100, 200)}),
          word_of("c", kErrInsert, {ms("c", 200, 300)}), word_of("d", kErrDelete, {ms("d", 0, 0, kErrDelete)})});
  EXPECT_EQ(labels(t.words), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(t.content, "a b");
  EXPECT_EQ(t.ref, "a b");
  EXPECT_EQ(t.asr, "a b");
}

TEST(PartialPassTest, NothingNormalLeavesNothing) {
  Process p(english().eval());
  p.reset(take("sentence"));
  const Partial t = partial(p, {word_of("c", kErrInsert, {ms("c", 200, 300)})});
  EXPECT_TRUE(t.words.empty());
  // The three texts are joined so that one comparison with the empty string shows that none of
  // them kept anything of the inserted word.
  EXPECT_EQ(t.content + t.ref + t.asr, "");
}

// Times in frames: a first phone of 0-500 ms is cut to its last 35 frames
// (15..50); a phone starting before the previous end starts at that end; a
// deleted phone keeps its times and shows "***".
TEST(PartialPassTest, TimesBecomeFramesThatNeverGoBack) {
  Process p(english().eval());
  p.reset(take("sentence"));
  const Partial t =
      partial(p, {word_of("a", kErrNormal, {ms("a", 0, 500), ms("b", 450, 600), ms("c", 700, 800, kErrDelete)}),
                  word_of("d", kErrNormal, {ms("d", 590, 700, kErrInsert), ms("e", 700, 900)})});
  const std::vector<PhoneInfo>& a = t.words[0].syllables[0].phones;
  EXPECT_EQ(a[0].start_time, 15);
  EXPECT_EQ(a[0].end_time, 50);
  EXPECT_EQ(a[1].start_time, 50);  // 45 raised to the previous end
  EXPECT_EQ(a[1].end_time, 60);
  EXPECT_EQ(a[2].start_time, 700);  // deleted: unchanged
  EXPECT_EQ(a[2].label, "***");
  EXPECT_EQ(t.words[0].start_time, 15);
  EXPECT_EQ(t.words[0].end_time, 800);  // the deleted last phone keeps its own end
  const std::vector<PhoneInfo>& d = t.words[1].syllables[0].phones;
  // The inserted phone starts at 590 ms, frame 59, and is raised to 60, where b ended. The deleted
  // c between them, with its end of 800, does not count as a previous end.
  EXPECT_EQ(d[0].start_time, 60);
  // The two strings have the same length but drop different phones: the reference leaves out the
  // inserted d, the heard one the deleted c.
  EXPECT_EQ(t.ref, "a b c e");  // the inserted phone has no reference
  EXPECT_EQ(t.asr, "a b d e");  // the deleted one was not heard
}

// The same pass puts a blank between English words ("a b" above). Here the two syllables must run
// together, so the separator depends on the language of the resources.
TEST(PartialPassTest, MandarinContentHasNoBlanks) {
  OtherLanguage zh("zh-cmn-Hans-CN");
  Process p(zh.eval());
  p.reset(take("sentence"));
  EXPECT_EQ(partial(p, {word_of("ni", kErrNormal, {ms("n", 0, 100), ms("i", 100, 200)}),
                        word_of("hao", kErrNormal, {ms("h", 200, 300), ms("ao", 300, 400)})})
                .content,
            "nihao");
}

// Phones go in as milliseconds and word spans come out as 10 ms frames. In the first case 600-1000
// ms is frames 60-100, 40 long, so the start moves to 100 - 35 = 65. A length of exactly 35 is the
// limit and stays. With x at 10-15 and a at 15-20, the word spans only 15-20, since an inserted
// phone belongs to no reference word.
TEST(ResultPassTest, TimesPhoneStringsAndText) {
  struct Case {
    const char* name;
    std::vector<PhoneInfo> phones;
    int word_start, word_end;
    std::string ref, asr;
  } cases[] = {
      {"first phone of 40 frames is cut to 35", {ms("a", 600, 1000), ms("b", 1000, 1100)}, 65, 110, "a b", "a b"},
      {"first phone of exactly 35 frames stays", {ms("a", 650, 1000)}, 65, 100, "a", "a"},
      {"deleted phone sits at the previous end",
       {ms("a", 100, 200), ms("b", 0, 0, kErrDelete), ms("c", 200, 300)},
       10,
       30,
       "a b c",
       "a c"},
      // Heard after the word's own phones: listed, but outside its span.
      {"inserted phone is heard but not referenced",
       {ms("a", 100, 200), ms("x", 200, 250, kErrInsert)},
       10,
       20,
       "a",
       "a x"},
      {"inserted phone before the word lies outside it",
       {ms("x", 100, 150, kErrInsert), ms("a", 150, 200)},
       15,
       20,
       "a",
       "x a"},
      {"overlap moves the start", {ms("a", 100, 200), ms("b", 150, 300)}, 10, 30, "a b", "a b"},
  };
  for (Case& c : cases) {
    // Each case gets its own Process, so no end time or word of one case can shift the next one's
    // result.
    Process p(english().eval());
    p.reset(take("sentence"));
    p.words() = {word_of("w", kErrNormal, c.phones)};
    const Texts t = final_pass(p);
    EXPECT_EQ(p.words()[0].start_time, c.word_start) << c.name;
    EXPECT_EQ(p.words()[0].end_time, c.word_end) << c.name;
    EXPECT_EQ(t.ref, c.ref) << c.name;
    EXPECT_EQ(t.asr, c.asr) << c.name;
    // The phones' errors do not touch the text: the word itself is normal in every case, so its
    // label is written even when a phone was deleted or inserted.
    EXPECT_EQ(t.content, "w") << c.name;
  }
}

TEST(ResultPassTest, EnglishTextHasSingleBlanksAndSkipsUnheardWords) {
  Process p(english().eval());
  p.reset(take("sentence"));
  WordInfo unheard = word_of("c", kErrNormal, {ms("c", 300, 400)});
  // Only the label says that this word was not heard; its error kind and its phone stay normal.
  // The text must go by the label too, not by the error kind alone.
  unheard.label = "***";
  p.words() = {word_of("a", kErrNormal, {ms("a", 0, 100)}), word_of("b", kErrDelete, {ms("b", 0, 0, kErrDelete)}),
               unheard, word_of("d", kErrOov, {}), word_of("e", kErrReplace, {ms("e", 400, 500)})};
  // A replaced word still counts as heard and is written. The deleted b, the "***" word and the
  // out-of-vocabulary d leave no double blank behind.
  EXPECT_EQ(final_pass(p).content, "a e");
  // Frame 40 is the end of c at 400 ms, so a word left out of the text still moves the time on.
  EXPECT_EQ(p.words()[3].start_time, 40);  // a word without phones sits at the previous end
}

TEST(ResultPassTest, AcceptedMandarinReadingBecomesNormal) {
  OtherLanguage zh("zh-cmn-Hans-CN");
  // The table has to be filled before eval() hands the resources to the Process. Only "er" has an
  // entry, which makes the second word the counter-example.
  zh.fix_zh_phone = {{"er", {"e", "er"}}};
  Process p(zh.eval());
  p.reset(take("sentence"));
  WordInfo w = word_of("er", kErrReplace,
                       {heard_phone("e", "e", 0, 100, kErrNormal, -2.0f),
                        heard_phone("r", "r", 100, 200, kErrReplace, -4.0f), heard_phone("x", "", 0, 0, kErrDelete)});
  w.chn_label = "er";
  w.raw_label = "er2";
  p.words() = {w, word_of("a", kErrReplace, {heard_phone("a", "o", 200, 300, kErrReplace, -5.0f)})};
  p.words()[1].chn_label = "a";
  final_pass(p);
  const WordInfo& got = p.words()[0];
  EXPECT_EQ(got.err_type, kErrNormal);
  EXPECT_EQ(got.label, "er2");
  const std::vector<PhoneInfo>& ph = got.syllables[0].phones;
  EXPECT_EQ(ph[1].err_type, kErrNormal);
  // The two heard phones score -2 and -4, giving (-2 - 4) / 2 = -3. The third phone was deleted
  // and must not enter the mean.
  EXPECT_FLOAT_EQ(ph[1].gwpp_, -3.0f);  // mean of the heard phones
  EXPECT_EQ(ph[2].err_type, kErrNormal);
  // The deleted phone had an empty heard label; once the reading is accepted it shows its
  // reference label instead.
  EXPECT_EQ(ph[2].label, "x");
  EXPECT_EQ(p.words()[1].err_type, kErrReplace);  // no table entry
}

// Three of the five phones are inserted and only a and b match. The word is then told as two: what
// was said instead, as an insertion, followed by the reference word, as deleted.
TEST(ResultPassTest, MandarinMisreadWordIsSplit) {
  OtherLanguage zh("zh-cmn-Hans-CN");
  Process p(zh.eval());
  p.reset(take("sentence"));
  p.words() = {word_of("a", kErrNormal,
                       {ms("a", 0, 10), ms("q", 10, 20, kErrInsert), ms("r", 20, 30, kErrInsert),
                        ms("s", 30, 40, kErrInsert), ms("b", 40, 50)})};
  p.words()[0].sent_end = true;
  final_pass(p);
  ASSERT_EQ(p.words().size(), 2u);
  const WordInfo& inserted = p.words()[0];
  const WordInfo& reference = p.words()[1];
  EXPECT_EQ(inserted.err_type, kErrInsert);
  EXPECT_EQ(inserted.raw_text, "***");
  // The sentence end moves to the second half. If the inserted half kept it, the sentence would
  // close before its last reference word.
  EXPECT_FALSE(inserted.sent_end);
  EXPECT_EQ(reference.err_type, kErrDelete);
  EXPECT_EQ(reference.raw_text, "a");
  EXPECT_TRUE(reference.sent_end);
  ASSERT_EQ(reference.syllables[0].phones.size(), 2u);  // the two normal phones
  EXPECT_EQ(reference.syllables[0].phones[0].ref_label, "a");
  EXPECT_EQ(reference.syllables[0].phones[1].ref_label, "b");
}

// In phoneme mode the entry is one sound, here tried twice: first heard as ah, then as b. Each
// heard phone becomes a word of its own, so the wrong try turns into an insertion and the right
// one makes the entry normal.
TEST(ResultPassTest, EnglishPhonemeEntrySplitsIntoItsPhones) {
  Process p(english().eval());
  p.reset(take("phoneme"));
  WordInfo w =
      word_of("b", kErrReplace,
              {heard_phone("b", "ah", 0, 100, kErrReplace, -5.0f), heard_phone("b", "b", 100, 200, kErrNormal, -1.0f)});
  w.ref_text = "b";
  p.words() = {w};
  const Texts t = final_pass(p);
  ASSERT_EQ(p.words().size(), 2u);
  EXPECT_EQ(p.words()[0].err_type, kErrInsert);
  EXPECT_EQ(p.words()[0].label, "ah");
  EXPECT_EQ(p.words()[1].err_type, kErrNormal);
  EXPECT_EQ(p.words()[1].label, "b");
  EXPECT_EQ(p.words()[1].syllables[0].phones[0].ref_label, "b");
  EXPECT_EQ(p.words()[1].raw_text, "b");  // the entry's text comes back
  EXPECT_EQ(t.asr, "ah b");
}

// Both kinds of deleted word go, with phones and without. In sentence mode the list keeps them and
// only the text skips them, as the index of d in EnglishTextHasSingleBlanksAndSkipsUnheardWords
// shows.
TEST(ResultPassTest, EnglishElectiveDropsDeletedWords) {
  Process p(english().eval());
  p.reset(take("elective"));
  p.words() = {word_of("a", kErrNormal, {ms("a", 0, 100)}), word_of("b", kErrDelete, {ms("b", 0, 0, kErrDelete)}),
               word_of("c", kErrDelete, {}), word_of("d", kErrNormal, {ms("d", 100, 200)})};
  final_pass(p);
  EXPECT_EQ(labels(p.words()), (std::vector<std::string>{"a", "d"}));
}

TEST(ResultPassTest, MandarinPhonemeGroupOfTwoIsLeftAlone) {
  OtherLanguage zh("zh-cmn-Hans-CN");
  Process p(zh.eval());
  p.reset(take("phoneme"));
  p.words() = {word_of("a", kErrNormal, {ms("a", 0, 100)}), word_of("b", kErrNormal, {ms("b", 100, 200)})};
  p.words()[0].merge_status = 1;
  p.words()[1].merge_status = 2;
  const Texts t = final_pass(p);
  EXPECT_EQ(p.words().size(), 2u);
  EXPECT_EQ(t.content, "a b");  // phoneme mode keeps its blanks
}

TEST(ResultPassTest, ReciteWordsTakeTheMappedTimes) {
  Process p(english().eval());
  p.reset(take("recite"));
  // The second phone has a start but an end of 0. The word's end has to pass over it, or the word
  // would end at 0, before its own start at 12.
  p.words() = {word_of("a", kErrNormal, {ms("a", 120, 300), ms("b", 300, 0)})};
  final_pass(p);
  const WordInfo& w = p.words()[0];
  EXPECT_EQ(w.syllables[0].phones[0].start_time, 12);
  EXPECT_EQ(w.syllables[0].phones[1].end_time, 0);
  EXPECT_EQ(w.start_time, 12);
  EXPECT_EQ(w.end_time, 30);  // the last phone with a non-zero end
}

}  // namespace
}  // namespace pev

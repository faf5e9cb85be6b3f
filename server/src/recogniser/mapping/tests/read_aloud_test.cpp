// Read-aloud modes with the word branch on: the reference words are mapped
// onto what was heard exactly as with the branch off, whatever the word
// branch recognised, and partial passes over several segments never list
// more words than the reference holds. Partial passes over several segments
// map each segment onto the words being read.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "recogniser/mapping/tests/pass_fixture.h"

namespace d2azer {
namespace {

using namespace testing_mapping;
using mapping::phones_of;

constexpr int N = pev::kErrNormal, D = pev::kErrDelete, OOV = pev::kErrOov;

struct ReadAloud {
  const char* name;
  const char* lang;
  const char* mode;
  const char* text;  // English reference; the Mandarin one is 你好
  Strings heard;
  const char* said;  // what the word branch recognised
  bool final;
  std::vector<int> types;  // of the reference words, in order
};

void set_up(Pass& p, const ReadAloud& c) {
  if (std::string(c.lang) == "en-US") {
    ASSERT_EQ(p.state.reference_en(c.text, c.mode), 0);
  } else {
    p.state.reference({DriverState::zh_word("你", "ni", "n i3"), DriverState::zh_word("好", "hao", "h ao3")},
                      {{"n i3"}, {"h ao3"}}, c.mode);
  }
  if (c.final) {
    p.state.hear_utterance(heard(c.heard));
    p.state.say("", c.said);
  } else {
    p.state.hear_segment(heard(c.heard));
    p.state.say(c.said, "");
  }
}

// The label a reference word shows: its own, or kept aside when deleted.
std::string reference_label(const pev::WordInfo& w) { return w.err_type == D ? w.raw_label : w.label; }

// The recognised words differ from the reference ("ld cat" heard for
// "hello world", the case of a recogniser that hears something else): the
// document still lists each reference word once, in order, typed by its
// heard phones, with those phones' times; nothing recognised is appended.
// Every row gives the same words as the branch off (the phone path).
TEST(ReadAloud, WordBranchOnMapsTheReferenceAsWithItOff) {
  const Strings hello_world = {"hh", "ah", "l", "ow", "w", "er", "l", "d"};
  const Strings ni_hao = {"n", "i3", "h", "ao3"};
  const ReadAloud cases[] = {
      {"English word, final", "en-US", "word", "cat", {"k", "ae", "t"}, "cat", true, {N}},
      {"English sentence, other words recognised, final",
       "en-US",
       "sentence",
       "hello world",
       hello_world,
       "ld cat",
       true,
       {N, N}},
      {"English sentence, first word so far, partial",
       "en-US",
       "sentence",
       "hello world",
       {"hh", "ah", "l", "ow"},
       "hello world ld cat",
       false,
       {N, D}},
      {"English chapter, final", "en-US", "chapter", "hello world", hello_world, "ld cat", true, {N, N}},
      {"English wordcheck, final", "en-US", "wordcheck", "cat", {"k", "ae", "t"}, "cat dog", true, {N}},
      {"Mandarin sentence, final", "zh-cmn-Hans-CN", "sentence", "", ni_hao, "你 好 我", true, {N, N}},
      {"Mandarin sentence, partial", "zh-cmn-Hans-CN", "sentence", "", {"n", "i3"}, "你", false, {N, D}},
      {"Mandarin chapter, final", "zh-cmn-Hans-CN", "chapter", "", ni_hao, "我们", true, {N, N}},
      {"Mandarin poem, final", "zh-cmn-Hans-CN", "poem", "", ni_hao, "中 国", true, {N, N}},
      {"Mandarin recite, final", "zh-cmn-Hans-CN", "recite", "", ni_hao, "你 好", true, {N, N}},
      {"Mandarin recite, partial", "zh-cmn-Hans-CN", "recite", "", {"n", "i3"}, "你", false, {N, D}},
  };
  for (const ReadAloud& c : cases) {
    Pass on(spec(c.lang, true)), off(spec(c.lang, false));
    set_up(on, c);
    set_up(off, c);
    if (HasFatalFailure()) return;
    const int rc_on = on.run(c.final);
    EXPECT_EQ(rc_on, off.run(c.final)) << c.name;
    EXPECT_EQ(rc_on, 0) << c.name;
    EXPECT_EQ(fingerprint(on.words), fingerprint(off.words)) << c.name;
    const std::vector<pev::WordInfo>& ref = on.d().ref_words_;
    ASSERT_EQ(on.words.size(), ref.size()) << c.name;
    for (size_t i = 0; i < ref.size(); ++i) EXPECT_EQ(reference_label(on.words[i]), ref[i].label) << c.name << " " << i;
    EXPECT_EQ(types_of(on.words), c.types) << c.name;
    // The first word's phones are the first heard ones, 100 ms each.
    const auto& first = phones_of(on.words[0]);
    ASSERT_FALSE(first.empty()) << c.name;
    EXPECT_EQ(first.front().label, c.heard.front()) << c.name;
    EXPECT_EQ(std::make_pair(first.front().start_time, first.front().end_time), std::make_pair(0, 100)) << c.name;
  }
}

// A real-time take of a three-word sentence over three segments, the word
// branch on, two partial passes per segment and the driver's own segment
// end between them: neither a pass's list nor the reference copy the next
// segment starts from ever holds more words than the reference, and each
// segment maps the next reference word.
TEST(ReadAloud, ReferenceCopyKeepsItsLengthOverSegments) {
  Pass p(spec("en-US", true));
  ASSERT_EQ(p.state.reference_en("the big cat", "sentence"), 0);
  const struct {
    Strings phones;
    const char* said;
  } segments[] = {{{"dh", "ah"}, "the"}, {{"b", "ih", "g"}, "big"}, {{"k", "ae", "t"}, "cat dog"}};
  const std::vector<int> settled[] = {{N, D, D}, {N, N, D}, {N, N, N}};
  uint64_t start_ms = 0;
  for (size_t s = 0; s < 3; ++s) {
    const Strings& all = segments[s].phones;
    for (size_t n : {size_t{1}, all.size()}) {
      p.state.hear_segment(heard(Strings(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n)), start_ms));
      p.state.say(segments[s].said, "");
      ASSERT_EQ(p.run(false), 0) << "segment " << s << ", " << n << " phones";
      EXPECT_EQ(p.words.size(), 3u) << "segment " << s << ", " << n << " phones";
    }
    EXPECT_EQ(types_of(p.words), settled[s]) << "segment " << s;
    ASSERT_EQ(p.d().final_process(false, 0), 0) << "segment " << s;
    EXPECT_EQ(p.d().ref_words_copy_.size(), 3u) << "after segment " << s;
    start_ms += 100 * all.size() + 200;
  }
  EXPECT_EQ(labels_of(p.words), (Strings{"the", "big", "cat"}));
  EXPECT_EQ(phone_labels(p.words[2]), (Strings{"k", "ae", "t"}));
}

// A chapter whose 18-word sentence comes twice, read in order. The first
// segment hears its first eleven words; the second segment hears "world
// good", the next two. A partial pass maps them there, not onto the same
// words of the second sentence (which skipped every word between for good,
// so that later segments found nothing left to map).
TEST(ReadAloud, PartialPassesMapTheWordsBeingRead) {
  DriverStateSpec s = spec("en-US");
  s.word_list = {"THE  DH AH0",   "QUICK  K W IH1 K",    "BROWN  B R AW1 N",          "FOX  F AA1 K S",
                 "GOOD  G UH1 D", "HELLO  HH AH0 L OW1", "MORNING  M AO1 R N IH0 NG", "WORLD  W ER1 L D",
                 "CAT  K AE1 T"};
  Pass p(s);
  const std::string sentence =
      "the quick brown fox good morning hello world the cat hello world good morning the quick brown fox. ";
  ASSERT_EQ(p.state.reference_en(sentence + sentence, "chapter"), 0);
  ASSERT_EQ(p.words.size(), 0u);
  const Strings first = split_phones(
      "dh ax k w ih k b r aw n f aa k s g uh d m ao r n ih ng hh ax l ow w er l d dh ax k ae t hh ax l ow");
  p.state.hear_segment(heard(first, 200));
  ASSERT_EQ(p.run(false), 0);
  std::vector<int> expected(36, D);
  std::fill(expected.begin(), expected.begin() + 11, N);
  EXPECT_EQ(types_of(p.words), expected);
  EXPECT_EQ(p.d().pending_word_info_offset_, 11);
  ASSERT_EQ(p.d().final_process(false, 0), 0);
  p.state.hear_segment(heard(split_phones("w er l d g uh d"), 5000));
  ASSERT_EQ(p.run(false), 0);
  expected[11] = expected[12] = N;
  EXPECT_EQ(types_of(p.words), expected);
  EXPECT_EQ(p.d().pending_word_info_offset_, 13);
  EXPECT_EQ(phones_of(p.words[11]).front().start_time, 5000);  // 100 ms a phone
  EXPECT_EQ(phones_of(p.words[12]).back().end_time, 5700);
}

// A word without phones ("good" is not in the small dictionary) is passed
// over only behind a word read: after a segment that read "the", the next
// one starts at "cat", not after "good" (which left "cat" unmapped for good).
TEST(ReadAloud, WordWithoutPhonesIsPassedOnlyBehindAWordRead) {
  Pass p(spec("en-US"));
  ASSERT_EQ(p.state.reference_en("the cat good the dog", "chapter"), 0);
  const struct {
    const char* phones;
    std::vector<int> types;
    int64_t next;  // the first word the next segment maps
  } segments[] = {
      {"dh ax", {N, D, OOV, D, D}, 1},
      {"k ae t", {N, N, OOV, D, D}, 2},
      {"dh ax d ao g", {N, N, OOV, N, N}, 5},
  };
  uint64_t start_ms = 200;
  for (size_t k = 0; k < std::size(segments); ++k) {
    p.state.hear_segment(heard(split_phones(segments[k].phones), start_ms));
    ASSERT_EQ(p.run(false), 0) << "segment " << k;
    EXPECT_EQ(types_of(p.words), segments[k].types) << "segment " << k;
    EXPECT_EQ(p.d().pending_word_info_offset_, segments[k].next) << "segment " << k;
    ASSERT_EQ(p.d().final_process(false, 0), 0) << "segment " << k;
    start_ms += 1500;
  }
}

}  // namespace
}  // namespace d2azer

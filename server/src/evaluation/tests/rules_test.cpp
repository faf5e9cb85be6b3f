// Record rules: consonant-only words, Mandarin group merges, repetition
// tests and the word-check GWPP swap, on hand-built records.
#include "evaluation/rules.h"
#include "evaluation/tests/fixture.h"

namespace pev {
namespace {

using eval_test::heard_phone;
using eval_test::word_of;

// Phone with reference `ref`, heard `heard`, error type `err`.
PhoneInfo ph(const std::string& ref, const std::string& heard, int err, float gwpp = -10.0f) {
  return heard_phone(ref, heard, 0, 0, err, gwpp);
}

std::vector<int> types(const std::vector<PhoneInfo>& p) {
  std::vector<int> out;
  for (const PhoneInfo& x : p) out.push_back(x.err_type);
  return out;
}

TEST(RulesTest, OnlyConsonantKeepsOnePhone) {
  struct Case {
    const char* name;
    std::vector<int> phones;
    int word_type;
    std::string kept;  // label of the kept phone
  } cases[] = {
      {"insert, replace, normal keeps the replace", {kErrInsert, kErrReplace, kErrNormal}, kErrReplace, "p1"},
      {"all inserted keeps the first", {kErrInsert, kErrInsert}, kErrInsert, "p0"},
      {"deleted first stays", {kErrDelete, kErrNormal}, kErrDelete, "p0"},
      {"wrong and repeat are passed over", {kErrWrong, kErrRepeat, kErrNormal}, kErrNormal, "p2"},
  };
  for (Case& c : cases) {
    std::vector<PhoneInfo> phones;
    for (size_t i = 0; i < c.phones.size(); ++i) phones.push_back(ph("r", "p" + std::to_string(i), c.phones[i]));
    WordInfo w = word_of("w", kErrNormal, phones);
    eval::only_consonant(w);
    ASSERT_EQ(w.syllables[0].phones.size(), 1u) << c.name;
    EXPECT_EQ(w.syllables[0].phones[0].label, c.kept) << c.name;
    EXPECT_EQ(w.err_type, c.word_type) << c.name;
  }
  WordInfo single = word_of("w", kErrDelete, {ph("r", "x", kErrNormal)});
  eval::only_consonant(single);
  EXPECT_EQ(single.err_type, kErrDelete);  // one phone: nothing changes
}

TEST(RulesTest, MeanGwppOverNoPhoneIsThePhoneDefault) {
  EXPECT_EQ(eval::mean_gwpp({}), -10.0f);
  EXPECT_FLOAT_EQ(eval::mean_gwpp({-1.0f, -3.0f}), -2.0f);
}

WordInfo group_word(const std::string& text, int merge_status, std::vector<PhoneInfo> phones, int err = kErrNormal) {
  WordInfo w = word_of(text, err, std::move(phones));
  w.merge_status = merge_status;
  w.chn_label = text;
  w.chn_ref_label = text + "3";
  return w;
}

PhoneInfo timed(const std::string& ref, int start, int end, int err = kErrNormal, float gwpp = -1.0f) {
  return heard_phone(ref, ref, start, end, err, gwpp);
}

// A forced group of three: the first word's first phone and an unheard phone
// timed like the middle word (hand-worked from the merge rule).
TEST(RulesTest, ForcedGroupOfThreeBecomesOneWord) {
  std::vector<WordInfo> words = {
      group_word("er", 1, {timed("e", 0, 10), timed("r", 10, 20)}),
      group_word("mid", 2, {timed("m", 20, 30), timed("i", 30, 40)}),
      group_word("last", 2, {timed("l", 40, 50), timed("a", 50, 60)}),
      group_word("next", 0, {timed("n", 60, 70)}),
  };
  ASSERT_EQ(eval::merge_forced_group(words, 0), 3u);
  ASSERT_EQ(words.size(), 2u);
  const WordInfo& m = words[0];
  ASSERT_EQ(m.syllables[0].phones.size(), 2u);
  EXPECT_EQ(m.syllables[0].phones[0].label, "e");
  const PhoneInfo& f = m.syllables[0].phones[1];
  EXPECT_EQ(f.label, "***");
  EXPECT_EQ(f.ref_label, "a");  // phone 1 of the last word
  EXPECT_EQ(f.err_type, kErrDelete);
  EXPECT_EQ(f.start_time, 20);
  EXPECT_EQ(f.end_time, 40);
  EXPECT_EQ(f.gwpp_, -10.0f);
  EXPECT_EQ(m.chn_label, "last last");
  EXPECT_EQ(m.chn_ref_label, "last last3");  // n - 1 bytes, a blank, the whole text
  EXPECT_EQ(m.merge_status, 0);
  EXPECT_EQ(m.start_time, 0);
  EXPECT_EQ(m.end_time, 40);
  EXPECT_EQ(words[1].raw_text, "next");
}

TEST(RulesTest, GroupSizes) {
  std::vector<WordInfo> two = {group_word("a", 1, {}), group_word("b", 2, {}), group_word("c", 0, {})};
  EXPECT_EQ(eval::merge_forced_group(two, 0), 2u);
  EXPECT_EQ(two.size(), 3u);
  std::vector<WordInfo> last = {group_word("a", 0, {}), group_word("b", 1, {})};
  EXPECT_EQ(eval::merge_recognised_group(last, 1), 1u);
  EXPECT_EQ(last.size(), 2u);
}

// Recognised groups: the middle phone is scored from the middle words'
// phones (g = 3: the second-to-last word; g = 4: the third- and
// second-to-last words).
TEST(RulesTest, RecognisedGroupMiddlePhone) {
  struct Case {
    const char* name;
    std::vector<WordInfo> words;
    int type;
    float gwpp;
    int start, end;
  } cases[] = {
      {"three words, middle normal and replaced",
       {group_word("a", 1, {timed("a", 0, 10)}),
        group_word("b", 2, {timed("b", 10, 20, kErrNormal, -1.0f), timed("c", 20, 30, kErrReplace, -3.0f)}),
        group_word("d", 2, {timed("d", 30, 40), timed("e", 40, 50)})},
       kErrNormal,
       -2.0f,
       10,
       30},
      {"three words, middle replaced only",
       {group_word("a", 1, {timed("a", 0, 10)}), group_word("b", 2, {timed("b", 10, 20, kErrReplace, -4.0f)}),
        group_word("d", 2, {timed("d", 30, 40)})},
       kErrReplace,
       -4.0f,
       10,
       20},
      {"three words, middle deleted",
       {group_word("a", 1, {timed("a", 0, 10)}), group_word("b", 2, {timed("b", 10, 20)}, kErrDelete),
        group_word("d", 2, {timed("d", 30, 40)})},
       kErrDelete,
       -10.0f,
       10,
       20},
      {"four words, both middles normal",
       {group_word("a", 1, {timed("a", 0, 10)}), group_word("b", 2, {timed("b", 10, 20, kErrNormal, -2.0f)}),
        group_word("c", 2, {timed("c", 20, 30, kErrNormal, -4.0f)}), group_word("d", 2, {timed("d", 30, 40)})},
       kErrNormal,
       -3.0f,
       10,
       30},
      {"four words, one middle without a normal phone",
       {group_word("a", 1, {timed("a", 0, 10)}), group_word("b", 2, {timed("b", 10, 20, kErrReplace, -2.0f)}),
        group_word("c", 2, {timed("c", 20, 30, kErrNormal, -4.0f)}), group_word("d", 2, {timed("d", 30, 40)})},
       kErrReplace,
       -3.0f,
       10,
       30},
  };
  for (Case& c : cases) {
    const size_t g = c.words.size();
    ASSERT_EQ(eval::merge_recognised_group(c.words, 0), g) << c.name;
    ASSERT_EQ(c.words.size(), 1u) << c.name;
    const std::vector<PhoneInfo>& p = c.words[0].syllables[0].phones;
    ASSERT_GE(p.size(), 3u) << c.name;
    EXPECT_EQ(p[0].ref_label, "a") << c.name;
    EXPECT_EQ(p[1].err_type, c.type) << c.name;
    EXPECT_FLOAT_EQ(p[1].gwpp_, c.gwpp) << c.name;
    EXPECT_EQ(p[1].start_time, c.start) << c.name;
    EXPECT_EQ(p[1].end_time, c.end) << c.name;
    EXPECT_EQ(p[2].ref_label, "d") << c.name;  // the last word's own phones follow
  }
}

// Repetition marking of Mandarin characters (error type 7), read-aloud and
// elective tests.
TEST(RulesTest, MandarinRepetitionMarks) {
  struct Case {
    const char* name;
    std::vector<PhoneInfo> previous;
    std::vector<PhoneInfo> phones;
    bool read_aloud_repeat;
    bool elective_repeat;
  } cases[] = {
      {"inserted copy before the block",
       {},
       {ph("", "x", kErrInsert), ph("", "y", kErrInsert), ph("x", "x", kErrNormal), ph("y", "y", kErrNormal)},
       true,
       true},
      {"only the normal pair", {}, {ph("x", "x", kErrNormal), ph("y", "y", kErrNormal)}, false, false},
      {"inserted copy after the block",
       {},
       {ph("x", "x", kErrNormal), ph("y", "y", kErrNormal), ph("", "x", kErrInsert), ph("", "y", kErrInsert)},
       true,
       true},
      {"the block's reference heard before it",
       {},
       {ph("", "x", kErrInsert), ph("", "q", kErrInsert), ph("", "y", kErrInsert), ph("x", "z", kErrNormal)},
       true,
       false},
      {"previous character ends with the block's labels",
       {ph("p", "p", kErrNormal), ph("w", "x", kErrNormal)},
       {ph("x", "x", kErrNormal)},
       true,
       true},
      {"a replaced phone inside the block stops the read-aloud test",
       {},
       {ph("", "x", kErrInsert), ph("x", "x", kErrNormal), ph("q", "x", kErrReplace), ph("y", "y", kErrNormal)},
       false,
       false},
  };
  for (Case& c : cases) {
    for (bool read_aloud : {true, false}) {
      SentInfo s;
      s.words.clear();
      if (!c.previous.empty()) s.words.push_back(word_of("prev", kErrNormal, c.previous));
      s.words.push_back(word_of("char", kErrNormal, c.phones));
      eval::mark_zh_repeats(s, read_aloud ? eval::RepeatTests::kReadAloud : eval::RepeatTests::kElective);
      const bool expected = read_aloud ? c.read_aloud_repeat : c.elective_repeat;
      EXPECT_EQ(s.words.back().err_type, expected ? kErrRepeat : kErrNormal)
          << c.name << (read_aloud ? " (read aloud)" : " (elective)");
    }
  }
}

TEST(RulesTest, RepetitionMarksOnlyNormalCharacters) {
  SentInfo s;
  s.words = {word_of("c", kErrReplace, {ph("", "x", kErrInsert), ph("x", "x", kErrNormal)}),
             word_of("d", kErrNormal, {})};
  eval::mark_zh_repeats(s, eval::RepeatTests::kReadAloud);
  EXPECT_EQ(s.words[0].err_type, kErrReplace);
  EXPECT_EQ(s.words[1].err_type, kErrNormal);
}

// Word check: the inserted copy before the block scored better than the
// block; the higher GWPP moves onto the earlier normal phone whose reference
// the later phone was heard as.
TEST(RulesTest, WordcheckGwppSwap) {
  SentInfo s;
  s.words = {
      word_of("c", kErrNormal,
              {ph("", "x", kErrInsert, -1.0f), ph("x", "x", kErrNormal, -6.0f), ph("y", "x", kErrNormal, -2.0f)})};
  s.words[0].syllables[0].phones[2].ref_label = "q";
  // Block [1, 2]: before it only one phone, so copy-before cannot hold; the
  // inserted-reference test needs the block's references "x q" among the
  // phones before it. Build a case where copy-after holds instead.
  SentInfo t;
  t.words = {word_of("c", kErrNormal,
                     {ph("x", "x", kErrNormal, -6.0f), ph("y", "x", kErrNormal, -5.0f), ph("", "x", kErrInsert, -1.0f),
                      ph("", "x", kErrInsert, -1.0f)})};
  eval::change_wordcheck_zh_gwpp(t);
  const std::vector<PhoneInfo>& p = t.words[0].syllables[0].phones;
  EXPECT_EQ(types(p), (std::vector<int>{kErrNormal, kErrNormal, kErrInsert, kErrInsert}));
  // Phone 0 (reference x) and phone 1 (heard x, -5 > -6) swap; inserted
  // phones never take part.
  EXPECT_FLOAT_EQ(p[0].gwpp_, -5.0f);
  EXPECT_FLOAT_EQ(p[1].gwpp_, -6.0f);
  EXPECT_FLOAT_EQ(p[2].gwpp_, -1.0f);
  eval::change_wordcheck_zh_gwpp(s);  // no test holds: nothing moves
  EXPECT_FLOAT_EQ(s.words[0].syllables[0].phones[1].gwpp_, -6.0f);
  EXPECT_FLOAT_EQ(s.words[0].syllables[0].phones[2].gwpp_, -2.0f);
}

}  // namespace
}  // namespace pev

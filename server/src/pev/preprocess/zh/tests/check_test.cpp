// The reference check on hand-built lists.
#include <gtest/gtest.h>

#include "testkit/zh_fixture.h"

namespace pev {
namespace pre {
namespace {

using Records = ZhPreProcess::Records;

using Strings = std::vector<std::string>;

Records records(const std::vector<std::pair<std::string, std::string>>& rows) {
  const ZhPreProcess pre(nullptr);
  Records words;
  for (const auto& row : rows) pre.add_token(words, row.first, row.second);
  return words;
}

TEST(ZhCheck, WhatCanBeEvaluated) {
  ZhPreProcess pre(nullptr);
  Records empty;
  EXPECT_EQ(pre.check(empty, "sentence", nullptr), -20101);

  Records placeholders = records({{"哦", "a1"}, {"啊", "a1"}});
  for (auto& w : placeholders) w.err_type = 5;
  EXPECT_EQ(pre.check(placeholders, "sentence", nullptr), -20101);

  // The only record that is not a placeholder has no tone.
  Records toneless = records({{"哦", "a1"}, {"好", "hao"}});
  toneless[0].err_type = 5;
  toneless[1].tone.reference = -1;
  EXPECT_EQ(pre.check(toneless, "sentence", nullptr), -11000);
}

// The recogniser's unit list names initials bare and finals once per tone
// (ong0 .. ong4); a reference phone is toneless. A syllable with a phone the
// list lacks keeps its reading and is marked out of vocabulary.
TEST(ZhCheck, PhonesAgainstTheUnitList) {
  ZhPreProcess pre(nullptr);
  const struct {
    const char* name;
    bool pass_list;  // false: no list, every phone known
    Strings units;
    int rc;
    int err_type;
  } cases[] = {
      {"no list", false, {}, 0, 0},
      {"toned finals", true, {"<blank>", "zh", "ong0", "ong1", "ong2", "ong3", "ong4", "<sos/eos>"}, 0, 0},
      {"bare final", true, {"zh", "ong"}, 0, 0},
      {"initial missing", true, {"ong1"}, 0, 5},
      {"tone 5 is not a tone digit", true, {"zh", "ong5"}, 0, 5},
      {"neither phone", true, {"x", "a1"}, -11000, 0},
      {"empty list", true, {}, -11000, 0},
  };
  for (const auto& c : cases) {
    const Strings* units = c.pass_list ? &c.units : nullptr;
    Records zhong = records({{"中", "zhong1"}});
    ASSERT_EQ(pre.check(zhong, "word", units), c.rc) << c.name;
    if (c.rc != 0) continue;
    EXPECT_EQ(zhong[0].err_type, c.err_type) << c.name;
    EXPECT_EQ(zhong[0].chn_label, "zhong") << c.name;  // never the placeholder
    EXPECT_EQ(zhong[0].chn_ref_label, "zh ong1") << c.name;
    EXPECT_EQ(zhong[0].tone.reference, 1) << c.name;
    EXPECT_EQ(zhong[0].ref_text, "中") << c.name;
  }
  // Finals without an initial and with a medial, against the toned list.
  const Strings finals = {"k", "x", "ai1", "ai4", "er4", "an1", "uai4", "ue2"};
  Records words = records({{"爱", "ai4"}, {"二", "er4"}, {"安", "an1"}, {"快", "kuai4"}, {"学", "xue2"}});
  ASSERT_EQ(pre.check(words, "sentence", &finals), 0);
  for (const auto& w : words) {
    EXPECT_EQ(w.err_type, 0) << w.label;
    EXPECT_NE(w.chn_ref_label, "a1") << w.label;
  }
}

// Every record shows its character as reference text; mode "phoneme" shows
// the syllable's pinyin; a placeholder for an unknown character shows it as
// written.
TEST(ZhCheck, ReferenceTexts) {
  ZhPreProcess pre(nullptr);
  Records words = records({{"你", "ni3"}, {"好", "hao3"}});
  words[1].raw_text = "好，";  // as the driver leaves it
  words.push_back(words[0]);
  words[2].label.clear();
  words[2].raw_text = " 囧 ";
  words[2].err_type = 5;
  ASSERT_EQ(pre.check(words, "sentence", nullptr), 0);
  EXPECT_EQ(words[0].ref_text, "你");
  EXPECT_EQ(words[1].ref_text, "好");
  EXPECT_EQ(words[2].ref_text, "囧");
  Records pinyin = records({{"l", "l"}, {"v4", "v4"}});
  ASSERT_EQ(pre.check(pinyin, "phoneme", nullptr), 0);
  ASSERT_EQ(pinyin.size(), 1u);
  EXPECT_EQ(pinyin[0].ref_text, "lv");
}

TEST(ZhCheck, PlaceholderReadings) {
  ZhPreProcess pre(nullptr);
  Records words = records({{"好", "hao3"}, {"哦", "a1"}, {"嗯", "en"}, {"m", "m"}});
  words[1].err_type = 5;
  words[2].tone.reference = 7;  // not a tone
  ASSERT_EQ(pre.check(words, "word", nullptr), 0);
  EXPECT_EQ(words[0].chn_ref_label, "h ao3");
  for (size_t i = 1; i < words.size(); ++i) {
    EXPECT_EQ(words[i].chn_ref_label, "a1") << i;
    EXPECT_EQ(words[i].tone.reference, 1) << i;
  }
  EXPECT_EQ(words[1].err_type, 5);  // kept
}

TEST(ZhCheck, SentenceModesCheckTheLastTone) {
  ZhPreProcess pre(nullptr);
  const struct {
    const char* mode;
    int preset;
    bool placeholder;
    int expected;
  } cases[] = {
      {"sentence", -1, false, 1}, {"sentencecheck", -1, false, 1}, {"sentence", 0, false, 0},
      {"sentence", -1, true, -1}, {"word", -1, false, -1},         {"chapter", -1, false, -1},
  };
  for (const auto& c : cases) {
    Records words = records({{"你", "ni3"}, {"好", "hao3"}});
    words[1].zh_tone.reference = c.preset;
    if (c.placeholder) words[1].err_type = 5;
    ASSERT_EQ(pre.check(words, c.mode, nullptr), 0) << c.mode;
    EXPECT_EQ(words[1].zh_tone.reference, c.expected) << c.mode;
    EXPECT_EQ(words[1].zh_tone.has_reference, c.expected == 1 && c.preset == -1) << c.mode;
  }
}

TEST(ZhCheck, PhonemeModeJoinsAndCompletesSyllables) {
  ZhPreProcess pre(nullptr);
  // Records of "b" "a1" with and without a blank between them.
  Records joined = records({{"b", "b"}, {"a1", "a1"}});
  ASSERT_EQ(pre.check(joined, "phoneme", nullptr), 0);
  ASSERT_EQ(joined.size(), 1u);
  EXPECT_EQ(joined[0].raw_text, "ba1");
  EXPECT_EQ(joined[0].chn_label, "ba");
  EXPECT_EQ(joined[0].chn_ref_label, "b a1");
  EXPECT_EQ(joined[0].tone.reference, 1);

  Records apart = records({{"b ", "b"}, {"a1", "a1"}});
  ASSERT_EQ(pre.check(apart, "phoneme", nullptr), 0);
  ASSERT_EQ(apart.size(), 2u);
  EXPECT_EQ(apart[0].chn_ref_label, "b o1");
  EXPECT_TRUE(apart[0].only_consonant);

  // Lone initials get their vowel.
  const struct {
    const char* initial;
    const char* ref;
  } cases[] = {{"b", "b o1"},   {"f", "f o1"}, {"d", "d e1"}, {"h", "h e1"}, {"w", "w u1"},
               {"zh", "zh i1"}, {"j", "j i1"}, {"y", "y i1"}, {"s", "s i1"}};
  for (const auto& c : cases) {
    Records words = records({{c.initial, c.initial}});
    words[0].tone.reference = 1;  // as the driver gives a syllable of mode "phoneme"
    ASSERT_EQ(pre.check(words, "phoneme", nullptr), 0) << c.initial;
    EXPECT_EQ(words[0].chn_ref_label, c.ref) << c.initial;
    EXPECT_EQ(words[0].tone.reference, 1) << c.initial;
  }
  // A reading without tone digit gets the first tone.
  Records no_digit = records({{"ma", "ma"}});
  no_digit[0].chn_ref_label = "m a";
  ASSERT_EQ(pre.check(no_digit, "phoneme", nullptr), 0);
  EXPECT_EQ(no_digit[0].chn_ref_label, "m a1");
}

}  // namespace
}  // namespace pre
}  // namespace pev

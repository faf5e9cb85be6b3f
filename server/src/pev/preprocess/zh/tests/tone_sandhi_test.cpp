// Tone sandhi on hand-built records (the rules one by one and the whole-list
// pass), and end to end through the driver with the segmenter's words.
#include <gtest/gtest.h>

#include "testkit/zh_fixture.h"

namespace pev {
namespace pre {
namespace {

using Records = ZhPreProcess::Records;

using testing_zh::tones;
using Strings = std::vector<std::string>;

// One record: its character, its reading, and the text as written when the
// driver attached something to it ("，" after it, a quote before it).
struct Row {
  Row(const char* t, const char* r, const char* w = "") : text(t), reading(r), written(w) {}
  std::string text;
  std::string reading;
  std::string written;
};

Records records(const std::vector<Row>& rows) {
  const ZhPreProcess pre(nullptr);
  Records words;
  for (const auto& row : rows) {
    pre.add_token(words, row.text, row.reading);
    if (!row.written.empty()) words.back().raw_text = row.written;
  }
  return words;
}

Strings ref_labels(const Records& words) {
  Strings out;
  for (const auto& w : words) out.push_back(w.chn_ref_label);
  return out;
}

// Whole-list pass: pairs first, then triples. Expected tones worked by hand
// from the rules (third tone before third tone -> 2; yi1 -> 2 before a
// fourth tone, 4 before 1-3; bu4 -> 2 before a fourth tone; yi / bu between
// two copies of one syllable -> neutral).
TEST(ZhToneSandhi, WholeListPass) {
  const struct {
    const char* name;
    std::vector<Row> rows;
    std::vector<int> tones;
  } cases[] = {
      {"two thirds", {{"你", "ni3"}, {"好", "hao3"}}, {2, 3}},
      {"three thirds", {{"展", "zhan3"}, {"览", "lan3"}, {"馆", "guan3"}}, {2, 2, 3}},
      {"four thirds", {{"我", "wo3"}, {"也", "ye3"}, {"很", "hen3"}, {"好", "hao3"}}, {2, 2, 2, 3}},
      {"five thirds",
       {{"我", "wo3"}, {"也", "ye3"}, {"很", "hen3"}, {"想", "xiang3"}, {"走", "zou3"}},
       {2, 2, 2, 2, 3}},
      {"third then fourth", {{"好", "hao3"}, {"看", "kan4"}}, {3, 4}},
      {"comma blocks", {{"好", "hao3", "好，"}, {"好", "hao3"}}, {3, 3}},
      {"blank blocks", {{"我", "wo3", "我 "}, {"好", "hao3"}}, {3, 3}},
      {"yi before first", {{"一", "yi1"}, {"天", "tian1"}}, {4, 1}},
      {"yi before second", {{"一", "yi1"}, {"年", "nian2"}}, {4, 2}},
      {"yi before third", {{"一", "yi1"}, {"起", "qi3"}}, {4, 3}},
      {"yi before fourth", {{"一", "yi1"}, {"样", "yang4"}}, {2, 4}},
      {"yi before neutral", {{"一", "yi1"}, {"个", "ge0"}}, {1, 0}},
      {"yi before no tone", {{"一", "yi1"}, {"m", "m"}}, {1, -1}},
      {"yi before yi", {{"一", "yi1"}, {"一", "yi1"}}, {1, 1}},
      {"yi read with another tone", {{"以", "yi3"}, {"天", "tian1"}}, {3, 1}},
      {"bu before fourth", {{"不", "bu4"}, {"对", "dui4"}}, {2, 4}},
      {"bu before third", {{"不", "bu4"}, {"好", "hao3"}}, {4, 3}},
      {"bu before first", {{"不", "bu4"}, {"吃", "chi1"}}, {4, 1}},
      {"bu before bu", {{"不", "bu4"}, {"不", "bu4"}}, {4, 4}},
      {"reduplication with yi", {{"看", "kan4"}, {"一", "yi1"}, {"看", "kan4"}}, {4, 0, 4}},
      {"reduplication with bu", {{"好", "hao3"}, {"不", "bu4"}, {"好", "hao3"}}, {3, 0, 3}},
      {"neutral stays", {{"他", "ta1"}, {"的", "de0"}, {"书", "shu1"}}, {1, 0, 1}},
      {"letter stops the rules", {{"a", "a3"}, {"好", "hao3"}}, {3, 3}},
      {"number stops the rules", {{"3", "san3"}, {"好", "hao3"}}, {3, 3}},
      {"empty label stops the rules", {{"", "a3"}, {"好", "hao3"}}, {3, 3}},
      {"text in front keeps a record out", {{"你", "ni3", "“你"}, {"好", "hao3"}}, {3, 3}},
  };
  const ZhPreProcess pre(nullptr);
  for (const auto& c : cases) {
    Records words = records(c.rows);
    pre.update_tone(words);
    EXPECT_EQ(tones(words), c.tones) << c.name;
    // The tone digit of every reading follows the tone.
    for (const auto& w : words) {
      if (w.tone.reference >= 0) EXPECT_EQ(w.chn_ref_label.back() - '0', w.tone.reference) << c.name;
    }
  }
}

TEST(ZhToneSandhi, ReduplicationNeedsNoYiOrBuBefore) {
  const ZhPreProcess pre(nullptr);
  Records words = records({{"一", "yi1"}, {"看", "kan4"}, {"一", "yi1"}, {"看", "kan4"}});
  pre.change_tone_3_char(words[1], words[2], words[3], words[0].chn_label);
  EXPECT_EQ(words[2].tone.reference, 1);  // the syllable before is "yi"
  pre.change_tone_3_char(words[1], words[2], words[3], "");
  EXPECT_EQ(words[2].tone.reference, 0);
  EXPECT_EQ(words[2].chn_ref_label, "y i0");
  // "bu" in the middle must be a fourth tone.
  Records bu = records({{"好", "hao3"}, {"不", "bu2"}, {"好", "hao3"}});
  pre.change_tone_3_char(bu[0], bu[1], bu[2], "");
  EXPECT_EQ(bu[1].tone.reference, 2);
}

TEST(ZhToneSandhi, UserReadingBlocksOnlyThePairRule) {
  const ZhPreProcess pre(nullptr);
  Records pair = records({{"你", "ni3"}, {"好", "hao3"}});
  pair[0].ref_phoneme = "n i3";
  pre.change_tone_2_char(pair[0], pair[1]);
  EXPECT_EQ(tones(pair), (std::vector<int>{3, 3}));
  Records triple = records({{"展", "zhan3"}, {"览", "lan3"}, {"馆", "guan3"}});
  triple[0].ref_phoneme = "zh an3";
  pre.change_tone_3_char(triple[0], triple[1], triple[2], "");
  EXPECT_EQ(tones(triple), (std::vector<int>{2, 2, 3}));
}

TEST(ZhToneSandhi, DigitRewriteLooksAtTheFirstTwoPieces) {
  const ZhPreProcess pre(nullptr);
  Records words = records({{"好", "hao3"}, {"好", "hao3"}});
  words[0].chn_ref_label = "h ao x3";  // three pieces, none of the first two ends with a digit
  pre.change_tone_2_char(words[0], words[1]);
  EXPECT_EQ(words[0].tone.reference, 2);
  EXPECT_EQ(words[0].chn_ref_label, "h ao x3");
  words = records({{"好", "hao3"}, {"好", "hao3"}});
  words[0].chn_ref_label = "a3";
  pre.change_tone_2_char(words[0], words[1]);
  EXPECT_EQ(words[0].chn_ref_label, "a2");
}

// The per-word entry: the word's records end `offset` records before the end
// of the list.
TEST(ZhToneSandhi, PerWordRules) {
  const ZhPreProcess pre(nullptr);
  // 展览 as one word, then 馆: the pair rule gives 2-3, the one-character
  // rule then 2-2-3.
  Records words = records({{"展", "zhan3"}, {"览", "lan3"}});
  pre.change_tone(words, 2, 0, false);
  EXPECT_EQ(tones(words), (std::vector<int>{2, 3}));
  const ZhPreProcess builder(nullptr);
  builder.add_token(words, "馆", "guan3");
  pre.change_tone(words, 1, 0, false);
  EXPECT_EQ(tones(words), (std::vector<int>{2, 2, 3}));
  // The same one-character word cut off by a blank gets no rule.
  Records cut = records({{"展", "zhan2"}, {"览", "lan3"}, {"馆", "guan3"}});
  pre.change_tone(cut, 1, 0, true);
  EXPECT_EQ(tones(cut), (std::vector<int>{2, 3, 3}));
  // Something attached to the pair keeps the one-character rule away.
  Records attached = records({{"展", "zhan2"}, {"览", "lan3", "览，"}, {"馆", "guan3"}});
  pre.change_tone(attached, 1, 0, false);
  EXPECT_EQ(tones(attached), (std::vector<int>{2, 3, 3}));
  // Four characters: no per-word rule.
  Records four = records({{"我", "wo3"}, {"也", "ye3"}, {"很", "hen3"}, {"好", "hao3"}});
  pre.change_tone(four, 4, 0, false);
  EXPECT_EQ(tones(four), (std::vector<int>{3, 3, 3, 3}));
  // A length past the list takes the whole list as the word.
  Records two = records({{"你", "ni3"}, {"好", "hao3"}});
  pre.change_tone(two, 5, 0, false);
  EXPECT_EQ(tones(two), (std::vector<int>{2, 3}));
  Records short_list = records({{"你", "ni3"}, {"好", "hao3"}});
  pre.change_tone(short_list, 1, 1, false);  // too few records for the rule
  EXPECT_EQ(tones(short_list), (std::vector<int>{3, 3}));
  // The offset skips records after the word.
  Records offset = records({{"你", "ni3"}, {"好", "hao3"}, {"", "a1"}});
  pre.change_tone(offset, 2, 1, false);
  EXPECT_EQ(tones(offset), (std::vector<int>{2, 3, 1}));
}

TEST(ZhToneSandhi, ThroughTheDriver) {
  static testing_zh::ZhResources r(::testing::TempDir() + "sandhi", testing_zh::zh_spec());
  ASSERT_EQ(r.init_status, 0) << r.error;
  const struct {
    const char* text;
    std::vector<int> tones;
    Strings refs;
  } cases[] = {
      {"你好", {2, 3}, {"n i2", "h ao3"}},
      {"展览馆", {2, 2, 3}, {"zh an2", "l an2", "g uan3"}},
      {"我很好", {2, 2, 3}, {"w o2", "h en2", "h ao3"}},
      {"好，好", {3, 3}, {"h ao3", "h ao3"}},
      {"我 好", {3, 3}, {"w o3", "h ao3"}},
      {"看一看", {4, 0, 4}, {"k an4", "y i0", "k an4"}},
      {"一天一样", {4, 1, 2, 4}, {"y i4", "t ian1", "y i2", "y ang4"}},
      {"不对不好", {2, 4, 4, 3}, {"b u2", "d ui4", "b u4", "h ao3"}},
      // The per-word rule runs before the quote is put in front of the record.
      {"“你好”", {2, 3}, {"n i2", "h ao3"}},
  };
  for (const auto& c : cases) {
    const auto result = testing_zh::run(*r.pre, c.text, "sentence");
    ASSERT_EQ(result.status, 0) << c.text;
    EXPECT_EQ(tones(result.words), c.tones) << c.text;
    EXPECT_EQ(ref_labels(result.words), c.refs) << c.text;
  }
}

}  // namespace
}  // namespace pre
}  // namespace pev

// Runs of Chinese numerals to digits, and the grouping of words.
#include <gtest/gtest.h>

#include "asrpost/cnnum/tests/cn_fixture.h"

namespace {

class CnNumerals : public ::testing::Test {
 protected:
  void SetUp() override {
    cntest::Resources r;
    // The second term ends in a numeral, which the last grouping case needs: the numeral after it
    // joins the same group.
    r.terms = "一心一意\n万一\n";
    r.names = "张三\n老\n";
    cntest::load(n, r);
  }
  // The text goes through the splitter first, so a wrong split also shows up as a wrong reading.
  std::string cn2arb(const std::string& text) const { return n.cn2arb(cntest::units(n, text)); }
  asr::CnNum n;
};

struct Conversion {
  const char* text;
  const char* expected;
};

// The cases cover the separate paths of the conversion: digit sequences, digits with tens,
// abbreviated tails such as 350 against the explicit zero in 305, and characters outside the
// tables, which empty the whole result.
TEST_F(CnNumerals, Cn2arb) {
  // Readings worked out by hand from the conversion steps.
  const Conversion cases[] = {
      {"", ""},
      {"十", "10"},
      {"零", "0"},
      {"五", "5"},
      {"幺", "1"},
      {"两", "2"},
      {"一二三", "123"},
      {"二零二三", "2023"},
      {"二十", "20"},
      {"十五", "15"},
      {"二十五", "25"},
      {"三十", "30"},
      {"一零十", "1010"},
      {"三百五", "350"},
      {"两千三", "2300"},
      {"三百零五", "305"},
      {"一千零十", "1010"},
      {"一百一十", "110"},
      {"一千二百三十四", "1234"},
      {"三万", ""},
      {"五亿", ""},
      {"百", ""},
      {"千百", ""},
      {"九千九百九十九", "9999"},
      {"二十三", "23"},
      {"五十五", "55"},
      {"十一", "11"},
      {"两百", "200"},
  };
  for (const Conversion& c : cases) EXPECT_EQ(cn2arb(c.text), c.expected) << c.text;
}

TEST_F(CnNumerals, StackedUnitsGiveNoReading) {
  // Each further thousand multiplies the value; far beyond any real number
  // the run is left unread instead of overflowing.
  std::string run = "一";
  // Five thousands give 10^15, which equals the limit and still passes; the sixth makes 10^18 and
  // ends the reading, so the remaining six are not reached.
  for (int i = 0; i < 12; ++i) run += "千";
  EXPECT_EQ(cn2arb(run), "");
  EXPECT_EQ(cn2arb("一千千"), "1000000");
}

TEST_F(CnNumerals, Num2arb) {
  EXPECT_EQ(n.num2arb(cntest::units(n, "一二三")), "123");
  // The second character is no digit and counts as 0.
  EXPECT_EQ(n.num2arb(cntest::units(n, "一好")), "10");
}

// Text without the full prefix, or with nothing readable after it, has to come back unchanged
// rather than empty.
TEST_F(CnNumerals, Percentage2arb) {
  const Conversion cases[] = {
      {"百分之百", "100%"}, {"百分之五十", "50%"}, {"百分之三点五", "3.5%"}, {"百分之十二点五", "12.5%"},
      {"五十", "五十"},     {"百分", "百分"},      {"百分之好", "百分之好"}, {"百分之二十三", "23%"},
  };
  for (const Conversion& c : cases) EXPECT_EQ(n.percentage2arb(c.text), c.expected) << c.text;
}

TEST_F(CnNumerals, DecimalNumbers) {
  const struct {
    const char* text;
    bool decimal;
    const char* digits;
  } cases[] = {
      {"点五", false, ""},     {"三点", false, ""},        {"三点五六", true, "3.56"}, {"三点五百", true, "3.5百"},
      {"三点百千", false, ""}, {"三点一四", true, "3.14"}, {"十二点五", true, "12.5"}, {"一二点五", false, ""},
      {"好点五", false, ""},   {"百点五", true, "百点五"},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(n.is_cn_decimal_num(cntest::units(n, c.text), out), c.decimal) << c.text;
    // The output is compared on success alone, because a refusal leaves the string untouched. In
    // the last case success returns the source text, as a bare hundred has no reading.
    if (c.decimal) EXPECT_EQ(out, c.digits) << c.text;
  }
}

// The three lists run in parallel, one entry per group. A count is the number of input words
// merged into that group, so the counts of a case add up to its number of words: 1 + 2 + 1 for the
// four words of the fraction.
struct GroupCase {
  const char* name;
  std::string text;  // words separated by single blanks
  std::vector<std::string> groups;
  std::vector<uint64_t> types;
  std::vector<uint64_t> counts;
};

TEST_F(CnNumerals, ConcatNum) {
  const GroupCase cases[] = {
      {"numeral run", "三 十 五", {"三十五"}, {5}, {3}},
      {"fraction word", "三 分 之 一", {"三", "分之", "一"}, {5, 6, 5}, {1, 2, 1}},
      {"percentage", "百 分 之 五 十", {"百分之五十"}, {3}, {5}},
      {"no numeral after of", "百 分 之 好", {"百", "分之", "好"}, {5, 6, 1}, {1, 2, 1}},
      {"metric prefix", "五 千 米", {"五", "千", "米"}, {5, 4, 1}, {1, 1, 1}},
      {"thousand before a year", "五 千 年", {"五千", "年"}, {5, 1}, {2, 1}},
      {"prefix rule not at the start", "千 米", {"千", "米"}, {5, 1}, {1, 1}},
      {"term", "一 心 一 意", {"一心一意"}, {2}, {4}},
      {"two-word name", "张 三", {"张三"}, {7}, {2}},
      {"non-Chinese word", "ok 三", {"ok", "三"}, {8, 5}, {1, 1}},
      {"empty word is plain Chinese", "好  好", {"好", "", "好"}, {1, 1, 1}, {1, 1, 1}},
      {"two-byte letter hides the digit", "é1", {"é1"}, {1}, {1}},
      {"percentage extends a hundred", "五 百 分 之 五", {"五百分之五"}, {3}, {5}},
      {"numeral after a term that ends in one joins it", "万 一 二", {"万一二"}, {5}, {3}},
  };
  for (const GroupCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> words;
    std::vector<int> marks;
    std::istringstream in(c.text);
    // Splitting at single blanks keeps the empty word between two blanks, which operator>> would
    // skip and one case depends on.
    for (std::string w; std::getline(in, w, ' ');) words.push_back(w);
    // The marks must be taken before the call, since concat_num replaces the words with the
    // groups. The two-byte letter case gets a 1 because the scan steps three bytes and jumps over
    // the digit.
    for (const std::string& w : words) marks.push_back(asr::CnNum::is_chinese_word(w) ? 1 : 0);
    std::vector<uint64_t> counts, types;
    EXPECT_EQ(n.concat_num(words, counts, types, marks), 0);
    EXPECT_EQ(words, c.groups);
    EXPECT_EQ(types, c.types);
    EXPECT_EQ(counts, c.counts);
  }
}

}  // namespace

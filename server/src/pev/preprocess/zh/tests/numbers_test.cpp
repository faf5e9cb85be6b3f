// The number reader on its own: cardinals worked by hand from the rules of
// Mandarin numerals (groups of four digits with 万 and 亿, one 零 for a run
// of zeros, 十 for a leading ten, 两 for a leading 2 before 百, 千, 万, 亿),
// and the reading each kind of expression gets from its context.
#include <gtest/gtest.h>

#include "pev/preprocess/zh/numbers.h"
#include "pev/preprocess/zh/zh_util.h"

namespace pev {
namespace pre {
namespace zh {
namespace {

std::string said(const std::vector<SpokenSyllable>& syllables) {
  std::string out;
  for (const auto& s : syllables) out += s.character;
  return out;
}

TEST(ZhNumbers, Cardinals) {
  const struct {
    const char* digits;
    bool liang;
    const char* said;
  } cases[] = {
      {"0", false, "零"},
      {"7", false, "七"},
      {"2", false, "二"},
      {"2", true, "两"},     // a lone 2 counting something
      {"10", false, "十"},   // a leading ten has no 一
      {"12", true, "十二"},  // 两 only for a lone 2
      {"20", false, "二十"},
      {"110", false, "一百一十"},  // 一十 inside a number
      {"200", false, "两百"},
      {"1005", false, "一千零五"},  // one 零 for a run of zeros
      {"1050", false, "一千零五十"},
      {"2200", false, "两千二百"},  // 两 only as the first word
      {"10050", false, "一万零五十"},
      {"100000", false, "十万"},
      {"1000000", false, "一百万"},  // zeros at the end of a group are not said
      {"20000", false, "两万"},
      {"100000005", false, "一亿零五"},
      {"100050000", false, "一亿零五万"},
      {"007", false, "七"},  // leading zeros are no part of the value
      {"999999999999", false, "九千九百九十九亿九千九百九十九万九千九百九十九"},
      {"1234567890123", false, "一二三四五六七八九零一二三"},  // past 12 digits: one by one
  };
  for (const auto& c : cases) EXPECT_EQ(said(cardinal(c.digits, c.liang)), c.said) << c.digits;
}

TEST(ZhNumbers, ToneOfYiInNumbers) {
  // 一 keeps yi1 except right before 百, 千, 万, 亿.
  const auto s = cardinal("110", false);
  ASSERT_EQ(s.size(), 4u);
  EXPECT_FALSE(s[0].tone_kept);
  EXPECT_TRUE(s[2].tone_kept);
  EXPECT_TRUE(cardinal("21", false)[2].tone_kept);
  const auto d = digit_by_digit("101");
  EXPECT_EQ(said(d), "一零一");
  EXPECT_TRUE(d[0].tone_kept);
  EXPECT_EQ(d[0].alternatives, (std::vector<std::string>{"yao1"}));
}

TEST(ZhNumbers, ExpressionsInContext) {
  const struct {
    const char* text;
    size_t at;
    const char* said;
    size_t length;
  } cases[] = {
      {"12月", 0, "十二", 2},
      {"2个", 0, "两", 1},
      {"第2课", 1, "二", 1},
      {"2年级", 0, "二", 1},
      {"2023年", 0, "二零二三", 4},
      {"500年", 0, "五百", 3},
      {"13800138000", 0, "一三八零零一三八零零零", 11},
      {"010", 0, "零一零", 3},
      {"A380", 1, "三八零", 3},
      {"10:30", 0, "十点半", 5},
      {"10:31", 0, "十点三十一", 5},
      {"10:00", 0, "十点", 5},
      {"9:05:30", 0, "九点零五分三十秒", 7},
      {"25:00", 0, "二十五", 2},  // no clock time: the colon is left
      {"3.14", 0, "三点一四", 4},
      {"3.", 0, "三", 1},
      {"50%", 0, "百分之五十", 3},
      {"12.5％", 0, "百分之十二点五", 5},
      {"￥99.9", 0, "九十九点九元", 5},
      {"$5", 0, "五美元", 2},
      {"-5℃", 0, "负五度", 3},
      {"-5°C", 0, "负五度", 4},
      {"-5", 0, "负五", 2},
      {"3-5", 1, "", 0},  // a hyphen between numbers is no sign
      {"3/4", 0, "四分之三", 3},
      {"2023/12/25", 0, "两千零二十三", 4},  // no fraction in a date
      {"１２", 0, "十二", 2},                // full-width digits
      // An amount of five or more digits is said as one; a code digit by
      // digit: after the word that names it, or a mobile number.
      {"20000", 0, "两万", 5},
      {"人口20000", 2, "两万", 5},
      {"邮编100080", 2, "一零零零八零", 6},
      {"号码：12345", 3, "一二三四五", 5},
      {"电话是 12345", 4, "一二三四五", 5},
      {"房间302", 2, "三零二", 3},
      {"10000000000", 0, "一百亿", 11},  // eleven digits, no mobile number
      // Thousands separators keep the number whole.
      {"1,000人", 0, "一千", 5},
      {"1,234,567", 0, "一百二十三万四千五百六十七", 9},
      {"1,234.5", 0, "一千二百三十四点五", 7},
      {"1,2,3", 0, "一", 1},                 // a list: one digit after the comma
      {"1,0000", 0, "一", 1},                // four digits after the comma
      {"1234,567", 0, "一千二百三十四", 4},  // four digits before the comma
      // A plus sign is not said before a number, 加 between two.
      {"+5", 0, "五", 2},
      {"+5℃", 0, "五度", 3},
      {"1+1", 1, "加一", 2},
      // 两 for a lone 2 before 百, 千, 万 and 亿; a longer number keeps 二.
      {"2万", 0, "两", 1},
      {"2亿", 0, "两", 1},
      {"12万", 0, "十二", 2},
      {"2.5万", 0, "二点五", 3},
      // A range takes the measure word of its second end; a hyphen is no
      // minus there, and a run of three or a code has no range.
      {"2-3个", 0, "两", 1},
      {"2023-2024年", 0, "二零二三", 4},
      {"5日-3日", 2, "", 0},
      {"010-12345678", 4, "一二三四五六七八", 8},
      {"2023-12-25", 5, "十二", 2},
  };
  for (const auto& c : cases) {
    NumberReading r;
    const bool found = read_number(chars_of(c.text), c.at, r);
    EXPECT_EQ(found, c.length > 0) << c.text;
    EXPECT_EQ(said(r.syllables), c.said) << c.text;
    EXPECT_EQ(r.length, c.length) << c.text;
  }
}

// The sign between the two ends of a range is said 到; a hyphen inside a code
// or a run of three parts, a minus and a sign with no number after it are
// no range.
TEST(ZhNumbers, RangeSigns) {
  const struct {
    const char* text;
    size_t at;
    bool range;
  } cases[] = {
      {"3-5", 1, true},         {"3~5", 1, true},
      {"3～5", 1, true},        {"3—5", 1, true},
      {"5日-3日", 2, true},     {"50%-60%", 3, true},
      {"$5-$10", 2, true},      {"9:00-10:30", 4, true},
      {"3.5-4.5", 3, true},     {"-5", 0, false},
      {"温度-5", 2, false},     {"3-", 1, false},
      {"010-1234", 3, false},   {"138-0013-8000", 3, false},
      {"2023-12-25", 4, false}, {"2023-12-25", 7, false},
      {"A-5", 1, false},        {"日-5", 1, false},
  };
  for (const auto& c : cases) {
    NumberReading r;
    EXPECT_EQ(read_range(chars_of(c.text), c.at, r), c.range) << c.text;
    EXPECT_EQ(said(r.syllables), c.range ? "到" : "") << c.text;
    EXPECT_EQ(r.length, c.range ? 1u : 0u) << c.text;
  }
}

// The other forms a speaker says a number in are further readings of its
// syllables: the position of the syllable and its readings, "/" between
// them, "; " between syllables (a reading may hold several syllables).
std::string alternatives(const std::vector<SpokenSyllable>& syllables) {
  std::string out;
  for (size_t k = 0; k < syllables.size(); ++k) {
    if (syllables[k].alternatives.empty()) continue;
    out += (out.empty() ? "" : "; ") + std::to_string(k);
    for (const auto& a : syllables[k].alternatives) out += "/" + a;
  }
  return out;
}

// Readings from the rules of Mandarin numerals and common speech: 两 for a
// 2 before 千 or 百 inside a number (三万两千), 百分之百 for 100%, 零下 for
// degrees below zero (负五度 as often as 零下五度), 半 for thirty minutes past
// an hour (十点半 as often as 十点三十). Where the forms differ in length the
// shorter is said first and the longer is a further reading of one syllable.
TEST(ZhNumbers, SpokenVariants) {
  const struct {
    const char* name;
    const char* text;
    size_t at;
    const char* said;
    const char* alternatives;
  } cases[] = {
      {"2 before 千 inside a number", "有32000人", 1, "三万二千", "2/liang3"},
      {"2 before 百 inside a number", "1200", 0, "一千二百", "2/liang3"},
      {"a leading 2 and an inner one", "2200", 0, "两千二百", "0/er4; 2/liang3"},
      {"2 before 十 inside a number", "220", 0, "两百二十", "0/er4"},
      {"2 before 万 inside a number", "120000", 0, "十二万", ""},
      {"a last 2", "1002", 0, "一千零二", ""},
      {"100%", "100%", 0, "百分之百", "3/yi4 bai3"},
      {"100% in full width", "100％", 0, "百分之百", "3/yi4 bai3"},
      {"another percentage", "50%", 0, "百分之五十", ""},
      {"100 per mille", "100‰", 0, "千分之一百", ""},
      {"100.5%", "100.5%", 0, "百分之一百点五", ""},
      {"degrees written 度", "气温降到-5度", 4, "负五", "0/ling2 xia4"},
      {"a decimal of degrees", "-2.5度", 0, "负二点五", "0/ling2 xia4"},
      {"degrees written ℃", "-5℃", 0, "负五度", "0/ling2 xia4"},
      {"degrees written °C", "气温-5°C", 2, "负五度", "0/ling2 xia4"},
      {"half past an hour", "10:30", 0, "十点半", "2/san1 shi2"},
      {"half past two", "2:30", 0, "两点半", "0/er4; 2/san1 shi2"},
      {"half past in a range", "9:00-10:30", 5, "十点半", "2/san1 shi2"},
      {"thirty minutes with seconds", "10:30:15", 0, "十点三十分十五秒", ""},
      {"a number below zero", "-5", 0, "负五", ""},
  };
  for (const auto& c : cases) {
    NumberReading r;
    ASSERT_TRUE(read_number(chars_of(c.text), c.at, r)) << c.name;
    EXPECT_EQ(said(r.syllables), c.said) << c.name;
    EXPECT_EQ(alternatives(r.syllables), c.alternatives) << c.name;
  }
}

}  // namespace
}  // namespace zh
}  // namespace pre
}  // namespace pev

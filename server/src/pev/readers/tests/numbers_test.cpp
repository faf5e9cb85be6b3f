#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "pev/readers/numbers.h"

namespace {

namespace en = pev::pre::en_num;

// Readings are word sequences: blanks between words carry no meaning.
std::string words(const std::string& reading) {
  std::istringstream in(reading);
  std::string out, w;
  while (in >> w) out += (out.empty() ? "" : " ") + w;
  return out;
}

std::vector<std::string> words(const std::vector<std::string>& readings) {
  std::vector<std::string> out;
  for (const auto& r : readings) out.push_back(words(r));
  return out;
}

using Readings = std::vector<std::string>;

TEST(EnNumbers, GroupWords) {
  const struct {
    int n;
    bool say_zero;
    const char* expected;
  } cases[] = {
      {42, false, "forty two"},
      {40, false, "forty"},
      {105, false, "one hundred and five"},
      {300, false, "three hundred"},
      {0, false, "zero"},
      {40, true, "forty zero"},
      {100, true, "one hundred and zero"},
      {7, true, "seven"},
      {19, false, "nineteen"},
      {-42, false, "negative forty two"},
  };
  for (const auto& c : cases) EXPECT_EQ(words(en::out(c.n, c.say_zero)), c.expected) << c.n;
  // Outside 0..999 the cardinal reading is given instead of a broken group.
  EXPECT_EQ(words(en::out(2100, false)), "two thousand one hundred");
}

TEST(EnNumbers, CardinalReading) {
  const struct {
    int n;
    const char* expected;
  } cases[] = {
      {7, "seven"},
      {0, "zero"},
      {1005, "one thousand and five"},
      {1100, "one thousand one hundred"},
      {2000, "two thousand"},
      {1000050, "one million and fifty"},
      {123456, "one hundred and twenty three thousand four hundred and fifty six"},
      {2147483647,
       "two billion one hundred and forty seven million four hundred and eighty three thousand six "
       "hundred and forty seven"},
      {-15, "negative fifteen"},
      {-2147483647 - 1,
       "negative two billion one hundred and forty seven million four hundred and eighty three "
       "thousand six hundred and forty eight"},
  };
  for (const auto& c : cases) EXPECT_EQ(words(en::number_to_word(c.n)), c.expected) << c.n;
}

TEST(EnNumbers, NumberTextReadings) {
  const struct {
    const char* text;
    Readings expected;
  } cases[] = {
      {"1984", {"one thousand nine hundred and eighty four", "nineteen eighty four", "one nine eight four"}},
      {"2000", {"two thousand", "twenty hundred", "two zero zero zero"}},
      {"1905", {"one thousand nine hundred and five", "nineteen O five", "one nine zero five"}},
      {"1900", {"one thousand nine hundred", "nineteen hundred", "one nine zero zero"}},
      {"2010", {"two thousand and ten", "twenty ten", "two zero one zero"}},
      {"1001", {"one thousand and one", "ten O one", "one zero zero one"}},
      {"100", {"one hundred", "one zero zero"}},
      {"1000000", {"one million", "one zero zero zero zero zero zero"}},
      {"45", {"forty five", "four five"}},
      {"14", {"fourteen", "one four"}},
      {"0", {"zero"}},
      {"007", {"zero zero seven"}},
      {"3.14", {"three point one four"}},
      {"0.5", {"zero point five"}},
      {"12345678901234", {"one two three four five six seven eight nine zero one two three four"}},
      {"-12345678901234", {"negative one two three four five six seven eight nine zero one two three four"}},
      {"1000000000000", {"one trillion", "one zero zero zero zero zero zero zero zero zero zero zero zero"}},
  };
  for (const auto& c : cases) EXPECT_EQ(words(en::number_to_string(c.text)), c.expected) << c.text;
}

TEST(EnNumbers, ReferenceTokensOutsidePlainDigitsNeverThrow) {
  // Exponent forms, signs, stray dots and very long digit runs: each gets a
  // reading built from what is written, without exceptions.
  const struct {
    const char* text;
    Readings expected;
  } cases[] = {
      {"0e5", {"zero", "zero e five"}},
      {"1e5", {"one hundred thousand", "one e five"}},
      {"1.5E3", {"one thousand five hundred", "one point five e three"}},
      {"1e400", {"one e four zero zero"}},
      {"-5", {"negative five", "negative five"}},
      {".5", {"point five"}},
      {"-0.5", {"negative zero point five"}},
      {"5.", {"five"}},
      {"99999999999999999999999",
       {"nine nine nine nine nine nine nine nine nine nine nine nine nine nine nine nine "
        "nine nine nine nine nine nine nine"}},
  };
  for (const auto& c : cases) {
    Readings got;
    EXPECT_NO_THROW(got = en::number_to_string(c.text)) << c.text;
    EXPECT_EQ(words(got), c.expected) << c.text;
  }
  for (const char* text : {"", "abc", "0x1f", "--", "0,5", "1/0", "e", "\xff\xfe"}) {
    EXPECT_NO_THROW(en::number_to_string(text)) << text;
    EXPECT_NO_THROW(en::number_to_word(std::string(text))) << text;
    EXPECT_NO_THROW(en::convert_comma_number(text)) << text;
    EXPECT_NO_THROW(en::time_word(text)) << text;
    EXPECT_NO_THROW(en::fraction_to_word(text)) << text;
    EXPECT_NO_THROW(en::decimal_word(text)) << text;
  }
}

TEST(EnNumbers, ClockTimes) {
  const struct {
    const char* text;
    Readings expected;
  } cases[] = {
      {"8:45", {"eight forty five", "fifteen to nine", "a quarter to nine"}},
      {"23:50", {"twenty three fifty", "ten to zero"}},
      {"20:30", {"twenty thirty", "half past twenty", "thirty past twenty"}},
      {"8:00", {"eight", "eight o'clock"}},
      {"8:30", {"eight thirty", "half past eight", "thirty past eight"}},
      {"23:45", {"twenty three forty five", "fifteen to zero", "a quarter to zero"}},
      {"20:05", {"twenty five", "five past twenty"}},
      {"8:15", {"eight fifteen", "fifteen past eight", "a quarter past eight"}},
      {"25:00", {"twenty five zero"}},
      {"12:30:45", {"twelve thirty forty five"}},
      {"99999999999:00",
       {"ninety nine billion nine hundred and ninety nine million nine hundred and ninety nine "
        "thousand nine hundred and ninety nine zero"}},
  };
  for (const auto& c : cases) EXPECT_EQ(words(en::time_word(c.text)), c.expected) << c.text;
}

TEST(EnNumbers, Fractions) {
  const struct {
    const char* text;
    bool fraction;
    Readings expected;
  } cases[] = {
      {"3/4", true, {"three over four", "three quarters", "three divide four", "three fourths"}},
      {"1/3", true, {"one divide three", "one third", "a third"}},
      {"1/2", true, {"a half", "one half", "one divide two", "one second"}},
      {"1/4", true, {"a quarter", "a fourth", "one quarter", "one divide four", "one fourth"}},
      {"1.5/2", true, {"one point five divide two"}},
      {"2/3", true, {"two over three", "two divide three", "two thirds"}},
      {"5/2", true, {"five divide two", "five seconds"}},
      {"-1/2", true, {"negative one divide two", "negative one second"}},
      {"/4", false, {}},
      {"3/", false, {}},
      {"1/2/3", false, {}},
      {"a/b", false, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(en::is_fraction(c.text), c.fraction) << c.text;
    EXPECT_EQ(words(en::fraction_to_word(c.text)), c.expected) << c.text;
  }
  EXPECT_EQ(words(en::decimal_word("2.50")), "two point five zero");
}

TEST(EnNumbers, Ordinals) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"4", "fourth"},
      {"100", "hundredth"},
      {"007", "seventh"},
      {"14", "fourteenth"},
      {"21", "twenty first"},
      {"101", "one hundred first"},
      {"250", "two hundred fiftieth"},
      {"1001", "one thousand first"},
      {"2000", "two thousandth"},
      {"5000000", "five millionth"},
      {"1000000000", "billionth"},
      {"3000000000", "three billionth"},
      {"2000000005", "two billion fifth"},
      {"12345678901234", "12345678901234"},
      {"-3", "negative third"},
  };
  for (const auto& c : cases) EXPECT_EQ(words(en::number_to_word(std::string(c.text))), c.expected) << c.text;
}

TEST(EnNumbers, OrdinalReadings) {
  // The ordinal reading, then for a number above one hundred ending in
  // 1..99 the reading with "and" before its last two digits (the cardinal
  // reading puts it there too: "one hundred and eleven").
  const struct {
    const char* text;
    std::vector<std::string> expected;
  } cases[] = {
      {"21", {"twenty first"}},
      {"100", {"hundredth"}},
      {"101", {"one hundred first", "one hundred and first"}},
      {"111", {"one hundred eleventh", "one hundred and eleventh"}},
      {"200", {"two hundredth"}},
      {"1005", {"one thousand fifth", "one thousand and fifth"}},
      {"2023", {"two thousand twenty third", "two thousand and twenty third"}},
      {"-5", {}},
      {"10000000000000", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(words(en::ordinal_readings(c.text)), c.expected) << c.text;
  }
}

TEST(EnNumbers, CommaGroups) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"1,234,567", "one million two hundred and thirty four thousand five hundred and sixty seven"},
      {"1,000", "one thousand"},
      {"1,005", "one thousand five"},
      {"-1,500", "negative one thousand five hundred"},
      {"1,000,000", "one million"},
      {"1,2", "one thousand two"},
      {"1,234.5", "one thousand two hundred and thirty four point five"},
      // Groups that do not follow the thousands layout read the whole value.
      {"1,2,3,4,5,6", "one hundred and twenty three thousand four hundred and fifty six"},
      {"12,3456", "one hundred and twenty three thousand four hundred and fifty six"},
      {"10,000,000,000,000", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(words(en::convert_comma_number(c.text)), c.expected) << c.text;
}

TEST(EnNumbers, MonthsDaysAndOrdinalTests) {
  const struct {
    const char* text;
    bool month, day, ordinal;
  } cases[] = {
      {"Sept.", true, false, false},
      {"Sep.", false, false, false},
      {"Jan.", true, false, false},
      {"jan.", true, false, false},
      {"Jan", false, false, false},
      {"JAN.", false, false, false},
      {"May.", false, false, false},
      {"31", false, true, false},
      {"32", false, false, false},
      {"0", false, false, false},
      {"7", false, true, false},
      {"5.5", false, true, false},
      {"31st", false, true, true},
      {"3rd1", false, false, false},
      {"21st", false, true, true},
      {"3rd", false, true, true},
      {"22nd", false, true, true},
      {"100th", false, false, true},
      {"0th", false, false, true},
      {"first", false, false, false},
      {"4th5", false, false, false},
      {"", false, false, false},
      {"1.5th", false, false, false},
      // Ordinals above one hundred, in plain digits.
      {"101st", false, false, true},
      {"111th", false, false, true},
      {"2023rd", false, false, true},
      {"-101st", false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(en::is_month(c.text), c.month) << c.text;
    EXPECT_EQ(en::is_month_day(c.text), c.day) << c.text;
    EXPECT_EQ(en::is_ordinal_number(c.text), c.ordinal) << c.text;
  }
}

}  // namespace

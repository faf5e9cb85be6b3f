/*
 * Checks how an amount with a unit or currency sign becomes spoken readings. A sign in front is
 * first moved behind the amount, "$5" to "5$", and the reading tables then use that trailing form.
 * A unit standing alone takes its singular or plural from the word before it. Readings are
 * compared as whole ordered lists after the shared words() has made their blanks single.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "pev/readers/tests/readings.h"
#include "pev/readers/units.h"

namespace {

namespace unit = pev::pre::en_unit;

using readers_test::Readings;
using readers_test::words;

TEST(EnUnits, CurrencySignMovesBehindTheAmount) {
  const struct {
    // The sign moves only if everything after it is a proper amount; otherwise the token comes
    // back untouched, as with "$abc" or "$1,0000". Signs such as "€" and "＄" take several bytes in
    // UTF-8 and must move as one piece.
    const char* token;
    const char* expected;
  } cases[] = {
      {"$5", "5$"},
      {"€3.5", "3.5€"},
      {"＄20", "20＄"},
      {"£7", "7£"},
      {"$", "$"},
      {"$abc", "$abc"},
      {"5$", "5$"},
      {"", ""},
      // Grouped thousands are one amount: the commas go, the number stays whole.
      {"$1,000", "1000$"},
      {"€12,345,678", "12345678€"},
      {"$1,000.50", "1000.50$"},
      // Commas that do not group thousands are no amount.
      {"$1,0000", "$1,0000"},
      {"$1,", "$1,"},
      {"$,100", "$,100"},
      {"$1,000.5x", "$1,000.5x"},
  };
  for (const auto& c : cases) EXPECT_EQ(unit::reverse_legal_currency_symbols(c.token), c.expected) << c.token;
}

// currency_amount accepts the sign on either side and returns the number without its commas, so
// "$1,000" gives "1000" and "$". A number without a sign, such as "1,000", is no currency amount.
TEST(EnUnits, CurrencyAmountsAndScaleWords) {
  const struct {
    const char* token;
    bool amount;
    const char* number;
    const char* sign;
  } cases[] = {
      {"$5", true, "5", "$"},
      {"€1.5", true, "1.5", "€"},
      {"20£", true, "20", "£"},
      {"$1,000", true, "1000", "$"},
      {"￥3,000.25", true, "3000.25", "￥"},
      {"5km", false, "", ""},
      {"$", false, "", ""},
      {"1,000", false, "", ""},
      {"$x", false, "", ""},
  };
  for (const auto& c : cases) {
    std::string number, sign;
    EXPECT_EQ(unit::currency_amount(c.token, number, sign), c.amount) << c.token;
    // The two output strings are checked only after a success; what they hold after a refusal is
    // not laid down here.
    if (!c.amount) continue;
    EXPECT_EQ(number, c.number) << c.token;
    EXPECT_EQ(sign, c.sign) << c.token;
  }
  // Scale words are matched exactly, in lower case and in the singular, so "millions" and
  // "Million" below are refused.
  for (const char* scale : {"hundred", "thousand", "million", "billion", "trillion"}) {
    EXPECT_TRUE(unit::is_scale_word(scale)) << scale;
  }
  for (const char* other : {"", "millions", "Million", "dozen"}) EXPECT_FALSE(unit::is_scale_word(other)) << other;

  // After a scale word the currency is said in the plural (unit table rows
  // "euro-euros", "dollar-dollars", "pound-pounds").
  EXPECT_EQ(words(unit::scaled_currency_readings("million", "€")), (Readings{"million euros"}));
  EXPECT_EQ(words(unit::scaled_currency_readings("billion", "$")), (Readings{"billion dollars"}));
  EXPECT_EQ(words(unit::scaled_currency_readings("thousand", "£")), (Readings{"thousand pounds"}));
  EXPECT_TRUE(unit::scaled_currency_readings("million", "km").empty()) << "a unit that is no currency";
}

// The unit is singular for one and for amounts below one, plural otherwise: "zero point five
// kilogram" but "one point five kilograms". For money a single decimal digit counts tens of cents,
// so 3.5 is three dollars and fifty cents, while 3.05 is five cents and may be said "three oh
// five".
TEST(EnUnits, NumberAndUnitReadings) {
  const struct {
    const char* token;
    // The order is part of the expectation, and it can differ by currency: "5.50£" starts with
    // "five pounds fifty", "3.50$" with the full "and fifty cents". A decade reading is added at
    // the end only for a year ending in zero: "1990s" has "nineteen nineties", "1995s" has none,
    // and neither does the five-digit "10000s".
    Readings expected;
  } cases[] = {
      {"5km", {"five kilometers", "five k m"}},
      {"1km", {"one kilometer", "one k m"}},
      {"0.5kg", {"zero point five kilogram", "zero point five k g"}},
      {"1.5kg", {"one point five kilograms", "one point five k g"}},
      {"3.14km", {"three point one four kilometers", "three point one four k m"}},
      {"5$", {"five dollars"}},
      // Money with cents: the currency and its coins first, the amount with
      // "point" last.
      {"3.50$",
       {"three dollars and fifty cents", "three dollars fifty cents", "three dollars fifty", "three fifty",
        "three point five zero dollars"}},
      {"3.5$",
       {"three dollars and fifty cents", "three dollars fifty cents", "three dollars fifty", "three fifty",
        "three point five dollars"}},
      {"3.05$",
       {"three dollars and five cents", "three dollars five cents", "three dollars oh five", "three oh five",
        "three point zero five dollars"}},
      {"1.1$",
       {"one dollar and ten cents", "one dollar ten cents", "one dollar ten", "one ten", "one point one dollars"}},
      {"1.01$",
       {"one dollar and one cent", "one dollar one cent", "one dollar oh one", "one oh one",
        "one point zero one dollars"}},
      {"5.00$", {"five dollars", "five point zero zero dollars"}},
      {"150.25$",
       {"one hundred and fifty dollars and twenty five cents", "one hundred and fifty dollars twenty five cents",
        "one hundred and fifty dollars twenty five", "one hundred and fifty point two five dollars"}},
      // Under a dollar: the cents alone.
      {"0.99$", {"ninety nine cents", "zero point nine nine dollar"}},
      {".99$", {"ninety nine cents", "point nine nine dollar"}},
      {"0.5$", {"fifty cents", "zero point five dollar"}},
      {"0.01$", {"one cent", "zero point zero one dollar"}},
      {"2.50€",
       {"two euros and fifty cents", "two euros fifty cents", "two euros fifty", "two fifty",
        "two point five zero euros"}},
      {"0.50£", {"fifty pence", "fifty p", "zero point five zero pound"}},
      {"5.50£",
       {"five pounds fifty", "five pounds and fifty pence", "five pounds fifty pence", "five fifty",
        "five point five zero pounds"}},
      {"2.5¥", {"two point five yuan"}},
      // The cent sign after the amount.
      {"50¢", {"fifty cents"}},
      {"1¢", {"one cent"}},
      {"10km/h", {"ten kilometers per hour"}},
      {"2kb", {"two kilobytes", "two k b"}},
      {"1kb", {"one kilobyte", "one k b"}},
      {"20%", {"twenty percent"}},
      {"1990s",
       {"one thousand nine hundred and ninety seconds", "one thousand nine hundred and ninety s", "nineteen nineties"}},
      {"2000s", {"two thousand seconds", "two thousand s", "twenty hundreds"}},
      {"1995s", {"one thousand nine hundred and ninety five seconds", "one thousand nine hundred and ninety five s"}},
      {"10000s", {"ten thousand seconds", "ten thousand s"}},
  };
  // The null pointer says there is no previous word; these tokens carry their own number.
  for (const auto& c : cases) EXPECT_EQ(words(unit::reverse_white_list(c.token, nullptr)), c.expected) << c.token;
}

TEST(EnUnits, KilobyteIsNotAHundredKilobytes) {
  for (const auto& r : unit::reverse_white_list("kb", nullptr)) EXPECT_EQ(r.find("hundred"), std::string::npos) << r;
}

// The number before a bare unit only selects its form and is not repeated in the reading: after
// "5" the result is "kilometers", not "five kilometers". After "1", or a word that is no number
// such as "many", the singular is used.
TEST(EnUnits, BareUnitTakesNumberFromPreviousWord) {
  std::vector<pev::WordInfo> list(2);
  list[0].label = "50";
  list[1].label = "%";
  EXPECT_EQ(words(unit::reverse_white_list("%", list, 1)), (Readings{"percent"}));
  EXPECT_EQ(words(unit::reverse_white_list("%", list, 0)), (Readings{"percent"}));
  list[0].label = "5";
  EXPECT_EQ(words(unit::reverse_white_list("km", list, 1)), (Readings{"kilometers", "k m"}));
  list[0].label = "1";
  EXPECT_EQ(words(unit::reverse_white_list("km", list, 1)), (Readings{"kilometer", "k m"}));
  list[0].label = "many";
  EXPECT_EQ(words(unit::reverse_white_list("km", list, 1)), (Readings{"kilometer", "k m"}));
  // Positions outside the list count as having no previous word.
  list[0].label = "5";
  // The label is "5" again, so a plural here would show that the word had been used despite the
  // position. Both 7 and -3 lie outside the two entries and must not be used to index the list.
  EXPECT_EQ(words(unit::reverse_white_list("km", list, 7)), (Readings{"kilometer", "k m"}));
  EXPECT_EQ(words(unit::reverse_white_list("km", list, -3)), (Readings{"kilometer", "k m"}));
  EXPECT_EQ(words(unit::reverse_white_list("km", std::vector<pev::WordInfo>(), 1)), (Readings{"kilometer", "k m"}));
}

TEST(EnUnits, TokensWithoutAUnitGetNoReading) {
  // Each token lacks a number, a known unit or the right order: "km5" has the unit in front and
  // "1.2.3kg" has two points in its number.
  for (const char* token : {"", "hello", "5", "km5", "$$", "1e5", "1.2.3kg", "\xff"}) {
    std::vector<std::string> got;
    EXPECT_NO_THROW(got = unit::reverse_white_list(token, nullptr)) << token;
    EXPECT_TRUE(got.empty()) << token;
  }
  // Awkward amounts still read without throwing.
  for (const char* token : {"5.kg", ".5kg", "1e5km", "99999999999999km", "-5km"}) {
    std::vector<std::string> got;
    EXPECT_NO_THROW(got = unit::reverse_white_list(token, nullptr)) << token;
    // These amounts must yield at least one reading; the exact words are checked below for three
    // of them.
    EXPECT_FALSE(got.empty()) << token;
  }
  EXPECT_EQ(words(unit::reverse_white_list(".5kg", nullptr)), (Readings{"point five kilogram", "point five k g"}));
  // The exponent form is read by its value, 1 * 100000, and not spelled out with "e" as
  // number_to_string also does.
  EXPECT_EQ(words(unit::reverse_white_list("1e5km", nullptr)),
            (Readings{"one hundred thousand kilometers", "one hundred thousand k m"}));
  // Fourteen digits are too many for a cardinal reading here, so they are said one by one, with
  // the plural unit after them.
  EXPECT_EQ(words(unit::reverse_white_list("99999999999999km", nullptr)).front(),
            "nine nine nine nine nine nine nine nine nine nine nine nine nine nine kilometers");
}

}  // namespace

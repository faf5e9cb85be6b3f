// Numeric dates, plural numbers, units as written, and letters beyond ASCII.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "pev/readers/dates.h"
#include "pev/readers/letters.h"
#include "pev/readers/tests/readings.h"
#include "pev/readers/units.h"

namespace {

using readers_test::Readings;
using readers_test::words;

// True when one reading equals the text exactly, wherever it stands in the list, so the date cases
// don't pin the order of the readings.
bool has(const Readings& readings, const std::string& reading) {
  return std::find(readings.begin(), readings.end(), reading) != readings.end();
}

// The exact count catches surplus or missing readings, while the listed ones show that the right
// day, month and year were spoken.
TEST(EnDates, NumericDatesInTheirUsualForms) {
  struct Case {
    std::string text;
    // A two-digit year can have a single reading: "12/25/99" gives 1 date x 3 word orders x 1 year
    // reading = 3.
    size_t count;  // 6 per date: three word orders, each with two year readings
    // Only a sample of the readings; the count covers the rest.
    Readings includes;
  };
  // Both day and month orders count when both numbers can be months: "5/12/2020" is 2 dates x 3
  // orders x 2 year readings = 12. In "12/25/2019" 25 can't be a month, which leaves one date and
  // 6 readings.
  const std::vector<Case> cases = {
      // May the twelfth (month first) or the fifth of December (day first).
      {"5/12/2020",
       12,
       {"may twelfth twenty twenty", "may the twelfth two thousand and twenty", "the twelfth of may twenty twenty",
        "december fifth twenty twenty", "the fifth of december twenty twenty"}},
      {"12/25/2019", 6, {"december twenty fifth twenty nineteen", "the twenty fifth of december twenty nineteen"}},
      {"25/12/2019", 6, {"the twenty fifth of december twenty nineteen"}},
      {"2020-12-05", 6, {"december fifth twenty twenty", "the fifth of december two thousand and twenty"}},
      {"5.12.2020", 12, {"the fifth of december twenty twenty"}},
      {"7-4-1776", 12, {"july fourth seventeen seventy six", "the seventh of april seventeen seventy six"}},
      {"1/1/1905", 6, {"january first nineteen oh five"}},
      {"12/25/99", 3, {"december twenty fifth ninety nine"}},
      {"3/4/05", 12, {"march fourth oh five", "march fourth zero five"}},
      // The same number twice is one date.
      {"5/5/2020", 6, {"may fifth twenty twenty"}},
  };
  for (const auto& c : cases) {
    const Readings got = words(pev::pre::en_date::date_readings(c.text));
    EXPECT_EQ(got.size(), c.count) << c.text;
    for (const auto& r : c.includes) EXPECT_TRUE(has(got, r)) << c.text << ": " << r;
  }
}

// A date needs three parts with one kind of separator, a real day and month, and a year of two or
// four digits. "31/2/2020" fails in both orders: there is no month 31, and February has no 31st.
TEST(EnDates, OtherShapesAreNoDates) {
  for (const char* text :
       {"5/12",         "3/4",        "13/13/2020", "31/2/2020", "0/5/2020",  "5/0/2020", "555-0123", "1-800-555-0199",
        "415-555-0123", "1990-2000",  "5/12/20200", "5/12/202",  "5/12-2020", "a/b/c",    "5//2020",  "",
        "1.2.3",        "2020-13-01", "0999-12-05", "12.5.3"}) {
    EXPECT_TRUE(pev::pre::en_date::date_readings(text).empty()) << text;
  }
}

TEST(EnUnits, PluralNumbers) {
  struct Case {
    std::string token;
    // Compared as a whole, so an extra reading fails too; empty means the token is not read as a
    // plural number.
    Readings expected;
  };
  // The number before the "s" has to be round: "90s" is read, "45s" is not. Being round is not
  // enough, as "10000s" and "0s" show.
  const std::vector<Case> cases = {
      {"1990s", {"nineteen nineties"}},
      {"1960's", {"nineteen sixties"}},
      {"2010s", {"twenty tens", "two thousand tens"}},
      {"1800s", {"eighteen hundreds"}},
      {"2000s", {"two thousands", "twenty hundreds"}},
      {"90s", {"nineties"}},
      {"10s", {"tens"}},
      {"100s", {"hundreds"}},
      {"1000s", {"thousands"}},
      {"500s", {"five hundreds"}},
      // No plural of a number: "5s" is five seconds, "1995s" no decade.
      {"5s", {}},
      {"1995s", {}},
      {"45s", {}},
      {"10000s", {}},
      {"0s", {}},
      {"s", {}},
      {"1990", {}},
      {"19a0s", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(words(pev::pre::en_unit::plural_number_readings(c.token)), c.expected) << c.token;
}

// Case decides: "s" is a unit but "2S" is not, "5KB" is but "10k" is not. A number is not required
// ("km"), yet a number alone ("5") is no unit.
TEST(EnUnits, LettersStandForAUnitOnlyAsWritten) {
  struct Case {
    std::string written;
    bool unit;
  };
  const std::vector<Case> cases = {
      {"5kg", true},
      {"3.5kg", true},
      {"s", true},
      {"km", true},
      {"$5", true},
      {"5%", true},
      {"20°C", true},
      {"5KB", true},
      {"2GB", true},
      {"100W", true},
      {"12V", true},
      {"2L", true},
      {"5mg", true},
      {"10km/h", true},
      // Look like units, but are a generation, dimensions, thousands and millions.
      {"5G", false},
      {"3D", false},
      {"4K", false},
      {"10k", false},
      {"5M", false},
      {"2S", false},
      {"5T", false},
      {"24H", false},
      {"abc", false},
      {"", false},
      {"5", false},
  };
  for (const auto& c : cases) EXPECT_EQ(pev::pre::en_unit::written_as_unit(c.written), c.unit) << c.written;
}

TEST(EnLetters, AccentedLettersFoldToTheirBaseLetters) {
  struct Case {
    std::string text;
    std::string folded;
  };
  // Folding keeps case and may lengthen the text ("ß" becomes "ss"). A combining accent after its
  // base letter is dropped, while Greek letters, signs and malformed UTF-8 come back byte for
  // byte.
  const std::vector<Case> cases = {
      {"café", "cafe"},
      {"naïve", "naive"},
      {"Été", "Ete"},
      {"Zürich", "Zurich"},
      {"straße", "strasse"},
      {"Æsir", "AEsir"},
      {"cœur", "coeur"},
      {"Łódź", "Lodz"},
      {"Ĳssel", "IJssel"},
      {"cafe\xcc\x81", "cafe"},
      {"ſ", "s"},
      {"Αθήνα", "Αθήνα"},
      {"5×3", "5×3"},
      {"plain", "plain"},
      {"\xff\xfe", "\xff\xfe"},
      {"caf\xc3", "caf\xc3"},
  };
  for (const auto& c : cases) EXPECT_EQ(pev::pre::en_text::fold_letters(c.text), c.folded) << c.text;
}

TEST(EnLetters, LettersOfAlphabeticScripts) {
  // The last entry is a combining acute accent on its own: it counts as a letter, so a word
  // spelled with separate accents isn't broken at them.
  for (const char* ch : {"é", "Ï", "ß", "ø", "ą", "ə", "μ", "Ω", "ж", "Ж", "ệ", "\xcc\x81"}) {
    EXPECT_TRUE(pev::pre::en_text::is_letter(ch)) << ch;
  }
  // ASCII letters are the caller's own test; signs and marks are no letters.
  for (const char* ch : {"a", "1", "×", "÷", "’", "“", "·", ";", "。", "中", "", "é1", "\xc3"}) {
    // The argument must be exactly one character: the empty text, "é1" and a lone UTF-8 lead byte
    // all give false.
    EXPECT_FALSE(pev::pre::en_text::is_letter(ch)) << ch;
  }
}

}  // namespace

// Conversions of one group of English number words.
#include <gtest/gtest.h>

#include "asrpost/ennum/en_num.h"

namespace {

using Words = std::vector<std::string>;

// Calls the conversions directly, without the grouping and neighbour checks of process. GoogleTest
// builds a new fixture for each test, so no test sees another's normaliser.
class EnConversions : public ::testing::Test {
 protected:
  // Splits at blanks only, which gives the same kind of word list that examine hands to the
  // conversions. The empty text gives an empty list.
  Words w(const std::string& text) const { return n.split_words_by_space(text); }
  En_num n;
};

struct Case {
  const char* words;
  const char* expected;
};

// A scale word with no number before it yields 0, as in "hundred" or "a thousand". Scales multiply
// in turn, so "twenty one hundred thousand" is 21 * 100 * 1000 = 2100000. "five billion" is above
// the 32-bit limit of 2147483647 and shows that the total is wider.
TEST_F(EnConversions, Cardinals) {
  const Case cases[] = {
      {"one hundred twenty three thousand four hundred fifty six", "123456"},
      {"two hundred and five", "205"},
      {"nineteen hundred", "1900"},
      {"two thousand million", "2000000000"},
      {"hundred", "0"},
      {"a thousand", "0"},
      {"thousand thousand", "0"},
      {"two thousand three thousand", "3000"},  // the second thousand replaces the first
      {"one million two million", "2000000"},
      {"five billion", "5000000000"},
      {"twenty one hundred thousand", "2100000"},
      {"two billion three million four thousand five", "2003004005"},
      {"", "0"},
  };
  for (const Case& c : cases) EXPECT_EQ(n.num_conversion(w(c.words)), c.expected) << c.words;
}

// A 32-bit part that would overflow gives no reading at all.
TEST_F(EnConversions, CardinalOutOfRange) {
  // The first text asks for 9 * 100^5, far above 2147483647. The second reaches 9000000, which
  // fits, and leaves the range only when "thousand" multiplies it.
  for (const char* words : {"nine hundred hundred hundred hundred hundred", "nine hundred hundred hundred thousand",
                            "ninety hundred hundred hundred hundred thousand billion"}) {
    EXPECT_EQ(n.num_conversion(w(words)), "") << words;
  }
  // The near side of the limit: 2 * 100^4 is 200000000 and still fits, so repeated scale words
  // alone are no reason to refuse.
  EXPECT_EQ(n.num_conversion(w("two hundred hundred hundred hundred")), "200000000");
}

// Words are written one after another instead of being added up. A tens word takes in a digit word
// after it, so "seventy eight" gives "78", but "seventy twenty five" gives "70" and then "25". No
// words give an empty string, where num_conversion gives "0".
TEST_F(EnConversions, PhoneNumbers) {
  const Case cases[] = {
      {"five five five one two three four", "5551234"},
      {"four five six seventy eight", "45678"},
      {"twenty first", "21"},
      {"twenty twenty", "2020"},
      {"ten", "10"},
      {"o", "0"},
      {"two third", "20"},
      {"seventy twenty five", "7025"},
      {"ninety", "90"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(n.phone_num_conversion(w(c.words)), c.expected) << c.words;
}

// Words after the point become digits one by one, so "o five" keeps its leading zero. A closing
// scale word stays a word and is not multiplied in: "2.5 million", not 2500000. The last row has
// an integer part out of range, which empties the whole result.
TEST_F(EnConversions, Decimals) {
  const Case cases[] = {
      {"three point one four", "3.14"},
      {"zero point o five", "0.05"},
      {"two point five million", "2.5 million"},
      {"one point two five thousand", "1.25 thousand"},
      {"two point million", "2. million"},
      {"five", "5."},
      {"nine hundred hundred hundred hundred hundred point five", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(n.point_conversion(w(c.words)), c.expected) << c.words;
}

// A tens word right before the ordinal belongs to the denominator: "three twenty fifths" is 3/25,
// but "twenty three fifths" is 23/5. When nothing is left for a numerator, as in "twenty first",
// the result is the plain number 21. A text with no known ordinal comes back unchanged.
TEST_F(EnConversions, Fractions) {
  const Case cases[] = {
      {"fifth", "5"},
      {"two thirds", "2/3"},
      {"one third", "1/3"},
      {"one fifth", "1/5"},
      {"three twenty fifths", "3/25"},
      {"twenty three fifths", "23/5"},
      {"twenty three twenty fifths", "23/25"},
      {"two and three fifths", "2 3/5"},
      {"twenty first", "21"},
      {"two fifth", "2/5"},  // a singular ordinal after a cardinal is still a fraction
      {"three quarters", "three quarters"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(n.fraction_conversion(c.words), c.expected) << c.words;
}

TEST_F(EnConversions, TimesAndYears) {
  // The two flags choose between readings of the same words: "twenty five" is 2005 as a year, 25
  // as a cardinal and 20:05 with neither.
  const struct {
    const char* words;
    bool year;
    bool cardinal;
    const char* expected;
    bool year_after;
  } cases[] = {
      {"seven thirty", false, false, "07:30", false},
      {"twelve o five", false, false, "12:05", false},
      {"twenty one fifteen", false, false, "21:15", false},
      {"nineteen ninety nine", false, false, "1999", true},
      {"twenty twenty", false, false, "20:20", false},
      {"twenty twenty", true, false, "2020", true},
      {"twenty five", true, false, "2005", true},
      {"twenty five", false, false, "20:05", false},
      {"twenty four sixty", false, false, "24:60", false},
      {"twenty five sixty one", false, false, "2561", true},
      {"ten", false, false, "10", false},
      {"eleven", false, true, "11", false},
      {"twenty five", false, true, "25", false},
      // Words that are no single cardinal stay a time under the cardinal flag.
      {"seven thirty", false, true, "07:30", false},
      {"ten fifteen", false, true, "10:15", false},
      {"five fifteen", false, true, "05:15", false},
  };
  for (const auto& c : cases) {
    // The method takes this flag by reference and may change it, so each row works on its own copy
    // and year_after checks what comes back. "nineteen ninety nine" goes in false and returns
    // true.
    bool year = c.year;
    EXPECT_EQ(n.double_tiem_conversion(w(c.words), year, c.cardinal), c.expected) << c.words;
    EXPECT_EQ(year, c.year_after) << c.words;
  }
}

// isYear looks at the words around the position and not at the group itself. "in" or "the year"
// just before it, or a month two places after it, is enough.
TEST_F(EnConversions, Helpers) {
  EXPECT_EQ(n.addZero(10), "10");
  EXPECT_EQ(n.addZero(0), "00");
  EXPECT_EQ(n.addZero(5), "05");
  EXPECT_TRUE(n.isYear({"in", "x"}, 1));
  EXPECT_FALSE(n.isYear({"in", "x"}, 0));
  EXPECT_TRUE(n.isYear({"a", "b", "may"}, 0));
  EXPECT_TRUE(n.isYear({"the", "year", "x"}, 2));
  EXPECT_FALSE(n.isYear({"at", "x"}, 1));
  EXPECT_TRUE(n.is_cardinal_run(w("twenty five")));
  EXPECT_TRUE(n.is_cardinal_run(w("fifteen")));
  EXPECT_FALSE(n.is_cardinal_run(w("ten fifteen")));
  EXPECT_FALSE(n.is_cardinal_run(w("twenty twenty")));
  EXPECT_FALSE(n.is_cardinal_run(w("twenty o")));
}

}  // namespace

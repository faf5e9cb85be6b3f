/*
 * Checks the English number readers against tables: a row pairs a written text with the exact
 * words expected for it, and a loop runs the rows through a reader. Lists of readings are compared
 * whole, so their order and number count as much as their wording. Readings pass through words()
 * before the comparison, except in the test of spoken_variants, which joins word lists itself.
 * Failures are reported with EXPECT macros, so one wrong row does not stop the rows after it. The
 * tests keep their data in local tables and share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "pev/readers/numbers.h"

namespace {

namespace en = pev::pre::en_num;

// Readings are word sequences: blanks between words carry no meaning.
std::string words(const std::string& reading) {
  // Stream extraction skips whole runs of white space, so " forty  two " becomes "forty two". A
  // blank missing between two words is not repaired: "fortytwo" still fails its row.
  std::istringstream in(reading);
  std::string out, w;
  while (in >> w) out += (out.empty() ? "" : " ") + w;
  return out;
}

// Keeps the count and order of the readings. One made only of blanks stays in the list as an empty
// entry, so a stray reading still breaks the comparison instead of vanishing.
std::vector<std::string> words(const std::vector<std::string>& readings) {
  std::vector<std::string> out;
  for (const auto& r : readings) out.push_back(words(r));
  return out;
}

using Readings = std::vector<std::string>;

// Covers a single group of up to three digits, where "and" joins the hundreds to a rest: 105 gives
// "one hundred and five", but 300 has no rest and gives plain "three hundred". The sign is said as
// a leading "negative".
TEST(EnNumbers, GroupWords) {
  const struct {
    int n;
    // With the flag set, a last digit of zero is spoken as well: 40 becomes "forty zero" and 100
    // "one hundred and zero". 7 does not end in zero, so the flag leaves it alone.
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

// The rows fix where "and" goes: after the hundreds inside a group, and before a last group below
// one hundred. So 1005 is "one thousand and five" and 1000050 "one million and fifty", while 1100
// has no "and". The lowest int is written as -2147483647 - 1 because 2147483648 does not fit in an
// int. Its magnitude has no int of its own either, so a reader that only flipped the sign in int
// arithmetic would overflow on that row.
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
  // The int argument picks the cardinal overload. The same name called with a std::string, as in
  // the Ordinals test, gives "fourth" for "4", so the argument's type decides which kind of
  // reading comes back.
  for (const auto& c : cases) EXPECT_EQ(words(en::number_to_word(c.n)), c.expected) << c.n;
}

// Which readings a text gets depends on its spelling as well as its value. "007" has leading zeros
// and is only spelled out, and a decimal has the single reading with "point". Size matters too:
// 1000000000000 is still "one trillion", while the fourteen digits of 12345678901234 are only said
// one by one.
TEST(EnNumbers, NumberTextReadings) {
  const struct {
    const char* text;
    // Preferred readings come first, and where a row has several the digit by digit one closes the
    // list. "1905" shows the steps: 19 and 05 give "nineteen oh five", the value gives "one
    // thousand nine hundred and five", and the digits give "one nine zero five". Swapping two
    // entries fails the row.
    Readings expected;
  } cases[] = {
      // A number from 1100 to 1999 or 2010 to 2099 is said as a year first;
      // a year with a zero before its last digit is said with "oh".
      {"1984", {"nineteen eighty four", "one thousand nine hundred and eighty four", "one nine eight four"}},
      {"2000", {"two thousand", "two zero zero zero"}},
      {"1905", {"nineteen oh five", "one thousand nine hundred and five", "one nine zero five"}},
      {"1900", {"nineteen hundred", "one thousand nine hundred", "one nine zero zero"}},
      {"2010", {"twenty ten", "two thousand and ten", "two zero one zero"}},
      {"2001", {"two thousand and one", "two thousand one", "twenty oh one", "two zero zero one"}},
      {"2009", {"two thousand and nine", "two thousand nine", "twenty oh nine", "two zero zero nine"}},
      {"1001", {"one thousand and one", "one thousand one", "ten oh one", "one zero zero one"}},
      {"3000", {"three thousand", "three zero zero zero"}},
      {"2100", {"two thousand one hundred", "twenty one hundred", "two one zero zero"}},
      {"100", {"one hundred", "one zero zero"}},
      // Three digits are also said in pairs ("two twenty one" Baker Street,
      // flight "three seventy"); below ten the pair is the digits' "oh".
      {"221", {"two hundred and twenty one", "two twenty one", "two two one"}},
      {"370", {"three hundred and seventy", "three seventy", "three seven zero"}},
      {"315", {"three hundred and fifteen", "three fifteen", "three one five"}},
      {"305", {"three hundred and five", "three zero five"}},
      {"-221", {"negative two hundred and twenty one", "negative two two one"}},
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

// Has two parts: rows with exact readings, then malformed texts for which only the absence of an
// exception is required. An exponent form is read by value first and as written second: "1.5E3" is
// 1.5 times 1000, so "one thousand five hundred", then "one point five e three". "1e400" lies
// beyond the range of a double, and the long run of nines beyond a 64-bit integer, so both are
// expected only as spelled out.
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
    // Declared outside the macro so that the value outlives the block in which EXPECT_NO_THROW
    // runs its statement. If the call throws, the list stays empty and the comparison below fails
    // for the same row too.
    Readings got;
    EXPECT_NO_THROW(got = en::number_to_string(c.text)) << c.text;
    EXPECT_EQ(words(got), c.expected) << c.text;
  }
  // Each text goes to all six readers, whatever kind it resembles, because a reader may be handed
  // a token meant for another. The set includes a hexadecimal prefix, a zero denominator, signs
  // without digits and two bytes that are not valid UTF-8. The results are dropped on purpose:
  // what these texts read as is left open here.
  for (const char* text : {"", "abc", "0x1f", "--", "0,5", "1/0", "e", "\xff\xfe"}) {
    EXPECT_NO_THROW(en::number_to_string(text)) << text;
    // Building the std::string by hand makes plain that the text overload is meant, not the one
    // taking an int.
    EXPECT_NO_THROW(en::number_to_word(std::string(text))) << text;
    EXPECT_NO_THROW(en::convert_comma_number(text)) << text;
    EXPECT_NO_THROW(en::time_word(text)) << text;
    EXPECT_NO_THROW(en::fraction_to_word(text)) << text;
    EXPECT_NO_THROW(en::decimal_word(text)) << text;
  }
}

// The plain hour and minute reading comes first, followed by those counted from an hour. At 30
// minutes the count is still "past" the current hour; at 45 and 50 it runs to the next one, so
// 8:45 gives 60 - 45 = 15, "fifteen to nine". The next hour wraps at midnight: 23:50 is "ten to
// zero". A quarter adds its own reading at the end, whereas "half past" stands before "thirty
// past". "25:00" is no time of day and "12:30:45" has three parts, so their numbers are simply
// said in turn.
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
      // Minutes below ten are said with "oh".
      {"20:05", {"twenty oh five", "five past twenty"}},
      {"9:05", {"nine oh five", "five past nine"}},
      {"7:01", {"seven oh one", "one past seven"}},
      {"12:09", {"twelve oh nine", "nine past twelve"}},
      {"9:10", {"nine ten", "ten past nine"}},
      {"8:15", {"eight fifteen", "fifteen past eight", "a quarter past eight"}},
      {"25:00", {"twenty five zero"}},
      {"12:30:45", {"twelve thirty forty five"}},
      {"99999999999:00",
       {"ninety nine billion nine hundred and ninety nine million nine hundred and ninety nine "
        "thousand nine hundred and ninety nine zero"}},
  };
  for (const auto& c : cases) EXPECT_EQ(words(en::time_word(c.text)), c.expected) << c.text;
}

// The name of the part follows the numerator: 1/3 is "a third" or "one third", 2/3 is "two
// thirds". Above one whole the order changes, so 5/2 begins with "five over two" and only then has
// "five halves". A sign removes the part names, leaving "over" and "divided by", and a decimal
// numerator leaves "divided by" alone.
TEST(EnNumbers, Fractions) {
  const struct {
    const char* text;
    // The expected answer of is_fraction. It has to agree with fraction_to_word: rows marked
    // false, such as "1/2/3" with its two slashes, also expect an empty list of readings.
    bool fraction;
    Readings expected;
  } cases[] = {
      // A part of a whole is said by its name first; halves and quarters
      // have names of their own.
      {"3/4", true, {"three quarters", "three fourths", "three over four", "three divided by four"}},
      {"1/3", true, {"a third", "one third", "one over three", "one divided by three"}},
      {"1/2", true, {"a half", "one half", "one over two", "one divided by two"}},
      {"1/4", true, {"a quarter", "one quarter", "a fourth", "one fourth", "one over four", "one divided by four"}},
      {"1.5/2", true, {"one point five divided by two"}},
      {"2/3", true, {"two thirds", "two over three", "two divided by three"}},
      {"7/16", true, {"seven sixteenths", "seven over sixteen", "seven divided by sixteen"}},
      {"5/2", true, {"five over two", "five halves", "five divided by two"}},
      {"-1/2", true, {"negative one over two", "negative one divided by two"}},
      {"/4", false, {}},
      {"3/", false, {}},
      {"1/2/3", false, {}},
      {"a/b", false, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(en::is_fraction(c.text), c.fraction) << c.text;
    EXPECT_EQ(words(en::fraction_to_word(c.text)), c.expected) << c.text;
  }
  // Digits after the point are said one at a time and a closing zero is kept, so "2.50" is neither
  // "two point fifty" nor "two point five".
  EXPECT_EQ(words(en::decimal_word("2.50")), "two point five zero");
}

// Only the last word takes the ordinal form: 21 is "twenty first" and 5000000 "five millionth". A
// lone scale drops its "one", so 100 is "hundredth", but 101 keeps it in "one hundred first".
// Leading zeros do not count, which makes "007" "seventh", and the fourteen-digit text comes back
// unchanged as digits.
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
  // The explicit std::string selects the ordinal overload; the CardinalReading test calls the same
  // name with an int.
  for (const auto& c : cases) EXPECT_EQ(words(en::number_to_word(std::string(c.text))), c.expected) << c.text;
}

TEST(EnNumbers, OrdinalReadings) {
  // The ordinal reading, then for a number above one hundred ending in
  // 1..99 the reading with "and" before its last two digits (the cardinal
  // reading puts it there too: "one hundred and eleven").
  const struct {
    const char* text;
    // In 2023 the last two digits are 23, so the second reading is "two thousand and twenty
    // third"; 200 ends in 00 and has one reading. An empty list means no ordinal reading is
    // offered, as for "-5". That is stricter than number_to_word, which answers "-3" with
    // "negative third" in the Ordinals test.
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

// A well-formed text is read group by group, and "and" appears only inside a group that has
// hundreds. So "1,005" is "one thousand five", although the int 1005 reads "one thousand and five"
// in CardinalReading. A decimal part follows the last group, as in "1,234.5". When the layout is
// off, the digits are joined first: "12,3456" is read as 123456.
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

// Every text is put to all three predicates, so a row also catches one that accepts what belongs
// to another. Months are matched as fixed abbreviations with their dot: "Jan." and "jan." pass,
// "Jan" and "JAN." do not. An ordinal needs plain digits with the suffix at the very end, which
// rules out "3rd1", "1.5th" and "-101st".
TEST(EnNumbers, MonthsDaysAndOrdinalTests) {
  const struct {
    const char* text;
    // The answers are independent of each other. "31st" is both a day and an ordinal, "31" is only
    // a day, and "100th" is only an ordinal because a day must lie within 1 to 31; 0 and 32 fall
    // just outside.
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

// Stands after the unnamed namespace has closed, yet en, Readings and words() can still be used,
// because such names stay visible in the rest of the same source file.
TEST(EnNumbers, RangesAreSaidWithTo) {
  const struct {
    const char* name;
    // Hyphen and en dash both separate a range. The dash takes three bytes in UTF-8, so code that
    // splits the text must skip the whole separator and not just one byte.
    const char* text;
    // Both sides are read in the same style, never year against cardinal: "1990-1995" yields two
    // readings, not four. The style suits the pair, so 1200 beside 800 is "one thousand two
    // hundred", though alone it would be said as a year first. In "1990-95" the short side is also
    // completed from the first year to 1995. An empty list means the text is not taken as a range.
    Readings expected;
  } cases[] = {
      {"pages", "10-20", {"ten to twenty"}},
      {"small counts", "2-3", {"two to three"}},
      {"from zero", "0-5", {"zero to five"}},
      {"decimals", "2.5-3.5", {"two point five to three point five"}},
      {"years",
       "1990-1995",
       {"nineteen ninety to nineteen ninety five",
        "one thousand nine hundred and ninety to one thousand nine hundred and ninety five"}},
      {"years, en dash",
       "1990–1995",
       {"nineteen ninety to nineteen ninety five",
        "one thousand nine hundred and ninety to one thousand nine hundred and ninety five"}},
      {"second year by its last two digits",
       "1990-95",
       {"nineteen ninety to ninety five", "nineteen ninety to nineteen ninety five",
        "one thousand nine hundred and ninety to ninety five"}},
      {"across the century",
       "1998-2003",
       {"nineteen ninety eight to two thousand and three",
        "one thousand nine hundred and ninety eight to two thousand and three"}},
      {"a descending pair is said as written", "10-5", {"ten to five"}},
      {"three digits then four hundreds", "800-1200", {"eight hundred to one thousand two hundred"}},
      {"grouped thousands", "1,000-2,000", {"one thousand to two thousand"}},
      // The digits are what is said.
      {"zip code", "12345-6789", {}},
      {"telephone number", "415-2671", {}},
      {"leading zero", "555-0123", {}},
      {"three groups", "1-800-555", {}},
      {"no numbers", "well-known", {}},
      {"sign in front", "-5-10", {}},
      {"empty side", "10-", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(words(en::range_readings(c.text)), c.expected) << c.name;
}

// The other ways a speaker says a reading: the American "one hundred
// twenty five", a four-digit number in hundreds, and zeros of digits said
// one by one as "oh". The expected variants are the reading with exactly
// the rule's change.
TEST(EnNumbers, SpokenVariants) {
  // Saying a number in hundreds needs a one-digit count of thousands followed by hundreds: "nine
  // thousand nine hundred" is 9 * 10 + 9 = 99, so "ninety nine hundred". A round thousand, twelve
  // thousands or a millions group in front rule it out.
  const struct {
    const char* name;
    const char* reading;
    // The input reading itself is not among the results, so an empty list means no rule applies.
    // Two rules that both fit give each change alone and then both together: "one thousand two
    // hundred and fifty" has 2 * 2 - 1 = 3 variants. A rule changes the whole reading at once, so
    // in the range of two years both sides lose their "and" or neither does.
    Readings expected;
  } cases[] = {
      {"hundreds without and",
       "one hundred and twenty five",
       {"one hundred twenty five", "a hundred and twenty five", "a hundred twenty five"}},
      {"thousands without and", "two thousand and five dollars", {"two thousand five dollars"}},
      {"an ordinal without and", "one hundred and first", {"one hundred first"}},
      {"in hundreds", "one thousand five hundred", {"fifteen hundred"}},
      {"in hundreds with the unit", "two thousand five hundred dollars", {"twenty five hundred dollars"}},
      {"in hundreds with a rest",
       "one thousand two hundred and fifty",
       {"one thousand two hundred fifty", "twelve hundred and fifty", "twelve hundred fifty"}},
      {"in hundreds after a sign",
       "negative nine thousand nine hundred",
       {"negative ninety nine hundred", "minus nine thousand nine hundred", "minus ninety nine hundred"}},
      {"two numbers in hundreds",
       "one thousand nine hundred and ninety to one thousand nine hundred and ninety five",
       {"one thousand nine hundred ninety to one thousand nine hundred ninety five",
        "nineteen hundred and ninety to nineteen hundred and ninety five",
        "nineteen hundred ninety to nineteen hundred ninety five"}},
      {"a zero among digits", "zero eight zero zero", {"oh eight oh oh"}},
      {"two digits from a zero", "zero zero seven", {"oh oh seven"}},
      {"a zero before a digit", "zero seven", {"oh seven"}},
      {"a zero after the point before a digit",
       "zero point zero one dollar",
       {"zero point oh one dollar", "point zero one dollar", "point oh one dollar"}},
      {"a three-digit number as digits", "one zero one", {"one oh one"}},
      {"decimals after the point", "three point zero five", {"three point oh five"}},
      {"a year as digits", "one nine nine zero", {"one nine nine oh"}},
      {"only zeros after the point", "two point zero", {"two point oh"}},
      {"two zeros after the point", "three point zero zero", {"three point oh oh"}},
      {"a decimal below one without its zero", "zero point five", {"point five"}},
      {"a sign said minus", "negative five", {"minus five"}},
      {"a sign before a decimal below one",
       "negative zero point two five",
       {"negative point two five", "minus zero point two five", "minus point two five"}},
      {"a sign before a measure", "negative five degrees celsius", {"minus five degrees celsius"}},
      // "a" for a leading "one" before the number's only scale word.
      {"a hundred", "one hundred", {"a hundred"}},
      {"a thousand dollars", "one thousand dollars", {"a thousand dollars"}},
      {"a million", "one million", {"a million"}},
      {"a hundred percent", "one hundred percent", {"a hundred percent"}},
      {"a range from a hundred", "one hundred to two hundred", {"a hundred to two hundred"}},
      {"a second scale word keeps one", "one hundred and fifty thousand", {"one hundred fifty thousand"}},
      {"an ordinal keeps one", "one hundredth", {}},
      {"after a sign", "negative one hundred", {"minus one hundred"}},
      // No rule applies.
      {"and between amounts", "five dollars and fifty cents", {}},
      {"a round thousand", "two thousand", {}},
      {"a larger number's thousands", "twelve thousand five hundred", {}},
      {"a millions group before the thousands", "one million one thousand five hundred", {}},
      {"a single zero", "zero", {}},
      {"a zero among digits before the point", "one zero point five", {}},
      {"negative as a word", "a negative answer", {}},
      {"two digits ending in zero", "two zero", {}},
      {"a zero ending the decimals", "five point five zero dollars", {}},
      {"no number", "hello world", {}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> reading;
    std::istringstream in(c.reading);
    // spoken_variants works on a list of words, so the reading is split here first. A phrase
    // passed as one element would not show the separate words its rules look for.
    for (std::string w; in >> w;) reading.push_back(w);
    Readings got;
    for (const auto& v : en::spoken_variants(reading)) {
      std::string joined;
      // The blank goes in front of every word but the first, so the joined text has single blanks
      // already and can be compared without words().
      for (const auto& w : v) joined += (joined.empty() ? "" : " ") + w;
      got.push_back(joined);
    }
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

// Roman numerals in their usual spelling; the values are those of the
// letters (I 1, V 5, X 10, L 50, C 100, D 500, M 1000, a smaller letter
// before a larger one subtracted).
TEST(EnNumbers, RomanNumerals) {
  const struct {
    const char* text;
    // 0 stands for "no numeral", which cannot be mistaken for a result because Roman numerals have
    // no zero. MCMXC shows the sum: 1000 + (1000 - 100) + (100 - 10) = 1990. Subtraction alone is
    // not enough to be accepted: IC would come to 99, but the usual spelling of 99 is XCIX. With
    // four equal letters in a row refused, MMMCMXCIX, 3999, is the largest value.
    int value;
  } cases[] = {
      {"I", 1},
      {"IV", 4},
      {"IX", 9},
      {"XI", 11},
      {"XIV", 14},
      {"XL", 40},
      {"LIV", 54},
      {"XC", 90},
      {"CD", 400},
      {"MCMXC", 1990},
      {"MMXXIV", 2024},
      {"MMMCMXCIX", 3999},
      // Not in the usual spelling, not capitals, or no numeral at all.
      {"IIII", 0},
      {"VX", 0},
      {"IC", 0},
      {"MMMM", 0},
      {"iv", 0},
      {"XIV.", 0},
      {"", 0},
      {"MMMDCCCLXXXVIIII", 0},
      {"HELLO", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(en::roman_value(c.text), c.value) << c.text;
}

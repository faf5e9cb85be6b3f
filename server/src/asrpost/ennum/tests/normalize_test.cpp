// The English number normaliser on whole texts.
#include <gtest/gtest.h>

#include <sstream>

#include "asrpost/ennum/en_num.h"

namespace {

// The name appears only in failure messages. It tells apart rows whose texts look alike, such as
// those made of blanks.
struct TextCase {
  const char* name;
  std::string text;
  std::string expected;
};

// process is const, so one normaliser can serve the whole list. A temporary En_num passed here
// lives until the call returns.
void run(const En_num& n, const std::vector<TextCase>& cases) {
  for (const TextCase& c : cases) {
    // Adds the row's name to a failure below, which would otherwise point at the same source line
    // for each row.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(n.process(c.text), c.expected);
  }
}

// Covers the limits that keep words as words. Seven digit words make a phone number, while three
// are spelled out singly. "minus five" stays because a lone digit word is not converted and so
// never reaches the step that adds the sign. In "twenty, five" the comma is removed before
// grouping, so both words form one cardinal.
TEST(EnNormalize, CardinalsPhonesAndDigits) {
  run(En_num(), {
                    {"cardinal", "I have twenty five apples", "I have 25 apples"},
                    {"phone number", "call five five five one two three four", "call 5551234"},
                    {"digits read one by one", "it is one two three", "it is 1 2 3"},
                    {"single digit stays a word", "five apples", "five apples"},
                    {"zero", "zero", "0"},
                    {"the letter o", "o", "o"},
                    {"ten", "ten", "10"},
                    {"minus a digit", "minus five", "minus five"},
                    {"minus", "minus twenty", "-20"},
                    {"hundreds with and", "two hundred and five", "205"},
                    {"numbers joined by and", "five and six", "5 and 6"},
                    {"comma inside a number", "twenty, five", "25"},
                    {"decimal", "three point one four", "3.14"},
                    {"decimal with a scale word", "two point five million", "2.5 million"},
                    {"too large stays words", "nine hundred hundred hundred hundred hundred",
                     "nine hundred hundred hundred hundred hundred"},
                });
}

// The words around a number decide its reading: "twenty five" after "may" is a day, "twenty
// twenty" after "may" is a year, and "eleven fifteen" after "at" is a time. "half past ten by
// twenty people" also checks that the walk goes on correctly after groups were erased, since
// "twenty" must still be converted. "half past seven" keeps its words because "seven" alone is not
// converted.
TEST(EnNormalize, TimesYearsAndDates) {
  run(En_num(), {
                    {"year after in", "in nineteen ninety nine", "in 1999"},
                    {"in the year", "in the year nineteen ninety nine", "1999"},
                    {"in the year of", "in the year of twenty twenty", "2020"},
                    {"clock time", "at eleven fifteen", "at 11:15"},
                    {"clock time whose hour is ten", "at ten fifteen", "at 10:15"},
                    {"clock time with a digit hour", "at seven thirty", "at 07:30"},
                    {"half past", "half past eleven", "11:30"},
                    {"half past a digit", "half past seven", "half past seven"},
                    {"half past, then more", "half past ten by twenty people", "10:30 by 20 people"},
                    {"day after a month", "may twenty five", "may 25"},
                    {"last day of a month", "may thirty one", "may 31"},
                    {"year after a month", "in may twenty twenty", "in may 2020"},
                    {"ordinal date", "the fifth of may", "5 may"},
                    {"month then ordinal", "may fifth", "may 5"},
                    {"ordinal without a date", "he came fifth", "he came fifth"},
                    {"thirtieth", "the thirtieth of may", "30 may"},
                    {"compound ordinal date", "the twenty first of may", "21 may"},
                    {"ordinal in a group", "the twenty first day of may", "the twenty first day of may"},
                });
}

// The same words give different results by context: "two thirds" becomes 2/3 only because "of"
// follows, and alone it is left as it is. In the mixed number the whole part stays apart, so "two
// and three fifths" reads "2 3/5" and not 13/5.
TEST(EnNormalize, Fractions) {
  run(En_num(), {
                    {"fraction before of", "two thirds of the cake", "2/3 of the cake"},
                    {"fraction alone stays", "two thirds", "two thirds"},
                    {"singular ordinal after a cardinal", "two fifth of the cake", "2/5 of the cake"},
                    {"plural after nineteen", "one nineteenths of it", "1/19 of it"},
                    {"mixed number", "two and three fifths of it", "2 3/5 of it"},
                });
}

TEST(EnNormalize, Currency) {
  En_num n;
  // "cents" and "percent" get symbols that are not in the currency set, so they test that a
  // mapping alone does not move a symbol in front of a number.
  std::istringstream table("dollars\t$\neuros\t€\ncents\t￠\npercent\t%\n");
  n.load_special_charater(table);
  // The first row joins two effects: "half past ten" shrinks to one group, and "twenty dollars"
  // after it must still be found and become "$20". The money merge row brings its own "$" and "￠"
  // in the text, next to the words "dollars and" and "cents" that the merge also asks for.
  run(n, {
             {"worked example", "we met at half past ten and paid twenty dollars", "we met at 10:30 and paid $20"},
             {"euros", "fifty euros", "€50"},
             {"not a currency symbol", "fifty percent", "50 percent"},
             {"money merge", "paid 5 $ and 10 ￠ dollars and cents", "paid $5.10 dollars and cents"},
             {"digit word takes no symbol", "five dollars", "five dollars"},
         });
  // A new normaliser has no special characters, so "twenty" is converted but "dollars" is not
  // found and stays.
  run(En_num(), {{"no table, no symbol", "twenty dollars", "20 dollars"}});
  // An ordinal left as a word takes no minus sign, symbol or half-past time.
  run(n, {
             {"minus before an ordinal word", "minus fifth", "minus fifth"},
             {"currency after an ordinal word", "fifth dollars", "fifth dollars"},
             {"half past an ordinal word", "half past fifth", "half past fifth"},
         });
}

// Blanks inside the text are kept, as empty words carry them through splitting and joining. At the
// ends some are lost: leading blanks go, and of two trailing blanks one remains. "a ,b" must keep
// the blank before its comma although blanks before marks are added and removed on the way.
TEST(EnNormalize, BlanksAndPunctuation) {
  run(En_num(), {
                    {"empty", "", ""},
                    {"blanks", "   ", ""},
                    {"leading blank", " hi", "hi"},
                    {"trailing blank", "hi ", "hi"},
                    {"two trailing blanks", "hi  ", "hi "},
                    {"double blank inside", "a  b", "a  b"},
                    {"comma after a blank", "a ,b", "a ,b"},
                    {"punctuation kept", "twenty, apples. ok?", "20, apples. ok?"},
                    {"non-ASCII text", "中文 twenty 五", "中文 20 五"},
                });
}

}  // namespace

// Word tables and word operations of the English number normaliser.
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include <spdlog/common.h>

#include "asrpost/ennum/en_num.h"
#include "testkit/log_capture.h"

namespace {

using Words = std::vector<std::string>;

// Fixes the borders between the word classes. "hundred" is a scale and not a number, which decides
// whether convert_numbers treats a group as plain number words.
TEST(EnTables, WordClasses) {
  const En_num n;
  EXPECT_TRUE(n.is_number("zero"));
  EXPECT_TRUE(n.is_number("o"));
  EXPECT_EQ(n.value("o"), 0);
  EXPECT_EQ(n.value("ninety"), 90);
  EXPECT_FALSE(n.is_number("hundred"));
  EXPECT_TRUE(n.is_scale("hundred"));
  EXPECT_TRUE(n.is_month("may"));
  EXPECT_FALSE(n.is_month("May"));  // case matters
  EXPECT_TRUE(n.is_connector("past"));
  // 0 is also the value of "o", so the result alone does not show that a word is unknown.
  EXPECT_EQ(n.value("apple"), 0);
  EXPECT_EQ(n.ordinal_value("apple"), 0);
}

// Plural fraction words and ordinal keys are spelled as written English.
TEST(EnTables, OrdinalSpellings) {
  const En_num n;
  const struct {
    const char* word;
    int value;
  } ordinals[] = {{"first", 1},   {"twelfth", 12},     {"thirtieth", 30},  {"ninetieth", 90},
                  {"seconds", 2}, {"nineteenths", 19}, {"thirtieths", 30}, {"ninetieths", 90}};
  for (const auto& o : ordinals) EXPECT_EQ(n.ordinal_value(o.word), o.value) << o.word;
  // Near misses of real entries. "firsts" is well formed but has no place among the fraction
  // words, and the others differ in spelling or case.
  for (const char* w : {"nighteenths", "Thirtys", "firsts", "Thirty"}) EXPECT_FALSE(n.is_ordinal(w)) << w;
  EXPECT_TRUE(n.has_ordinal_suffix("thirtieth"));
  EXPECT_TRUE(n.has_ordinal_suffix("twentieth"));
  EXPECT_FALSE(n.has_ordinal_suffix("Thirty"));
  // Plurals are ordinals but have no suffix entry. That sends a lone "fifths" to
  // fraction_conversion instead of the day reading.
  EXPECT_FALSE(n.has_ordinal_suffix("fifths"));
}

// Of the six lines, the one with two tabs and the one with none add nothing. "dollars" appears
// twice and keeps the later value, the empty replacement is stored, and the carriage return stays
// in the value for "yen".
TEST(EnTables, SpecialCharacterLines) {
  En_num n;
  std::istringstream in("dollars\t$\na\tb\tc\nnone\nempty\t\nyen\t￥\r\ndollars\tUS$\n");
  n.load_special_charater(in);
  const std::unordered_map<std::string, std::string> expected = {{"dollars", "US$"}, {"empty", ""}, {"yen", "￥\r"}};
  EXPECT_EQ(n.special_characters(), expected);
  // Has to exist before the failing load, or the warning would not be captured.
  pev::testdata::ToolkitLogCapture log;
  EXPECT_FALSE(n.load_special_charater("/nonexistent/special.txt"));
  EXPECT_EQ(log.take_lines(), (std::vector<pev::testdata::LogLine>{
                                  {spdlog::level::warn, "special_charater not found. using default mapping..."}}));
  // The failed load must leave the entries read earlier untouched.
  EXPECT_EQ(n.special_characters(), expected);
}

// add_space puts a blank before each ASCII mark and none after it, so "3.5" becomes "3 .5".
// Full-width marks are left alone.
TEST(EnWordOps, AddAndSubtractSpace) {
  const En_num n;
  EXPECT_EQ(n.add_space("it is 5, ok?"), "it is 5 , ok ?");
  EXPECT_EQ(n.add_space("3.5"), "3 .5");
  EXPECT_EQ(n.add_space("中，文"), "中，文");
  // The pair must give back the text exactly. "a ,b" is the hard row: its own blank survives
  // because subtract_space removes just one blank per mark.
  for (const std::string text : {"it is 5, ok?", "a-b;c", "x  y", "", "a ,b"}) {
    std::string t = n.add_space(text);
    n.subtract_space(t);
    EXPECT_EQ(t, text);
  }
  std::string t = "a  ";
  n.subtract_space(t);
  EXPECT_EQ(t, "a  ");
  t = "a .";
  n.subtract_space(t);
  EXPECT_EQ(t, "a.");
}

// Each blank ends a word, so two in a row give an empty word that later restores the spacing.
// After the last blank nothing is added, which is why "a " gives one word and "a  " gives two. A
// tab does not separate words.
TEST(EnWordOps, SplitWordsBySpace) {
  const En_num n;
  const struct {
    std::string text;
    Words words;
  } cases[] = {{"a  b", {"a", "", "b"}}, {" a", {"", "a"}}, {"a ", {"a"}}, {"a  ", {"a", ""}}, {" ", {""}}, {"", {}},
               {"a\tb", {"a\tb"}}};
  for (const auto& c : cases) EXPECT_EQ(n.split_words_by_space(c.text), c.words) << "[" << c.text << "]";
}

// A mark goes only when it stands between number words. "point" counts as one on the left side but
// not on the right. ".?" occurs as a run in the mark list ",.?_:!-;" and is dropped, while "?,"
// does not and stays. An empty word between numbers is dropped as well.
TEST(EnWordOps, CorrectPunctuation) {
  const En_num n;
  const struct {
    Words in;
    Words out;
  } cases[] = {
      {{"twenty", ",", "five"}, {"twenty", "five"}},
      {{"point", ",", "five"}, {"point", "five"}},
      {{"five", ",", "point"}, {"five", ",", "point"}},
      {{"one", "", "two"}, {"one", "two"}},
      {{"one", ".?", "hundred"}, {"one", "hundred"}},
      {{"one", "?,", "two"}, {"one", "?,", "two"}},
      {{"one", ",", ".", "two"}, {"one", ",", ".", "two"}},  // "." is not between numbers
      {{",", "five"}, {",", "five"}},
      {{"a", ",", "five"}, {"a", ",", "five"}},
  };
  for (const auto& c : cases) {
    Words w = c.in;
    n.correct_punctuation(w);
    EXPECT_EQ(w, c.out);
  }
}

// A connector joins a group only with numbers on both sides, so "two hundred and five" is one
// group while "rock and roll" and "five and" stay apart. Scale words can form a group without any
// number word, as "hundred thousand" shows.
TEST(EnWordOps, DigitalGrouping) {
  const En_num n;
  const struct {
    const char* text;
    Words groups;
  } cases[] = {
      {"I have two hundred and five apples", {"I", "have", "two hundred and five", "apples"}},
      {"three point one four", {"three point one four"}},
      {"rock and roll", {"rock", "and", "roll"}},
      {"the twenty first of may", {"the", "twenty first", "of", "may"}},
      {"five and", {"five", "and"}},
      {"hundred thousand", {"hundred thousand"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(n.digital_grouping(n.split_words_by_space(c.text)), c.groups) << c.text;
}

// An absorbed group leaves no blank behind, but an empty group inside the text does, which keeps a
// double blank double. At the start an empty group adds nothing, and a group of one blank does not
// widen the gap.
TEST(EnWordOps, JointStr) {
  const En_num n;
  EXPECT_EQ(n.joint_str({"<null>", "<null>"}), "");
  EXPECT_EQ(n.joint_str({"", "x"}), "x");
  EXPECT_EQ(n.joint_str({"a", "", "b"}), "a  b");
  EXPECT_EQ(n.joint_str({"a", ""}), "a ");
  EXPECT_EQ(n.joint_str({"a", " ", "<null>", "b"}), "a b");
}

}  // namespace

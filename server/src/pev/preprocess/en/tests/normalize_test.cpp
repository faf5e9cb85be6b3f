// Word normalisation and the character tests behind it.
#include "testkit/en_test_fixture.h"

namespace pev {
namespace pre {
namespace {

struct TextCase {
  std::string in;
  std::string out;
};

// normalize_word treats some marks by context. The final dot stays on "Jan." and "Sept." but goes
// from "jan." and "May.", so both the spelling and the capital count. A comma stays in "1,000" but
// ends the word in "a,b", and a slash stays in "km/h" but not in "and/or". Input that is nothing
// but marks, such as "#" or "--", comes back unchanged instead of empty, as do bytes that are not
// valid UTF-8. A closed annotation is cut off along with the dot before it, while the unclosed
// "apple.(p:ae" keeps that dot.
TEST(EnNormalize, WordsKeepTheirJoinersAndLoseOuterPunctuation) {
  const std::vector<TextCase> cases = {
      {"don't", "don't"},
      {"well-known", "well-known"},
      {"rock'n'roll", "rock'n'roll"},
      {"90's", "90's"},
      {"e-mail", "e-mail"},
      {"hello,", "hello"},
      {"(hello)", "hello"},
      {"hello(", "hello"},
      {"'tis", "tis"},
      {"Mr.", "Mr"},
      {"U.S.A.", "U.S.A"},
      {"self_", "self"},
      {"Jan.", "Jan."},
      {"Sept.", "Sept."},
      {"jan.", "jan"},
      {"May.", "May"},
      {"3:30pm", "3:30pm"},
      {"1,000", "1,000"},
      {"24/7", "24/7"},
      {"$5.99", "$5.99"},
      {"a,b", "a"},
      {"and/or", "and"},
      {"km/h", "km/h"},
      {"5m/s", "5m/s"},
      {"mol/L", "mol/L"},
      {"5μm", "5μm"},
      {"-5", "-5"},
      {"--5", "5"},
      {"#", "#"},
      {"--", "--"},
      {"", ""},
      {"ab cd", "ab"},
      {"apple(p:ae p l)", "apple"},
      {"apple（p：ae p l）", "apple"},
      {"Apple.(p:ae p l)", "Apple"},
      {"apple.(p:ae", "apple."},
      {"f(x)(p:ae)", "f"},
      {std::string("\xff\xfe"), std::string("\xff\xfe")},
  };
  EnPreProcess pre(nullptr);
  for (const auto& c : cases) EXPECT_EQ(pre.normalize_word(c.in, "sentence"), c.out) << c.in;
}

// The comma survives here because the punctuation rules belong to the "sentence" mode. A string of
// blanks comes back as it was, so a caller cannot count on an empty result for blank input.
TEST(EnNormalize, PhonemeModeOnlyStripsBlanks) {
  EnPreProcess pre(nullptr);
  EXPECT_EQ(pre.normalize_word("  ae p l  ", "phoneme"), "ae p l");
  EXPECT_EQ(pre.normalize_word("   ", "phoneme"), "   ");
  EXPECT_EQ(pre.normalize_word("hello,", "phoneme"), "hello,");
}

// These cases fit a rule in which the last opening bracket decides: "word(note)(z:a)" passes on
// its second bracket, and "a（p:x)(q" fails on its last. Some text must stand before the bracket,
// the closing bracket may be absent, and the full-width forms count as well.
TEST(EnNormalize, AnnotationTest) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"ab(p:x", true},     {"ab（p：x", true},        {"(p:", false}, {"a（p:x)(q", false}, {"word(s:1)", true},
      {"word(x:1)", false}, {"word(note)(z:a)", true}, {"abc", false},
  };
  EnPreProcess pre(nullptr);
  for (const auto& c : cases) EXPECT_EQ(pre.is_legal(c.first), c.second) << c.first;
}

// A number may come before the unit, with or without a blank, but not after it. "kmh" fails
// although it begins with a unit, so a matching prefix is not enough.
TEST(EnNormalize, UnitTokens) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"km", true},   {"5km", true},  {"3.5kg", true}, {"5$", true}, {"5mm", true},
      {"kmh", false}, {"km5", false}, {"5 km", true},  {"", false},  {"abc", false},
  };
  EnPreProcess pre(nullptr);
  for (const auto& c : cases) EXPECT_EQ(pre.have_white_list(c.first), c.second) << c.first;
}

TEST(EnNormalize, ValueCharacters) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"a", true},
      {"Z", true},
      {"7", true},
      {"Ⅴ", true},
      {"%", true},
      {"°", true},
      {"ab", true},
      {"-", false},
      {"（", false},
      {"", false},
      {" ", false},
      // Letters with accents and of other alphabets belong to their word
      // ("café" is one word, not "caf" and a mark); signs and quotes do not.
      {"é", true},
      {"Ï", true},
      {"ß", true},
      {"ñ", true},
      {"ø", true},
      {"μ", true},
      {"Ж", true},
      {"\xcc\x81", true},  // a combining acute accent
      {"×", false},
      {"÷", false},
      {"’", false},
      {"“", false},
      {"«", false},
      {"€", true},
  };
  EnPreProcess pre(nullptr);
  for (const auto& c : cases) EXPECT_EQ(pre.is_value(c.first), c.second) << c.first;
}

TEST(EnNormalize, AnnotationEndIsThePositionBeforeTheItem) {
  EnPreProcess pre(nullptr);
  const std::vector<std::string> chars = {"a", "p", "p", "l", "e", "(", "p", ":", "x", ")"};
  // The opening bracket sits at index 5 of chars, so the expected 4 is the final "e" of "apple",
  // the last character that belongs to the word.
  EXPECT_EQ(pre.find_index_end("(p:x)", 0, chars), 4);
}

}  // namespace
}  // namespace pre
}  // namespace pev

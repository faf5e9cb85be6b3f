// Profanity removal (whole words and inside words) and replacements.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "asrpost/text/filters.h"

namespace {

// Runs the profanity and replacement filters on small in-memory lists and compares the exact text
// left behind. The two helpers load a list through the stream overload, which the path overload
// also uses once its file is open, so parsing is covered without temporary files. Tables of cases
// then drive process, and separate tests cover whole-word matching and how list lines are stored.
asr::Profanity profanity_from(const std::string& list) {
  asr::Profanity p;
  std::istringstream in(list);
  p.load(in);
  return p;
}

struct ProfanityCase {
  const char* name;
  const char* list;  // file content
  bool inside_words;
  std::string text;
  std::string expected;
};

// Expected texts worked out by hand from the removal rules.
const ProfanityCase kProfanityCases[] = {
    {"Chinese: every occurrence", "坏\n", true, "坏人很坏", "人很"},
    {"Chinese: occurrence formed across a removal point", "ab\n", true, "aabb", ""},
    {"Chinese: nested three deep", "ab\n", true, "aaabbbc", "c"},
    {"Chinese: one entry uncovers another", "bc\nad\n", true, "abcd", ""},
    {"whole text", "bad\n", false, "bad", ""},
    {"start, before a separator", "bad\n", false, "bad, really", ", really"},
    {"end of text", "bad\n", false, "so bad", "so "},
    {"separators stay", "bad\n", false, "a bad day", "a  day"},
    {"inside a longer word", "bad\n", false, "badly", "badly"},
    {"inside a longer word after a blank", "bad\n", false, "a badly", "a badly"},
    {"twice", "bad\n", false, "bad bad", " "},
    {"stand-alone after an embedded one", "bad\n", false, "badge bad", "badge "},
    {"embedded after a stand-alone one", "bad\n", false, "bad badge", " badge"},
    {"every separator", "bad\n", false, "x,bad.bad?bad_bad:bad!bad-bad;bad y", "x,.?_:!-; y"},
    {"empty entry, whole words", "\n", false, "a bad day", "a bad day"},
    {"empty entry, inside words", "\n", true, "坏人", "坏人"},
    {"empty entry, empty text", "\n", false, "", ""},
    {"entries in list order", "damn\nbad\n", false, "damn bad luck", "  luck"},
};

// Exact output shows both what goes and what stays. With "ab" cut inside words, "aabb" loses its
// inner "ab" and then the "ab" formed by the join, ending empty. With "bc" and "ad", "abcd"
// becomes "ad" and then nothing. In whole-word mode "bad badge" loses only the first word, since
// the second hit is followed by "g".
TEST(Profanity, RemovesListedWordsUntilNoneRemains) {
  for (const ProfanityCase& c : kProfanityCases) {
    SCOPED_TRACE(c.name);
    const asr::Profanity p = profanity_from(c.list);
    std::string text = c.text;
    EXPECT_EQ(p.process(text, c.inside_words), 0);
    EXPECT_EQ(text, c.expected);
    // No listed word is left as a whole word.
    for (const std::string& w : p.words()) EXPECT_FALSE(!w.empty() && p.is_word(text, w)) << w;
  }
}

// No list is loaded: is_word takes the entry as an argument and uses only the default separators.
// In "badge bad" the hit at 0 is rejected, and the search goes on to the one at 6.
TEST(Profanity, WholeWordTest) {
  const asr::Profanity p;
  const struct {
    const char* text;
    bool expected;
  } cases[] = {{"bad", true},   {"bad day", true},   {"a bad", true}, {"a,bad;", true}, {"badge", false},
               {"abad", false}, {"badge bad", true}, {"", false},     {"a\tbad", false}};  // a tab is no separator
  for (const auto& c : cases) EXPECT_EQ(p.is_word(c.text, "bad"), c.expected) << c.text;
  EXPECT_FALSE(p.is_word("bad", ""));
}

TEST(Profanity, ListLinesAreKeptExactly) {
  const asr::Profanity p = profanity_from("bad\r\n  spaced \n\nbad\n");
  // std::getline strips only the newline, so "bad\r" is a different entry from "bad" and would not
  // match a plain "bad" in a text. The blank line is stored as an empty entry, which process
  // skips.
  EXPECT_EQ(p.words(), (std::vector<std::string>{"bad\r", "  spaced ", "", "bad"}));
  asr::Profanity missing;
  EXPECT_EQ(missing.load("/nonexistent/profanity.txt"), 0);
  EXPECT_TRUE(missing.words().empty());
}

asr::Replaces replaces_from(const std::string& table) {
  asr::Replaces r;
  std::istringstream in(table);
  r.load(in);
  return r;
}

struct ReplaceCase {
  const char* name;
  const char* table;
  std::string text;
  std::string expected;
};

// Keys apply in sorted order, whatever the order of the lines: "ab" runs before "x", so "abab"
// becomes "xx" and then "yy". The "um " line has an empty second field, which still counts, so the
// pair is stored and deletes its key.
const ReplaceCase kReplaceCases[] = {
    {"every occurrence", "colour\tcolor\n", "colour colours", "color colors"},
    {"entries chain in key order", "ab\tx\nx\ty\n", "abab", "yy"},
    {"a value holding its key does not recurse", "a\taa\n", "a", "aa"},
    {"empty replacement deletes", "um \t\n", "um so um yes", "so yes"},
    {"later line wins", "a\tb\na\tc\n", "a", "c"},
    {"empty text to find changes nothing", "\tx\n", "abc", "abc"},
    {"line without a tab is ignored", "abc\n", "abc", "abc"},
    {"line with two tabs is ignored", "a\tb\tc\n", "a", "a"},
    {"carriage return stays in the value", "a\tb\r\n", "a", "b\r"},
};

TEST(Replaces, AppliesTheTable) {
  for (const ReplaceCase& c : kReplaceCases) {
    SCOPED_TRACE(c.name);
    // A fresh table for each case keeps entries of one case from acting on the next.
    const asr::Replaces r = replaces_from(c.table);
    std::string text = c.text;
    EXPECT_EQ(r.process(text), 0);
    EXPECT_EQ(text, c.expected);
  }
}

}  // namespace

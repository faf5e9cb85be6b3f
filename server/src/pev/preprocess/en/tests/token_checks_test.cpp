// Stop marks, sentence ends and the small token tests.
#include "testkit/en_test_fixture.h"

namespace pev {
namespace pre {
namespace {

using testing_en::resources;

// Blanks at both ends are trimmed before the last character is looked at, so "  End.  " has a stop
// and "   " has none. The point of "3.5" is followed by a digit and does not count. The full-width
// "？" is not among the marks, hence false for "why？".
TEST(EnTokenChecks, StopMarks) {
  const std::vector<std::pair<std::string, bool>> cases = {
      // A token that ends with a stop has one, whatever stands before it
      // ("U.S."); whether an abbreviation's own stop counts is the driver's
      // decision (EnSentenceEnds).
      {"end.", true}, {"  End.  ", true}, {"e.g.", true},   {"wait...", true}, {"wait....", true}, {"wait…", true},
      {"so,", true},  {"why?", true},     {"why？", false}, {"hello", false},  {"", false},        {"   ", false},
      {"U.S.", true}, {"a—", true},       {"x:", true},     {"3.5.", true},    {"3.5", false},     {"Mr", false},
  };
  EnPreProcess pre(nullptr);
  for (const auto& c : cases) EXPECT_EQ(pre.has_stop(c.first), c.second) << c.first;
}

// Covers both rules of is_sent_end. With "chapter" and clause signs given, those signs alone
// decide: "1,000." with {","} leaves the tail ".", which holds no comma, so it is no end. With an
// empty sign list, "chapter" falls back to the sentence rule.
TEST(EnTokenChecks, SentenceEnds) {
  struct Case {
    std::string word;
    std::vector<std::string> clause_signs;
    std::string mode;
    bool end;
  };
  const std::vector<Case> cases = {
      {"ok.", {}, "sentence", true},        {"wait...", {}, "sentence", false},  {"why?", {}, "sentence", true},
      {"3.5", {}, "sentence", false},       {"3.5,", {}, "sentence", false},     {"3.5.", {}, "sentence", true},
      {"end.\u201d", {}, "sentence", true}, {"1,000.", {","}, "chapter", false}, {"e.g.", {}, "sentence", true},
      {"?", {}, "sentence", true},          {"hello", {}, "sentence", false},    {"so,", {",", "."}, "chapter", true},
      {"so", {",", "."}, "chapter", false}, {"so,", {}, "chapter", false},       {"so,", {","}, "sentence", false},
      {"why？", {}, "word", true},
  };
  EnPreProcess pre(nullptr);
  // The cases ending in "?", "？" or a closing quote need this list. A plain "ok." does not,
  // because a final ASCII stop is tested separately.
  pre.sent_end_punctuations = {"?", "!", ";", ".", "？", "！", "；", "。"};
  for (const auto& c : cases) EXPECT_EQ(pre.is_sent_end(c.word, c.clause_signs, c.mode), c.end) << c.word;
  pre.sent_end_punctuations.clear();
  EXPECT_FALSE(pre.is_sent_end("why?", {}, "sentence"));
}

// "-" and "…" are not in the mark list. The byte "\xff" is not valid UTF-8, so it yields no
// characters and is refused, while an empty token is accepted.
TEST(EnTokenChecks, PunctuationOnly) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {",", true},   {"。", true}, {"?!", true}, {"", true},
      {"a.", false}, {"-", false}, {"…", false}, {std::string("\xff"), false},
  };
  EnPreProcess pre(nullptr);
  for (const auto& c : cases) EXPECT_EQ(pre.need_single(c.first), c.second) << c.first;
}

TEST(EnTokenChecks, LettersAndDigits) {
  EnPreProcess pre(nullptr);
  // A tiny dictionary. "2024" is not in it, so "2024d" is accepted through its single digits and
  // "d".
  pre.all_words = {"3", "d", "abc", "2", "0", "4", "mp", "note", "book"};
  struct Case {
    std::string token;
    bool legal;
    std::vector<std::string> pieces;
  };
  const std::vector<Case> cases = {
      {"3D", false, {}},
      {"abc", false, {"abc"}},
      {"3d", true, {"3", "d"}},
      {"2024d", true, {"2", "0", "2", "4", "d"}},
      {"notebook3", true, {"note", "book", "3"}},
      {"xyz3", false, {"xyz", "3"}},
  };
  for (const auto& c : cases) {
    // The old entry must be gone on every path, including the early refusal of "3D" for its
    // capital letter. For "xyz3" the raw runs remain, because no split of "xyz" is found.
    std::vector<std::string> pieces = {"stale"};
    EXPECT_EQ(pre.is_legal_by_number_with_alpha(c.token, pieces), c.legal) << c.token;
    EXPECT_EQ(pieces, c.pieces) << c.token;
  }
  // "3" is not a headword here: a digit piece must be one.
  pre.all_words.erase("3");
  std::vector<std::string> pieces;
  EXPECT_FALSE(pre.is_legal_by_number_with_alpha("3d", pieces));
}

// Each word shows one step of the fallback: norm_text, then alt_label, then label.
TEST(EnTokenChecks, ReferenceLabels) {
  EnPreProcess pre(nullptr);
  std::vector<pev::WordInfo> words(3);
  words[0].label = "apple";
  words[0].norm_text = "Apple";
  words[1].label = "pear";
  words[1].alt_label = "Pear";
  words[2].label = "plum";
  pre.de_symbol({}, words, "sentence");
  EXPECT_EQ(words[0].ref_text, "Apple");
  EXPECT_EQ(words[1].ref_text, "Pear");
  EXPECT_EQ(words[2].ref_text, "plum");

  std::vector<pev::WordInfo> phones(2);
  phones[0].raw_text = "aa";
  phones[1].raw_text = "aat";
  pre.de_symbol({"aa", "t"}, phones, "phoneme");
  EXPECT_EQ(phones[0].ref_text, "aa");
  EXPECT_EQ(phones[1].ref_text, "aat");  // two symbols: not one phone
}

// An empty text or an empty suffix counts as a match, even "" against "x".
TEST(EnTokenChecks, Suffixes) {
  EnPreProcess pre(nullptr);
  EXPECT_TRUE(pre.ends_with("cats", "s"));
  EXPECT_TRUE(pre.ends_with("it's", "'s"));
  EXPECT_FALSE(pre.ends_with("s", "cats"));
  EXPECT_TRUE(pre.ends_with("", "x"));
  EXPECT_TRUE(pre.ends_with("abc", ""));
  EXPECT_FALSE(pre.ends_with("cat", "ca"));
}

}  // namespace
}  // namespace pre
}  // namespace pev

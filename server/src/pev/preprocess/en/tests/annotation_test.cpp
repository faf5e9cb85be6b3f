// Word records of tokens and annotations after words.
#include "testkit/en_test_fixture.h"

namespace pev {
namespace pre {
namespace {

using testing_en::resources;

// Checks how a token becomes word records and how an annotation changes the last record of a list.
// Both tables are run row by row against the shared preprocessor, each row with its own new list,
// so no row depends on another. A failed comparison prints the token or annotation it came from.
// The remaining tests cover lists without a word to attach to and a very long annotation.
struct TokenCase {
  std::string token;
  std::string mode;
  std::vector<std::string> labels;
  std::string last_raw;
  std::vector<std::vector<std::string>> readings;
  int abbreviation;
};

TEST(EnTokens, RecordsOfTokens) {
  // The mode decides the case of "II": kept in sentence mode, lowered in freedom mode. "a-b_c" is
  // split at the hyphen only, so "b_c" stays one part, while "newer_york" is split at its
  // underscore. "1990-2000" gets no candidates at this stage, and neither does "Hello-World" in
  // phoneme mode. A clitic stays in the label and is recorded by its index, 4 for "'re" and 0 for
  // "'s"; -1 means none.
  const std::vector<TokenCase> cases = {
      {"  Hello ", "sentence", {"hello"}, "  Hello ", {}, -1},
      {"  Blorp ", "sentence", {"blorp"}, "  Blorp ", {}, -1},
      {"II", "sentence", {"II"}, "II", {}, -1},
      {"II", "freedom", {"ii"}, "II", {}, -1},
      {"welly-knowny", "sentence", {"welly-knowny"}, "welly-knowny", {{"welly", "knowny"}}, -1},
      {"1990-2000", "sentence", {"1990-2000"}, "1990-2000", {}, -1},
      {"newer_york", "sentence", {"newer_york"}, "newer_york", {{"newer", "york"}}, -1},
      {"a-b_c", "sentence", {"a-b_c"}, "a-b_c", {{"a", "b_c"}}, -1},
      {"they're", "sentence", {"they're"}, "they're", {}, 4},
      {"Tom's", "sentence", {"tom's"}, "Tom's", {}, 0},
      {"Hello-World", "phoneme", {"hello-world"}, "Hello-World", {}, -1},
      {"   ", "sentence", {}, "", {}, -1},
  };
  const EnPreProcess& pre = *resources().pre;
  for (const auto& c : cases) {
    std::vector<pev::WordInfo> words;
    pre.add_token(words, c.token, resources().dict, c.mode);
    EXPECT_EQ(testing_en::labels(words), c.labels) << c.token;
    // The blank token leaves no record, and back() on an empty vector is undefined.
    if (words.empty()) continue;
    EXPECT_EQ(words.back().raw_text, c.last_raw) << c.token;
    EXPECT_EQ(words.back().candidates, c.readings) << c.token;
    // The flag must agree with the list, since code may test either one.
    EXPECT_EQ(words.back().has_candidates, !c.readings.empty()) << c.token;
    EXPECT_EQ(words.back().abbreviations_index, c.abbreviation) << c.token;
  }
}

// With no word before it, a bare clitic makes no record of its own.
TEST(EnTokens, BareCliticOnAnEmptyListAddsNothing) {
  std::vector<pev::WordInfo> words;
  resources().pre->add_token(words, "'s", resources().dict, "sentence");
  EXPECT_TRUE(words.empty());
}

// Expected state of the word after the annotation; -1 is a mark that was left unset.
struct ContentCase {
  std::string content;
  std::string mode;
  std::string ref_phoneme;
  int err_type;
  int stress, tone, linking, sense;
};

TEST(EnAnnotations, ItemsApplyToTheLastWord) {
  // Items are judged one by one: in "s:1, x" the unknown item is dropped and the stress stays. A
  // value out of range, as in "s:2", leaves the mark at -1. Phones that can't be read, as in
  // "z:qq" or "p:x", give the phone "s" and error 5. In phoneme and freedom mode a "z:" item has
  // no effect. Removing the dash from "hh - 'l ow" leaves both blanks, hence the double space
  // expected.
  const std::vector<ContentCase> cases = {
      {"z:hh ax l ow|hh eh l ow,s:1", "word", "hh ax l ow|hh eh l ow", 0, 1, -1, -1, -1},
      {"z:,k ax n", "word", ",k ax n", 0, -1, -1, -1, -1},
      {"s:1, t:0, g:1", "word", "", 0, 1, 0, -1, 1},
      {"s:1, x", "word", "", 0, 1, -1, -1, -1},
      {"s:2", "word", "", 0, -1, -1, -1, -1},
      {"s:x", "word", "", 0, -1, -1, -1, -1},
      {"c:1", "word", "", 0, -1, -1, 1, -1},
      {"z:qq", "word", "s", 5, -1, -1, -1, -1},
      {"z:hh ax", "phoneme", "", 0, -1, -1, -1, -1},
      {"z:hh ax", "freedom", "", 0, -1, -1, -1, -1},
      {"z:hh - 'l ow", "sentence", "hh  'l ow", 0, -1, -1, -1, -1},
      {"p:tʃ", "word", "ch", 0, -1, -1, -1, -1},
      {"p:ɑː", "word", "aa", 0, -1, -1, -1, -1},
      {"p:x", "word", "s", 5, -1, -1, -1, -1},
      {"p:həˈloʊ", "word", "hh ax 'l ow", 0, -1, -1, -1, -1},
      {"p:ˈwɔːtɚ|ˈwɑːtər", "word", "'w ao t er|'w aa t ax r", 0, -1, -1, -1, -1},
      {"p：/ˈhɛloʊ/", "word", "'hh eh l ow", 0, -1, -1, -1, -1},
      {"", "word", "", 0, -1, -1, -1, -1},
  };
  const EnPreProcess& pre = *resources().pre;
  for (const auto& c : cases) {
    std::vector<pev::WordInfo> words(1);
    words[0].label = "word";
    pre.process_sub_con(words, c.content, c.mode);
    const pev::WordInfo& w = words[0];
    EXPECT_EQ(w.ref_phoneme, c.ref_phoneme) << c.content;
    EXPECT_EQ(w.err_type, c.err_type) << c.content;
    EXPECT_EQ(w.stress.reference, c.stress) << c.content;
    EXPECT_EQ(w.tone.reference, c.tone) << c.content;
    EXPECT_EQ(w.linking.reference, c.linking) << c.content;
    EXPECT_EQ(w.sense.reference, c.sense) << c.content;
  }
}

TEST(EnAnnotations, EmptyListIsLeftAlone) {
  std::vector<pev::WordInfo> words;
  resources().pre->process_sub_con(words, "s:1", "word");
  EXPECT_TRUE(words.empty());
}

TEST(EnAnnotations, LongUnknownAlphabetRunStaysBounded) {
  // A run of characters that are neither symbols nor letters never matches.
  std::vector<pev::WordInfo> words(1);
  std::string content = "p:";
  // The sign takes two bytes in UTF-8, so the run is 40000 bytes long; it must end in the same
  // error as the single "x" above.
  for (int i = 0; i < 20000; ++i) content += "ʔ";
  resources().pre->process_sub_con(words, content, "word");
  EXPECT_EQ(words[0].err_type, 5);
}

}  // namespace
}  // namespace pre
}  // namespace pev

// Sub-word units of unknown words.
#include "testkit/en_test_fixture.h"

namespace pev {
namespace pre {
namespace {

// Checks how an unknown word is cut into sub-word units, using small hand-made merge ranks. The
// ranks are passed in with each call, so a preprocessor built without options is enough. The table
// compares both the units and the answer whether there are several; the other tests cover input
// that gives no units and a word with a NUL byte inside.
struct BpeCase {
  const char* word;
  std::vector<std::pair<std::pair<std::string, std::string>, uint64_t>> ranks;
  std::vector<std::string> units;  // after bpe_segment
  bool several;                    // bpe_encode's answer
};

TEST(EnBpe, SegmentsByRank) {
  // In "abd" the first merge gives "ab", the second finds no "c", and "ab@@", "d" remain; "@@"
  // marks each unit but the last. "aaa" merges from the left, and "é" is one letter despite its
  // two bytes.
  const std::vector<BpeCase> cases = {
      {"abc", {{{"a", "b"}, 0}, {{"ab", "c"}, 1}}, {"abc"}, false},
      {"abd", {{{"a", "b"}, 0}, {{"ab", "c"}, 1}}, {"ab@@", "d"}, true},
      {"abd", {{{"a", "b"}, 0}, {{"ab", "c"}, 1}, {{"d", "</w>"}, 2}}, {"ab@@", "d"}, true},
      {"x", {}, {"x"}, false},
      {"abc", {}, {"a@@", "b@@", "c"}, true},
      {"aaa", {{{"a", "a"}, 0}}, {"aa@@", "a"}, true},
      {"ab", {{{"a", "b"}, 0}, {{"ab", "</w>"}, 1}}, {"ab"}, false},
      {"café", {}, {"c@@", "a@@", "f@@", "é"}, true},
  };
  EnPreProcess pre(nullptr);
  for (const auto& c : cases) {
    BpeRanks ranks;
    for (const auto& r : c.ranks) ranks[r.first] = r.second;
    std::vector<std::string> encoded;
    EXPECT_EQ(pre.bpe_encode(encoded, c.word, ranks), c.several) << c.word;
    std::vector<std::string> units;
    pre.bpe_segment(units, c.word, ranks);
    EXPECT_EQ(units, c.units) << c.word;
  }
}

TEST(EnBpe, EmptyInvalidAndOverlongWordsGiveNoUnits) {
  EnPreProcess pre(nullptr);
  BpeRanks ranks;
  ranks[{"a", "a"}] = 0;
  for (const std::string& word :
       {std::string(), std::string("\xff\xfe"), std::string("ab\xc3"), std::string(5000, 'a')}) {
    // The old content shows that a refused word leaves the output as it was.
    std::vector<std::string> out = {"untouched"};
    EXPECT_FALSE(pre.bpe_encode(out, word, ranks));
    EXPECT_EQ(out, std::vector<std::string>{"untouched"});
  }
  EXPECT_TRUE(pre.split_word2letters(std::string("\xff", 1)).empty());
}

TEST(EnBpe, WordEndsAtNulByte) {
  EnPreProcess pre(nullptr);
  // The length of 5 keeps the NUL and "cd" in the string; without it the string would already end
  // at "ab".
  const std::vector<std::string> letters = pre.split_word2letters(std::string("ab\0cd", 5));
  EXPECT_EQ(letters, (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace pre
}  // namespace pev

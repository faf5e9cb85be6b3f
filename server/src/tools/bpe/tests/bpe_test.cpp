#include "tools/bpe/bpe.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace vorozeruduv {
namespace bpe {
namespace {

using Pieces = std::vector<std::string>;

BpeRanks ranks_of(const std::vector<std::pair<std::string, std::string>>& rules) {
  BpeRanks ranks;
  uint64_t r = 0;
  for (const auto& p : rules) ranks[p] = r++;
  return ranks;
}

struct SegmentCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> rules;
  std::string word;
  Pieces pieces;  // bpe_segment output
  bool more_than_one;
};

// Cases worked by hand from the merge rule: best-ranked pair merged
// everywhere, "</w>" cut from the last piece, "@@" on all pieces but the last.
TEST(BpeSegment, HandWorkedCases) {
  const std::vector<SegmentCase> cases = {
      {"whole word", {{"h", "e"}, {"l", "l"}, {"he", "ll"}, {"hell", "o"}}, "hello", {"hello"}, false},
      {"partial merges", {{"h", "e"}, {"l", "l"}}, "hello", {"he@@", "ll@@", "o"}, true},
      {"merge with end of word", {{"o", "</w>"}}, "go", {"g@@", "o"}, true},
      {"no rule", {}, "abc", {"a@@", "b@@", "c"}, true},
      {"one letter", {}, "a", {"a"}, false},
      {"no overlap", {{"a", "a"}}, "aaa", {"aa@@", "a"}, true},
      {"multibyte letter stays whole", {}, "\xc3\xa9t\xc3\xa9", {"\xc3\xa9@@", "t@@", "\xc3\xa9"}, true},
  };
  for (const SegmentCase& c : cases) {
    SCOPED_TRACE(c.name);
    const BpeRanks ranks = ranks_of(c.rules);
    Pieces encoded;
    EXPECT_EQ(bpe_encode(encoded, c.word, ranks), c.more_than_one);
    Pieces out;
    bpe_segment(out, c.word, ranks);
    EXPECT_EQ(out, c.pieces);
  }
}

TEST(BpeEncode, WordsWithoutPiecesLeaveOutputAlone) {
  const BpeRanks ranks;
  for (const std::string& word : {std::string(), std::string("\xff", 1), std::string(300, 'a')}) {
    Pieces out = {"kept"};
    EXPECT_FALSE(bpe_encode(out, word, ranks));
    EXPECT_EQ(out, Pieces{"kept"});
    // Segmenting such a word marks nothing that was already there.
    Pieces segmented = {"a", "b"};
    bpe_segment(segmented, word, ranks);
    EXPECT_EQ(segmented, (Pieces{"a", "b"}));
  }
}

// A pair listed twice keeps its later rank, which may reach the table size:
// the recogniser's rule then never merges it, the plain rule does.
TEST(BpeEncode, RankBelowTableSizeRule) {
  BpeRanks ranks;
  ranks[{"a", "b"}] = 5;  // one entry, rank 5
  Pieces plain, capped;
  bpe_segment(plain, "ab", ranks);
  BpeRules rules;
  rules.rank_below_table_size = true;
  bpe_segment(capped, "ab", ranks, rules);
  EXPECT_EQ(plain, Pieces{"ab"});
  EXPECT_EQ(capped, (Pieces{"a@@", "b"}));
}

TEST(BpeRanksFile, RulesAndSkippedLines) {
  const std::string path = ::testing::TempDir() + "merges.txt";
  {
    std::ofstream out(path);
    out << "#version: 0.2 merges\n  a b \nx\n\tc d\r\na b\n";
  }
  BpeRanks ranks;
  ASSERT_TRUE(load_bpe_ranks(path, ranks));
  ASSERT_EQ(ranks.size(), 2u);
  EXPECT_EQ((ranks[{"a", "b"}]), 2u);  // listed again: the later rank
  EXPECT_EQ((ranks[{"c", "d"}]), 1u);
  EXPECT_FALSE(load_bpe_ranks(path + ".missing", ranks));
  std::remove(path.c_str());
}

}  // namespace
}  // namespace bpe
}  // namespace vorozeruduv

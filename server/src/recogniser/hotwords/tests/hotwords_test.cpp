#include "recogniser/hotwords/hotwords.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

namespace d2azer {
namespace {

using Pieces = std::vector<std::string>;
using hotwords::UnitMap;

// A trie as text: each child as its id, "*" when a phrase ends there, and
// its own children in parentheses, in child order.
std::string shape(const MNode* node) {
  std::string out;
  for (const MNode* c : node->children) {
    if (!out.empty()) out += ' ';
    out += std::to_string(c->id);
    if (c->end) out += '*';
    if (!c->children.empty()) out += "(" + shape(c) + ")";
  }
  return out;
}

hotwords::BpeRanks ranks_of(const std::vector<std::pair<std::string, std::string>>& rules) {
  hotwords::BpeRanks ranks;
  uint64_t r = 0;
  for (const auto& p : rules) ranks[p] = r++;
  return ranks;
}

pev::WordInfo word(const std::string& label) {
  pev::WordInfo w;
  w.label = label;
  return w;
}

// An error logger whose lines land in a string.
struct CapturedLog {
  std::ostringstream text;
  pev::Logger logger;
  CapturedLog() {
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(text);
    logger = std::make_shared<spdlog::logger>("hotwords_test", sink);
  }
};

struct BpeCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> rules;  // rank order
  std::string word;
  Pieces segmented;
  bool more_than_one;
};

// Worked by hand: merge the best-ranked adjacent pair everywhere until none
// applies, cut "</w>", mark every piece but the last.
TEST(HotwordBpe, SegmentsWordsByMergeRank) {
  const std::vector<BpeCase> cases = {
      {"all merges give one piece", {{"h", "e"}, {"l", "l"}, {"he", "ll"}, {"hell", "o"}}, "hello", {"hello"}, false},
      {"two merges", {{"h", "e"}, {"l", "l"}}, "hello", {"he@@", "ll@@", "o"}, true},
      {"last letter merged with end of word", {{"o", "</w>"}}, "go", {"g@@", "o"}, true},
      {"no merge applies", {{"x", "y"}}, "abc", {"a@@", "b@@", "c"}, true},
      {"multi-byte letters stay whole", {}, "\xe4\xbd\xa0\xe5\xa5\xbd", {"\xe4\xbd\xa0@@", "\xe5\xa5\xbd"}, true},
  };
  for (const BpeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const hotwords::BpeRanks ranks = ranks_of(c.rules);
    Pieces encoded, segmented;
    EXPECT_EQ(hotwords::bpe_encode(encoded, c.word, ranks), c.more_than_one);
    hotwords::bpe_segment(segmented, c.word, ranks);
    EXPECT_EQ(segmented, c.segmented);
  }
  EXPECT_EQ(hotwords::split_word2letters(std::string("a\xc3\xa9\0z", 5)), (Pieces{"a", "\xc3\xa9"}));
}

// A rank at or beyond the table's entry count never merges for hot words
// (a merge file that lists a pair twice leaves such a gap).
TEST(HotwordBpe, RankNotBelowTableSizeNeverMerges) {
  hotwords::BpeRanks ranks;
  ranks[{"a", "b"}] = 1;  // one entry: rank 1 is not below 1
  Pieces out;
  hotwords::bpe_segment(out, "ab", ranks);
  EXPECT_EQ(out, (Pieces{"a@@", "b"}));
}

TEST(HotwordTrie, UnitIdsFromTheUnitMap) {
  const UnitMap units = {{"a", "12"}, {"b", "7x"}, {"c", "x7"}, {"d", ""}, {"e", "99999999999999999999999"}};
  struct Case {
    const char* unit;
    bool usable;
    uint64_t id;
  } const cases[] = {{"a", true, 12},         {"b", true, 7},   {"c", true, 0}, {"d", false, 0},
                     {"e", true, UINT64_MAX}, {"zz", false, 0}, {"", false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unit);
    uint64_t id = 12345;
    EXPECT_EQ(hotwords::unit_id(units, c.unit, id), c.usable);
    if (c.usable) EXPECT_EQ(id, c.id);
  }
}

TEST(HotwordTrie, InsertionSharesPrefixesAndMarksPhraseEnds) {
  const UnitMap units = {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"", "9"}};
  struct Case {
    const char* name;
    hotwords::PhraseLists phrases;
    std::string shape;
    std::vector<uint64_t> root_ids;
  } const cases[] = {
      {"shared first unit", {{"a b", "a c"}}, "1(2* 3*)", {1}},
      {"shorter phrase ends on the shared node", {{"a b c", "a b"}}, "1(2*(3*))", {1}},
      {"unknown last unit leaves the path unmarked", {{"a b q"}}, "1(2)", {1}},
      {"unknown middle unit is skipped", {{"a q b"}}, "1(2*)", {1}},
      {"runs of spaces give empty pieces that are skipped", {{"a  b "}}, "1(2)", {1}},
      {"marks are never cleared", {{"a"}, {"a b"}}, "1*(2*)", {1}},
      {"root children in insertion order", {{"c", "a", "b a"}}, "3* 1* 2(1*)", {3, 1, 2}},
      {"nothing usable", {{"q", ""}}, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MTree tree;
    std::vector<uint64_t> root_ids = {42};
    hotwords::init_hotwords(c.phrases, units, tree, root_ids, nullptr);
    EXPECT_EQ(shape(tree.root), c.shape);
    EXPECT_EQ(root_ids, c.root_ids);
  }
}

// English references: labels lower-cased and cut into word
// pieces with the merge file; phone phrases per word. Pieces worked by hand
// from the merge list below.
TEST(HotwordTrie, EnglishWordsThroughAMergeFile) {
  const std::string path = ::testing::TempDir() + "hotword_merges.txt";
  std::ofstream(path) << "#version: 0.2\nh e\nl l\nhe ll\nw o\nr l\n";
  hotwords::BpeRanks ranks;
  ASSERT_TRUE(vorozeruduv::bpe::load_bpe_ranks(path, ranks));
  // "Hello" -> hell@@ o; "world" -> wo@@ rl@@ d; "NASA" is lowered and has
  // no merge: n@@ a@@ s@@ a.
  const UnitMap word_units = {{"hell@@", "4"}, {"o", "5"},      {"wo@@", "6"}, {"rl@@", "7"},
                              {"d", "8"},      {"n@@", "9"},    {"a@@", "10"}, {"s@@", "11"},
                              {"a", "12"},     {"hello", "13"}, {"N@@", "14"}};
  const UnitMap phone_units = {{"HH", "2"}, {"AH", "3"}, {"L", "4"}, {"OW", "5"}, {"W", "6"}, {"ER", "7"}, {"D", "8"}};
  const std::vector<pev::WordInfo> words = {word("Hello"), word("world"), word("NASA")};
  const hotwords::PhraseLists phrases = {{"HH AH L OW", "HH L OW"}, {"W ER L D"}, {}};
  MTree word_tree, phone_tree;
  std::vector<uint64_t> word_ids, phone_ids;
  hotwords::init_hotwords("en-US", words, phrases, ranks, word_units, phone_units, word_tree, word_ids, phone_tree,
                          phone_ids, nullptr);
  EXPECT_EQ(shape(word_tree.root), "4(5*) 6(7(8*)) 9(10(11(12*)))");
  EXPECT_EQ(word_ids, (std::vector<uint64_t>{4, 6, 9}));
  EXPECT_EQ(shape(phone_tree.root), "2(3(4(5*)) 4(5*)) 6(7(4(8*)))");
  EXPECT_EQ(phone_ids, (std::vector<uint64_t>{2, 6}));

  // Other tags take the label as one piece, neither lower-cased nor cut.
  const UnitMap gb_units = {{"Hello", "1"}, {"hello", "2"}};
  hotwords::init_hotwords("en-GB", {word("Hello")}, {{}}, ranks, gb_units, phone_units, word_tree, word_ids, phone_tree,
                          phone_ids, nullptr);
  EXPECT_EQ(shape(word_tree.root), "1*");
  EXPECT_EQ(shape(phone_tree.root), "");
}

TEST(HotwordTrie, MandarinWordsAndPhones) {
  const UnitMap word_units = {{"\xe4\xbd\xa0\xe5\xa5\xbd", "3"}, {"\xe4\xb8\xad\xe5\x9b\xbd", "4"}};
  const UnitMap phone_units = {{"n", "2"}, {"i3", "3"}, {"h", "4"}, {"ao3", "5"}, {"zh", "6"}, {"ong1", "7"}};
  // A word without a phrase list of its own (fewer lists than words) only
  // adds its word piece.
  const std::vector<pev::WordInfo> words = {word("\xe4\xbd\xa0\xe5\xa5\xbd"), word("\xe4\xb8\xad\xe5\x9b\xbd")};
  const hotwords::PhraseLists phrases = {{"n i3 h ao3", "n i3"}};
  MTree word_tree, phone_tree;
  std::vector<uint64_t> word_ids, phone_ids;
  hotwords::init_hotwords("zh-cmn-Hans-CN", words, phrases, {}, word_units, phone_units, word_tree, word_ids,
                          phone_tree, phone_ids, nullptr);
  EXPECT_EQ(shape(word_tree.root), "3* 4*");
  EXPECT_EQ(shape(phone_tree.root), "2(3*(4(5*)))");
  EXPECT_EQ(phone_ids, (std::vector<uint64_t>{2}));
}

// Reference text comes from the host: bytes that are not UTF-8 are reported
// and the word skipped, while the rest of the reference still counts.
TEST(HotwordTrie, InvalidUtf8IsReportedAndSkipped) {
  const UnitMap word_units = {{"o", "5"}, {"k", "6"}};
  const UnitMap phone_units = {{"OW", "2"}, {"K", "3"}};
  const std::vector<pev::WordInfo> words = {word("o\xff"), word("k"), word("\xc3")};
  const hotwords::PhraseLists phrases = {{"OW"}, {"K", "K \xfe"}, {}};
  for (const char* lang : {"en-US", "zh-cmn-Hans-CN"}) {
    SCOPED_TRACE(lang);
    CapturedLog log;
    MTree word_tree, phone_tree;
    std::vector<uint64_t> word_ids, phone_ids;
    hotwords::init_hotwords(lang, words, phrases, {}, word_units, phone_units, word_tree, word_ids, phone_tree,
                            phone_ids, log.logger);
    EXPECT_EQ(shape(word_tree.root), "6*");
    EXPECT_EQ(shape(phone_tree.root), "2* 3*");
    const std::string text = log.text.str();
    EXPECT_NE(text.find("reference word 0 is not valid UTF-8"), std::string::npos) << text;
    EXPECT_NE(text.find("reference word 2 is not valid UTF-8"), std::string::npos) << text;
    EXPECT_NE(text.find("hot-word phrase 1 is not valid UTF-8"), std::string::npos) << text;
  }
}

// A phrase of 200,000 units makes a chain as deep: building and freeing it
// must not recurse once per level.
TEST(HotwordTrie, VeryDeepTrieIsFreedWithoutRecursion) {
  const UnitMap units = {{"a", "1"}};
  std::string phrase = "a";
  for (int i = 1; i < 200000; ++i) phrase += " a";
  MTree tree;
  std::vector<uint64_t> ids;
  hotwords::init_hotwords({{phrase}}, units, tree, ids, nullptr);
  size_t depth = 0;
  for (const MNode* n = tree.root; !n->children.empty(); n = n->children[0]) ++depth;
  EXPECT_EQ(depth, 200000u);
  tree.clear();
  EXPECT_TRUE(tree.root->children.empty());
  MTree::destoryTree(nullptr);
}

}  // namespace
}  // namespace d2azer

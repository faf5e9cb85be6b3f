// Loading of the English resources: BPE merges, pre-BPE table, common words
// and dictionary headwords.
#include <fstream>

#include "testkit/en_test_fixture.h"
#include "tools/common/status.h"

namespace pev {
namespace pre {
namespace {

using testing_en::data_path;
using testing_en::resources;

// Binary mode keeps each "\n" as one byte on every platform. The stream is closed when the
// function returns, so the file is complete before a test reads it.
void write_file(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

// The first two checks are ASSERTs because a lookup means nothing if the dictionary was not built
// or loaded.
TEST(EnResources, FixtureDictionaryBuilds) {
  ASSERT_TRUE(resources().build_ok);
  ASSERT_TRUE(resources().dict_ok);
  EXPECT_TRUE(resources().dict.find("hello"));
}

// A rank is the zero-based position among the two-piece lines. A repeated pair still uses up a
// number: the third line takes rank 2, "q u" gets 3, and the sixth line then overwrites the rank
// of "z z" with 5.
TEST(EnResources, BpeRanksCountOnlyTwoPieceLinesAndLaterPairWins) {
  const EnPreProcess& pre = *resources().pre;
  // The header line has three pieces and takes no rank.
  EXPECT_EQ(pre.bpe_ranks.at({"t", "h"}), 0u);
  EXPECT_EQ(pre.bpe_ranks.at({"th", "e"}), 1u);
  EXPECT_EQ(pre.bpe_ranks.at({"q", "u"}), 3u);
  // "z z" is listed on the third and the sixth rule line.
  EXPECT_EQ(pre.bpe_ranks.at({"z", "z"}), 5u);
  EXPECT_EQ(pre.bpe_ranks.count({"#version:", "0.2"}), 0u);
}

TEST(EnResources, PreBpeTableSkipsBadLinesAndKeepsLastValue) {
  const EnPreProcess& pre = *resources().pre;
  EXPECT_EQ(pre.pre_bpe_table.at("zz@@"), "z z");
  EXPECT_EQ(pre.pre_bpe_table.count("bad"), 0u);
  EXPECT_EQ(pre.pre_bpe_table.at("the"), "dh ax");
}

// The empty string in the middle stands for a blank line in the file. Dropping it would shift the
// position of each word after it.
TEST(EnResources, CommonWordsKeepEmptyLines) {
  const std::vector<std::string> expected = {"note", "book", "", "tooth", "brush", "an", "thill"};
  EXPECT_EQ(resources().pre->common_words, expected);
}

// A numbered variant such as "hello(2)" must not become a headword of its own.
TEST(EnResources, HeadwordsAreTheDictionaryWords) {
  const EnPreProcess& pre = *resources().pre;
  for (const char* w : {"hello", "world", "tom", "a", "zero"}) EXPECT_EQ(pre.all_words.count(w), 1u) << w;
  EXPECT_EQ(pre.all_words.count("hello(2)"), 0u);
  EXPECT_EQ(pre.all_words.count("toothbrush"), 0u);
}

// Words start on the fifth line, after an info line, the count and two more lines. The count must
// begin with digits and be above zero, but it need not match the number of words: "12abc" is
// accepted with one word line. Three lines are enough for success with no words, while a single
// line is an error.
TEST(EnResources, GetAllWordsHeaderAndLineRules) {
  struct Case {
    const char* name;
    const char* content;
    int status;
    std::vector<std::string> words;
  };
  const std::vector<Case> cases = {
      {"three lines", "info\n3\nph\n", 0, {}},
      {"one line", "info\n", pev::kErrBadInput, {}},
      {"count zero", "info\n0\np\ns\nw\t!\t!\n", pev::kErrBadData, {}},
      {"count negative", "info\n-5\np\ns\nw\t!\t!\n", pev::kErrBadData, {}},
      {"count without digits", "info\nabc\np\ns\nw\t!\t!\n", pev::kErrBadData, {}},
      {"count with letters after", "info\n12abc\np\ns\nw\t!\t!\n", 0, {"w"}},
      {"two pieces skipped, blanks trimmed", "info\n2\np\ns\nshort\t!\n  padded \t!\t!\n", 0, {"padded"}},
  };
  // The loop variable has to be a reference into cases, because its address gives the index that
  // keeps the scratch file names apart.
  for (const auto& c : cases) {
    // In the test's scratch folder: a run from the source tree leaves no file there.
    const std::string path = ::testing::TempDir() + "headwords_" + std::to_string(&c - cases.data()) + ".txt";
    write_file(path, c.content);
    std::unordered_set<std::string> words;
    EXPECT_EQ(EnPreProcess::get_all_words(path, words), c.status) << c.name;
    EXPECT_EQ(words, std::unordered_set<std::string>(c.words.begin(), c.words.end())) << c.name;
  }
  // A file that cannot be opened must leave the caller's set as it was; the entry put in
  // beforehand shows that nothing is cleared.
  std::unordered_set<std::string> words = {"kept"};
  EXPECT_EQ(EnPreProcess::get_all_words("no/such/file.txt", words), pev::kErrFileMissing);
  EXPECT_EQ(words.size(), 1u);
}

// Construction must survive both an empty path and paths to files that do not exist.
TEST(EnResources, MissingFilesLeaveEveryTableEmpty) {
  pev::Option option;
  option.cmu_dict_path = "missing_dict.txt";
  option.bpe_path = "";
  option.pre_bpe_path = "missing.txt";
  option.common_word_path = "missing.txt";
  EnPreProcess pre(&option);
  EXPECT_TRUE(pre.all_words.empty());
  EXPECT_TRUE(pre.bpe_ranks.empty());
  EXPECT_TRUE(pre.pre_bpe_table.empty());
  EXPECT_TRUE(pre.common_words.empty());
  // The sentence-end marks do not depend on the resource files. Comparing vectors also fixes their
  // order, the four ASCII marks before their full-width forms.
  const std::vector<std::string> marks = {"?", "!", ";", ".", "？", "！", "；", "。"};
  EXPECT_EQ(pre.sent_end_punctuations, marks);
}

}  // namespace
}  // namespace pre
}  // namespace pev

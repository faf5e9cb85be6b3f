// The chain's configuration file, the cleaning step and the spacing rule.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "asrpost/asr_post.h"
#include "tools/common/status.h"

namespace {

using Conf = std::map<std::string, std::string>;

// Pins down how a settings file turns into a key-value map, and how two helpers tidy recognised
// text. read_conf is fed from a stream, while read_post_conf needs a real file on disk, because it
// resolves relative names against that file's folder and also extracts max_seq_len. The text cases
// are plain tables of input and expected output.
TEST(PostConf, ReadConfLines) {
  std::istringstream in(
      "lang\ten-US\n# a comment\nmodel_path\tpunc#1.weight\n\nsrc\t\nthree\tfields\there\nnotab\n"
      "lang\tzh-CN\n\tempty key\nx\ty\r\n");
  Conf conf;
  asr::offline::read_conf(in, conf, "\t");
  // "#" anywhere skips the line; two fields (empty ones kept) make an entry;
  // a later key wins.
  EXPECT_EQ(conf, (Conf{{"lang", "zh-CN"}, {"src", ""}, {"", "empty key"}, {"x", "y\r"}}));
  Conf untouched;
  EXPECT_EQ(asr::offline::read_file("/nonexistent/post.conf", untouched, "\t"), -1);
}

class PostConfFile : public ::testing::Test {
 protected:
  std::string write(const std::string& text) {
    const std::string dir = ::testing::TempDir() + "conf_dir";
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/post.conf";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before a caller reads it. Every call overwrites the same file, so a test must finish
    // reading one configuration before writing the next.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
};

TEST_F(PostConfFile, ValuesBecomePathsInTheFolder) {
  const std::string path = write(
      "lang\ten-US\nmax_seq_len\t40\npunc_unit\tword\nmodel_path\tpunc.weight\nsrc_vocab\t/abs/src.txt\n"
      "profanity_path\t\n");
  const std::string dir = path.substr(0, path.rfind('/'));
  Conf conf;
  int max_seq_len = 0;
  std::string message;
  ASSERT_EQ(asr::offline::read_post_conf(path, conf, max_seq_len, message), 0) << message;
  EXPECT_EQ(max_seq_len, 40);
  // Only "punc.weight" gains the folder: an absolute path and an empty value stay as they are, and
  // so do plain settings such as "word".
  EXPECT_EQ(conf, (Conf{{"lang", "en-US"},
                        {"max_seq_len", "40"},
                        {"punc_unit", "word"},
                        {"model_path", dir + "/punc.weight"},
                        {"src_vocab", "/abs/src.txt"},
                        {"profanity_path", ""}}));
}

// A configuration without a usable "max_seq_len" is a start-up error with a
// message, never an exception.
TEST_F(PostConfFile, MaxSeqLenIsRequired) {
  // In order: key absent, value empty, no digits, trailing letters, negative, just below the
  // minimum, too large even for 64 bits, and a leading blank, which std::stoi would have skipped.
  for (const char* line : {"", "max_seq_len\t\n", "max_seq_len\tabc\n", "max_seq_len\t12x\n", "max_seq_len\t-5\n",
                           "max_seq_len\t1\n", "max_seq_len\t99999999999999999999\n", "max_seq_len\t 8\n"}) {
    Conf conf;
    int max_seq_len = 0;
    std::string message;
    EXPECT_EQ(asr::offline::read_post_conf(write(std::string("lang\ten-US\n") + line), conf, max_seq_len, message),
              pev::kErrBadData)
        << line;
    EXPECT_EQ(message, "Post-processing config error: \"max_seq_len\" must be a whole number of at least 2.");
  }
  Conf conf;
  int max_seq_len = 0;
  std::string message;
  // 2 is the smallest accepted value, the other side of the "1" case above.
  EXPECT_EQ(asr::offline::read_post_conf(write("max_seq_len\t2\n"), conf, max_seq_len, message), 0);
  EXPECT_EQ(max_seq_len, 2);
  EXPECT_EQ(asr::offline::read_post_conf("/nonexistent/post.conf", conf, max_seq_len, message), pev::kErrFileMissing);
  EXPECT_EQ(message, "Post-processing config file not exist: /nonexistent/post.conf");
}

TEST(PostText, CleanText) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"hel@@ lo wor@@ ld <unk>", "hello world"},
      {"<kb> <wz>", ""},
      {"a<UNK>b <ad> c@@", "ab  c"},
      {"  x  ", "x"},
      {"@@@ a", "@a"},
  };
  // "@@ " glues word pieces together, and in "@@@ a" it matches from the second "@", leaving "@a".
  // Removing "<ad>" keeps the blanks on both sides, hence the double blank in "ab  c".
  for (const auto& c : cases) EXPECT_EQ(asr::offline::clean_text(c.in), c.out) << c.in;
}

TEST(PostText, ReplaceSpace) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"我 们 的 hello world 你 好", "我们的hello world你好"},
      {"3 点", "3点"},
      {"a b  c", "a b c"},
      {"  a\tb\n", "a b"},
      {"你，好 ok", "你，好ok"},
      {"é1 x", "é1x"},  // the digit after a two-byte letter is never examined
      {"", ""},
  };
  // A blank survives only between two non-Chinese neighbours, and a run of blanks shrinks to one.
  for (const auto& c : cases) EXPECT_EQ(asr::replace_space(c.in), c.out) << c.in;
}

}  // namespace

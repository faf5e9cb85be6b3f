// The post-processing chain on the test kit's folders: stage by stage
// through its debug lines, and whole, for English and Chinese. The
// punctuation network writes a full stop before the end of the text, a
// comma before "but"/"so" ("但"/"可") and a space otherwise.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include "testkit/log_capture.h"
#include "testkit/post_chain.h"
#include "tools/common/status.h"

namespace {

using asr::offline::AsrPost;
using pev::testdata::PostFilesSpec;

// A logger whose lines (message only) are kept.
struct CapturedLog {
  // The sink keeps a reference to the text member, so this object must outlive every chain that
  // logs through it. The tests therefore declare the log before the chain.
  CapturedLog() {
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(text);
    logger = std::make_shared<spdlog::logger>("post_test", sink);
    logger->set_pattern("%v");
    // spdlog loggers start at info level, which would drop the debug lines that the stage checks
    // read.
    logger->set_level(spdlog::level::debug);
  }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::istringstream in(text.str());
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // The text of the line with this tag, or "<none>".
  std::string stage(const std::string& tag) const {
    for (const std::string& line : lines()) {
      if (line.rfind(tag + " ", 0) == 0) return line.substr(tag.size() + 1);
      if (line == tag) return "";
    }
    return "<none>";
  }
  std::ostringstream text;
  std::shared_ptr<spdlog::logger> logger;
};

// The name becomes part of the folder under the temporary directory, so each test needs its own
// name or it would write over another test's files.
std::unique_ptr<AsrPost> chain(const std::string& name, const PostFilesSpec& spec,
                               asr::offline::PostLogger logger = nullptr) {
  std::string error;
  auto c = pev::testdata::make_post_chain(::testing::TempDir() + "chain_" + name, spec, std::move(logger), error);
  EXPECT_NE(c, nullptr) << error;
  return c;
}

PostFilesSpec english() { return PostFilesSpec(); }

PostFilesSpec chinese() {
  PostFilesSpec s;
  s.lang = "zh-CN";
  return s;
}

// Mind the order: this helper takes do_itn before do_punc, while process takes do_post, do_punc,
// do_itn. The output starts as "stale" so that a run with an empty result must be seen to clear
// it.
std::string run(const AsrPost& c, const std::string& input, bool do_itn = false, bool do_punc = true) {
  std::string out = "stale";
  EXPECT_EQ(c.process(input, out, true, do_punc, do_itn), 0);
  return out;
}

// Follows one sentence through the log, each expected line being the text after that stage. The
// [num] line already holds the comma and the full stop, so for English the number stage comes
// after punctuation.
TEST(Chain, EnglishStageByStage) {
  CapturedLog log;
  const auto c = chain("en_stages", english(), log.logger);
  const std::string out = run(*c, "i live in lon@@ don <unk> but my ph@@ d is good");
  EXPECT_EQ(log.stage("[post::process] [param]"), "do_post : true, do_punc : true, do_itn : false");
  EXPECT_EQ(log.stage("[post::process] [input]"), "i live in lon@@ don <unk> but my ph@@ d is good");
  // Pieces are glued and the marker removed here, but the blanks on both sides of the marker stay,
  // which leaves two in a row. They are down to one in the [bpe] line.
  EXPECT_EQ(log.stage("[post::process] [pre]"), "i live in london  but my phd is good");
  EXPECT_EQ(log.stage("[post::process] [lang]"), "en-US");
  EXPECT_EQ(log.stage("[post::process] [bpe]"), "i live in london but my phd is good");
  EXPECT_EQ(log.stage("[post::process] punc unit is"), "word");
  // The restorer ends English text with a full stop and a blank; the blank is gone by the
  // [bpe_post] line.
  EXPECT_EQ(log.stage("[post::process] [punc]"), "i live in london, but my phd is good. ");
  EXPECT_EQ(log.stage("[post::process] [bpe_post]"), "i live in london, but my phd is good.");
  EXPECT_EQ(log.stage("[post::process] [profanity]"), "i live in london, but my phd is good.");
  EXPECT_EQ(log.stage("[post::process] [replaces]"), "i live in london, but my phd is good.");
  EXPECT_EQ(log.stage("[post::process] [num]"), "i live in london, but my phd is good.");
  // This line is absent because number normalisation was not asked for; the Chinese run with
  // do_itn set does log it.
  EXPECT_EQ(log.stage("[post::process] [num_post]"), "<none>");
  // True case: a comma does not start a sentence.
  EXPECT_EQ(out, "I live in London, but my PhD is good.");
  EXPECT_EQ(log.stage("[post::process] [output]"), out);
}

// For Chinese the numbers go before punctuation: each run of digits becomes one <num>, the network
// punctuates the text with these placeholders, and [num_post] puts the digits back in order. The
// characters 二 十 三 become a single placeholder and return as 23.
TEST(Chain, ChineseStageByStage) {
  CapturedLog log;
  const auto c = chain("zh_stages", chinese(), log.logger);
  const std::string out = run(*c, "二 十 三 个 苹 果 但 是 我 有 三 点 五 个", true);
  EXPECT_EQ(log.stage("[post::process] [lang]"), "zh-CN");
  EXPECT_EQ(log.stage("[post::process] [bpe]"), "<none>");
  EXPECT_EQ(log.stage("[post::process] [num]"), "<num> 个 苹 果 但 是 我 有 <num> 点 <num> 个");
  EXPECT_EQ(log.stage("[post::process] [punc]"), "<num> 个 苹 果，但 是 我 有 <num> 点 <num> 个。");
  EXPECT_EQ(log.stage("[post::process] [bpe_post]"), "<num>个苹果，但是我有<num>点<num>个。");
  // The 点 stays an ordinary character between two placeholders, so 三点五 comes back as 3点5 and not
  // as 3.5.
  EXPECT_EQ(log.stage("[post::process] [num_post]"), "23个苹果，但是我有3点5个。");
  EXPECT_EQ(out, "23个苹果，但是我有3点5个。");
}

// The sub-word stage on an explicit merge file: a word that merges whole
// stays, others are cut into pieces for the punctuation stage and glued back
// after it.
TEST(Chain, SubWordsAreCutAndJoined) {
  const std::string dir = ::testing::TempDir() + "chain_bpe/";
  std::filesystem::create_directories(dir);
  // The merges build "hello" in steps: h e gives he, l l gives ll, then hell, then hello. For
  // "help" only the first rule applies, which leaves he, l and p.
  std::ofstream(dir + "merges.txt") << "#version\nh e\nl l\nhe ll\nhell o\n";
  // No punctuation files are named here, so the outputs below have no full stop although do_punc
  // is true.
  std::ofstream(dir + "post.conf") << "lang\ten-US\nmax_seq_len\t8\nbpe_vocab\tmerges.txt\n";
  std::map<std::string, std::string> conf;
  int max_seq_len = 0;
  std::string message;
  ASSERT_EQ(asr::offline::read_post_conf(dir + "post.conf", conf, max_seq_len, message), 0);
  CapturedLog log;
  AsrPost c(conf, max_seq_len, log.logger);
  ASSERT_EQ(c.init(message), 0);
  std::string out;
  c.process("hello help he@@ lp", out, true, true, false);
  // The input "he@@ lp" is first joined to "help" and then cut by the merge file, so it ends in
  // the same pieces as the plain word; the incoming cut does not survive.
  EXPECT_EQ(log.stage("[post::process] [bpe]"), "hello he@@ l@@ p he@@ l@@ p");
  EXPECT_EQ(out, "hello help help");
  // A word the encoder gives no pieces (not UTF-8) is kept whole.
  c.process("ab\xFF hello", out, true, true, false);
  // The byte FF never occurs in UTF-8. The blank after it also ends the hex escape, which would
  // otherwise take in any hex digits that follow.
  EXPECT_EQ(out, "ab\xFF hello");
}

// The two flags stand in the order of the run helper, do_itn first.
struct ChainCase {
  const char* name;
  std::string input;
  bool do_itn;
  bool do_punc;
  std::string expected;
};

// One chain serves all the cases. Number words are replaced after punctuation, so the comma placed
// before "so" stays: "twenty dollars, so" becomes "$20, so". In "badge bad" only the second word
// is removed, since bad words match whole words in English. True casing applies without
// punctuation too, and a text of markers alone gives an empty output rather than a lone full stop.
TEST(Chain, English) {
  const auto c = chain("en_whole", english());
  // Worked through the stages by hand.
  const ChainCase cases[] = {
      {"punctuation and true case", "hello world", false, true, "Hello world."},
      {"comma keeps the sentence going", "hello but world", false, true, "Hello, but world."},
      {"profanity removed, blanks collapse", "what a damn bad day", false, true, "What a day."},
      {"replaces", "good colour", false, true, "Good color."},
      {"numbers stay words without normalisation", "we met at half past ten and paid twenty dollars so colour", false,
       true, "We met at half past ten and paid twenty dollars, so color."},
      {"numbers normalised", "we met at half past ten and paid twenty dollars so colour", true, true,
       "We met at 10:30 and paid $20, so color."},
      {"no punctuation", "hel@@ lo wor@@ ld <unk>", false, false, "Hello world"},
      {"only markers", "<kb> <wz>", false, true, ""},
      {"empty", "", false, true, ""},
      {"acronym from the list", "nasa is good", false, true, "NASA is good."},
      {"badge is no bad word", "badge bad", false, true, "Badge."},
  };
  for (const ChainCase& cc : cases) {
    SCOPED_TRACE(cc.name);
    EXPECT_EQ(run(*c, cc.input, cc.do_itn, cc.do_punc), cc.expected);
  }
}

// Unlike in English, a bad word is cut wherever it occurs, so 坏人 keeps its 人. Latin text gets a
// Latin full stop but no capital, in contrast to "Hello world." from the English chain.
TEST(Chain, Chinese) {
  const auto c = chain("zh_whole", chinese());
  const ChainCase cases[] = {
      {"punctuation and spacing", "你 好", false, true, "你好。"},
      {"comma word", "你 好 但 我 很 好", false, true, "你好，但我很好。"},
      {"profanity cut inside words", "他 是 坏 人", false, true, "他是人。"},
      {"replaces", "中 国 人", false, true, "中华人。"},
      {"numbers without normalisation", "二 十 三 岁", false, true, "二十三岁。"},
      {"numbers normalised", "二 十 三 岁", true, true, "23岁。"},
      {"special symbol after a number", "三 十 度", true, true, "30°。"},
      {"Latin words only", "hello world", false, true, "hello world."},
      {"no punctuation", "你 好", false, false, "你好"},
  };
  for (const ChainCase& cc : cases) {
    SCOPED_TRACE(cc.name);
    EXPECT_EQ(run(*c, cc.input, cc.do_itn, cc.do_punc), cc.expected);
  }
}

// With either flag off the full stop is missing, yet the capital is still written, so true casing
// depends on neither flag.
TEST(Chain, PunctuationNeedsBothFlags) {
  const auto c = chain("en_flags", english());
  std::string out;
  c->process("hello world", out, false, true, false);
  EXPECT_EQ(out, "Hello world");
  c->process("hello world", out, true, false, false);
  EXPECT_EQ(out, "Hello world");
}

// Texts longer than one network run keep every word, punctuated as one run
// over the whole text punctuates them (windows of three words used to put a
// full stop after "i").
TEST(Chain, LongTextKeepsEveryWord) {
  // The limit leaves room for three words and the end token, so the six words split right after
  // "i". That "i" also stays lower case: the capital in other tests comes from starting a
  // sentence.
  PostFilesSpec spec = english();
  spec.max_seq_len = 4;
  const auto c = chain("en_long", spec);
  EXPECT_EQ(run(*c, "hello world i live in london"), "Hello world i live in London.");
}

// With a null chain the markers go, pieces are joined and the ends trimmed, but the two blanks
// left by <unk> remain and no capital or full stop is added.
TEST(Chain, WithoutAChainTheTextIsOnlyCleaned) {
  std::string out = "stale";
  EXPECT_EQ(asr::offline::run_post(nullptr, " hel@@ lo <unk> world ", out, true, true, false), 0);
  EXPECT_EQ(out, "hello  world");
  const auto c = chain("en_run_post", english());
  EXPECT_EQ(asr::offline::run_post(c.get(), "hello world", out, true, true, false), 0);
  EXPECT_EQ(out, "Hello world.");
}

// Without the true-case list the number words stay even though normalisation is requested.
// Punctuation does not depend on that list and still adds the full stop.
TEST(Chain, EnglishNumbersNeedTheTrueCaser) {
  PostFilesSpec spec = english();
  spec.text_stages = false;  // no true-case list
  const auto c = chain("en_no_truecase", spec);
  EXPECT_EQ(run(*c, "twenty apples", true), "twenty apples.");
}

// init rejects a missing language and an unsupported one with different messages, both as -1. The
// later checks call the configuration methods directly on a chain that was never initialised.
TEST(ChainInit, ConfigurationChecks) {
  AsrPost empty({}, 8, nullptr);
  std::string message;
  EXPECT_EQ(empty.init(message), -1);
  EXPECT_EQ(message, "unknown conf setting (empty): lang");
  AsrPost unknown({{"lang", "fr-FR"}}, 8, nullptr);
  EXPECT_EQ(unknown.init(message), -1);
  EXPECT_EQ(message, "unknown language");
  // Such a chain passes text through cleaned, without any stage.
  std::string out;
  // Here the double blank in the input collapses to one, unlike in run_post without a chain, which
  // keeps it.
  unknown.process("hel@@ lo  world", out, true, true, true);
  EXPECT_EQ(out, "hello world");

  AsrPost c({{"lang", "en-US"}, {"empty", ""}}, 8, nullptr);
  // The last argument says whether an empty value is acceptable. A missing key fails either way,
  // but the message changes: with false it reads like an empty setting, with true it says that the
  // key was not found.
  EXPECT_TRUE(c.has_valid_conf("lang", message, false));
  EXPECT_FALSE(c.has_valid_conf("empty", message, false));
  EXPECT_EQ(message, "unknown conf setting (empty): empty");
  EXPECT_TRUE(c.has_valid_conf("empty", message, true));
  EXPECT_FALSE(c.has_valid_conf("missing", message, false));
  EXPECT_EQ(message, "unknown conf setting (empty): missing");
  EXPECT_FALSE(c.has_valid_conf("missing", message, true));
  EXPECT_EQ(message, "key not found in conf: missing");
  // Overrides the "en-US" given in the configuration, without a call to init.
  EXPECT_EQ(c.set_lang("zh-CN", message), 0);
  EXPECT_TRUE(c.is_zh());
  EXPECT_FALSE(c.is_en());
}

// Three situations with different outcomes: no files configured skips the stage, a weight file
// that cannot be opened turns it off with init still succeeding, and a file that opens but lacks a
// tensor makes init fail.
TEST(ChainInit, PunctuationFilesDecideTheStage) {
  // Without the three files the stage is skipped.
  PostFilesSpec spec = english();
  spec.punctuation = false;
  CapturedLog log;
  const auto none = chain("en_no_punc", spec, log.logger);
  EXPECT_FALSE(none->punctuation_loaded());
  EXPECT_EQ(log.stage("skip punctuation"), "");
  EXPECT_EQ(run(*none, "hello world"), "Hello world");

  // An unreadable weight file turns the stage off; init still succeeds.
  const std::string dir = ::testing::TempDir() + "chain_en_noweights/";
  std::string conf_path, error;
  ASSERT_EQ(pev::testdata::write_post_files(dir, english(), conf_path, error), 0);
  // Removed after the folder is written, so the configuration still names the weight file and the
  // load is attempted.
  std::filesystem::remove(dir + pev::testdata::kPuncWeightFile);
  std::map<std::string, std::string> conf;
  int max_seq_len = 0;
  ASSERT_EQ(asr::offline::read_post_conf(conf_path, conf, max_seq_len, error), 0);
  AsrPost c(conf, max_seq_len, nullptr);
  pev::testdata::ToolkitLogCapture toolkit_log;
  EXPECT_EQ(c.init(error), 0);
  EXPECT_EQ(toolkit_log.take(),
            std::vector<std::string>{"open model file error: " + dir + pev::testdata::kPuncWeightFile + " "});
  EXPECT_FALSE(c.punctuation_loaded());
  EXPECT_EQ(run(c, "hello world"), "Hello world");

  // Weights that lack a tensor fail init, naming it.
  auto tensors =
      pev::testdata::hand_made_network(pev::testdata::post_source_words("en-US"), "</S>", pev::testdata::kCommaWordsEn);
  tensors.pop_back();  // "by"
  // Written to the path removed above, so the same configuration now finds a readable but
  // incomplete file.
  std::ofstream(dir + pev::testdata::kPuncWeightFile, std::ios::binary) << pev::testdata::punc_weight_bytes(tensors);
  AsrPost broken(conf, max_seq_len, nullptr);
  // The weight reader itself accepts this file, as its records are well formed; the missing tensor
  // shows up when the network is checked, and that error is passed on instead of only disabling
  // the stage.
  EXPECT_EQ(broken.init(error), pev::kErrBadData);
  EXPECT_EQ(error, "punctuation weights: tensor \"by\" missing");
  EXPECT_FALSE(broken.punctuation_loaded());
}

}  // namespace

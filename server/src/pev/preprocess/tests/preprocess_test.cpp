// The preprocessor interface: the template step, the table readers and the
// factory.
#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include "core/option.h"
#include "core/record.h"
#include "pev/preprocess/en/pre.h"
#include "pev/preprocess/preprocess.h"
#include "testkit/log_capture.h"
#include "tools/common/status.h"

namespace pev {
namespace pre {
namespace {

// A preprocessor whose parse and check do what the test asks.
class ScriptedPre : public PreProcess {
 public:
  // The script: the two statuses returned, whether parse throws, and the labels it adds. The
  // defaults describe a run that succeeds but parses no words.
  int parse_result = 0;
  int check_result = 0;
  bool parse_throws = false;
  std::vector<std::string> parse_words;
  // What process did: how often each stage ran, and how many words had arrived when check was
  // called.
  int parse_calls = 0;
  int check_calls = 0;
  size_t words_seen_by_check = 0;

  int parse(const std::string& /*text*/, std::vector<pev::WordInfo>& words, const std::string& /*mode*/,
            const void* /*dict*/, const Pronunciations& /*pron*/, const std::vector<std::string>& /*clause*/,
            const std::string& /*dict_input*/, const int /*symbol*/) override {
    ++parse_calls;
    // Thrown before any word is added, so the list stays empty in the throwing case.
    if (parse_throws) throw std::runtime_error("bad text");
    for (const auto& label : parse_words) {
      pev::WordInfo w;
      w.label = label;
      words.push_back(w);
    }
    // The words are already in the list when a failure status is returned, so a failing parse can
    // leave words behind.
    return parse_result;
  }

  int check(std::vector<pev::WordInfo>& words, const std::string& mode, const void* dict) override {
    ++check_calls;
    words_seen_by_check = words.size();
    // The base check runs as well, so its debug dump can be tested; a scripted failure then
    // overrides its status.
    const int base = PreProcess::check(words, mode, dict);
    return check_result != 0 ? check_result : base;
  }
};

// Loggers that write into strings. The sinks keep references to the streams, so the streams are
// declared first and destroyed last.
struct LogCapture {
  std::ostringstream run;
  std::ostringstream err;
  std::shared_ptr<spdlog::logger> run_logger;
  std::shared_ptr<spdlog::logger> err_logger;
  LogCapture() {
    run_logger = std::make_shared<spdlog::logger>("run", std::make_shared<spdlog::sinks::ostream_sink_mt>(run));
    err_logger = std::make_shared<spdlog::logger>("err", std::make_shared<spdlog::sinks::ostream_sink_mt>(err));
    // The default level of a logger would drop the debug messages that process and check write.
    run_logger->set_level(spdlog::level::trace);
    err_logger->set_level(spdlog::level::trace);
    // Message text alone, without time or level, so the tests can search for exact strings.
    run_logger->set_pattern("%v");
    err_logger->set_pattern("%v");
  }
};

// Fixes the arguments these tests do not vary; ScriptedPre ignores the dictionary, pronunciations
// and clause signs.
int run_process(PreProcess& pre, std::vector<pev::WordInfo>& words, const std::string& text) {
  return pre.process(words, text, "sentence", nullptr, {}, {}, "CMU", 1);
}

TEST(PreProcessStep, BlankTextSkipsParseAndEndsEmpty) {
  ScriptedPre pre;
  LogCapture logs;
  pre.init(nullptr, logs.run_logger, logs.err_logger);
  std::vector<pev::WordInfo> words;
  EXPECT_EQ(run_process(pre, words, " \t \n"), pev::kErrNotReady);
  EXPECT_EQ(pre.parse_calls, 0);
  // The check stage still runs on the empty list. Its success together with the lack of words
  // gives kErrNotReady.
  EXPECT_EQ(pre.check_calls, 1);
  EXPECT_EQ(pre.words_seen_by_check, 0u);
  EXPECT_NE(logs.err.str().find("[pre::preprocess] after check is empty"), std::string::npos);
  // The result line is written after all stages succeed, so a failed run must not contain it.
  EXPECT_EQ(logs.run.str().find("[pre::pre] result"), std::string::npos);
}

// Shows which stage decides the status and whether check is reached. No init is called, so both
// loggers are null and process must cope with that.
TEST(PreProcessStep, StatusOfEachStage) {
  struct Case {
    const char* name;
    int parse_result;
    int check_result;
    bool throws;
    std::vector<std::string> words;
    int status;
    int check_calls;
  };
  // The failing cases supply a word, so their status cannot come from an empty list. The codes
  // differ from kErrNotReady for the same reason.
  const std::vector<Case> cases = {
      {"parse fails", pev::kErrTooLong, 0, false, {"a"}, pev::kErrTooLong, 0},
      {"check fails", 0, pev::kErrAllOov, false, {"a"}, pev::kErrAllOov, 1},
      {"nothing parsed", 0, 0, false, {}, pev::kErrNotReady, 1},
      {"parse throws", 0, 0, true, {}, pev::kErrBadData, 0},
      {"success", 0, 0, false, {"a", "b"}, 0, 1},
  };
  for (const auto& c : cases) {
    ScriptedPre pre;
    pre.parse_result = c.parse_result;
    pre.check_result = c.check_result;
    pre.parse_throws = c.throws;
    pre.parse_words = c.words;
    std::vector<pev::WordInfo> words;
    EXPECT_EQ(run_process(pre, words, "some text"), c.status) << c.name;
    EXPECT_EQ(pre.check_calls, c.check_calls) << c.name;
  }
}

TEST(PreProcessStep, SuccessLogsTheLabels) {
  ScriptedPre pre;
  LogCapture logs;
  pev::Option option;
  // The dump in check needs a level below 2; with the default of 2 the last expectation would
  // fail.
  option.log_level = 1;
  pre.init(&option, logs.run_logger, logs.err_logger);
  pre.parse_words = {"hello", "world"};
  std::vector<pev::WordInfo> words;
  ASSERT_EQ(run_process(pre, words, "Hello world"), 0);
  EXPECT_NE(logs.run.str().find("[pre::pre] result : hello world "), std::string::npos);
  EXPECT_NE(logs.run.str().find("[pre::PreProcess::check] preprocess result wordinfo : "), std::string::npos);
}

TEST(PreProcessStep, OverlongTextIsRefused) {
  ScriptedPre pre;
  pre.parse_words = {"a"};
  std::vector<pev::WordInfo> words;
  // One byte above the limit, the smallest length refused. The text is turned away before parse
  // could add its scripted word.
  EXPECT_EQ(run_process(pre, words, std::string(kMaxTextBytes + 1, 'a')), pev::kErrTooLong);
  EXPECT_EQ(pre.parse_calls, 0);
}

TEST(PreProcessBase, DefaultOperations) {
  ScriptedPre pre;
  std::vector<std::string> out = {"x", "y"};
  EXPECT_EQ(pre.get_multi_reading_method(out, "text", true), 0);
  EXPECT_TRUE(out.empty());
  // Blanks at both ends go, the one between the letters stays.
  EXPECT_EQ(pre.normalize("  a b \t\n"), "a b");
  EXPECT_EQ(pre.fini(), 0);
}

// Binary mode keeps the line ends as written on every platform. The stream closes on return, so
// the content is on file before a reader opens it.
void write_file(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

TEST(PreProcessTables, PhoneTable) {
  const std::string path = "char_phone_table.txt";
  // Covers a repeated key, a doubled separator that counts as one, a line with a single piece and
  // a line with three. The last two are malformed and must be skipped.
  write_file(path, "好\thao3 hao4\n中\t\tzhong1\nkeyonly\na\tb\tc\n好\thao3\n");
  ScriptedPre pre;
  std::unordered_map<std::string, std::vector<std::string>> table = {{"old", {"x"}}};
  pev::testdata::ToolkitLogCapture log;
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(pre.read_file(path, table, "\t"), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "the library never prints";
  EXPECT_EQ(table.at("好"), (std::vector<std::string>{"hao3"}));  // the last line wins
  EXPECT_EQ(table.at("中"), (std::vector<std::string>{"zhong1"}));
  EXPECT_EQ(table.at("old"), (std::vector<std::string>{"x"}));
  // "old", "好" and "中": entries present before the call survive, and the malformed lines add no
  // keys.
  EXPECT_EQ(table.size(), 3u);
  // One report for each malformed line, in file order, with the path and the line's text.
  EXPECT_EQ(log.take(), (std::vector<std::string>{"unknown format in " + path + ": keyonly",
                                                  "unknown format in " + path + ": a\tb\tc"}));
}

TEST(PreProcessTables, SpecifyTableAndMissingFile) {
  const std::string path = "char_specify_table.txt";
  // Blanks around the line are dropped, but the one inside the value stays because this overload
  // does not split values.
  write_file(path, "  长大\tzhang3 da4  \n");
  ScriptedPre pre;
  std::unordered_map<std::string, std::string> table;
  ASSERT_EQ(pre.read_file(path, table, "\t"), 0);
  EXPECT_EQ(table.at("长大"), "zhang3 da4");

  std::unordered_map<std::string, std::string> untouched = {{"k", "v"}};
  EXPECT_EQ(pre.read_file("no/such/table.txt", untouched, "\t"), pev::kErrFileMissing);
  EXPECT_EQ(untouched.size(), 1u);
}

TEST(PreProcessFactory, EnglishTagsGetTheEnglishPreprocessor) {
  pev::Option option;
  // The English constructor is given a dictionary path that does not exist, and the factory must
  // still return an object.
  option.cmu_dict_path = "missing.txt";
  for (const char* tag : {"en", "us", "en-US", "en-BR", "en-IN"}) {
    std::unique_ptr<PreProcess> pre(new_pre_process(tag, &option));
    ASSERT_NE(pre, nullptr) << tag;
    // The cast proves the concrete type; a non-null pointer alone would also fit another front
    // end.
    EXPECT_NE(dynamic_cast<EnPreProcess*>(pre.get()), nullptr) << tag;
    EXPECT_EQ(pre->option, &option) << tag;
  }
  // Near misses count too: "en-GB" is not a supported English tag, and "EN-US" shows that case
  // matters. Null is expected, so nothing needs to be freed.
  for (const char* tag : {"ja-JP", "ko-KR", "", "en-GB", "EN-US"}) {
    EXPECT_EQ(new_pre_process(tag, &option), nullptr) << tag;
  }
}

}  // namespace
}  // namespace pre
}  // namespace pev

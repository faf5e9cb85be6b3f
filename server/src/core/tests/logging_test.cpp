/*
 * Checks the loggers of a language from the option record down to the text in the log files. The
 * option tests look at the prepared lines without writing them; the others create loggers on a
 * folder of their own, log, flush and read the dated files back. That order matters: the folder is
 * emptied first, so that lines of an earlier run are not counted, and unflushed lines may not be
 * in the file yet. The last tests block the log folder, and for the second of them the temporary
 * folder too, to see where the logs go.
 */
#include "core/logging.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <vector>

#include "core/option.h"

namespace {

// A file that cannot be opened gives an empty text and no error, so a missing log shows up as a
// failed search in the caller.
std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The only file in a folder whose name starts with `stem`.
std::string dated_file(const std::string& dir, const std::string& stem) {
  // With several matches the one visited last would win, in an unspecified order, so the caller
  // needs a folder that holds one file per stem. No match leaves the path empty.
  std::string found;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    // Searching backwards from position 0 can only match at position 0, which makes this a prefix
    // test.
    if (e.path().filename().string().rfind(stem, 0) == 0) found = e.path().string();
  }
  return found;
}

// Options 0 to 6 are spdlog's own level numbers and pass unchanged; a number outside that range
// falls back to 2, the info level.
TEST(Logging, RunLevelMapping) {
  const struct {
    int option;
    int level;
  } cases[] = {{0, 0}, {1, 1}, {2, 2}, {6, 6}, {7, 2}, {-1, 2}, {1000, 2}};
  for (const auto& c : cases) EXPECT_EQ(pev::run_log_level(c.option), c.level) << c.option;
}

TEST(Logging, OptionLinesCoverTheLoggedKeys) {
  pev::Option o;
  const auto lines = pev::option_log_lines(o);
  std::set<std::string> labels;
  size_t headings = 0;
  for (const auto& l : lines) {
    // A line reads "label : value", so the text before the first separator is the label. A heading
    // has the same form with nothing after the separator.
    const std::string label = l.text.substr(0, l.text.find(" : "));
    if (label == "Option" || label == "ASR" || label == "TTS") {
      ++headings;
      EXPECT_EQ(l.text, label + " : ");
      EXPECT_EQ(l.level, 2) << label;
      // Headings stay out of the label set: "ASR" heads two sections and would be reported as
      // logged twice.
      continue;
    }
    EXPECT_TRUE(labels.insert(label).second) << "logged twice: " << label;
  }
  EXPECT_EQ(headings, 4u);
  // Every key but sixteen is logged once, plus the derived constant.
  const std::set<std::string> never = {"word-tone-gwpp-weight-file",
                                       "advanced-phone-duration-file",
                                       "advanced-synonym-substitution-file",
                                       "fix-zh-phone-file",
                                       "zh-accepted-phone-file",
                                       "advanced-toupper-freedom-file",
                                       "jp-mecab-file",
                                       "jp-openjtalk-file",
                                       "post-conf-path",
                                       "common-word-path",
                                       "energy-threshold",
                                       "encoder-causal",
                                       "model-path-detection",
                                       "encoder-causal-detection",
                                       "word-phone-force-improve-score_path",
                                       "nn-lm-num-blocks"};
  // With 208 keys this gives 208 - 16 + 1 = 193 labels. Together with the four headings that makes
  // the 197 lines the start-up test expects at debug level.
  EXPECT_EQ(labels.size(), pev::Option::keys().size() - never.size() + 1);
  // The count alone would still agree if one of these keys were logged and another key dropped
  // out, so each is looked up by name.
  for (const std::string& k : never) EXPECT_EQ(labels.count(k), 0u) << k;
  // Labels are not always the key as written in the option file: the key thread_pool_size is
  // logged as "threads pool size". Both spellings are fixed by tests.
  const struct {
    const char* label;
    int level;
  } samples[] = {{"lang", 2},
                 {"threads pool size", 1},
                 {"change-phone-phoneme-file_", 1},
                 {"encoder-cache_forward-size", 1},
                 {"encoder-detection-cache_forward-size", 1},
                 {"encoder-detection-num-blocks", 1},
                 {"flu-const0", 1},
                 {"model-beam-size", 2},
                 {"two-output", 2},
                 {"decoder-max-len", 1}};
  for (const auto& s : samples) {
    bool found = false;
    for (const auto& l : lines) {
      // The separator is part of the search text, so a longer label that merely begins with this
      // one does not match.
      if (l.text.rfind(std::string(s.label) + " : ", 0) == 0) {
        found = true;
        EXPECT_EQ(l.level, s.level) << s.label;
      }
    }
    EXPECT_TRUE(found) << s.label;
  }
  EXPECT_EQ(lines.front().text, "Option : ");
  EXPECT_EQ(lines.back().text, "max-sentence-silence : 450");
}

// Spots where the log order differs from the order of the option table:
// each label and the label logged right after it.
TEST(Logging, OptionLinesFollowTheLogOrder) {
  pev::Option o;
  std::vector<std::string> labels;
  for (const auto& l : pev::option_log_lines(o)) labels.push_back(l.text.substr(0, l.text.find(" : ")));
  // Finds the first line with the label. "ASR" occurs twice, so it appears below only as a
  // successor; as a left-hand label it would reach just its first section.
  auto next_of = [&labels](const std::string& label) {
    for (size_t i = 0; i + 1 < labels.size(); ++i) {
      if (labels[i] == label) return labels[i + 1];
    }
    return std::string("<none>");
  };
  const struct {
    const char* label;
    const char* next;
  } pairs[] = {
      {"Option", "ASR"},
      {"log-rotate-days", "threads pool size"},
      {"threads pool size", "word-gwpp-weight-file"},
      {"simi-threshold", "phoneme-overall-update"},
      {"change-norm-file", "advanced-replace-file"},
      {"advanced-replace-file", "choice-binary-threshold"},
      {"choice-binary-threshold", "change-phone-phoneme-file_"},
      {"change-phone-phoneme-file_", "choice-by-binary"},
      {"flu-sil-dur-exp", "flu-const0"},
      {"max-rec-ref-words-ratio", "tone-fealist"},
      {"tone-reverse", "linking-fealist"},
      {"linking-reverse", "lexical-stress-fealist"},
      {"lexical-stress-reverse", "stress-fealist"},
      {"stress-reverse", "sense-fealist"},
      {"sense-reverse", "zh-tone-fealist"},
      {"zh-tone-reverse", "extend-fealist"},
      {"extend-reverse", "gop-json-file"},
      {"poly-file", "TTS"},
      {"TTS", "anno-single-word-file"},
      {"tn-forced-replacement-file", "ASR"},
      {"global-cmvn", "bpe-path"},
      {"pre-bpe-path", "vad-max-len"},
      {"decoding-chunk-size", "stack-frames"},
      {"decoder-src-attention-dropout-rate", "decoder-max-len"},
      {"decoder-max-len", "encoder-subsampling"},
      {"encoder-cache_forward-size", "encoder-detection-subsampling"},
      {"encoder-detection-cache_forward-size", "ctc-skip_frame-threshold"},
      {"ctc-skip_frame-threshold", "asr-ctc-weight-path"},
      {"asr-er-ctc-weight-path", "endpoint-threshold"},
      {"endpoint-threshold", "two-output"},
      {"word-lm-weight", "nn-lm-weight"},
      {"phone-hotwords-mul-2", "phone-phoneme-hotwords-plus-1"},
      {"word-hotwords-mul-2", "model-beam-size"},
  };
  for (const auto& p : pairs) EXPECT_EQ(next_of(p.label), p.next) << "after " << p.label;
}

// The run log file after start-up: the version line, and only the lines of
// the levels the run logger keeps (43 info lines with the four headings,
// 154 more at debug level).
TEST(Logging, StartUpLinesInTheRunLog) {
  // Level 1 adds the 154 debug lines to the 43 info lines, 197 in all, and level 0 adds nothing
  // more. Level 3 drops the info lines and the version line with them. Level 9 is out of range and
  // behaves like 2.
  const struct {
    int log_level;
    size_t option_lines;
    size_t version_lines;
  } cases[] = {{2, 43, 1}, {1, 197, 1}, {0, 197, 1}, {3, 0, 0}, {9, 43, 1}};
  // The date and time have the form of the compiler's __DATE__ and __TIME__, where a day below ten
  // is padded with a blank; hence the blank in the class before the day's last digit.
  const std::regex version(
      R"(\[[^\]]+\] \(I\) \[thread \d+\] \[version\] 1\.6\.0\.0_[A-Z][a-z]{2} [ 0-9]\d \d{4} \d\d:\d\d:\d\d)");
  for (const auto& c : cases) {
    // The level is part of the name, so each round gets its own loggers and its own folder, and
    // the counts of one round cannot leak into the next.
    const std::string name = "startup" + std::to_string(c.log_level);
    const std::string dir = ::testing::TempDir() + name;
    std::filesystem::remove_all(dir);
    pev::Option o;
    o.log_path = dir;
    o.log_level = c.log_level;
    pev::LanguageLoggers l;
    std::string error;
    ASSERT_EQ(pev::create_language_loggers(name, o, l, error), 0) << error;
    pev::log_start_up(*l.log, o);
    l.log->flush();
    const std::string text = read_all(dated_file(dir, "info"));
    size_t options = 0, versions = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      // Adds the comparison result, 1 for an option line and 0 for any other.
      options += line.find("] [option] ") != std::string::npos;
      versions += std::regex_match(line, version);
    }
    EXPECT_EQ(options, c.option_lines) << c.log_level;
    EXPECT_EQ(versions, c.version_lines) << c.log_level << "\n" << text.substr(0, 200);
    // At level 3 no option line is kept, so there is no sample text to look for.
    if (c.option_lines > 0) {
      EXPECT_NE(text.find("(I) [thread "), std::string::npos);
      EXPECT_NE(text.find("] [option] lang : en-US\n"), std::string::npos);
      EXPECT_NE(text.find("] [option] Option : \n"), std::string::npos);
    }
  }
}

// The toolkit's logger writes into the error log and passes warnings, which
// the error logger itself drops; chatter stays out of it.
TEST(Logging, ToolkitLoggerWritesWarningsIntoTheErrorLog) {
  // The toolkit logger has a level of its own, lower than that of the error logger it is made
  // from, although both end up in the same file. The test sends one message per level and then a
  // warning through the error logger itself, which must not appear.
  const std::string dir = ::testing::TempDir() + "toolkit_logs";
  std::filesystem::remove_all(dir);
  pev::Option o;
  o.log_path = dir;
  pev::LanguageLoggers l;
  std::string error;
  ASSERT_EQ(pev::create_language_loggers("toolkit", o, l, error), 0) << error;
  const pev::Logger toolkit = pev::toolkit_logger(l.err_log);
  ASSERT_TRUE(toolkit);
  EXPECT_EQ(toolkit->name(), l.err_log->name() + "_toolkit");
  // Without an error logger there is no toolkit logger either, so a caller has to test the result
  // before logging through it.
  EXPECT_FALSE(pev::toolkit_logger(nullptr));
  const struct {
    spdlog::level::level_enum level;
    const char* text;
    const char* line;  // the line in err.log; null for none
  } cases[] = {
      {spdlog::level::debug, "toolkit chatter", nullptr},
      {spdlog::level::info, "toolkit note", nullptr},
      {spdlog::level::warn, "toolkit refusal", "(W) [thread "},
      {spdlog::level::err, "toolkit failure", "(E) [thread "},
  };
  for (const auto& c : cases) toolkit->log(c.level, c.text);
  l.err_log->warn("error logger warning");  // the error logger itself keeps its level
  toolkit->flush();
  const std::string text = read_all(dated_file(dir, "err"));
  for (const auto& c : cases) {
    const size_t at = text.find(c.text);
    if (c.line == nullptr) {
      EXPECT_EQ(at, std::string::npos) << c.text;
      continue;
    }
    ASSERT_NE(at, std::string::npos) << c.text << " in\n" << text;
    // Finds the start of the line that holds the message: the character after the preceding
    // newline, or 0 when the message is in the first line.
    const size_t start = text.rfind('\n', at) == std::string::npos ? 0 : text.rfind('\n', at) + 1;
    // Only the part of the line before the message is searched, so a level mark on a neighbouring
    // line cannot satisfy the check.
    EXPECT_NE(text.substr(start, at - start).find(c.line), std::string::npos) << text.substr(start, at - start);
  }
  EXPECT_EQ(text.find("error logger warning"), std::string::npos);
  EXPECT_EQ(read_all(dated_file(dir, "info")).find("toolkit"), std::string::npos);
}

// Two languages with the same log folder write through one sink per file.
TEST(Logging, LanguagesSharingAFolderShareSinks) {
  const std::string dir = ::testing::TempDir() + "shared_logs";
  std::filesystem::remove_all(dir);
  pev::Option o;
  o.log_path = dir;
  pev::LanguageLoggers a, b;
  std::string error;
  ASSERT_EQ(pev::create_language_loggers("log-a", o, a, error), 0) << error;
  ASSERT_EQ(pev::create_language_loggers("log-b", o, b, error), 0) << error;
  // Compares the sink pointers: both languages must hold the very same object, not two sinks
  // opened on one file. The run log and the error log still need different ones.
  EXPECT_EQ(a.log->sinks().at(0), b.log->sinks().at(0));
  EXPECT_EQ(a.err_log->sinks().at(0), b.err_log->sinks().at(0));
  EXPECT_NE(a.log->sinks().at(0), a.err_log->sinks().at(0));
  EXPECT_EQ(a.log->name(), "tarvek_pev_log-a");
  EXPECT_EQ(b.stat_log->name(), "tarvek_pev_log-b_stat");
  a.log->info("line from a");
  b.log->info("line from b");
  // The statistics logger keeps errors and drops info lines, unlike the run logger, which takes
  // info at the default level.
  a.stat_log->info("dropped: below err");
  a.stat_log->error("kept");
  for (auto* l : {&a, &b}) {
    l->log->flush();
    l->stat_log->flush();
  }
  const std::string info = read_all(dated_file(dir, "info"));
  EXPECT_NE(info.find("(I) [thread "), std::string::npos);
  EXPECT_LT(info.find("line from a"), info.find("line from b"));
  const std::string stat = read_all(dated_file(dir, "stat"));
  EXPECT_EQ(stat.find("dropped"), std::string::npos);
  EXPECT_NE(stat.find("] kept"), std::string::npos);
}

TEST(Logging, ConsoleLoggersWriteNoFile) {
  const std::string dir = ::testing::TempDir() + "console_logs";
  std::filesystem::remove_all(dir);
  pev::Option o;
  o.log_path = dir;
  // Zero rotation days selects the console. The log path is set all the same, to show that it is
  // then ignored and not even its folder is made.
  o.log_rotate_days = 0;
  pev::LanguageLoggers l;
  std::string error;
  ASSERT_EQ(pev::create_language_loggers("log-console", o, l, error), 0);
  l.log->info("to the console");
  EXPECT_FALSE(std::filesystem::exists(dir));
}

// Sets an environment variable for the scope, then puts back what was there.
class ScopedEnv {
 public:
  // The name is kept as a pointer, so it must outlive the object; the string literals used below
  // do.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // The old value is copied before setenv runs, because the pointer from getenv may no longer be
    // valid once the variable changes.
    if (const char* v = std::getenv(name)) old_ = v;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    // An absent old value means the variable was not set, which differs from set but empty: the
    // first is removed again, the second put back as an empty text. The environment belongs to the
    // whole process, so a leftover value would reach later tests.
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A log folder that cannot be made (a file in its way, as the folder beside
// a model on read-only storage) failed the language's start-up. Its logs go
// to a folder of the user's in the temporary folder, and say first where
// they should have gone.
TEST(Logging, UnwritableFolderLogsInTheTemporaryFolder) {
  // A regular file as the parent makes creating "sub" fail for any user, root included, which
  // taking away write permission would not do.
  const std::string blocker = ::testing::TempDir() + "log_blocker_fallback";
  std::ofstream(blocker) << "x";
  const std::string tmp = ::testing::TempDir() + "log_tmp";
  std::filesystem::remove_all(tmp);
  std::filesystem::create_directories(tmp);
  // Has to be in place before the loggers are created, since the fallback folder is looked up
  // under TMPDIR then. The folder it names already exists at this point.
  const ScopedEnv env("TMPDIR", tmp);
  pev::Option o;
  o.log_path = blocker + "/sub";
  pev::LanguageLoggers l;
  std::string error;
  ASSERT_EQ(pev::create_language_loggers("log-fallback", o, l, error), 0) << error;
  ASSERT_TRUE(l.log && l.err_log && l.stat_log);
  l.log->info("a run line");
  l.stat_log->error("a statistics line");
  for (const auto& logger : {l.log, l.err_log, l.stat_log}) logger->flush();
  // The user id in the name keeps the folders of different users apart in a shared temporary
  // folder.
  const std::string folder = tmp + "/pev-log-" + std::to_string(getuid());
  // Ends at the opening bracket, because the reason that follows is not fixed by this test.
  const std::string said = "[init] log folder " + blocker + "/sub cannot be written (";
  const std::string where = "the logs of log-fallback go to " + folder + "\n";
  const std::string info = read_all(dated_file(folder, "info"));
  const std::string err = read_all(dated_file(folder, "err"));
  EXPECT_NE(info.find(said), std::string::npos) << info;
  EXPECT_NE(info.find(where), std::string::npos) << info;
  // The notice must come before the first ordinary line, so that a reader of the file meets it
  // first.
  EXPECT_LT(info.find(said), info.find("a run line")) << info;
  EXPECT_NE(err.find(said), std::string::npos) << err;
  EXPECT_NE(err.find(where), std::string::npos) << err;
  EXPECT_NE(read_all(dated_file(folder, "stat")).find("] a statistics line"), std::string::npos);
}

// Only when neither folder can be written is no logger created.
TEST(Logging, UnwritableFolderCreatesNoLogger) {
  // A regular file where the log folder should be, and one as the temporary folder.
  const std::string blocker = ::testing::TempDir() + "log_blocker";
  std::ofstream(blocker) << "x";
  // With TMPDIR naming a regular file, the fallback folder cannot be made below it either.
  const ScopedEnv env("TMPDIR", blocker);
  pev::Option o;
  o.log_path = blocker + "/sub";
  pev::LanguageLoggers l;
  std::string error;
  EXPECT_NE(pev::create_language_loggers("log-fail", o, l, error), 0);
  // Failure leaves none of the three loggers behind, not a partly filled set; the caller gets a
  // nonzero result and a message instead.
  EXPECT_FALSE(l.log || l.err_log || l.stat_log);
  EXPECT_FALSE(error.empty());
}

}  // namespace

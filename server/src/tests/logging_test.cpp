/*
 * Checks how log options turn into levels, option lines and per-language loggers. The first two
 * tests touch no files: they map option numbers to levels and compare the lines built from a
 * default Option with fixed expectations. The other three call create_language_loggers with a log
 * path under the test temp folder and cover the shared-file, console and failure cases. The two
 * that look at the folder afterwards delete it first, because leftovers of an earlier run would
 * distort what they find.
 */
#include "logging.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "option.h"

namespace {

std::string read_all(const std::string& path) {
  // A path that cannot be opened, the empty string included, reads as empty text, so a missing log
  // file shows up as a failed search in the caller.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The only file in a folder whose name starts with `stem`.
std::string dated_file(const std::string& dir, const std::string& stem) {
  std::string found;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    // rfind with position 0 can match only at the start, which makes this a prefix test. If
    // several names match, the last one visited wins, and directory order is unspecified, so
    // callers need a folder holding one run's files.
    if (e.path().filename().string().rfind(stem, 0) == 0) found = e.path().string();
  }
  return found;
}

TEST(Logging, RunLevelMapping) {
  const struct {
    int option;
    int level;
  } cases[] = {{0, 0}, {1, 1}, {2, 2}, {6, 6}, {7, 2}, {-1, 2}, {1000, 2}};
  // 0, 1, 2 and 6 map to themselves, while 7, -1 and 1000 all fall back to 2.
  for (const auto& c : cases) EXPECT_EQ(pev::run_log_level(c.option), c.level) << c.option;
}

TEST(Logging, OptionLinesCoverTheLoggedKeys) {
  pev::Option o;
  const auto lines = pev::option_log_lines(o);
  std::set<std::string> labels;
  size_t headings = 0;
  for (const auto& l : lines) {
    const std::string label = l.text.substr(0, l.text.find(" : "));
    if (label == "Option" || label == "ASR" || label == "TTS") {
      ++headings;
      // Equality with the bare label and separator proves that a heading carries no value.
      EXPECT_EQ(l.text, label + " : ");
      EXPECT_EQ(l.level, 2) << label;
      // Headings stay out of the set: four are expected from three labels, so at least one label
      // repeats and would be reported as logged twice.
      continue;
    }
    EXPECT_TRUE(labels.insert(label).second) << "logged twice: " << label;
  }
  EXPECT_EQ(headings, 4u);
  // Every key but fifteen is logged once, plus the derived constant.
  const std::set<std::string> never = {
      "word-tone-gwpp-weight-file", "advanced-phone-duration-file", "advanced-synonym-substitution-file",
      "fix-zh-phone-file", "advanced-toupper-freedom-file", "jp-mecab-file", "jp-openjtalk-file", "post-conf-path",
      "common-word-path", "energy-threshold", "encoder-causal", "model-path-detection", "encoder-causal-detection",
      "word-phone-force-improve-score_path", "nn-lm-num-blocks"};
  // The expected count follows Option::keys(), so a new key without a line of its own fails here.
  EXPECT_EQ(labels.size(), pev::Option::keys().size() - never.size() + 1);
  for (const std::string& k : never) EXPECT_EQ(labels.count(k), 0u) << k;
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
      // The separator is part of the prefix, so "lang" cannot match a longer label that merely
      // begins with it.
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
  // Sinks are held by shared pointer, so equality here means the very same sink object, not two
  // sinks open on one path.
  EXPECT_EQ(a.log->sinks().at(0), b.log->sinks().at(0));
  EXPECT_EQ(a.err_log->sinks().at(0), b.err_log->sinks().at(0));
  EXPECT_NE(a.log->sinks().at(0), a.err_log->sinks().at(0));
  EXPECT_EQ(a.log->name(), "tarvek_pev_log-a");
  EXPECT_EQ(b.stat_log->name(), "tarvek_pev_log-b_stat");
  a.log->info("line from a");
  b.log->info("line from b");
  a.stat_log->info("dropped: below err");
  a.stat_log->error("kept");
  // The loggers are still alive when the files are read, so buffered lines must be flushed first.
  // The err file is never read and needs no flush.
  for (auto* l : {&a, &b}) {
    l->log->flush();
    l->stat_log->flush();
  }
  const std::string info = read_all(dated_file(dir, "info"));
  EXPECT_NE(info.find("(I) [thread "), std::string::npos);
  EXPECT_LT(info.find("line from a"), info.find("line from b"));
  const std::string stat = read_all(dated_file(dir, "stat"));
  // This would also hold for an empty file; the search for "kept" below shows that the stat file
  // was really written.
  EXPECT_EQ(stat.find("dropped"), std::string::npos);
  EXPECT_NE(stat.find("] kept"), std::string::npos);
}

TEST(Logging, ConsoleLoggersWriteNoFile) {
  const std::string dir = ::testing::TempDir() + "console_logs";
  std::filesystem::remove_all(dir);
  pev::Option o;
  o.log_path = dir;
  // Zero rotation days selects the console, even though a log path is set.
  o.log_rotate_days = 0;
  pev::LanguageLoggers l;
  std::string error;
  ASSERT_EQ(pev::create_language_loggers("log-console", o, l, error), 0);
  l.log->info("to the console");
  EXPECT_FALSE(std::filesystem::exists(dir));
}

TEST(Logging, UnwritableFolderCreatesNoLogger) {
  // A regular file where the log folder should be.
  const std::string blocker = ::testing::TempDir() + "log_blocker";
  // The temporary stream closes at the end of this statement, so the file is on disk before the
  // loggers are created.
  std::ofstream(blocker) << "x";
  pev::Option o;
  o.log_path = blocker + "/sub";
  pev::LanguageLoggers l;
  std::string error;
  EXPECT_NE(pev::create_language_loggers("log-fail", o, l, error), 0);
  // Failure is all or nothing: none of the three loggers may be left set.
  EXPECT_FALSE(l.log || l.err_log || l.stat_log);
  EXPECT_FALSE(error.empty());
}

}  // namespace

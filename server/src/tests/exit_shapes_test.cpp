// A host may end its process while other threads of it still call the
// engine: a thread feeding packets, a thread loading a language (also the
// engine's first load), result calls and releases under way. Each case runs
// the host program (pev_exit_host) several times, a few at once, and every
// run must exit 0: not killed by a signal, no sanitizer report, and every
// call made after the engine's exit handler refused at once.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "testkit/model_folder.h"

extern char** environ;

namespace {

std::string folder(const std::string& tag) {
  pev::testdata::ModelFolderSpec spec;
  spec.tag = tag;
  spec.coded = true;
  spec.two_output = true;
  const std::string dir = ::testing::TempDir() + "exit_shapes_" + (tag == "en-US" ? "en" : "zh");
  std::string option_path, error;
  EXPECT_EQ(pev::testdata::write_model_folder(dir, spec, option_path, error), 0) << error;
  return option_path;
}

pid_t spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

std::string describe(int status) {
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status));
  return "status " + std::to_string(status);
}

class ExitShapes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* host = std::getenv("PEV_EXIT_HOST");
    host_ = new std::string(host != nullptr ? host : "");
    en_ = new std::string(folder("en-US"));
    zh_ = new std::string(folder("zh-cmn-Hans-CN"));
  }
  static void TearDownTestSuite() {
    delete host_;
    delete en_;
    delete zh_;
  }
  // Runs the shape `rounds` times with `at_once` hosts at a time, main
  // ending `delay_ms + i % spread` ms after the set-up, every way of ending.
  static void run_shape(const char* shape, int delay_ms, int spread) {
    ASSERT_FALSE(host_->empty()) << "PEV_EXIT_HOST is not set";
    constexpr int kRounds = 2, kAtOnce = 3;
    for (const char* how : {"return", "exit"}) {
      for (int round = 0; round < kRounds; ++round) {
        std::vector<pid_t> pids;
        for (int i = 0; i < kAtOnce; ++i) {
          const int delay = delay_ms + (round * kAtOnce + i) % spread;
          pids.push_back(spawn({*host_, shape, how, *en_, *zh_, std::to_string(delay)}));
          ASSERT_GT(pids.back(), 0);
        }
        for (size_t i = 0; i < pids.size(); ++i) {
          int status = 0;
          ASSERT_EQ(waitpid(pids[i], &status, 0), pids[i]);
          EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
              << shape << ", main " << how << "s, round " << round << ", host " << i << ": " << describe(status)
              << " (3: the set-up failed; 4: a call after the engine's exit handler was not refused)";
        }
      }
    }
  }
  static std::string* host_;
  static std::string* en_;
  static std::string* zh_;
};
std::string* ExitShapes::host_ = nullptr;
std::string* ExitShapes::en_ = nullptr;
std::string* ExitShapes::zh_ = nullptr;

// Before: the feeding thread's next call, after the engine's exit handler,
// wrote its "not found" line through a logger static destruction had freed.
TEST_F(ExitShapes, AThreadFeedingPacketsWhileMainEnds) { run_shape("feed", 10, 20); }

// Before: the load ran on after the exit handler and registered its loggers
// in a registry static destruction had freed.
TEST_F(ExitShapes, AThreadLoadingALanguageWhileMainEnds) { run_shape("load", 0, 6); }

// The same with nothing loaded before: no exit handler was registered yet.
TEST_F(ExitShapes, AThreadMakingTheFirstLoadWhileMainEnds) { run_shape("first-load", 0, 6); }

// Result calls and releases under way on other threads as main ends.
TEST_F(ExitShapes, ResultCallsAndAReleaseWhileMainEnds) { run_shape("release", 0, 6); }

}  // namespace

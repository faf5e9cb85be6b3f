// A host thread may still call the kit while the process ends: once the exit
// has begun, every call answers at once and reaches neither the engine nor
// the listener, and nothing a call may touch is torn down under it. Each case
// runs a host program whose audio thread pushes PCM to an on-device take
// while main returns or calls exit, a few at once as on a loaded device.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host_process.h"
#include "kit_fixture.h"

namespace sprevian {
namespace testing {
namespace {

using nlohmann::json;

// The engine stand-in's log of one host run: the calls before its exit
// handler ran, and those after.
struct ExitLog {
  int dataCalls = 0;    // pev_set_data before the exit handler
  bool exited = false;  // the stand-in's exit handler ran
  int callsAfterExit = 0;
};

ExitLog readExitLog(const std::string& file) {
  ExitLog log;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    const json j = json::parse(line, nullptr, false);
    if (j.is_discarded()) continue;
    const std::string fn = j.value("fn", std::string());
    if (fn == "exit") {
      log.exited = true;
    } else if (log.exited || j.value("after_exit", false)) {
      ++log.callsAfterExit;
    } else if (fn == "pev_set_data") {
      ++log.dataCalls;
    }
  }
  return log;
}

using ExitPcm = KitTest;

TEST_F(ExitPcm, AnAppPushingPcmWhileMainEndsMakesNoEngineCallAfterTheExitHandler) {
  // Before: the host's audio thread went on calling doSetData while the
  // process ended, and its chunks reached the engine after the engine's exit
  // handler: the stand-in logged pev_set_data after it in every run, and the
  // real engine crashed in every run.
  struct Case {
    const char* name;
    const char* program;  // environment variable naming the host program
    bool stand_in;        // over the engine stand-in: its log is read
  };
  const Case cases[] = {
      {"engine stand-in", "SPREVIAN_EXIT_PCM_HOST", true},
      {"real engine", "SPREVIAN_EXIT_PCM_HOST_ON_ENGINE", false},
  };
  const char* hows[] = {"return", "exit"};  // how exit_pcm_host ends main
  const int kAtOnce = 2;
  writeModelPackage(path("/bundle"), "en-US", PackageOptions{});
  for (const Case& c : cases) {
    const std::string program = programFrom(c.program);
    for (const char* how : hows) {
      std::vector<pid_t> pids;
      std::vector<std::string> logs;
      for (int i = 0; i < kAtOnce; ++i) {
        const std::string home = path("/" + std::string(c.program) + "-" + how + std::to_string(i));
        std::filesystem::create_directories(home);
        std::filesystem::copy(path("/bundle"), home + "/bundle", std::filesystem::copy_options::recursive);
        logs.push_back(home + "/engine.jsonl");
        // The stand-in's exit handler waits 300 ms for a late call (the host
        // pushes a chunk every 2 ms).
        pids.push_back(spawnHost({program, home, how},
                                 {"PEV_RECORD_LOG=" + logs.back(), "PEV_RECORD_SCRIPT=" + home + "/none.json",
                                  "PEV_RECORD_EXIT_WAIT_MS=300"}));
      }
      for (int i = 0; i < kAtOnce; ++i) {
        SCOPED_TRACE(std::string(c.name) + ", " + how + ", host " + std::to_string(i + 1));
        const int status = waitHost(pids[static_cast<size_t>(i)]);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << describe(status) << " (3: the take never started)";
        if (!c.stand_in) continue;
        const ExitLog log = readExitLog(logs[static_cast<size_t>(i)]);
        EXPECT_GE(log.dataCalls, 1);
        EXPECT_TRUE(log.exited);
        EXPECT_EQ(log.callsAfterExit, 0);
      }
    }
  }
}

}  // namespace
}  // namespace testing
}  // namespace sprevian

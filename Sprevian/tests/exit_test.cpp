// A host may end its process at any moment: the kit's threads (requests,
// the cloud loop, queues) stop and are joined before the process tears down
// what they use (the TLS library, the kit's and the engine's memory), and a
// host thread that still calls the kit then gets an answer at once and
// reaches neither the engine nor the listener. Each case runs a host program
// and has it end its process at one moment of a take.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kit_fixture.h"

extern char** environ;

namespace sprevian {
namespace testing {
namespace {

using nlohmann::json;

// The program an environment variable names (a failure when it is unset).
std::string programFrom(const char* variable) {
  const char* program = std::getenv(variable);
  if (program == nullptr) ADD_FAILURE() << variable << " is not set";
  return program != nullptr ? program : "";
}

// Starts `args` (the program first) with this process's environment and
// `extraEnv` ("NAME=value"); -1 when it cannot start.
pid_t spawnHost(std::vector<std::string> args, const std::vector<std::string>& extraEnv = {}) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env(extraEnv);
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (args.empty() || posix_spawn(&pid, args[0].c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) {
    ADD_FAILURE() << "cannot start " << (args.empty() ? std::string() : args[0]);
    return -1;
  }
  return pid;
}

// Waits for a started host to end (killed after two minutes); its wait status.
int waitHost(pid_t pid) {
  if (pid < 0) return -1;
  int status = 0;
  const bool ended = waitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 120);
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    ADD_FAILURE() << "the host did not end";
  }
  return status;
}

std::string describe(int status) {
  if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  return "status " + std::to_string(status);
}

class ProcessExit : public KitTest {
 public:
  // Runs the cloud host program until it ends; its wait status.
  int runHost(const std::string& moment, const std::string& home, const ServiceProcess& service,
              const std::string& records) {
    return waitHost(spawnHost({programFrom("SPREVIAN_EXIT_HOST"), moment, home, service.host(), cert_.cert, records}));
  }

  Certificate cert_;
};

TEST_F(ProcessExit, AHostReturnsFromMainAtAnyMomentOfAPushedCloudTake) {
  // Before: a host returning while the take's token request was on its way
  // crashed at exit (a request's completion started a TLS connection on the
  // cloud loop as the TLS library was shut down, and a retried request
  // started a new thread during the exit).
  const json token = json::array({{{"token", json::object()}}});
  // The start-up's token expires within the hour: the take asks for another.
  const json slowToken =
      json::array({{{"token", {{"expire_in", 1800}}}}, {{"delay_ms", 4000}, {"token", json::object()}}});
  struct Case {
    const char* moment;  // where exit_host returns (see its usage)
    json script;         // the test service's script
    int runs;            // the crash itself depended on the threads' timing (five of six runs)
  };
  const Case cases[] = {
      {"token", {{"/auth/v2/createToken/app-1", slowToken}}, 3},
      {"starting", {{"/auth/v2/createToken/app-1", token}, {"ws", {{{"on_start", json::array()}}}}}, 1},
      {"streaming", {{"/auth/v2/createToken/app-1", token}, {"ws", {json::object()}}}, 1},
      {"result",
       {{"/auth/v2/createToken/app-1", token},
        {"ws", {{{"on_stop", {{{"wait_ms", 4000}}, {{"send", "result"}}, {{"send", "completed"}}}}}}}},
       1},
  };
  cert_ = makeCertificate(path("/tls"), "service");
  for (const Case& c : cases) {
    for (int run = 0; run < c.runs; ++run) {
      SCOPED_TRACE(std::string(c.moment) + ", run " + std::to_string(run + 1));
      const std::string dir = path(std::string("/") + c.moment + std::to_string(run));
      ServiceProcess service(dir + "/svc", c.script, &cert_);
      const int status = runHost(c.moment, dir + "/home", service, dir + "/svc/service-record.jsonl");
      ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
      EXPECT_EQ(WEXITSTATUS(status), 0) << "3: the moment never came; 4: kit threads left at exit; 1: the sanitizer";
    }
  }
}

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

TEST_F(ProcessExit, AnAppPushingPcmWhileMainEndsGetsNoEngineCallAfterTheExitHandler) {
  // Before: the host's audio thread went on calling doSetData while the
  // process ended: its chunks reached the engine after the engine's exit
  // handler (the stand-in logged pev_set_data after it in every run), and
  // on the real engine the call then crashed in the torn-down logger.
  // The stand-in's exit handler waits 300 ms for such a call: the host
  // pushes a chunk every 2 ms.
  struct Case {
    const char* how;  // exit_pcm_host ends main with `return` or `exit(0)`
  };
  const Case cases[] = {{"return"}, {"exit"}};
  const int kAtOnce = 2;  // hosts run side by side, as on a loaded device
  writeModelPackage(path("/bundle"), "en-US", PackageOptions{});
  const std::string program = programFrom("SPREVIAN_EXIT_PCM_HOST");
  for (const Case& c : cases) {
    std::vector<pid_t> pids;
    std::vector<std::string> logs;
    for (int i = 0; i < kAtOnce; ++i) {
      const std::string home = path("/pcm-" + std::string(c.how) + std::to_string(i));
      std::filesystem::create_directories(home);
      std::filesystem::copy(path("/bundle"), home + "/bundle", std::filesystem::copy_options::recursive);
      logs.push_back(home + "/engine.jsonl");
      pids.push_back(spawnHost({program, home, c.how},
                               {"PEV_RECORD_LOG=" + logs.back(), "PEV_RECORD_SCRIPT=" + home + "/none.json",
                                "PEV_RECORD_EXIT_WAIT_MS=300"}));
    }
    for (int i = 0; i < kAtOnce; ++i) {
      SCOPED_TRACE(std::string(c.how) + ", host " + std::to_string(i + 1));
      const int status = waitHost(pids[static_cast<size_t>(i)]);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << describe(status) << " (3: the take never started)";
      const ExitLog log = readExitLog(logs[static_cast<size_t>(i)]);
      EXPECT_GE(log.dataCalls, 1);
      EXPECT_TRUE(log.exited);
      EXPECT_EQ(log.callsAfterExit, 0);
    }
  }
}

TEST_F(ProcessExit, AnAppPushingPcmWhileMainEndsOnTheRealEngineExitsCleanly) {
  // The same host over the real engine: 0 crashes (the whole aim, 100 runs
  // of each shape, is measured by sprevian_exit_bench).
  const char* hows[] = {"return", "exit"};
  const int kAtOnce = 2;
  writeModelPackage(path("/bundle"), "en-US", PackageOptions{});
  const std::string program = programFrom("SPREVIAN_EXIT_PCM_HOST_ON_ENGINE");
  for (const char* how : hows) {
    std::vector<pid_t> pids;
    for (int i = 0; i < kAtOnce; ++i) {
      const std::string home = path("/engine-" + std::string(how) + std::to_string(i));
      std::filesystem::create_directories(home);
      std::filesystem::copy(path("/bundle"), home + "/bundle", std::filesystem::copy_options::recursive);
      pids.push_back(spawnHost({program, home, how}));
    }
    for (pid_t pid : pids) {
      SCOPED_TRACE(how);
      const int status = waitHost(pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << describe(status);
    }
  }
}

}  // namespace
}  // namespace testing
}  // namespace sprevian

// Ending the process while a host thread pushes PCM: runs exit_pcm_host over
// the real engine many times, three at once (as on a loaded device), with
// main returning (argument 0) or calling exit (argument 1), and counts the
// runs that did not end with status 0. The time is the wall time of three
// runs side by side.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testkit/model_folder.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kAtOnce = 3;

// A home folder with the English model installed where the kit looks for it.
std::string preparedHome(int slot) {
  const fs::path home = fs::temp_directory_path() / ("sprevian-exit-bench-" + std::to_string(slot));
  const fs::path folder = home / "Documents/model/pev/en-US";
  if (fs::exists(folder / "config")) return home.string();
  fs::remove_all(home);
  pev::testdata::ModelFolderSpec spec;
  spec.tag = "en-US";
  spec.language_models = false;
  std::string option, error;
  if (pev::testdata::write_model_folder(folder.string(), spec, option, error) != 0) return "";
  fs::rename(option, folder / "config");
  return home.string();
}

pid_t start(const std::string& home, const char* how) {
  std::vector<std::string> args = {SPREVIAN_EXIT_PCM_HOST, home, how};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  return posix_spawn(&pid, args[0].c_str(), nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

bool endedCleanly(pid_t pid) {
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_PushedPcmWhileMainEnds(benchmark::State& state) {
  const char* how = state.range(0) == 0 ? "return" : "exit";
  std::vector<std::string> homes;
  for (int i = 0; i < kAtOnce; ++i) homes.push_back(preparedHome(i));
  for (const auto& h : homes) {
    if (h.empty()) return state.SkipWithError("cannot write the model folder");
  }
  int64_t runs = 0, failed = 0;
  for (auto _ : state) {
    std::vector<pid_t> pids;
    for (const auto& h : homes) pids.push_back(start(h, how));
    for (pid_t pid : pids) {
      ++runs;
      if (!endedCleanly(pid)) ++failed;
    }
  }
  state.counters["runs"] = static_cast<double>(runs);
  state.counters["failed"] = static_cast<double>(failed);
}
// 34 rounds of three: 102 runs of each shape.
BENCHMARK(BM_PushedPcmWhileMainEnds)->Arg(0)->Arg(1)->Iterations(34)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

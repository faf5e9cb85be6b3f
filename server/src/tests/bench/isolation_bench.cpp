// One language's load or release beside another's live take, and the end
// of the process while other threads call the engine.
// - BM_PacedTakeBesideLoads/loads:N: an English real-time "freedom" take of
//   the realistic-size folder, 20 ms packets sent every 20 ms, while another
//   thread loads and releases the realistic-size Mandarin folder N times
//   (0: nothing else runs). Reports the slowest data call (ms) and how long
//   the loads and releases took together.
// - BM_ExitShape/shape/how: runs the host program pev_exit_host (its path in
//   PEV_EXIT_HOST) 100 times, four at once, pinned to two cores as a loaded
//   phone would be, main returning (how 0) or calling exit (how 1). Shapes:
//   0 a thread feeding packets, 1 a thread loading a language, 2 the same as
//   the engine's first load, 3 result calls and releases on other threads.
//   Reports the runs that did not exit 0.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "pev_api.h"
#include "testkit/audio.h"
#include "testkit/model_folder.h"
#include "testkit/scratch.h"

extern char** environ;

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr int kSeconds = 20;  // the English take

std::string write_folder(const std::string& dir, const std::string& tag, bool realistic) {
  pev::testdata::ModelFolderSpec spec;
  spec.tag = tag;
  spec.realistic_network = realistic;
  spec.coded = !realistic;
  spec.two_output = true;
  std::string config, error;
  if (pev::testdata::write_model_folder(dir, spec, config, error) != 0) std::abort();
  return config;
}

struct Folders {
  Folders() : dir("pev_isolation_bench_") {
    en = write_folder(dir.path() + "en", "en-US", true);
    zh = write_folder(dir.path() + "zh", "zh-cmn-Hans-CN", true);
    coded_en = write_folder(dir.path() + "coded_en", "en-US", false);
    coded_zh = write_folder(dir.path() + "coded_zh", "zh-cmn-Hans-CN", false);
    std::string err;
    std::vector<int16_t> one =
        asr::frontend::fixtures::synthesise("the quick brown fox jumps over the lazy dog", dir.path() + "s.wav", err);
    if (one.empty()) std::abort();
    one.resize(one.size() + 16000, 0);
    while (take.size() < kSeconds * 16000u) take.insert(take.end(), one.begin(), one.end());
    take.resize(kSeconds * 16000u);
  }
  pev::testdata::ScratchDir dir;
  std::string en, zh, coded_en, coded_zh;
  std::vector<int16_t> take;
};

Folders& folders() {
  static Folders& f = *new Folders;
  return f;
}

int call(int (*fn)(char*, int, const char*), const json& request) {
  std::vector<char> out(1 << 16);
  return fn(out.data(), static_cast<int>(out.size()), request.dump().c_str());
}

json load_request(const std::string& tag, const std::string& config) {
  return {{"lang", tag}, {"sample_rate", "16000"}, {"config_path", config}};
}

// The paced take; returns its slowest data call in ms.
double paced_take(const std::string& id) {
  const Folders& f = folders();
  std::vector<char> out(1 << 22);
  const json reset = {{"old_id", id}, {"new_id", id},   {"lang", "en-US"},  {"sample_rate", "16000"},
                      {"scale", 100}, {"looseness", 4}, {"realtime", true}, {"params", {{"mode", "freedom"}}}};
  if (pev_reset_session(out.data(), static_cast<int>(out.size()), reset.dump().c_str()) != 0) std::abort();
  double slowest = 0.0;
  auto tick = Clock::now();
  for (size_t at = 0; at < f.take.size(); at += 320) {
    std::this_thread::sleep_until(tick);
    tick += std::chrono::milliseconds(20);
    const size_t n = std::min<size_t>(320, f.take.size() - at);
    const json req = {{"lang", "en-US"},
                      {"uuid", id},
                      {"sample_rate", "16000"},
                      {"bool_last_packet", at + n >= f.take.size()},
                      {"wav_data_size", n * 2}};
    const std::string text = req.dump();
    const auto start = Clock::now();
    pev_set_data(out.data(), static_cast<int>(out.size()), text.c_str(),
                 reinterpret_cast<const char*>(f.take.data() + at));
    slowest = std::max(slowest, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  const json get = {{"lang", "en-US"}, {"uuid", id}, {"sample_rate", "16000"}};
  if (pev_get_result(out.data(), static_cast<int>(out.size()), get.dump().c_str()) != 0) std::abort();
  return slowest;
}

void BM_PacedTakeBesideLoads(benchmark::State& state) {
  const int loads = static_cast<int>(state.range(0));
  const Folders& f = folders();
  if (call(pev_init_model, load_request("en-US", f.en)) != 0) std::abort();
  if (call(pev_init_session, {{"lang", "en-US"}, {"sample_rate", "16000"}, {"uuid", "paced"}}) != 0) std::abort();
  double slowest = 0.0, busy_s = 0.0;
  for (auto _ : state) {
    std::thread other([&] {
      const auto start = Clock::now();
      for (int i = 0; i < loads; ++i) {
        if (call(pev_init_model, load_request("zh-cmn-Hans-CN", f.zh)) != 0) std::abort();
        call(pev_release_model, {{"lang", "zh-cmn-Hans-CN"}});
      }
      busy_s = std::chrono::duration<double>(Clock::now() - start).count();
    });
    slowest = std::max(slowest, paced_take("paced"));
    other.join();
  }
  state.counters["slowest_data_call_ms"] = slowest;
  state.counters["loads_and_releases_s"] = busy_s;
  pev_release_all();
}
BENCHMARK(BM_PacedTakeBesideLoads)->Arg(0)->Arg(3)->ArgName("loads")->Unit(benchmark::kSecond)->Iterations(1);

const char* const kShapes[] = {"feed", "load", "first-load", "release"};

pid_t spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

void BM_ExitShape(benchmark::State& state) {
  const char* host = std::getenv("PEV_EXIT_HOST");
  if (host == nullptr) {
    state.SkipWithError("PEV_EXIT_HOST is not set");
    return;
  }
  const std::string shape = kShapes[state.range(0)];
  const std::string how = state.range(1) == 0 ? "return" : "exit";
  const Folders& f = folders();
  constexpr int kRuns = 100, kAtOnce = 4;
  int failed = 0;
  for (auto _ : state) {
    for (int run = 0; run < kRuns; run += kAtOnce) {
      std::vector<pid_t> pids;
      for (int i = run; i < std::min(kRuns, run + kAtOnce); ++i) {
        const int delay = shape == "feed" ? 10 + i % 20 : i % 6;
        pids.push_back(
            spawn({"taskset", "-c", "0,1", host, shape, how, f.coded_en, f.coded_zh, std::to_string(delay)}));
      }
      for (pid_t pid : pids) {
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
      }
    }
  }
  state.counters["runs"] = kRuns;
  state.counters["failed_runs"] = failed;
}
BENCHMARK(BM_ExitShape)
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}})
    ->ArgNames({"shape", "how"})
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();

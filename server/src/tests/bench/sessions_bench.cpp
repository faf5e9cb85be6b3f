// Sessions side by side: N learners, each on a thread of its own, each
// with its own session of the realistic-size folder (random weights, the
// word branch on, one pool worker as the folder's option file asks), every
// one taking the same English "freedom" take of espeak-ng sentences.
// - BM_SessionsSideBySide: the take fed whole in one data call, or in 20 ms
//   packets at full speed, then the result. Reports the audio seconds
//   evaluated per wall second by all sessions together, and the wall time of
//   the slowest session; the throughput of N sessions over one session's is
//   the figure the README gives.
// - BM_SessionsAtMicrophonePace: 20 ms packets sent every 20 ms (real time
//   on), then the result: the longest wait of a result after its session's
//   last packet.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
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

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr int kSeconds = 30;  // each session's take
constexpr int kMaxSessions = 8;

struct Folder {
  Folder() : dir("pev_sessions_bench_") {
    pev::testdata::ModelFolderSpec spec;
    spec.realistic_network = true;
    spec.two_output = true;
    std::string error;
    if (pev::testdata::write_model_folder(dir.path() + "en", spec, config, error) != 0) std::abort();
    std::vector<char> out(4096);
    const json load = {{"lang", "en-US"}, {"sample_rate", "16000"}, {"config_path", config}};
    if (pev_init_model(out.data(), 4096, load.dump().c_str()) != 0) std::abort();
    for (int i = 0; i < kMaxSessions; ++i) {
      const json init = {{"lang", "en-US"}, {"sample_rate", "16000"}, {"uuid", id(i)}};
      if (pev_init_session(out.data(), 4096, init.dump().c_str()) != 0) std::abort();
    }
    std::string err;
    std::vector<int16_t> one =
        asr::frontend::fixtures::synthesise("the quick brown fox jumps over the lazy dog", dir.path() + "s.wav", err);
    if (one.empty()) std::abort();
    one.resize(one.size() + 16000, 0);  // a second of silence ends each sentence's segment
    while (take.size() < kSeconds * 16000u) take.insert(take.end(), one.begin(), one.end());
    take.resize(kSeconds * 16000u);
  }
  static std::string id(int i) { return "learner-" + std::to_string(i); }

  pev::testdata::ScratchDir dir;
  std::string config;
  std::vector<int16_t> take;
};

Folder& folder() {
  static Folder f;
  return f;
}

enum class Feed { kWhole, kPackets, kPaced };

// One learner's take; returns the seconds from its last packet's call to the
// result.
double one_take(int learner, Feed feed) {
  const Folder& f = folder();
  const std::string id = Folder::id(learner);
  std::vector<char> out(1 << 22);
  json reset = {{"old_id", id},
                {"new_id", id},
                {"lang", "en-US"},
                {"sample_rate", "16000"},
                {"scale", 100},
                {"looseness", 4},
                {"params", {{"mode", "freedom"}}}};
  if (feed == Feed::kPaced) reset["realtime"] = true;
  pev_reset_session(out.data(), static_cast<int>(out.size()), reset.dump().c_str());
  const size_t step = feed == Feed::kWhole ? f.take.size() : 320;
  auto tick = Clock::now();
  for (size_t at = 0; at < f.take.size(); at += step) {
    if (feed == Feed::kPaced) {
      std::this_thread::sleep_until(tick);
      tick += std::chrono::milliseconds(20);
    }
    const size_t n = std::min(step, f.take.size() - at);
    const json req = {{"lang", "en-US"},
                      {"uuid", id},
                      {"sample_rate", "16000"},
                      {"bool_last_packet", at + n >= f.take.size()},
                      {"wav_data_size", n * 2}};
    pev_set_data(out.data(), static_cast<int>(out.size()), req.dump().c_str(),
                 reinterpret_cast<const char*>(f.take.data() + at));
  }
  const auto last = Clock::now();
  const json get = {{"lang", "en-US"}, {"uuid", id}, {"sample_rate", "16000"}};
  if (pev_get_result(out.data(), static_cast<int>(out.size()), get.dump().c_str()) != 0) std::abort();
  return std::chrono::duration<double>(Clock::now() - last).count();
}

struct Round {
  double wall_s = 0.0;          // until every session had its result
  double slowest_result = 0.0;  // longest wait of a result after its last packet
};

Round run_sessions(int sessions, Feed feed) {
  std::vector<double> waits(static_cast<size_t>(sessions));
  std::vector<std::thread> learners;
  const auto start = Clock::now();
  for (int i = 0; i < sessions; ++i) {
    learners.emplace_back([i, feed, &waits] { waits[static_cast<size_t>(i)] = one_take(i, feed); });
  }
  for (std::thread& t : learners) t.join();
  Round r;
  r.wall_s = std::chrono::duration<double>(Clock::now() - start).count();
  r.slowest_result = *std::max_element(waits.begin(), waits.end());
  return r;
}

void BM_SessionsSideBySide(benchmark::State& state) {
  const int sessions = static_cast<int>(state.range(0));
  const Feed feed = state.range(1) == 0 ? Feed::kWhole : Feed::kPackets;
  folder();
  double audio = 0.0, wall = 0.0, slowest = 0.0;
  for (auto _ : state) {
    const Round r = run_sessions(sessions, feed);
    state.SetIterationTime(r.wall_s);
    audio += static_cast<double>(sessions) * kSeconds;
    wall += r.wall_s;
    slowest = std::max(slowest, r.wall_s);
  }
  state.counters["audio_s_per_wall_s"] = audio / wall;
  state.counters["slowest_session_s"] = slowest;
}
BENCHMARK(BM_SessionsSideBySide)
    ->ArgsProduct({{1, 2, 4, 8}, {0, 1}})
    ->ArgNames({"sessions", "packets"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

void BM_SessionsAtMicrophonePace(benchmark::State& state) {
  const int sessions = static_cast<int>(state.range(0));
  folder();
  double slowest = 0.0;
  for (auto _ : state) {
    const Round r = run_sessions(sessions, Feed::kPaced);
    state.SetIterationTime(r.wall_s);
    slowest = std::max(slowest, r.slowest_result);
  }
  state.counters["slowest_result_after_last_packet_s"] = slowest;
}
BENCHMARK(BM_SessionsAtMicrophonePace)
    ->Arg(1)
    ->Arg(8)
    ->ArgName("sessions")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();

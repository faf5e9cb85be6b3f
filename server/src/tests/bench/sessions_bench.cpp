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
// - BM_ZhFreeSpeechTake, BM_ZhFreeSpeechSessions: Mandarin "freedom" on the
//   generated Mandarin folder, one take of 60 s or 300 s (the cost of each
//   tenth of it, the longest data call), and 1 or 8 learners at once.
#include <benchmark/benchmark.h>

#include <time.h>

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

// Writes the generated folder of `spec` into `dir` as `name`, loads it and
// opens kMaxSessions sessions named by `id`; its option file.
template <class Id>
std::string load_with_sessions(const pev::testdata::ScratchDir& dir, const std::string& name,
                               const pev::testdata::ModelFolderSpec& spec, Id id) {
  std::string config;
  std::string error;
  if (pev::testdata::write_model_folder(dir.path() + name, spec, config, error) != 0) std::abort();
  std::vector<char> out(4096);
  const json load = {{"lang", spec.tag}, {"sample_rate", "16000"}, {"config_path", config}};
  if (pev_init_model(out.data(), 4096, load.dump().c_str()) != 0) std::abort();
  for (int i = 0; i < kMaxSessions; ++i) {
    const json init = {{"lang", spec.tag}, {"sample_rate", "16000"}, {"uuid", id(i)}};
    if (pev_init_session(out.data(), 4096, init.dump().c_str()) != 0) std::abort();
  }
  return config;
}

struct Folder {
  Folder() : dir("pev_sessions_bench_") {
    pev::testdata::ModelFolderSpec spec;
    spec.realistic_network = true;
    spec.two_output = true;
    config = load_with_sessions(dir, "en", spec, id);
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

// ---- Mandarin free speech on the generated folder ---------------------------

// The generated Mandarin folder (random weights, the word branch on): its
// network hears many characters of no meaning in espeak-ng Mandarin, each
// sentence followed by a second of silence, looped to the take's length.
struct ZhFolder {
  ZhFolder() : dir("pev_sessions_bench_zh_") {
    pev::testdata::ModelFolderSpec spec;
    spec.tag = kZhTag;
    spec.two_output = true;
    config = load_with_sessions(dir, "zh", spec, id);
    const std::string wav = dir.path() + "zh.wav";
    const std::string cmd = "espeak-ng -v cmn -w '" + wav + "' '今天天气很好，我们一起去公园散步吧。' >/dev/null 2>&1";
    std::vector<int16_t> one;
    int rate = 0;
    if (std::system(cmd.c_str()) != 0 || !asr::frontend::fixtures::read_wav(wav, one, rate)) std::abort();
    one = asr::frontend::fixtures::resample(one, rate, 16000);
    one.resize(one.size() + 16000, 0);
    while (take.size() < kLongest * 16000u) take.insert(take.end(), one.begin(), one.end());
    take.resize(kLongest * 16000u);
  }
  static std::string id(int i) { return "zh-learner-" + std::to_string(i); }
  static constexpr const char* kZhTag = "zh-cmn-Hans-CN";
  static constexpr size_t kLongest = 300;

  pev::testdata::ScratchDir dir;
  std::string config;
  std::vector<int16_t> take;
};

ZhFolder& zh_folder() {
  static ZhFolder f;
  return f;
}

double cpu_s(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// What one Mandarin free-speech take cost.
struct ZhTakeCost {
  std::vector<double> tenths_s;  // process CPU of each tenth of the packets (the worker's passes included)
  double longest_call_ms = 0.0;  // CPU of the calling thread in its longest data call
  double result_ms = 0.0;        // wall time of the result call
};

// One learner's take of `seconds` in 20 ms packets at full speed, not real
// time, then the result. The tenths are the process's CPU, so they are read
// only when the learner is alone.
ZhTakeCost zh_take(int learner, size_t seconds) {
  const ZhFolder& f = zh_folder();
  const std::string id = ZhFolder::id(learner);
  std::vector<char> out(1 << 22);
  const json reset = {{"old_id", id}, {"new_id", id},   {"lang", ZhFolder::kZhTag},       {"sample_rate", "16000"},
                      {"scale", 100}, {"looseness", 4}, {"params", {{"mode", "freedom"}}}};
  pev_reset_session(out.data(), static_cast<int>(out.size()), reset.dump().c_str());
  ZhTakeCost cost;
  const size_t total = seconds * 16000;
  const size_t packets = (total + 319) / 320;
  size_t packet = 0;
  double tenth_start = cpu_s(CLOCK_PROCESS_CPUTIME_ID);
  for (size_t at = 0; at < total; at += 320, ++packet) {
    const size_t n = std::min<size_t>(320, total - at);
    const json req = {{"lang", ZhFolder::kZhTag},
                      {"uuid", id},
                      {"sample_rate", "16000"},
                      {"bool_last_packet", at + n >= total},
                      {"wav_data_size", n * 2}};
    const std::string text = req.dump();
    const double call = cpu_s(CLOCK_THREAD_CPUTIME_ID);
    pev_set_data(out.data(), static_cast<int>(out.size()), text.c_str(),
                 reinterpret_cast<const char*>(f.take.data() + at));
    cost.longest_call_ms = std::max(cost.longest_call_ms, (cpu_s(CLOCK_THREAD_CPUTIME_ID) - call) * 1000.0);
    if ((packet + 1) * 10 / packets != packet * 10 / packets) {
      const double now = cpu_s(CLOCK_PROCESS_CPUTIME_ID);
      cost.tenths_s.push_back(now - tenth_start);
      tenth_start = now;
    }
  }
  const auto asked = Clock::now();
  const json get = {{"lang", ZhFolder::kZhTag}, {"uuid", id}, {"sample_rate", "16000"}};
  if (pev_get_result(out.data(), static_cast<int>(out.size()), get.dump().c_str()) != 0) std::abort();
  cost.result_ms = std::chrono::duration<double, std::milli>(Clock::now() - asked).count();
  return cost;
}

// One Mandarin free-speech take of 60 s or 300 s: its cost must not grow
// with the take. Counters: the process CPU of the cheapest and the dearest
// tenth of the packets and their ratio, the CPU per audio second, the
// calling thread's CPU in the longest data call, the result call's wall
// time.
void BM_ZhFreeSpeechTake(benchmark::State& state) {
  const size_t seconds = static_cast<size_t>(state.range(0));
  zh_folder();
  ZhTakeCost cost;
  for (auto _ : state) {
    const double start = cpu_s(CLOCK_PROCESS_CPUTIME_ID);
    cost = zh_take(0, seconds);
    state.SetIterationTime(cpu_s(CLOCK_PROCESS_CPUTIME_ID) - start);
  }
  const auto [cheapest, dearest] = std::minmax_element(cost.tenths_s.begin(), cost.tenths_s.end());
  double all = 0.0;
  for (double t : cost.tenths_s) all += t;
  state.counters["cheapest_tenth_s"] = *cheapest;
  state.counters["dearest_tenth_s"] = *dearest;
  state.counters["dearest_over_cheapest"] = *dearest / *cheapest;
  state.counters["ms_per_audio_s"] = all * 1000.0 / static_cast<double>(seconds);
  state.counters["longest_call_cpu_ms"] = cost.longest_call_ms;
  state.counters["result_ms"] = cost.result_ms;
  std::string tenths;
  for (double t : cost.tenths_s) tenths += (tenths.empty() ? "" : " ") + std::to_string(t).substr(0, 5);
  state.SetLabel(tenths);
}
BENCHMARK(BM_ZhFreeSpeechTake)
    ->Arg(60)
    ->Arg(300)
    ->ArgName("seconds")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// 1 or 8 learners, each on a thread of its own, each taking 60 s of
// Mandarin free speech: the audio seconds evaluated per wall second by all
// of them, and the longest data call's CPU among them.
void BM_ZhFreeSpeechSessions(benchmark::State& state) {
  const int sessions = static_cast<int>(state.range(0));
  constexpr size_t kTakeSeconds = 60;
  zh_folder();
  double wall = 0.0, longest = 0.0;
  for (auto _ : state) {
    std::vector<ZhTakeCost> costs(static_cast<size_t>(sessions));
    std::vector<std::thread> learners;
    const auto start = Clock::now();
    for (int i = 0; i < sessions; ++i) {
      learners.emplace_back([i, &costs] { costs[static_cast<size_t>(i)] = zh_take(i, kTakeSeconds); });
    }
    for (std::thread& t : learners) t.join();
    const double w = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(w);
    wall += w;
    for (const ZhTakeCost& c : costs) longest = std::max(longest, c.longest_call_ms);
  }
  state.counters["audio_s_per_wall_s"] =
      static_cast<double>(sessions) * kTakeSeconds * static_cast<double>(state.iterations()) / wall;
  state.counters["longest_call_cpu_ms"] = longest;
}
BENCHMARK(BM_ZhFreeSpeechSessions)
    ->Arg(1)
    ->Arg(8)
    ->ArgName("sessions")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();

// The data call that brings a take's last packet, at two take lengths: its
// cost must not grow with the take. The take before it is fed whole chunks
// at a time and recognised (not timed); the last packet then completes the
// take's last chunk alone, so its call takes that chunk, runs its intake and
// leaves its recognition (which reads the whole take) to the worker pool.
// Timed (manual time): the calling thread's CPU in that call; "max_ms" is
// the dearest of the iterations.
//
// Takes of "freedom", not real-time: sentences of coded words, each followed
// by a second of silence, on the coded English folder; the same on the
// generated English folder (random weights).
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pev_api.h"
#include "testkit/coded_audio.h"
#include "testkit/model_folder.h"
#include "testkit/scratch.h"
#include "tests/engine_sessions.h"

namespace {

using nlohmann::json;

constexpr size_t kRate = 16000;
constexpr size_t kPacket = 320;  // samples of a 20 ms packet

double thread_cpu_s() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// An English folder (coded or generated) loaded with one session, and 600 s
// of coded sentences.
struct Folder {
  explicit Folder(bool coded) : dir("pev_last_packet_bench_") {
    pev::testdata::ModelFolderSpec spec;
    spec.tag = "en-US";
    spec.coded = coded;
    std::string error;
    if (pev::testdata::write_model_folder(dir.path() + "folder", spec, config, error) != 0) std::abort();
    using pev::testdata::coded_word;
    pev::testdata::CodedTake sentence;
    sentence.tail_frames = 100;
    sentence.words = {coded_word({"hh", "ax", "l", "ow"}, {"hello"}),
                      coded_word({"w", "er", "l", "d"}, {"wor@@", "ld"}), coded_word({"g", "uh", "d"}, {"good"}),
                      coded_word({"m", "ao", "r", "n", "ih", "ng"}, {"morning"})};
    const std::vector<int16_t> one = pev::testdata::coded_take("en-US", sentence).samples;
    if (one.empty()) std::abort();
    while (samples.size() < 600 * kRate) samples.insert(samples.end(), one.begin(), one.end());
    samples.resize(600 * kRate);
  }
  void load() const {
    std::vector<char> out(4096);
    const json request = {{"lang", "en-US"}, {"sample_rate", "16000"}, {"config_path", config}};
    if (pev_init_model(out.data(), 4096, request.dump().c_str()) != 0) std::abort();
    pev_init_session(out.data(), 4096, R"({"lang":"en-US","sample_rate":"16000","uuid":"last"})");
  }
  void release() const {
    std::vector<char> out(4096);
    pev_release_model(out.data(), 4096, R"({"lang":"en-US"})");
  }
  pev::testdata::ScratchDir dir;
  std::string config;
  std::vector<int16_t> samples;
};

// The folder, loaded (one at a time).
Folder& loaded(bool coded) {
  static Folder* folders[2] = {nullptr, nullptr};
  static Folder* current = nullptr;
  Folder*& f = folders[coded ? 1 : 0];
  if (f == nullptr) f = new Folder(coded);
  if (current != f) {
    if (current != nullptr) current->release();
    f->load();
    current = f;
  }
  return *f;
}

int data_call(std::vector<char>& out, const int16_t* samples, size_t n, bool last) {
  const json request = {{"lang", "en-US"},
                        {"uuid", "last"},
                        {"sample_rate", "16000"},
                        {"bool_last_packet", last},
                        {"wav_data_size", n * 2}};
  return pev_set_data(out.data(), static_cast<int>(out.size()), request.dump().c_str(),
                      reinterpret_cast<const char*>(samples));
}

// Args: take seconds, folder (1 coded, 0 generated).
void BM_LastPacketCall(benchmark::State& state) {
  const size_t take = static_cast<size_t>(state.range(0)) * kRate;
  Folder& f = loaded(state.range(1) != 0);
  std::vector<char> out(1 << 20);
  const json reset = {{"old_id", "last"},
                      {"new_id", "last"},
                      {"lang", "en-US"},
                      {"sample_rate", "16000"},
                      {"scale", 100},
                      {"looseness", 4},
                      {"params", {{"mode", "freedom"}}}};
  double worst = 0.0;
  for (auto _ : state) {
    if (pev_reset_session(out.data(), static_cast<int>(out.size()), reset.dump().c_str()) != 0) {
      state.SkipWithError(out.data());
      break;
    }
    const size_t chunk = static_cast<size_t>(pevtest::session_named("last")->chunk_length());
    const size_t before = (take - kPacket) / chunk * chunk;
    for (size_t at = 0; at < before; at += 10 * chunk) {
      data_call(out, f.samples.data() + at, std::min(10 * chunk, before - at), false);
      pevtest::wait_for_worker_passes();
    }
    const double cpu = thread_cpu_s();
    const int rc = data_call(out, f.samples.data() + before, kPacket, true);
    const double cpu_s = thread_cpu_s() - cpu;
    state.SetIterationTime(cpu_s);
    worst = std::max(worst, cpu_s * 1000.0);
    if (rc != 0) {
      state.SkipWithError(out.data());
      break;
    }
    pevtest::wait_for_worker_passes();
    pev_get_result(out.data(), static_cast<int>(out.size()), R"({"lang":"en-US","sample_rate":"16000","uuid":"last"})");
  }
  state.counters["max_ms"] = worst;
}
BENCHMARK(BM_LastPacketCall)
    ->ArgsProduct({{60, 600}, {1, 0}})
    ->ArgNames({"seconds", "coded"})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();

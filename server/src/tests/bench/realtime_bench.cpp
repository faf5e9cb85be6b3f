// Real-time takes through the exported functions, one core: every 20 ms
// packet of a long take is recognised and answered with a partial result.
// The cost per second of audio must not grow with the take: each take runs
// at two lengths, and the counters give the CPU time of the data calls per
// second of audio over the whole take and over its last 60 s.
//
// The partial pass of free speech is also measured alone, at two lengths of
// the words heard, and the English recite partial pass late in a take at
// two take lengths.
//
// Takes: coded folders (the engine hears what the take sounds: sentences of
// twelve coded words with 200 ms pauses, each followed by a second of
// silence, about 1.3 words a second) in English "freedom", "chapter" (read
// right; its limit is 300 s) and "recite", Mandarin "freedom"; the generated
// folder's random network on espeak-ng speech in English "freedom" (it hears
// many short words of no meaning).
#include <benchmark/benchmark.h>
#include <atomic>

#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "evaluation/process.h"
#include "pev_api.h"
#include "postprocess/scoring/post_packet.h"
#include "testkit/audio.h"
#include "testkit/coded_audio.h"
#include "testkit/model_folder.h"
#include "testkit/records.h"
#include "testkit/scratch.h"
#include "tests/engine_sessions.h"

namespace {

using nlohmann::json;

constexpr size_t kRate = 16000;
constexpr size_t kPacket = 320;  // samples of a 20 ms packet

// CPU of the whole process: the data calls' own threads and the worker
// pool, which runs the parts of passes the calls hand over.
double process_cpu_s() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double wall_s() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// A folder and the audio of its longest take.
struct Folder {
  Folder(const std::string& tag, bool coded) : tag(tag), dir("pev_realtime_bench_") {
    pev::testdata::ModelFolderSpec spec;
    spec.tag = tag;
    spec.coded = coded;
    spec.two_output = true;
    std::string error;
    if (pev::testdata::write_model_folder(dir.path() + "folder", spec, config, error) != 0) std::abort();
    const std::vector<int16_t> one = coded ? coded_sentence() : spoken_sentence();
    if (one.empty()) std::abort();
    sentence_samples = one.size();
    while (samples.size() < 600 * kRate) samples.insert(samples.end(), one.begin(), one.end());
    samples.resize(600 * kRate);
  }
  std::vector<int16_t> coded_sentence() const {
    using pev::testdata::coded_word;
    const std::vector<pev::testdata::CodedWord> words =
        tag == "en-US"
            ? std::vector<pev::testdata::CodedWord>{coded_word({"hh", "ax", "l", "ow"}, {"hello"}),
                                                    coded_word({"w", "er", "l", "d"}, {"wor@@", "ld"}),
                                                    coded_word({"g", "uh", "d"}, {"good"}),
                                                    coded_word({"m", "ao", "r", "n", "ih", "ng"}, {"morning"}),
                                                    coded_word({"dh", "ax"}, {"the"})}
            : std::vector<pev::testdata::CodedWord>{coded_word({"n", "i2", "h", "ao3"}, {"你", "好"}),
                                                    coded_word({"zh", "ong1", "g", "uo2"}, {"中", "国"}),
                                                    coded_word({"w", "o3", "m", "en0"}, {"我", "们"})};
    pev::testdata::CodedTake sentence;
    sentence.tail_frames = 100;
    for (size_t i = 0; i < 12; ++i) sentence.words.push_back(words[i % words.size()]);
    return pev::testdata::coded_take(tag, sentence).samples;
  }
  std::vector<int16_t> spoken_sentence() {
    std::string err;
    std::vector<int16_t> s = asr::frontend::fixtures::synthesise(
        "the quick brown fox jumps over the lazy dog. she sells sea shells by the sea shore.", dir.path() + "s.wav",
        err);
    s.resize(s.size() + kRate, 0);
    return s;
  }
  // The text the coded take reads, for `seconds` of it.
  std::string read_text(size_t seconds) const {
    const std::string sentence = tag == "en-US"
                                     ? "hello world good morning the hello world good morning the hello world. "
                                     : "你好中国我们你好中国我们你好中国我们。";
    std::string text;
    for (size_t i = 0; i <= seconds * kRate / sentence_samples; ++i) text += sentence;
    return text;
  }
  void load() const {
    std::vector<char> out(4096);
    const json request = {{"lang", tag}, {"sample_rate", "16000"}, {"config_path", config}};
    if (pev_init_model(out.data(), 4096, request.dump().c_str()) != 0) std::abort();
    const json session = {{"lang", tag}, {"sample_rate", "16000"}, {"uuid", "rt"}};
    pev_init_session(out.data(), 4096, session.dump().c_str());
  }
  void release() const {
    std::vector<char> out(4096);
    const json request = {{"lang", tag}, {"sample_rate", "16000"}, {"config_path", config}};
    pev_release_model(out.data(), 4096, request.dump().c_str());
  }
  std::string tag, config;
  pev::testdata::ScratchDir dir;
  std::vector<int16_t> samples;
  size_t sentence_samples = 1;
};

// Folders: 0 coded English, 1 coded Mandarin, 2 generated English. A
// language holds one folder at a time.
Folder& loaded_folder(int which) {
  static std::map<std::string, Folder*> loaded;  // by language
  static Folder* folders[3] = {nullptr, nullptr, nullptr};
  if (folders[which] == nullptr) {
    folders[which] = new Folder(which == 1 ? "zh-cmn-Hans-CN" : "en-US", which != 2);
  }
  Folder& f = *folders[which];
  Folder*& current = loaded[f.tag];
  if (current != &f) {
    if (current != nullptr) current->release();
    f.load();
    current = &f;
  }
  return f;
}

struct TakeKind {
  const char* name;
  int folder;
  const char* mode;
  bool reads_text;
  bool realtime = true;
};
// Takes 5 to 9 are takes of the first kinds without real time: what the
// data calls cost without partial results. Take 10 is Mandarin "recite".
const TakeKind kTakes[] = {{"coded_en_freedom", 0, "freedom", false},
                           {"coded_en_chapter", 0, "chapter", true},
                           {"coded_en_recite", 0, "recite", true},
                           {"coded_zh_freedom", 1, "freedom", false},
                           {"generated_en_freedom", 2, "freedom", false},
                           {"coded_en_freedom_plain", 0, "freedom", false, false},
                           {"coded_zh_freedom_plain", 1, "freedom", false, false},
                           {"generated_en_freedom_plain", 2, "freedom", false, false},
                           {"coded_en_chapter_plain", 0, "chapter", true, false},
                           {"coded_en_recite_plain", 0, "recite", true, false},
                           {"coded_zh_recite", 1, "recite", true}};

// One real-time take of `seconds`, last packet flagged. Counters: the
// process's CPU ms per second of audio over the take (`ms_per_audio_s`) and
// over its last 60 s without the last packet (`last_60s_ms_per_audio_s`),
// the last packet's call (`last_packet_ms`, its CPU), the wall time from the
// last packet's call to the result (`result_after_last_ms`: the final pass
// the call handed over and the evaluation; the last packet is sent once the
// passes before it have ended, as at a microphone's pace) and the words of
// the last partial.
void BM_RealtimeTake(benchmark::State& state) {
  const TakeKind& kind = kTakes[state.range(0)];
  const size_t seconds = static_cast<size_t>(state.range(1));
  Folder& f = loaded_folder(kind.folder);
  json params = {{"mode", kind.mode}};
  if (kind.reads_text) params["refText"] = f.read_text(seconds);
  const json reset = {{"old_id", "rt"},
                      {"new_id", "rt"},
                      {"lang", f.tag},
                      {"sample_rate", "16000"},
                      {"scale", 100},
                      {"looseness", 4},
                      {"realtime", kind.realtime},
                      {"params", params}};
  const json get = {{"lang", f.tag}, {"sample_rate", "16000"}, {"uuid", "rt"}};
  const size_t total = seconds * kRate;
  const size_t last_minute = total - std::min(total, 60 * kRate);
  std::vector<char> out(1024000);
  double whole = 0.0, tail = 0.0, last = 0.0, result_wait = 0.0;
  json last_partial;
  for (auto _ : state) {
    if (pev_reset_session(out.data(), static_cast<int>(out.size()), reset.dump().c_str()) != 0) {
      state.SkipWithError(out.data());
      return;
    }
    whole = tail = last = 0.0;
    // The process's CPU from the first packet on, the worker's passes
    // included: also what it does between two calls and before the last.
    const double first = process_cpu_s();
    double minute = 0.0;  // when the last 60 s began
    bool in_last_minute = false;
    for (size_t at = 0; at < total; at += kPacket) {
      const size_t n = std::min(kPacket, total - at);
      const bool flagged = at + kPacket >= total;
      const json req = {{"lang", f.tag},
                        {"uuid", "rt"},
                        {"sample_rate", "16000"},
                        {"bool_last_packet", flagged},
                        {"wav_data_size", n * 2}};
      const std::string text = req.dump();
      if (at >= last_minute && !in_last_minute) {
        in_last_minute = true;
        minute = process_cpu_s();
      }
      // A microphone's pace lets recognition keep up: the last packet comes
      // once the passes of the packets before it have ended.
      if (flagged) {
        pevtest::wait_for_worker_passes();
        tail = process_cpu_s() - minute;
      }
      const double start = process_cpu_s();
      pev_set_data(out.data(), static_cast<int>(out.size()), text.c_str(),
                   reinterpret_cast<const char*>(f.samples.data() + at));
      if (flagged) last = process_cpu_s() - start;
    }
    whole = process_cpu_s() - first;
    state.SetIterationTime(whole);
    last_partial = json::parse(out.data(), nullptr, false);
    const double asked = wall_s();
    pev_get_result(out.data(), static_cast<int>(out.size()), get.dump().c_str());
    result_wait = wall_s() - asked;
  }
  state.counters["ms_per_audio_s"] = whole * 1000.0 / static_cast<double>(seconds);
  state.counters["last_60s_ms_per_audio_s"] = tail * 1000.0 / static_cast<double>(std::min<size_t>(seconds, 60));
  state.counters["last_packet_ms"] = last * 1000.0;
  state.counters["result_after_last_ms"] = result_wait * 1000.0;
  const json words =
      last_partial.is_object() ? last_partial.value("result", json::object()).value("wordInfo", json()) : json();
  state.counters["partial_words"] = words.is_array() ? static_cast<double>(words.size()) : 0.0;
  state.SetLabel(kind.name);
}
BENCHMARK(BM_RealtimeTake)
    ->ArgsProduct({{0, 3, 4}, {60, 600}})
    ->Args({1, 60})
    ->Args({1, 300})
    ->Args({2, 60})
    ->Args({2, 600})
    ->ArgsProduct({{5, 6, 7}, {60, 600}})
    ->Args({8, 60})
    ->Args({8, 300})
    ->ArgsProduct({{9, 10}, {60, 600}})
    ->ArgNames({"take", "seconds"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// "recite" late in a take (English with the word branch, or Mandarin): the
// coded take reads its text for `seconds`; the data calls of its last 10 s
// are timed (process CPU, the worker's passes included), and the counter
// gives the CPU per recognised chunk (640 ms: one recognition and one
// partial pass each). Every partial pass maps the whole take heard so far,
// so what grows with the take is that mapping; recognition costs the same
// per chunk.
void recite_partial_pass(benchmark::State& state, int folder) {
  const size_t seconds = static_cast<size_t>(state.range(0));
  constexpr size_t kTimed = 10;
  Folder& f = loaded_folder(folder);
  const json reset = {{"old_id", "rt"},   {"new_id", "rt"},
                      {"lang", f.tag},    {"sample_rate", "16000"},
                      {"scale", 100},     {"looseness", 4},
                      {"realtime", true}, {"params", {{"mode", "recite"}, {"refText", f.read_text(seconds)}}}};
  const size_t total = seconds * kRate;
  const size_t timed_from = total - kTimed * kRate;
  std::vector<char> out(1024000);
  double timed = 0.0;
  for (auto _ : state) {
    if (pev_reset_session(out.data(), static_cast<int>(out.size()), reset.dump().c_str()) != 0) {
      state.SkipWithError(out.data());
      return;
    }
    double start = 0.0;
    for (size_t at = 0; at < total; at += kPacket) {
      if (at == timed_from) {
        pevtest::wait_for_worker_passes();
        start = process_cpu_s();
      }
      const json req = {{"lang", f.tag},
                        {"uuid", "rt"},
                        {"sample_rate", "16000"},
                        {"bool_last_packet", false},
                        {"wav_data_size", kPacket * 2}};
      pev_set_data(out.data(), static_cast<int>(out.size()), req.dump().c_str(),
                   reinterpret_cast<const char*>(f.samples.data() + at));
    }
    pevtest::wait_for_worker_passes();
    timed = process_cpu_s() - start;
    state.SetIterationTime(timed);
  }
  // 640 ms of audio a chunk.
  state.counters["ms_per_chunk"] = timed * 1000.0 / (static_cast<double>(kTimed) / 0.64);
  const json last = json::parse(out.data(), nullptr, false);
  const json words = last.is_object() ? last.value("result", json::object()).value("wordInfo", json()) : json();
  state.counters["partial_words"] = words.is_array() ? static_cast<double>(words.size()) : 0.0;
}
// English (folder 0) and Mandarin (folder 1), registered alike.
[[maybe_unused]] const bool kRecitePartialPasses = [] {
  for (const auto& [name, folder] : {std::pair<const char*, int>{"BM_RecitePartialPass", 0},
                                     std::pair<const char*, int>{"BM_ZhRecitePartialPass", 1}}) {
    benchmark::RegisterBenchmark(name, recite_partial_pass, folder)
        ->Arg(120)
        ->Arg(480)
        ->ArgName("seconds")
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
  }
  return true;
}();

// The partial pass of free speech alone, after one more pass heard the last
// of `words` words again differently (as the words of a segment being
// spoken change from chunk to chunk): only that word is parsed, scored and
// written; the document itself is made of the text kept for the others.
// The two lengths differ only by comparing the words that stayed and by
// joining the kept text.
void BM_FreeSpeechPartialPass(benchmark::State& state) {
  pev::Option option;
  option.lang = "en-US";
  option.log_level = 2;
  pev::PostPacket packet(&option, nullptr, pev::Logger(), pev::Logger());
  pev::EvalResources r;
  r.option = &option;
  r.post_packet = &packet;
  pev::Process p(r);
  pev::TakeConfig take;
  take.mode = "freedom";
  p.reset(take);
  std::vector<pev::WordInfo>& words = p.words();
  for (int i = 0; i < state.range(0); ++i) {
    const int t = 400 + i * 600;
    pev::WordInfo w = pev::testkit::holder_word(
        "hello", {pev::testkit::phone("hh", t, t + 100, 0), pev::testkit::phone("ow", t + 100, t + 200, 0)}, 0);
    for (pev::PhoneInfo& ph : w.syllables[0].phones) ph.gwpp_ = -1.0f;
    w.ref_text = i % 12 == 11 ? "hello." : "hello";
    w.sent_end = i % 12 == 11;
    words.push_back(w);
  }
  std::atomic<bool> run{true};
  pev::PartialShape shape;
  shape.as_text = true;
  json result = json::object();
  p.partialprocess(&run, result, 0, shape);
  bool again = false;
  for (auto _ : state) {
    state.PauseTiming();
    p.words().back().label = again ? "hello" : "yellow";
    again = !again;
    result = json::object();
    state.ResumeTiming();
    p.partialprocess(&run, result, 0, shape);
  }
  state.counters["written"] = static_cast<double>(p.partial_words_written());
}
BENCHMARK(BM_FreeSpeechPartialPass)->Arg(300)->Arg(3000)->ArgName("words")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

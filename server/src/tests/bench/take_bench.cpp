// Whole takes through the exported functions on the realistic-size folder
// (12 blocks, output size 256, 4 heads), one core:
// - pev_set_data per 20 ms packet that completes no recognition chunk, with
//   a 4 KiB reply buffer and with the host kit's 1,024,000-byte buffer (the
//   engine zero-fills the whole buffer for every reply);
// - pev_get_result after the last packet of a 10 s English "sentence" take,
//   real-time off and on;
// - a reset at the largest reference texts each mode accepts;
// - the partial evaluation of one pass over a 300-word chapter (the whole
//   word list is parsed and scored again at every pass);
// - the result call of 600 s takes (coded and generated folders);
// - the longest data call of a spoken take fed at the pace of a microphone;
// - a data request of many keys.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "engine.h"
#include "evaluation/process.h"
#include "pev_api.h"
#include "postprocess/scoring/post_packet.h"
#include "session.h"
#include "testkit/audio.h"
#include "testkit/coded_audio.h"
#include "testkit/model_folder.h"
#include "testkit/records.h"
#include "testkit/scratch.h"

namespace {

using nlohmann::json;

struct Language {
  Language() : dir("pev_take_bench_") {
    pev::testdata::ModelFolderSpec spec;
    spec.realistic_network = true;
    std::string error;
    if (pev::testdata::write_model_folder(dir.path() + "en", spec, config, error) != 0) std::abort();
    std::vector<char> out(4096);
    const json load = {{"lang", "en-US"}, {"sample_rate", "16000"}, {"config_path", config}};
    if (pev_init_model(out.data(), 4096, load.dump().c_str()) != 0) std::abort();
    pev_init_session(out.data(), 4096, R"({"lang":"en-US","sample_rate":"16000","uuid":"b"})");
    // Ten seconds of espeak-ng speech (repeated sentences).
    std::string err;
    const std::vector<int16_t> one =
        asr::frontend::fixtures::synthesise("the quick brown fox jumps over the lazy dog", dir.path() + "s.wav", err);
    while (speech.size() < 160000 && !one.empty()) speech.insert(speech.end(), one.begin(), one.end());
    speech.resize(160000);
  }
  pev::testdata::ScratchDir dir;
  std::string config;
  std::vector<int16_t> speech;
};

Language& language() {
  static Language l;
  return l;
}

void reset(const std::string& id, bool realtime) {
  json req = {{"old_id", id},
              {"new_id", id},
              {"lang", "en-US"},
              {"sample_rate", "16000"},
              {"scale", 100},
              {"looseness", 4},
              {"params", {{"mode", "sentence"}, {"refText", "the quick brown fox jumps over the lazy dog"}}}};
  if (realtime) req["realtime"] = true;
  std::vector<char> out(4096);
  pev_reset_session(out.data(), 4096, req.dump().c_str());
}

int send(const std::vector<int16_t>& s, size_t at, size_t n, bool last, std::vector<char>& out) {
  const json req = {
      {"lang", "en-US"}, {"uuid", "b"}, {"sample_rate", "16000"}, {"bool_last_packet", last}, {"wav_data_size", n * 2}};
  return pev_set_data(out.data(), static_cast<int>(out.size()), req.dump().c_str(),
                      reinterpret_cast<const char*>(s.data() + at));
}

// Packets that complete no chunk: a fresh take gets 20 ms packets until
// just before its first chunk fills.
void BM_SetDataPacket(benchmark::State& state) {
  Language& l = language();
  std::vector<char> out(static_cast<size_t>(state.range(0)));
  size_t at = 0;
  reset("b", false);
  for (auto _ : state) {
    if (at + 320 >= 10960) {
      state.PauseTiming();
      reset("b", false);
      at = 0;
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(send(l.speech, 4000 + at, 320, false, out));
    at += 320;
  }
}
BENCHMARK(BM_SetDataPacket)->Arg(4096)->Arg(1024000)->Unit(benchmark::kMicrosecond);

// The result after the last packet of a 10 s take.
void BM_GetResultAfterTenSeconds(benchmark::State& state) {
  Language& l = language();
  const bool realtime = state.range(0) != 0;
  std::vector<char> out(1024000);
  const std::string get = R"({"lang":"en-US","sample_rate":"16000","uuid":"b"})";
  for (auto _ : state) {
    state.PauseTiming();
    reset("b", realtime);
    for (size_t at = 0; at < l.speech.size(); at += 320) send(l.speech, at, 320, at + 320 >= l.speech.size(), out);
    state.ResumeTiming();
    benchmark::DoNotOptimize(pev_get_result(out.data(), static_cast<int>(out.size()), get.c_str()));
  }
}
BENCHMARK(BM_GetResultAfterTenSeconds)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

// ---- The longest data call of a take ----------------------------------------

// Seconds of CPU the calling thread has used.
double thread_cpu_s() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Spoken sentences, each followed by a second of silence (so that each ends
// a segment: its rescoring runs), repeated to `seconds`.
const std::vector<int16_t>& sentences_of(int seconds) {
  static std::vector<int16_t> one;
  static std::vector<int16_t> take;
  if (one.empty()) {
    std::string err;
    one = asr::frontend::fixtures::synthesise("the quick brown fox jumps over the lazy dog",
                                              language().dir.path() + "sentence.wav", err);
    one.resize(one.size() + 16000, 0);
  }
  take.clear();
  while (take.size() < static_cast<size_t>(seconds) * 16000u) take.insert(take.end(), one.begin(), one.end());
  take.resize(static_cast<size_t>(seconds) * 16000u);
  return take;
}

// A "chapter" take of `range(0)` seconds in 20 ms packets sent every 20 ms,
// as a microphone delivers them, real time off or on (`range(1)`); the last
// packet is flagged. Reports the longest call's CPU time on the calling
// thread and its wall time, and how many calls took over 100 ms. The result
// call that follows is not timed.
void BM_LongestPacket(benchmark::State& state) {
  const int seconds = static_cast<int>(state.range(0));
  const bool realtime = state.range(1) != 0;
  const std::vector<int16_t>& speech = sentences_of(seconds);
  std::string text;
  for (int i = 0; i <= seconds / 3; ++i) text += "the quick brown fox jumps over the lazy dog ";
  std::vector<char> out(1024000);
  const std::string get = R"({"lang":"en-US","sample_rate":"16000","uuid":"b"})";
  double cpu_max = 0.0, wall_max = 0.0, over = 0.0;
  for (auto _ : state) {
    json req = {{"old_id", "b"},
                {"new_id", "b"},
                {"lang", "en-US"},
                {"sample_rate", "16000"},
                {"scale", 100},
                {"looseness", 4},
                {"params", {{"mode", "chapter"}, {"refText", text}}}};
    if (realtime) req["realtime"] = true;
    pev_reset_session(out.data(), static_cast<int>(out.size()), req.dump().c_str());
    auto tick = std::chrono::steady_clock::now();
    for (size_t at = 0; at < speech.size(); at += 320) {
      std::this_thread::sleep_until(tick);
      tick += std::chrono::milliseconds(20);
      const double cpu = thread_cpu_s();
      const auto wall = std::chrono::steady_clock::now();
      send(speech, at, 320, at + 320 >= speech.size(), out);
      const double wall_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall).count();
      const double cpu_ms = (thread_cpu_s() - cpu) * 1000.0;
      cpu_max = std::max(cpu_max, cpu_ms);
      wall_max = std::max(wall_max, wall_ms);
      over += wall_ms > 100.0 || cpu_ms > 100.0 ? 1.0 : 0.0;
    }
    state.PauseTiming();
    pev_get_result(out.data(), static_cast<int>(out.size()), get.c_str());
    state.ResumeTiming();
  }
  state.counters["max_packet_cpu_ms"] = cpu_max;
  state.counters["max_packet_wall_ms"] = wall_max;
  state.counters["calls_over_100ms"] = over / static_cast<double>(state.iterations());
}
BENCHMARK(BM_LongestPacket)
    ->ArgsProduct({{10, 40}, {0, 1}})
    ->ArgNames({"seconds", "realtime"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

// A data request with `range(0)` keys besides its own: parsing it must cost
// in proportion to its size.
void BM_SetDataRequestKeys(benchmark::State& state) {
  Language& l = language();
  json req = {
      {"lang", "en-US"}, {"uuid", "b"}, {"sample_rate", "16000"}, {"bool_last_packet", false}, {"wav_data_size", 640}};
  for (int64_t i = 0; i < state.range(0); ++i) req["k" + std::to_string(i)] = i;
  const std::string text = req.dump();
  std::vector<char> out(4096);
  reset("b", false);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        pev_set_data(out.data(), 4096, text.c_str(), reinterpret_cast<const char*>(l.speech.data())));
  }
  state.counters["request_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_SetDataRequestKeys)->Arg(20000)->Arg(80000)->Unit(benchmark::kMillisecond);

// English words repeated up to `bytes` (cut at a word's end).
std::string words_of(size_t bytes) {
  const std::string sentence = "the quick brown fox jumps over the lazy dog ";
  std::string text;
  while (text.size() + sentence.size() <= bytes) text += sentence;
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// A reset at the largest texts a mode accepts: "word" and "sentence" texts
// and a "chapter" at their bounds, and "qa" with the most answers of the
// largest total size (each answer a tenth of a sentence's bound).
void BM_ResetAtTheBound(benchmark::State& state) {
  language();
  json params;
  switch (state.range(0)) {
    case 0:
      params = {{"mode", "word"}, {"refText", words_of(pev::kMaxWordReferenceBytes)}};
      break;
    case 1:
      params = {{"mode", "sentence"}, {"refText", words_of(pev::kMaxSentenceReferenceBytes)}};
      break;
    case 2:
      params = {{"mode", "chapter"}, {"refText", words_of(pev::kMaxReferenceBytes)}};
      break;
    default: {
      json answers = json::array();
      for (size_t i = 0; i < pev::kMaxListEntries; ++i) {
        answers.push_back({{"text", words_of(pev::kMaxListBytes / pev::kMaxListEntries)}});
      }
      params = {{"mode", "qa"}, {"answer", answers}};
    }
  }
  const json req = {{"old_id", "b"}, {"new_id", "b"},  {"lang", "en-US"}, {"sample_rate", "16000"},
                    {"scale", 100},  {"looseness", 4}, {"params", params}};
  const std::string text = req.dump();
  std::vector<char> out(4096);
  for (auto _ : state) {
    if (pev_reset_session(out.data(), 4096, text.c_str()) != 0) state.SkipWithError(out.data());
  }
}
BENCHMARK(BM_ResetAtTheBound)->DenseRange(0, 3)->ArgName("word_sentence_chapter_qa")->Unit(benchmark::kMillisecond);

// Partial evaluation of one pass over a 300-word chapter as the mapping
// leaves it (times in ms).
void BM_PartialChapter(benchmark::State& state) {
  pev::Option option;
  option.lang = "en-US";
  pev::PostPacket packet(&option, nullptr, pev::Logger(), pev::Logger());
  pev::EvalResources r;
  r.option = &option;
  r.post_packet = &packet;
  pev::Process p(r);
  pev::TakeConfig take;
  take.mode = "chapter";
  p.reset(take);
  std::vector<pev::WordInfo> words;
  for (int i = 0; i < 300; ++i) {
    const int t = i * 300;
    pev::WordInfo w = pev::testkit::holder_word(
        "word", {pev::testkit::phone("w", t, t + 100, 80), pev::testkit::phone("er", t + 100, t + 200, 80)}, 80);
    w.raw_text = "word";
    w.sent_end = i % 15 == 14;
    words.push_back(w);
  }
  std::atomic<bool> run{true};
  for (auto _ : state) {
    state.PauseTiming();
    p.words() = words;
    json result = json::object();
    state.ResumeTiming();
    benchmark::DoNotOptimize(p.partialprocess(&run, result, 0));
  }
}
BENCHMARK(BM_PartialChapter)->Unit(benchmark::kMillisecond);

// ---- The result of a 600 s take --------------------------------------------

// A 600 s take per language and folder kind. Coded folder: the engine hears
// exactly what the take sounds, sentences of coded words with 200 ms pauses,
// each followed by a second of silence. Generated folder (random network):
// espeak-ng speech repeated with a second of silence after each sentence;
// the engine hears many short words of no meaning.
struct LongTake {
  LongTake(const std::string& tag, bool coded, bool realistic = false) : tag(tag), dir("pev_long_take_") {
    pev::testdata::ModelFolderSpec spec;
    spec.tag = tag;
    spec.coded = coded;
    spec.realistic_network = realistic;
    spec.two_output = true;
    std::string error;
    if (pev::testdata::write_model_folder(dir.path() + "folder", spec, config, error) != 0) std::abort();
    const std::vector<int16_t> one = coded ? coded_sentence(tag) : spoken_sentence(tag, dir.path() + "s.wav");
    if (one.empty()) std::abort();
    sentence_samples = one.size();
    while (samples.size() < 600u * 16000u) samples.insert(samples.end(), one.begin(), one.end());
    samples.resize(600u * 16000u);
  }
  static std::vector<int16_t> coded_sentence(const std::string& tag) {
    const std::vector<pev::testdata::CodedWord> words = sentence_words(tag);
    pev::testdata::CodedTake sentence;
    sentence.tail_frames = 100;
    for (size_t i = 0; i < 12; ++i) sentence.words.push_back(words[i % words.size()]);
    return pev::testdata::coded_take(tag, sentence).samples;
  }
  static std::vector<int16_t> spoken_sentence(const std::string& tag, const std::string& wav) {
    std::string err;
    std::vector<int16_t> s = asr::frontend::fixtures::synthesise(
        "the quick brown fox jumps over the lazy dog. she sells sea shells by the sea shore.", wav, err);
    s.resize(s.size() + 16000, 0);
    (void)tag;
    return s;
  }
  static std::vector<pev::testdata::CodedWord> sentence_words(const std::string& tag) {
    using pev::testdata::coded_word;
    if (tag == "en-US") {
      return {coded_word({"hh", "ax", "l", "ow"}, {"hello"}), coded_word({"w", "er", "l", "d"}, {"wor@@", "ld"}),
              coded_word({"g", "uh", "d"}, {"good"}), coded_word({"m", "ao", "r", "n", "ih", "ng"}, {"morning"}),
              coded_word({"dh", "ax"}, {"the"})};
    }
    return {coded_word({"n", "i2", "h", "ao3"}, {"你", "好"}), coded_word({"zh", "ong1", "g", "uo2"}, {"中", "国"}),
            coded_word({"w", "o3", "m", "en0"}, {"我", "们"})};
  }
  // A language holds one folder at a time: loads this one (and a session).
  void load() {
    std::vector<char> out(4096);
    const json request = {{"lang", tag}, {"sample_rate", "16000"}, {"config_path", config}};
    if (pev_init_model(out.data(), 4096, request.dump().c_str()) != 0) std::abort();
    const json session = {{"lang", tag}, {"sample_rate", "16000"}, {"uuid", "long"}};
    pev_init_session(out.data(), 4096, session.dump().c_str());
  }
  void release() {
    std::vector<char> out(4096);
    const json request = {{"lang", tag}, {"sample_rate", "16000"}, {"config_path", config}};
    pev_release_model(out.data(), 4096, request.dump().c_str());
  }
  // Resets into `params` and feeds the whole take in 20 ms packets, the
  // last one flagged or not.
  void feed(const json& params, bool flag_last) {
    reset(params);
    feed_span(0, samples.size(), flag_last);
  }
  void reset(const json& params) {
    std::vector<char> out(1 << 18);
    const json reset = {{"old_id", "long"}, {"new_id", "long"}, {"lang", tag},     {"sample_rate", "16000"},
                        {"scale", 100},     {"looseness", 4},   {"params", params}};
    if (pev_reset_session(out.data(), static_cast<int>(out.size()), reset.dump().c_str()) != 0) std::abort();
  }
  // Feeds samples [from, to) in 20 ms packets; `flag_last`: the packet
  // that reaches the end of the take is flagged.
  void feed_span(size_t from, size_t to, bool flag_last) {
    std::vector<char> out(1 << 18);
    for (size_t at = from; at < to; at += 320) {
      const size_t n = std::min<size_t>(320, to - at);
      const json req = {{"lang", tag},
                        {"uuid", "long"},
                        {"sample_rate", "16000"},
                        {"bool_last_packet", flag_last && at + 320 >= samples.size()},
                        {"wav_data_size", n * 2}};
      pev_set_data(out.data(), static_cast<int>(out.size()), req.dump().c_str(),
                   reinterpret_cast<const char*>(samples.data() + at));
    }
  }
  // The chapter the coded English take reads: its sentence, once for
  // every time the take holds it.
  std::string chapter_text() const {
    const std::string sentence = "hello world good morning the hello world good morning the hello world. ";
    const size_t sentences = samples.size() / sentence_samples + 1;
    std::string text;
    for (size_t i = 0; i < sentences; ++i) text += sentence;
    return text;
  }
  std::string tag, config;
  pev::testdata::ScratchDir dir;
  std::vector<int16_t> samples;
  size_t sentence_samples = 1;
};

LongTake& long_take_of(int language) {
  switch (language) {
    case 0: {
      static LongTake en("en-US", true);
      return en;
    }
    case 1: {
      static LongTake zh("zh-cmn-Hans-CN", true);
      return zh;
    }
    case 4: {
      static LongTake zh_generated("zh-cmn-Hans-CN", false);
      return zh_generated;
    }
    case 5: {
      static LongTake en_realistic("en-US", false, true);
      return en_realistic;
    }
    default: {
      static LongTake en_generated("en-US", false);
      return en_generated;
    }
  }
}

// The take with its folder loaded.
LongTake& long_take(int language) {
  static LongTake* loaded = nullptr;
  LongTake& t = long_take_of(language);
  if (loaded != &t) {
    if (loaded != nullptr) loaded->release();
    t.load();
    loaded = &t;
  }
  return t;
}

// Resident memory of the process now and at its peak, MB.
double resident_mb() {
  std::ifstream statm("/proc/self/statm");
  double total = 0.0, resident = 0.0;
  statm >> total >> resident;
  return resident * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1e6;
}
double peak_resident_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1e3;
}

// What the take's recogniser heard so far: words and phones.
void heard_counters(benchmark::State& state) {
  std::lock_guard<std::mutex> lock(pev_mtx_session_list);
  for (const auto& s : g_pev_l_session) {
    if (s->uuid() != "long") continue;
    const d2azer::Process& d = s->recogniser();
    size_t words = d.all_word_result_.empty() ? 0 : 1;
    for (char c : d.all_word_result_) words += c == ' ';
    state.counters["words_heard"] = static_cast<double>(words);
    state.counters["phones_heard"] = static_cast<double>(d.phones_.size());
  }
}

// The result call of a 600 s take, feeding not timed. Takes: 0 coded English
// "freedom", 1 coded Mandarin "freedom", 2 generated-folder English
// "freedom", 3 coded English "chapter" read right, 5 realistic-size folder
// (random weights, which hear noise as many words) English "freedom". Last
// packet flagged: the last data call leaves the final recognition pass to the
// worker pool, and the result call waits for it and evaluates; not flagged (a
// host that never sends it, or whose last packet came past the length bound):
// the result call queues the final pass itself.
// PEV_LONG_TAKE_DUMP=1 writes the last reply to stderr.
void BM_ResultOfA600sTake(benchmark::State& state) {
  const int take = static_cast<int>(state.range(0));
  LongTake& t = long_take(take == 3 ? 0 : take);
  const json params = take == 3 ? json{{"mode", "chapter"}, {"refText", t.chapter_text()}} : json{{"mode", "freedom"}};
  const json get = {{"lang", t.tag}, {"sample_rate", "16000"}, {"uuid", "long"}};
  std::vector<char> out(1 << 24);
  for (auto _ : state) {
    state.PauseTiming();
    t.feed(params, state.range(1) != 0);
    state.ResumeTiming();
    if (pev_get_result(out.data(), static_cast<int>(out.size()), get.dump().c_str()) != 0) {
      state.SkipWithError(out.data());
    }
  }
  state.counters["reply_bytes"] = static_cast<double>(std::strlen(out.data()));
  state.counters["rss_MB"] = resident_mb();
  state.counters["peak_rss_MB"] = peak_resident_mb();
  heard_counters(state);
  if (std::getenv("PEV_LONG_TAKE_DUMP") != nullptr) std::fputs(out.data(), stderr);
}
// The data calls of 20 s of a "freedom" take (not real-time) after
// `seconds` heard before it, feeding before not timed: their cost must not
// depend on how much was heard before. Takes: 1 coded Mandarin, 4
// generated-folder Mandarin (the random network hears many words), 2
// generated-folder English, 5 realistic-size folder English (random
// weights).
void BM_IntakeAfter(benchmark::State& state) {
  const size_t before = static_cast<size_t>(state.range(0)) * 16000;
  LongTake& t = long_take(static_cast<int>(state.range(1)));
  const size_t span = 20 * 16000;
  for (auto _ : state) {
    state.PauseTiming();
    t.reset({{"mode", "freedom"}});
    t.feed_span(0, before, false);
    state.ResumeTiming();
    t.feed_span(before, before + span, false);
  }
  state.counters["ms_per_audio_s"] =
      benchmark::Counter(20.0 / 1000.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  heard_counters(state);
}
BENCHMARK(BM_IntakeAfter)
    ->ArgsProduct({{0, 560}, {1, 4, 2, 5}})
    ->ArgNames({"seconds_before", "take"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

BENCHMARK(BM_ResultOfA600sTake)
    ->ArgsProduct({{0, 1, 2, 3, 5}, {1, 0}})
    ->ArgNames({"take", "last_flagged"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();

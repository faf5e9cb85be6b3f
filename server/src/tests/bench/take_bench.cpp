// Whole takes through the exported functions on the realistic-size folder
// (12 blocks, output size 256, 4 heads), one core:
// - pev_set_data per 20 ms packet that completes no recognition chunk, with
//   a 4 KiB reply buffer and with the host kit's 1,024,000-byte buffer (the
//   engine zero-fills the whole buffer for every reply);
// - pev_get_result after the last packet of a 10 s English "sentence" take,
//   real-time off and on;
// - a reset at the largest reference texts each mode accepts;
// - the partial evaluation of one pass over a 300-word chapter (the whole
//   word list is parsed and scored again at every pass).
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "evaluation/process.h"
#include "pev_api.h"
#include "postprocess/scoring/post_packet.h"
#include "testkit/audio.h"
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
  volatile bool run = true;
  for (auto _ : state) {
    state.PauseTiming();
    p.words() = words;
    json result = json::object();
    state.ResumeTiming();
    benchmark::DoNotOptimize(p.partialprocess(&run, result, 0));
  }
}
BENCHMARK(BM_PartialChapter)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

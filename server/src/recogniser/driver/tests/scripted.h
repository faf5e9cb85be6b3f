// Scripted neighbours of the recogniser driver and a driver built on them:
// each stands in for one real neighbour so that a test can force a verdict
// (an end of speech at a given frame, a decoder's choice, a profanity
// probability, a failing step) and see exactly what the driver did with it.
#pragma once

#include <spdlog/logger.h>
#include <spdlog/sinks/ostream_sink.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/option.h"
#include "recogniser/driver/process.h"
#include "testkit/model_folder.h"

namespace d2azer {
namespace scripted {

// A logger whose lines can be read back.
struct CapturedLog {
  std::ostringstream text;
  pev::Logger logger;
  explicit CapturedLog(const std::string& name) {
    logger = std::make_shared<spdlog::logger>(name, std::make_shared<spdlog::sinks::ostream_sink_st>(text));
    logger->set_pattern("%v");
    logger->set_level(spdlog::level::trace);
  }
  size_t count(const std::string& needle) const {
    const std::string s = text.str();
    size_t n = 0;
    for (size_t at = s.find(needle); at != std::string::npos; at = s.find(needle, at + 1)) ++n;
    return n;
  }
};

// Voice activity: answers the queued verdicts in order, then "not final".
struct Vad : VoiceActivity {
  std::vector<std::string> verdicts;
  std::vector<int> counts;   // samples of each call
  std::vector<int> packets;  // packet number of each call
  int resets = 0;
  void reset(int) override { ++resets; }
  std::string set_wav_data(const int16_t*, int count, int packet) override {
    counts.push_back(count);
    packets.push_back(packet);
    if (verdicts.empty()) return "{\"final\":false,\"eos_position\":0}";
    std::string v = verdicts.front();
    verdicts.erase(verdicts.begin());
    return v;
  }
};

// Speech detector: speech where the frame's first sample is at least 1000.
struct Detector : SpeechDetector {
  int calls = 0;
  void reset() override {}
  int process(const int16_t* frame) override {
    ++calls;
    return frame[0] >= 1000 ? 1 : 0;
  }
};

// Filterbank: zero rows, as many as the framing of 25 ms windows every 10 ms
// gives; records the sample count of every call.
struct Features : FeatureFrontEnd {
  std::vector<size_t> counts;
  int cmvn_code = 0;
  void fbank(const int16_t*, size_t n, Tensor* out) override {
    counts.push_back(n);
    const size_t frames = n >= 400 ? 1 + (n - 400) / 160 : 0;
    *out = Tensor(frames, 80);
    std::fill(out->data(), out->data() + out->size(), 0.0f);
  }
  int cmvn(Tensor*) override { return cmvn_code; }
};

// Encoder: subsampling 4 of a 7-frame reach, 4 columns; the output holds
// every frame of the segment. `fail_at` fails that call (1-based).
struct Encoder4 : ChunkEncoder {
  size_t frames = 0;
  int calls = 0;
  int fail_at = 0;
  int code = -7;
  void reset() override { frames = 0; }
  int encode(Tensor* chunk) override {
    ++calls;
    if (calls == fail_at) return code;
    const size_t f = chunk->dim() == 3 ? chunk->shape()[1] : 0;
    frames += f >= 7 ? (f - 7) / 4 + 1 : 0;
    *chunk = Tensor(std::vector<size_t>{1, frames, 4});
    std::fill(chunk->data(), chunk->data() + chunk->size(), 0.0f);
    return 0;
  }
};

// One unit the search emits at a frame of its segment.
struct Emission {
  std::string unit;
  int frame;
};

// Search: in each segment (counted by calls that start from frame 0) the
// best prefix holds the script's units whose frames have been searched;
// the phone branch appends one-hot posterior rows (blank elsewhere).
struct Search : SearchModel {
  const std::vector<std::string>* phone_units = nullptr;
  const std::vector<std::string>* word_units = nullptr;
  std::vector<std::vector<Emission>> phone_script;  // per segment
  std::vector<std::vector<Emission>> word_script;
  std::vector<CtcCall> calls;
  int phone_segment = -1, word_segment = -1;
  int fail_code = 0;            // returned by every call when not 0
  bool fail_word_only = false;  // ...by word calls only
  size_t posterior_width = 0;   // 0: the phone list's size
  std::vector<std::string> grammar_texts;
  std::function<float(const std::string&)> perplexity = [](const std::string&) { return 70.0f; };

  static float id_of(const std::vector<std::string>& units, const std::string& unit) {
    for (size_t i = 0; i < units.size(); ++i) {
      if (units[i] == unit) return static_cast<float>(i);
    }
    return static_cast<float>(units.size());  // outside the list
  }

  int process(const Tensor* encoder_out, CtcState& state, const CtcCall& call) override {
    calls.push_back(call);
    if (fail_code != 0 && (!fail_word_only || call.word_branch)) return fail_code;
    const size_t total = encoder_out->dim() == 3 ? encoder_out->shape()[1] : 0;
    int& segment = call.word_branch ? word_segment : phone_segment;
    if (state.consumed == 0) ++segment;
    const auto& script = call.word_branch ? word_script : phone_script;
    const std::vector<std::string>& units = call.word_branch ? *word_units : *phone_units;
    static const std::vector<Emission> kNone;
    const std::vector<Emission>& emitted = segment < static_cast<int>(script.size()) ? script[segment] : kNone;
    if (!call.word_branch) append_posteriors(state, total, emitted, units);
    Prefix best;
    std::vector<int> times;
    for (const Emission& e : emitted) {
      if (static_cast<size_t>(e.frame) >= total) continue;
      best.push_back(id_of(units, e.unit));
      times.push_back(e.frame);
    }
    state.consumed = total;
    state.time_step = static_cast<int>(total);
    state.nbest = {best};
    state.nbest_times = {times};
    state.nbest_scores = {0.0f};
    return 0;
  }

  // Grows the posterior rows to `total` in place: the capacity at least
  // doubles whenever it runs out, so a take of many chunks costs time in
  // proportion to its frames, not to their square.
  void append_posteriors(CtcState& state, size_t total, const std::vector<Emission>& emitted,
                         const std::vector<std::string>& units) const {
    const size_t width = posterior_width != 0 ? posterior_width : units.size();
    Tensor& all = state.posteriors;
    const bool same_width = all.dim() == 3 && all.shape()[2] == width;
    const size_t held = same_width ? std::min(all.shape()[1], total) : 0;
    const size_t needed = total * width;
    if (all.capacity() < needed) all.reallocate(std::max(needed, 2 * all.capacity()));
    all.reshape(std::vector<size_t>{1, total, width});
    std::fill(all.data() + held * width, all.data() + needed, 0.0f);
    for (size_t f = held; f < total; ++f) all.data()[f * width] = 1.0f;  // blank
    for (const Emission& e : emitted) {
      const size_t f = static_cast<size_t>(e.frame);
      const size_t u = static_cast<size_t>(id_of(units, e.unit));
      if (f >= held && f < total && u < width) {
        all.data()[f * width] = 0.0f;
        all.data()[f * width + u] = 1.0f;
      }
    }
  }

  float get_grammer_rscore(const Tensor*, size_t, const std::string& text, const std::string&, const std::string&,
                           const std::string&, bool) override {
    grammar_texts.push_back(text);
    return perplexity(text);
  }
};

struct Rescore : Rescorer {
  size_t choice = 0;
  int code = 0;
  std::vector<bool> branches;  // word_branch of each call
  int process(float, Tensor*, const std::vector<std::vector<float>>&, std::vector<float>&, float, size_t& best,
              bool word_branch) override {
    branches.push_back(word_branch);
    if (code != 0) return code;
    best = choice;
    return 0;
  }
};

struct Profanity : ProfanityModel {
  double probability = 0.0;
  int encode_code = 0;
  int calls = 0;
  int encode(Tensor*) override {
    ++calls;
    return encode_code;
  }
  int classify(Tensor*, double& p) override {
    p = probability;
    return 0;
  }
};

struct Post : TextPost {
  std::string answer;  // the punctuated text
  int process(const std::string&, std::string& out, bool, bool, bool) override {
    out = answer;
    return 0;
  }
};

// Unit id map of a unit list: unit -> its index as decimal text.
inline std::map<std::string, std::string> id_map(const std::vector<std::string>& units) {
  std::map<std::string, std::string> m;
  for (size_t i = 0; i < units.size(); ++i) m[units[i]] = std::to_string(i);
  return m;
}

// A driver over no language objects with every neighbour scripted.
struct Rig {
  pev::Option option;
  std::vector<std::string> phone_units, word_units;
  std::map<std::string, std::string> phone_map, word_map;
  CapturedLog log{"run"}, err{"err"};
  std::unique_ptr<Process> driver;
  Vad* vad = nullptr;
  Detector* detector = nullptr;
  Features* features = nullptr;
  Encoder4* encoder = nullptr;
  Search* search = nullptr;
  Rescore* rescorer = nullptr;
  Profanity* profanity = nullptr;
  Post* post = nullptr;

  explicit Rig(const std::string& lang = "en-US", bool two_output = false,
               const std::function<void(pev::Option&)>& settings = nullptr) {
    option.lang = lang;
    option.two_output = two_output;
    if (settings) settings(option);
    phone_units = pev::testdata::phone_units(lang);
    word_units = pev::testdata::word_units(lang);
    phone_map = id_map(phone_units);
    word_map = id_map(word_units);
    driver = std::make_unique<Process>(&option, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &phone_units,
                                       &phone_map, &word_units, &word_map, nullptr, "default", nullptr, log.logger,
                                       err.logger, "asr");
    install();
  }

  void install() {
    Process& p = *driver;
    p.vad_ = std::unique_ptr<Vad>(vad = new Vad);
    p.webrtc_vad_ = std::unique_ptr<Detector>(detector = new Detector);
    p.fbank_ = std::unique_ptr<Features>(features = new Features);
    p.encoder_ = std::unique_ptr<Encoder4>(encoder = new Encoder4);
    auto s = std::make_unique<Search>();
    s->phone_units = &phone_units;
    s->word_units = &word_units;
    p.ctc_ = std::unique_ptr<Search>(search = s.release());
    p.decoder_ = std::unique_ptr<Rescore>(rescorer = new Rescore);
    p.detection_model_ = std::unique_ptr<Profanity>(profanity = new Profanity);
    p.post_ = std::unique_ptr<Post>(post = new Post);
  }

  // Reset for a take in `mode` with silence limits (ms, 0 = none).
  void reset(const std::string& mode, const std::vector<pev::WordInfo>& words = {}, int suffix_ms = 0,
             int prefix_ms = 0, const std::vector<std::vector<std::string>>& hotwords = {}) {
    driver->reset("take", "asr", "default", words, hotwords, 1.0f, 16000, 450, suffix_ms, prefix_ms, mode, 1);
  }
};

// Word records with these labels.
inline std::vector<pev::WordInfo> words_of(const std::vector<std::string>& labels) {
  std::vector<pev::WordInfo> words;
  for (const std::string& l : labels) {
    pev::WordInfo w;
    w.label = l;
    words.push_back(w);
  }
  return words;
}

// Little-endian PCM bytes of `n` samples of one value.
inline std::vector<uint8_t> constant_pcm(size_t n, int16_t value) {
  std::vector<uint8_t> bytes(2 * n);
  for (size_t i = 0; i < n; ++i) {
    bytes[2 * i] = static_cast<uint8_t>(static_cast<uint16_t>(value) & 0xff);
    bytes[2 * i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(value) >> 8);
  }
  return bytes;
}

}  // namespace scripted
}  // namespace d2azer

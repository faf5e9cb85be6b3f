// Fixtures of the recogniser driver's tests and benchmark: a language loaded
// by the engine's own start-up from a test folder, drivers built from its
// shared parts the way a session builds them, espeak-ng takes with known
// silences, and a feed loop that hands packets over as the session does.
// Header-only: the includer links the engine, the driver and the test kit.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine.h"
#include "pev_api.h"
#include "recogniser/driver/process.h"
#include "testkit/audio.h"
#include "testkit/model_folder.h"

namespace pev {
namespace testdata {

// A language loaded through pev_init_model.
struct DriverLanguage {
  std::string tag;
  std::string option_path;
  AcousticModel* am = nullptr;
  pre::PreProcess* pre = nullptr;

  // A driver over the language's shared parts, as a session creates it.
  std::unique_ptr<d2azer::Process> make_driver() const {
    return std::make_unique<d2azer::Process>(am->option, am->fbank.get(), am->encoder.get(), am->detection.get(),
                                             am->decoder.get(), am->ctc.get(), am->post.get(), &am->phone_units,
                                             &am->phone_unit_ids, &am->word_units, &am->word_unit_ids, &am->dict,
                                             am->model_name, pre, am->log, am->err_log, "asr");
  }
};

// Writes a folder for `spec` under `dir` and loads it (a language of the
// same tag loaded before is released first). False with `error` set on
// failure.
inline bool load_driver_language(const std::string& dir, const ModelFolderSpec& spec, DriverLanguage& out,
                                 std::string& error) {
  std::filesystem::remove_all(dir);
  std::string option_path;
  if (write_model_folder(dir, spec, option_path, error) != 0) return false;
  std::vector<char> reply(1 << 16);
  const nlohmann::json release = {{"lang", spec.tag}};
  pev_release_model(reply.data(), static_cast<int>(reply.size()), release.dump().c_str());
  const nlohmann::json load = {{"lang", spec.tag}, {"sample_rate", "16000"}, {"config_path", option_path}};
  if (pev_init_model(reply.data(), static_cast<int>(reply.size()), load.dump().c_str()) != 0) {
    error = std::string("pev_init_model: ") + reply.data();
    return false;
  }
  out.tag = spec.tag;
  out.option_path = option_path;
  out.am = acoustic_models.at(spec.tag).get();
  const auto pre = g_pev_m_pre.find(spec.tag);
  out.pre = pre == g_pev_m_pre.end() ? nullptr : pre->second.get();
  return true;
}

// A take of synthesised speech with known silences: quiet noise (well
// below the energy threshold), the first sentence, a pause of quiet noise,
// the second sentence (when given), quiet noise. Positions are samples of
// the take; onsets and offsets are the first and last 10 ms frames whose
// RMS exceeds 300.
struct SpeechTake {
  std::vector<int16_t> samples;
  size_t first_onset = 0, first_offset = 0;
  size_t pause_start = 0, pause_end = 0;  // the inserted pause
  size_t second_onset = 0, second_offset = 0;
  std::string error;
};

inline void loud_span(const std::vector<int16_t>& s, size_t base, size_t& onset, size_t& offset) {
  bool found = false;
  for (size_t f = 0; (f + 1) * 160 <= s.size(); ++f) {
    double e = 0.0;
    for (size_t i = f * 160; i < (f + 1) * 160; ++i) e += static_cast<double>(s[i]) * s[i];
    if (std::sqrt(e / 160.0) <= 300.0) continue;
    if (!found) onset = base + f * 160;
    offset = base + (f + 1) * 160;
    found = true;
  }
}

inline SpeechTake speech_take(const std::string& dir, const std::string& first, const std::string& second, int lead_ms,
                              int pause_ms, int tail_ms) {
  namespace fx = asr::frontend::fixtures;
  SpeechTake t;
  std::filesystem::create_directories(dir);
  const std::vector<int16_t> a = fx::synthesise(first, dir + "/first.wav", t.error);
  if (a.empty()) return t;
  t.samples = fx::noise(lead_ms * 16, 20.0, 1);
  loud_span(a, t.samples.size(), t.first_onset, t.first_offset);
  fx::append(t.samples, a);
  if (!second.empty()) {
    const std::vector<int16_t> b = fx::synthesise(second, dir + "/second.wav", t.error);
    if (b.empty()) return t;
    t.pause_start = t.samples.size();
    fx::append(t.samples, fx::noise(pause_ms * 16, 20.0, 2));
    t.pause_end = t.samples.size();
    loud_span(b, t.samples.size(), t.second_onset, t.second_offset);
    fx::append(t.samples, b);
  }
  fx::append(t.samples, fx::noise(tail_ms * 16, 20.0, 3));
  return t;
}

inline std::vector<uint8_t> pcm_bytes(const int16_t* samples, size_t n) {
  std::vector<uint8_t> bytes(2 * n);
  for (size_t i = 0; i < n; ++i) {
    const uint16_t u = static_cast<uint16_t>(samples[i]);
    bytes[2 * i] = static_cast<uint8_t>(u & 0xff);
    bytes[2 * i + 1] = static_cast<uint8_t>(u >> 8);
  }
  return bytes;
}

// What a session saw of one take.
struct FeedResult {
  std::vector<int> intake_codes;  // non-zero results of preprocess, in order
  std::vector<int> pass_codes;    // non-zero results of process, in order
  std::vector<pev::WordInfo> words;
  std::vector<double> packet_ms;  // wall time of each packet's intake and pass
};

// Hands a take to the driver in packets of `packet_samples` (the last one
// flagged), each through preprocess and, on 0 or -11010, the recognition
// pass, as the session does. The session hands at most chunk_bytes_ / 2
// samples per pass: larger packets are split.
inline FeedResult feed_take(d2azer::Process& driver, const std::vector<int16_t>& samples, size_t packet_samples,
                            int connti = 0) {
  FeedResult r;
  std::vector<int16_t> so_far;
  const size_t most = std::max<size_t>(1, static_cast<size_t>(driver.chunk_bytes_) / 2);
  const size_t step = std::max<size_t>(1, std::min(packet_samples, most));
  for (size_t at = 0; at < samples.size() || at == 0; at += step) {
    const size_t n = std::min(step, samples.size() - at);
    const bool last = at + step >= samples.size();
    so_far.insert(so_far.end(), samples.begin() + static_cast<std::ptrdiff_t>(at),
                  samples.begin() + static_cast<std::ptrdiff_t>(at + n));
    const std::vector<uint8_t> bytes = pcm_bytes(samples.data() + at, n);
    const auto start = std::chrono::steady_clock::now();
    const int rc = driver.preprocess("asr", 16000, last, bytes);
    if (rc != 0) r.intake_codes.push_back(rc);
    if (rc == 0 || rc == -11010) {
      const int pass = driver.process(r.words, "asr", so_far, last, connti);
      if (pass != 0) r.pass_codes.push_back(pass);
    }
    r.packet_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (last) break;
  }
  return r;
}

}  // namespace testdata
}  // namespace pev

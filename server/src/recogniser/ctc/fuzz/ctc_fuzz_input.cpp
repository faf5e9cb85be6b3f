/*
 * Decodes one byte string into hot words, settings and frames, feeds the frames to CTC::process in
 * growing chunks and traps on a broken result. Models, unit lists and merge ranks are built once
 * and shared between inputs. The CTC object and the session are made anew for each input, so a
 * crash can be reproduced from its bytes alone.
 */
#include "recogniser/ctc/fuzz/ctc_fuzz_input.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "recogniser/ctc/ctc_session.h"
#include "testkit/ctc_fixture.h"

namespace d2azer {
namespace fuzz {

namespace {

namespace nv = vorozeruduv::nuvex;

// Also the number of prebuilt heads, so each unit count from 1 to 8 has its own.
constexpr size_t kMaxUnits = 8;
// Bounds the time one input can take.
constexpr size_t kMaxFrames = 48;

// The language's shared, read-only side: identity heads of each width, one
// small n-gram model, unit lists and maps, BPE ranks.
struct Shared {
  Shared() {
    // The position in the list is the unit id, with the blank at 0.
    for (size_t u = 0; u < kMaxUnits; ++u) names.push_back(u == 0 ? "<blank>" : "u" + std::to_string(u));
    // The process id keeps fuzzers running side by side from overwriting each other's file.
    const std::string path =
        (std::filesystem::temp_directory_path() / ("ctc_fuzz_" + std::to_string(::getpid()) + ".arpa")).string();
    // The temporary stream closes at the end of the statement, so the file is complete when it is
    // opened below. The counts in the header must match the entries: six unigrams and two bigrams.
    // Units u4 to u7 are left out and score as unknown words.
    std::ofstream(path) << "\\data\\\nngram 1=6\nngram 2=2\n\n\\1-grams:\n-1\t<unk>\n-99\t<s>\t-0.3\n-0.9\t</s>\n"
                           "-0.5\tu1\t-0.2\n-0.7\tu2\n-0.8\tu3\n\n\\2-grams:\n-0.1\t<s> u1\n-0.2\tu1 u2\n\n\\end\\\n";
    lm::ngram::Model::open(path, lm);
    std::remove(path.c_str());
    models["lm"] = lm.get();
    for (size_t v = 1; v <= kMaxUnits; ++v) {
      weights.push_back(std::make_unique<nv::Model>());
      pev::testdata::add_identity_ctc_heads(*weights.back(), v);
    }
    for (size_t u = 1; u < kMaxUnits; ++u) phone_map["u" + std::to_string(u)] = std::to_string(u);
    // Too large for 64 bits, while the next entry is no number at all: both are bad ids for the
    // trie builder.
    phone_map["huge"] = "99999999999999999999";
    phone_map["zero"] = "x";
    word_map = {{"he@@", "1"}, {"llo", "2"}, {"h@@", "3"}, {"o", "4"}, {"\xe4\xbd\xa0", "5"}, {"hello", "6"}};
    ranks[{"h", "e"}] = 0;
    ranks[{"l", "l"}] = 1;
    ranks[{"ll", "o"}] = 2;
    ranks[{"o", "</w>"}] = 7;  // at or beyond the table size: never merges
  }
  std::vector<std::string> names;
  std::unique_ptr<lm::ngram::Model> lm;
  CTC::NgramModels models;
  std::vector<std::unique_ptr<nv::Model>> weights;
  hotwords::UnitMap phone_map, word_map;
  hotwords::BpeRanks ranks;
};

// Built on the first call and kept until the process ends, so later inputs skip the model set-up.
const Shared& shared() {
  static const Shared s;
  return s;
}

// The text "hello", "#x y", "you" on three lines gives two words and the phrase lists {"x y"} and
// {}. A '#' line before the first word opens a list of its own, so phrases can be one longer than
// words. Empty text still yields one word with an empty label.
void parse_hotwords(const std::string& text, std::vector<pev::WordInfo>& words, hotwords::PhraseLists& phrases) {
  size_t pos = 0;
  while (pos <= text.size() && words.size() < 64) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(pos, end - pos);
    if (!line.empty() && line[0] == '#') {
      if (phrases.empty()) phrases.emplace_back();
      phrases.back().push_back(line.substr(1));
    } else {
      words.emplace_back();
      words.back().label = line;
      phrases.emplace_back();
    }
    pos = end + 1;
  }
}

// Unlike assert, this also stops builds with NDEBUG defined.
void check(bool ok) {
  if (!ok) __builtin_trap();
}

void check_result(const CtcState& s, size_t units, size_t beam) {
  check(s.nbest.size() == s.nbest_scores.size() && s.nbest.size() == s.nbest_times.size());
  check(s.nbest.size() <= beam && s.beam.size() == s.nbest.size());
  for (size_t i = 0; i < s.nbest.size(); ++i) {
    check(s.nbest[i].size() == s.nbest_times[i].size());
    // Unit 0 is the blank and must not appear in a prefix. The comparisons are false for NaN, so
    // that traps too.
    for (float u : s.nbest[i]) check(u >= 1.0f && u < static_cast<float>(units));
  }
}

}  // namespace

void run_ctc_input(const uint8_t* data, size_t size) {
  const Shared& sh = shared();
  const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  const std::string text(reinterpret_cast<const char*>(data), nul ? static_cast<size_t>(nul - data) : size);
  // Without a NUL byte the whole input is text; the settings then stay 0 and there are no frames.
  const uint8_t* bin = nul ? nul + 1 : data + size;
  const size_t bin_size = static_cast<size_t>(data + size - bin);
  uint8_t cfg[5] = {0, 0, 0, 0, 0};
  std::memcpy(cfg, bin, std::min<size_t>(bin_size, 5));

  const size_t units = 1 + cfg[0] % kMaxUnits;
  const bool hot = cfg[2] & 1, word_branch = cfg[2] & 2, with_lm = cfg[2] & 4, zh = cfg[2] & 8;
  // Covers the zero and non-finite weights that switch hot words off, a negative one, and one so
  // small that 0.5 divided by it is about 5e29, still a finite float.
  const float weights[] = {1.0f, 0.0f, 0.5f, -1.0f, std::numeric_limits<float>::quiet_NaN(), INFINITY, 1e-30f};
  CtcOptions options;
  options.beam_size = cfg[1] % 13;  // 0 is replaced by the default
  const CTC ctc(sh.weights[units - 1].get(), &sh.models, &sh.names, &sh.names, options, nullptr, nullptr);

  std::vector<pev::WordInfo> words;
  hotwords::PhraseLists phrases;
  parse_hotwords(text, words, phrases);
  CtcSession session;
  session.set_hotwords(zh ? "zh-cmn-Hans-CN" : "en-US", words, phrases, sh.ranks, sh.word_map, sh.phone_map, nullptr);
  CtcState& state = word_branch ? session.word : session.phone;

  const size_t floats = bin_size > 5 ? (bin_size - 5) / sizeof(float) : 0;
  // Leftover bytes are dropped: 40 bytes after the settings are 10 floats, which make 3 frames of
  // 3 units.
  const size_t frames = std::min(floats / units, kMaxFrames);
  nv::Tensor all(std::vector<size_t>{1, frames, units});
  // Copied bytewise because the input may be unaligned for float; the values can be NaN or
  // infinite.
  if (frames > 0) std::memcpy(all.data(), bin + 5, frames * units * sizeof(float));
  CtcCall call;
  call.lm_key = with_lm ? "lm" : "default";
  call.hotwords = hot;
  call.hotwords_weight = weights[cfg[3] % 7];
  call.lang = zh ? "zh-cmn-Hans-CN" : "en-US";
  call.mode = cfg[2] & 16 ? "phoneme" : "sentence";
  call.word_branch = word_branch;
  const size_t step = 1 + cfg[4] % 8;
  for (size_t end = std::min(step, frames); end > 0 && end <= frames; end += step) {
    // Holds the frames from the start, as process skips those already consumed by itself.
    nv::Tensor upto(std::vector<size_t>{1, end, units});
    std::memcpy(upto.data(), all.data(), end * units * sizeof(float));
    const int rc = ctc.process(&upto, state, call);
    check(rc == 0 && state.consumed == end);
    // Uses the validated beam, which is 10 when the input asked for 0.
    check_result(state, units, static_cast<size_t>(ctc.options().beam_size));
    if (end == frames) break;
  }
  if (!text.empty() && with_lm)
    ctc.get_grammer_rscore(nullptr, 0, text.substr(0, 64), "lm", call.lang, call.mode, false);
}

}  // namespace fuzz
}  // namespace d2azer

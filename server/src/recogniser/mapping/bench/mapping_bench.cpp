// The result mapping on a chapter of 300 English words (the English front
// end on the test kit's small dictionary): a partial pass against a segment
// of 250 heard phones (it runs after every chunk on the audio thread), the
// final pass over 1000 heard phones, and an English recite pass of 200 words
// on the word path. Heard phones are the words' phones with every ninth
// replaced and every thirteenth followed by an insertion. The counter gives
// the memory of the phone alignment's cost grid, (reference phones + 1) x
// (heard phones + 1) cells of two bytes (four once the two counts reach
// 32,637 together).
#include <benchmark/benchmark.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "recogniser/align/reading_order.h"
#include "recogniser/mapping/mapping.h"
#include "testkit/driver_state.h"
#include "testkit/scratch.h"

namespace {

using pev::testdata::DriverState;
using pev::testdata::HeardPhone;
using Strings = std::vector<std::string>;

const Strings kText = {"the",   "big",  "cat", "and",  "the",    "dog",   "see",  "him",  "go",   "on",
                       "far",   "away", "we",  "like", "apples", "get",   "up",   "you",  "sing", "hello",
                       "world", "is",   "it",  "red",  "a",      "house", "they", "have", "well", "known"};

std::string chapter(size_t words) {
  std::string t;
  for (size_t i = 0; i < words; ++i) t += (i ? " " : "") + kText[i % kText.size()];
  return t;
}

Strings units() {
  Strings u = {"<blank>", "<unk>", "<s>"};
  for (const char* p : {"aa", "ae", "ah", "ao", "aw", "ax", "ay", "b",  "d",  "dh", "eh", "er", "ey", "g",
                        "hh", "ih", "iy", "jh", "k",  "l",  "m",  "n",  "ng", "ow", "p",  "r",  "s",  "t",
                        "th", "uh", "uw", "v",  "w",  "y",  "z",  "ar", "ir", "ur", "oo", "oy"}) {
    u.push_back(p);
  }
  for (const char* m : {"<sil>", "<noise>", "<laugh>", "</s>"}) u.push_back(m);
  return u;
}

// Phones of the first reading of each reference word, with errors, until
// `count` phones; times 80 ms each from `start_ms`.
std::vector<HeardPhone> heard_phones(const std::vector<Strings>& hotwords, size_t count, uint64_t start_ms = 0) {
  std::vector<HeardPhone> out;
  for (size_t w = 0; out.size() < count && w < hotwords.size(); ++w) {
    if (hotwords[w].empty()) continue;
    std::istringstream in(hotwords[w][0]);
    for (std::string p; in >> p && out.size() < count;) {
      const size_t k = out.size();
      HeardPhone h{k % 9 == 8 ? std::string("ah") : p, start_ms + 80 * k, start_ms + 80 * k + 80, 0.6f, {}};
      out.push_back(h);
      if (k % 13 == 12 && out.size() < count) {
        out.push_back({"s", h.end_ms, h.end_ms + 40, 0.3f, {}});
      }
    }
  }
  return out;
}

struct Chapter {
  explicit Chapter(size_t words, const std::string& mode, bool two_output) : dir("pev_mapping_bench_") {
    pev::testdata::DriverStateSpec spec;
    spec.dir = dir.path();
    spec.two_output = two_output;
    state = std::make_unique<DriverState>(spec);
    state->set_units(units());
    d2azer::connect_result_mapping(state->driver());
    state->reference_en(chapter(words), mode);
  }
  size_t reference_phones() const {
    size_t n = 0;
    for (const Strings& list : state->driver().hotwords_) {
      for (const std::string& r : list) {
        std::istringstream in(r);
        for (std::string p; in >> p;) ++n;
      }
    }
    return n;
  }
  pev::testdata::ScratchDir dir;
  std::unique_ptr<DriverState> state;
};

void grid_counter(benchmark::State& s, size_t ref, size_t heard) {
  const size_t cell_bytes = ref + heard + 2 < 0x7F7F ? 2 : 4;
  s.counters["grid_MiB"] = static_cast<double>((ref + 1) * (heard + 1) * cell_bytes) / (1 << 20);
}

// Words the pass found said right (shows that the pass did its work).
void normal_counter(benchmark::State& s, const std::vector<pev::WordInfo>& words) {
  size_t n = 0;
  for (const auto& w : words) n += w.err_type == pev::kErrNormal;
  s.counters["normal_words"] = static_cast<double>(n);
}

void BM_PartialPass(benchmark::State& s) {
  Chapter c(300, "chapter", false);
  const auto phones = heard_phones(c.state->driver().hotwords_, 250);
  c.state->hear_segment(phones);
  std::vector<pev::WordInfo> words;
  for (auto _ : s) {
    c.state->driver().update_word_info(words, false, 0, false);
    benchmark::DoNotOptimize(words.data());
  }
  grid_counter(s, c.reference_phones(), phones.size());
  normal_counter(s, words);
}
BENCHMARK(BM_PartialPass)->Unit(benchmark::kMillisecond);

void BM_FinalPass(benchmark::State& s) {
  Chapter c(300, "chapter", false);
  const auto phones = heard_phones(c.state->driver().hotwords_, 1000);
  c.state->hear_utterance(phones);
  std::vector<pev::WordInfo> words;
  for (auto _ : s) {
    c.state->driver().update_word_info(words, true, 0, true);
    benchmark::DoNotOptimize(words.data());
  }
  grid_counter(s, c.reference_phones(), phones.size());
  normal_counter(s, words);
}
BENCHMARK(BM_FinalPass)->Unit(benchmark::kMillisecond);

// Times the final recite pass over and over, each from the state the take
// left (what an earlier pass matched, and the blocks it aligned, are
// forgotten between runs: a take has one final pass, and its blocks are
// not those of the partial passes before it).
void time_recite_passes(benchmark::State& s, d2azer::Process& d, std::vector<pev::WordInfo>& words) {
  const auto list_types = d.recite_list_types_;
  for (auto _ : s) {
    s.PauseTiming();
    d.recite_list_types_ = list_types;
    d.recite_seen_frames_.clear();
    d.recite_result_.clear();
    d.recite_blocks_ = d2azer::reading_order::BlockCache();
    s.ResumeTiming();
    d.update_word_info(words, true, 0, true);
    benchmark::DoNotOptimize(words.data());
  }
}

// English recite of 200 words, all recognised, every ninth word said as an
// unknown word (matched by its sound).
void BM_EnglishRecitePass(benchmark::State& s) {
  Chapter c(200, "recite", true);
  d2azer::Process& d = c.state->driver();
  const auto phones = heard_phones(d.hotwords_, 100000);
  c.state->hear_utterance(phones);
  std::string said;
  for (size_t i = 0; i < 200; ++i)
    said += (i ? " " : "") + (i % 9 == 8 ? std::string("zork") : kText[i % kText.size()]);
  c.state->say("", said);
  std::vector<pev::WordInfo> words;
  time_recite_passes(s, d, words);
  grid_counter(s, c.reference_phones(), phones.size());
  normal_counter(s, words);
}
BENCHMARK(BM_EnglishRecitePass)->Unit(benchmark::kMillisecond);

// ---- The word path's final pass over a long take -------------------------

// A take of `seconds` heard in segments of 20 s, as the recogniser leaves
// it for the final pass of an open mode ("topic"): "coded", words at a real
// speaking rate (2.5 a second) heard as their first readings; "noise", a
// recogniser that hears noise as many words (19 a second) and phones
// unrelated to them (25 a second). Road 0 aligns segment by segment (and in
// windows), road 1 the whole take at once (the segment ends left out).
struct LongWordTake {
  // `mode` "recite": the reference is the text the take reads (coded: what
  // was heard; noise: 2.5 words a second of it, while 19 are heard), or a
  // text of `text_words` words of which the take reads the start.
  LongWordTake(size_t seconds, bool noise, const std::string& mode = "topic", size_t text_words = 0)
      : dir("pev_mapping_bench_") {
    pev::testdata::DriverStateSpec spec;
    spec.dir = dir.path();
    spec.two_output = true;
    state = std::make_unique<DriverState>(spec);
    state->set_units(units());
    d2azer::Process& d = state->driver();
    d2azer::connect_result_mapping(d);
    // The first reading of every word of the text.
    state->reference_en(chapter(kText.size()), "topic");
    std::map<std::string, std::string> reading;
    for (size_t i = 0; i < kText.size() && i < d.hotwords_.size(); ++i) reading[kText[i]] = d.hotwords_[i][0];
    state->reference({}, {}, mode);
    const Strings heard_units = {"aa", "b", "k", "s", "t", "iy", "m", "n", "ow", "l", "d", "ae"};
    std::vector<HeardPhone> phones;
    std::string text;
    const double words_per_s = noise ? 19.0 : 2.5;
    const size_t segment_s = 20;
    size_t w = 0;
    for (size_t start = 0; start < seconds; start += segment_s) {
      const size_t words = static_cast<size_t>(words_per_s * static_cast<double>(segment_s));
      for (size_t i = 0; i < words; ++i, ++w) {
        const std::string& word = kText[(w * 7) % kText.size()];
        text += (text.empty() ? "" : " ") + word;
        if (noise) continue;
        std::istringstream in(reading[word]);
        for (std::string p; in >> p;) phones.push_back({p, 0, 0, 0.6f, {}});
      }
      if (noise) {
        for (size_t k = 0; k < 25 * segment_s; ++k)
          phones.push_back({heard_units[(k * 5 + w) % heard_units.size()], 0, 0, 0.6f, {}});
      }
      d.segment_ends_.push_back({text.size(), phones.size()});
    }
    for (size_t k = 0; k < phones.size(); ++k) {
      phones[k].start_ms = 40 * k;
      phones[k].end_ms = 40 * k + 40;
    }
    state->hear_utterance(phones);
    state->say("", text);
    if (mode == "recite") {
      std::string read;
      const size_t words = text_words != 0 ? text_words : static_cast<size_t>(2.5 * static_cast<double>(seconds));
      for (size_t i = 0; i < words; ++i) read += (i ? " " : "") + kText[(i * 7) % kText.size()];
      const auto ends = d.segment_ends_;
      state->reference_en(read, mode);
      d.segment_ends_ = ends;
    }
  }
  pev::testdata::ScratchDir dir;
  std::unique_ptr<DriverState> state;
};

void BM_FinalWordPass(benchmark::State& s) {
  const size_t seconds = static_cast<size_t>(s.range(0));
  LongWordTake take(seconds, s.range(1) != 0);
  d2azer::Process& d = take.state->driver();
  if (s.range(2) != 0) {
    d.segment_ends_.clear();
    d.alignment_bounds_.whole_cells = UINT64_MAX;
  }
  std::vector<pev::WordInfo> words;
  for (auto _ : s) {
    d.update_word_info(words, true, 0, true);
    benchmark::DoNotOptimize(words.data());
  }
  s.counters["words"] = static_cast<double>(words.size());
  s.counters["ms_per_audio_s"] =
      benchmark::Counter(static_cast<double>(seconds) / 1000.0,
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
// English recite's final pass over the same takes. Every recognised word is
// compared with every reference word, so the cost per audio second follows
// the text's length: `text_words` 0, the text read (2.5 words a second, it
// grows with the take); 1500, one text of 1,500 words (about the longest a
// recite text may be) of which the take reads the start.
void BM_FinalRecitePass(benchmark::State& s) {
  const size_t seconds = static_cast<size_t>(s.range(0));
  LongWordTake take(seconds, s.range(1) != 0, "recite", static_cast<size_t>(s.range(2)));
  d2azer::Process& d = take.state->driver();
  std::vector<pev::WordInfo> words;
  time_recite_passes(s, d, words);
  normal_counter(s, words);
  s.counters["ms_per_audio_s"] =
      benchmark::Counter(static_cast<double>(seconds) / 1000.0,
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FinalRecitePass)
    ->ArgNames({"seconds", "noise", "text_words"})
    ->ArgsProduct({{60, 600}, {0, 1}, {0, 1500}})
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_FinalWordPass)
    ->ArgNames({"seconds", "noise", "whole"})
    ->Args({60, 0, 0})
    ->Args({600, 0, 0})
    ->Args({60, 1, 0})
    ->Args({600, 1, 0})
    ->Args({60, 0, 1})
    ->Args({600, 0, 1})
    ->Args({60, 1, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

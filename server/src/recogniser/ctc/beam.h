// The beam of the CTC prefix search: prefixes (unit ids held as floats, never
// blank) with their path scores, Viterbi times, hot-word position and
// language-model context. Entries live in reused slots, so a search in its
// steady state allocates nothing per frame.
#pragma once

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ngram/ngram.h"
#include "recogniser/hotwords/hotwords.h"

namespace d2azer {

using Prefix = std::vector<float>;

// Copies `from` into `to`, growing `to` geometrically and leaving room for
// one more element: a vector reused frame after frame soon stops allocating.
template <class T>
void copy_grow(std::vector<T>& to, const std::vector<T>& from) {
  if (to.capacity() <= from.size()) to.reserve(std::max<size_t>(2 * to.capacity(), from.size() + 16));
  to.assign(from.begin(), from.end());
}

// Natural-log sum of two log values in single precision; the smaller term is
// dropped when it lies more than -ln(FLT_EPSILON) below the larger.
inline float LogAdd(float a, float b) {
  constexpr float kMinDiff = -15.942385f;  // ln(1.1920929e-07)
  const float m = a > b ? a : b;
  const float d = (a > b ? b : a) - m;
  return d >= kMinDiff ? m + std::log1p(std::exp(d)) : m;
}

// Path scores of one prefix.
struct PathScore {
  float blank_score = -FLT_MAX;             // paths ending in blank, hot-word bonuses included
  float nonblank_score = -FLT_MAX;          // paths ending in the last unit
  bool in_hotword = false;                  // inside a partly matched hot-word phrase
  const MNode* hotword_node = nullptr;      // position in the hot-word trie (the root outside a phrase)
  float base_blank_score = -FLT_MAX;        // blank_score without the current phrase's bonuses
  float base_nonblank_score = -FLT_MAX;     // nonblank_score without them
  float viterbi_blank_score = -FLT_MAX;     // best single path ending in blank (raw log-probabilities)
  float viterbi_nonblank_score = -FLT_MAX;  // best single path ending in the last unit
  float current_unit_prob = -FLT_MAX;       // log-probability of the last unit at its recorded frame

  // LogAdd of the two ranked scores.
  float total() const { return LogAdd(blank_score, nonblank_score); }
  // The blank side is best only when strictly better.
  bool blank_side_best() const { return viterbi_blank_score > viterbi_nonblank_score; }
  float best_viterbi() const { return blank_side_best() ? viterbi_blank_score : viterbi_nonblank_score; }
};

// Scores of one prefix in the beam with the frames of its units.
struct PrefixScore : PathScore {
  std::vector<int> blank_times;     // frame of each unit on the best blank-ending path
  std::vector<int> nonblank_times;  // the same on the best non-blank-ending path

  const std::vector<int>& best_times() const { return blank_side_best() ? blank_times : nonblank_times; }
};

// Language-model context of a prefix: what the per-prefix caches hold.
struct LmContext {
  bool scored = false;              // nothing is known before the prefix is scored
  float log10_score = 0.0f;         // base-10 score of the prefix, no end of sentence
  float parent_log10_score = 0.0f;  // the same for the prefix without its last unit
  lm::ngram::State state;           // model state after the last unit
};

// Hash of a prefix: the element values folded in order. Prefixes that are
// equal element by element hash alike.
struct PrefixHash {
  static uint64_t extend(uint64_t h, float unit);
  static constexpr uint64_t kEmpty = 0x84222325cbf29ce4ULL;
  size_t operator()(const Prefix& prefix) const;
};

struct BeamEntry {
  Prefix prefix;
  PrefixScore score;
  LmContext lm;
  uint64_t hash = PrefixHash::kEmpty;
};

// Ranking of prefixes by total score: true when total `a` ranks above total
// `b`. A NaN total ranks below every number, so sorting stays well defined.
inline bool PrefixScoreCompare(float a, float b) { return std::isnan(b) ? !std::isnan(a) : a > b; }

// Where the times of a prefix being built come from: one side of an entry
// of the current beam, as it is, with this frame appended, or with its last
// unit moved to this frame. They are copied only when the prefix is kept.
struct TimesSource {
  enum Op : uint8_t { kNone, kCopy, kAppend, kMoveLast };
  uint32_t entry = 0;
  bool blank_side = false;
  Op op = kNone;  // kNone: no times
};

// A prefix of the beam being built for the next frame: its scores, and its
// units and times by reference to the current beam.
struct NextEntry {
  uint32_t parent = 0;    // entry of the current beam
  bool extended = false;  // the parent's prefix and `unit`, else the parent's prefix
  float unit = 0.0f;
  uint64_t hash = PrefixHash::kEmpty;
  PathScore score;
  TimesSource blank_times, nonblank_times;
  LmContext lm;
};

class NextBeam;

// The surviving prefixes, best first after every frame.
class Beam {
 public:
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  BeamEntry& operator[](size_t i) { return entries_[i]; }
  const BeamEntry& operator[](size_t i) const { return entries_[i]; }

  // Drops every entry (their storage is kept for reuse).
  void clear();
  // Makes the beam hold only the empty prefix with the start-of-utterance
  // scores: blank 0, Viterbi scores 0, node `root`.
  void seed(const MNode* root);
  // The entry with this prefix, or null.
  const BeamEntry* find(const Prefix& prefix) const;

  // Fills this beam with entries order[0..keep) of `next`, in that order,
  // copying units and times from `current` (another beam), `t` being the
  // frame just searched.
  void take(const NextBeam& next, const Beam& current, const std::vector<uint32_t>& order, size_t keep, int t);

 private:
  BeamEntry& append();

  std::vector<BeamEntry> entries_;  // slots; the first size_ are live
  size_t size_ = 0;
};

// The beam being built during one frame from the entries of the current
// beam.
class NextBeam {
 public:
  size_t size() const { return entries_.size(); }
  NextEntry& operator[](size_t i) { return entries_[i]; }
  const NextEntry& operator[](size_t i) const { return entries_[i]; }

  // Starts a frame over the current beam (which must not change until the
  // next call).
  void start(const Beam& current);
  // The entry for the prefix of current entry `i`, added with default
  // scores (and that entry's language-model context) when absent.
  NextEntry& same(uint32_t i);
  // The entry for that prefix followed by `unit`, added when absent.
  NextEntry& extended(uint32_t i, float unit);
  // Length of an entry's prefix.
  size_t length(const NextEntry& e) const;

 private:
  bool equal(const NextEntry& a, uint32_t i, bool extended, float unit) const;
  NextEntry& find_or_add(uint64_t hash, uint32_t i, bool extended, float unit);

  const Beam* current_ = nullptr;
  std::vector<NextEntry> entries_;
  std::vector<int32_t> index_;  // open addressing over entry numbers; -1 empty
};

}  // namespace d2azer

// Shared pieces of the scorer's steps: the score clamp, mode tests and the
// syllable entries a phone loop walks.
#pragma once

#include <cmath>
#include <string>

#include "core/record.h"

namespace pev {
namespace post {

constexpr double kScoreEpsilon = 0.000001;

// NaN gives 0; otherwise clamped to 0..100, with values within 1e-6 of
// either end snapped to it.
inline float clamp_score(double v) {
  if (std::isnan(v)) return 0.0f;
  if (v < kScoreEpsilon) return 0.0f;
  if (v > 100.0 - kScoreEpsilon) return 100.0f;
  return static_cast<float>(v);
}

// Clamp of a ratio to 0..1 with the same rules.
inline float clamp_ratio(double v) {
  if (std::isnan(v)) return 0.0f;
  if (v < kScoreEpsilon) return 0.0f;
  if (v > 1.0 - kScoreEpsilon) return 1.0f;
  return static_cast<float>(v);
}

inline bool is_zero(double v) { return std::fabs(v) < kScoreEpsilon; }

// Error type tests.
inline bool is_normal_or_replaced(int err) { return err == kErrNormal || err == kErrReplace; }

// The first syllable entry the phone loops of a word walk: the real
// syllables of English words, the holder otherwise.
inline size_t first_entry(bool english) { return english ? 1 : 0; }

// Whether the word has phones (its holder holds any).
inline bool has_phones(const WordInfo& word) { return !word.syllables.empty() && !word.syllables[0].phones.empty(); }

}  // namespace post
}  // namespace pev

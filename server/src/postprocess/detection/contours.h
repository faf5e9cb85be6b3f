// Comparison curves of a sentence: the learner's volume and pitch, one value
// from 0 to 100 per 10 ms frame of each phone, for drawing against a model
// speaker's curves.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/record.h"

namespace pev {

// Appends to the sentence's volume contour: per frame the loudest sample's
// magnitude scaled to 0 .. 100. Normal and replaced words get one value per
// phone frame, deleted words 50 zeros, other words nothing. English words
// walk their syllables, Mandarin words (and other languages) their phone
// list, so each phone counts once. Frames without samples give 0.
void get_comparison_volume(SentInfo& sentence, const std::vector<int16_t>& samples, const std::string& lang);

// Appends to the sentence's pitch contour: the track value at the frame minus
// the sentence start, divided by 20 when the track's largest value exceeds
// 2000 and by 10 otherwise, truncated and clamped to 0 .. 100. Frames outside
// the track give 0.
void get_comparison_pitch(SentInfo& sentence, const std::vector<float>& pitch, const std::string& lang);

}  // namespace pev

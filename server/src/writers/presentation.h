// Score presentation and the small blocks every result document shares:
// "audioInfo", words per minute, the sentence "fluency" object and the word
// "pause" object.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "core/record.h"

namespace pev {

// Rounds `score` to `precision` (1, 0.5, 0.25 or 0.1, compared exactly)
// through its six-decimal text; any other precision, and the texts of
// infinity and not-a-number, leave the score unchanged.
float change_score_by_precision(const float& score, const double& precision);

// Strictness transform of a raw score with the session ratio, then the clamp
// to 0..100 (not-a-number gives 0). Ratio 1 changes nothing but the clamp.
float change_score_by_ratio(const float& score, const float& ratio);

// The transformed score scaled to the full mark: the value every writer
// rounds to the precision.
float scale_score(const float& score, const float& ratio, const unsigned long& scale);

// The presented score: transform, clamp, scaling and precision rounding.
float present_score(const float& score, const float& ratio, const unsigned long& scale, const double& precision);

// Sets out["audioInfo"] = {"snr", "clip", "volume", "tipId"}.
void to_json(nlohmann::json& out, const AudioInfo& info);

// Words per minute of the sentence, 0 to 500.
int get_wpm(const SentInfo& sentence, const std::string& lang, const std::string& mode);

// Writes "pause", "speed" and "overall" of the sentence's "fluency" object.
void get_sent_fluency(nlohmann::json& out, const SentInfo& sentence, const unsigned long& scale, const float& ratio,
                      const double& precision);

// Writes "type" (pause flag) and "duration" (milliseconds) of a word's pause.
void get_pause(const WordInfo& word, nlohmann::json& out);

}  // namespace pev

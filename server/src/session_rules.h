// Rules the final result applies to the result document of a take after
// the evaluation: the empty freedom results, the audio-quality tip rules,
// the grammar score of English answer modes and the reference phoneme
// string of a too-short word check.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/logging.h"

namespace pev {

// A freedom take without speech: the short form (added to a forced result)
// or the full form (the whole result). English and Mandarin only; other
// languages get nothing.
void empty_freedom_result(nlohmann::json& result, const std::string& lang, bool phonemes, uint64_t audio_length_ms,
                          bool full);

// "90006" for a take the profanity classifier flagged, unless the volume tip
// or (English) a good score or a personal-place word in a free answer speaks
// against it.
void profanity_tip(nlohmann::json& out, const std::string& lang, const std::string& mode, int verdict,
                   const std::vector<std::string>& personal_places);
// "90002" for a word or freedom result that heard nothing. A document
// without a "hypothesis" text or an "audioInfo" object is left as it is and
// reported on `err_log` (may be null).
void no_hypothesis_tip(nlohmann::json& out, const std::string& mode, const Logger& err_log);
// "90007" when the take was silent or nothing was recognised.
void no_speech_tip(nlohmann::json& out, bool no_speech);
// "grammar" of English answer modes: the recogniser's grammar score scaled
// and rounded (0.0 under the profanity tip).
void grammar_score(nlohmann::json& out, const std::string& lang, const std::string& mode, float grammar, int scale,
                   double precision);
// "refPhonemes": the document's phonemes joined by blanks, without quotes.
void reference_phoneme_string(nlohmann::json& result);

}  // namespace pev

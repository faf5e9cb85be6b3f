// The rules that correct the prosody detectors' verdicts with the loudness
// of words and syllables and the linking marks of phones.
#pragma once

#include <cstdint>
#include <vector>

#include "core/record.h"

namespace pev {
namespace post {

// Largest absolute sample from frame `start` to frame `end`, cut to the
// samples (the first sample of the span always counts); -100 when the span
// starts past them.
float span_peak(const std::vector<int16_t>& samples, int start, int end);
// Peak over the phones of error type 0 (and 3 with replaced_too), from the
// first such phone's start to the last one's end; 0 when there is none.
float phones_peak(const std::vector<int16_t>& samples, const std::vector<PhoneInfo>& phones, bool replaced_too);

// The verdict's detected value becomes 1 when word i is the loudest of
// itself and the words before it (deleted and out-of-vocabulary words
// aside), else 0; stress with reference 0 or 1, tones with reference 1.
void loudest_word_rule(std::vector<WordInfo>& words, size_t i, ProsodicInfo WordInfo::*verdict,
                       const std::vector<float>& peaks);
// Each real syllable's lexical stress takes its reference (confidence 0.9)
// when the syllable's peak against its neighbours agrees with it; a missing
// reference becomes 0.
void syllable_peak_rule(WordInfo& word, const std::vector<int16_t>& samples);
// The linking verdict of a word and the next from their phones' gap and
// unlinked marks, or from a consonant-to-vowel span when no phone is marked.
void linking_rule(WordInfo& word, const WordInfo& next);

}  // namespace post
}  // namespace pev

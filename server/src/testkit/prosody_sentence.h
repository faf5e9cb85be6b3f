// A synthetic read sentence for the prosody tests and benchmarks: words of
// a noise-burst consonant, a voiced vowel with a pitch glide and a closing
// consonant (every third word has two syllables), separated by short quiet
// pauses, with the word records that an alignment would give.
#pragma once

#include <cstdint>
#include <vector>

#include "core/record.h"

namespace pev {
namespace testdata {

struct ProsodySentence {
  std::vector<int16_t> samples;  // 16 kHz, the whole take (a quiet lead first)
  SentInfo sentence;             // start_time: the first word's first frame
  int last_frame = 0;            // frame after the last word
};

// `words` words spread over `seconds` of speech after a 0.3 s lead. Phone
// times are 10 ms frames of the take; syllable entry 0 holds each word's
// phones and the syllables follow, the first one reference-stressed.
ProsodySentence prosody_sentence(int words, double seconds, unsigned seed);

}  // namespace testdata
}  // namespace pev

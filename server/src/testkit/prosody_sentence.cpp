/*
 * Synthesises a take of speech-like sound together with the word, syllable and phone times that
 * describe it. The whole take is first filled with faint noise, then each word overwrites its own
 * stretch with noise bursts and voiced glides, so the background has to come first. One frame
 * counter places both the samples and the records, which keeps them aligned. The random generator
 * and the voice phase run on through all words, and the seed fixes the noise.
 */
#include "testkit/prosody_sentence.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

namespace pev {
namespace testdata {

namespace {

constexpr int kLeadFrames = 30;
// Samples per frame: 160 at 16 kHz is 10 ms, so the lead of 30 frames lasts 0.3 s.
constexpr int kFrame = 160;
const char* const kConsonants[] = {"k", "t", "s", "m", "d"};
const char* const kVowels[] = {"ae", "ih", "ow", "ah", "iy"};

PhoneInfo make_phone(const std::string& label, int start, int end) {
  PhoneInfo p;
  p.label = label;
  p.start_time = start;
  p.end_time = end;
  return p;
}

// Fills frames [start, end) with a voiced glide from f0 to f1 (five falling
// harmonics) or with noise of the given amplitude.
void voice(std::vector<int16_t>& x, int start, int end, double f0, double f1, double amplitude, double& phase) {
  const int first = start * kFrame, last = end * kFrame;
  for (int i = first; i < last; ++i) {
    const double f = f0 + (f1 - f0) * (i - first) / std::max(1, last - first);
    // Adding up the phase sample by sample lets the pitch glide without jumps, and the caller's
    // variable carries it into the next vowel.
    phase += 2.0 * M_PI * f / 16000.0;
    double v = 0.0;
    for (int k = 1; k <= 5; ++k) v += std::sin(k * phase) / k;
    // The harmonic weights 1 + 1/2 + 1/3 + 1/4 + 1/5 sum to about 2.283, so dividing by 2.3 keeps
    // the sample within the amplitude and within int16_t.
    x[static_cast<size_t>(i)] = static_cast<int16_t>(amplitude * v / 2.3);
  }
}

void hiss(std::vector<int16_t>& x, int start, int end, double amplitude, std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-amplitude, amplitude);
  for (int i = start * kFrame; i < end * kFrame; ++i) x[static_cast<size_t>(i)] = static_cast<int16_t>(u(rng));
}

}  // namespace

ProsodySentence prosody_sentence(int words, double seconds, unsigned seed) {
  ProsodySentence out;
  std::mt19937 rng(seed);
  // Ten words in 3 s get 30 frames each. The floor of 12 leaves a pause of 1, consonants of 2 and
  // a vowel of at least 3 frames, so many words in a short time run past the requested seconds.
  const int per_word = std::max(12, static_cast<int>(seconds * 100.0) / std::max(words, 1));
  const int total = kLeadFrames + per_word * words + 10;
  out.samples.assign(static_cast<size_t>(total) * kFrame, 0);
  hiss(out.samples, 0, total, 40.0, rng);
  double phase = 0.0;
  int t = kLeadFrames;
  for (int w = 0; w < words; ++w) {
    const int pause = per_word / 10, consonant = per_word / 6;
    const bool two_syllables = w % 3 == 2;
    const int start = t + pause;
    const int vowel_frames = (per_word - pause - 2 * consonant) / (two_syllables ? 2 : 1);
    WordInfo word;
    word.label = "word" + std::to_string(w);
    word.start_time = start;
    std::vector<std::vector<PhoneInfo>> syllables;
    int at = start;
    const double base = 120.0 + 15.0 * (w % 5);
    for (int s = 0; s < (two_syllables ? 2 : 1); ++s) {
      const std::string c = kConsonants[(w + s) % 5], v = kVowels[(w + 2 * s) % 5];
      hiss(out.samples, at, at + consonant, 1500.0, rng);
      // The pitch rises by a quarter or falls by a fifth in turn, so the second syllable of a word
      // moves opposite to the first.
      const double rise = (w + s) % 2 == 0 ? 1.25 : 0.8;
      voice(out.samples, at + consonant, at + consonant + vowel_frames, base, base * rise, 9000.0, phase);
      syllables.push_back(
          {make_phone(c, at, at + consonant), make_phone(v, at + consonant, at + consonant + vowel_frames)});
      at += consonant + vowel_frames;
    }
    // Keeps the word inside its slot. At 30 frames a one-syllable word uses 3 + 5 + 17 and closes
    // with 5; a two-syllable word has used 29, so 1 is left.
    const int close = std::min(consonant, t + per_word - at);
    hiss(out.samples, at, at + close, 1200.0, rng);
    syllables.back().push_back(make_phone(kConsonants[(w + 3) % 5], at, at + close));
    at += close;
    word.end_time = at;
    word.syllables.clear();
    SyllableInfo all;
    for (const auto& s : syllables) all.phones.insert(all.phones.end(), s.begin(), s.end());
    word.syllables.push_back(all);
    for (size_t s = 0; s < syllables.size(); ++s) {
      SyllableInfo syl;
      syl.phones = syllables[s];
      syl.lexcial_stress.reference = s == 0 ? 1 : 0;
      word.syllables.push_back(syl);
    }
    word.stress.reference = w % 4 == 0 ? 1 : 0;
    out.sentence.words.push_back(word);
    // Stepping by the slot and not by the word's end keeps rounding from adding up over the words.
    t += per_word;
  }
  out.sentence.start_time = out.sentence.words.empty() ? 0 : out.sentence.words.front().start_time;
  out.last_frame = out.sentence.words.empty() ? 0 : out.sentence.words.back().end_time;
  return out;
}

}  // namespace testdata
}  // namespace pev

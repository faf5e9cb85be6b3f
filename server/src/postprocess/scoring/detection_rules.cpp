// The rules that correct the prosody detectors' verdicts.
#include "postprocess/scoring/detection_rules.h"

#include <algorithm>
#include <cstdlib>

#include "pev/tables/lang_tables.h"

namespace pev {
namespace post {

namespace {

// Below any real peak, which is 0 or more, so a span past the audio cannot win a loudness
// comparison. It also differs from 0, which stands for "no such phones".
constexpr float kPastTheAudio = -100.0f;

}  // namespace

float span_peak(const std::vector<int16_t>& samples, int start, int end) {
  // A frame is 160 samples, so frames 2 to 4 cover samples 320 to 639. A negative start counts as
  // 0.
  const size_t begin = start > 0 ? static_cast<size_t>(start) * 160 : 0;
  if (begin >= samples.size()) return kPastTheAudio;
  const size_t stop = std::max(begin + 1, std::min(samples.size(), end > 0 ? static_cast<size_t>(end) * 160 : 0));
  long peak = 0;
  // Widened to long before the absolute value is taken, so -32768 gives 32768 instead of
  // overflowing.
  for (size_t i = begin; i < stop; ++i) peak = std::max(peak, std::labs(static_cast<long>(samples[i])));
  return static_cast<float>(peak);
}

// Phones of other error types are skipped when choosing the two ends, but their audio still counts
// when they lie between them.
float phones_peak(const std::vector<int16_t>& samples, const std::vector<PhoneInfo>& phones, bool replaced_too) {
  const PhoneInfo* first = nullptr;
  const PhoneInfo* last = nullptr;
  for (const PhoneInfo& p : phones) {
    if (p.err_type != kErrNormal && !(replaced_too && p.err_type == kErrReplace)) continue;
    if (first == nullptr) first = &p;
    last = &p;
  }
  return first == nullptr ? 0.0f : span_peak(samples, first->start_time, last->end_time);
}

namespace {

bool is_vowel(const std::string& phone) {
  return std::find(en_vowels.begin(), en_vowels.end(), phone) != en_vowels.end();
}

// -1 untouched; 0 a gap-marked phone was deleted or left unlinked; 1 a
// gap-marked normal phone linked.
int link_marks(const WordInfo& word) {
  // The first syllable entry must exist. Later marked phones overwrite the result of earlier ones.
  int result = -1;
  for (const PhoneInfo& p : word.syllables[0].phones) {
    if (!p.link_junction) continue;
    if (p.err_type == kErrDelete) {
      result = 0;
      continue;
    }
    if (p.err_type == kErrNormal) result = 1;
    if (p.link_raised) result = 0;
  }
  return result;
}

}  // namespace

void linking_rule(WordInfo& word, const WordInfo& next) {
  int m = link_marks(word);
  // The next word's marks count only when this word's phones say nothing.
  if (m == -1) m = link_marks(next);
  int& detected = word.linking.detection[0];
  if (m == 0) {
    // Unlinked marks turn the verdict against the reference: 1 for a reference of 0, and 0 for a
    // reference of 1.
    detected = word.linking.reference == 0 ? 1 : 0;
    return;
  }
  if (m == 1) {
    detected = word.linking.reference;
    return;
  }
  const PhoneInfo* b = nullptr;
  const PhoneInfo* f = nullptr;
  for (const PhoneInfo& p : word.syllables[0].phones) b = p.err_type != kErrInsert ? &p : b;
  for (const PhoneInfo& p : next.syllables[0].phones) {
    if (p.err_type == kErrInsert) continue;
    f = &p;
    break;
  }
  if (b == nullptr || f == nullptr) return;
  const auto ok = [](const PhoneInfo& p) {
    return (p.err_type == kErrNormal || p.err_type == kErrReplace) && !p.link_junction;
  };
  // Without marks, only a final consonant followed by an initial vowel is judged, with inserted
  // phones ignored.
  if (!ok(*b) || !ok(*f) || is_vowel(b->ref_label) || !is_vowel(f->ref_label)) return;
  const int span = f->end_time - b->start_time;
  // Measured from the start of the consonant to the end of the vowel. 25 frames count as linked
  // and 35 as separate; from 26 to 34 the detector's verdict stays.
  if (span < 26) {
    detected = 1;
  } else if (span >= 35) {
    detected = 0;
  }
}

void syllable_peak_rule(WordInfo& word, const std::vector<int16_t>& samples) {
  const size_t n = word.syllables.size();
  std::vector<float> peaks(n, 0.0f);
  // All peaks are taken before any verdict changes, as each syllable is compared with both
  // neighbours. Entry 0 is the holder and is left out.
  for (size_t s = 1; s < n; ++s) peaks[s] = phones_peak(samples, word.syllables[s].phones, false);
  for (size_t s = 1; s < n; ++s) {
    ProsodicInfo& v = word.syllables[s].lexcial_stress;
    int& d = v.detection[0];
    if (v.reference == -1) {
      v.reference = 0;
      if (d == 0) continue;
    }
    const int r = v.reference;
    if (r == d) continue;
    const float p = peaks[s], pn = s + 1 < n ? peaks[s + 1] : 0.0f, pp = s > 1 ? peaks[s - 1] : 0.0f;
    // Stressed syllables must be louder than both neighbours, unstressed ones quieter than the
    // next or, failing that, the previous. With peaks 900 and 400, a second syllable of reference
    // 0 detected as 1 is corrected to 0. Verdicts move only towards the reference.
    if (((r == 1 || r == 2) && p > pn && p > pp) || (r == 0 && pn != 0.0f && p < pn) ||
        (r == 0 && (pn == 0.0f || p >= pn) && pp != 0.0f && p < pp)) {
      d = r;
      v.confidence = 0.9f;
    }
  }
}

void loudest_word_rule(std::vector<WordInfo>& words, size_t i, ProsodicInfo WordInfo::*verdict,
                       const std::vector<float>& peaks) {
  WordInfo& w = words[i];
  if (w.err_type == kErrDelete || w.err_type == kErrOov) return;
  ProsodicInfo& v = w.*verdict;
  const bool applies = verdict == &WordInfo::stress ? (v.reference == 0 || v.reference == 1) : v.reference == 1;
  if (!applies) return;
  size_t loudest = i;
  // Looks backwards only, so a louder word later on does not change this verdict. The strict
  // comparison lets word i win ties: peaks 500, 800, 800 give 1 for the last word.
  for (size_t j = i; j-- > 0;) {
    if (words[j].err_type == kErrDelete || words[j].err_type == kErrOov) continue;
    if (peaks[j] > peaks[loudest]) loudest = j;
  }
  v.detection[0] = loudest == i ? 1 : 0;
}

}  // namespace post
}  // namespace pev

// Syllable features of the two stress detectors: energy, duration and pitch
// of a word (sentence stress) or of one syllable against the other syllables
// of its word (lexical stress).
#include <algorithm>
#include <cmath>

#include "pev/tables/lang_tables.h"
#include "postprocess/detection/detectors.h"

namespace pev {
namespace post {

namespace {

// Turns a difference of natural logs into semitones: an octave is ln 2 = 0.6931, times this factor
// 12.
constexpr float kSemitoneFactor = 17.31234f;  // 12 / ln 2

// Values of 0 or below give 0, which also covers the -1 that write_vowel_pitch uses for "no voiced
// frame".
float ln_plus(float v) { return v > 0.0f ? std::log(v) : 0.0f; }

bool is_vowel(const PhoneInfo& phone) { return in_list(en_vowels, phone.label); }

// Lets callers return a reference even when there is nothing to refer to. The vector is
// deliberately not freed, so the reference stays valid while other statics are destroyed.
const std::vector<PhoneInfo>& no_phones() {
  static const std::vector<PhoneInfo>& none = *new std::vector<PhoneInfo>();
  return none;
}

// Slot 0 is read as the phone list of the whole word; the lexical methods below start their
// syllable loops at 1 for that reason.
const std::vector<PhoneInfo>& word_phones(const WordInfo& word) {
  return word.syllables.empty() ? no_phones() : word.syllables[0].phones;
}

// A phone's frames on a track: from start - sentence start up to, but not
// including, min(end - sentence start, track length).
struct Span {
  long s;
  long e;
};
// Only the end is limited, so s can be negative and e can lie at or before s; callers test for
// both. With the sentence at 100 and a track of 8 frames, a phone from 102 to 110 gives s = 2, e =
// 8.
Span span_of(const PhoneInfo& phone, int sent_start, size_t length) {
  return {static_cast<long>(phone.start_time) - sent_start,
          std::min(static_cast<long>(phone.end_time) - sent_start, static_cast<long>(length))};
}

// Sum of track[s .. e-1] divided by the span's length: an empty span gives
// 0 divided by its (zero or negative) length, as the models were trained.
float span_mean(const Track& track, long s, long e) {
  // The divisor is the full e - s even where the sum skips frames before 0; the callers in this
  // code pass s >= 0, so the two match.
  float sum = 0.0f;
  for (long t = std::max(s, 0L); t < e; ++t) sum += track[static_cast<size_t>(t)];
  return sum / static_cast<float>(e - s);
}

// Starts from 0, so an empty span or one with only negative values gives 0.
float span_max(const Track& track, long s, long e) {
  float top = 0.0f;
  for (long t = std::max(s, 0L); t < e; ++t) top = std::max(top, track[static_cast<size_t>(t)]);
  return top;
}

// Mean and variance of a phone's duration; a phone missing from the table
// counts as mean 0, variance 1.
frame_info duration_of(const PhoneDurationTable* table, const std::string& label) {
  // Without a table each label counts as missing; variance 1 keeps the later division by its root
  // harmless.
  if (table != nullptr) {
    const auto it = table->find(label);
    if (it != table->end()) return it->second;
  }
  return {0.0f, 1.0f};
}

// "syl_norm_pitch_m1" and "_m2" over the voiced frames of the given vowels.
void write_vowel_pitch(FeatureMap& features, const std::vector<const PhoneInfo*>& vowels, const Track& pitch,
                       int sent_start) {
  // -1 means no voiced frame has been seen yet; voiced values are above 0, so the two cannot be
  // confused.
  float first = -1.0f, last = -1.0f, sum = 0.0f;
  int count = 0;
  for (const PhoneInfo* v : vowels) {
    const Span w = span_of(*v, sent_start, pitch.size());
    const long s = w.s, stop = static_cast<long>(v->end_time) - sent_start;
    // A vowel that begins before the sentence is dropped whole, not cut. The end is not limited to
    // the track here because the loop below has its own bound.
    if (s < 0 || s >= stop) continue;
    for (long t = s; t < stop && t < static_cast<long>(pitch.size()); ++t) {
      const float p = pitch[static_cast<size_t>(t)];
      if (p <= 0.0f) continue;
      ++count;
      sum += p;
      last = p;
      if (first < 0.0f) first = p;
    }
  }
  // The mean covers voiced frames of all vowels together. If these were 170 and 190, the mean is
  // 180, m1 is about -0.99 and m2 about 0.94 semitones. Without voiced frames both logs are 0 and
  // so are both features.
  const float mean = count == 0 ? 0.0f : sum / static_cast<float>(count);
  auto relative = [mean](float v) {
    const float a = ln_plus(v), b = ln_plus(mean);
    return a == b ? 0.0f : (a - b) * kSemitoneFactor;
  };
  features["syl_norm_pitch_m1"] = relative(first);
  features["syl_norm_pitch_m2"] = relative(last);
}

// "syl_norm_pitch_slope": the mean positive-going rise over the phones'
// frames against the mean rise of the whole track.
void write_pitch_slope(FeatureMap& features, const std::vector<PhoneInfo>& phones, const Track& pitch, int sent_start) {
  const size_t n = pitch.size();
  // rise[t] belongs to the step from t to t + 1, so the last frame keeps 0. Steps into or out of
  // an unvoiced frame also stay 0, otherwise the start of voicing would look like a huge jump.
  std::vector<float> rise(n, 0.0f);
  float total = 0.0f;
  int rising = 0;
  for (size_t t = 0; t + 1 < n; ++t) {
    if (pitch[t] > 0.0f && pitch[t + 1] > 0.0f) rise[t] = pitch[t + 1] - pitch[t];
  }
  // Falls are added to the total but not to the count. Pitch 100, 110, 105 gives rises 10, -5, 0,
  // so the track value is 5 / 1 = 5; a phone covering just frame 0 has 10 / 1 = 10, and the
  // feature is 2.
  for (float r : rise) {
    total += r;
    if (r > 0.0f) ++rising;
  }
  const float global = rising == 0 ? 0.0f : total / static_cast<float>(rising);
  float local_sum = 0.0f;
  int local_rising = 0;
  for (const PhoneInfo& phone : phones) {
    const Span w = span_of(phone, sent_start, n);
    // Phones starting before the sentence or past the track are skipped; for the rest, w.e is at
    // most n, so the index stays in range.
    if (w.s < 0 || w.s >= w.e || w.s >= static_cast<long>(n)) continue;
    for (long t = w.s; t < w.e; ++t) {
      local_sum += rise[static_cast<size_t>(t)];
      if (rise[static_cast<size_t>(t)] > 0.0f) ++local_rising;
    }
  }
  const float local = local_rising == 0 ? 0.0f : local_sum / static_cast<float>(local_rising);
  features["syl_norm_pitch_slope"] = global == 0.0f ? 0.0f : local / global;
}

// The first vowel of a syllable that was neither inserted nor replaced.
const PhoneInfo* sounded_vowel(const SyllableInfo& syllable) {
  for (const PhoneInfo& p : syllable.phones) {
    if (is_vowel(p) && p.err_type != kErrInsert && p.err_type != kErrReplace) return &p;
  }
  return nullptr;
}

// Unlike sounded_vowel, this also accepts inserted and replaced vowels; the duration feature uses
// it, the energy features do not.
const PhoneInfo* first_vowel(const std::vector<PhoneInfo>& phones) {
  for (const PhoneInfo& p : phones) {
    if (is_vowel(p)) return &p;
  }
  return nullptr;
}

}  // namespace

// Energy 1 and 2 receive the same word mean here. The lexical variant writes the same three names
// with different formulas, so a feature map must be read together with the detector that filled
// it.
void EvalStress::calc_normalized_syl_energy1(FeatureMap& features, const WordInfo& word, const Track& energy,
                                             int sent_start) const {
  float mean = 0.0f, top = 0.0f;
  if (word.start_time < word.end_time) {
    // A word starting before the sentence is measured from the track's start.
    const long s = std::max(static_cast<long>(word.start_time) - sent_start, 0L);
    const long e = std::min(static_cast<long>(word.end_time) - sent_start, static_cast<long>(energy.size()));
    mean = span_mean(energy, s, e);
    top = span_max(energy, s, e);
  }
  features["syl_norm_energy1"] = mean;
  features["syl_norm_energy2"] = mean;
  features["syl_norm_energy3"] = top;
}

// Compares frames per phone with the table's average. For k, ae, t over frames 100 to 135, with
// means 0.05 and 0.12, variances 0.0004 and 0.0016 for k and ae, the sums stop at ae with 0.17 and
// 0.002. Then 35 / 3 = 11 frames, (0.11 - 0.0567) / 0.0258 is about 2.07, and duration1 is ln 20
// for a 20-frame ae.
void EvalStress::calc_normalized_syl_duration(FeatureMap& features, const WordInfo& word) const {
  const std::vector<PhoneInfo>& phones = word_phones(word);
  const float n = static_cast<float>(phones.size());
  float mean_sum = 0.0f, var_sum = 0.0f;
  int vowel_length = 0;
  // Sums stop at the first vowel found in the table; the divisions still use
  // every phone of the word.
  for (const PhoneInfo& p : phones) {
    if (durations == nullptr) break;
    const auto it = durations->find(p.label);
    // A vowel missing from the table is passed over, so it neither ends the sums nor sets
    // vowel_length.
    if (it == durations->end()) continue;
    mean_sum += it->second.mean;
    var_sum += it->second.variance;
    if (is_vowel(p)) {
      vowel_length = p.end_time - p.start_time;
      break;
    }
  }
  const int per_phone = phones.empty() ? 0 : (word.end_time - word.start_time) / static_cast<int>(phones.size());
  float sd = std::sqrt(var_sum / n);
  if (std::isnan(sd)) sd = 1.0f;
  features["syl_norm_duration2"] = (static_cast<float>(per_phone) * 0.01f - mean_sum / n) / sd;
  features["syl_norm_duration1"] = ln_plus(static_cast<float>(vowel_length));
}

void EvalStress::calc_normalized_syl_pitch(FeatureMap& features, const WordInfo& word, const Track& pitch,
                                           int sent_start) const {
  std::vector<const PhoneInfo*> vowels;
  for (const PhoneInfo& p : word_phones(word)) {
    if (is_vowel(p)) vowels.push_back(&p);
  }
  write_vowel_pitch(features, vowels, pitch, sent_start);
}

void EvalStress::calc_normalized_pitch_slope(FeatureMap& features, const WordInfo& word, const Track& pitch,
                                             int sent_start) const {
  write_pitch_slope(features, word_phones(word), pitch, sent_start);
}

// Compares the current syllable's vowel energy with the plain and the length-weighted mean of all
// syllables, itself included. Vowels of 3 frames at energy 2 and 4 frames at energy 4 give means 3
// and 22 / 7 = 3.14; for the second syllable the first two features are 1 and 0.86.
void EvalLexicalStress::calc_normalized_syl_energy1(FeatureMap& features, size_t cur,
                                                    const std::vector<SyllableInfo>& syllables, const Track& energy,
                                                    int sent_start) const {
  float sum = 0.0f, weighted_sum = 0.0f, length = 0.0f, e_cur = 0.0f, peak = 0.0f;
  int count = 0;
  for (size_t k = 1; k < syllables.size(); ++k) {
    const std::vector<PhoneInfo>& phones = syllables[k].phones;
    // Also guards front() and back() below, which need at least one phone.
    if (phones.empty()) continue;
    float e_k = 0.0f;
    if (const PhoneInfo* v = sounded_vowel(syllables[k])) {
      const Span w = span_of(*v, sent_start, energy.size());
      const bool measurable = w.s >= 0 && w.e >= 0 && v->start_time < v->end_time;
      e_k = measurable ? span_mean(energy, w.s, w.e) : 0.0f;
      const float frames = static_cast<float>(v->end_time - v->start_time);
      sum += e_k;
      ++count;
      weighted_sum += e_k * frames;
      length += frames;
    }
    // Syllables other than the current one only feed the means; the peak below is needed for the
    // current one alone.
    if (k != cur) continue;
    e_cur = e_k;
    // The peak window opens at the first phone that was not inserted, or at the front phone if all
    // were.
    const PhoneInfo* first = &phones.front();
    for (const PhoneInfo& p : phones) {
      if (p.err_type != kErrInsert) {
        first = &p;
        break;
      }
    }
    const long s = std::max(static_cast<long>(first->start_time) - sent_start, 0L);
    const long e = std::min(static_cast<long>(phones.back().end_time) - sent_start, static_cast<long>(energy.size()));
    peak = span_max(energy, s, e);
  }
  const float mean = count == 0 ? 0.0f : sum / static_cast<float>(count);
  const float weighted = length == 0.0f ? 0.0f : weighted_sum / length;
  features["syl_norm_energy1"] = e_cur - mean;
  features["syl_norm_energy2"] = e_cur - weighted;
  features["syl_norm_energy3"] = peak - weighted;
}

// Relates the syllable's vowel length to the word's average. With vowels of 3 and 4 frames the
// average is 3.5; for the second, duration1 is ln 4 - ln 3.5 = 0.13, and the ratio 1.14 is scaled
// by 0.01 before the table mean is taken off.
void EvalLexicalStress::calc_normalized_syl_duration(FeatureMap& features, size_t cur,
                                                     const std::vector<SyllableInfo>& syllables) const {
  float total = 0.0f, d_cur = 0.0f;
  int count = 0;
  std::string vowel;
  for (size_t k = 1; k < syllables.size(); ++k) {
    const PhoneInfo* v = first_vowel(syllables[k].phones);
    if (v == nullptr) continue;
    const float frames = static_cast<float>(v->end_time - v->start_time);
    total += frames;
    ++count;
    if (k == cur) {
      d_cur = frames;
      vowel = v->label;
    }
  }
  const float average = total / static_cast<float>(count);  // not a number without vowels
  const float ratio = d_cur / average;
  // A current syllable without a vowel has no label to look up, so the table step is left out.
  if (vowel.empty()) {
    features["syl_norm_duration2"] = ratio * 0.01f;
  } else {
    const frame_info d = duration_of(durations, vowel);
    features["syl_norm_duration2"] = (ratio * 0.01f - d.mean) / std::sqrt(d.variance);
  }
  features["syl_norm_duration1"] = ln_plus(d_cur) - ln_plus(average);
}

// Covers the vowels of the whole word, so each of its syllables gets the same two pitch values;
// the slope below is what differs between syllables.
void EvalLexicalStress::calc_normalized_syl_pitch(FeatureMap& features, size_t /*cur*/,
                                                  const std::vector<SyllableInfo>& syllables, const Track& pitch,
                                                  int sent_start) const {
  std::vector<const PhoneInfo*> vowels;
  for (size_t k = 1; k < syllables.size(); ++k) {
    for (const PhoneInfo& p : syllables[k].phones) {
      if (is_vowel(p)) vowels.push_back(&p);
    }
  }
  write_vowel_pitch(features, vowels, pitch, sent_start);
}

void EvalLexicalStress::calc_normalized_pitch_slope(FeatureMap& features, size_t cur,
                                                    const std::vector<SyllableInfo>& syllables, const Track& pitch,
                                                    int sent_start) const {
  // An index past the end is treated as a syllable without phones, which makes the slope 0.
  write_pitch_slope(features, cur < syllables.size() ? syllables[cur].phones : no_phones(), pitch, sent_start);
}

}  // namespace post
}  // namespace pev

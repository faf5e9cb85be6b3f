/*
 * Turns the voiced stretches of a pitch track into one contour and reads slopes, spread and
 * semitone levels from it. Track positions go through get_pitch_seg to a list of segments,
 * connet_kernel_seg folds that list into a kernel, and extract_feature measures kernel, segments
 * and track. No state is held between calls; the FeatureMap is what the measuring methods share.
 * Its total_slope entry has to be written before calc_last_syll_slope and calc_n_parts_slope run,
 * because both fall back on it for short input.
 */
#include "postprocess/detection/pitch_segment.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>

#include "pev/tables/lang_tables.h"
#include "tools/common/status.h"

namespace pev {
namespace post {

namespace {

constexpr float kMaxRunJump = 50.0f;     // Hz between neighbouring frames of one run
constexpr int kLongRun = 4;              // frames of a run that is a segment by itself
constexpr int kMaxJoined = 200;          // values beyond which segments are not joined
constexpr float kRougherBy = 0.0001f;    // a repaired join may be this much rougher
constexpr int kMinPartsLength = 7;       // kernel values needed for three part slopes
constexpr double kVoicedTrack = 0.0001;  // sorted-track values above it count as voiced
constexpr float kVoicedWord = 0.001f;    // word frames below it are skipped
constexpr int kMaxRescale = 64;          // doublings or halvings of one repair

float mean_of(const std::vector<float>& v) {
  return v.empty() ? 0.0f : std::accumulate(v.begin(), v.end(), 0.0f) / static_cast<float>(v.size());
}

float slope_of(const std::vector<float>& v, size_t first, size_t count) {
  return fit_line(v.data() + first, count).slope;
}

// Closes the run [start, end): long runs are segments, short ones wait.
void close_run(int start, int end, std::vector<pitch_segment>& segments, std::vector<pitch_segment>& shorts) {
  // Values stay empty here, because get_pitch_seg fills just the list it ends up using. A run of 3
  // frames goes to shorts, one of 4 to segments, and a single frame is dropped.
  const int length = end - start;
  if (length >= kLongRun) {
    segments.push_back({{}, start, end});
  } else if (length >= 2) {
    shorts.push_back({{}, start, end});
  }
}

// 12 log2(value / reference), 0 unless the ratio is above 0.
float semitones(float value, float reference) {
  // An octave up, 200 over 100, gives 12. An all-zero track gives 0/0, which fails the comparison
  // and so yields 0.
  const float ratio = value / reference;
  return ratio > 0.0f ? 12.0f * std::log2(ratio) : 0.0f;
}

}  // namespace

LineFit fit_line(const float* y, size_t n) {
  float sx = 0.0f, sy = 0.0f, sxy = 0.0f, sxx = 0.0f;
  for (size_t i = 0; i < n; ++i) {
    const float x = static_cast<float>(i);
    sx += x;
    sy += y[i];
    sxy += x * y[i];
    sxx += x * x;
  }
  const float count = static_cast<float>(n);
  LineFit fit;
  // For y = 1, 3, 5 the slope is (3 * 13 - 3 * 9) / (3 * 5 - 3 * 3) = 2 and the intercept (9 - 2 *
  // 3) / 3 = 1.
  fit.slope = (count * sxy - sx * sy) / (count * sxx - sx * sx);
  fit.intercept = (sy - fit.slope * sx) / count;
  return fit;
}

void PitchSegmentFeatures::get_pitch_seg(const float* pitch, int first, int end, std::vector<pitch_segment>& segments) {
  segments.clear();
  std::vector<pitch_segment> shorts;
  if (pitch == nullptr || first < 0 || first >= end) return;
  bool open = false;
  int start = first;
  for (int i = first; i < end; ++i) {
    if (!open) {
      if (pitch[i] > 0.0f) {
        open = true;
        start = i;
      }
      continue;
    }
    // An open run began at an earlier frame, so pitch[i - 1] exists. For 100, 102, 200, 201, 203,
    // 205, 0 the jump at position 2 closes [0, 2) and the final zero closes [2, 6); the second run
    // is long enough, so the first is discarded.
    if (pitch[i] > 0.0f && std::fabs(pitch[i] - pitch[i - 1]) <= kMaxRunJump && i != end - 1) continue;
    close_run(start, i, segments, shorts);
    // A jump starts the next run on the very frame of the jump.
    start = i;
    open = pitch[i] > 0.0f;
  }
  if (!segments.empty()) {
    for (pitch_segment& s : segments) s.values.assign(pitch + s.start, pitch + s.end);
    return;
  }
  for (pitch_segment& s : shorts) {
    s.values.assign(pitch + s.start, pitch + s.end);
    // The mean has to be taken before the filling. 100, 110 becomes 100, 110, 105, 105 and end
    // moves on by 2, so it can reach into the next segment, which link_two_seg then treats as an
    // overlap.
    const float mean = mean_of(s.values);
    const int missing = kLongRun - static_cast<int>(s.values.size());
    s.values.insert(s.values.end(), static_cast<size_t>(missing), mean);
    s.end += missing;
    segments.push_back(std::move(s));
  }
}

pitch_segment PitchSegmentFeatures::connet_kernel_seg(const std::vector<pitch_segment>& segments) {
  if (segments.empty()) return {};
  if (segments.size() == 1) return segments[0];
  // Further down, longest / total is an integer division: 1 when one segment holds everything,
  // otherwise 0. The strict comparison in the loop keeps the earlier of two equally long segments.
  size_t total = 0, longest = 0, longest_at = 0;
  for (size_t k = 0; k < segments.size(); ++k) {
    const size_t len = segments[k].values.size();
    total += len;
    if (len > longest) {
      longest = len;
      longest_at = k;
    }
  }
  // One segment holding every value, or too many values to join.
  if (total > static_cast<size_t>(kMaxJoined) || (total > 0 && longest / total > 0)) return segments[longest_at];
  pitch_segment result = segments[0];
  for (size_t k = 1; k < segments.size(); ++k) {
    pitch_segment plain, repaired;
    link_two_seg(result, segments[k], plain);
    // The repair scales in place, so it works on copies and the plain join stays available for
    // comparison. When no octave jump is found both joins are equal, and the repaired one is
    // taken.
    pitch_segment a = result, b = segments[k];
    process_double_half_freq(a, b);
    link_two_seg(a, b, repaired);
    const float rough_plain = calc_seg_diff2_sum(plain.values);
    const float rough_repaired = calc_seg_diff2_sum(repaired.values);
    result = rough_repaired - rough_plain > kRougherBy ? std::move(plain) : std::move(repaired);
  }
  return result;
}

void PitchSegmentFeatures::link_two_seg(pitch_segment a, pitch_segment b, pitch_segment& out) {
  // The segment that ends later goes second. Both arguments are copies, so out may be the same
  // object as one of the caller's segments.
  const bool swap = a.end > b.end && a.end > b.start;
  const pitch_segment& first = swap ? b : a;
  const pitch_segment& second = swap ? a : b;
  out.start = first.start;
  out.end = second.end;
  out.values = first.values;
  // end is exclusive, so 0 means touching and 1 means a single frame lies between the two. That
  // frame gets no value: [0, 4) and [5, 9) give 8 values over 9 positions.
  const int gap = second.start - first.end;
  if (gap == 1) {
    out.values.insert(out.values.end(), second.values.begin(), second.values.end());
  } else if (gap >= 2) {
    const float w = second.values.empty() ? 0.0f : second.values.front();
    const float u = first.values.empty() ? w : first.values.back();
    // With u = 100, w = 130 and a gap of 3 the bridge is 110, 120.
    for (int k = 1; k < gap; ++k) out.values.push_back(u + static_cast<float>(k) * (w - u) / static_cast<float>(gap));
    out.values.insert(out.values.end(), second.values.begin(), second.values.end());
  } else {
    // Touching or overlapping: the first segment's values once more, then
    // the second's from the first one's end on.
    const size_t again = std::min(first.values.size(), static_cast<size_t>(std::max(0, first.end - first.start)));
    out.values.insert(out.values.end(), first.values.begin(), first.values.begin() + static_cast<long>(again));
    for (int f = first.end; f < second.end; ++f) {
      // Turns a track position into an index of the second segment, skipping what the first one
      // already covers: [0, 5) and [3, 8) take indexes 2 to 4. The size check matters because a
      // joined segment can hold fewer values than end - start.
      const int pos = f - second.start;
      if (pos >= 0 && static_cast<size_t>(pos) < second.values.size())
        out.values.push_back(second.values[static_cast<size_t>(pos)]);
    }
  }
}

float PitchSegmentFeatures::calc_seg_diff2_sum(const std::vector<float>& values) {
  if (values.size() < 3) return 0.0f;
  float sum = 0.0f;
  for (size_t k = 0; k + 2 < values.size(); ++k) {
    const float d0 = values[k + 1] - values[k];
    const float d1 = values[k + 2] - values[k + 1];
    sum += std::fabs(d1 - d0);
  }
  return sum;
}

void PitchSegmentFeatures::process_double_half_freq(pitch_segment& a, pitch_segment& b) {
  auto usable = [](const std::vector<float>& v) {
    const float m = mean_of(v);
    return !v.empty() && m > 0.0f && std::isfinite(m);
  };
  // Pitch means are positive; anything else is left alone (and could never
  // reach the target ratio).
  if (!usable(a.values) || !usable(b.values)) return;
  auto ratio = [&] { return mean_of(a.values) / mean_of(b.values); };
  auto scale = [](std::vector<float>& v, float by) {
    for (float& x : v) x *= by;
  };
  auto repeat = [&](std::vector<float>& v, float by, const std::function<bool()>& go_on) {
    for (int n = 0; n < kMaxRescale && go_on(); ++n) scale(v, by);
  };
  // The higher mean decides the direction: below 400 the lower segment is doubled, from 400 on the
  // higher one is halved. Means 300 and 100 have ratio 3, so b is doubled to 200 and the loop
  // stops at 1.5. One step from just above 1.6 lands near 0.8, so it cannot overshoot into the
  // opposite case.
  const float r = ratio();
  if (r > 1.7f) {
    if (mean_of(a.values) < 400.0f) {
      repeat(b.values, 2.0f, [&] { return ratio() > 1.6f; });
    } else {
      repeat(a.values, 0.5f, [&] { return ratio() > 1.6f; });
    }
  } else if (r < 0.65f) {
    if (mean_of(b.values) < 400.0f) {
      repeat(a.values, 2.0f, [&] { return ratio() < 0.7f; });
    } else {
      repeat(b.values, 0.5f, [&] { return ratio() < 0.7f; });
    }
  }
}

void PitchSegmentFeatures::averag_fiter3(std::vector<float>& values) {
  const size_t n = values.size();
  if (n < 3) return;
  // Each average needs the old left neighbour, which the loop has already overwritten. 3, 6, 9, 0
  // becomes 6, 6, 5, 5.
  const std::vector<float> before = values;
  for (size_t k = 1; k + 1 < n; ++k) values[k] = (before[k - 1] + before[k] + before[k + 1]) / 3.0f;
  values[0] = values[1];
  values[n - 1] = values[n - 2];
}

int PitchSegmentFeatures::extract_feature(FeatureMap& features, const WordInfo& word, int first, int end,
                                          const std::vector<pitch_segment>& segments, const pitch_segment& kernel,
                                          const float* pitch, const uint64_t& pitch_size, const int& offset) {
  const size_t n = kernel.values.size();
  if (n == 0) return kErrNoResult;
  const LineFit fit = fit_line(kernel.values.data(), n);
  float residual = 0.0f;
  for (size_t x = 0; x < n; ++x) {
    const float e = kernel.values[x] - fit.slope * static_cast<float>(x) - fit.intercept;
    residual += e * e;
  }
  float weighted = 0.0f, length = 0.0f;
  for (const pitch_segment& s : segments) {
    if (s.values.empty()) continue;
    // Weighting by value count makes slopes 2 and -1 over 4 and 8 values average to 0.
    weighted += slope_of(s.values, 0, s.values.size()) * static_cast<float>(s.values.size());
    length += static_cast<float>(s.values.size());
  }
  features["total_slope"] = fit.slope;
  features["avg_knl_slope"] = length > 0.0f ? weighted / length : 0.0f;
  features["last_syll_slope"] = calc_last_syll_slope(features, word, kernel, offset);
  // Mean squared distance of the kernel from its fitted line, so a steady glide gives about 0
  // however steep it is.
  features["word_pitch_var"] = residual / static_cast<float>(n);
  calc_n_parts_slope(features, kernel);
  calc_normalized_pitch(features, pitch, pitch_size, first, end);
  return kOk;
}

float PitchSegmentFeatures::calc_last_syll_slope(const FeatureMap& features, const WordInfo& word,
                                                 const pitch_segment& kernel, const int& offset) {
  long onset = kernel.start;
  const long last = kernel.end;
  if (!word.syllables.empty()) {
    for (const PhoneInfo& phone : word.syllables[0].phones) {
      if (in_list(en_vowels, phone.label)) {
        // Subtracting offset turns the phone's start into a track position comparable with
        // kernel.start. Without a vowel in syllables[0] the onset stays at the kernel's start.
        onset = static_cast<long>(phone.start_time) - offset;
        break;
      }
    }
  }
  // The stretch is counted from the start of the kernel's values while its
  // track position onset + i stays below the value count and within the
  // kernel; an onset before the track takes nothing.
  size_t taken = 0;
  if (onset >= 0 && onset <= last) {
    // Onset 5 with 12 values and end 20 takes 7 values, and the fit covers indexes 0 to 6.
    while (onset + static_cast<long>(taken) < static_cast<long>(kernel.values.size()) &&
           onset + static_cast<long>(taken) <= last) {
      ++taken;
    }
  }
  const auto total = features.find("total_slope");
  const float fallback = total == features.end() ? 0.0f : total->second;
  // One value has no slope either.
  if (taken < 2) return fallback;
  return slope_of(kernel.values, 0, taken);
}

void PitchSegmentFeatures::calc_n_parts_slope(FeatureMap& features, const pitch_segment& kernel) {
  const size_t n = kernel.values.size();
  const char* const names[3] = {"first_seg_slope", "second_seg_slope", "third_seg_slope"};
  if (n < static_cast<size_t>(kMinPartsLength)) {
    const float total = features["total_slope"];
    for (const char* name : names) features[name] = total;
    return;
  }
  // With n of at least 7, q is 2 or more, so each part has a defined slope. For n = 8 the parts
  // are indexes 0-1, 2-4 and 4-6; for n = 7 they are 0-1, 2-3 and 4-6.
  const size_t q = n / 3, r = n % 3;
  size_t start = 0;
  for (size_t part = 0; part < 3; ++part) {
    const bool longer = part >= 3 - r;
    features[names[part]] = slope_of(kernel.values, start, longer ? q + 1 : q);
    // The longer parts still start q apart, so with r = 2 the last two share
    // a value and the final value belongs to no part.
    start += q;
  }
}

void PitchSegmentFeatures::calc_normalized_pitch(FeatureMap& features, const float* pitch, const uint64_t& pitch_size,
                                                 int first, int end) {
  if (pitch == nullptr || pitch_size == 0) return;
  // Reference values of the sentence: selection gives the same values as a
  // full descending sort.
  std::vector<float> voiced;
  voiced.reserve(pitch_size);
  for (uint64_t g = 0; g < pitch_size; ++g) {
    if (static_cast<double>(pitch[g]) > kVoicedTrack) voiced.push_back(pitch[g]);
  }
  float reference, low, high;
  if (voiced.empty()) {
    reference = low = high = *std::max_element(pitch, pitch + pitch_size);
  } else {
    // The product is below the count, so the index is valid: 10 voiced frames give 9, the lowest
    // value, and 20 give 18, the second lowest.
    const size_t at = static_cast<size_t>(0.9 * static_cast<double>(voiced.size()));
    std::nth_element(voiced.begin(), voiced.begin() + static_cast<long>(at), voiced.end(), std::greater<float>());
    reference = voiced[at];
    low = *std::min_element(voiced.begin(), voiced.end());
    high = *std::max_element(voiced.begin(), voiced.end());
  }
  // Starting from the opposite extremes lets the word's frames replace both. A word with no voiced
  // frame keeps low and high, with all positions at first.
  float max_value = low, min_value = high;
  int max_at = first, min_at = first, last_at = first;
  const int stop = static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(std::max(end, 0)), pitch_size));
  for (int g = std::max(first, 0); g < stop; ++g) {
    if (pitch[g] < kVoicedWord) continue;
    if (pitch[g] > max_value) {
      max_value = pitch[g];
      max_at = g;
    }
    if (pitch[g] < min_value) {
      min_value = pitch[g];
      min_at = g;
    }
    last_at = g;
  }
  const float last_value = last_at >= 0 && static_cast<uint64_t>(last_at) < pitch_size ? pitch[last_at] : 0.0f;
  const bool min_first = min_at <= max_at;
  const float early = min_first ? min_value : max_value, late = min_first ? max_value : min_value;
  const int early_at = min_first ? min_at : max_at, late_at = min_first ? max_at : min_at;
  // A tail longer than the move between the two turning points shifts the points on. Minimum at
  // 10, maximum at 14 and last frame at 30 give 16 > 4, so f1 takes the maximum and f2 and f3 the
  // last value. With the maximum at 20 and the last at 25, f1 is the minimum and f2 the maximum.
  const bool long_tail = last_at - late_at > late_at - early_at;
  features["f1_norm_pitch"] = semitones(long_tail ? late : early, reference);
  features["f2_norm_pitch"] = semitones(long_tail ? last_value : late, reference);
  features["f3_norm_pitch"] = semitones(last_value, reference);
}

}  // namespace post
}  // namespace pev

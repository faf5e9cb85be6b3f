// Pitch-segment features of one word (intonation, Mandarin tone and
// elongation): the word's stretch of the sentence pitch track is cut into
// voiced segments, the segments are joined into one kernel contour with a
// repair of octave jumps, the kernel is smoothed, and ten numbers are
// measured from it.
//
// Some definitions look odd (touching segments join with the first one's
// values twice, the vowel-onset stretch is read from the start of the kernel,
// the last two thirds of a contour may overlap); the models are trained on
// exactly these features, so they stay as they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/record.h"
#include "postprocess/detection/classifier.h"

namespace pev {
namespace post {

// One stretch of contour: values, and the track positions of its first frame
// and one past its last. After filling up or joining, values need not hold
// exactly end - start entries.
struct pitch_segment {
  std::vector<float> values;
  int start = 0;
  int end = 0;
};

// Least-squares line over the positions 0 .. n-1, accumulated in single
// precision; one value gives 0/0 (not a number).
struct LineFit {
  float slope = 0.0f;
  float intercept = 0.0f;
};
LineFit fit_line(const float* y, size_t n);

// The feature pipeline; every operation works only on its arguments.
class PitchSegmentFeatures {
 public:
  // Cuts track positions first .. end-1 into voiced runs (a jump above 50 Hz
  // starts a new run; the frame at end-1 never belongs to a run). Runs of 4
  // or more frames are the segments; without any, runs of 2 or 3 frames are,
  // each filled up to 4 values with its mean. end must not exceed the track.
  static void get_pitch_seg(const float* pitch, int first, int end, std::vector<pitch_segment>& segments);

  // The contour of the whole word: the longest segment when one holds all
  // values or the segments total more than 200; otherwise the segments joined
  // left to right, each join repaired for octave jumps unless that makes it
  // rougher.
  static pitch_segment connet_kernel_seg(const std::vector<pitch_segment>& segments);

  // Three-point moving average in place; the ends copy their new neighbours.
  static void averag_fiter3(std::vector<float>& values);

  // Writes the ten features; kErrNoResult (nothing written) for an empty
  // kernel. pitch/pitch_size describe the whole sentence track, offset is the
  // sentence start.
  static int extract_feature(FeatureMap& features, const WordInfo& word, int first, int end,
                             const std::vector<pitch_segment>& segments, const pitch_segment& kernel,
                             const float* pitch, const uint64_t& pitch_size, const int& offset);

  // Joins two segments in track order: a linear bridge over a gap of two or
  // more frames, direct concatenation over a gap of one, and for touching or
  // overlapping segments the first one's values twice, then the rest of the
  // second.
  static void link_two_seg(pitch_segment a, pitch_segment b, pitch_segment& out);

  // Sum of absolute second differences (0 below 3 values).
  static float calc_seg_diff2_sum(const std::vector<float>& values);

  // Doubles or halves one of the two segments until their mean ratio is near
  // 1 when it is above 1.7 or below 0.65.
  static void process_double_half_freq(pitch_segment& a, pitch_segment& b);

  // Slope of the kernel from the word's first English vowel on ("total_slope"
  // of the map when nothing, or a single value, is taken).
  static float calc_last_syll_slope(const FeatureMap& features, const WordInfo& word, const pitch_segment& kernel,
                                    const int& offset);

  // Slopes of the kernel's three parts ("total_slope" each below 7 values).
  static void calc_n_parts_slope(FeatureMap& features, const pitch_segment& kernel);

  // The word's turning points and last voiced value in semitones over the
  // sentence's low reference (the voiced value 90 % down the sorted track).
  static void calc_normalized_pitch(FeatureMap& features, const float* pitch, const uint64_t& pitch_size, int first,
                                    int end);
};

}  // namespace post
}  // namespace pev

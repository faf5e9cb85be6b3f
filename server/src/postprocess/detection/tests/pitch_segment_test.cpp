/*
 * Checks how a word's pitch track becomes segments, how these are joined into one kernel, and
 * which slopes and levels are computed from them. The tests follow that path: cutting voiced runs,
 * linking and octave repair, choosing the kernel, smoothing, then the single features and finally
 * extract_feature, which fills a whole map. Positions are track indices and segment ends are
 * exclusive. The slope features fall back on total_slope when there are too few values, so that
 * entry has to be in the map before they run.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "postprocess/detection/pitch_segment.h"
#include "tools/common/status.h"

namespace pev {
namespace post {
namespace {

using PS = PitchSegmentFeatures;
using Values = std::vector<float>;

// Builds a segment that starts at the given track position, with its end one past the last value.
pitch_segment seg(Values v, int start) {
  // The size has to be read before v is moved into the result, since a moved-from vector no longer
  // has a dependable size.
  const int end = start + static_cast<int>(v.size());
  return {std::move(v), start, end};
}

// A run of four values is kept as it is. Shorter runs are padded to four with their mean, as 100
// 102 becomes 100 102 101 101 with the end moved from 3 to 5, but only when no long run exists;
// otherwise they are dropped.
TEST(PitchSegments, CuttingAWordIntoRuns) {
  struct Expected {
    Values values;
    int start, end;
  };
  struct Case {
    const char* name;
    Values track;
    int first, end;
    std::vector<Expected> segments;
  } cases[] = {
      {"closed by a trailing unvoiced frame",
       {0, 120, 121, 122, 123, 124, 0},
       0,
       7,
       {{{120, 121, 122, 123, 124}, 1, 6}}},
      // A run always closes on the range's last position, which it does not take.
      {"closed by the range end", {0, 120, 121, 122, 123, 124}, 0, 6, {{{120, 121, 122, 123}, 1, 5}}},
      {"a jump starts the next run on its frame",
       {0, 120, 121, 122, 123, 240, 241, 242, 243, 244, 0},
       0,
       11,
       {{{120, 121, 122, 123}, 1, 5}, {{240, 241, 242, 243, 244}, 5, 10}}},
      {"short runs filled up with their mean",
       {0, 100, 102, 0, 0, 200, 201, 203, 0},
       0,
       9,
       {{{100, 102, 101, 101}, 1, 5}, {{200, 201, 203, 604.0f / 3.0f}, 5, 9}}},
      {"short runs dropped beside a long one",
       {0, 100, 101, 0, 150, 151, 152, 153, 154, 0},
       0,
       10,
       {{{150, 151, 152, 153, 154}, 4, 9}}},
      {"a single voiced frame is no run", {0, 100, 0, 0}, 0, 4, {}},
      {"range start inside the track", {300, 120, 121, 122, 123, 124, 0}, 1, 7, {{{120, 121, 122, 123, 124}, 1, 6}}},
      {"negative first", {100, 100, 100, 100, 100, 0}, -1, 6, {}},
      {"empty range", {100, 100, 100, 100, 100, 0}, 3, 3, {}},
  };
  for (const Case& c : cases) {
    std::vector<pitch_segment> got;
    // Start and end come back as positions in the track, not in the range: a range beginning at 1
    // yields a segment with start 1.
    PS::get_pitch_seg(c.track.data(), c.first, c.end, got);
    // The count has to match before got[k] is compared, or the loop would index past the expected
    // segments.
    ASSERT_EQ(got.size(), c.segments.size()) << c.name;
    for (size_t k = 0; k < got.size(); ++k) {
      ASSERT_EQ(got[k].values.size(), c.segments[k].values.size()) << c.name << " #" << k;
      for (size_t i = 0; i < got[k].values.size(); ++i) {
        // A mean such as 604/3 is rounded, so the values are compared within a few units in the
        // last place.
        EXPECT_FLOAT_EQ(got[k].values[i], c.segments[k].values[i]) << c.name << " #" << k;
      }
      EXPECT_EQ(got[k].start, c.segments[k].start) << c.name << " #" << k;
      EXPECT_EQ(got[k].end, c.segments[k].end) << c.name << " #" << k;
    }
  }
}

// A gap of g frames is bridged by g - 1 values in steps of (next - last) / g: for 10 to 40 over
// three frames the step is 10, giving 20 and 30. The joined values can therefore be fewer than end
// - start, and in the touching and overlapping cases they are more.
TEST(PitchSegments, JoiningTwoSegments) {
  struct Case {
    const char* name;
    pitch_segment a, b;
    Values values;
    int start, end;
  } cases[] = {
      {"gap of one frame", seg({1, 2}, 0), seg({5, 6}, 3), {1, 2, 5, 6}, 0, 5},
      {"gap of three frames bridged", seg({10, 10}, 0), seg({40, 40}, 5), {10, 10, 20, 30, 40, 40}, 0, 7},
      {"touching: the first one's values twice",
       seg({100, 101, 102, 103}, 0),
       seg({140, 141, 142, 143}, 4),
       {100, 101, 102, 103, 100, 101, 102, 103, 140, 141, 142, 143},
       0,
       8},
      {"overlap: the second from the first one's end",
       seg({1, 2, 3, 4, 5, 6}, 0),
       seg({7, 8, 9, 10}, 4),
       {1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 5, 6, 9, 10},
       0,
       8},
      {"later segment given first is put second", seg({5, 6}, 3), seg({1, 2}, 0), {1, 2, 5, 6}, 0, 5},
  };
  for (const Case& c : cases) {
    pitch_segment out;
    // Overlap is cut from the second segment: the first ends at 6 and the second starts at 4, so
    // its first two values, 7 and 8, are left out.
    PS::link_two_seg(c.a, c.b, out);
    EXPECT_EQ(out.values, c.values) << c.name;
    EXPECT_EQ(out.start, c.start) << c.name;
    EXPECT_EQ(out.end, c.end) << c.name;
  }
}

// The ratio of the two means decides whether one segment is scaled by powers of two. For 100 and
// 220 it is about 0.45, and doubling the first brings it to 0.91. When the larger mean is above
// 400 that segment is halved instead, 500 to 250 to 125.
TEST(PitchSegments, OctaveRepair) {
  struct Case {
    const char* name;
    Values a, b;
    float a_after, b_after;  // every value of each segment after the repair
  } cases[] = {
      {"means 100 and 220: the first doubled once", {100, 100}, {220, 220}, 200, 220},
      {"ratio 3, low first: the second doubled to ratio 1.5", {300, 300}, {100, 100}, 300, 200},
      {"ratio 5, first above 400: the first halved twice", {500, 500}, {100, 100}, 125, 100},
      {"ratio 0.2, second above 400: the second halved twice", {100, 100}, {500, 500}, 100, 125},
      {"ratio 1.5 untouched", {150, 150}, {100, 100}, 150, 100},
      {"zero mean untouched", {0, 0}, {100, 100}, 0, 100},
      {"negative mean untouched", {-100, -100}, {100, 100}, -100, 100},
  };
  for (const Case& c : cases) {
    pitch_segment a = seg(c.a, 0), b = seg(c.b, 4);
    // The repair changes the segments in place, so both are checked, including the one that must
    // keep its values.
    PS::process_double_half_freq(a, b);
    for (float v : a.values) EXPECT_EQ(v, c.a_after) << c.name;
    for (float v : b.values) EXPECT_EQ(v, c.b_after) << c.name;
  }
  pitch_segment empty, b = seg({100, 100}, 0);
  // An empty segment has no mean to compare, so the other one has to stay unchanged.
  PS::process_double_half_freq(empty, b);
  EXPECT_EQ(b.values, (Values{100, 100}));
}

TEST(PitchSegments, KernelOfTheWord) {
  // Plain join 100x4, 160, 220x4 has roughness 120; the repaired join (first
  // doubled) 200x4, 210, 220x4 has 20, so it wins.
  const pitch_segment repaired = PS::connet_kernel_seg({seg({100, 100, 100, 100}, 0), seg({220, 220, 220, 220}, 6)});
  // The gap covers positions 4 and 5, so the join adds one value, halfway between 200 and 220.
  EXPECT_EQ(repaired.values, (Values{200, 200, 200, 200, 210, 220, 220, 220, 220}));
  EXPECT_EQ(repaired.start, 0);
  EXPECT_EQ(repaired.end, 10);
  // Plain join roughness 700, repaired 750: the plain join stays.
  const pitch_segment plain = PS::connet_kernel_seg({seg({100, 100, 100, 100}, 0), seg({150, 290, 150, 290}, 6)});
  // Doubling the first segment would make the step into 150 290 150 290 rougher, so the repair is
  // dropped and the original 100s are kept.
  EXPECT_EQ(plain.values, (Values{100, 100, 100, 100, 125, 150, 290, 150, 290}));

  // More than 200 values are not joined: the longest segment, the first of
  // equal ones.
  const pitch_segment longest =
      PS::connet_kernel_seg({seg(Values(90, 100), 0), seg(Values(120, 150), 100), seg(Values(120, 160), 300)});
  // The sizes 90 + 120 + 120 exceed the limit, and of the two segments with 120 values the earlier
  // one, at 100, is returned.
  EXPECT_EQ(longest.start, 100);
  EXPECT_EQ(longest.values.size(), 120u);
  // One segment holding every value.
  const pitch_segment whole = PS::connet_kernel_seg({seg({}, 0), seg({110, 111, 112, 113}, 5)});
  // An empty segment must not pull the start to 0; the one that holds all the values comes back
  // with its own position.
  EXPECT_EQ(whole.start, 5);
  EXPECT_TRUE(PS::connet_kernel_seg({}).values.empty());
}

TEST(PitchSegments, SmoothingAndRoughness) {
  Values v = {1, 2, 6, 4};
  // The means are taken from the original values: the second uses 2, not the already smoothed 3,
  // which would give 13/3 instead of 4.
  PS::averag_fiter3(v);
  EXPECT_EQ(v, (Values{3, 3, 4, 4}));  // (1+2+6)/3, (2+6+4)/3, ends copy their neighbours
  Values two = {1, 9};
  PS::averag_fiter3(two);
  EXPECT_EQ(two, (Values{1, 9}));
  // Roughness adds up the absolute changes between neighbouring differences: |2 - 1| + |4 - 2| =
  // 3. Fewer than three values have no such change and give 0.
  EXPECT_EQ(PS::calc_seg_diff2_sum({1, 2, 4, 8}), 3.0f);  // differences 1, 2, 4
  EXPECT_EQ(PS::calc_seg_diff2_sum({1, 5}), 0.0f);
}

TEST(PitchSegments, ThreePartSlopes) {
  // Kernels y = k^2; a part's slope through three points is (last - first) / 2,
  // through two points their difference.
  struct Case {
    const char* name;
    size_t n;
    float first, second, third;
  } cases[] = {
      {"7 values split 2, 2, 3", 7, 1, 5, 10},                  // 0,1 | 4,9 | 16,25,36
      {"8 values: parts overlap, last left out", 8, 1, 6, 10},  // 0,1 | 4,9,16 | 16,25,36
      {"9 values split 3, 3, 3", 9, 2, 8, 14},                  // 0,1,4 | 9,16,25 | 36,49,64
      {"6 values copy the total slope", 6, 0.75f, 0.75f, 0.75f},
  };
  for (const Case& c : cases) {
    pitch_segment kernel;
    // Squares grow steeper with k, so a part cut at the wrong index would show up as a different
    // slope.
    for (size_t k = 0; k < c.n; ++k) kernel.values.push_back(static_cast<float>(k * k));
    // The total slope is put in beforehand because a kernel of fewer than 7 values copies it into
    // all three parts.
    FeatureMap f = {{"total_slope", 0.75f}};
    PS::calc_n_parts_slope(f, kernel);
    EXPECT_NEAR(f["first_seg_slope"], c.first, 1e-4) << c.name;
    EXPECT_NEAR(f["second_seg_slope"], c.second, 1e-4) << c.name;
    EXPECT_NEAR(f["third_seg_slope"], c.third, 1e-4) << c.name;
  }
}

// The offset 10 turns a vowel start of 14 into position 4, which leaves i = 0 and 1 below 6.
// Without a vowel the onset is the kernel start 2, so four values are fitted.
TEST(PitchSegments, VowelOnsetSlope) {
  // Kernel at track positions 2 .. 8 with values k^2; the stretch is taken
  // from the first value while onset + i stays below 6 values and within 8.
  pitch_segment kernel{{0, 1, 4, 9, 16, 25}, 2, 8};
  // The consonant comes first, so the search has to pass a phone that is not a vowel before it can
  // find the onset.
  auto word_with = [](const std::string& label, int start) {
    WordInfo w;
    PhoneInfo consonant;
    consonant.label = "k";
    PhoneInfo vowel;
    vowel.label = label;
    vowel.start_time = start;
    w.syllables[0].phones = {consonant, vowel};
    return w;
  };
  const FeatureMap map = {{"total_slope", -2.5f}};
  struct Case {
    const char* name;
    WordInfo word;
    float expected;
  } cases[] = {
      {"no vowel: kernel start, four values", word_with("n", 12), 3.0f},  // 0,1,4,9: slope 3
      {"vowel at position 4: two values", word_with("ae", 14), 1.0f},     // 0,1
      {"Mandarin labels are not vowels", word_with("a1", 14), 3.0f},
      {"one value: total slope", word_with("ae", 15), -2.5f},
      {"onset past the values: total slope", word_with("ae", 17), -2.5f},
      {"onset before the track: total slope", word_with("ae", 5), -2.5f},
  };
  for (const Case& c : cases) {
    // A fit needs at least two values; the last three cases have fewer or an unusable onset and
    // must return the -2.5 from the map.
    EXPECT_NEAR(PS::calc_last_syll_slope(map, c.word, kernel, 10), c.expected, 1e-5) << c.name;
  }
}

// The reference comes from all voiced values of the track in descending order, so 180 and 90 count
// even though they lie outside both tested ranges.
TEST(PitchSegments, NormalisedPitch) {
  // Voiced values 100 200 150 120 180 90: reference sorted[trunc(0.9 * 6)] = 90.
  const Values track = {0, 100, 200, 150, 120, 0, 180, 90};
  struct Case {
    const char* name;
    int first, end;
    float f1, f2, f3;  // 12 log2(value / 90)
  } cases[] = {
      // min 100 @1, max 200 @2, last 120 @4: the tail (2) is longer than the
      // stretch between the extremes (1), so the turning points are 200, 120.
      {"long tail", 1, 5, 13.824037f, 4.98045f, 4.98045f},
      // last 200 @2: turning points 100, 200.
      {"short tail", 1, 3, 1.824037f, 13.824037f, 13.824037f},
  };
  for (const Case& c : cases) {
    FeatureMap f;
    const uint64_t size = track.size();
    // The range end is exclusive: for 1 to 5 the last value is 120 at position 4. In both cases
    // the second turning point is also the range's last value, so f2 and f3 agree.
    PS::calc_normalized_pitch(f, track.data(), size, c.first, c.end);
    EXPECT_NEAR(f["f1_norm_pitch"], c.f1, 1e-4) << c.name;
    EXPECT_NEAR(f["f2_norm_pitch"], c.f2, 1e-4) << c.name;
    EXPECT_NEAR(f["f3_norm_pitch"], c.f3, 1e-4) << c.name;
  }
}

TEST(PitchSegments, ExtractFeatures) {
  const Values track = {0, 1, 2, 3, 5, 0, 10, 10, 10, 10, 0};
  const uint64_t size = track.size();
  const int offset = 0;
  WordInfo word;
  FeatureMap f = {{"stale", 1.0f}};
  // Without segments the call fails before it touches the map, so the earlier entry is still the
  // only one.
  EXPECT_EQ(PS::extract_feature(f, word, 0, 11, {}, pitch_segment{}, track.data(), size, offset), kErrNoResult);
  EXPECT_EQ(f.size(), 1u);  // nothing written

  const std::vector<pitch_segment> segments = {seg({1, 2, 3, 5}, 1), seg({10, 10, 10, 10}, 6)};
  const pitch_segment kernel = seg({1, 2, 3, 5}, 1);
  // The word has no phones, which sends the onset slope down its path without a vowel.
  ASSERT_EQ(PS::extract_feature(f, word, 0, 11, segments, kernel, track.data(), size, offset), kOk);
  // Fit of 1,2,3,5: slope 1.3, intercept 0.8, residuals .2 -.1 -.4 .3.
  EXPECT_NEAR(f["total_slope"], 1.3f, 1e-5);
  // The variance is the mean squared residual around the fitted line, not around the mean pitch:
  // (0.04 + 0.01 + 0.16 + 0.09) / 4.
  EXPECT_NEAR(f["word_pitch_var"], 0.3f / 4, 1e-5);
  // Segment slopes are weighted by their number of values; the flat run of 10s contributes 0,
  // which halves 1.3 to 0.65.
  EXPECT_NEAR(f["avg_knl_slope"], (1.3f * 4 + 0.0f * 4) / 8, 1e-5);
  // No vowel: onset at the kernel start, position 1; positions 1, 2, 3 are
  // below the 4 values, so 1, 2, 3 are taken.
  EXPECT_NEAR(f["last_syll_slope"], 1.0f, 1e-5);
  EXPECT_NEAR(f["first_seg_slope"], 1.3f, 1e-5);  // fewer than 7 values
  for (const char* key : {"avg_knl_slope", "first_seg_slope", "second_seg_slope", "third_seg_slope", "f1_norm_pitch",
                          "f2_norm_pitch", "f3_norm_pitch", "last_syll_slope", "total_slope", "word_pitch_var"}) {
    // Unlike operator[], count inserts nothing, so a key not read above is present only if the
    // extraction wrote it.
    EXPECT_EQ(f.count(key), 1u) << key;
  }
}

TEST(PitchSegments, LineFit) {
  const float y[] = {1, 2, 3, 5};
  // The x values count from 0, so the intercept is the line's height at the first value: the mean
  // 2.75 minus 1.3 * 1.5 gives 0.8.
  EXPECT_NEAR(fit_line(y, 4).slope, 1.3f, 1e-6);
  EXPECT_NEAR(fit_line(y, 4).intercept, 0.8f, 1e-6);
  // A single x has no spread, so the slope is NaN. Callers that may hold one value need a fallback
  // of their own, as the onset slope has.
  EXPECT_TRUE(std::isnan(fit_line(y, 1).slope));  // one value has no slope
}

}  // namespace
}  // namespace post
}  // namespace pev

/*
 * Checks the energy, duration, pitch and boundary features that the detectors write into a
 * FeatureMap against values worked out by hand. The fixtures build detectors whose only non-null
 * argument is a small duration table and pair them with short energy and pitch tracks. Tests make
 * words from phones with frame ranges, run the measuring methods and look the results up through
 * expect_feature. Tracks are indexed from the sentence start, so a phone's frames are shifted by
 * that start before they select values. A map keeps its entries between calls, so it is cleared
 * before the next case is measured.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "postprocess/detection/detectors.h"
#include "word_fixtures.h"

namespace pev {
namespace post {
namespace {

using fixtures::phone;
using fixtures::syllabic_word;
using fixtures::word_of;

// NaN compares unequal even to itself, so this value only marks the expectation; expect_feature
// tests for it with isnan.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Compares a feature with a hand-worked value; NaN expects NaN.
void expect_feature(const FeatureMap& f, const std::string& key, float expected, const std::string& label) {
  // Looking up with find keeps a missing feature distinct from a written 0, which operator[] would
  // blur by inserting the key.
  const auto it = f.find(key);
  // The assertion leaves only this helper, before the end iterator could be dereferenced; the
  // calling test goes on with its next feature.
  ASSERT_NE(it, f.end()) << label << ": " << key << " not written";
  if (std::isnan(expected)) {
    EXPECT_TRUE(std::isnan(it->second)) << label << ": " << key << " = " << it->second;
  } else if (std::isinf(expected)) {
    // Infinity minus infinity is NaN, which no tolerance accepts, so infinite values need an exact
    // comparison.
    EXPECT_EQ(it->second, expected) << label << ": " << key;
  } else {
    // The tolerance is absolute, so it is tight for levels around 20 but coarse for features of
    // about 0.01.
    EXPECT_NEAR(it->second, expected, 1e-4) << label << ": " << key;
  }
}

// Each entry holds mean and variance, in that order, with the mean in seconds: frames are
// multiplied by 0.01 before they are compared with it. The phones t, h, l and s have no entry, so
// words that contain them also exercise the lookup of an unknown phone.
const PhoneDurationTable kDurations = {
    {"k", {0.05f, 0.0004f}}, {"ae", {0.1f, 0.0025f}}, {"ah", {0.1f, 0.0025f}}, {"ow", {0.2f, 0.01f}}};

// Sentence stress of "cat" (k 12-13, ae 13-15, t 15-16) with the sentence
// starting at frame 10: energy positions 2..5, pitch 180 200 220 on the
// phones and a separate rise of 30 later in the track.
class SentenceStressFeatures : public ::testing::Test {
 protected:
  EvalStress stress{nullptr, &kDurations, nullptr, nullptr};
  // A phone's end frame is exclusive: k covers frame 12, ae 13 and 14, t 15, which makes four
  // frames for the word.
  WordInfo cat = word_of({phone("k", 12, 13), phone("ae", 13, 15), phone("t", 15, 16)});
  Track energy = {1, 2, 3, 4, 5, 6};
  Track pitch = {0, 0, 180, 200, 220, 0, 0, 100, 130, 0};
  FeatureMap f;
};

TEST_F(SentenceStressFeatures, HandWorkedWord) {
  stress.calc_normalized_syl_energy1(f, cat, energy, 10);
  // The integer quotient 4 frames / 3 phones gives 1, so the numerator is 0.01 - 0.05 = -0.04. The
  // t adds nothing to the summed mean 0.15 or variance 0.0029 but still counts among the three
  // phones.
  stress.calc_normalized_syl_duration(f, cat);
  // Only the vowel's frames 13 and 14 count, positions 3 and 4 with pitch 200 and 220; their mean
  // 210 is the reference for both features.
  stress.calc_normalized_syl_pitch(f, cat, pitch, 10);
  // Unlike the two pitch levels, the slope covers the whole word: 180 to 220 rises 40 in two
  // steps. The track's two voiced stretches rise 40 + 30 in 2 + 1 steps, so the result is 20 /
  // (70/3).
  stress.calc_normalized_pitch_slope(f, cat, pitch, 10);
  const struct {
    const char* key;
    float value;
    const char* source;
  } expected[] = {
      {"syl_norm_energy1", 4.5f, "mean of 3 4 5 6 (frames 12-15 at positions 2..5)"},
      {"syl_norm_energy2", 4.5f, "same mean"},
      {"syl_norm_energy3", 6.0f, "largest of 3 4 5 6"},
      {"syl_norm_duration1", 0.6931472f, "ln 2, the frames of ae"},
      {"syl_norm_duration2", -1.2865350f, "(4/3 truncated * 0.01 - 0.15/3) / sqrt(0.0029/3)"},
      {"syl_norm_pitch_m1", -0.8446719f, "17.31234 (ln 200 - ln 210)"},
      {"syl_norm_pitch_m2", 0.8053703f, "17.31234 (ln 220 - ln 210)"},
      {"syl_norm_pitch_slope", 0.8571429f, "local rise 40/2 over global 70/3"},
  };
  for (const auto& e : expected) expect_feature(f, e.key, e.value, e.source);
}

// Covers words that lack what a feature needs: a vowel, voiced frames, or frames inside the track.
// A word of zero length yields energy 0, whereas a word with frames but an empty window yields NaN
// for the mean.
TEST_F(SentenceStressFeatures, EdgeWords) {
  struct Case {
    const char* name;
    WordInfo word;
    int sent_start;
    std::vector<std::pair<const char*, float>> values;
  } cases[] = {
      {"all consonants",
       word_of({phone("k", 12, 13), phone("t", 13, 16)}),
       10,
       {{"syl_norm_duration1", 0.0f}, {"syl_norm_pitch_m1", 0.0f}, {"syl_norm_pitch_m2", 0.0f}}},
      {"unvoiced word",
       word_of({phone("k", 15, 16), phone("ae", 16, 17)}),
       10,
       {{"syl_norm_pitch_m1", 0.0f}, {"syl_norm_pitch_m2", 0.0f}, {"syl_norm_pitch_slope", 0.0f}}},
      // The window is clipped to the track: positions 0 .. 2 of 1 2 3 4 5 6.
      {"starting before the sentence",
       word_of({phone("ae", 8, 13)}),
       10,
       {{"syl_norm_energy1", 2.0f}, {"syl_norm_energy3", 3.0f}}},
      // 0 divided by an empty window, as the models were trained.
      {"starting at the end of the track",
       word_of({phone("ae", 16, 18)}),
       10,
       {{"syl_norm_energy1", kNaN}, {"syl_norm_energy3", 0.0f}}},
      {"no frames", word_of({phone("ae", 14, 14)}), 10, {{"syl_norm_energy1", 0.0f}, {"syl_norm_energy3", 0.0f}}},
  };
  for (Case& c : cases) {
    // Without this, a feature that the current case fails to write would still be found with the
    // previous case's value.
    f.clear();
    stress.calc_normalized_syl_energy1(f, c.word, energy, c.sent_start);
    stress.calc_normalized_syl_duration(f, c.word);
    stress.calc_normalized_syl_pitch(f, c.word, pitch, c.sent_start);
    stress.calc_normalized_pitch_slope(f, c.word, pitch, c.sent_start);
    for (const auto& v : c.values) expect_feature(f, v.first, v.second, c.name);
  }
}

// Two syllables "h ah | l ow" over frames 0-5 and 5-10, energy 1 1 2 2 2 3 4 4 4 4.
class LexicalStressFeatures : public ::testing::Test {
 protected:
  // Runs the four measurements for syllable cur, where 1 is the first one listed. The sentence
  // start passed is 0, so frames and track positions coincide.
  void measure(const WordInfo& w, size_t cur) {
    f.clear();
    lexical.calc_normalized_syl_energy1(f, cur, w.syllables, energy, 0);
    lexical.calc_normalized_syl_duration(f, cur, w.syllables);
    lexical.calc_normalized_syl_pitch(f, cur, w.syllables, pitch, 0);
    lexical.calc_normalized_pitch_slope(f, cur, w.syllables, pitch, 0);
  }
  EvalLexicalStress lexical{nullptr, &kDurations, nullptr, nullptr};
  Track energy = {1, 1, 2, 2, 2, 3, 4, 4, 4, 4};
  // The track is unvoiced by default. A test that needs pitch assigns its own, which cannot leak
  // because gtest builds a new fixture object for each test.
  Track pitch = Track(10, 0.0f);
  FeatureMap f;
};

TEST_F(LexicalStressFeatures, HandWorkedSyllables) {
  // The vowel ah covers frames 2-4 with energy 2, ow frames 6-9 with energy 4. The weighted mean
  // is therefore (3 * 2 + 4 * 4) / 7 = 22/7.
  const WordInfo w = syllabic_word({{phone("h", 0, 2), phone("ah", 2, 5)}, {phone("l", 5, 6), phone("ow", 6, 10)}}, 1);
  struct Case {
    size_t cur;
    const char* key;
    float value;
    const char* source;
  } cases[] = {
      // Vowel energies 2 (ah, 3 frames) and 4 (ow, 4 frames): mean 3,
      // length-weighted 22/7.
      {1, "syl_norm_energy1", -1.0f, "2 - 3"},
      {1, "syl_norm_energy2", 2.0f - 22.0f / 7.0f, "2 - 22/7"},
      {1, "syl_norm_energy3", 2.0f - 22.0f / 7.0f, "peak 2 over frames 0-4, minus 22/7"},
      {2, "syl_norm_energy1", 1.0f, "4 - 3"},
      {2, "syl_norm_energy3", 4.0f - 22.0f / 7.0f, "peak 4 over frames 5-9, minus 22/7"},
      // Vowel lengths 3 and 4: average 3.5.
      {1, "syl_norm_duration1", -0.1541507f, "ln 3 - ln 3.5"},
      {1, "syl_norm_duration2", -1.8285714f, "(3/3.5 * 0.01 - 0.1) / sqrt(0.0025)"},
      {2, "syl_norm_duration2", (4.0f / 3.5f * 0.01f - 0.2f) / 0.1f, "(4/3.5 * 0.01 - 0.2) / sqrt(0.01)"},
  };
  for (const Case& c : cases) {
    // Both syllables are measured against the same word averages; cur only selects which one is
    // compared. The ratio 3/3.5 keeps its fraction here, unlike the truncated quotient in the
    // sentence stress duration.
    measure(w, c.cur);
    expect_feature(f, c.key, c.value, std::string(c.source) + " (syllable " + std::to_string(c.cur) + ")");
  }
}

TEST_F(LexicalStressFeatures, InsertedVowelsAndMissingVowels) {
  // An inserted vowel leaves the energy sums but still counts for duration:
  // energies 2 (ah only), lengths 3 and 4.
  const WordInfo inserted =
      syllabic_word({{phone("h", 0, 2), phone("ah", 2, 5)}, {phone("l", 5, 6), phone("ow", 6, 10, kErrInsert)}}, 1);
  // With ow left out, the energy reference is 2 from ah alone. The peak still sees every frame of
  // the syllable, so it stays 4.
  measure(inserted, 2);
  expect_feature(f, "syl_norm_energy1", -2.0f, "inserted: 0 - 2");
  expect_feature(f, "syl_norm_energy3", 2.0f, "inserted: peak 4 from l on, minus 2");
  expect_feature(f, "syl_norm_duration1", std::log(4.0f) - std::log(3.5f), "inserted vowel still timed");

  // A syllable without a vowel: d_cur 0, so ratio 0 and duration1 = -ln(avg).
  const WordInfo consonants =
      syllabic_word({{phone("h", 0, 2), phone("ah", 2, 5)}, {phone("s", 5, 6), phone("t", 6, 10)}}, 1);
  // The average vowel length is 3, not 1.5, because the syllable without a vowel is not counted in
  // it. Its own logarithm is taken as 0 instead of ln 0, which would be minus infinity.
  measure(consonants, 2);
  expect_feature(f, "syl_norm_duration2", 0.0f, "no vowel");
  expect_feature(f, "syl_norm_duration1", -std::log(3.0f), "no vowel: -ln 3");

  // A vowel missing from the table counts as mean 0, variance 1.
  const WordInfo unknown =
      syllabic_word({{phone("h", 0, 2), phone("ih", 2, 5)}, {phone("l", 5, 6), phone("ow", 6, 10)}}, 1);
  // With mean 0 and variance 1 the normalisation changes nothing, so the scaled ratio 3/3.5 * 0.01
  // comes through as it is.
  measure(unknown, 1);
  expect_feature(f, "syl_norm_duration2", 3.0f / 3.5f * 0.01f, "vowel without table entry");
}

TEST_F(LexicalStressFeatures, WholeWordPitch) {
  // The pitch features use every syllable's vowels, whatever cur is.
  pitch = {0, 0, 150, 160, 170, 0, 200, 210, 0, 0};
  // The unvoiced frames 8 and 9 of ow are skipped, so the last voiced value is 210 at frame 7 and
  // the mean is 890 / 5 = 178.
  const WordInfo w = syllabic_word({{phone("h", 0, 2), phone("ah", 2, 5)}, {phone("l", 5, 6), phone("ow", 6, 10)}}, 1);
  for (size_t cur : {1u, 2u}) {
    measure(w, cur);
    // Voiced vowel frames 150 160 170 200 210: mean 178, first 150, last 210.
    expect_feature(f, "syl_norm_pitch_m1", 17.31234f * (std::log(150.0f) - std::log(178.0f)), "first");
    expect_feature(f, "syl_norm_pitch_m2", 17.31234f * (std::log(210.0f) - std::log(178.0f)), "last");
  }
}

// Boundary features: a detector built without a model measures as usual.
class BoundaryFeatures : public ::testing::Test {
 protected:
  EvalSense sense{nullptr, &kDurations, nullptr, nullptr};
  EvalLinking linking{nullptr, &kDurations, nullptr, nullptr};
  FeatureMap f;
};

TEST_F(BoundaryFeatures, BlankFrames) {
  struct Case {
    const char* name;
    int sent_start, word_end, next_start;
    float blank;  // next start - 2 * sentence start - word end
  } cases[] = {
      {"pause of 50 frames", 0, 100, 150, 50.0f},
      {"sentence start counted twice", 200, 300, 350, -350.0f},
      {"touching words", 0, 100, 100, 0.0f},
  };
  for (const Case& c : cases) {
    // Only the word's end and the next word's start enter the blank; the length of 10 frames just
    // makes the phones valid ranges.
    const WordInfo word = word_of({phone("k", c.word_end - 10, c.word_end)});
    const WordInfo next = word_of({phone("ae", c.next_start, c.next_start + 10)});
    std::vector<std::string> labels;
    int begin = 0, end = 0;
    f.clear();
    ASSERT_TRUE(linking.link_type_classify(f, word, next, labels, begin, end, c.sent_start)) << c.name;
    expect_feature(f, "blank_frame_num", c.blank, c.name);
  }
}

TEST_F(BoundaryFeatures, WindowChoice) {
  // Placeholder phones are passed over; the sense window also skips phones
  // before the sentence start. Without a qualifying phone the first phone
  // begins and the next word's last phone ends the window.
  const WordInfo word = word_of({phone("***", 2, 4), phone("dh", 4, 6), phone("ah", 12, 15)});
  // The inserted ih is passed over for the blank and for the window end, which both use k: the
  // blank is 16 - 20 - 15 = -19 for start 10.
  const WordInfo next = word_of({phone("ih", 15, 16, kErrInsert), phone("k", 16, 18), phone("***", 18, 20)});
  struct Case {
    const char* name;
    // A base class pointer lets one table drive both detectors, whose window rules differ.
    const BoundaryDetector* detector;
    int sent_start;
    int begin, end;
    float blank;
  } cases[] = {
      {"linking", &linking, 10, 4 - 10, 18 - 10, 16.0f - 20.0f - 15.0f},
      {"sense", &sense, 10, 12 - 10, 18 - 10, 16.0f - 20.0f - 15.0f},
      {"sense, no phone after the start", &sense, 30, 2 - 30, 20 - 30, 16.0f - 60.0f - 15.0f},
  };
  for (const Case& c : cases) {
    std::vector<std::string> labels;
    int begin = 0, end = 0;
    f.clear();
    ASSERT_TRUE(c.detector->link_type_classify(f, word, next, labels, begin, end, c.sent_start)) << c.name;
    EXPECT_EQ(begin, c.begin) << c.name;
    EXPECT_EQ(end, c.end) << c.name;
    expect_feature(f, "blank_frame_num", c.blank, c.name);  // the next word's first phone not inserted: k at 16
    // The labels are the word's last phone and the next word's first one, taken even when that
    // phone is inserted, so ih appears here although the blank skips it.
    EXPECT_EQ(labels, (std::vector<std::string>{"ah", "ih"})) << c.name;
  }
  std::vector<std::string> labels;
  int begin = 0, end = 0;
  // A word without phones on either side has no boundary to measure, and the call reports this by
  // returning false.
  EXPECT_FALSE(linking.link_type_classify(f, word, word_of({}), labels, begin, end, 0));
  EXPECT_FALSE(linking.link_type_classify(f, word_of({}), word, labels, begin, end, 0));
}

// Three inner samples split the window into four parts, with a step of trunc(length / 4). Levels
// are logarithmic, but slopes use the raw energies: the first is (1 - 5) / 1 = -4.
TEST_F(BoundaryFeatures, EnergySamplesAndSlopes) {
  // Positive values 5 1 4 2 3: reference sorted[trunc(0.9 * 5)] = 1, so a
  // level is 10 log2(v).
  const Track energy = {5, 1, 4, 2, 3, 0, 0, 0, -1, 0};
  // With 3 frames the step is 0, so the inner samples all sit on the begin and the first slopes
  // are 0/0. The last slope still runs to the end: (2 - 5) / 3 = -1. A begin past the track falls
  // back to position 0, as the level of 5 shows.
  struct Case {
    const char* name;
    int begin, end;
    std::vector<std::pair<const char*, float>> values;
    std::vector<const char*> absent;
  } cases[] = {
      {"window of 4 frames: step 1",
       0,
       4,
       {{"energy_sample_begin", 23.219281f},  // 10 log2 5
        {"energy_sample_end", 15.849625f},    // 10 log2 3
        {"energy_sample_1", 0.0f},
        {"energy_sample_2", 20.0f},
        {"energy_sample_3", 10.0f},
        {"energy_slope_1", -4.0f},
        {"energy_slope_2", 3.0f},
        {"energy_slope_3", -2.0f},
        {"energy_slope_4", 1.0f}},
       {}},
      {"window of 3 frames: step 0",
       0,
       3,
       {{"energy_sample_1", 23.219281f}, {"energy_slope_1", kNaN}, {"energy_slope_3", kNaN}, {"energy_slope_4", -1.0f}},
       {}},
      {"level 0 at or below zero", 5, 9, {{"energy_sample_begin", 0.0f}, {"energy_sample_3", 0.0f}}, {}},
      {"begin and end past the track are clamped",
       40,
       50,
       {{"energy_sample_begin", 23.219281f}, {"energy_sample_end", 0.0f}},
       {}},
      {"end before begin: one slope",
       8,
       2,
       {{"energy_slope_1", (4.0f + 1.0f) / -6.0f}},
       {"energy_sample_1", "energy_slope_2", "energy_slope_4"}},
  };
  for (const Case& c : cases) {
    f.clear();
    BoundaryDetector::sample_energy_value(f, energy, c.begin, c.end, 3);
    for (const auto& v : c.values) expect_feature(f, v.first, v.second, c.name);
    // A reversed window has no inner samples, so their keys must be missing altogether, not
    // written as 0.
    for (const char* key : c.absent) EXPECT_EQ(f.count(key), 0u) << c.name << ": " << key;
  }
  f.clear();
  BoundaryDetector::sample_energy_value(f, {}, 0, 4, 3);
  EXPECT_TRUE(f.empty());  // an empty track has nothing to sample
}

TEST_F(BoundaryFeatures, Fluency) {
  struct Case {
    const char* name;
    std::vector<std::string> labels;
    int length;
    float fluency;
  } cases[] = {
      {"both labels timed", {"k", "ae"}, 30, (0.3f - 0.15f) / std::sqrt(0.0029f)},
      {"one label timed", {"zz", "ae"}, 20, (0.2f - 0.1f) / 0.05f},
      {"no label timed: infinite", {"zz", "yy"}, 20, std::numeric_limits<float>::infinity()},
  };
  for (const Case& c : cases) {
    f.clear();
    // Frames become seconds by 0.01, then the known labels' summed mean is subtracted and the
    // result divided by the root of their summed variance. An unknown label adds 0 to both, so
    // with no known label 0.2 is divided by 0.
    sense.link_fluency(f, c.labels, c.length);
    expect_feature(f, "norm_fluency", c.fluency, c.name);
  }
  f.clear();
  // A length of 0 writes no feature at all, which the cleared map makes visible.
  sense.link_fluency(f, {"k", "ae"}, 0);
  EXPECT_EQ(f.count("norm_fluency"), 0u);
}

}  // namespace
}  // namespace post
}  // namespace pev

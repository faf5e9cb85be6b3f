/*
 * Runs the seven prosody detectors on small hand-made models and tracks, and checks which words
 * get a verdict, with what return code and from which features. The shared fixture builds one
 * sentence of two words with pitch and energy tracks; a second fixture on top of it swaps in a
 * ten-frame energy track for syllable stress. Most tests first stamp a verdict with known values,
 * call process, and then look whether the stamp survived. Detectors take their model paths from
 * the option when they are built, so tests change the option before constructing one.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/option.h"
#include "postprocess/detection/detectors.h"
#include "testkit/log_capture.h"
#include "testkit/model_folder.h"
#include "tools/common/status.h"
#include "word_fixtures.h"

namespace pev {
namespace post {
namespace {

using fixtures::constant_model;
using fixtures::identity_model;
using fixtures::phone;
using fixtures::syllabic_word;
using fixtures::word_of;
using pev::testdata::CapturedLogs;

// The two tables differ in both entries, so a duration feature shows which one a detector used.
// Each entry is a mean followed by a variance.
const PhoneDurationTable kWordDurations = {{"ae", {0.12f, 0.0016f}}, {"k", {0.05f, 0.0004f}}};
const PhoneDurationTable kSentDurations = {{"ae", {0.08f, 0.0009f}}, {"k", {0.04f, 0.0004f}}};

// Marks a verdict so that an untouched record can be told apart.
void mark(ProsodicInfo& v) {
  v.detection[0] = 5;
  v.confidence = 0.25f;
}
// Both fields must still hold the stamp; a verdict where only the confidence changed counts as
// touched.
bool untouched(const ProsodicInfo& v) { return v.detection[0] == 5 && v.confidence == 0.25f; }

// Sentence at frame 100: "cat" (k 100-110, ae 110-130, t 130-135) over a
// voiced rising stretch, then "dog" (d 140-150, ao 150-170).
class Detectors : public ::testing::Test {
 protected:
  // Pitch 0 stands for an unvoiced frame. The first voiced stretch climbs from 170 to 208 over
  // frames 10 to 29, the second falls from 160 to 141 over 50 to 69, so of "cat" only the vowel is
  // voiced. Energy repeats 3 to 9 every seven frames.
  void SetUp() override {
    option = fixtures::toy_option();
    pitch.assign(80, 0.0f);
    energy.assign(80, 1.0f);
    for (int t = 10; t < 30; ++t) pitch[static_cast<size_t>(t)] = 150.0f + 2.0f * static_cast<float>(t);
    for (int t = 50; t < 70; ++t) pitch[static_cast<size_t>(t)] = 210.0f - static_cast<float>(t);
    for (int t = 0; t < 80; ++t) energy[static_cast<size_t>(t)] = 3.0f + static_cast<float>(t % 7);
    cat = word_of({phone("k", 100, 110), phone("ae", 110, 130), phone("t", 130, 135)}, "cat");
    dog = word_of({phone("d", 140, 150), phone("ao", 150, 170)}, "dog");
  }
  Option option;
  CapturedLogs logs;
  Track pitch, energy;
  WordInfo cat, dog;
  FeatureMap features;
  // Track index 0 is frame 100, so a word's frames minus this value index the tracks.
  const int start = 100;
};

// A node with vectors means the model passed the loader's consistency checks, and a filled range
// map means its norm file was read as well. The empty error log rules out complaints that did not
// stop the load.
TEST_F(Detectors, EveryDetectorLoadsItsToyModel) {
  EvalTone tone(&option, &kSentDurations, logs.run, logs.err);
  Eval_Zh_Tone zh_tone(&option, &kSentDurations, logs.run, logs.err);
  EvalExtend extend(&option, &kSentDurations, logs.run, logs.err);
  EvalStress stress(&option, &kWordDurations, logs.run, logs.err);
  EvalLexicalStress lexical(&option, &kWordDurations, logs.run, logs.err);
  EvalSense sense(&option, &kSentDurations, logs.run, logs.err);
  EvalLinking linking(&option, &kSentDurations, logs.run, logs.err);
  for (const EvalDetection* d :
       std::vector<const EvalDetection*>{&tone, &zh_tone, &extend, &stress, &lexical, &sense, &linking}) {
    EXPECT_FALSE(d->classifier().node.empty());
    EXPECT_FALSE(d->classifier().node.feature_range.empty());
  }
  // Contour, stress and boundary detectors use lists of different lengths; a wrong feature list in
  // the option would show up here.
  EXPECT_EQ(tone.classifier().feature_names.size(), 10u);
  EXPECT_EQ(stress.classifier().feature_names.size(), 5u);
  EXPECT_EQ(sense.classifier().feature_names.size(), 11u);
  EXPECT_EQ(logs.err_lines(), "");
}

// An out-of-vocabulary word, or such a neighbour for the boundary detectors, must return kOk
// without writing anything. The stale map entry proves that the early return comes before the
// features are cleared.
TEST_F(Detectors, OutOfVocabularyWordsAreLeftAlone) {
  EvalTone tone(&option, &kSentDurations, logs.run, logs.err);
  Eval_Zh_Tone zh_tone(&option, &kSentDurations, logs.run, logs.err);
  EvalExtend extend(&option, &kSentDurations, logs.run, logs.err);
  EvalStress stress(&option, &kWordDurations, logs.run, logs.err);
  EvalLexicalStress lexical(&option, &kWordDurations, logs.run, logs.err);
  EvalSense sense(&option, &kSentDurations, logs.run, logs.err);
  EvalLinking linking(&option, &kSentDurations, logs.run, logs.err);
  // The lambdas hide the different process signatures; the member pointer names the verdict that
  // the detector would write.
  struct Case {
    const char* name;
    std::function<int(WordInfo&, WordInfo&)> run;
    ProsodicInfo WordInfo::*verdict;
    bool next_oov;  // the next word is the out-of-vocabulary one
  } cases[] = {
      {"tone", [&](WordInfo& w, WordInfo&) { return tone.process(features, w, pitch, start); }, &WordInfo::tone, false},
      {"zh tone", [&](WordInfo& w, WordInfo&) { return zh_tone.process(features, w, pitch, start); },
       &WordInfo::zh_tone, false},
      {"extend", [&](WordInfo& w, WordInfo&) { return extend.process(features, w, pitch, start); }, &WordInfo::extend,
       false},
      {"stress", [&](WordInfo& w, WordInfo&) { return stress.process(features, w, pitch, energy, start); },
       &WordInfo::stress, false},
      {"sense", [&](WordInfo& w, WordInfo& n) { return sense.process(features, w, n, energy, start); },
       &WordInfo::sense, false},
      {"linking", [&](WordInfo& w, WordInfo& n) { return linking.process(features, w, n, energy, start); },
       &WordInfo::linking, false},
      {"sense, next word", [&](WordInfo& w, WordInfo& n) { return sense.process(features, w, n, energy, start); },
       &WordInfo::sense, true},
      {"linking, next word", [&](WordInfo& w, WordInfo& n) { return linking.process(features, w, n, energy, start); },
       &WordInfo::linking, true},
  };
  for (const Case& c : cases) {
    // Fresh copies for each case, so neither the stamp nor the error type carries over to the next
    // one.
    WordInfo word = cat, next = dog;
    (c.next_oov ? next : word).err_type = kErrOov;
    mark(word.*c.verdict);
    features = {{"stale", 1.0f}};
    EXPECT_EQ(c.run(word, next), kOk) << c.name;
    EXPECT_TRUE(untouched(word.*c.verdict)) << c.name;
    EXPECT_EQ(features.count("stale"), 1u) << c.name << ": the map is not even cleared";
  }
  // Lexical stress writes into syllables instead of the word, so it is checked apart from the
  // table. Two syllables are used because a single one gets no verdict anyway.
  WordInfo two = syllabic_word({{phone("k", 100, 105), phone("ae", 105, 115)}, {phone("t", 115, 120)}}, 1);
  two.err_type = kErrOov;
  mark(two.syllables[1].lexcial_stress);
  EXPECT_EQ(lexical.process(features, two, pitch, energy, start), kOk);
  EXPECT_TRUE(untouched(two.syllables[1].lexcial_stress));
}

// Covers the three contour detectors over the same words. A word without usable pitch must give
// kErrNoResult and keep its stamp, whether it is unvoiced or lies outside the track.
TEST_F(Detectors, WordContourVerdicts) {
  EvalTone tone(&option, &kSentDurations, logs.run, logs.err);
  Eval_Zh_Tone zh_tone(&option, &kSentDurations, logs.run, logs.err);
  EvalExtend extend(&option, &kSentDurations, logs.run, logs.err);
  const std::vector<const WordContourDetector*> all = {&tone, &zh_tone, &extend};
  // Runs parallel to the detector list above: the same index must name a detector and its verdict.
  ProsodicInfo WordInfo::*const verdicts[] = {&WordInfo::tone, &WordInfo::zh_tone, &WordInfo::extend};
  struct Case {
    const char* name;
    int first, last;  // word frames
    int rc;
  } cases[] = {
      {"voiced word", 105, 135, kOk},
      {"unvoiced word", 131, 149, kErrNoResult},
      {"word after the track", 190, 200, kErrNoResult},
      {"word before the sentence", 80, 95, kErrNoResult},
  };
  for (const Case& c : cases) {
    for (size_t d = 0; d < all.size(); ++d) {
      // A new word per detector, so one detector's verdict cannot hide that another wrote none.
      WordInfo w = word_of({phone("k", c.first, c.last)});
      mark(w.*verdicts[d]);
      const int rc = all[d]->process(features, w, pitch, start);
      EXPECT_EQ(rc, c.rc) << c.name << " #" << d;
      if (rc != kOk) {
        EXPECT_TRUE(untouched(w.*verdicts[d])) << c.name << " #" << d;
        continue;
      }
      EXPECT_EQ(features.size(), 10u) << c.name;
      const ProsodicInfo& v = w.*verdicts[d];
      EXPECT_GE(v.confidence, 0.0f);
      EXPECT_LE(v.confidence, 1.0f);
      // Two-class models give 0 or 1; the three-class Mandarin tone model
      // gives one of its labels 1, 2, 0.
      EXPECT_TRUE(v.detection[0] == 0 || v.detection[0] == 1 || v.detection[0] == 2) << c.name;
    }
  }
}

TEST_F(Detectors, MandarinTrimsUnvoicedEdges) {
  // The Mandarin detectors measure a word from its first to its last voiced
  // frame; intonation takes the frames as they are.
  Eval_Zh_Tone zh_tone(&option, &kSentDurations, logs.run, logs.err);
  EvalTone tone(&option, &kSentDurations, logs.run, logs.err);
  WordInfo wide = word_of({phone("a1", 104, 136)});
  WordInfo core = word_of({phone("a1", 110, 130)});  // frames 110 .. 129 are the voiced ones
  ASSERT_EQ(zh_tone.process(features, wide, pitch, start), kOk);
  // Copied because the next process call fills the same map again.
  const FeatureMap trimmed = features;
  ASSERT_EQ(tone.process(features, core, pitch, start), kOk);
  // Exact equality is intended: after trimming, the wide word covers the same frames 110 to 129 as
  // the core word, so the same arithmetic runs on the same values.
  EXPECT_EQ(trimmed, features);
  ASSERT_EQ(tone.process(features, wide, pitch, start), kOk);
  // The counter-check: without trimming the wide word gives other features, so the equality above
  // is not a matter of the edges having no effect.
  EXPECT_NE(trimmed, features);
}

TEST_F(Detectors, BothStressInstancesUseTheirOwnTable) {
  // Score = "syl_norm_duration2", which depends on the duration table.
  option.stress_svmmodel = identity_model("stress_identity.model");
  // An empty norm file leaves no ranges, so the feature reaches the model unscaled.
  option.stress_svmnorm = fixtures::write_file("empty.norm", "");
  option.stress_fealist = "syl_norm_duration2";
  EvalStress by_word(&option, &kWordDurations, logs.run, logs.err);
  EvalStress by_sentence(&option, &kSentDurations, logs.run, logs.err);
  WordInfo word_only = cat, sentence_only = cat, both = cat;
  ASSERT_EQ(by_word.process(features, word_only, pitch, energy, start), kOk);
  // Read before the second detector overwrites the map. For "cat" over frames 100 to 135, the
  // duration formula gives about 2.07 with the word table and about 3.36 with the sentence table.
  const float word_duration = features["syl_norm_duration2"];
  ASSERT_EQ(by_sentence.process(features, sentence_only, pitch, energy, start), kOk);
  EXPECT_NE(features["syl_norm_duration2"], word_duration);
  EXPECT_NE(word_only.stress.confidence, sentence_only.stress.confidence);
  // The scorer runs the word-table instance first; the later verdict stays.
  by_word.process(features, both, pitch, energy, start);
  by_sentence.process(features, both, pitch, energy, start);
  EXPECT_EQ(both.stress.confidence, sentence_only.stress.confidence);
  EXPECT_EQ(both.stress.detection[0], sentence_only.stress.detection[0]);
}

// Lexical stress over "ah | ow": syllable 2 has the higher vowel energy.
class LexicalStress : public Detectors {
 protected:
  // Stamps the syllables from 1 upward; entry 0 is not one of the syllables judged.
  WordInfo word(size_t stressed) {
    WordInfo w = syllabic_word(
        {{phone("h", 100, 102), phone("ah", 102, 105)}, {phone("l", 105, 106), phone("ow", 106, 110)}}, stressed);
    for (size_t k = 1; k < w.syllables.size(); ++k) mark(w.syllables[k].lexcial_stress);
    return w;
  }
  // The score is part of the file name, so models for different scores do not overwrite each
  // other. The option is set before the detector is built because the path is read then.
  std::unique_ptr<EvalLexicalStress> scoring(float score) {
    option.lexical_stress_svmmodel = constant_model("lexical_" + std::to_string(score) + ".model", score);
    return std::make_unique<EvalLexicalStress>(&option, &kWordDurations, logs.run, logs.err);
  }
  void SetUp() override {
    // The base set-up comes first because it fills the option and a longer energy track; the
    // assignment below then replaces that track.
    Detectors::SetUp();
    // Indexed from frame 100: the vowel "ah" covers indices 2 to 4 with energy 2, "ow" covers 6 to
    // 9 with energy 4. This makes syllable 2 the loudest in each case below.
    energy = {1, 1, 2, 2, 2, 3, 4, 4, 4, 4};
  }
};

// Stress is relative to other syllables, so a one-syllable word returns kOk and keeps its stamp
// even with a model that scores 1.
TEST_F(LexicalStress, OneSyllableGetsNoVerdict) {
  auto d = scoring(1.0f);
  WordInfo single = syllabic_word({{phone("k", 100, 102), phone("ae", 102, 108)}}, 1);
  mark(single.syllables[1].lexcial_stress);
  EXPECT_EQ(d->process(features, single, pitch, energy, start), kOk);
  EXPECT_TRUE(untouched(single.syllables[1].lexcial_stress));
}

// A constant model gives both syllables the same score, so the cases separate what the classifier
// decides from what loudness and the reference decide. In the table, 5 and 0.25 are the stamp and
// mean "not written".
TEST_F(LexicalStress, VerdictsByClassifierAndLoudness) {
  // The last case expects this same value for a score of -1, so the sign does not lower the
  // confidence there.
  const float conf = score_confidence(1.0f);  // about 0.964
  struct Case {
    const char* name;
    float score;      // every syllable's score
    size_t stressed;  // reference-stressed syllable
    int detection1, detection2;
    float confidence1, confidence2;
  } cases[] = {
      // Syllable 1 is classified as stressed: it gets the verdict; the
      // stressed reference syllable 2 takes the confidence only.
      {"first syllable hit", 1.0f, 2, 1, 5, conf, conf},
      // Never label 1: the loudest syllable (2) stands in when it is the
      // reference-stressed one...
      {"loudest fallback", -1.0f, 2, 5, 1, 0.25f, 1.0f},
      // ...and otherwise only the reference syllable's confidence changes.
      {"reference syllable not the loudest", -1.0f, 1, 5, 5, conf, 0.25f},
  };
  for (const Case& c : cases) {
    auto d = scoring(c.score);
    WordInfo w = word(c.stressed);
    ASSERT_EQ(d->process(features, w, pitch, energy, start), kOk) << c.name;
    EXPECT_EQ(w.syllables[1].lexcial_stress.detection[0], c.detection1) << c.name;
    EXPECT_EQ(w.syllables[2].lexcial_stress.detection[0], c.detection2) << c.name;
    // Confidences are computed floats, so they are compared with a tolerance, whereas the labels
    // above must match exactly.
    EXPECT_NEAR(w.syllables[1].lexcial_stress.confidence, c.confidence1, 1e-6) << c.name;
    EXPECT_NEAR(w.syllables[2].lexcial_stress.confidence, c.confidence2, 1e-6) << c.name;
  }
}

// With no model loaded the detector must report kErrNoSupportVectors and leave both syllables as
// they were, without falling back on the loudest one.
TEST_F(LexicalStress, EmptyModelMarksNothing) {
  option.lexical_stress_svmmodel = ::testing::TempDir() + "none.model";
  EvalLexicalStress d(&option, &kWordDurations, logs.run, logs.err);
  WordInfo w = word(2);
  EXPECT_EQ(d.process(features, w, pitch, energy, start), kErrNoSupportVectors);
  EXPECT_TRUE(untouched(w.syllables[1].lexcial_stress));
  EXPECT_TRUE(untouched(w.syllables[2].lexcial_stress));
}

// The word lies at indices -10 to -1, so there is no energy to measure. Unlike the contour
// detectors, this case returns kOk, and the run log is the one trace it leaves.
TEST_F(Detectors, SenseBeforeTheSentenceStartOnlyLogs) {
  EvalSense sense(&option, &kSentDurations, logs.run, logs.err);
  WordInfo early = word_of({phone("k", 90, 95), phone("ae", 95, 99)}, "early");
  mark(early.sense);
  ::testing::internal::CaptureStdout();
  const int rc = sense.process(features, early, dog, energy, start);
  // The details belong in the run log, so nothing may reach standard output.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(rc, kOk);
  EXPECT_TRUE(untouched(early.sense));
  const std::string run = logs.run_lines();
  EXPECT_NE(run.find("cur_label =early"), std::string::npos) << run;
  EXPECT_NE(run.find("next_label =dog"), std::string::npos) << run;
  EXPECT_NE(run.find("sent_start_time_ =100"), std::string::npos) << run;
}

TEST_F(Detectors, LinkingClampsItsWindowToTheTrack) {
  // Reference level: 5 positive values, position trunc(4.5) of 8 2 1 1 1 is
  // 1, so levels are 10 log2(v).
  EvalLinking linking(&option, &kSentDurations, logs.run, logs.err);
  // Index 0 holds 8 and index 4 holds 2, so the two clamped ends give 10 log2(8) = 30 and 10
  // log2(2) = 10, values no other index would produce.
  energy = {8, 1, 1, 1, 2};
  WordInfo early = word_of({phone("k", 90, 95)});
  WordInfo late = word_of({phone("ae", 102, 140)});
  // The boundary is judged between two words, but the verdict goes to the first, so only that one
  // is stamped.
  mark(early.linking);
  ASSERT_EQ(linking.process(features, early, late, energy, start), kOk);
  EXPECT_FLOAT_EQ(features["energy_sample_begin"], 30.0f);  // begin -10 clamped to 0
  EXPECT_FLOAT_EQ(features["energy_sample_end"], 10.0f);    // end 40 clamped to 4
  EXPECT_FALSE(untouched(early.linking));
}

// Boundary detectors need phones on both sides, so the word without any is tried once as the next
// word and once as the current one.
TEST_F(Detectors, BoundaryWordsWithoutPhonesGetNoVerdict) {
  EvalSense sense(&option, &kSentDurations, logs.run, logs.err);
  EvalLinking linking(&option, &kSentDurations, logs.run, logs.err);
  WordInfo empty = word_of({});
  // Given a plausible time range, so that the missing phones are what causes the refusal.
  empty.start_time = 130;
  empty.end_time = 140;
  for (const BoundaryDetector* d : std::vector<const BoundaryDetector*>{&sense, &linking}) {
    WordInfo word = cat;
    mark(word.sense);
    mark(word.linking);
    EXPECT_EQ(d->process(features, word, empty, energy, start), kErrNoResult);
    EXPECT_EQ(d->process(features, empty, dog, energy, start), kErrNoResult);
    EXPECT_TRUE(untouched(word.sense));
    EXPECT_TRUE(untouched(word.linking));
  }
  // The counter-check: the same word with a normal neighbour succeeds and fills all features.
  WordInfo word = cat;
  ASSERT_EQ(sense.process(features, word, dog, energy, start), kOk);
  EXPECT_EQ(features.size(), 11u);  // the whole default list
}

// Goes through a written option file instead of the in-memory fixture, so it checks that the
// folder's paths, models and feature lists fit the detectors for both language tags.
TEST(DetectorModels, ModelFolderWritesEveryDetectorsFiles) {
  for (const std::string tag : {"en-US", "zh-cmn-Hans-CN"}) {
    testdata::ModelFolderSpec spec;
    spec.tag = tag;
    spec.language_models = false;
    spec.detectors = true;  // a folder names no classifier unless asked to
    std::string option_path, error;
    // One folder per tag, so the second pass cannot pick up files from the first.
    const std::string dir = ::testing::TempDir() + "folder_" + tag;
    ASSERT_EQ(testdata::write_model_folder(dir, spec, option_path, error), 0) << error;
    Option option;
    option.parse_option(option_path.c_str());
    // Created inside the loop, so the final check on error lines concerns this tag alone.
    CapturedLogs logs;
    // Loading does not depend on a duration table, so a null one is enough here; nothing is
    // scored.
    EvalSense sense(&option, nullptr, logs.run, logs.err);
    EvalTone tone(&option, nullptr, logs.run, logs.err);
    Eval_Zh_Tone zh_tone(&option, nullptr, logs.run, logs.err);
    EvalExtend extend(&option, nullptr, logs.run, logs.err);
    EvalStress stress(&option, nullptr, logs.run, logs.err);
    EvalLexicalStress lexical(&option, nullptr, logs.run, logs.err);
    EvalLinking linking(&option, nullptr, logs.run, logs.err);
    for (const EvalDetection* d :
         std::vector<const EvalDetection*>{&sense, &tone, &zh_tone, &extend, &stress, &lexical, &linking}) {
      EXPECT_FALSE(d->classifier().node.empty()) << tag;
    }
    EXPECT_EQ(logs.err_lines(), "") << tag;
  }
}

}  // namespace
}  // namespace post
}  // namespace pev

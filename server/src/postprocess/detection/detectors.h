// The seven prosody detectors. Each measures one word (or a word and the next
// one) against the sentence's pitch and energy tracks, writes the measurements
// into the caller's feature map and classifies them into a verdict of the word
// or of its syllables.
//
// Built once per loaded language by the scoring tables, which own them and
// the phone-duration tables lent to them; read-only afterwards, so sessions
// may use one set of detectors from several threads, each with its own
// feature map. Tracks hold one value per 10 ms frame; position 0 is the
// sentence start, and word, syllable and phone times are frames of the
// utterance.
#pragma once

#include <string>
#include <vector>

#include "core/record.h"
#include "postprocess/detection/classifier.h"
#include "postprocess/detection/pitch_segment.h"

namespace pev {
namespace post {

using Track = std::vector<float>;

// Intonation, Mandarin tone and elongation: the pitch-segment features of the
// word's frames.
class WordContourDetector : public EvalDetection, public PitchSegmentFeatures {
 public:
  // 0 (nothing written) for an out-of-vocabulary word; kErrNoResult for a
  // word without a voiced stretch, or (Mandarin trimming) one whose start is
  // outside the pitch track; otherwise the classifier's code.
  int process(FeatureMap& features, WordInfo& word, const Track& pitch, int sent_start) const;

 protected:
  WordContourDetector(const Option* option, DetectorKind kind, const PhoneDurationTable* durations, Logger info,
                      Logger err, bool trim_unvoiced, ProsodicInfo WordInfo::*verdict);
  const PhoneDurationTable* durations;

 private:
  bool trim_unvoiced_;  // Mandarin: drop unvoiced frames at both ends of the word
  ProsodicInfo WordInfo::*verdict_;
};

class EvalTone : public WordContourDetector {
 public:
  EvalTone(const Option* option, const PhoneDurationTable* durations, Logger info, Logger err);
};

class Eval_Zh_Tone : public WordContourDetector {
 public:
  Eval_Zh_Tone(const Option* option, const PhoneDurationTable* durations, Logger info, Logger err);
};

class EvalExtend : public WordContourDetector {
 public:
  EvalExtend(const Option* option, const PhoneDurationTable* durations, Logger info, Logger err);
};

// Sentence stress of a word: energy, duration and pitch of the whole word.
class EvalStress : public EvalDetection {
 public:
  EvalStress(const Option* option, const PhoneDurationTable* durations, Logger info, Logger err);
  int process(FeatureMap& features, WordInfo& word, const Track& pitch, const Track& energy, int sent_start) const;

  void calc_normalized_syl_energy1(FeatureMap& features, const WordInfo& word, const Track& energy,
                                   int sent_start) const;
  void calc_normalized_syl_duration(FeatureMap& features, const WordInfo& word) const;
  void calc_normalized_syl_pitch(FeatureMap& features, const WordInfo& word, const Track& pitch, int sent_start) const;
  void calc_normalized_pitch_slope(FeatureMap& features, const WordInfo& word, const Track& pitch,
                                   int sent_start) const;

 private:
  const PhoneDurationTable* durations;
};

// Which syllable of a word carries the stress: syllable cur (from 1) against
// the other syllables of its word. Entry 0 of a syllable list is the word's
// phone list, not a syllable.
class EvalLexicalStress : public EvalDetection {
 public:
  EvalLexicalStress(const Option* option, const PhoneDurationTable* durations, Logger info, Logger err);
  int process(FeatureMap& features, WordInfo& word, const Track& pitch, const Track& energy, int sent_start) const;

  void calc_normalized_syl_energy1(FeatureMap& features, size_t cur, const std::vector<SyllableInfo>& syllables,
                                   const Track& energy, int sent_start) const;
  void calc_normalized_syl_duration(FeatureMap& features, size_t cur, const std::vector<SyllableInfo>& syllables) const;
  // cur is not used: the values are those of the whole word.
  void calc_normalized_syl_pitch(FeatureMap& features, size_t cur, const std::vector<SyllableInfo>& syllables,
                                 const Track& pitch, int sent_start) const;
  void calc_normalized_pitch_slope(FeatureMap& features, size_t cur, const std::vector<SyllableInfo>& syllables,
                                   const Track& pitch, int sent_start) const;

 private:
  const PhoneDurationTable* durations;
};

// Sense-group pause and linking: the energy track across the boundary
// between a word and the next.
class BoundaryDetector : public EvalDetection {
 public:
  // 0 (nothing written) when either word is out of vocabulary, and for a
  // sense-group window that starts before the sentence; kErrNoResult when
  // either word has no phones; otherwise the classifier's code.
  int process(FeatureMap& features, WordInfo& word, const WordInfo& next, const Track& energy, int sent_start) const;

  // Writes "blank_frame_num" and yields the window (frames from the sentence
  // start) and the two boundary labels, word first. False when either word
  // has no phones.
  bool link_type_classify(FeatureMap& features, const WordInfo& word, const WordInfo& next,
                          std::vector<std::string>& labels, int& begin, int& end, int sent_start) const;
  // Energy levels and slopes over the window with n inner samples.
  static void sample_energy_value(FeatureMap& features, const Track& energy, int begin, int end, int n);
  // "norm_fluency" from the window length and the boundary phones' durations.
  void link_fluency(FeatureMap& features, const std::vector<std::string>& labels, int length) const;

 protected:
  enum class Window { kSense, kLinking };
  BoundaryDetector(const Option* option, DetectorKind kind, const PhoneDurationTable* durations, Logger info,
                   Logger err, Window window, ProsodicInfo WordInfo::*verdict);
  const PhoneDurationTable* durations;

 private:
  Window window_;
  ProsodicInfo WordInfo::*verdict_;
};

class EvalSense : public BoundaryDetector {
 public:
  EvalSense(const Option* option, const PhoneDurationTable* durations, Logger info, Logger err);
};

class EvalLinking : public BoundaryDetector {
 public:
  EvalLinking(const Option* option, const PhoneDurationTable* durations, Logger info, Logger err);
};

}  // namespace post
}  // namespace pev

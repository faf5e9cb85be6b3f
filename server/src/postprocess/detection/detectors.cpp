/*
 * Measures words against the pitch and energy tracks and passes the measurements to the shared
 * classifier, which fills in the verdict. Each process method skips out-of-vocabulary words,
 * clears the caller's feature map, fills it, and then classifies from it, so the measuring calls
 * must come before classify. Word times are utterance frames and become track positions by
 * subtracting sent_start. The small subclasses add only constructor arguments: the detector kind,
 * the trimming or window choice, and the member of WordInfo that receives the verdict.
 */
#include "postprocess/detection/detectors.h"

#include <limits>

#include "tools/common/status.h"

namespace pev {
namespace post {

namespace {

constexpr double kUnvoiced = 0.001;  // pitch values below it are unvoiced frames
constexpr int kBoundarySamples = 3;  // inner energy samples of a boundary window

}  // namespace

// The member pointer selects the ProsodicInfo that process fills, which lets tone, Mandarin tone
// and elongation share one body. The duration table is held as a plain pointer, so it must outlive
// the detector.
WordContourDetector::WordContourDetector(const Option* opt, DetectorKind kind, const PhoneDurationTable* table,
                                         Logger info, Logger err, bool trim_unvoiced, ProsodicInfo WordInfo::*verdict)
    : EvalDetection(opt, kind, std::move(info), std::move(err)),
      durations(table),
      trim_unvoiced_(trim_unvoiced),
      verdict_(verdict) {}

EvalTone::EvalTone(const Option* opt, const PhoneDurationTable* table, Logger info, Logger err)
    : WordContourDetector(opt, DetectorKind::kTone, table, std::move(info), std::move(err), false, &WordInfo::tone) {}

Eval_Zh_Tone::Eval_Zh_Tone(const Option* opt, const PhoneDurationTable* table, Logger info, Logger err)
    : WordContourDetector(opt, DetectorKind::kZhTone, table, std::move(info), std::move(err), true,
                          &WordInfo::zh_tone) {}

EvalExtend::EvalExtend(const Option* opt, const PhoneDurationTable* table, Logger info, Logger err)
    : WordContourDetector(opt, DetectorKind::kExtend, table, std::move(info), std::move(err), true, &WordInfo::extend) {
}

int WordContourDetector::process(FeatureMap& features, WordInfo& word, const Track& pitch, int sent_start) const {
  if (word.err_type == kErrOov) return kOk;
  features.clear();
  const int length = static_cast<int>(pitch.size());
  int first = word.start_time - sent_start;
  int end = word.end_time - sent_start;
  // An end beyond the track moves to its last position: on 100 values, 120 becomes 99. An end of
  // exactly 100 stays, because the trimming below treats the end as exclusive.
  if (end > length || end < 0) end = length - 1;
  if (trim_unvoiced_) {
    // Trimming reads the track from the word's start, which must lie on it.
    if (first < 0 || first >= length) return kErrNoResult;
    // Values 0, 0, 180, 190, 0 over positions 0 to 4 shrink the range from 0..5 to 2..4. Both
    // loops stop when the ends meet, so a word without voiced frames becomes an empty range.
    auto unvoiced = [&pitch](int t) { return static_cast<double>(pitch[static_cast<size_t>(t)]) < kUnvoiced; };
    while (first < end && unvoiced(first)) ++first;
    while (end > first && unvoiced(end - 1)) --end;
  }
  std::vector<pitch_segment> segments;
  get_pitch_seg(pitch.data(), first, end, segments);
  pitch_segment kernel = connet_kernel_seg(segments);
  averag_fiter3(kernel.values);
  const uint64_t size = pitch.size();
  // The kernel has to be joined from the segments and passed through averag_fiter3 before this
  // call uses it. A failure returns before classify, so no label is scored.
  const int rc = extract_feature(features, word, first, end, segments, kernel, pitch.data(), size, sent_start);
  if (rc != kOk) return rc;
  ProsodicInfo& verdict = word.*verdict_;
  return classify(features, verdict.detection[0], verdict.confidence);
}

EvalStress::EvalStress(const Option* opt, const PhoneDurationTable* table, Logger info, Logger err)
    : EvalDetection(opt, DetectorKind::kStress, std::move(info), std::move(err)), durations(table) {}

int EvalStress::process(FeatureMap& features, WordInfo& word, const Track& pitch, const Track& energy,
                        int sent_start) const {
  if (word.err_type == kErrOov) return kOk;
  features.clear();
  calc_normalized_syl_energy1(features, word, energy, sent_start);
  calc_normalized_syl_duration(features, word);
  calc_normalized_syl_pitch(features, word, pitch, sent_start);
  calc_normalized_pitch_slope(features, word, pitch, sent_start);
  return classify(features, word.stress.detection[0], word.stress.confidence);
}

EvalLexicalStress::EvalLexicalStress(const Option* opt, const PhoneDurationTable* table, Logger info, Logger err)
    : EvalDetection(opt, DetectorKind::kLexicalStress, std::move(info), std::move(err)), durations(table) {}

int EvalLexicalStress::process(FeatureMap& features, WordInfo& word, const Track& pitch, const Track& energy,
                               int sent_start) const {
  if (word.err_type == kErrOov) return kOk;
  features.clear();
  std::vector<SyllableInfo>& syllables = word.syllables;
  const size_t n = syllables.size();
  // The count includes entry 0, the phone list, so two syllables mean three entries. Shorter lists
  // leave the syllable verdicts as they were.
  if (n < 3) return kOk;  // one syllable: nothing to choose
  // A hit of 0 means that no syllable was accepted; it cannot match in the final loop, which
  // starts at 1.
  size_t loudest = 1, hit = 0;
  float top = -std::numeric_limits<float>::max();
  int label = 0;
  float confidence = 0.0f;
  for (size_t cur = 1; cur < n; ++cur) {
    calc_normalized_syl_energy1(features, cur, syllables, energy, sent_start);
    calc_normalized_syl_duration(features, cur, syllables);
    calc_normalized_syl_pitch(features, cur, syllables, pitch, sent_start);
    calc_normalized_pitch_slope(features, cur, syllables, pitch, sent_start);
    // Loudness is compared before classifying, so the syllable that ends the loop takes part too.
    // Indexing the map creates the key with 0 if it is absent.
    if (features["syl_norm_energy1"] > top) {
      top = features["syl_norm_energy1"];
      loudest = cur;
    }
    const int rc = classify(features, label, confidence);
    // A classify call without support vectors leaves label and confidence unchanged. An older pair
    // cannot pass this test by mistake, since it would already have ended the loop.
    if (label == 1 && confidence > 0.0f) {
      hit = cur;
      break;
    }
    if (rc != kOk) return rc;
  }
  // The classified syllable wins; otherwise the loudest reference-stressed
  // syllable among those classified stands in.
  for (size_t k = 1; k < n; ++k) {
    ProsodicInfo& v = syllables[k].lexcial_stress;
    if (k == hit) {
      v.detection[0] = 1;
      v.confidence = confidence;
    } else if (v.reference == 1) {
      // This is the confidence of the last classify call: the hit's, or the final syllable's when
      // nothing was accepted. With energies 0.2, 0.9 and 0.4, no hit and the second syllable
      // reference-stressed, that syllable gets detection 1 and its confidence is raised to 1.
      v.confidence = confidence;
      if (k == loudest) {
        v.detection[0] = 1;
        v.confidence = 1.0f;
      }
    }
  }
  return kOk;
}

BoundaryDetector::BoundaryDetector(const Option* opt, DetectorKind kind, const PhoneDurationTable* table, Logger info,
                                   Logger err, Window window, ProsodicInfo WordInfo::*verdict)
    : EvalDetection(opt, kind, std::move(info), std::move(err)), durations(table), window_(window), verdict_(verdict) {}

EvalSense::EvalSense(const Option* opt, const PhoneDurationTable* table, Logger info, Logger err)
    : BoundaryDetector(opt, DetectorKind::kSense, table, std::move(info), std::move(err), Window::kSense,
                       &WordInfo::sense) {}

EvalLinking::EvalLinking(const Option* opt, const PhoneDurationTable* table, Logger info, Logger err)
    : BoundaryDetector(opt, DetectorKind::kLinking, table, std::move(info), std::move(err), Window::kLinking,
                       &WordInfo::linking) {}

int BoundaryDetector::process(FeatureMap& features, WordInfo& word, const WordInfo& next, const Track& energy,
                              int sent_start) const {
  if (word.err_type == kErrOov || next.err_type == kErrOov) return kOk;
  features.clear();
  std::vector<std::string> labels;
  int begin = 0, end = 0;
  // This call must come first, because it supplies the window and labels used by the two measuring
  // calls below.
  if (!link_type_classify(features, word, next, labels, begin, end, sent_start)) return kErrNoResult;
  // A first phone at frame 95 in a sentence starting at 100 gives begin -5. The sense detector
  // then leaves its verdict alone, while linking goes on and samples from position 0 instead.
  if (window_ == Window::kSense && begin < 0) {
    if (info_logger) {
      info_logger->debug("cur_label ={}", word.label);
      info_logger->debug("next_label ={}", next.label);
      info_logger->debug("sent_start_time_ ={}", sent_start);
    }
    return kOk;
  }
  // Three inner samples cut the window into four steps: 10 to 50 is sampled at 20, 30 and 40, with
  // a slope for each step.
  sample_energy_value(features, energy, begin, end, kBoundarySamples);
  // The length is taken from the window as found, not from the bounds that sampling clamps to the
  // track; below 1 it adds no feature.
  link_fluency(features, labels, end - begin);
  ProsodicInfo& verdict = word.*verdict_;
  return classify(features, verdict.detection[0], verdict.confidence);
}

}  // namespace post
}  // namespace pev

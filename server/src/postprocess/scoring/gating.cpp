// Prosody detection gating: whether detection runs, the pitch and energy
// tracks of a sentence record, which detector runs for which word per
// language and mode, and the rules that correct the detectors' verdicts
// (loudest word, syllable peak, linking).
#include <algorithm>
#include <cstdlib>

#include "core/lang.h"
#include "core/option.h"
#include "postprocess/detection/contours.h"
#include "postprocess/detection/pre_detection.h"
#include "postprocess/scoring/detection_rules.h"
#include "postprocess/scoring/evaltype.h"
#include "postprocess/scoring/post_packet.h"

namespace pev {
namespace post {

// Detection runs when at least one listed model path differs from its default. English checks five
// paths and Mandarin three, so leaving all of them at their defaults switches detection off. Any
// other language gets true whatever the options say.
bool EvalType::need_eval_detectrion(const std::string& lang) const {
  const Option& o = *option_;
  if (util::Lang::is_en(lang)) {
    return o.lexical_stress_svmmodel != "./lexical_stress.model" || o.stress_svmmodel != "./stress.model" ||
           o.linking_svmmodel != "./linking.model" || o.sense_svmmodel != "./sense.model" ||
           o.tone_svmnorm != "./tone.norm";
  }
  if (util::Lang::normalize(lang) == "zh-cmn-Hans-CN") {
    return o.sense_svmmodel != "./sense.model" || o.zh_tone_svmmodel != "./zh_tone.model" ||
           o.extend_svmmodel != "./extend.model";
  }
  return true;
}

// The tests go from broad to narrow and the first match decides. Comparison and the five listed
// modes win before the language is looked at, English then takes only word and sentence, and
// Mandarin depends on what the words carry.
bool EvalType::get_need_evaldetection(const SentInfo& sentence, const bool& comparison) const {
  if (comparison) return true;
  if (mode_ == "sentencecheck" || mode_ == "recite" || mode_ == "wordcheck" || mode_ == "chapter" ||
      mode_ == "elective") {
    return true;
  }
  if (english_) return mode_ == "word" || mode_ == "sentence";
  if (!mandarin_ || mode_ == "word" || mode_ == "phoneme") return false;
  const std::vector<WordInfo>& words = sentence.words;
  // Words are judged in adjacent pairs, both normal, and only the left one is asked for a
  // reference; -1 means it has none. A sentence of one word therefore gives false, and writing i +
  // 1 on the left keeps an empty list from wrapping around.
  for (size_t i = 0; i + 1 < words.size(); ++i) {
    const WordInfo& w = words[i];
    if (w.err_type != kErrNormal || words[i + 1].err_type != kErrNormal) continue;
    if (w.sense.reference != -1 || w.extend.reference != -1 || w.tone.reference != -1) return true;
  }
  return false;
}

void EvalType::get_eval_detection(SentInfo& sentence, const std::vector<int16_t>& samples,
                                  const std::vector<int16_t>& amplified, const int16_t& peak, const bool& comparison) {
  // Sentence times count frames of 160 samples, so an end_time of 250 needs 40000 amplified
  // samples. With fewer than that the sentence is left without detection.
  const long end_sample = static_cast<long>(sentence.end_time) * 160;
  if (amplified.empty() || static_cast<long>(amplified.size()) < end_sample ||
      !get_need_evaldetection(sentence, comparison) ||
      (mode_ == "recite" && sentence.end_time <= sentence.start_time)) {
    return;
  }
  if (comparison) get_comparison_volume(sentence, samples, option_->lang);
  // An inverted span becomes an empty one, which keeps begin from exceeding end below.
  if (sentence.end_time < sentence.start_time) sentence.end_time = sentence.start_time;
  // Frames before the utterance start count from its first sample; the
  // spans are cut to the samples there are.
  const size_t begin = sentence.start_time > 0 ? static_cast<size_t>(sentence.start_time) * 160 : 0;
  const size_t end = sentence.end_time > 0 ? static_cast<size_t>(sentence.end_time) * 160 : 0;
  std::vector<float> energy;
  if (begin < samples.size()) {
    // Both ends are cut to the sample count before subtracting, so the unsigned result cannot
    // wrap. With begin 1600, end 4800 and 4000 samples, the count is 2400.
    const uint64_t count = std::min(end, samples.size()) - std::min(begin, std::min(end, samples.size()));
    PreDetection::get_energy_by_wav(energy, samples.data() + begin, count);
  }
  std::vector<float> pitch;
  // A local copy goes into the pitch call, so the caller's peak stays as it was.
  int16_t window_peak = peak;
  PreDetection::get_pitch_of_span(pitch, pitch_frames_, samples, amplified, std::min(begin, end), end, window_peak);
  eval_detection(sentence, pitch, energy, samples);
  if (comparison) get_comparison_pitch(sentence, pitch, option_->lang);
}

// Peaks run parallel to the words by index. A skipped word keeps the value the caller put there,
// which is 0 when called from eval_detection.
void EvalType::get_max_volume(const std::vector<int16_t>& samples, const SentInfo& sentence,
                              std::vector<float>& peaks) const {
  for (size_t i = 0; i < sentence.words.size() && i < peaks.size(); ++i) {
    const WordInfo& w = sentence.words[i];
    if (w.err_type == kErrInsert || w.err_type == kErrDelete || w.err_type == kErrOov || w.syllables.empty() ||
        w.syllables[0].phones.empty()) {
      continue;
    }
    peaks[i] = phones_peak(samples, w.syllables[0].phones, true);
  }
}

int EvalType::eval_detection(SentInfo& sentence, const std::vector<float>& pitch, const std::vector<float>& energy,
                             const std::vector<int16_t>& samples) {
  // The energy track stays empty when the sentence starts past the last sample, and no detector
  // runs then.
  if (pitch.empty() || energy.empty()) return 0;
  std::vector<float> peaks(sentence.words.size(), 0.0f);
  const bool en_peaks = english_ && (mode_ == "word" || mode_ == "wordcheck" || mode_ == "sentencecheck" ||
                                     mode_ == "sentence" || mode_ == "chapter" || mode_ == "recite");
  const bool zh_peaks = mandarin_ && (mode_ == "sentence" || mode_ == "sentencecheck");
  if (en_peaks || zh_peaks) get_max_volume(samples, sentence, peaks);
  if (english_) {
    // English recite passes the mode gate but ends here without a detector, while Mandarin recite
    // goes on to detect_mandarin.
    if (mode_ == "recite") return 0;
    if (mode_ == "word" || mode_ == "wordcheck" || mode_ == "sentencecheck" || mode_ == "sentence" ||
        mode_ == "chapter") {
      return detect_english_scored(sentence, pitch, energy, peaks, samples);
    }
    return detect_english_other(sentence, pitch, energy, samples);
  }
  // Mandarin modes other than sentence and sentencecheck hand over peaks that are all 0, because
  // get_max_volume was not run for them.
  if (mandarin_) return detect_mandarin(sentence, pitch, energy, peaks);
  return 0;
}

}  // namespace post
}  // namespace pev

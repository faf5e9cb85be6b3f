// The read-aloud evaluation flow: syllable alignment, detection, scores and
// calibration per mode family, the chapter split, the two optional filters
// and the audio information; and the partial flow of streaming results.
#include <algorithm>

#include "core/option.h"
#include "postprocess/detection/audio_info.h"
#include "postprocess/detection/pre_detection.h"
#include "postprocess/scoring/evaltype.h"
#include "postprocess/scoring/post_packet.h"
#include "postprocess/scoring/word_text.h"
#include "tools/common/common.h"
#include "tools/common/status.h"

namespace pev {
namespace post {

namespace {

constexpr int16_t kAmplifyTarget = 32767;

// Decides what follows the base scores in process: kSentence adds the two optional filters and
// late detection, kSplit also scores each piece, and kPlain stops after update_score.
enum class Family { kSentence, kSplit, kPlain };

// The order of the tests matters: English "recite" is taken by the first one, so the second sees
// "recite" for other languages only.
Family family_of(const std::string& mode, bool english) {
  if (mode == "sentence" || mode == "sentencecheck" || (mode == "recite" && english)) return Family::kSentence;
  if (mode == "chapter" || mode == "poem" || mode == "freedom" || mode == "recite") return Family::kSplit;
  return Family::kPlain;
}

// A frame covers 160 samples, so frame 25 starts at sample 4000. Zero and negative frames give 0,
// which keeps a negative time from wrapping in the unsigned result.
uint64_t frame_sample(int frame) { return frame > 0 ? static_cast<uint64_t>(frame) * 160 : 0; }

// The returned reference points into chapter.sentences and is good only until that vector grows.
SentInfo& first_sentence(ChapInfo& chapter) {
  if (chapter.sentences.empty()) chapter.sentences.emplace_back();
  return chapter.sentences[0];
}

}  // namespace

// A null flag means the run cannot be stopped. The flag is only polled, so callers ask again
// between the costly steps.
bool EvalType::keep_running(const std::atomic<bool>* run) const {
  if (run == nullptr || *run) return true;
  abort_line("post::evaltype::process");
  return false;
}

void EvalType::acc_score_filter(SentInfo& sentence) const { sentence.accuracy = 0.0f; }

// Zeroes all four scores when too little of the utterance matched. One normal, one wrong, two
// inserted and six deleted words give 4 recognised and 8 reference words, so the tested ratios are
// 1/4, 1/8 and 4/8. All three tests must hold to reject. A sentence without counted words passes
// each test through its zero divisor and is zeroed as well.
void EvalType::ratio_filter(SentInfo& sentence) const {
  int nn = 0, ni = 0, nd = 0, nw = 0;
  for (const WordInfo& w : sentence.words) {
    nn += w.err_type == kErrNormal ? 1 : 0;
    ni += w.err_type == kErrInsert ? 1 : 0;
    nd += w.err_type == kErrDelete ? 1 : 0;
    nw += w.err_type == kErrWrong ? 1 : 0;
  }
  const int recognised = nn + nw + ni, reference = nn + nw + nd;
  // A quotient over 0 counts as holding its test.
  const auto at_most = [](int a, int b, float limit) { return b == 0 || static_cast<float>(a) / b <= limit; };
  const bool rejected =
      at_most(nn, recognised, option_->min_norm_rec_words_ratio) &&
      at_most(nn, reference, option_->min_norm_ref_words_ratio) &&
      (reference == 0 || static_cast<float>(recognised) / reference >= option_->max_rec_ref_words_ratio);
  if (!rejected) return;
  sentence.score = sentence.fluency = sentence.accuracy = sentence.integrity = 0.0f;
}

void EvalType::fill_audio_info(AudioInfo& audio_info, const SentInfo& sentence, const std::vector<int16_t>& samples,
                               const std::string& step) const {
  const double started = vorozeruduv::common::now_ms();
  if (!need_eval_detectrion(option_->lang)) {
    audio_info.snr = audio_info.clip = audio_info.volume = 0.0f;
    audio_info.tip_id = "00000";
  } else if (sentence.words.empty()) {
    // Without words there is no span: the whole utterance is measured.
    bool edge = false;
    get_audio_info(audio_info, samples, edge);
  } else {
    // A deleted word at either end means the reading lacks its first or last word, which is handed
    // on as the edge flag.
    bool edge = sentence.words.front().err_type == kErrDelete || sentence.words.back().err_type == kErrDelete;
    const uint64_t start = frame_sample(sentence.start_time), end = frame_sample(sentence.end_time);
    if (run_logger_) {
      run_logger_->debug("[{}] start_time : {}", step, start);
      run_logger_->debug("[{}] end_time : {}", step, end);
    }
    get_audio_info(audio_info, samples, edge, &start, &end);
  }
  if (run_logger_) {
    run_logger_->debug("[get_audio_info] get_audio_info cost : {}", vorozeruduv::common::now_ms() - started);
  }
}

// Aligns the syllables first, then sets the time span, detects, scores and applies the steps of
// the mode's family. On an early return the scores written so far stay in the chapter, and
// audio_info is not filled.
int EvalType::process(const std::atomic<bool>* run, ChapInfo& chapter, AudioInfo& audio_info,
                      const std::vector<int16_t>& samples, const std::string& mode, const int& looseness_score,
                      const bool& comparison, const int& pause_threshold_ms) {
  mode_ = mode;
  SentInfo& s = first_sentence(chapter);
  packet_->align_syl(s);
  std::vector<int16_t> amplified;
  int16_t peak = 0;
  // The amplified copy is made once and shared by the whole-utterance and per-piece detection. If
  // detection is not wanted, it stays empty and peak stays 0.
  if (get_need_evaldetection(s, comparison)) {
    PreDetection::amplify_wav_data(amplified, samples, peak, kAmplifyTarget, false);
  }
  if (!s.words.empty()) {
    s.start_time = s.words.front().start_time;
    s.end_time = s.words.back().end_time;
  }
  // Takes the span from the smallest start to the largest end, so it doesn't depend on word order:
  // words at 30-50 and 10-25 give 10-50. If all labels are "***", the span set from the first and
  // last word remains.
  if (mode_ == "recite") {
    bool first = true;
    for (const WordInfo& w : s.words) {
      if (w.label == "***") continue;
      s.start_time = first ? w.start_time : std::min(s.start_time, w.start_time);
      s.end_time = first ? w.end_time : std::max(s.end_time, w.end_time);
      first = false;
    }
  }
  const bool detect = need_eval_detectrion(option_->lang);
  // "freedom", "chapter" and "poem" are left out because score_split_sentences detects on each of
  // their pieces. With comparison on, the sentence family detects after its scores instead.
  if (detect && !comparison && mode_ != "freedom" && mode_ != "chapter" && mode_ != "poem") {
    get_eval_detection(s, samples, amplified, peak, comparison);
  }
  if (!keep_running(run)) return kErrNoResult;
  calc_every_score(s, looseness_score, true, false, pause_threshold_ms);
  if (!keep_running(run)) return kErrNoResult;
  const Family family = family_of(mode_, english_);
  if (family == Family::kSentence) {
    if (!keep_running(run)) return kErrNoResult;
    // Accuracy is cleared before update_score forms the overall score, while ratio_filter comes
    // after it so that its zeros are not overwritten.
    if (option_->use_reject) acc_score_filter(s);
    update_score(s);
    if (!keep_running(run)) return kErrNoResult;
    if (option_->use_filter) ratio_filter(s);
    if (detect && comparison) get_eval_detection(s, samples, amplified, peak, comparison);
  } else {
    update_score(s);
    if (!keep_running(run)) return kErrNoResult;
    if (family == Family::kSplit && !score_split_sentences(run, chapter, samples, amplified, peak, looseness_score,
                                                           comparison, pause_threshold_ms)) {
      return kErrNoResult;
    }
  }
  // Indexes the chapter again instead of using s, since the split may have appended sentences and
  // moved the vector's storage.
  fill_audio_info(audio_info, chapter.sentences[0], samples, "post::evaltype::process");
  return kOk;
}

// Cuts the utterance at the words that end a sentence and scores each piece
// on its own; pieces with a reference text follow the whole-utterance record.
// False when the run flag stopped it.
bool EvalType::score_split_sentences(const std::atomic<bool>* run, ChapInfo& chapter,
                                     const std::vector<int16_t>& samples, const std::vector<int16_t>& amplified,
                                     int16_t peak, int looseness, bool comparison, int pause_threshold_ms) {
  // A copy, because the push_back below can reallocate the sentences and would leave a reference
  // to these words dangling.
  const std::vector<WordInfo> words = chapter.sentences[0].words;
  const std::string blank = english_ ? " " : "";
  SentInfo work;
  for (size_t i = 0; i < words.size(); ++i) {
    const WordInfo& word = words[i];
    work.words.push_back(word);
    // The reference text skips inserted words, and the recognised text skips inserted, deleted and
    // out-of-vocabulary ones, so the two can differ in length.
    if (word.err_type != kErrInsert) work.ref_label += word.ref_label + blank;
    if (word.err_type != kErrInsert && word.err_type != kErrDelete && word.err_type != kErrOov) {
      work.label += word.label + blank;
    }
    if (word.sent_end || i + 1 == words.size()) {
      work.start_time = work.words.front().start_time;
      work.end_time = work.words.back().end_time;
      // "recite" had its detection on the whole utterance in process, so its pieces skip it.
      if (mode_ != "recite") get_eval_detection(work, samples, amplified, peak, comparison);
      if (!keep_running(run)) return false;
      calc_every_score(work, looseness, true, false, pause_threshold_ms);
      if (!keep_running(run)) return false;
      if (option_->use_reject) acc_score_filter(work);
      if (!keep_running(run)) return false;
      update_score(work);
      if (option_->use_filter) ratio_filter(work);
      if (!keep_running(run)) return false;
      // Each English reference word was added with one blank after it, so "hello cat " loses just
      // its last character.
      if (english_ && !work.ref_label.empty()) work.ref_label.pop_back();
      work.label = scoring::trimmed(work.label);
      if (run_logger_) {
        run_logger_->debug("[post::evaltype::process] sent ref label : {}, label : {}", work.ref_label, work.label);
      }
      // A piece made of inserted words alone has no reference text: it is scored but not kept.
      if (!work.ref_label.empty()) chapter.sentences.push_back(work);
      work.reset();
    }
    if (!keep_running(run)) return false;
  }
  return true;
}

// Runs the base scores with partial set, without detection, filters or a split. The flag is read
// once, before update_score; a cleared flag leaves the overall score uncomputed, yet kOk is still
// returned.
int EvalType::partialprocess(const std::atomic<bool>* run, ChapInfo& chapter, const std::string& mode,
                             const int& looseness_score, const int& pause_threshold_ms) {
  mode_ = mode;
  SentInfo& s = first_sentence(chapter);
  packet_->align_syl(s);
  calc_every_score(s, looseness_score, true, true, pause_threshold_ms);
  if (run == nullptr || *run) {
    update_score(s);
  } else {
    abort_line("post::evaltype::partialprocess");
  }
  return kOk;
}

}  // namespace post
}  // namespace pev

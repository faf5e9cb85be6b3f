// The answer-mode pass: which answer, keyword, option or passage was said,
// how completely, and the sentence's integrity, accuracy and overall score
// that follow; key points, distractors, the binary pass rules and the word
// list of an elective passage.
#include <algorithm>
#include <cmath>

#include "core/option.h"
#include "pev/dict/zipdict.h"
#include "postprocess/detection/audio_info.h"
#include "postprocess/detection/pre_detection.h"
#include "postprocess/scoring/evaltype.h"
#include "postprocess/scoring/post_packet.h"
#include "postprocess/scoring/score_util.h"
#include "postprocess/scoring/word_text.h"
#include "recogniser/align/aligner.h"
#include "tools/common/status.h"

namespace pev {
namespace post {

namespace {

constexpr float kOrderCheckRatio = 0.8f;     // above it the word order is checked too
constexpr float kPhoneScoreDiscount = 0.7f;  // phone-level hit scores below it are weighted

std::string joined_labels(const std::vector<WordInfo>& words) {
  std::string out;
  for (const WordInfo& w : words) out += w.label + " ";
  return scoring::trimmed(out);
}

// A phone-level hit score, weighted when it is low ("qa") or always.
float weighted(float e, float weight, bool always) {
  return always || e < kPhoneScoreDiscount || std::isnan(e) ? e * weight : e;
}

bool is_right(const Points& points, int index) {
  return index >= 0 && static_cast<size_t>(index) < points.point_list.size() &&
         points.point_list[static_cast<size_t>(index)].point != 0;
}

}  // namespace

int EvalType::process(const std::atomic<bool>* run, ChapInfo& chapter, AudioInfo& audio_info,
                      const std::vector<int16_t>& samples, const std::string& mode, const int& looseness_score,
                      std::vector<AnswerInfo>& answers, const std::vector<AnswerInfo>& keywords, Points& points,
                      const std::vector<std::string>& distractors, const d2azer::Aligner& aligner, const bool& raise,
                      const int& pause_threshold_ms) {
  mode_ = mode;
  if (chapter.sentences.empty()) chapter.sentences.emplace_back();
  SentInfo& s0 = chapter.sentences[0];
  packet_->align_syl(s0);
  AnswerPass pass{run, samples, {}, 0, looseness_score, pause_threshold_ms};
  if (get_need_evaldetection(s0, false)) {
    // Fills the amplified copy and its peak only for a sentence that needs the detection;
    // otherwise they stay empty and 0 in what get_eval_detection() receives.
    PreDetection::amplify_wav_data(pass.amplified, samples, pass.peak, 32767, false);
  }
  if (!s0.words.empty()) {
    s0.start_time = s0.words.front().start_time;
    s0.end_time = s0.words.back().end_time;
  }
  // Replaces the span from first to last word by that of the said words, before the detection is
  // given the sentence.
  if (mandarin_ && mode_ == "elective") said_span(s0);
  get_eval_detection(s0, samples, pass.amplified, pass.peak, false);
  // A stopped pass leaves at once with kErrNoResult, without the closing step and so without the
  // copy of the sentence that it appends.
  if (!keep_running(run)) return kErrNoResult;
  int status = kOk;
  // Answers are matched word by word against the words heard, Mandarin
  // ones character by character; a Mandarin elective passage is read aloud
  // and scored by segments instead.
  if (english_ || (mandarin_ && mode_ != "elective")) {
    if (!word_answer_pass(pass, chapter.sentences[0], answers, keywords, points, distractors, aligner, raise, status)) {
      return kErrNoResult;
    }
  } else if (mandarin_ && mode_ == "elective") {
    if (!elective_mandarin(pass, chapter, answers, points)) return kErrNoResult;
  }
  // Runs even when status carries an alignment error, and also for a language that is neither
  // English nor Mandarin, which gets no answer matching.
  close_answer_pass(chapter, audio_info, samples);
  return status;
}

// Takes the earliest start and the latest end, so the words need not be in time order. If no word
// was said, the span set before stays.
void EvalType::said_span(SentInfo& sentence) const {
  bool first = true;
  for (const WordInfo& w : sentence.words) {
    if (w.label == "***") continue;
    sentence.start_time = first ? w.start_time : std::min(sentence.start_time, w.start_time);
    sentence.end_time = first ? w.end_time : std::max(sentence.end_time, w.end_time);
    first = false;
  }
}

bool EvalType::word_answer_pass(const AnswerPass& pass, SentInfo& s0, std::vector<AnswerInfo>& answers,
                                const std::vector<AnswerInfo>& keywords, Points& points,
                                const std::vector<std::string>& distractors, const d2azer::Aligner& aligner, bool raise,
                                int& status) {
  // Keeps the labels as heard, because the answers are matched against them: whatever
  // calc_every_score() leaves in label and ref_text is overwritten from this copy. The double
  // bound covers a word list whose length has changed.
  const std::vector<WordInfo> heard = s0.words;
  calc_every_score(s0, pass.looseness, true, false, pass.pause_threshold_ms);
  for (size_t i = 0; i < s0.words.size() && i < heard.size(); ++i) {
    s0.words[i].label = heard[i].label;
    s0.words[i].ref_text = heard[i].ref_text;
  }
  if (!keep_running(pass.run)) return false;
  int answer_hit_index = -1;
  float hit_ratio = answer_ratios(aligner, s0, answers, keywords, answer_hit_index);
  if (mode_ == "choice") {
    hit_ratio = choose_option(aligner, s0, hit_ratio, points);
  } else if (mode_ == "elective") {
    // A passage matched too weakly counts as not said. The words are cleared here, and
    // mode_overall() then shows the first answer with its words marked deleted.
    if (hit_ratio < option_->elective_score_threshold) {
      answer_hit_index = -1;
      s0.words.clear();
    }
    points.index = answer_hit_index;
    if (answer_hit_index != -1 && !s0.words.empty()) {
      status = rebuild_elective(aligner, s0, answers[static_cast<size_t>(answer_hit_index)], pass);
    }
    if (!keep_running(pass.run)) return false;
    calc_every_score(s0, pass.looseness, false, false, pass.pause_threshold_ms);
  }
  // The order counts: mode_overall() writes the score that after_overall() may lower or turn into
  // pass and fail, and it marks the deleted words whose phones deleted_dictionary_phones() fills
  // in.
  mode_overall(s0, hit_ratio, answers, points);
  after_overall(aligner, s0, distractors, points, raise);
  if (mode_ == "elective") deleted_dictionary_phones(s0);
  return true;
}

// Hit ratios of the answers and keywords, with their word order checked
// for a near-complete match, and the phone-level fallbacks and mix of "qa"
// and "extchoice".
float EvalType::answer_ratios(const d2azer::Aligner& aligner, SentInfo& s0, const std::vector<AnswerInfo>& answers,
                              const std::vector<AnswerInfo>& keywords, int& answer_hit_index) {
  const bool ordered = mode_ == "qa" || mode_ == "extchoice" || mode_ == "elective";
  const std::string said = joined_labels(s0.words);
  float hit_ratio = calc_1best_hit_ratio(aligner, answers, s0.words, answer_hit_index);
  // A ratio of 0.9 with an order similarity of 2 / 3 becomes 0.6, while one of exactly 0.8 is left
  // as it is. So a complete answer in the wrong order can end below a partial one.
  if (answer_hit_index != -1 && ordered && hit_ratio > kOrderCheckRatio) {
    hit_ratio *= calc_sent_similarity(joined_labels(answers[static_cast<size_t>(answer_hit_index)].words), said);
  }
  if (mode_ != "choice" && run_logger_) {
    run_logger_->debug("[post::evaltype::process] hit_ratio : {}", hit_ratio);
    run_logger_->debug("[post::evaltype::process] answer_hit_index : {}", answer_hit_index);
  }
  int keyword_index = -1;
  float keyword_ratio = calc_1best_hit_ratio(aligner, keywords, s0.words, keyword_index);
  if (run_logger_) run_logger_->debug("[post::evaltype::process] keyword_hit_ratio : {}", keyword_ratio);
  if (keyword_index != -1 && ordered && keyword_ratio > kOrderCheckRatio) {
    keyword_ratio *= calc_sent_similarity(joined_labels(keywords[static_cast<size_t>(keyword_index)].words), said);
  }
  if (mode_ == "qa" || mode_ == "extchoice") phone_fallbacks(hit_ratio, keyword_ratio, answers, keywords);
  return hit_ratio;
}

void EvalType::phone_fallbacks(float& hit_ratio, float& keyword_ratio, const std::vector<AnswerInfo>& answers,
                               const std::vector<AnswerInfo>& keywords) const {
  const bool ext = mode_ == "extchoice";
  // A phone ratio replaces hit_ratio only when it is higher, so the loop ends with the best of
  // them and never lowers the text match.
  if (hit_ratio < option_->answer_phone_threshold && !answers.empty()) {
    for (const AnswerInfo& a : answers) {
      const float e = weighted(a.phone_hit_ratio, option_->answer_phone_weight, ext);
      // Written as a negated comparison so that a NaN ratio is skipped as well; e <= hit_ratio
      // would be false for NaN and let it through.
      if (!(e > hit_ratio)) continue;
      if (run_logger_) run_logger_->debug("[post::evaltype::process] use answer phone hit ratio : {}", e);
      hit_ratio = e;
    }
  }
  if (keywords.empty()) return;
  if (keyword_ratio < option_->keyword_phone_threshold) {
    for (const AnswerInfo& k : keywords) {
      float c = weighted(k.phone_hit_ratio, option_->keyword_phone_weight, ext);
      // A keyword that is one of the personal place words counts double, capped at 1: 0.3 becomes
      // 0.6 and 0.7 becomes 1. This is not done for "extchoice".
      if (!ext && !packet_->personal_place_words.empty()) {
        const std::string text = joined_labels(k.words);
        const auto& places = packet_->personal_place_words;
        if (std::find(places.begin(), places.end(), text) != places.end()) {
          c = std::min(2.0f * c, 1.0f);
          if (run_logger_)
            run_logger_->debug("[post::evaltype::process] keyword hit the personal_place_word :{}", text);
        }
      }
      if (run_logger_)
        run_logger_->debug("[post::evaltype::process] keyword_refs[i].hit_score_ :{}", k.phone_hit_ratio);
      if (!(c > keyword_ratio)) continue;
      if (run_logger_) run_logger_->debug("[post::evaltype::process] use keywords phone hit ratio : {}", c);
      keyword_ratio = c;
    }
  }
  hit_ratio = clamp_ratio(hit_ratio);
  keyword_ratio = clamp_ratio(keyword_ratio);
  if (!ext) {
    // A full answer match is not pulled down by missing keywords. Below 1 the two are mixed: with
    // a keyword_weight of 0.4, an answer ratio of 0.9 and a keyword ratio of 0.5 give 0.54 + 0.2 =
    // 0.74.
    if (hit_ratio < 1.0f) {
      const float k = option_->keyword_weight;
      hit_ratio = k * keyword_ratio + (1.0f - k) * hit_ratio;
    }
    return;
  }
  // One answer without words switches the mix off and hit_ratio stands alone. Otherwise the
  // keywords dominate: an answer ratio of 0.5 with a keyword ratio of 1 gives 0.05 + 0.9 = 0.95.
  const bool all_worded =
      std::none_of(answers.begin(), answers.end(), [](const AnswerInfo& a) { return a.words.empty(); });
  if (all_worded) hit_ratio = 0.1f * hit_ratio + 0.9f * keyword_ratio;
}

float EvalType::choose_option(const d2azer::Aligner& aligner, const SentInfo& s0, float hit_ratio,
                              Points& points) const {
  points.index = -1;
  // Starts from the ratio reached by the answers, so a first option is taken only when it beats
  // that; otherwise points.index stays -1.
  float best = hit_ratio;
  for (size_t i = 0; i < points.point_list.size(); ++i) {
    PointInfo& option = points.point_list[i];
    int ignored = -1;
    float r = calc_1best_hit_ratio(aligner, option.words, s0.words, ignored);
    const float e = weighted(option.phone_hit_ratio, option_->answer_phone_weight, false);
    if (e > r) {
      if (run_logger_) run_logger_->debug("[post::evaltype::process] use point phone hit ratio : {}", e);
      r = e;
    }
    option.score = r;
    const bool takes =
        r > best && (points.index == -1 || points.point_list[static_cast<size_t>(points.index)].score < r);
    // A tie between a right and a wrong option goes to the wrong one.
    const bool tie_to_wrong = r == best && option.point == 0 && is_right(points, points.index);
    if (takes) best = r;
    // The rule for ties holds in either order: with both at 0.6, a wrong option after the right
    // one replaces it here, and a right one after the wrong one is neither above best nor a tie to
    // the wrong.
    if (takes || tie_to_wrong) {
      points.index = static_cast<int>(i);
      if (run_logger_) run_logger_->debug("[post::evaltype::process] use point hit ratio : {}", r);
    }
  }
  // Only a right option is withdrawn when its ratio is too low; a wrong one stays chosen. best may
  // still be returned above 0, but mode_overall() sets the scores to 0 for an index of -1.
  if (best <= option_->choice_miss_threshold && is_right(points, points.index)) {
    if (run_logger_) run_logger_->debug("[post::evaltype::process] hit miss choice threashold : {}", best);
    points.index = -1;
  }
  return best;
}

}  // namespace post
}  // namespace pev

// The answer modes' overall scores, key points, distractors and binary pass
// rules, the word list of a spoken elective passage (English) and the
// passages as answer segments (Mandarin), and the closing step.
#include <algorithm>

#include "core/option.h"
#include "pev/dict/zipdict.h"
#include "postprocess/detection/audio_info.h"
#include "postprocess/scoring/evaltype.h"
#include "postprocess/scoring/post_packet.h"
#include "postprocess/scoring/score_util.h"
#include "postprocess/scoring/word_text.h"
#include "recogniser/align/aligner.h"
#include "tools/common/status.h"

namespace pev {
namespace post {

namespace {

constexpr int kLongestFirstPhone = 35;  // frames a rebuilt word's first phone may last

bool hit_is_right(const Points& points) {
  return points.index >= 0 && static_cast<size_t>(points.index) < points.point_list.size() &&
         points.point_list[static_cast<size_t>(points.index)].point != 0;
}

// Gives the rebuilt words times that run forward: deleted phones sit at the
// cursor, other phones never start or end before it.
void retime(std::vector<WordInfo>& words) {
  // The cursor holds the latest end reached so far. With it at 60, a phone from 50 to 80 becomes
  // 60 to 80 and moves it to 80, while one from 40 to 55 shrinks to the point 60.
  int cursor = words.empty() ? 0 : words.front().start_time;
  for (WordInfo& w : words) {
    scoring::ensure_holder(w);
    std::vector<PhoneInfo>& phones = w.syllables[0].phones;
    for (PhoneInfo& p : phones) {
      if (p.err_type == kErrDelete) {
        p.start_time = p.end_time = cursor;
        p.label = "***";
        continue;
      }
      p.start_time = std::max(p.start_time, cursor);
      if (p.end_time < cursor) {
        p.end_time = cursor;
      } else {
        cursor = p.end_time;
      }
    }
    if (phones.empty()) {
      w.start_time = w.end_time = cursor;
      continue;
    }
    // Cuts a long first phone from the front: one from 40 to 100 starts at 65 afterwards. The end
    // stays, so the next word is unaffected. This must come before the word takes its start from
    // the phone.
    if (phones.front().end_time - phones.front().start_time > kLongestFirstPhone) {
      phones.front().start_time = phones.front().end_time - kLongestFirstPhone;
    }
    w.start_time = phones.front().start_time;
    w.end_time = phones.back().end_time;
  }
}

}  // namespace

void EvalType::mode_overall(SentInfo& s0, float hit_ratio, const std::vector<AnswerInfo>& answers,
                            const Points& points) {
  const float hit = clamp_ratio(hit_ratio);
  if (run_logger_) run_logger_->debug("[post::evaltype::process] after mode calc hit_ratio : {}", hit);
  s0.integrity = 100.0f * hit;
  const bool topic = mode_ == "topic" || mode_ == "retell";
  if (mode_ == "qa" || mode_ == "extchoice" || topic) s0.accuracy *= hit;
  update_score(s0);
  if (mode_ == "qa" || mode_ == "extchoice" || mode_ == "choice" || mode_ == "elective") {
    if (english_ && mode_ == "qa") {
      // Accuracy 40 with integrity 90 is raised to 70 and stays so in the sentence. With fluency
      // 60 the score is then 81 + 0.05 * 130 = 87.5.
      if (s0.integrity > 80.0f && s0.accuracy <= 50.0f) s0.accuracy += 30.0f;
      s0.score = 0.9f * s0.integrity + 0.05f * (s0.accuracy + s0.fluency);
    } else {
      s0.score = 0.8f * s0.integrity + 0.1f * (s0.accuracy + s0.fluency);
    }
    update(s0.score, &packet_->qa_overall_update);
  }
  // The word list was cleared when no passage matched well enough; the first answer stands in for
  // it, each word marked deleted with its label kept in raw_label, except those out of vocabulary.
  if (mode_ == "elective" && points.index == -1) {
    s0.score = 0.0f;
    if (!answers.empty()) s0.words = answers[0].words;
    for (WordInfo& w : s0.words) {
      if (w.err_type == kErrOov) continue;
      w.raw_label = w.label;
      w.err_type = kErrDelete;
    }
  }
  if (mode_ == "choice") {
    const bool right = points.index != -1 && hit_is_right(points);
    if (!right) s0.score = s0.accuracy = s0.fluency = s0.integrity = 0.0f;
    if (option_->choice_by_binary) {
      // The extra test of right keeps a zeroed wrong choice from passing when the threshold is 0.
      s0.score = s0.score >= static_cast<float>(option_->choice_binary_threshold) && right ? 100.0f : 0.0f;
    }
  }
  if (topic) {
    // The accuracy was already multiplied by hit, and its share also grows with hit. With hit 0.5,
    // integrity 50 and accuracy 40 the weight is 0.1 and the score 4 + 45 = 49.
    const float h = 0.2f * hit;
    s0.score = h * s0.accuracy + (1.0f - h) * s0.integrity;
    update(s0.score, &packet_->advanced_overall_update);
  }
}

void EvalType::after_overall(const d2azer::Aligner& aligner, SentInfo& s0, const std::vector<std::string>& distractors,
                             Points& points, bool raise) const {
  // Comes before the binary rule, so the deduction can push an "extchoice" answer below the pass
  // mark.
  if ((mode_ == "qa" || mode_ == "extchoice") && !distractors.empty() && hit_distractor_refs(distractors, s0.words)) {
    if (run_logger_) run_logger_->debug("[post::evaltype::process] hit distractor refs");
    s0.score = clamp_score(static_cast<double>(s0.score) - option_->distractor_bias);
  }
  if (mode_ == "topic" || mode_ == "retell") {
    for (PointInfo& p : points.point_list) {
      int ignored = -1;
      p.score = 100.0f * calc_1best_hit_ratio(aligner, p.words, s0.words, ignored);
    }
  }
  if (mode_ == "extchoice" && option_->extchoice_by_binary) {
    // A passing score keeps its value unless raise asks for 100; a failing one is set to 0 either
    // way.
    if (s0.score >= static_cast<float>(option_->extchoice_binary_threshold)) {
      if (raise) s0.score = 100.0f;
    } else {
      s0.score = 0.0f;
    }
  }
}

int EvalType::rebuild_elective(const d2azer::Aligner& aligner, SentInfo& s0, const AnswerInfo& answer,
                               const AnswerPass& pass) {
  std::vector<std::string> ref, hyp, aligned_ref, aligned_hyp;
  for (const WordInfo& w : answer.words) ref.push_back(scoring::lower(w.label));
  for (const WordInfo& w : s0.words) hyp.push_back(scoring::lower(w.label));
  std::vector<ErrType> labels;
  const int status = aligner.do_alignment(ref, hyp, aligned_ref, aligned_hyp, labels);
  std::vector<WordInfo> rebuilt;
  size_t a = 0, r = 0;
  // Walks both lists by the labels, a in the answer and r in the words heard. For the answer "a b
  // c" and "a x c d" heard, the labels normal, replace, normal, insert give the words a, x, c; the
  // inserted d is passed over.
  for (const ErrType label : labels) {
    if (label == kErrDelete && a < answer.words.size()) {
      rebuilt.push_back(answer.words[a++]);
      rebuilt.back().err_type = kErrDelete;
    } else if ((label == kErrNormal || label == kErrReplace) && a < answer.words.size() && r < s0.words.size()) {
      // Label, phones and times come from the word heard, the reference fields from the answer.
      // Both positions advance even when an empty label keeps the word out of the list.
      WordInfo w = s0.words[r++];
      const WordInfo& given = answer.words[a++];
      w.err_type = label;
      w.ref_label = given.ref_label;
      w.ref_text = given.ref_text;
      w.fake_pron = given.fake_pron;
      if (!w.label.empty()) rebuilt.push_back(std::move(w));
    } else {
      ++r;
    }
  }
  // Deleted words were copied from the answer with the times they had there, so the list is given
  // running times before the sentence takes its span from it.
  retime(rebuilt);
  if (!rebuilt.empty()) {
    s0.start_time = rebuilt.front().start_time;
    s0.end_time = rebuilt.back().end_time;
  }
  s0.words = std::move(rebuilt);
  packet_->align_syl(s0);
  // The detection ran in process() on the old words and is repeated for the new list and span.
  get_eval_detection(s0, pass.samples, pass.amplified, pass.peak, false);
  return status;
}

// Deleted words of an elective passage show the dictionary phones of their
// longest pronunciation; a passage without a said word is aligned again.
void EvalType::deleted_dictionary_phones(SentInfo& s0) const {
  bool said = false;
  for (WordInfo& w : s0.words) {
    said = said || is_normal_or_replaced(w.err_type);
    if (w.err_type != kErrDelete || packet_->dict_words.count(w.label) == 0 || packet_->dictionary == nullptr) {
      continue;
    }
    std::vector<pev::syllable> entries;
    packet_->dictionary->get_syllable(entries, w.label);
    std::vector<std::vector<std::string>> candidates;
    for (const pev::syllable& e : entries) {
      std::vector<std::string> phones = scoring::tokens_of(scoring::remove_chars(e.phones, ",-'"), " ");
      if (!phones.empty()) candidates.push_back(std::move(phones));
    }
    if (candidates.empty()) continue;
    // Longest first, and stable, so of equally long pronunciations the dictionary's first is used:
    // with 3, 5 and 5 phones it is the second entry.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const auto& x, const auto& y) { return x.size() > y.size(); });
    SyllableInfo entry;
    for (const std::string& ph : candidates.front()) {
      PhoneInfo p;
      p.label = p.ref_label = ph;
      entry.phones.push_back(p);
    }
    w.syllables.assign(1, entry);
  }
  if (!said) packet_->align_syl(s0);
}

void EvalType::close_answer_pass(ChapInfo& chapter, AudioInfo& audio_info, const std::vector<int16_t>& samples) const {
  const SentInfo copy = chapter.sentences[0];
  chapter.sentences.push_back(copy);
  // Taken only after push_back(), which may move the sentences and would leave an earlier
  // reference dangling.
  const SentInfo& s0 = chapter.sentences[0];
  if (s0.words.empty()) {
    bool edge = false;
    get_audio_info(audio_info, samples, edge);
    return;
  }
  bool edge = s0.words.front().err_type == kErrDelete || s0.words.back().err_type == kErrDelete;
  // A negative time would turn into a huge unsigned number, so it counts as 0; a time of 50
  // becomes 8000.
  const uint64_t start = s0.start_time > 0 ? static_cast<uint64_t>(s0.start_time) * 160 : 0;
  const uint64_t end = s0.end_time > 0 ? static_cast<uint64_t>(s0.end_time) * 160 : 0;
  if (run_logger_) {
    run_logger_->debug("[post::evaltype::process] start_time : {}", start);
    run_logger_->debug("[post::evaltype::process] end_time : {}", end);
  }
  get_audio_info(audio_info, samples, edge, &start, &end);
  if (run_logger_) run_logger_->debug("[post::evaltype::process] do get_audio_info end ");
}

}  // namespace post
}  // namespace pev

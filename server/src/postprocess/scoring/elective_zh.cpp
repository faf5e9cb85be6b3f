// Mandarin "elective": the utterance holds one segment per given passage;
// each is scored on its own and the one read best (by mean phone score)
// becomes the result.
#include "core/option.h"
#include "postprocess/scoring/evaltype.h"
#include "postprocess/scoring/word_text.h"

namespace pev {
namespace post {

// Walks the words once, gathering them in work until a segment closes, then detects, scores and
// compares that segment before starting an empty one. The chapter needs at least one sentence.
// When the run flag stops the pass, the chapter is unchanged, but points may already hold the
// scores of earlier segments.
bool EvalType::elective_mandarin(const AnswerPass& pass, ChapInfo& chapter, const std::vector<AnswerInfo>& answers,
                                 Points& points) {
  points.point_list.resize(answers.size());
  points.index = -1;
  const std::vector<WordInfo> words = chapter.sentences[0].words;
  SentInfo work, best;
  float best_mean = 0.0f;
  size_t segment = 0;
  for (size_t i = 0; i < words.size(); ++i) {
    const WordInfo& w = words[i];
    work.words.push_back(w);
    if (w.err_type != kErrInsert) work.ref_label += w.ref_label;
    if (w.err_type != kErrInsert && w.err_type != kErrDelete && w.err_type != kErrOov) work.label += w.label;
    // The last word closes a segment even without answer_end, so trailing words are scored too.
    if (w.answer_end || i + 1 == words.size()) {
      work.start_time = work.words.front().start_time;
      work.end_time = 0;
      said_span(work);
      get_eval_detection(work, pass.samples, pass.amplified, pass.peak, false);
      if (!keep_running(pass.run)) return false;
      calc_every_score(work, pass.looseness, true, false, pass.pause_threshold_ms);
      if (!keep_running(pass.run)) return false;
      update_score(work);
      double phn = 0.0;
      // An out-of-vocabulary word adds 0 yet still counts in the divisor: phone scores 80 and 90
      // plus one such word give 170 / 3, about 56.7.
      for (const WordInfo& x : work.words) phn += x.err_type != kErrOov ? x.phn : 0.0f;
      const float mean = static_cast<float>(phn / static_cast<double>(work.words.size()));
      work.label = scoring::trimmed(work.label);
      if (segment < points.point_list.size()) points.point_list[segment].score = work.score;
      if (run_logger_) run_logger_->debug("[post::evaltype::process] index : {}, phn : {}", segment, mean);
      // Strictly greater, so the earlier of two equal segments stays and a mean of 0 is never
      // chosen.
      if (mean > best_mean) {
        best = work;
        best_mean = mean;
        points.index = static_cast<int>(segment);
      }
      work = SentInfo();
      ++segment;
    }
    if (!keep_running(pass.run)) return false;
  }
  SentInfo result = best;
  if (best_mean < option_->elective_score_threshold) {
    points.index = -1;
    result = chapter.sentences.size() > 1 ? chapter.sentences[1] : SentInfo();
  }
  // The take's length belongs to whichever sentence stands for the take.
  result.wave_time = chapter.sentences[0].wave_time;
  // result is a copy taken beforehand, because this call drops the old sentences, the fallback at
  // index 1 included.
  chapter.sentences.assign(1, result);
  chapter.start_time = result.start_time;
  chapter.end_time = result.end_time;
  // With nothing chosen, the first answer's words stand in as unread. Without such words the
  // fallback sentence stays as it is.
  if (points.index == -1 && !answers.empty() && !answers[0].words.empty()) {
    SentInfo& s = chapter.sentences[0];
    s.words = answers[0].words;
    for (WordInfo& x : s.words) {
      if (x.err_type != kErrOov) x.err_type = kErrDelete;
    }
    s.score = s.accuracy = s.fluency = s.integrity = 0.0f;
  }
  return true;
}

}  // namespace post
}  // namespace pev

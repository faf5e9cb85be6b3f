/*
 * Scores a finished or partial take, corrects the scored records and turns them into the JSON
 * result. Each entry point runs the scorer first and returns its non-zero code before touching the
 * result. The repeat corrections change err_type in the ChapInfo itself, so they have to sit
 * between the scorer, which fills the record, and the writer, which reads it. The mode text and
 * the language tag copied at construction decide which corrections run.
 */
#include "evaluation/post_process.h"

#include "core/lang.h"
#include "evaluation/mode_writers.h"
#include "evaluation/process.h"
#include "evaluation/rules.h"
#include "tools/common/status.h"
#include "writers/writers.h"

namespace pev {
namespace post {

namespace {

using nlohmann::json;

// Keeps the `points` pointer as given, so the Points object has to live until the writer returns;
// the read-aloud path passes null.
eval::WriterArgs writer_args(const TakeConfig& take, const std::string& lang, uint64_t time_offset,
                             const Points* points) {
  eval::WriterArgs a;
  // A negative scale is raised to 0 before the cast, since -1 would otherwise become
  // 18446744073709551615.
  a.scale = static_cast<uint64_t>(std::max(take.scale, 0));
  a.time_offset = time_offset;
  a.ratio = take.ratio;
  a.lang = lang;
  a.phonemes = take.phonemes;
  a.enable_fluency_dict = take.enable_fluency_dict;
  a.rhythm = take.rhythm;
  a.precision = take.precision;
  a.dict_type = take.dict_type;
  a.dict_input = take.dict_input;
  a.points = points;
  return a;
}

bool one_of(const std::string& mode, std::initializer_list<const char*> modes) {
  for (const char* m : modes) {
    if (mode == m) return true;
  }
  return false;
}

// Sentence 0 in the single-sentence modes; the sentences from index 1 in
// "chapter" and "poem", whose sentence 0 holds the whole text.
template <typename Fn>
void for_scored_sentences(ChapInfo& chap, const std::string& mode, Fn fn) {
  // With three sentences, indexes 1 and 2 are visited; with sentence 0 alone, `fn` is not called.
  if (mode == "chapter" || mode == "poem") {
    for (size_t i = 1; i < chap.sentences.size(); ++i) fn(chap.sentences[i]);
  } else if (!chap.sentences.empty()) {
    // The emptiness test above guards front(), which is undefined on an empty vector.
    fn(chap.sentences.front());
  }
}

// Words the recogniser found read again become repetitions, whatever type
// scoring gave them.
void mark_flagged_repeats(SentInfo& sentence) {
  for (WordInfo& w : sentence.words) {
    if (w.repeated) w.err_type = kErrRepeat;
  }
}

// "recite" places a word said again by the text the word branch heard as
// well as by its phones: one that scoring then found unheard (its phones
// mostly wrong: "***", deleted) was not said again.
void mark_recited_repeats(SentInfo& sentence) {
  for (WordInfo& w : sentence.words) {
    // Both tests must hold for a deletion to stand: a repeated word typed kErrDelete whose label
    // is "the" still becomes a repetition.
    if (w.repeated && !(w.err_type == kErrDelete && w.label == "***")) w.err_type = kErrRepeat;
  }
}

}  // namespace

// The language is copied once, so a later change of the option's tag is not seen here; a null
// option leaves it empty.
PostProcess::PostProcess(const Option* option, const PostPacket* packet, const Logger& log, const Logger& err_log)
    : log_(log),
      err_log_(err_log),
      scorer_(option, log, err_log, packet),
      lang_(option != nullptr ? option->lang : std::string()) {}

int PostProcess::process(const std::atomic<bool>* run, json& result, ChapInfo& chap, AudioInfo& audio_info,
                         const std::vector<int16_t>& samples, const TakeConfig& take, uint64_t time_offset) {
  const std::string& mode = take.mode;
  const bool zh = util::Lang::normalize(lang_) == kZhTag;
  const bool en = util::Lang::is_en(lang_);
  const bool ja = util::Lang::normalize(lang_) == "ja-JP";
  // This runs ahead of the scorer because it changes the record that the scorer is about to read.
  if (mode == "wordcheck" && zh && !chap.sentences.empty()) eval::change_wordcheck_zh_gwpp(chap.sentences.front());
  const int rc =
      scorer_.process(run, chap, audio_info, samples, mode, take.looseness, take.comparison, take.pause_interval);
  if (rc != 0) {
    if (err_log_) err_log_->error("[PostProcess::process] process error : {}", rc);
    return rc;
  }
  if (zh && one_of(mode, {"sentence", "poem", "recite", "chapter", "word", "wordcheck"})) {
    for_scored_sentences(chap, mode, [](SentInfo& s) { eval::mark_zh_repeats(s, eval::RepeatTests::kReadAloud); });
  }
  // "recite" is in the English list but not in the Japanese one, so mark_recited_repeats below is
  // reached for English alone.
  const bool en_flags = en && one_of(mode, {"phoneme", "word", "recite", "sentence", "wordcheck", "chapter"});
  const bool ja_flags = ja && one_of(mode, {"word", "sentence", "chapter"});
  if (en_flags || ja_flags) {
    // Both functions share one signature, so the conditional yields a single function pointer type
    // for the template.
    for_scored_sentences(chap, mode, mode == "recite" ? mark_recited_repeats : mark_flagged_repeats);
  }
  eval::write_mode_document(mode, result, chap, writer_args(take, lang_, time_offset, nullptr));
  // The comparison goes into the document the mode's writer has just filled, and it uses sentence
  // 0, which is the whole text in "chapter" and "poem".
  if (take.comparison && !chap.sentences.empty()) {
    SentInfo& s0 = chap.sentences.front();
    const uint64_t scale = static_cast<uint64_t>(std::max(take.scale, 0));
    if (take.comparison_ref != nullptr) {
      to_comparison_json(result, *take.comparison_ref, s0, s0.score, scale, take.ratio, lang_, take.precision);
    } else {
      to_comparison_json(result, s0, scale, take.ratio, lang_, take.precision);
    }
  }
  return kOk;
}

int PostProcess::process(const std::atomic<bool>* run, json& result, ChapInfo& chap, AudioInfo& audio_info,
                         const std::vector<int16_t>& samples, const TakeConfig& take, uint64_t time_offset,
                         const AnswerData& data, const d2azer::Aligner& aligner, bool binary) {
  const std::string& mode = take.mode;
  const int rc = scorer_.process(run, chap, audio_info, samples, mode, take.looseness, data.answers, data.keywords,
                                 data.points, data.distractors, aligner, binary, take.pause_interval);
  if (rc != 0) {
    if (err_log_) err_log_->error("[PostProcess::process] process error : {}", rc);
    return rc;
  }
  // The scorer has already run here, so `chap` may have changed even though `result` is untouched
  // on this return.
  if (!is_answer_type(mode)) return kErrNotSupported;
  if (util::Lang::normalize(lang_) == kZhTag && mode == "elective" && !chap.sentences.empty()) {
    eval::mark_zh_repeats(chap.sentences.front(), eval::RepeatTests::kElective);
  }
  // "qa" gets the list in English only, the other answer modes in every language: Mandarin
  // "elective" has "fakePron", Mandarin "qa" does not. With no such words the value is an empty
  // array.
  if (mode != "qa" || util::Lang::is_en(lang_)) {
    std::vector<std::string> oov;
    get_oov_words(data.answers, data.keywords, data.points, oov);
    result["fakePron"] = oov;
  }
  eval::write_mode_document(mode, result, chap, writer_args(take, lang_, time_offset, &data.points));
  return kOk;
}

int PostProcess::partialprocess(const std::atomic<bool>* run, json& result, ChapInfo& chap, const TakeConfig& take,
                                uint64_t time_offset) {
  const int rc = scorer_.partialprocess(run, chap, take.mode, take.looseness, take.pause_interval);
  if (rc != 0) {
    if (err_log_) err_log_->error("[PostProcess::partialprocess] process error : {}", rc);
    return rc;
  }
  // Success with nothing written: a caller has to accept an unchanged `result` together with kOk.
  if (chap.sentences.empty()) return kOk;
  const SentInfo& s0 = chap.sentences.front();
  const uint64_t scale = static_cast<uint64_t>(std::max(take.scale, 0));
  if (take.mode == "freedom") {
    to_freedom_partial_json(result, s0, scale, time_offset, take.ratio, lang_, take.precision);
  } else {
    to_partial_json(result, s0, scale, time_offset, take.ratio, lang_, take.mode, take.precision);
  }
  return kOk;
}

}  // namespace post
}  // namespace pev

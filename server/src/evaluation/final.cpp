// Final evaluation of a take: the passes over the aligned words, scoring by
// mode, the writers and the rewrites of the written document.
#include "core/lang.h"
#include "evaluation/post_process.h"
#include "evaluation/process.h"
#include "recogniser/align/aligner.h"
#include "tools/common/status.h"
#include "writers/writers.h"

namespace pev {

namespace {

using nlohmann::json;
using vorozeruduv::common::replace_str;

// The words' written texts, each followed by a blank; without blanks for
// Mandarin.
std::string written_text(const std::vector<WordInfo>& words, bool mandarin) {
  std::string text;
  for (const WordInfo& w : words) text += w.raw_text + " ";
  return mandarin ? replace_str(text, " ", "") : text;
}

}  // namespace

// English phoneme mode: an inserted entry read again passes its repeat mark
// to the next normal entry written as it was heard.
void Process::pass_repeat_flags() {
  std::vector<WordInfo>& w = words();
  for (size_t i = 0; i < w.size(); ++i) {
    if (w[i].err_type != kErrInsert || !w[i].repeated) continue;
    for (size_t j = i; j < w.size(); ++j) {
      if (w[j].raw_text == w[i].label && w[j].err_type == kErrNormal && !w[j].repeated) {
        w[j].repeated = true;
        break;
      }
    }
    w[i].repeated = false;
  }
}

// Sentence 0 spans its words (Mandarin elective: its heard words).
void Process::frame_sentence(uint64_t wave_time) {
  SentInfo& s0 = chap_info_.sentences.front();
  std::vector<WordInfo>& w = s0.words;
  s0.wave_time = static_cast<int>(std::min<uint64_t>(wave_time, INT32_MAX));
  if (w.empty()) return;
  s0.start_time = w.front().start_time;
  s0.end_time = w.back().end_time;
  if (mandarin() && config_.mode == "elective") {
    size_t a = 0;
    while (a < w.size() && w[a].label == "***") ++a;
    size_t b = w.size();
    for (size_t i = w.size(); i > 0; --i) {
      if (w[i - 1].label != "***") {
        b = i - 1;
        break;
      }
    }
    const bool none = a == w.size() || b == w.size();
    s0.start_time = none ? w.front().start_time : w[a].start_time;
    s0.end_time = none ? w.front().end_time : w[b].end_time;
  }
}

int Process::postprocess(const std::atomic<bool>* run, json& result, const std::vector<int16_t>& samples,
                         uint64_t wave_time, uint64_t time_offset, const std::string& content,
                         const RecognitionView& asr, bool binary) {
  touch();
  std::string content_text, ref_phones, asr_phones;
  const int parsed = parse_asr_result(content_text, ref_phones, asr_phones);
  if (config_.mode == "phoneme" && english()) pass_repeat_flags();
  if (parsed != 0) {
    if (res_.err_log) res_.err_log->error("[postprocess] parse asr result fault.");
    force_result(result, samples, wave_time, "");
    return kOk;
  }
  if (run == nullptr || !*run) {
    if (res_.err_log) res_.err_log->error("[postprocess] [{}] Forced abort during execution.", config_.uuid);
    return kOk;
  }
  frame_sentence(wave_time);
  if (!evaluable(samples)) {
    if (res_.err_log) res_.err_log->error("[postprocess] audio length {} is too short.", samples.size());
    force_result(result, samples, wave_time, content);
    return kErrAudioTooShort;
  }
  SentInfo& s0 = chap_info_.sentences.front();
  s0.ref_label = content;
  const bool phones_as_label = config_.mode == "phoneme" || (config_.mode == "wordcheck" && english());
  s0.label = phones_as_label ? asr_phones : content_text;
  if (config_.mode == "freedom") s0.ref_label = written_text(s0.words, mandarin());
  const int rc = dispatch(run, result, samples, time_offset, asr_phones, asr, binary);
  if (config_.mode == "wordcheck") result["refText"] = content;
  if (res_.log) res_.log->debug("[postprocess] after post_->process,result: {}", result.dump());
  rewrite_document(result, asr.detection_flag);
  to_json(result, audio_info_);
  return rc;
}

int Process::dispatch(const std::atomic<bool>* run, json& result, const std::vector<int16_t>& samples,
                      uint64_t time_offset, const std::string& asr_phones, const RecognitionView& asr, bool binary) {
  const std::string& mode = config_.mode;
  const bool answer_mode = mode == "elective" || (mode != "freedom" && !is_basic_type(mode, &lang_));
  if (!answer_mode) {
    return post_process_->process(run, result, chap_info_, audio_info_, samples, config_, time_offset);
  }
  if (mode == "qa" || mode == "elective" || mode == "extchoice" || mode == "choice") get_hit_score(asr, asr_phones);
  // The words heard (a Mandarin elective passage is read, not heard as words).
  if (!(mandarin() && mode == "elective")) replace_heard_words(chap_info_.sentences.front().words);
  // Without a recogniser the answer words are matched by plain text.
  static const d2azer::Aligner& kPlainAligner = *new d2azer::Aligner();
  const d2azer::Aligner& aligner = asr.aligner != nullptr ? *asr.aligner : kPlainAligner;
  const post::AnswerData data{answers_, keywords_, points_, distractors_};
  return post_process_->process(run, result, chap_info_, audio_info_, samples, config_, time_offset, data, aligner,
                                binary);
}

}  // namespace pev

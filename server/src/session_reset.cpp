// The session's drivers: their creation over the language's shared parts and
// their reset at the start of a take (reference words, hot words, the
// recogniser's utterance).
#include <algorithm>

#include "core/lang.h"
#include "pev/tables/zh_tables.h"
#include "postprocess/scoring/post_packet.h"
#include "recogniser/mapping/mapping.h"
#include "session.h"
#include "tools/common/common.h"
#include "tools/common/json_bounds.h"
#include "tools/common/status.h"

namespace pev {

namespace {

using vorozeruduv::common::split;

size_t token_count(const std::string& s) {
  std::vector<std::string> pieces;
  split(s, pieces, " ", true);
  return pieces.size();
}

bool ends_in_digit(const std::string& s) { return !s.empty() && s.back() >= '0' && s.back() <= '9'; }

// The modes whose reference text goes through the whole preprocessing; the
// other basic modes only parse their content.
bool preprocessed_mode(const std::string& mode) {
  static const char* const kModes[] = {"phoneme", "word",          "sentence",  "chapter",  "poem",
                                       "recite",  "sentencecheck", "wordcheck", "wordspell"};
  return std::find(std::begin(kModes), std::end(kModes), mode) != std::end(kModes);
}

const char* preprocess_message(int code) {
  switch (code) {
    case kErrAllOov:
      return msg::kAllWordsOov;
    case kErrTooLong:
      return msg::kTextTooLong;
    case kErrNotReady:
      return msg::kContentEmpty;
    default:
      return msg::kPreprocessError;
  }
}

}  // namespace

void Session::make_drivers() {
  EvalResources r;
  r.option = option_;
  r.pre = language_->pre.get();
  r.log = log_;
  r.err_log = err_log_;
  r.stat_log = stat_log_;
  if (const ModelPacket* packet = language_->packet.get()) {
    r.advanced_replace = &packet->advanced_replace;
    r.fix_zh_phone = &packet->fix_zh_phone;
    r.post_packet = packet->post_packet.get();
  }
  AcousticModel* am = language_->acoustic_model.get();
  if (am != nullptr && option_ != nullptr) {
    if (util::Lang::is_en(option_->lang)) {
      r.dict = &am->dict;
    } else if (util::Lang::normalize(option_->lang) == kZhTag) {
      r.dict = &am->phone_units;
    }
  }
  eval_ = std::make_unique<Process>(r);
  eval_->set_pitch_frames(&pitch_frames_);
  if (am == nullptr) return;
  asr_ = std::make_unique<d2azer::Process>(am->option, am->fbank.get(), am->encoder.get(), am->detection.get(),
                                           am->decoder.get(), am->ctc.get(), am->post.get(), &am->phone_units,
                                           &am->phone_unit_ids, &am->word_units, &am->word_unit_ids, &am->dict,
                                           am->model_name, language_->pre.get(), log_, err_log_, "asr");
  d2azer::connect_result_mapping(*asr_);
  // The valid flag is the keep-running flag of the recogniser's long steps.
  asr_->keep_running_ = &reset_success_;
}

// Refuses reference texts above their size bound before any work on them.
int Session::check_text_limits(nlohmann::json& out, const nlohmann::ordered_json& request) {
  const std::string message = text_limit_breach(settings_.mode, request.at("params"));
  if (message.empty()) return 0;
  if (err_log_) err_log_->error("[reset] [{}] {}", uuid(), message);
  out["message"] = message;
  out["error_code"] = kErrTooLong;
  return kErrTooLong;
}

// Refuses a take that could only come back unscored: a mode without a
// scoring flow in the language, or an answer mode or free speech on a folder
// without the word branch ("two-output" false). Those score the words the
// word branch heard; the phone branch alone maps phones onto a reference
// text, which they do not have.
int Session::check_mode(nlohmann::json& out) {
  const char* why = nullptr;
  if (!is_evaluable_type(settings_.mode, &lang_)) {
    // An accepted mode name without a scoring flow in this language would
    // only end in "not supported" after the whole take.
    why = "is not evaluated on the device";
  } else if (option_ != nullptr && !option_->two_output && is_advanced_type(settings_.mode, &lang_)) {
    why = "needs the word branch; the model's two-output is false";
  }
  if (why == nullptr) return 0;
  if (err_log_) err_log_->error("[reset] [{}] mode {} {}", uuid(), settings_.mode, why);
  out["message"] = msg::kModeNotSupported;
  out["error_code"] = kErrNotSupported;
  return kErrNotSupported;
}

int Session::reset_drivers(nlohmann::json& out, const nlohmann::ordered_json& request) {
  if (const int too_long = check_text_limits(out, request)) return too_long;
  if (const int unscored = check_mode(out)) return unscored;
  const TakeSettings& s = settings_;
  TakeConfig c;
  c.mode = s.mode;
  c.uuid = uuid();
  c.looseness = s.looseness;
  c.scale = s.scale;
  c.ratio = s.ratio;
  c.comparison = s.comparison_flag;
  c.comparison_ref = s.has_comparison ? &settings_.comparison : nullptr;
  c.phonemes = s.phonemes;
  c.enable_fluency_dict = s.enable_fluency_dict;
  c.connti = s.connti;
  c.rhythm = s.rhythm;
  c.precision = s.precision;
  c.dict_type = s.dict_type;
  c.dict_input = s.dict_input;
  c.accent = s.accent;
  c.symbol = s.symbol;
  c.pause_interval = s.pause_interval;
  int rc = 0;
  if (is_basic_type(s.mode, &lang_) && s.mode != "elective") {
    rc = eval_->reset(c);
  } else {
    rc = eval_->reset(c, nlohmann::json::parse(vorozeruduv::common::dump_iterative(request.at("params"))));
  }
  if (rc != 0) {
    out["message"] = msg::kResetError;
    out["error_code"] = rc;
    return rc;
  }
  return reset_asr(out);
}

int Session::reset_pev(nlohmann::json& out) {
  pack_id_ = 1;
  offset_ = 0;
  const std::string& content = settings_.reference_text;
  const int rc = preprocessed_mode(settings_.mode) ? eval_->preprocess(content) : eval_->parse_content(content);
  if (rc == 0) return 0;
  const char* message = preprocess_message(rc);
  out["message"] = message;
  out["error_code"] = rc;
  if (err_log_) err_log_->error("[reset_pev] [{}] {}", uuid(), message);
  return rc;
}

HotwordUnits Session::phoneme_hotwords() const {
  const std::vector<WordInfo>& words = eval_->words();
  HotwordUnits units(words.size());
  if (util::Lang::is_en(lang_)) {
    for (size_t i = 0; i < words.size(); ++i) {
      if (words[i].err_type != kErrOov) units[i].push_back(pre::lowered(words[i].label));
    }
  } else if (util::Lang::normalize(lang_) == kZhTag) {
    for (size_t i = 0; i < words.size(); ++i) {
      const WordInfo& w = words[i];
      if (w.merge_status == 3) {
        for (char tone = '0'; tone <= '4'; ++tone) units[i].push_back(w.chn_label + tone);
        continue;
      }
      auto mapped = phone_replacements_.find(w.label);
      const std::string reading = mapped != phone_replacements_.end() ? mapped->second : w.chn_ref_label;
      std::vector<std::string> pieces;
      split(reading, pieces, " ", true);
      for (std::string& p : pieces) {
        if (!is_zh_consonant(p) && !ends_in_digit(p)) p += std::to_string(w.tone.reference);
      }
      units[i].push_back(vorozeruduv::common::merge_vec(pieces, " "));
    }
  }
  return units;
}

int Session::reset_asr(nlohmann::json& out) {
  if (!asr_ || option_ == nullptr) return kErrNotReady;
  TakeSettings& s = settings_;
  std::vector<WordInfo>& words = eval_->words();
  if (is_basic_type(s.mode, &lang_) && s.mode != "elective") {
    const int rc = reset_pev(out);
    const nlohmann::json params = nlohmann::json::parse(s.reference_text, nullptr, false);
    const auto ref = params.is_object() ? params.find("refText") : params.end();
    s.reference_text = ref != params.end() && ref->is_string() ? ref->get<std::string>() : std::string();
    if (rc != 0) return rc;
    if (s.mode == "wordcheck") words.resize(1);
  }
  if (s.mode == "phoneme" && util::Lang::normalize(lang_) == kZhTag) {
    // The phone replacement map marks the words whose reading it gives.
    for (WordInfo& w : words) w.alt_pron = phone_replacements_.count(w.label) != 0;
  }
  HotwordUnits units;
  if (s.mode == "phoneme") {
    units = phoneme_hotwords();
  } else {
    if (log_) log_->debug("[reset_asr] process_word_hotwords begin");
    eval_->process_word_hotwords(units, words);
  }
  for (auto& list : units) {
    std::stable_sort(list.begin(), list.end(),
                     [](const std::string& a, const std::string& b) { return token_count(a) > token_count(b); });
    if (list.empty()) list.emplace_back();
  }
  if (log_ && log_->should_log(spdlog::level::debug)) {
    log_->debug("[reset_asr] {}:process_word_hotwords size", units.size());
    for (size_t i = 0; i < units.size() && i < words.size(); ++i) {
      log_->debug("[reset_asr] {} : {}, size : {}", words[i].label, vorozeruduv::common::merge_vec(units[i], ","),
                  units[i].size());
    }
  }
  const int rc =
      asr_->reset(uuid(), "asr", "default", words, units, option_->hotwords_weight, 16000,
                  option_->max_sentence_silence, s.max_suffix_silence, s.max_prefix_silence, s.mode, s.symbol);
  if (rc != 0 && err_log_) err_log_->error("[reset_asr] [{}] Preprocess error.", uuid());
  chunk_length_ = asr_->chunk_bytes_ / 2;
  // Only a real-time take reads the word lists of the partial passes.
  asr_->partial_lists_read_ = s.realtime;
  if (log_) log_->debug("[reset_asr] asr process wav len : {}", chunk_length_);
  eval_->chap_info().reset();
  return rc;
}

}  // namespace pev

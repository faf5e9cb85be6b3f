// Construction, the two reset forms, reference preprocessing and the
// consonant-only reduction of the evaluation driver.
#include "evaluation/process.h"

#include "evaluation/post_process.h"
#include "evaluation/rules.h"

#include "core/lang.h"
#include "tools/common/status.h"

namespace pev {

namespace {

using nlohmann::json;

// The content's JSON object, or a discarded value when it is not one.
json parse_object(const std::string& content) {
  // The last argument turns parse exceptions off, so malformed text yields a discarded value; that
  // is no object either, and ends in the same return as valid JSON such as [1].
  json parsed = json::parse(content, nullptr, false);
  if (!parsed.is_object()) return json(json::value_t::discarded);
  return parsed;
}

// Checks the type as well as the presence, so the get<std::string>() calls made after it cannot
// throw a type error.
bool has_string(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string();
}

}  // namespace

// The dispatch object is built once here and neither reset form rebuilds it, so its language and
// loggers stay those of `resources`.
Process::Process(const EvalResources& resources) : res_(resources) {
  if (res_.option != nullptr) lang_ = res_.option->lang;
  chap_info_.reset();
  post_process_ = std::make_unique<post::PostProcess>(res_.option, res_.post_packet, res_.log, res_.err_log);
}

void Process::set_pitch_frames(const PPitcher::FrameStore* frames) { post_process_->scorer().set_pitch_frames(frames); }

// Defined here, where post_process.h is included, because the unique_ptr member needs the complete
// PostProcess type to destroy it; the header only declares that type.
Process::~Process() = default;

bool Process::english() const { return util::Lang::is_en(lang_); }
bool Process::mandarin() const { return util::Lang::normalize(lang_) == kZhTag; }
bool Process::japanese() const { return util::Lang::normalize(lang_) == "ja-JP"; }

int Process::reset(const TakeConfig& config) {
  config_ = config;
  // chap_info_ is changed directly below rather than through its accessor, so the record version
  // has to be raised by hand.
  touch();
  chap_info_.reset();
  partial_record_ = ChapInfo();
  kept_partial_ = KeptPartial();
  free_speech_ = FreeSpeechMemo();
  audio_info_ = AudioInfo();
  answers_.clear();
  keywords_.clear();
  points_.point_list.clear();
  points_.index = -1;
  distractors_.clear();
  synonyms_.clear();
  synonym_words_.clear();
  return kOk;
}

int Process::reset(const TakeConfig& config, const json& params) {
  TakeConfig answer_config = config;
  answer_config.comparison = false;
  answer_config.comparison_ref = nullptr;
  answer_config.enable_fluency_dict = false;
  // Has to come before the two loads below: it empties the answer lists and synonym pairs, and
  // would wipe them if it ran afterwards.
  reset(answer_config);
  load_synonym_substitution_files(res_.option != nullptr ? res_.option->advanced_synonym_substitution_file
                                                         : std::string());
  set_ref_label(params);
  return kOk;
}

// Entries that do not fit are skipped one by one instead of failing the request, and a value that
// is not an array gives an empty map.
pre::Pronunciations Process::pronunciation_map(const json& entries) const {
  pre::Pronunciations map;
  if (!entries.is_array()) return map;
  for (const json& e : entries) {
    if (!e.is_object() || !has_string(e, "text") || !has_string(e, "phonemes")) continue;
    auto ipa = e.find("ipa");
    // A missing "ipa" counts as false, while one of another type, such as "ipa": 1, drops the
    // whole entry.
    if (ipa != e.end() && !ipa->is_boolean()) continue;
    const std::string text = e.at("text").get<std::string>();
    if (map.count(text) != 0) continue;
    // English keys are stored in lower case, "Hello" under "hello"; other languages keep the text
    // as written.
    const std::string key = english() ? pre::lowered(text) : text;
    map[key] = {ipa != e.end() && ipa->get<bool>(), e.at("phonemes").get<std::string>()};
  }
  return map;
}

int Process::run_pre(std::vector<WordInfo>& words, const std::string& text, const pre::Pronunciations& pronunciations,
                     const std::vector<std::string>& clause_signs) {
  // Emptied before the readiness test, so kErrNotReady never leaves the words of an earlier text
  // behind.
  words.clear();
  if (res_.pre == nullptr) return kErrNotReady;
  return res_.pre->process(words, text, config_.mode, res_.dict, pronunciations, clause_signs, config_.dict_input,
                           config_.symbol);
}

int Process::preprocess(const std::string& content) {
  if (res_.log) res_.log->info("[preprocess] pre process input : {}", content);
  const json c = parse_object(content);
  if (c.is_discarded() || !has_string(c, "refText")) {
    if (res_.err_log) res_.err_log->error("[preprocess] pre process failed.");
    return kErrBadInput;
  }
  const std::string& mode = config_.mode;
  const bool pron_lang = english() || mandarin() || japanese();
  pre::Pronunciations prons;
  if (mode != "phoneme" && mode != "freedom" && pron_lang && c.contains("pronunciation")) {
    prons = pronunciation_map(c.at("pronunciation"));
  }
  std::vector<std::string> clause_signs;
  // Clause signs count in "chapter" for the three languages and in "poem" for Mandarin alone;
  // elsewhere the request's list is ignored and an empty one is passed.
  const bool clause_mode = (english() && mode == "chapter") || (mandarin() && (mode == "chapter" || mode == "poem")) ||
                           (japanese() && mode == "chapter");
  auto signs = c.find("clause_sign");
  if (clause_mode && signs != c.end() && signs->is_array()) {
    for (const json& s : *signs) {
      if (s.is_string()) clause_signs.push_back(s.get<std::string>());
    }
  }
  // The non-const words() raises the record version, so a partial document kept from before is not
  // given again for the new reference.
  const int rc = run_pre(words(), c.at("refText").get<std::string>(), prons, clause_signs);
  // Runs whatever the preprocessor returned, so words it left in the list before a failure are
  // logged too.
  for (const WordInfo& w : words()) {
    if ((w.err_type == kErrOov || w.fake_pron == 1) && res_.stat_log) {
      res_.stat_log->error("[{}] [{}] [oov]  {} [fakepron] {}", config_.uuid, mode, w.label, w.fake_pron);
    }
  }
  if (rc != 0 && res_.err_log) res_.err_log->error("[preprocess] pre process failed.");
  return rc;
}

// Differs from preprocess in that pronunciations are read for English only, no clause signs are
// passed and no out-of-vocabulary lines are logged.
int Process::parse_content(const std::string& content) {
  const json c = parse_object(content);
  if (c.is_discarded() || !has_string(c, "refText")) {
    if (res_.err_log) res_.err_log->error("[parse_content] pre process failed.");
    return kErrBadInput;
  }
  pre::Pronunciations prons;
  const std::string& mode = config_.mode;
  if (mode != "phoneme" && mode != "freedom" && english() && c.contains("pronunciation")) {
    prons = pronunciation_map(c.at("pronunciation"));
  }
  const int rc = run_pre(words(), c.at("refText").get<std::string>(), prons, {});
  // Returning here leaves the apostrophe tokens of a failed run unjoined.
  if (rc != 0) {
    if (res_.err_log) res_.err_log->error("[parse_content] pre process failed.");
    return rc;
  }
  join_apostrophe_tokens();
  return kOk;
}

// A token of two or more bytes that starts with an apostrophe ("'s", "'ll")
// belongs to the word before it.
void Process::join_apostrophe_tokens() {
  std::vector<WordInfo>& w = words();
  for (size_t i = 0; i < w.size(); ++i) {
    while (i + 1 < w.size() && w[i + 1].raw_text.size() >= 2 && w[i + 1].raw_text[0] == '\'') {
      WordInfo& next = w[i + 1];
      w[i].label += next.label;
      w[i].raw_text += next.raw_text;
      w[i].ref_label += next.ref_label;
      w[i].ref_text += next.ref_text;
      w[i].ref_phoneme = next.ref_phoneme;
      // Must come last: erasing shifts the later words down, after which `next` no longer refers
      // to the absorbed token.
      w.erase(w.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    }
  }
}

void Process::process_only_consonant(WordInfo& word) const { eval::only_consonant(word); }

}  // namespace pev

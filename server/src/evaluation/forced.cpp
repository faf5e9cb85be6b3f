// Forced results: the complete document of the mode written straight from
// the reference records with every word and phone unspoken, the audio block
// measured from the samples, and the preparations that bring the records of
// the Mandarin phoneme and the elective modes into the writer's shape.
#include <algorithm>
#include <cstdint>

#include "core/lang.h"
#include "evaluation/mode_writers.h"
#include "evaluation/process.h"
#include "evaluation/rules.h"
#include "postprocess/detection/audio_info.h"
#include "postprocess/scoring/post_packet.h"
#include "writers/writers.h"

namespace pev {

namespace {

using nlohmann::json;
using vorozeruduv::common::replace_str;
using vorozeruduv::common::split;

// Contour points per word of a forced comparison block.
constexpr size_t kContourPerWord = 50;

size_t piece_count(const std::string& s) {
  std::vector<std::string> pieces;
  split(s, pieces, " ", true);
  return pieces.size();
}

// Every element of the array, except "oov" ones, becomes "delete".
void delete_types(json& list) {
  if (!list.is_array()) return;
  for (json& e : list) {
    if (!e.is_object()) continue;
    auto t = e.find("type");
    if (t == e.end() || *t != "oov") e["type"] = "delete";
  }
}

void delete_types_in_sentences(json& result, const char* key) {
  auto s = result.find("sentenceInfo");
  if (s == result.end() || !s->is_array()) return;
  for (json& sentence : *s) {
    if (!sentence.is_object()) continue;
    auto list = sentence.find(key);
    if (list != sentence.end()) delete_types(*list);
  }
}

void delete_types_of(json& result, const char* key) {
  auto list = result.find(key);
  if (list != result.end()) delete_types(*list);
}

}  // namespace

int Process::force_result(json& result, const std::vector<int16_t>& samples, uint64_t wave_time,
                          const std::string& reference_text) {
  touch();
  SentInfo& s0 = chap_info_.sentences.front();
  keep_reference(s0);
  s0.wave_time = static_cast<int>(std::min<uint64_t>(wave_time, INT32_MAX));
  for (WordInfo& w : s0.words) w.tone.confidence = 0.0f;
  if (s0.ref_label.empty()) {
    // The written words, one blank between two (none after the last).
    for (const WordInfo& w : s0.words) s0.ref_label += w.raw_text + " ";
    if (!s0.ref_label.empty()) s0.ref_label.pop_back();
  }
  if (res_.post_packet != nullptr) res_.post_packet->align_syl(s0);
  const double start = vorozeruduv::common::now_ms();
  bool edge_word = false;
  get_audio_info(audio_info_, samples, edge_word);
  if (res_.log) res_.log->debug("[get_audio_info] get_audio_info cost : {}", vorozeruduv::common::now_ms() - start);
  to_json(result, audio_info_);
  mark_unrecognised(s0);
  const std::string& mode = config_.mode;
  if (mandarin() && mode == "phoneme") merge_zh_phoneme_groups(s0);
  write_forced_document(result, reference_text);
  rewrite_forced_types(result);
  if (mode == "sentence" && config_.comparison) {
    SentInfo& s = chap_info_.sentences.front();
    s.volume_contour.resize(kContourPerWord * s.words.size(), 0);
    s.pitch_contour.resize(kContourPerWord * s.words.size(), 0);
    if (config_.comparison_ref != nullptr) {
      to_comparison_json(result, *config_.comparison_ref, s, s.score, 0, 1.0f, lang_, config_.precision);
    } else {
      to_comparison_json(result, s, 0, 1.0f, lang_, config_.precision);
    }
  }
  const bool answer_mode =
      mode == "topic" || mode == "retell" || mode == "choice" || mode == "extchoice" || mode == "elective";
  if ((mode == "qa" && english()) || answer_mode) {
    std::vector<std::string> oov;
    get_oov_words(answers_, keywords_, points_, oov);
    result["fakePron"] = oov;
  }
  return kOk;
}

// Only the reference is reported. Words the recogniser added leave the
// records: the inserted ones, and any other that stands for no written token
// of the reference (the recognised words that follow the reference words
// in an open mode). Inserted phones leave too; a Mandarin phoneme word that
// becomes one phone over its heard span keeps its phones for that.
void Process::keep_reference(SentInfo& s0) const {
  auto inserted = [](const auto& item) { return item.err_type == kErrInsert; };
  auto added = [](const WordInfo& w) {
    return w.err_type == kErrInsert || w.ref_label.empty() || w.ref_label == "***";
  };
  s0.words.erase(std::remove_if(s0.words.begin(), s0.words.end(), added), s0.words.end());
  const bool collapsing = mandarin() && config_.mode == "phoneme";
  for (WordInfo& w : s0.words) {
    if (collapsing && w.alt_pron) continue;
    for (SyllableInfo& syl : w.syllables) {
      syl.phones.erase(std::remove_if(syl.phones.begin(), syl.phones.end(), inserted), syl.phones.end());
    }
  }
}

// Every reference word and phone is marked unspoken. The label before the
// first marking is kept, so marking again changes nothing.
void Process::mark_unrecognised(SentInfo& s0) const {
  for (WordInfo& w : s0.words) {
    if (w.label != "***" || w.raw_label.empty()) w.raw_label = w.label;
    w.label = "***";
    if (w.err_type != kErrOov) w.err_type = kErrDelete;
    for (SyllableInfo& syl : w.syllables) {
      for (PhoneInfo& p : syl.phones) {
        p.err_type = kErrDelete;
        if (p.raw_label.empty()) p.raw_label = p.label;
        p.label = "***";
      }
    }
  }
}

void Process::merge_zh_phoneme_groups(SentInfo& s0) const {
  for (size_t i = 0; i < s0.words.size(); ++i) {
    if (s0.words[i].merge_status < 1) continue;
    const size_t g = eval::merge_forced_group(s0.words, i);
    if (g < 3) {
      if (res_.err_log) res_.err_log->error("[parse::process] merge count : {}", g);
      return;
    }
  }
}

// Mandarin phoneme words whose label the phone replacement map held become
// one phone over their heard span, scored by the mean GWPP of their phones.
void Process::collapse_phoneme_words(SentInfo& s0) const {
  for (WordInfo& w : s0.words) {
    if (!w.alt_pron || w.syllables.empty()) continue;
    std::vector<PhoneInfo>& p = w.syllables.front().phones;
    int start = 0, end = 0;
    auto first = std::find_if(p.begin(), p.end(), [](const PhoneInfo& x) { return x.err_type != kErrInsert; });
    auto last = std::find_if(p.rbegin(), p.rend(), [](const PhoneInfo& x) { return x.err_type != kErrInsert; });
    if (first != p.end()) start = first->start_time;
    if (last != p.rend()) end = last->end_time;
    std::vector<float> scores;
    for (const PhoneInfo& x : p) scores.push_back(x.gwpp_);
    PhoneInfo one;
    one.start_time = start;
    one.end_time = end;
    one.err_type = w.err_type;
    one.gwpp_ = eval::mean_gwpp(scores);
    one.label = one.raw_label = w.raw_label;
    one.ref_label = w.raw_text;
    p.assign(1, one);
  }
}

void Process::prepare_elective(SentInfo& s0) {
  if (!answers_.empty()) {
    const std::vector<WordInfo> first = answers_.front().words;
    update_hotwords(first);
    s0.words = first;
  } else {
    s0.words.clear();
  }
  if (!english() || !config_.phonemes) return;
  HotwordUnits units;
  process_word_hotwords(units, s0.words);
  for (size_t j = 0; j < s0.words.size() && j < units.size(); ++j) {
    std::vector<std::string>& list = units[j];
    std::stable_sort(list.begin(), list.end(),
                     [](const std::string& a, const std::string& b) { return piece_count(a) > piece_count(b); });
    WordInfo& w = s0.words[j];
    if (w.syllables.empty()) w.syllables.emplace_back();
    w.syllables.resize(1);
    std::vector<std::string> pieces;
    split(list.front(), pieces, " ", true);
    for (const std::string& piece : pieces) {
      PhoneInfo p;
      p.label = p.ref_label = piece;
      w.syllables.front().phones.push_back(p);
    }
  }
  if (res_.post_packet != nullptr) res_.post_packet->align_syl(s0);
}

// The sentences from index 1 on are rebuilt from sentence 0 on every forced
// pass, split where the reference marked sentence ends: sentences left by
// scoring or an earlier forced pass would show words this document does
// not hold.
void Process::build_sentences() {
  chap_info_.sentences.resize(1);
  const std::vector<WordInfo> words = chap_info_.sentences.front().words;
  SentInfo s;
  for (size_t i = 0; i < words.size(); ++i) {
    s.words.push_back(words[i]);
    s.ref_label += words[i].raw_text + " ";
    if (!words[i].sent_end && i + 1 != words.size()) continue;
    if (mandarin()) s.ref_label = replace_str(s.ref_label, " ", "");
    if (res_.log) res_.log->debug("[force_result] sent ref label : {}, label : {}", s.ref_label, s.label);
    chap_info_.sentences.push_back(std::move(s));
    s = SentInfo();
  }
}

void Process::write_forced_document(json& result, const std::string& reference_text) {
  const std::string& mode = config_.mode;
  SentInfo& s0 = chap_info_.sentences.front();
  if (mode == "phoneme" && mandarin()) collapse_phoneme_words(s0);
  if (mode == "chapter" || mode == "poem" || mode == "freedom") build_sentences();
  if (mode == "recite") {
    chap_info_.sentences.resize(1);
    chap_info_.sentences.push_back(chap_info_.sentences.front());
  }
  if (mode == "elective") prepare_elective(chap_info_.sentences.front());
  eval::WriterArgs args;
  args.scale = static_cast<uint64_t>(std::max(config_.scale, 0));
  args.lang = lang_;
  args.phonemes = config_.phonemes;
  args.enable_fluency_dict = config_.enable_fluency_dict;
  args.rhythm = config_.rhythm;
  args.precision = config_.precision;
  args.dict_type = config_.dict_type;
  args.dict_input = config_.dict_input;
  args.points = &points_;
  // Mode "wordspell" has no forced document beyond its audio block.
  if (mode == "wordspell" || !eval::write_mode_document(mode, result, chap_info_, args)) return;
  static const char* const kRefTextModes[] = {"phoneme",       "word",    "sentence", "wordcheck",
                                              "sentencecheck", "chapter", "poem"};
  if (std::find(std::begin(kRefTextModes), std::end(kRefTextModes), mode) != std::end(kRefTextModes)) {
    result["refText"] = reference_text;
  }
  auto ref = result.find("refText");
  if (mode == "recite" && mandarin() && ref != result.end() && ref->is_string()) {
    *ref = replace_str(ref->get<std::string>(), " ", "");
  }
  if (mode == "elective" && result.contains("confidence")) result["confidence"] = json::array({0});
}

void Process::rewrite_forced_types(json& result) const {
  const std::string& mode = config_.mode;
  if (lang_ == "en-US") {
    if (mode == "phoneme" || mode == "wordcheck") delete_types_of(result, "phonemes");
    if (mode == "word" || mode == "sentence" || mode == "sentencecheck") delete_types_of(result, "wordInfo");
    if (mode == "chapter") delete_types_in_sentences(result, "wordInfo");
    return;
  }
  if (mode == "word" || mode == "sentence" || mode == "elective" || mode == "recite") {
    delete_types_of(result, "characters");
  }
  if (mode == "chapter" || mode == "poem") delete_types_in_sentences(result, "characters");
}

}  // namespace pev

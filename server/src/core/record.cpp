/*
 * Gives the result records their starting values and writes them as JSON. The records nest: a
 * chapter holds sentences, a sentence words, a word syllables and a syllable phones. Constructors
 * of words and sentences call their own reset, so a new record and a reused one start from the
 * same values. The JSON writers follow the nesting from the word down, each leaving its inner
 * records to the overload for their type.
 */
#include "core/record.h"

#include <algorithm>

namespace pev {

namespace {

// A syllable standing alone counts as stressed, so its reference is 1 and not the unset value.
SyllableInfo make_default_syllable() {
  SyllableInfo s;
  s.lexcial_stress.reference = 1;
  return s;
}

// Both defaults are built during static initialisation of this unit so that
// they exist before any exported function runs; the function-local statics
// also make them safe to use from other units' static initialisers.
[[maybe_unused]] const SyllableInfo& g_default_syllable = default_syllable();
[[maybe_unused]] const SentInfo& g_default_sentence = default_sentence();

}  // namespace

const char* err_type_name(int err_type) {
  static const char* const kNames[] = {"normal", "insert", "delete", "replace", "wrong", "oov", "unknown", "repeat"};
  // Numbers outside 0..7 share the name of 6: both 6 and 9 give "unknown".
  if (err_type < 0 || err_type > 7) return "unknown";
  return kNames[err_type];
}

size_t reading_group_size(const WordInfo& word) {
  // A size above 1 needs a word that comes from a reading, does not start a span, and has
  // reference phonemes and candidates. If its first candidate has 3 elements the result is 3.
  if (!word.from_reading || word.span_start || word.ref_phoneme.empty() || word.candidates.empty()) return 1;
  // An empty first candidate would give 0; the lower bound keeps the size at 1 or more.
  return std::max<size_t>(1, word.candidates.front().size());
}

// These are the fields shared by the record types, so the resets of word, sentence and chapter all
// end up here instead of repeating them.
void InfoType::reset_base() {
  start_time = 0;
  end_time = 0;
  err_type = 0;
  score = 0.0f;
  pause_duration = 0;
  pause_flag = 0;
  label.clear();
  hyp_label.clear();
  raw_label.clear();
  ref_label.clear();
  ref_text.clear();
}

void ProsodicInfo::reset_verdict() {
  // Here -1 means no verdict yet, which keeps it distinct from a real 0.
  reference = -1;
  for (int& d : detection) d = -1;
  confidence = 1.0f;
}

const SyllableInfo& default_syllable() {
  // The object is built on the first call and never destroyed, so the returned reference stays
  // valid until the process ends.
  static const SyllableInfo& s = *new SyllableInfo(make_default_syllable());
  return s;
}

const SentInfo& default_sentence() {
  static const SentInfo& s = *new SentInfo();
  return s;
}

WordInfo::WordInfo() { reset(); }

void WordInfo::reset() {
  ref_phoneme.clear();
  chn_label.clear();
  chn_ref_label.clear();
  // A new ProsodicInfo member of the word has to be added to this list, or a reused word keeps its
  // old verdict.
  for (ProsodicInfo* p : {&stress, &tone, &zh_tone, &linking, &sense, &er, &extend}) p->reset_verdict();
  accent = 0;
  sent_end = false;
  only_consonant = false;
  merge_status = -1;
  answer_end = false;
  abbreviations_index = -1;
  candidates.clear();
  matched = false;
  ref_tone.clear();
  gwpp = -10.0f;
  alt_pron = false;
  fluency = 0.0f;
  accuracy = 0.0f;
  integrity = 0.0f;
  phn = 0.0f;
  acc_mark = false;
  syllables.clear();
  // A reset word has exactly one syllable, not none, so code that fills in the first syllable
  // needs no check for an empty list.
  syllables.push_back(default_syllable());
  reset_base();
  // Fields of the text front end.
  norm_text.clear();
  backup_text.clear();
  raw_text.clear();
  alt_label.clear();
  user_pron = false;
  from_reading = false;
  syllable_closed = false;
  tone_given = false;
  no_ref_phones = false;
  // Fields of the result mapping; the grouping fields are kept.
  recite_start = 0;
  repeated = false;
}

SentInfo::SentInfo() { reset(); }

void SentInfo::reset() {
  wave_time = 0;
  pause_count = 0;
  speed = 0.0f;
  fluency = 0.0f;
  accuracy = 0.0f;
  integrity = 0.0f;
  words.clear();
  reset_base();
  // Swapping with an empty vector gives the memory back, whereas clear() would normally keep the
  // capacity of a long contour.
  std::vector<int>().swap(pitch_contour);
  std::vector<int>().swap(volume_contour);
}

void ChapInfo::reset() {
  sentences.clear();
  // As with the syllable of a word, a reset chapter starts with one sentence, and that sentence
  // has no words.
  sentences.push_back(default_sentence());
  reset_base();
}

// The JSON library finds these overloads by argument type, so they must stay in the namespace of
// the records.
void to_json(nlohmann::json& out, const PhoneInfo& phone) {
  out = nlohmann::json::object();
  out["start_time"] = phone.start_time;
  out["end_time"] = phone.end_time;
  out["err_type"] = err_type_name(phone.err_type);
  // Widening to double keeps the float's exact value, so a score of 0.1f is printed as
  // 0.10000000149011612.
  out["score"] = static_cast<double>(phone.score);
  out["gwpp_"] = static_cast<double>(phone.gwpp_);
  out["label"] = phone.label;
  out["ref_label"] = phone.ref_label;
}

void to_json(nlohmann::json& out, const ProsodicInfo& verdict) {
  out = nlohmann::json::object();
  out["reference"] = verdict.reference;
  nlohmann::json det = nlohmann::json::array();
  // The detection values are written in their array order, with -1 for those still unset.
  for (int d : verdict.detection) det.push_back(d);
  out["detection"] = std::move(det);
  out["confidence"] = static_cast<double>(verdict.confidence);
}

void to_json(nlohmann::json& out, const SyllableInfo& syllable) {
  out = nlohmann::json::object();
  out["lexcial_stress"] = syllable.lexcial_stress;
  nlohmann::json phones = nlohmann::json::array();
  for (const PhoneInfo& p : syllable.phones) phones.push_back(p);
  out["phones"] = std::move(phones);
}

void to_json(nlohmann::json& out, const WordInfo& word) {
  // The output is a chosen subset: zh_tone, candidates and the text front end's fields are among
  // those left out.
  out = nlohmann::json::object();
  out["ref_phoneme"] = word.ref_phoneme;
  out["chn_label"] = word.chn_label;
  out["chn_ref_label"] = word.chn_ref_label;
  out["stress"] = word.stress;
  out["tone"] = word.tone;
  out["linking"] = word.linking;
  out["sense"] = word.sense;
  out["er"] = word.er;
  out["extend"] = word.extend;
  out["sent_end"] = word.sent_end;
  out["only_consonant"] = word.only_consonant;
  out["merge_status"] = word.merge_status;
  out["answer_end"] = word.answer_end;
  out["abbreviations_index"] = word.abbreviations_index;
  out["gwpp"] = static_cast<double>(word.gwpp);
  out["fluency"] = static_cast<double>(word.fluency);
  out["accuracy"] = static_cast<double>(word.accuracy);
  out["integrity"] = static_cast<double>(word.integrity);
  out["phn"] = static_cast<double>(word.phn);
  nlohmann::json syl = nlohmann::json::array();
  // Adding a syllable calls its own writer, which in turn writes the stress verdict and the
  // phones.
  for (const SyllableInfo& s : word.syllables) syl.push_back(s);
  out["syllables"] = std::move(syl);
  out["start_time"] = word.start_time;
  out["end_time"] = word.end_time;
  out["err_type"] = err_type_name(word.err_type);
  out["score"] = static_cast<double>(word.score);
  out["label"] = word.label;
  // For a word this key carries ref_text, while for a phone the same key carries ref_label.
  out["ref_label"] = word.ref_text;
}

}  // namespace pev

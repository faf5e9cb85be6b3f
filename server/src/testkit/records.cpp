/*
 * Builds record trees bottom-up and turns them into JSON. Phones go into syllables, syllables or
 * bare phones into words, words into sentences and sentences into a chapter. Each level above the
 * phones takes its times from its first and last child, so children must be passed in time order.
 * The record_tree overloads walk the same tree downwards, each starting from the shared base
 * fields and adding its own.
 */
#include "testkit/records.h"

#include <utility>

namespace pev {
namespace testkit {

namespace {

template <typename Record>
void span_times(Record& record, int start, int end) {
  record.start_time = start;
  record.end_time = end;
}

// Reads the holder, syllables[0], so its phones must be in place before the call. Phones 3..7 and
// 7..12 give the word 3..12; with no phones the word keeps its default times.
void span_phones(WordInfo& word) {
  const std::vector<PhoneInfo>& phones = word.syllables[0].phones;
  if (!phones.empty()) span_times(word, phones.front().start_time, phones.back().end_time);
}

WordInfo bare_word(const std::string& text, float score) {
  WordInfo w;
  w.label = text;
  w.ref_label = text;
  w.ref_text = text;
  set_scores(w, score, score, score, score);
  return w;
}

}  // namespace

PhoneInfo phone(const std::string& ref, int start, int end, float score, int err_type) {
  PhoneInfo p;
  p.ref_label = ref;
  p.label = ref;
  p.start_time = start;
  p.end_time = end;
  p.score = score;
  p.err_type = err_type;
  return p;
}

SyllableInfo syllable(std::vector<PhoneInfo> phones) {
  SyllableInfo s;
  // -1 stands for no stress reference; a test that needs one sets it on the returned syllable.
  s.lexcial_stress.reference = -1;
  s.phones = std::move(phones);
  return s;
}

WordInfo en_word(const std::string& text, std::vector<SyllableInfo> syllables, float score) {
  WordInfo w = bare_word(text, score);
  // Relies on a new WordInfo already having its holder at index 0. The phones are copied into the
  // holder before the syllable is moved, since the move may leave s.phones empty. The holder is
  // indexed afresh on each pass because push_back can reallocate the vector.
  for (SyllableInfo& s : syllables) {
    w.syllables[0].phones.insert(w.syllables[0].phones.end(), s.phones.begin(), s.phones.end());
    w.syllables.push_back(std::move(s));
  }
  span_phones(w);
  return w;
}

WordInfo holder_word(const std::string& text, std::vector<PhoneInfo> phones, float score) {
  WordInfo w = bare_word(text, score);
  w.syllables[0].phones = std::move(phones);
  span_phones(w);
  return w;
}

WordInfo zh_word(const std::string& text, const std::string& pinyin, int tone, std::vector<PhoneInfo> phones,
                 float score) {
  WordInfo w = holder_word(text, std::move(phones), score);
  w.chn_label = pinyin;
  w.tone.reference = tone;
  return w;
}

SentInfo sentence(std::vector<WordInfo> words, const std::string& reference, const std::string& heard, float score) {
  SentInfo s;
  s.words = std::move(words);
  s.ref_label = reference;
  s.label = heard;
  s.speed = 1.0f;
  set_scores(s, score, score, score, score);
  // Without words the sentence keeps its default times, as front() and back() need at least one
  // element.
  if (!s.words.empty()) span_times(s, s.words.front().start_time, s.words.back().end_time);
  return s;
}

ChapInfo chapter(std::vector<SentInfo> sentences, float score) {
  ChapInfo c;
  c.reset();
  // This reference points into c.sentences, so sentence 0 must be finished before the push_back
  // loop below, which can reallocate the vector and leave it dangling. It also relies on reset()
  // leaving at least one sentence. Only sentence 0 gets the score and span; the chapter's own base
  // fields stay as reset() left them.
  SentInfo& whole = c.sentences[0];
  whole.speed = 1.0f;
  set_scores(whole, score, score, score, score);
  // Words are copied, not moved, because each sentence keeps its own when it is appended later.
  for (const SentInfo& s : sentences) {
    whole.words.insert(whole.words.end(), s.words.begin(), s.words.end());
    // The blank depends on the text gathered so far: "a" and "b" give "a b", and an empty first
    // text adds no leading blank, but an empty text between them gives two blanks.
    whole.ref_label += (whole.ref_label.empty() ? "" : " ") + s.ref_label;
    whole.label += (whole.label.empty() ? "" : " ") + s.label;
  }
  if (!sentences.empty()) span_times(whole, sentences.front().start_time, sentences.back().end_time);
  for (SentInfo& s : sentences) c.sentences.push_back(std::move(s));
  return c;
}

namespace {

// Takes the common base type, so phones, words, sentences and chapters all share these keys.
// Fields are listed by hand here and in the functions below, so a new record field shows up in the
// dump only once it is added.
nlohmann::json base_tree(const InfoType& r) {
  return {{"start_time", r.start_time}, {"end_time", r.end_time},   {"pause_duration", r.pause_duration},
          {"pause_flag", r.pause_flag}, {"err_type", r.err_type},   {"score", r.score},
          {"label", r.label},           {"hyp_label", r.hyp_label}, {"raw_label", r.raw_label},
          {"ref_label", r.ref_label},   {"ref_text", r.ref_text}};
}

nlohmann::json verdict_tree(const ProsodicInfo& v) {
  return {{"reference", v.reference},
          {"has_reference", v.has_reference},
          {"detection", v.detection},
          {"confidence", v.confidence}};
}

nlohmann::json syllable_tree(const SyllableInfo& s) {
  // Starting from array() makes a syllable without phones dump as [] rather than null; the other
  // lists below do the same.
  nlohmann::json phones = nlohmann::json::array();
  for (const PhoneInfo& p : s.phones) phones.push_back(record_tree(p));
  return {{"phoneme_offset", s.phoneme_offset},
          {"spell", s.spell},
          {"lexcial_stress", verdict_tree(s.lexcial_stress)},
          {"phones", phones}};
}

void add_word_flags(nlohmann::json& t, const WordInfo& w) {
  t["oov"] = w.oov;
  t["alt_pron"] = w.alt_pron;
  t["fake_pron"] = w.fake_pron;
  t["sent_end"] = w.sent_end;
  t["only_consonant"] = w.only_consonant;
  t["merge_status"] = w.merge_status;
  t["answer_end"] = w.answer_end;
  t["abbreviations_index"] = w.abbreviations_index;
  t["start_index"] = w.start_index;
  t["span_start"] = w.span_start;
  t["span_size"] = w.span_size;
  t["end_index"] = w.end_index;
  t["has_candidates"] = w.has_candidates;
  t["candidates"] = w.candidates;
  t["matched"] = w.matched;
  t["acc_mark"] = w.acc_mark;
  t["accent"] = w.accent;
  t["user_pron"] = w.user_pron;
  t["from_reading"] = w.from_reading;
  t["syllable_closed"] = w.syllable_closed;
  t["tone_given"] = w.tone_given;
}

}  // namespace

nlohmann::json record_tree(const PhoneInfo& p) {
  nlohmann::json t = base_tree(p);
  t["gwpp_"] = p.gwpp_;
  t["tone"] = p.tone;
  t["phid"] = p.phid;
  t["ph2alpha"] = p.ph2alpha;
  t["link_junction"] = p.link_junction;
  t["link_raised"] = p.link_raised;
  t["contour_pos"] = p.contour_pos;
  t["linked"] = p.linked;
  t["stress_mark"] = p.stress_mark;
  return t;
}

nlohmann::json record_tree(const WordInfo& w) {
  nlohmann::json t = base_tree(w);
  // Pairs hold pointers so the strings are not copied into the list. make_pair turns each key into
  // a const char*, which gives all entries the one type the braced list needs.
  for (const auto& text : {std::make_pair("ref_phoneme", &w.ref_phoneme), std::make_pair("chn_label", &w.chn_label),
                           std::make_pair("chn_ref_label", &w.chn_ref_label), std::make_pair("ref_tone", &w.ref_tone),
                           std::make_pair("norm_text", &w.norm_text), std::make_pair("backup_text", &w.backup_text),
                           std::make_pair("raw_text", &w.raw_text), std::make_pair("alt_label", &w.alt_label)}) {
    t[text.first] = *text.second;
  }
  for (const auto& v :
       {std::make_pair("stress", &w.stress), std::make_pair("tone", &w.tone), std::make_pair("zh_tone", &w.zh_tone),
        std::make_pair("linking", &w.linking), std::make_pair("sense", &w.sense), std::make_pair("er", &w.er),
        std::make_pair("extend", &w.extend)}) {
    t[v.first] = verdict_tree(*v.second);
  }
  add_word_flags(t, w);
  for (const auto& f :
       {std::make_pair("gwpp", w.gwpp), std::make_pair("fluency", w.fluency), std::make_pair("accuracy", w.accuracy),
        std::make_pair("integrity", w.integrity), std::make_pair("phn", w.phn)}) {
    t[f.first] = f.second;
  }
  nlohmann::json syllables = nlohmann::json::array();
  // The holder is dumped like any other syllable, so a phone of an en_word appears twice: under
  // syllables[0] and under its real syllable.
  for (const SyllableInfo& s : w.syllables) syllables.push_back(syllable_tree(s));
  t["syllables"] = syllables;
  return t;
}

nlohmann::json record_tree(const SentInfo& s) {
  nlohmann::json t = base_tree(s);
  t["wave_time"] = s.wave_time;
  t["pause_count"] = s.pause_count;
  t["speed"] = s.speed;
  t["fluency"] = s.fluency;
  t["accuracy"] = s.accuracy;
  t["integrity"] = s.integrity;
  nlohmann::json words = nlohmann::json::array();
  for (const WordInfo& w : s.words) words.push_back(record_tree(w));
  t["words"] = words;
  t["pitch_contour"] = s.pitch_contour;
  t["volume_contour"] = s.volume_contour;
  return t;
}

nlohmann::json record_tree(const ChapInfo& c) {
  nlohmann::json t = base_tree(c);
  nlohmann::json sentences = nlohmann::json::array();
  // Sentence 0 is included, so for a tree from chapter() each word appears both there and in its
  // own sentence.
  for (const SentInfo& s : c.sentences) sentences.push_back(record_tree(s));
  t["sentences"] = sentences;
  return t;
}

}  // namespace testkit
}  // namespace pev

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
  s.lexcial_stress.reference = -1;
  s.phones = std::move(phones);
  return s;
}

WordInfo en_word(const std::string& text, std::vector<SyllableInfo> syllables, float score) {
  WordInfo w = bare_word(text, score);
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
  if (!s.words.empty()) span_times(s, s.words.front().start_time, s.words.back().end_time);
  return s;
}

ChapInfo chapter(std::vector<SentInfo> sentences, float score) {
  ChapInfo c;
  c.reset();
  SentInfo& whole = c.sentences[0];
  whole.speed = 1.0f;
  set_scores(whole, score, score, score, score);
  for (const SentInfo& s : sentences) {
    whole.words.insert(whole.words.end(), s.words.begin(), s.words.end());
    whole.ref_label += (whole.ref_label.empty() ? "" : " ") + s.ref_label;
    whole.label += (whole.label.empty() ? "" : " ") + s.label;
  }
  if (!sentences.empty()) span_times(whole, sentences.front().start_time, sentences.back().end_time);
  for (SentInfo& s : sentences) c.sentences.push_back(std::move(s));
  return c;
}

}  // namespace testkit
}  // namespace pev

// Builders of small scored record trees for tests, benchmarks and fuzz
// targets: phones, syllables, words, sentences and chapters with the shape
// alignment and scoring leave (the holder syllable of a word holds every
// phone; the real syllables of an English word follow it; sentence 0 of a
// chapter holds every word).
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/record.h"

namespace pev {
namespace testkit {

// A phone with reference phone `ref`, heard as the same phone (`label`), over
// frames start..end, with score `score` and error type `err_type`.
PhoneInfo phone(const std::string& ref, int start, int end, float score, int err_type = kErrNormal);

// A syllable of the phones (no stress reference).
SyllableInfo syllable(std::vector<PhoneInfo> phones);

// An English word `text` (label, ref_label and ref_text): the holder gets
// every phone of `syllables`, which follow it as the real syllables. Times
// span the phones; score, accuracy, fluency and integrity are `score`.
WordInfo en_word(const std::string& text, std::vector<SyllableInfo> syllables, float score);

// A word whose phones sit in the holder only (Mandarin, Japanese): label,
// ref_label and ref_text are `text`; times span the phones; every word score
// is `score`.
WordInfo holder_word(const std::string& text, std::vector<PhoneInfo> phones, float score);

// A Mandarin character: a holder word with its tone-less pinyin and tone
// reference.
WordInfo zh_word(const std::string& text, const std::string& pinyin, int tone, std::vector<PhoneInfo> phones,
                 float score);

// Sets score, accuracy, fluency and integrity of a word or sentence.
template <typename Record>
void set_scores(Record& record, float score, float accuracy, float fluency, float integrity) {
  record.score = score;
  record.accuracy = accuracy;
  record.fluency = fluency;
  record.integrity = integrity;
}

// A sentence of the words: `reference` is its reference text (ref_label),
// `heard` its recognised text (label); times span the words; every score is
// `score`; speed 1 (fluency "speed" 1).
SentInfo sentence(std::vector<WordInfo> words, const std::string& reference, const std::string& heard, float score);

// A chapter: sentence 0 holds every word of `sentences`, their texts joined
// by blanks and their span; the sentences follow it. Every score of sentence
// 0 is `score`.
ChapInfo chapter(std::vector<SentInfo> sentences, float score);

// Every field of a record tree, for tests that check which fields a step
// changed (the record types' own dumps leave many fields out).
nlohmann::json record_tree(const PhoneInfo& phone);
nlohmann::json record_tree(const WordInfo& word);
nlohmann::json record_tree(const SentInfo& sentence);
nlohmann::json record_tree(const ChapInfo& chapter);

}  // namespace testkit
}  // namespace pev

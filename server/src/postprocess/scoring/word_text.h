// Small text helpers of the syllable alignment and the pronunciation
// matching: spellings of a word, stress and syllable marks, letter-index
// tokens.
#pragma once

#include <string>
#include <vector>

#include "core/record.h"

namespace pev {
namespace scoring {

// Pieces of `text` between occurrences of `delimiter`, empty pieces dropped.
std::vector<std::string> tokens_of(const std::string& text, const std::string& delimiter);
// Copy of `text` without blanks, TAB, CR and LF at either end.
std::string trimmed(const std::string& text);
// Removes every "," then every "-" then every "'".
std::string remove_markers(const std::string& phones);
// `text` with every occurrence of each character of `chars` removed.
std::string remove_chars(const std::string& text, const std::string& chars);
// Lower-cased copy (A-Z only).
std::string lower(const std::string& text);
// `text` without the marks answer matching ignores: "?", "!", ";", "."
// and ",", and their full-width forms "？", "！", "；", "。", "，" and "、".
std::string without_marks(const std::string& text);
// Lower case without those marks.
std::string clean_key(const std::string& text);

// The written form when set, else the label.
std::string spelling_shown(const WordInfo& word);
// The written form when the word is deleted or the written form is set,
// else the label.
std::string spelling_for_dictionary(const WordInfo& word);
// The written form when the word is deleted, else the label.
std::string spelling_heard(const WordInfo& word);

// A letter-index token "k" or "a_b" as its first and last number. False for
// anything else (the numbers must be decimal, without sign).
bool parse_index_token(const std::string& token, int& first, int& last);
// Letters first..last (1-based) of `spelling`, cut to the spelling; empty
// when last < first or the token does not parse.
std::string letters_of(const std::string& spelling, const std::string& token);

// A reference phone (normal, deleted or replaced).
inline bool is_reference_phone(const PhoneInfo& phone) {
  return phone.err_type == kErrNormal || phone.err_type == kErrDelete || phone.err_type == kErrReplace;
}
// The ref_label of every reference phone of the holder, blank-joined.
std::string reference_phone_string(const WordInfo& word);

// Gives the word its holder syllable when it has none.
void ensure_holder(WordInfo& word);
// Drops every syllable after the holder.
void cut_to_holder(WordInfo& word);

// Hands the letters of `spelling` to the holder phones by position (the
// last phone takes every letter left, phones past the end the last letter)
// and appends a copy of the holder as the only real syllable. An empty
// spelling leaves the word as it is.
void positional_fill(WordInfo& word, const std::string& spelling);

}  // namespace scoring
}  // namespace pev

// Small helpers shared by the Mandarin preprocessor's steps.
#pragma once

#include <string>
#include <vector>

#include "core/record.h"
#include "tools/common/common.h"

namespace pev {
namespace pre {
namespace zh {

inline bool is_digit_byte(char c) { return c >= '0' && c <= '9'; }

inline bool ends_with_digit(const std::string& text) { return !text.empty() && is_digit_byte(text.back()); }

// A digit 0..4 at the end: a tone digit.
inline bool ends_with_tone_digit(const std::string& text) {
  return !text.empty() && text.back() >= '0' && text.back() <= '4';
}

inline std::string without_trailing_digit(const std::string& text) {
  return ends_with_digit(text) ? text.substr(0, text.size() - 1) : text;
}

// One decimal digit.
inline bool is_digit_token(const std::string& token) { return token.size() == 1 && is_digit_byte(token[0]); }

inline bool ends_with(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

inline bool starts_with(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// UTF-8 characters of a text; empty for empty or invalid text.
inline std::vector<std::string> chars_of(const std::string& text) {
  std::vector<std::string> out;
  vorozeruduv::common::Utf8Spliter().split_char(text, out, "");
  return out;
}

// True when some character of the text is a Chinese character.
inline bool has_chinese(const std::string& text) {
  for (const auto& ch : chars_of(text)) {
    if (vorozeruduv::common::is_chinese(ch)) return true;
  }
  return false;
}

// A reference phone of a syllable: its symbol as label, as the label kept
// before alignment (raw_label) and as the reference symbol (ref_label).
inline void set_phone(pev::PhoneInfo& phone, const std::string& symbol) {
  phone.label = symbol;
  phone.raw_label = symbol;
  phone.ref_label = symbol;
}

// The phone as preprocessing wrote it.
inline const std::string& phone_text(const pev::PhoneInfo& phone) { return phone.raw_label; }

inline pev::PhoneInfo make_phone(const std::string& symbol) {
  pev::PhoneInfo phone;
  set_phone(phone, symbol);
  return phone;
}

// The first syllable reset (no offset, no spelling, default stress verdict,
// no phones) and given the single placeholder phone "a".
inline void reset_to_placeholder_phone(pev::WordInfo& word) {
  if (word.syllables.empty()) word.syllables.emplace_back();
  pev::SyllableInfo& s = word.syllables.front();
  s.phoneme_offset = 0;
  s.spell.clear();
  s.lexcial_stress.reset_verdict();
  s.phones.clear();
  s.phones.push_back(make_phone("a"));
}

// Phones of the first syllable (an empty list when there is no syllable).
inline const std::vector<pev::PhoneInfo>& first_phones(const pev::WordInfo& word) {
  static const std::vector<pev::PhoneInfo> kNone;
  return word.syllables.empty() ? kNone : word.syllables.front().phones;
}

}  // namespace zh
}  // namespace pre
}  // namespace pev

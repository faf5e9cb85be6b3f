// Small helpers shared by the Mandarin preprocessor's steps.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/record.h"
#include "pev/tables/zh_tables.h"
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

// An erhua syllable with its tone: the r of 儿 joined to the syllable before
// it ("huar1", "nar3"); "er2" itself is none.
inline bool is_erhua(const std::string& syllable) {
  return syllable.size() >= 4 && syllable[syllable.size() - 2] == 'r';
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

// The code point of a text's first character (0 for an empty text).
inline int code_point_of(const std::string& character) {
  int cp = 0;
  vorozeruduv::common::utf8_to_unicode(character, cp);
  return cp;
}

// A Han character of any CJK block: the unified ideographs with every
// extension (the supplementary planes too), the compatibility ideographs,
// and the numeral zero 〇.
inline bool is_han(int cp) {
  return (cp >= 0x3400 && cp <= 0x4DBF) || (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0xF900 && cp <= 0xFAFF) ||
         (cp >= 0x20000 && cp <= 0x2FA1F) || (cp >= 0x30000 && cp <= 0x323AF) || cp == 0x3007;
}

// An inclusive range of code points.
struct CodeRange {
  int first, last;
};

template <size_t N>
inline bool in_ranges(int cp, const CodeRange (&ranges)[N]) {
  for (const auto& r : ranges) {
    if (cp >= r.first && cp <= r.last) return true;
  }
  return false;
}

// True when every character of the text passes `test` (false for an empty
// or invalid text).
template <typename Test>
inline bool every_char(const std::string& text, Test test) {
  const std::vector<std::string> chars = chars_of(text);
  if (chars.empty()) return false;
  for (const auto& ch : chars) {
    if (!test(code_point_of(ch))) return false;
  }
  return true;
}

// A letter of a script the Mandarin reader has no readings for: accented
// Latin, Greek, Cyrillic, Armenian, Hebrew, Arabic, the Indic scripts, Thai,
// Georgian, kana and Hangul; combining marks go with the letter before them.
inline bool is_foreign_letter(int cp) {
  if (cp < 0xC0 || cp == 0xD7 || cp == 0xF7) return false;
  static const CodeRange kLetters[] = {{0xC0, 0x2AF},    {0x300, 0x36F},   {0x370, 0x3FF},   {0x400, 0x52F},
                                       {0x531, 0x587},   {0x5D0, 0x5EA},   {0x620, 0x64A},   {0x64B, 0x65F},
                                       {0x671, 0x6D3},   {0x900, 0x963},   {0x966, 0xDFF},   {0xE01, 0xE4E},
                                       {0x10A0, 0x10FF}, {0x1100, 0x11FF}, {0x1E00, 0x1FFF}, {0x3041, 0x309F},
                                       {0x30A1, 0x30FA}, {0x30FC, 0x30FF}, {0x3131, 0x318E}, {0xAC00, 0xD7A3}};
  return in_ranges(cp, kLetters);
}

// A sign or symbol no one reads aloud on its own: ASCII and Latin-1
// punctuation and symbols, general punctuation, currency, letterlike (№, ™),
// arrows, mathematical and technical signs, shapes, dingbats, CJK and
// full-width punctuation, and emoji. Letters, digits and Han characters
// (〇, 々) are no signs.
inline bool is_sign(int cp) {
  static const CodeRange kSigns[] = {
      {0x21, 0x2F},     {0x3A, 0x40},     {0x5B, 0x60},     {0x7B, 0x7E},     {0xA1, 0xBF},      {0xD7, 0xD7},
      {0xF7, 0xF7},     {0x2010, 0x205E}, {0x20A0, 0x20CF}, {0x2100, 0x214F}, {0x2190, 0x23FF},  {0x2500, 0x27BF},
      {0x27C0, 0x2BFF}, {0x3001, 0x3004}, {0x3008, 0x3020}, {0x3030, 0x3030}, {0xFE30, 0xFE6F},  {0xFF01, 0xFF0F},
      {0xFF1A, 0xFF20}, {0xFF3B, 0xFF40}, {0xFF5B, 0xFF65}, {0xFFE0, 0xFFEE}, {0x1F000, 0x1FAFF}};
  return in_ranges(cp, kSigns);
}

// A text made only of signs (false for an empty or invalid text).
inline bool is_sign_text(const std::string& text) { return every_char(text, is_sign); }

// True when some character of the text is a Chinese character.
inline bool has_chinese(const std::string& text) {
  for (const auto& ch : chars_of(text)) {
    if (is_han(code_point_of(ch))) return true;
  }
  return false;
}

// A text of Han characters only (false for an empty or invalid text).
inline bool is_han_text(const std::string& text) { return every_char(text, is_han); }

// A reference phone of a syllable: its symbol as label, as the label kept
// before alignment (raw_label) and as the reference symbol (ref_label).
inline void set_phone(pev::PhoneInfo& phone, const std::string& symbol) {
  phone.label = symbol;
  phone.raw_label = symbol;
  phone.ref_label = symbol;
}

// "zhong1" -> "zh ong1"; a reading without initial stays as it is.
inline std::string initial_and_final(const std::string& reading) {
  const std::string initial = pev::zh_initial_of(reading);
  const std::string final_part = vorozeruduv::common::trim(reading.substr(initial.size()));
  return initial.empty() ? final_part : initial + " " + final_part;
}

// A reading of one or more syllables as their phones, ü written "v":
// "ling2 xia4" -> "l ing2 x ia4", "yun4" -> "y vn4".
inline std::string phones_of_reading(const std::string& reading) {
  std::vector<std::string> syllables;
  vorozeruduv::common::split(reading, syllables, " ", true);
  std::string out;
  for (const auto& s : syllables) out += (out.empty() ? "" : " ") + initial_and_final(s);
  return pev::zh_spell_v(out);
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
  static const std::vector<pev::PhoneInfo>& kNone = *new std::vector<pev::PhoneInfo>();
  return word.syllables.empty() ? kNone : word.syllables.front().phones;
}

}  // namespace zh
}  // namespace pre
}  // namespace pev

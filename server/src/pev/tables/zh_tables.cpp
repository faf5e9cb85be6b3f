#include "pev/tables/zh_tables.h"

#include <cstdint>

namespace pev {
namespace {

using OrderedMap = std::map<std::string, std::string>;

// UTF-8 form of one code point of the Basic Multilingual Plane.
std::string utf8_of(uint32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

OrderedMap make_tone_marks() {
  // Per vowel: the bare vowel, then tones 1 to 4 (precomposed letters).
  static const char* const kRows[][6] = {
      {"a", "a", "ā", "á", "ǎ", "à"}, {"e", "e", "ē", "é", "ě", "è"}, {"i", "i", "ī", "í", "ǐ", "ì"},
      {"o", "o", "ō", "ó", "ǒ", "ò"}, {"u", "u", "ū", "ú", "ǔ", "ù"}, {"v", "ü", "ǖ", "ǘ", "ǚ", "ǜ"},
  };
  OrderedMap map;
  for (const auto& row : kRows) {
    for (int tone = 0; tone <= 4; ++tone) map.emplace(std::string(row[0]) + std::to_string(tone), row[tone + 1]);
  }
  return map;
}

OrderedMap make_kana() {
  OrderedMap map;
  for (uint32_t cp = 0x30A1; cp <= 0x30F4; ++cp) {
    if (cp == 0x30EE) continue;  // small wa has no row
    map.emplace(utf8_of(cp), utf8_of(cp - 0x60));
  }
  map.emplace(utf8_of(0x30FC), utf8_of(0x30FC));
  return map;
}

bool is_trim_byte(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

const StringList zh_consonants = {"zh", "z", "y", "x", "w", "t", "sh", "s", "r",  "q", "p", "n",
                                  "m",  "l", "k", "j", "h", "g", "f",  "d", "ch", "c", "b"};
const StringList zh_bound_finals = {"i", "u", "v", "ui", "iu", "ie", "ve", "in", "un", "vn", "ing", "ong"};
const StringList zh_whole_syllables = {"zhi",  "chi", "shi", "ri",  "zi",  "ci",   "si",  "ye", "yi", "yin",
                                       "ying", "wu",  "yu",  "yue", "yun", "yuan", "a",   "o",  "e",  "ai",
                                       "ei",   "ao",  "ou",  "er",  "an",  "en",   "ang", "eng"};
const StringList zh_medial_finals = {"ia", "iao", "ian", "iang", "iong", "ua", "uai", "uan", "uang"};
const StringList zh_initials_with_o = {"b", "p", "m", "f"};
const StringList zh_initials_with_e = {"d", "t", "n", "l", "g", "k", "h"};

const std::map<std::string, std::string> pinyin_tone_marks = make_tone_marks();
const std::map<std::string, std::string> katakana_to_hiragana = make_kana();

bool is_zh_consonant(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && is_trim_byte(text[begin])) ++begin;
  while (end > begin && is_trim_byte(text[end - 1])) --end;
  const std::string core = text.substr(begin, end - begin);
  return !core.empty() && in_list(zh_consonants, core);
}

std::string zh_initial_of(const std::string& syllable) {
  for (const auto& initial : zh_consonants) {
    if (syllable.compare(0, initial.size(), initial) == 0) return initial;
  }
  return std::string();
}

}  // namespace pev

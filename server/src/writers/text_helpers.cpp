/*
 * Converts phones, pinyin, Japanese accents and kana for display, using constant tables. The
 * functions keep no state between calls beyond one lookup set built on first use. Both pinyin tone
 * functions place the mark through tone_vowel(), so they agree on the vowel, and get_tone_jp()
 * turns an accent number into a pitch per mora.
 */
#include "writers/text_helpers.h"

#include <climits>
#include <unordered_set>

#include "pev/tables/lang_tables.h"
#include "pev/tables/zh_tables.h"
#include "tools/common/common.h"

namespace pev {

namespace common = vorozeruduv::common;

namespace {

// Reads an accent number as the C library's atoi would (leading white space,
// a sign, digits up to the first other byte; none gives 0). A value beyond
// the int range comes back as -1, which like every number outside 0..6 makes
// every mora low.
int read_accent(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Tested after each digit, so `value` is at most INT_MAX before the next multiplication and
    // cannot overflow long long.
    if (value > INT_MAX) return -1;
  }
  return static_cast<int>(negative ? -value : value);
}

// Pitch of counted mora k (numbered from 1) for accent number n.
int mora_pitch(int n, size_t k) {
  // With four morae, 0 gives 0 1 1 1, 1 gives 1 0 0 0 and 3 gives 0 1 1 0.
  if (n == 0) return k == 1 ? 0 : 1;
  if (n == 1) return k == 1 ? 1 : 0;
  if (n >= 2 && n <= 6) return (k >= 2 && k <= static_cast<size_t>(n)) ? 1 : 0;
  return 0;
}

// Position of the tone vowel, or npos when the text has no vowel.
size_t tone_vowel(const std::string& pinyin) {
  // The order is a priority, not a position: "xiong" yields the o at 2 although the i comes
  // earlier.
  for (char v : {'a', 'o', 'e'}) {
    const size_t at = pinyin.find(v);
    if (at != std::string::npos) return at;
  }
  if (pinyin.find("iu") != std::string::npos) return pinyin.find('u');
  if (pinyin.find("ui") != std::string::npos) return pinyin.find('i');
  return pinyin.find_first_of("aoeiuv");
}

}  // namespace

std::string converse_phoneme_by_type(const std::string& phone, const std::string& dict_type) {
  static const std::unordered_set<std::string>& kPhones =
      *new std::unordered_set<std::string>(en_phones.begin(), en_phones.end());
  const std::string p = common::trim(phone);
  // Must precede the at() calls, which throw for a missing key; each phone in en_phones therefore
  // needs an entry in all three maps.
  if (kPhones.count(p) == 0) return "***";
  if (dict_type == "CMU") return phone_to_cmu.at(p);
  const std::string& value = (dict_type == "KK" ? phone_to_kk : phone_to_ipa88).at(p);
  if (value.find('|') == std::string::npos) return value;
  std::vector<std::string> alternatives;
  common::split(value, alternatives, "|", true);
  return alternatives.empty() ? value : alternatives[0];
}

std::string v_to_u(const std::string& pinyin) {
  std::string r = common::replace_str(pinyin, "jv", "ju");
  r = common::replace_str(r, "qv", "qu");
  r = common::replace_str(r, "xv", "xu");
  return common::replace_str(r, "yv", "yu");
}

// 0 stands both for a vowel in first place ("a") and for no vowel ("m").
int get_tone_index(const std::string& pinyin) {
  const size_t at = tone_vowel(pinyin);
  return at == std::string::npos ? 0 : static_cast<int>(at);
}

std::string get_hand_written(const std::string& pinyin, const int& tone) {
  std::vector<std::string> parts;
  // The split only counts the parts; the mark is placed in the unsplit text.
  common::split(pinyin, parts, " ", true);
  if (parts.size() >= 3) return "***";
  if (tone < 0 || tone > 4) return pinyin;
  const size_t at = tone_vowel(pinyin);
  if (at == std::string::npos) return pinyin;
  const auto mark = pinyin_tone_marks.find(pinyin.substr(at, 1) + std::to_string(tone));
  if (mark == pinyin_tone_marks.end()) return pinyin;
  // `at` is a byte offset into the text with its blanks, so they can be removed only afterwards:
  // "hua r" becomes "huā r", then "huār".
  std::string r = pinyin.substr(0, at) + mark->second + pinyin.substr(at + 1);
  r = common::replace_str(r, " ", "");
  // After q, j, x and y the marked ü loses its dots: "jv" with tone 3 becomes "jǚ", then "jǔ".
  static const char* const kUmlauts[][2] = {{"ü", "u"}, {"ǖ", "ū"}, {"ǘ", "ú"}, {"ǚ", "ǔ"}, {"ǜ", "ù"}};
  for (const char* initial : {"q", "j", "x", "y"}) {
    for (const auto& pair : kUmlauts) {
      r = common::replace_str(r, std::string(initial) + pair[0], std::string(initial) + pair[1]);
    }
  }
  // Catches a v that did not carry the tone: "jve" with tone 2 is "jvé" by now and becomes "jué".
  return v_to_u(r);
}

void get_tone_jp(const std::string& accent, std::vector<PhoneInfo>& morae) {
  const int n = read_accent(accent);
  size_t k = 0;
  for (PhoneInfo& mora : morae) {
    // Skipped before `k` advances, so an inserted mora does not shift the pitch of those after it.
    if (mora.err_type == kErrInsert) continue;
    mora.tone = mora_pitch(n, ++k);
  }
}

std::string hiragana_to_katakana(const std::string& text) {
  const std::string t = common::trim(text);
  // The table is keyed by katakana, hence the scan over its values. The whole text must equal one
  // entry, so "かな" comes back unchanged.
  for (const auto& row : katakana_to_hiragana) {
    if (row.second == t) return row.first;
  }
  return t;
}

}  // namespace pev

// The English driver: reference text -> tokens -> word records -> spoken
// forms and phones -> positions, sentence ends and mode-specific shapes.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "core/lang.h"
#include "core/option.h"
#include "core/record.h"
#include "pev/dict/zipdict.h"
#include "pev/preprocess/en/pre.h"
#include "pev/readers/dates.h"
#include "pev/readers/letters.h"
#include "pev/readers/numbers.h"
#include "pev/readers/units.h"
#include "pev/tables/lang_tables.h"

namespace pev {
namespace pre {

namespace {

using vorozeruduv::common::is_number;
using vorozeruduv::common::merge_vec;
using vorozeruduv::common::replace_str;

std::vector<std::string> split_words(const std::string& text, const std::string& sep = " ") {
  std::vector<std::string> out;
  vorozeruduv::common::split(text, out, sep, true);
  return out;
}

std::string lower(const std::string& s) { return lowered(s); }

std::string strip_spaces(const std::string& s) {
  const size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  const size_t e = s.find_last_not_of(' ');
  return s.substr(b, e - b + 1);
}

bool contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

// Leading decimal integer of a text (0 when there is none), clamped to int.
long leading_int(const std::string& s) {
  const char* p = s.c_str();
  char* end = nullptr;
  long v = std::strtol(p, &end, 10);
  if (end == p) return 0;
  return std::max(-2147483647L, std::min(2147483647L, v));
}

void add_reading(pev::WordInfo& word, const std::string& alternative) {
  if (alternative.empty()) return;
  std::vector<std::string> reading = split_words(alternative);
  if (reading.empty()) return;
  // Two readers may give the same words ("555-0123"): one copy is enough.
  if (std::find(word.candidates.begin(), word.candidates.end(), reading) != word.candidates.end()) return;
  word.candidates.push_back(std::move(reading));
  word.has_candidates = true;
}

void add_readings(pev::WordInfo& word, const std::vector<std::string>& alternatives) {
  for (const auto& a : alternatives) add_reading(word, a);
}

// Appends the variants of the word's readings ("one hundred twenty five",
// "oh eight oh oh") after them.
void add_variants(pev::WordInfo& word) {
  const size_t count = word.candidates.size();
  for (size_t k = 0; k < count; ++k) {
    for (auto& variant : en_num::spoken_variants(word.candidates[k])) {
      if (std::find(word.candidates.begin(), word.candidates.end(), variant) == word.candidates.end()) {
        word.candidates.push_back(std::move(variant));
      }
    }
  }
}

// Punctuation a learner does not speak: ASCII marks and common typographic
// ones. Tokens made only of these give no word.
bool is_silent_mark(const std::string& ch) {
  if (ch.size() == 1) {
    const unsigned char c = static_cast<unsigned char>(ch[0]);
    return c < 0x80 && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
  }
  static const char* const kMarks[] = {"“",  "”",  "‘",  "’",  "—",  "–",  "…",  "，", "。", "？", "！",
                                       "；", "：", "、", "（", "）", "《", "》", "「", "」", "·",  "　"};
  for (const char* m : kMarks) {
    if (ch == m) return true;
  }
  return false;
}

// The text without a currency sign in front: in "$1,000" the sign is no
// part of the grouped number after it.
std::string without_currency_sign(const std::string& text) {
  for (const auto& sign : currency_symbols) {
    if (text.size() > sign.size() && text.compare(0, sign.size(), sign) == 0) return text.substr(sign.size());
  }
  return text;
}

// A number written in comma groups: "1,000", "-12,345,678" (no decimals).
bool is_comma_grouped(const std::string& text) {
  std::vector<std::string> groups;
  vorozeruduv::common::split(text, groups, ",", false);
  if (groups.size() < 2) return false;
  for (size_t g = 0; g < groups.size(); ++g) {
    std::string digits = groups[g];
    if (g == 0 && !digits.empty() && digits[0] == '-') digits.erase(0, 1);
    if (digits.empty() || digits.size() > 3 || (g > 0 && digits.size() != 3)) return false;
    if (!std::all_of(digits.begin(), digits.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) return false;
  }
  return true;
}

// Longest annotation looked for after a word, in characters. Real ones are
// a few dozen; the bound keeps unclosed brackets in long texts linear.
constexpr size_t kMaxAnnotationChars = 512;

// Most parts a hyphenated or underscored word is read as, one by one.
constexpr size_t kMaxCompoundParts = 16;

// Most readings a token gets by combining the readings of its parts.
constexpr size_t kMaxCombinedReadings = 16;

// Most pronunciations the readings of one word are given together.
constexpr size_t kMaxPhoneAlternatives = 64;

// Every choice of one reading per part, joined in part order; the first
// part's choice varies fastest, as in the phone combinations.
std::vector<std::vector<std::string>> combine_readings(
    const std::vector<std::vector<std::vector<std::string>>>& parts) {
  std::vector<std::vector<std::string>> out(1);
  for (const auto& part : parts) {
    std::vector<std::vector<std::string>> next;
    for (const auto& choice : part) {
      for (const auto& prefix : out) {
        if (next.size() == kMaxCombinedReadings) break;
        next.push_back(prefix);
        next.back().insert(next.back().end(), choice.begin(), choice.end());
      }
    }
    out.swap(next);
  }
  return out;
}

// Recite: the first word of every group that one written token became (a
// reading's first word, a compound's first part) gets the indices of the
// group's first and last word in the finished list.
void mark_group_ranges(std::vector<pev::WordInfo>& words) {
  for (size_t k = 0; k < words.size(); ++k) {
    pev::WordInfo& w = words[k];
    size_t count = 0;
    if (w.span_start) {
      count = static_cast<size_t>(std::max(w.span_size, 1));
    } else if (w.from_reading && !w.candidates.empty()) {
      count = std::max<size_t>(w.candidates.front().size(), 1);
    } else {
      continue;
    }
    w.group_first = static_cast<int>(k);
    w.group_last = static_cast<int>(std::min(k + count, words.size()) - 1);
  }
}

// The last UTF-8 character of a text (empty for an empty text).
std::string last_char(const std::string& text) {
  size_t k = text.size();
  while (k > 0 && (static_cast<unsigned char>(text[k - 1]) & 0xC0) == 0x80) --k;
  return k == 0 ? text : text.substr(k - 1);
}

// The label as written in the word's token, in its own case; the label
// itself when the token does not hold it.
std::string written_form(const pev::WordInfo& word, const std::string& label) {
  const size_t at = lower(word.raw_text).find(lower(label));
  return at == std::string::npos ? label : word.raw_text.substr(at, label.size());
}

// Unit symbols that are also common words after a number ("1 in 10", "2 a
// day"): alone they keep their dictionary reading.
bool unit_is_common_word(const std::string& unit) { return unit == "a" || unit == "in" || unit == "us"; }

bool is_ascii_digit(char ch) { return ch >= '0' && ch <= '9'; }
bool is_ascii_letter(char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'); }

// The runs of digits and of letters of a word ("mp3" -> "mp", "3"); empty
// when it holds any other character.
std::vector<std::string> letter_digit_runs(const std::string& word) {
  std::vector<std::string> runs;
  for (const char ch : word) {
    if (!is_ascii_digit(ch) && !is_ascii_letter(ch)) return {};
    if (runs.empty() || is_ascii_digit(runs.back().back()) != is_ascii_digit(ch)) runs.emplace_back();
    runs.back() += ch;
  }
  return runs;
}

// Two sentences written without a blank after the stop ("home.Then"): a
// word that ends in a small letter before its stop, then a word that
// begins with a capital followed by a small letter.
bool sentences_run_together(const std::string& part, const std::string& next) {
  const size_t last = part.find_last_not_of('.');
  if (last == std::string::npos || !(part[last] >= 'a' && part[last] <= 'z')) return false;
  return next.size() >= 2 && next[0] >= 'A' && next[0] <= 'Z' && next[1] >= 'a' && next[1] <= 'z';
}

bool is_open_bracket(const std::string& c) { return c == "(" || c == "（"; }
bool is_close_bracket(const std::string& c) { return c == ")" || c == "）"; }

// The characters from the opening bracket at `from` up to and including the
// closing one (at most kMaxAnnotationChars of them); `end` is set one past
// the last character taken.
std::string annotation_group(const std::vector<std::string>& chars, size_t from, size_t& end) {
  std::string group;
  end = from;
  for (size_t k = from; k < chars.size() && k - from < kMaxAnnotationChars; ++k) {
    group += chars[k];
    end = k + 1;
    if (is_close_bracket(chars[k])) break;
  }
  return group;
}

// Whether a notation map holds `symbol` as a value or as one of a value's
// alternatives.
bool notation_has_phone(const StringMap& map, const std::string& symbol) {
  for (const auto& row : map) {
    if (row.second == symbol) return true;
    if (row.second.find('|') == std::string::npos) continue;
    for (const auto& alt : value_alternatives(row.second)) {
      if (!alt.empty() && alt == symbol) return true;
    }
  }
  return false;
}

// Words after which a roman numeral is a count ("Chapter IV").
bool numbers_things(const std::string& label) {
  static const char* const kWords[] = {"chapter", "part",    "book",  "volume",  "act",      "scene", "unit",
                                       "lesson",  "section", "level", "type",    "class",    "phase", "stage",
                                       "grade",   "step",    "war",   "article", "appendix", "round"};
  for (const char* w : kWords) {
    if (label == w) return true;
  }
  return false;
}

// The cardinal word of a roman numeral of the tables ("IV" -> "four").
std::string roman_count(const std::string& numeral) {
  const auto at = std::find(roman_numerals.begin(), roman_numerals.end(), numeral);
  const long value = (at - roman_numerals.begin()) % 10 + 1;
  return cardinal_words.at(std::to_string(value));
}

}  // namespace

std::vector<std::string> EnPreProcess::variant_phones(const pev::dict::ZipDict& dict, const std::string& word,
                                                      bool* found) {
  std::vector<pev::syllable> variants;
  const bool ok = dict.get_syllable(variants, word);
  if (found != nullptr) *found = ok;
  std::vector<std::string> phones;
  if (!ok) return phones;
  phones.reserve(variants.size());
  for (const auto& v : variants) phones.push_back(v.phones);
  return phones;
}

void EnPreProcess::locate_words(std::vector<pev::WordInfo>& words, const std::string& text) const {
  const std::vector<std::string> text_chars = chars_of(text);
  const size_t tn = text_chars.size();
  size_t pos = 0;
  for (auto& word : words) {
    const std::vector<std::string> wc = chars_of(word.norm_text);
    if (wc.empty()) {
      word.start_index = 0;
      word.end_index = -1;
      continue;
    }
    const auto hit = std::search(text_chars.begin() + static_cast<long>(pos), text_chars.end(), wc.begin(), wc.end());
    if (hit == text_chars.end()) {
      // Not in the text: this word has no position, and the search for
      // the next word starts where it stood.
      word.start_index = -1;
      word.end_index = -1;
      continue;
    }
    const size_t e = static_cast<size_t>(hit - text_chars.begin()) + wc.size();
    pos = e;
    word.start_index = static_cast<int>(e - wc.size());
    word.end_index = static_cast<int>(e) - 1;

    // Skip an annotation written after the word.
    for (size_t k = pos; k < tn && !is_value(text_chars[k]); ++k) {
      if (!is_open_bracket(text_chars[k])) continue;
      size_t after_group = k;
      std::string group = annotation_group(text_chars, k, after_group);
      group = replace_str(replace_str(replace_str(group, "：", ":"), "（", "("), "）", ")");
      if (is_legal(group) && !word.ref_phoneme.empty()) pos = after_group;
      break;
    }
  }
}

int EnPreProcess::parse(const std::string& text, std::vector<pev::WordInfo>& words, const std::string& mode,
                        const void* dict, const Pronunciations& pronunciations,
                        const std::vector<std::string>& clause_signs, const std::string& dict_input, const int symbol) {
  words.clear();
  // Without a dictionary every lookup misses.
  static const pev::dict::ZipDict& kEmptyDict = *new pev::dict::ZipDict();
  const auto* zip = dict != nullptr ? static_cast<const pev::dict::ZipDict*>(dict) : &kEmptyDict;
  // Full-width letters, digits and signs, as typed in an input method's
  // full-width mode, read as their ASCII forms (one character for one).
  const int ret = process(vorozeruduv::common::to_half_width(text), words, mode, *zip, pronunciations, clause_signs,
                          dict_input, symbol != 0);
  if (log_level() <= 1 && logger) {
    for (const auto& w : words) {
      nlohmann::json j;
      pev::to_json(j, w);
      logger->debug("[pre::EnPreProcess::parse] preprocess result wordinfo : {}",
                    j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
  }
  return ret;
}

int EnPreProcess::process(const std::string& text, std::vector<pev::WordInfo>& words, const std::string& mode,
                          const pev::dict::ZipDict& dict, const Pronunciations& pronunciations,
                          const std::vector<std::string>& clause_signs, const std::string& dict_input,
                          const bool symbol) const {
  const bool phoneme_mode = mode == "phoneme";

  // The text without surrounding blanks, as characters.
  const std::string prepared = strip_spaces(text);
  std::vector<std::string> chars = chars_of(prepared);
  if (chars.empty()) return 0;  // empty, or not valid UTF-8

  std::vector<std::string> tokens;
  std::vector<std::string> phones;
  std::vector<bool> not_found;
  if (phoneme_mode) {
    tokens = phone_pieces(prepared, dict_input, phones, not_found);
    chars.clear();
  }
  tokenize(chars, tokens);
  if (!phoneme_mode) join_annotation_tokens(tokens);
  add_word_records(tokens, words, phones, dict, mode, dict_input);
  // Stops and sentence ends from the punctuation after each word; a word
  // that spoken forms split keeps them on its last part.
  mark_stops(words, mode);
  mark_sentence_ends(words, clause_signs, mode);
  if (!phoneme_mode) {
    apply_user_pronunciations(words, pronunciations);
    add_spoken_forms(words, dict, mode);
    add_reading_phones(words, dict, mode);
  }

  // Where each word stands in the text, in characters.
  const bool located_mode = mode == "word" || mode == "sentence" || mode == "sentencecheck" || mode == "chapter" ||
                            mode == "recite" || mode == "elective";
  if (located_mode && option != nullptr && pev::util::Lang::is_en(option->lang)) locate_words(words, text);

  // The shapes of the special modes.
  if (mode == "recite") {
    expand_readings(words, dict);
    split_known_compounds(words);
  }
  if (phoneme_mode) mark_unknown_pieces(words, not_found, text);
  if (mode == "wordspell") spell_first_word(words);

  // Reference texts and the last word's sense mark. The word shown for the
  // reference is its label, or the written choice of de_symbol; the
  // reference label keeps the token as written.
  if (symbol) {
    for (auto& word : words) word.ref_text = word.label;
  } else {
    de_symbol(phones, words, mode);
  }
  for (auto& word : words) word.ref_label = word.raw_text;
  if (!words.empty() && words.back().sense.has_reference) words.back().sense.reference = -1;
  return 0;
}

std::vector<std::string> EnPreProcess::phone_pieces(const std::string& prepared, const std::string& dict_input,
                                                    std::vector<std::string>& phones,
                                                    std::vector<bool>& not_found) const {
  std::vector<std::string> pieces = cut_phone_pieces(prepared);
  get_phoneme(phones, dict_input);
  const bool notation = dict_input == "KK" || dict_input == "IPA88";
  if (notation) {
    std::vector<std::string> cut;
    split_phoneme(pieces, phones, cut);
    pieces.swap(cut);
  }
  not_found.assign(pieces.size(), true);
  const StringMap* map = dict_input == "KK" ? &phone_to_kk : dict_input == "IPA88" ? &phone_to_ipa88 : nullptr;
  for (size_t k = 0; k < pieces.size(); ++k) {
    if (dict_input == "KK") pieces[k] = trimmed(pieces[k]);
    const std::string np = normalize_phoneme(phones, pieces[k], dict_input, false);
    if (map != nullptr ? notation_has_phone(*map, np) : in_list(en_phones, np)) not_found[k] = false;
  }
  return pieces;
}

std::vector<std::string> EnPreProcess::cut_phone_pieces(const std::string& prepared) const {
  static const char* const kCutMarks[] = {",", ".", "?", "!", "，", "。", "？", "！"};
  auto is_cut_mark = [](const std::string& c) {
    for (const char* m : kCutMarks) {
      if (c == m) return true;
    }
    return false;
  };
  std::vector<std::string> pieces;
  for (const auto& piece : split_words(prepared)) {
    const std::vector<std::string> pc = chars_of(piece);
    std::string buf;
    bool has_other = false;
    for (size_t i = 0; i < pc.size(); ++i) {
      buf += pc[i];
      if (!is_cut_mark(pc[i])) {
        has_other = true;
        continue;
      }
      if (!has_other) continue;
      while (i + 1 < pc.size() && is_cut_mark(pc[i + 1])) buf += pc[++i];
      pieces.push_back(buf);
      buf.clear();
      has_other = false;
    }
    if (!buf.empty()) pieces.push_back(buf);
  }
  return pieces;
}

void EnPreProcess::tokenize(const std::vector<std::string>& chars, std::vector<std::string>& tokens) const {
  const size_t n = chars.size();
  bool in_word = false;
  std::string cur;
  auto emit = [&]() {
    tokens.push_back(cur);
    cur.clear();
    in_word = false;
  };
  for (size_t i = 0; i < n; ++i) {
    const std::string& c = chars[i];
    const bool last = i + 1 == n;
    if (!in_word) {
      if (cur.empty() && is_lone_sign(chars, i)) {
        // "Tom & Jerry": the sign is a word of its own, with its blanks.
        cur = c;
        while (i + 1 < n && chars[i + 1] == " ") cur += chars[++i];
        emit();
        continue;
      }
      cur += c;
      if (last) {
        if (is_value(c) || tokens.empty()) {
          tokens.push_back(cur);
        } else {
          tokens.back() += cur;
        }
        cur.clear();
        break;
      }
      if (is_value(c) || is_open_bracket(chars[i + 1])) in_word = true;
      continue;
    }
    if (is_value(c) && !last) {
      cur += c;
      continue;
    }
    if (is_open_bracket(c)) {
      size_t end = i;
      const std::string group = annotation_group(chars, i, end);
      if (is_legal(cur + group)) {
        cur += group;
        emit();
        i = end - 1;
        continue;
      }
    }
    const bool join = joins_token(chars, i, cur);
    cur += c;
    if (join) continue;
    // End the token, taking the punctuation and blanks that follow.
    if (!is_value(c)) {
      while (i + 1 < n && !is_value(chars[i + 1])) {
        if (chars[i + 1] == "-" && i + 2 < n && is_number(chars[i + 2])) break;
        if (begins_word(chars, i + 1)) break;
        cur += chars[++i];
      }
    }
    emit();
  }
  if (!cur.empty()) tokens.push_back(cur);
}

bool EnPreProcess::joins_token(const std::vector<std::string>& chars, size_t i, const std::string& cur) const {
  const size_t n = chars.size();
  const std::string& c = chars[i];
  const bool last = i + 1 == n;
  // The run of value characters from `from`, as text.
  auto value_run = [&](size_t from) {
    std::string run;
    for (size_t k = from; k < n && is_value(chars[k]); ++k) run += chars[k];
    return run;
  };
  if (c == "'" || c == "’" || c == "-" || c == "." || c == "_") {
    // After a comma a point only continues a grouped number with its
    // decimals ("1,000.5"); elsewhere it ends the token.
    const bool no_byte = c == "." && cur.find(',') != std::string::npos && cur[0] != ',' &&
                         !(is_comma_grouped(without_currency_sign(cur)) && !last && is_number(chars[i + 1]));
    return !last && !cur.empty() && !no_byte && is_value(last_char(cur)) && is_value(chars[i + 1]);
  }
  // "&" between letters or words joins them ("Q&A", "AT&T").
  if (c == "&") return !last && !cur.empty() && is_value(last_char(cur)) && is_value(chars[i + 1]);
  // An en dash between two numbers joins a range ("1990–1995").
  if (c == "–") return !cur.empty() && !last && is_ascii_digit(cur.back()) && is_number(chars[i + 1]);
  if (c == "/" || c == ":") {
    if (!cur.empty() && !last && is_number(std::string(1, cur.back())) && is_number(chars[i + 1])) return true;
    if (c == "/" && !cur.empty() && !last) {
      const std::string run = value_run(i + 1);
      const std::string unit = std::string(1, cur.back()) + "/" + run;
      const std::string whole = cur + "/" + run;
      return in_list(unit_symbols, unit) || in_list(unit_symbols, lower(unit)) || have_white_list(whole) ||
             have_white_list(lower(whole));
    }
    return false;
  }
  if (c == ",") {
    if (cur.empty() || i + 3 >= n) return false;
    const size_t dot = cur.find('.');
    const bool dot_ok = dot == std::string::npos || (dot == 0 && cur.find('.', 1) == std::string::npos);
    // The digits before the comma: after the last comma, or after the dash
    // of a range whose second number is grouped too ("1,000-2,000").
    size_t after = 0;
    bool after_comma = false;
    for (const char* sep : {",", "-", "–"}) {
      const size_t p = cur.rfind(sep);
      if (p == std::string::npos || p + std::strlen(sep) <= after) continue;
      after = p + std::strlen(sep);
      after_comma = sep[0] == ',';
    }
    const std::string group = after_comma ? cur.substr(after) : without_currency_sign(cur.substr(after));
    const std::string next3 = chars[i + 1] + chars[i + 2] + chars[i + 3];
    const bool at_end = i + 4 == n;
    return dot_ok && is_number(group) && group.size() <= 3 && group.find('.') == std::string::npos &&
           is_number(next3) && (at_end ? next3.find('.') == std::string::npos : !is_number(chars[i + 4]));
  }
  if (c == "μ") {
    const std::string run = value_run(i + 1);
    return is_number(cur) && (in_list(unit_symbols, "μ" + run) || in_list(unit_symbols, lower("μ" + run)));
  }
  return false;
}

void EnPreProcess::join_annotation_tokens(std::vector<std::string>& tokens) const {
  if (tokens.empty()) return;
  const size_t count = tokens.size();
  // next_close[t]: the first token from t on that holds a closing
  // bracket (count when none); offset[t]: bytes of the tokens before t.
  std::vector<size_t> next_close(count + 1, count);
  for (size_t t = count; t-- > 0;) {
    next_close[t] = contains(tokens[t], ")") || contains(tokens[t], "）") ? t : next_close[t + 1];
  }
  std::vector<size_t> offset(count + 1, 0);
  for (size_t t = 0; t < count; ++t) offset[t + 1] = offset[t] + tokens[t].size();

  std::vector<std::string> joined;
  for (size_t t = 0; t < count; ++t) {
    const std::string& tok = tokens[t];
    const bool opens =
        (!tok.empty() && tok.back() == '(') || (tok.size() >= 3 && tok.compare(tok.size() - 3, 3, "（") == 0);
    const size_t u = next_close[t + 1 < count ? t + 1 : count];
    if (opens && u < count && offset[u + 1] - offset[t] <= 4 * kMaxAnnotationChars) {
      std::string concat;
      for (size_t k = t; k <= u; ++k) concat += tokens[k];
      if (is_legal(concat)) {
        joined.push_back(std::move(concat));
        t = u;
        continue;
      }
    }
    joined.push_back(tok);
  }
  tokens.swap(joined);
}

void EnPreProcess::add_word_records(std::vector<std::string>& tokens, std::vector<pev::WordInfo>& words,
                                    const std::vector<std::string>& phones, const pev::dict::ZipDict& dict,
                                    const std::string& mode, const std::string& dict_input) const {
  const bool phoneme_mode = mode == "phoneme";
  for (size_t t = 0; t < tokens.size(); ++t) {
    // The written text of a word whose annotation was cut off.
    std::string own_text;
    bool retried = false;
    while (true) {
      const std::string& token = tokens[t];
      const size_t before = words.size();
      const std::string tok = strip_spaces(token);
      if (!phoneme_mode && is_punctuation_only(tok)) {
        // Nothing to say; it stays with the word before.
        if (!words.empty()) words.back().raw_text += tok;
        break;
      }
      const std::string w = token_label(token, tok, phones, mode, dict_input);
      const bool annotated =
          !phoneme_mode && !retried && (contains(token, "(") || contains(token, "（")) && is_legal(token);
      const std::string split_on = contains(tok, "-") ? "-" : contains(tok, "_") ? "_" : "";
      if (annotated) {
        if (add_annotated_token(words, tokens[t], w, dict, mode, own_text)) {
          retried = true;  // the token without its rejected annotation, once more
          continue;
        }
      } else if (!phoneme_mode && !retried && !tok.empty() && tok[0] != '-' && !split_on.empty()) {
        add_token(words, w, dict, mode);
        if (words.size() > before) read_compound(words.back(), tok, w, split_on, dict, mode);
      } else {
        add_token(words, w, dict, mode);
      }

      // The written text of the token's word. A token that added no word
      // leaves the words before it as they are.
      if (words.size() > before) words.back().raw_text = own_text.empty() ? tok : own_text;
      break;
    }
  }
}

bool EnPreProcess::is_punctuation_only(const std::string& tok) const {
  const std::vector<std::string> tc = chars_of(tok);
  if (spoken_signs.count(tok) != 0) return false;  // a sign said as a word ("&")
  return !tc.empty() && std::all_of(tc.begin(), tc.end(),
                                    [this](const std::string& ch) { return !is_value(ch) && is_silent_mark(ch); });
}

std::vector<std::string> EnPreProcess::signed_number_readings(const pev::WordInfo& word, const std::string& L) const {
  // "#1" is "number one", "~5" "about five", "+5" "plus five": the sign
  // written before the number, then the number alone.
  const std::vector<std::string> chars = chars_of(trimmed(word.raw_text));
  std::string sign;
  for (const auto& ch : chars) {
    if (is_value(ch) || ch == "-" || ch == ".") break;
    sign += ch;
  }
  const auto said = number_signs.find(sign);
  if (said == number_signs.end()) return number_to_string(L);
  const std::string number = L.compare(0, sign.size(), sign) == 0 ? L.substr(sign.size()) : L;
  std::vector<std::string> readings;
  for (const auto& r : number_to_string(number)) readings.push_back(said->second + " " + r);
  // A plus sign is said, as a minus sign is ("plus three", "negative five").
  if (sign == "+") return readings;
  for (const auto& r : number_to_string(number)) readings.push_back(r);
  return readings;
}

bool EnPreProcess::is_lone_sign(const std::vector<std::string>& chars, size_t j) const {
  // A sign said as a word, with a blank (or the text's end) on both sides.
  return spoken_signs.count(chars[j]) != 0 && (j == 0 || chars[j - 1] == " ") &&
         (j + 1 == chars.size() || chars[j + 1] == " ");
}

bool EnPreProcess::begins_word(const std::vector<std::string>& chars, size_t j) const {
  const size_t n = chars.size();
  if (j == 0 || chars[j - 1] != " " || j + 1 >= n) return is_lone_sign(chars, j);
  const std::string& c = chars[j];
  // ".5": a decimal without its zero.
  const bool digit_next = chars[j + 1].size() == 1 && is_ascii_digit(chars[j + 1][0]);
  if (c == ".") return digit_next;
  if (number_signs.count(c) != 0 && digit_next) return true;
  if (c == "'" || c == "’") {
    // "'em", "'cause": a word that begins with an apostrophe in the
    // dictionary; "'90s", "'99": a decade or year without its century.
    std::string run;
    for (size_t k = j + 1; k < n && is_value(chars[k]); ++k) run += chars[k];
    if (run.empty()) return false;
    if (is_ascii_digit(run[0])) return run.size() >= 2 && is_ascii_digit(run[1]);
    return all_words.count("'" + lower(run)) != 0;
  }
  return is_lone_sign(chars, j);
}

std::string EnPreProcess::token_label(const std::string& token, const std::string& tok,
                                      const std::vector<std::string>& phones, const std::string& mode,
                                      const std::string& dict_input) const {
  if (mode == "phoneme") return normalize_phoneme(phones, token, dict_input, true);
  if (in_list(roman_numerals, tok)) return tok;
  const auto sign = spoken_signs.find(tok);
  if (sign != spoken_signs.end()) return sign->second;
  // A typographic apostrophe is the apostrophe of the dictionary ("don’t").
  const std::string low = lower(replace_str(tok, "’", "'"));
  if (all_words.count(low) != 0) return low;
  const std::string word = replace_str(normalize_word(token, mode), "’", "'");
  // A word the dictionary writes with its leading apostrophe ("'em,").
  const std::string elided = "'" + lower(word);
  if (low.compare(0, elided.size(), elided) == 0 && all_words.count(elided) != 0) return elided;
  return word;
}

bool EnPreProcess::add_annotated_token(std::vector<pev::WordInfo>& words, std::string& token, const std::string& w,
                                       const pev::dict::ZipDict& dict, const std::string& mode,
                                       std::string& own_text) const {
  const size_t before = words.size();
  add_token(words, w, dict, mode);
  const std::string ascii = replace_str(replace_str(token, "（", "("), "）", ")");
  const size_t open = ascii.find('(');
  const size_t close = ascii.find(')', open + 1);
  const std::string annotation =
      ascii.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
  std::string own = ascii;
  own.erase(open, close == std::string::npos ? std::string::npos : close - open + 1);
  own = strip_spaces(own);

  // The annotation is tried on a copy of the word it belongs to: the token's
  // own word, or, when the token has none (an annotation after a blank), the
  // word before it. Only an accepted annotation changes that word.
  const bool own_word = words.size() > before;
  if (words.empty()) return false;
  std::vector<pev::WordInfo> trial(1, words.back());
  process_sub_con(trial, annotation, mode);
  if (trial.back().err_type != kErrOov) {
    words.back() = std::move(trial.back());
    if (own_word) own_text = own;
    return false;
  }
  if (err_logger) err_logger->error("[pre::parse] annotation rejected : {}", annotation);
  if (!own_word) return false;
  // The token's own word is read again without its annotation.
  words.pop_back();
  token = own;
  own_text = own;
  return true;
}

void EnPreProcess::read_compound(pev::WordInfo& last, const std::string& tok, const std::string& w,
                                 const std::string& split_on, const pev::dict::ZipDict& dict,
                                 const std::string& mode) const {
  // Digits joined by hyphens (a range or a code) and ranges of amounts are
  // read with the spoken forms of numbers.
  const std::string digits = replace_str(w, "-", "");
  const bool digits_only = !digits.empty() && std::all_of(digits.begin(), digits.end(), is_ascii_digit);
  if (digits_only || !dash_range_readings(w).empty()) return;
  std::vector<std::string> parts;
  for (const auto& part : split_words(tok, split_on)) {
    parts.push_back(lower(en_text::fold_letters(normalize_word(part, mode))));
  }
  read_parts(last, parts, dict);
}

bool EnPreProcess::read_parts(pev::WordInfo& last, const std::vector<std::string>& parts,
                              const pev::dict::ZipDict& dict) const {
  // Every part is a dictionary word, a number ("34-year-old"), an ordinal
  // ("21st-century") or letters and digits; a part that is none of these is
  // said with its sub-word units. When one has no phones at all, the word's
  // phones cannot be made from its parts and the reference check judges the
  // whole word.
  std::vector<std::vector<std::string>> lists;
  std::vector<std::vector<std::vector<std::string>>> part_words;
  bool has_number = false;
  bool subwords = false;
  for (const auto& p : parts) {
    std::vector<std::vector<std::string>> spoken;
    std::vector<std::string> phones;
    if (!part_readings(dict, p, spoken, phones)) {
      // A part the dictionary lacks ("COVID" of "COVID-19") is said with its
      // sub-word units; the parts beside it keep their own readings.
      const std::string units = subword_phones(p);
      if (units.empty()) return false;
      spoken = {{p}};
      phones = {units};
      subwords = true;
    }
    has_number = has_number || spoken.size() != 1 || spoken.front() != std::vector<std::string>{p};
    lists.push_back(std::move(phones));
    part_words.push_back(std::move(spoken));
  }
  const std::string ref = trimmed(generate_refphoneme(lists));
  if (lists.empty() || ref.empty()) return false;
  last.ref_phoneme = ref;
  last.user_pron = false;
  last.err_type = 0;
  if (subwords) {
    last.fake_pron = kFakeSubword;
    last.oov = true;
  }
  // The words said for the token: a number part is said as its readings.
  if (has_number) {
    last.candidates = combine_readings(part_words);
    last.has_candidates = !last.candidates.empty();
  }
  return true;
}

bool EnPreProcess::part_readings(const pev::dict::ZipDict& dict, const std::string& part,
                                 std::vector<std::vector<std::string>>& spoken,
                                 std::vector<std::string>& phones) const {
  spoken.clear();
  phones.clear();
  if (part.empty()) return false;
  if (all_words.count(part) != 0) {
    phones = variant_phones(dict, part);
    spoken.push_back({part});
    return !phones.empty();
  }
  // A number ("34-year-old", "2.5-litre") or an ordinal ("21st-century").
  const auto digit = [](char ch) { return ch >= '0' && ch <= '9'; };
  const size_t dot = part.find('.');
  const std::string whole = part.substr(0, dot);
  const std::string decimals = dot == std::string::npos ? "" : part.substr(dot + 1);
  const bool number =
      !whole.empty() && std::all_of(whole.begin(), whole.end(), digit) &&
      (dot == std::string::npos || (!decimals.empty() && std::all_of(decimals.begin(), decimals.end(), digit)));
  std::vector<std::string> alternatives;
  if (number) {
    alternatives = number_to_string(part);
  } else if (is_ordinal_number(part) && std::all_of(part.begin(), part.end() - 2, digit)) {
    alternatives = en_num::ordinal_readings(part.substr(0, part.size() - 2));
  } else {
    // A decade ("1990s" of "mid-1990s"), or letters and digits ("mp3" of
    // "mp3-player").
    alternatives = en_unit::plural_number_readings(part);
    if (alternatives.empty()) {
      for (const auto& reading : mixed_readings(part)) alternatives.push_back(merge_vec(reading, " "));
    }
    if (alternatives.empty()) return false;
  }
  // The readers' readings, then the other ways they are said.
  std::vector<std::vector<std::string>> readings;
  for (const auto& alternative : alternatives) readings.push_back(split_words(alternative));
  for (size_t k = 0, count = readings.size(); k < count; ++k) {
    for (auto& variant : en_num::spoken_variants(readings[k])) readings.push_back(std::move(variant));
  }
  for (auto& reading : readings) {
    // "3" is read "three" both as a number and digit by digit: once is enough.
    if (std::find(spoken.begin(), spoken.end(), reading) != spoken.end()) continue;
    const std::string alt = reading_phones(dict, reading);
    if (alt.empty()) continue;
    for (const auto& combination : split_words(alt, "|")) {
      if (std::find(phones.begin(), phones.end(), combination) == phones.end()) phones.push_back(combination);
    }
    spoken.push_back(std::move(reading));
  }
  return !phones.empty();
}

std::string EnPreProcess::reading_phones(const pev::dict::ZipDict& dict,
                                         const std::vector<std::string>& reading) const {
  std::vector<std::vector<std::string>> lists;
  for (const auto& rw : reading) {
    const std::string key = lower(trimmed(rw));
    std::vector<std::string> phones;
    if (all_words.count(key) != 0) phones = variant_phones(dict, key);
    // A word without phones would leave a gap that passes for a reading.
    if (phones.empty()) return "";
    lists.push_back(std::move(phones));
  }
  return lists.empty() ? "" : generate_refphoneme(lists);
}

void EnPreProcess::mark_stop_prosody(pev::WordInfo& last, const std::string& text) const {
  const std::vector<std::string> rc = chars_of(trimmed(text));
  const std::string end_char = rc.empty() ? "" : rc.back();
  if (last.sense.reference == -1) last.sense.reference = 1;
  last.sense.has_reference = true;
  if (end_char == "?") {
    if (last.tone.reference == -1) last.tone.reference = 1;
    last.tone.has_reference = true;
  } else if (end_char == "." || end_char == ";") {
    if (last.tone.reference == -1) last.tone.reference = 0;
    last.tone.has_reference = true;
  }
}

void EnPreProcess::apply_user_pronunciations(std::vector<pev::WordInfo>& words,
                                             const Pronunciations& pronunciations) const {
  if (pronunciations.empty()) return;
  for (auto& word : words) {
    if (!word.ref_phoneme.empty()) continue;
    const auto it = pronunciations.find(word.label);
    if (it == pronunciations.end()) continue;
    const bool ipa = it->second.first;
    std::vector<std::string> alternatives;
    for (const std::string& alt : split_words(it->second.second, "|")) {
      alternatives.push_back(merge_vec(ipa ? ipa_user_phones(alt) : plain_user_phones(alt), " "));
    }
    word.ref_phoneme = merge_vec(alternatives, "|");
    word.user_pron = true;
  }
}

std::vector<std::string> EnPreProcess::plain_user_phones(std::string alt) const {
  std::vector<std::string> elements;
  alt = replace_str(replace_str(alt, "ˈ", "'"), "ˌ", ",");
  for (const char* drop : {"/", ".", "[", "]"}) alt = replace_str(alt, drop, "");
  for (const auto& piece : split_words(trimmed(alt))) {
    if (piece == "-") {
      elements.emplace_back();
      continue;
    }
    const bool marked = piece[0] == '\'' || piece[0] == ',';
    const std::string prefix = marked ? piece.substr(0, 1) : "";
    const std::string phone = marked ? piece.substr(1) : piece;
    elements.push_back(prefix + (in_list(en_phones, phone) ? phone : "s"));
  }
  return elements;
}

std::vector<std::string> EnPreProcess::ipa_user_phones(std::string alt) const {
  std::vector<std::string> elements;
  alt = replace_str(replace_str(alt, "：", ":"), "ː", ":");
  alt = replace_str(replace_str(alt, "ˈ", "'"), "ˌ", ",");
  for (const char* drop : {"/", ".", "[", "]", " "}) alt = replace_str(alt, drop, "");
  const std::vector<std::string> ac = chars_of(alt);
  std::string prefix;
  for (size_t k = 0; k < ac.size(); ++k) {
    const std::string& ch = ac[k];
    if (ch == "-") {
      elements.emplace_back();
      continue;
    }
    if (ch == "'" || ch == ",") {
      prefix = ch;
      continue;
    }
    if (in_list(notation_symbols, ch)) {
      std::string taken = ch;
      const size_t left = ac.size() - k - 1;
      if (left >= 2 && in_list(notation_symbols, ch + ac[k + 1])) {
        taken = ch + ac[k + 1];
        k += 1;
      } else if (left >= 2 && in_list(notation_symbols, ch + ac[k + 1] + ac[k + 2])) {
        taken = ch + ac[k + 1] + ac[k + 2];
        k += 2;
      } else if (left == 1 && in_list(notation_symbols, ch + ac[k + 1])) {
        taken = ch + ac[k + 1];
        k += 1;
      }
      elements.push_back(prefix + notation_to_phone.at(taken));
      prefix.clear();
    } else if (in_list(non_notation_letters, ch)) {
      elements.push_back(prefix + "s");
      prefix.clear();
    }
  }
  return elements;
}

void EnPreProcess::add_spoken_forms(std::vector<pev::WordInfo>& words, const pev::dict::ZipDict& dict,
                                    const std::string& mode) const {
  std::vector<pev::WordInfo> spoken;
  spoken.reserve(words.size());
  for (size_t i = 0; i < words.size(); ++i) {
    pev::WordInfo word = words[i];
    if (word.ref_phoneme.empty() && !read_scaled_amount(word, words, i) &&
        read_aloud(word, words, i, dict, mode, spoken)) {
      continue;
    }
    spoken.push_back(std::move(word));
  }
  words.swap(spoken);
  // The other ways a speaker says a reading follow the readers' own.
  for (auto& word : words) {
    if (!word.has_candidates || !word.ref_phoneme.empty()) continue;
    add_variants(word);
  }
}

bool EnPreProcess::read_scaled_amount(pev::WordInfo& word, const std::vector<pev::WordInfo>& words, size_t i) const {
  // "€1.5 million" is said "one point five million euros": the amount is read
  // as a bare number and the currency follows the scale word.
  std::string amount;
  std::string sign;
  if (i + 1 < words.size() && en_unit::is_scale_word(words[i + 1].label) &&
      en_unit::currency_amount(words[i].label, amount, sign)) {
    add_readings(word, number_to_string(amount));
    return true;
  }
  if (i > 0 && en_unit::is_scale_word(words[i].label) && en_unit::currency_amount(words[i - 1].label, amount, sign)) {
    add_readings(word, en_unit::scaled_currency_readings(words[i].label, sign));
    return word.has_candidates;
  }
  return false;
}

bool EnPreProcess::read_aloud(pev::WordInfo& word, const std::vector<pev::WordInfo>& words, size_t i,
                              const pev::dict::ZipDict& dict, const std::string& mode,
                              std::vector<pev::WordInfo>& spoken) const {
  const std::string& L = words[i].label;
  const std::string cur = lower(reverse_legal_currency_symbols(L));
  const bool next_is_month = i + 1 < words.size() && names_month(words, i + 1, i);
  const bool prev_is_month = i > 0 && names_month(words, i - 1, i);
  const long value = leading_int(L);

  const std::vector<std::string> range = dash_range_readings(L);
  if (read_abbreviation(word, words, i)) {
    // "St.", "Mt.", "etc.": the words of the abbreviation.
  } else if (contains(L, "&") && read_joined_by_sign(word, written_form(word, L))) {
    // "Q&A", "AT&T".
  } else if (is_number(L) && !((next_is_month || prev_is_month) && value >= 1 && value <= 31)) {
    if (!read_spaced_range(word, words, i)) add_readings(word, signed_number_readings(word, L));
  } else if (contains(L, ":") && is_number(replace_str(L, ":", ""))) {
    add_readings(word, time_word(L));
  } else if (read_clock_time(word, L)) {
    // "10:30am", "7:45pm".
  } else if (!range.empty()) {
    // "pages 10-20", "1990–1995", "10-20%": the amounts with "to".
    word.ref_phoneme.clear();
    word.candidates.clear();
    word.has_candidates = false;
    add_readings(word, range);
  } else if (!en_date::date_readings(L).empty()) {
    // "5/12/2020", "2020-12-05", "5.12.2020"; digits joined by hyphens may
    // still be a code read digit by digit.
    word.ref_phoneme.clear();
    word.candidates.clear();
    add_readings(word, en_date::date_readings(L));
    if (contains(L, "-")) add_readings(word, digit_code_readings(L));
  } else if (contains(L, "-") && is_number(replace_str(L, "-", "")) && !contains(L, ".")) {
    // A telephone number or another code ("415-2671", "555-0123").
    word.ref_phoneme.clear();
    word.candidates.clear();
    word.has_candidates = false;
    add_readings(word, digit_code_readings(L));
  } else if (read_number_with_letters(word, words, i, cur)) {
    // A decade, a plural or a measure.
  } else if (read_short_scaled_amount(word, L)) {
    // "$5m", "£3bn", "$10k".
  } else if (in_list(roman_numerals, L)) {
    // The pronoun "I" is said as the word before it is said as a numeral.
    // After a word that numbers things ("Chapter IV", "World War II") the
    // numeral is a count; after a name ("Henry VIII") an ordinal.
    if (L == "I") add_reading(word, "i");
    if (i > 0 && numbers_things(words[i - 1].label)) add_reading(word, roman_count(L));
    for (const auto& alt : split_words(roman_numeral_words.at(L), "|")) add_reading(word, trimmed(alt));
  } else if (read_roman_numeral(word, words, i)) {
    // "Louis XIV", "Chapter XIV".
  } else if (is_month(L) && month_abbreviation_words.count(L) != 0) {
    add_reading(word, month_abbreviation_words.at(L));
  } else if (is_month_day(L) && month_day_words.count(is_number(L) ? std::to_string(value) : L) != 0) {
    read_month_day(word, L, next_is_month);
  } else if (is_fraction(L)) {
    add_readings(word, fraction_to_word(L));
  } else if (contains(L, ".") && !is_comma_grouped(L.substr(0, L.find('.')))) {
    if (all_words.count(L) == 0) {
      split_dotted(word, dict, mode, spoken);
      return true;
    }
  } else if (is_ordinal_number(L)) {
    read_ordinal(word, L);
  } else if (contains(L, ",") && is_number(replace_str(L, ",", ""))) {
    add_reading(word, trimmed(convert_comma_number(L)));
  } else if (all_words.count(L) != 0 || all_words.count(cur) != 0) {
    // An ordinary dictionary word.
  } else if (read_acronym(word, written_form(word, L), dict, mode)) {
    // "FAQ", "WWF", "www": letter by letter.
  } else {
    std::vector<std::string> parts;
    if (is_legal_by_number_with_alpha(cur, parts)) {
      std::vector<std::vector<std::string>> lists;
      for (const auto& p : parts) lists.push_back(variant_phones(dict, p));
      word.ref_phoneme = generate_refphoneme(lists);
    } else {
      // Letters and digits ("5G", "mp3"): each run is said on its own; a
      // run of letters the dictionary lacks ("COVID19") with its sub-word
      // units.
      for (auto& reading : mixed_readings(written_form(word, L))) add_reading(word, merge_vec(reading, " "));
      const std::vector<std::string> runs = letter_digit_runs(cur);
      if (!word.has_candidates && runs.size() > 1) read_parts(word, runs, dict);
    }
  }
  return false;
}

bool EnPreProcess::read_roman_numeral(pev::WordInfo& word, const std::vector<pev::WordInfo>& words, size_t i) const {
  // A numeral beyond the table's ten after a word that numbers things
  // ("Chapter XIV") is a count; after a name ("Louis XIV", "Super Bowl LIV")
  // an ordinal. A name has a small letter: in a text of capitals every word
  // begins with one.
  const std::string written = trimmed(written_form(word, words[i].label));
  const int value = en_num::roman_value(written);
  if (value <= 10 || i == 0) return false;
  const std::string& before = words[i - 1].raw_text;
  const bool count = numbers_things(words[i - 1].label);
  const bool after_name = begins_with_capital(before) &&
                          std::any_of(before.begin(), before.end(), [](char c) { return c >= 'a' && c <= 'z'; });
  if (!count && !after_name) return false;
  const std::string cardinal = trimmed(number_to_word(value));
  const std::string ordinal = "the " + number_to_word(std::to_string(value));
  const std::string low = lower(written);
  const bool dictionary_word = all_words.count(low) != 0;
  word.ref_phoneme.clear();
  word.candidates.clear();
  word.has_candidates = false;
  // A word of the dictionary ("MIX", "LIV") is still said as that word first.
  if (dictionary_word && !count) add_reading(word, low);
  if (count) add_reading(word, cardinal);
  add_reading(word, ordinal);
  add_reading(word, cardinal);
  if (dictionary_word) {
    add_reading(word, low);
  } else {
    std::string letters;
    for (const char ch : low) letters += std::string(letters.empty() ? "" : " ") + ch;
    add_reading(word, letters);
  }
  return word.has_candidates;
}

bool EnPreProcess::read_short_scaled_amount(pev::WordInfo& word, const std::string& L) const {
  static const std::pair<const char*, const char*> kScales[] = {
      {"k", "thousand"}, {"m", "million"}, {"mn", "million"}, {"b", "billion"}, {"bn", "billion"}, {"tn", "trillion"}};
  for (const auto& sign : currency_symbols) {
    if (L.size() <= sign.size() || L.compare(0, sign.size(), sign) != 0) continue;
    const std::string rest = L.substr(sign.size());
    const size_t letters = rest.find_first_not_of("0123456789.");
    if (letters == 0 || letters == std::string::npos) return false;
    const std::string amount = rest.substr(0, letters);
    if (!is_number(amount)) return false;
    for (const auto& scale : kScales) {
      if (rest.compare(letters, std::string::npos, scale.first) != 0) continue;
      // The amount as a number, then the scale word and the currency:
      // "£3bn" is "three billion pounds".
      for (const auto& number : number_to_string(amount)) {
        for (const auto& tail : en_unit::scaled_currency_readings(scale.second, sign)) {
          add_reading(word, number + " " + tail);
        }
      }
      return word.has_candidates;
    }
    return false;
  }
  return false;
}

bool EnPreProcess::read_clock_time(pev::WordInfo& word, const std::string& L) const {
  // A time followed by "am" or "pm": the time's readings, then the letters.
  if (L.size() < 5 || !contains(L, ":")) return false;
  const std::string suffix = L.substr(L.size() - 2);
  const std::string time = L.substr(0, L.size() - 2);
  if ((suffix != "am" && suffix != "pm") || !is_number(replace_str(time, ":", ""))) return false;
  const std::string letters = suffix == "am" ? " a m" : " p m";
  for (const auto& alt : time_word(time)) {
    if (!trimmed(alt).empty()) add_reading(word, alt + letters);
  }
  return word.has_candidates;
}

bool EnPreProcess::read_number_with_letters(pev::WordInfo& word, const std::vector<pev::WordInfo>& words, size_t i,
                                            const std::string& cur) const {
  const std::string& L = words[i].label;
  const std::vector<std::string> plural = en_unit::plural_number_readings(L);
  if (!plural.empty()) {
    // "1990s", "1960's", "90s": the "s" is a plural, no second and no clitic.
    word.candidates.clear();
    word.ref_phoneme.clear();
    word.abbreviations_index = -1;
    add_readings(word, plural);
    // Two digits may still be a measure in seconds ("rest for 30s").
    if (L.size() == 3 && have_white_list(L)) add_readings(word, reverse_white_list(L, words, static_cast<int>(i)));
    return true;
  }
  const bool after_number = i > 0 && is_number(words[i - 1].label);
  // A unit ending a sentence keeps its label with the full stop where the
  // dictionary lists the abbreviation ("10 s." has the label "s.").
  const std::string stopped = !cur.empty() && cur.back() == '.' ? cur.substr(0, cur.size() - 1) : std::string();
  const std::string unit_token = have_white_list(cur)                             ? cur
                                 : have_white_list(L)                             ? L
                                 : after_number && in_list(unit_symbols, stopped) ? stopped
                                                                                  : std::string();
  if (unit_token.empty()) return false;
  const bool bare = in_list(unit_symbols, unit_token);
  const std::string written = written_form(word, L);
  if (bare) {
    // A unit alone is a measure after a number ("10 s") or where it is no
    // word; a dictionary word ("s", "m") may still be said as written.
    const bool measure = after_number && !unit_is_common_word(unit_token) &&
                         en_unit::written_as_unit(unit_token == stopped ? written.substr(0, stopped.size()) : written);
    if (!measure && all_words.count(cur) != 0) return false;
    word.candidates.clear();
    word.has_candidates = false;
    add_readings(word, reverse_white_list(unit_token, words, static_cast<int>(i)));
    if (all_words.count(cur) != 0) add_reading(word, cur);
    return true;
  }
  // A number and letters that only look like a unit ("5G", "3D") are read
  // as a number and letters.
  if (all_words.count(cur) != 0 || !en_unit::written_as_unit(written)) return false;
  word.candidates.clear();
  word.has_candidates = false;
  add_readings(word, reverse_white_list(unit_token, words, static_cast<int>(i)));
  return true;
}

std::vector<std::vector<std::string>> EnPreProcess::mixed_readings(const std::string& written) const {
  const std::vector<std::string> runs = letter_digit_runs(written);
  const bool has_digit = std::any_of(written.begin(), written.end(), is_ascii_digit);
  if (runs.size() < 2 || !has_digit || runs.size() > kMaxCompoundParts) return {};
  std::vector<std::vector<std::vector<std::string>>> parts;
  for (size_t r = 0; r < runs.size(); ++r) {
    const std::string& run = runs[r];
    std::vector<std::vector<std::string>> spoken;
    if (is_ascii_digit(run[0])) {
      for (const auto& alt : number_to_string(run)) {
        if (!split_words(alt).empty()) spoken.push_back(split_words(alt));
      }
    } else {
      const std::string low = lower(run);
      // After a number, "K", "M" and "B" are scale words ("10K", "5M").
      if (r > 0) {
        if (run == "k" || run == "K") spoken.push_back({"thousand"});
        if (run == "M") spoken.push_back({"million"});
        if (run == "B" || low == "bn") spoken.push_back({"billion"});
      }
      if (all_words.count(low) != 0) spoken.push_back({low});
      // Short runs are spelled ("3D", "mp3"); longer unknown ones have no reading.
      if (run.size() <= 4) {
        std::vector<std::string> letters;
        for (const char ch : low) letters.emplace_back(1, ch);
        if (spoken.empty() || letters.size() > 1) spoken.push_back(letters);
      }
    }
    if (spoken.empty()) return {};
    parts.push_back(std::move(spoken));
  }
  return combine_readings(parts);
}

void EnPreProcess::read_month_day(pev::WordInfo& word, const std::string& L, bool next_is_month) const {
  const std::string& day = month_day_words.at(is_number(L) ? std::to_string(leading_int(L)) : L);
  std::string written = L;
  const std::string raw_low = lower(word.raw_text);
  const size_t at = raw_low.find(lower(L));
  if (at != std::string::npos) written = replace_str(raw_low.substr(at), " ", "");
  if (next_is_month && is_month_day(written)) {
    add_reading(word, "the " + day + " of");
  } else {
    add_reading(word, day);
    add_reading(word, "the " + day);
  }
}

void EnPreProcess::read_ordinal(pev::WordInfo& word, const std::string& L) const {
  const std::string d = L.substr(0, L.size() - 2);
  if (in_list(ordinal_keys, d)) {
    add_reading(word, ordinal_words.at(d));
    return;
  }
  const long v = leading_int(d);
  if (v > 100) {
    // "101st" is "one hundred first", "111th" "one hundred eleventh".
    add_readings(word, en_num::ordinal_readings(d));
    return;
  }
  const auto unit = ordinal_words.find(std::to_string(v % 10));
  if (unit != ordinal_words.end()) add_reading(word, out(static_cast<int>(v / 10 * 10), false) + " " + unit->second);
}

void EnPreProcess::split_dotted(const pev::WordInfo& word, const pev::dict::ZipDict& dict, const std::string& mode,
                                std::vector<pev::WordInfo>& spoken) const {
  // One word per dotted part: "U.S." is read "u", "s".
  std::vector<std::string> parts;
  std::string part;
  const std::string& raw = word.raw_text;
  for (size_t k = 0; k < raw.size(); ++k) {
    part += raw[k];
    const bool run_end = raw[k] == '.' && (k + 1 == raw.size() || raw[k + 1] != '.');
    if (run_end && part.find_first_not_of('.') != std::string::npos) {
      parts.push_back(part);
      part.clear();
    }
  }
  if (!part.empty()) parts.push_back(part);
  // Punctuation after the last dot ("U.S.,") stays with the last letter: it
  // is not a word of its own.
  if (parts.size() > 1) {
    const std::vector<std::string> rest = chars_of(parts.back());
    if (std::none_of(rest.begin(), rest.end(), [this](const std::string& ch) { return is_value(ch); })) {
      parts[parts.size() - 2] += parts.back();
      parts.pop_back();
    }
  }
  const bool initialism = std::all_of(parts.begin(), parts.end(), [](const std::string& p) {
    const auto letters = std::count_if(p.begin(), p.end(), is_ascii_letter);
    const auto stops = std::count(p.begin(), p.end(), '.');
    return letters >= 1 && letters <= 2 && static_cast<size_t>(letters + stops) == p.size();
  });
  for (size_t k = 0; k < parts.size(); ++k) {
    pev::WordInfo piece;
    piece.raw_text = parts[k];
    const std::string pl = lower(parts[k]);
    // Labels are lower case, like those of every other word.
    piece.label = all_words.count(pl) != 0 ? pl : lower(normalize_word(parts[k], mode));
    // A number between the dots ("v1.2.3") is said as a number, not dropped.
    if (is_number(piece.label)) {
      add_readings(piece, number_to_string(piece.label));
    } else {
      for (const auto& reading : mixed_readings(piece.label)) add_reading(piece, merge_vec(reading, " "));
      // A part the dictionary lacks may be spelled ("www" of "www.un.org").
      if (!piece.has_candidates && all_words.count(piece.label) == 0) {
        read_acronym(piece, parts[k].substr(0, parts[k].find_last_not_of('.') + 1), dict, mode);
      }
    }
    if (k + 1 == parts.size()) {
      piece.stress = word.stress;
      piece.tone = word.tone;
      piece.linking = word.linking;
      piece.sense = word.sense;
      piece.sent_end = word.sent_end;
    } else if (!initialism) {
      // Words run together at a stop ("home.Then"): the stop falls and
      // pauses; the letters of an initialism ("U.S.") are said in one go.
      // A stop with no blank after it ends a sentence only between
      // sentences run together, not inside a name ("Node.js").
      piece.tone.reference = 0;
      piece.tone.has_reference = true;
      piece.sense.reference = 1;
      piece.sense.has_reference = true;
      piece.sent_end = sentences_run_together(parts[k], parts[k + 1]) && is_sent_end(pl, {}, mode);
    }
    spoken.push_back(std::move(piece));
  }
}

void EnPreProcess::add_reading_phones(std::vector<pev::WordInfo>& words, const pev::dict::ZipDict& dict,
                                      const std::string& mode) const {
  for (auto& word : words) {
    word.norm_text = normalize_word(word.raw_text, mode);
    if (!word.has_candidates || !word.ref_phoneme.empty() || mode == "recite") continue;
    word.ref_phoneme = readings_phones(dict, word);
  }
}

std::string EnPreProcess::readings_phones(const pev::dict::ZipDict& dict, const pev::WordInfo& word) const {
  // Only readings whose every word has phones are used; a word left with
  // none is judged by the reference check. A clitic split off the token
  // ("mother-in-law's") is said after the reading of its stem.
  std::vector<std::vector<std::string>> per_reading;
  size_t total = 0;
  for (const auto& reading : word.candidates) {
    const std::string alt = reading_phones(dict, reading);
    if (alt.empty()) continue;
    per_reading.push_back(split_words(alt, "|"));
    total += per_reading.back().size();
  }
  // A word of many readings ("5/12/2020") keeps a few pronunciations of
  // each reading rather than all pronunciations of its first readings.
  const size_t keep = total > kMaxPhoneAlternatives && !per_reading.empty()
                          ? std::max<size_t>(1, kMaxPhoneAlternatives / per_reading.size())
                          : total;
  std::vector<std::string> alternatives;
  for (const auto& combinations : per_reading) {
    for (size_t k = 0; k < combinations.size() && k < keep; ++k) {
      alternatives.push_back(with_clitic(word, combinations[k]));
    }
  }
  return merge_vec(alternatives, "|");
}

void EnPreProcess::mark_sentence_ends(std::vector<pev::WordInfo>& words, const std::vector<std::string>& clause_signs,
                                      const std::string& mode) const {
  for (size_t k = 0; k < words.size(); ++k) {
    pev::WordInfo& word = words[k];
    bool abbreviation = false;
    const std::string a = lower(stop_text(words, k, mode, &abbreviation));
    const std::string b = lower(word.label);
    // A word written as its label ends no sentence; an abbreviation's label
    // holds its own stop, which ends one only where stop_text keeps it.
    word.sent_end = (abbreviation || a != b) && is_sent_end(a, clause_signs, mode);
  }
}

void EnPreProcess::expand_readings(std::vector<pev::WordInfo>& words, const pev::dict::ZipDict& dict) const {
  // A token read as several words becomes one record per word of its
  // reading with the fewest words; its sentence end moves to the last of
  // them. Every reading whose every word has a pronunciation is kept, the
  // fewest words first (the readers' order among equals), and the first
  // record carries the phones of all of them: the token is recited by any
  // reading, and the later records of the reading expect no phones of
  // their own. A token without such a reading keeps its first one.
  const auto readable = [this](const std::vector<std::string>& r) {
    return !r.empty() &&
           std::all_of(r.begin(), r.end(), [this](const std::string& w) { return all_words.count(lower(w)) != 0; });
  };
  const auto expands = [](const pev::WordInfo& w) {
    return w.has_candidates && w.ref_phoneme.empty() && !w.candidates.empty() && !w.candidates.front().empty();
  };
  size_t records = 0;
  for (auto& word : words) {
    if (word.has_candidates && word.ref_phoneme.empty() && !word.candidates.empty()) {
      std::vector<std::vector<std::string>> kept;
      std::copy_if(word.candidates.begin(), word.candidates.end(), std::back_inserter(kept), readable);
      std::stable_sort(
          kept.begin(), kept.end(),
          [](const std::vector<std::string>& a, const std::vector<std::string>& b) { return a.size() < b.size(); });
      if (kept.empty()) {
        word.candidates.resize(1);
      } else {
        word.candidates.swap(kept);
      }
    }
    records += expands(word) ? word.candidates.front().size() : 1;
  }
  // Records are large: the list is made once, at its final size.
  std::vector<pev::WordInfo> expanded;
  expanded.reserve(records);
  for (auto& word : words) {
    if (!expands(word)) {
      expanded.push_back(std::move(word));
      continue;
    }
    const std::vector<std::string>& reading = word.candidates.front();
    for (size_t k = 0; k < reading.size(); ++k) {
      pev::WordInfo rec;
      rec.label = reading[k];
      if (k == 0) {
        rec.raw_text = word.raw_text;
        rec.norm_text = word.label;
        rec.start_index = word.start_index;
        rec.end_index = word.end_index;
        rec.has_candidates = true;
        rec.from_reading = true;
        rec.candidates = word.candidates;
        rec.group_text = word.label;
        rec.ref_phoneme = readings_phones(dict, word);
      } else {
        rec.raw_text = reading[k];
      }
      if (k + 1 == reading.size()) rec.sent_end = word.sent_end;
      expanded.push_back(std::move(rec));
    }
  }
  words.swap(expanded);
}

void EnPreProcess::split_known_compounds(std::vector<pev::WordInfo>& words) const {
  // Compounds whose parts are all dictionary words are read part by part.
  std::vector<pev::WordInfo> rebuilt;
  rebuilt.reserve(words.size() + words.size() / 4);
  for (auto& rec : words) {
    const std::string sep = rec.user_pron ? "" : contains(rec.label, "-") ? "-" : contains(rec.label, "_") ? "_" : "";
    std::vector<std::string> parts = sep.empty() ? std::vector<std::string>() : split_words(rec.label, sep);
    for (auto& p : parts) p = trimmed(p);
    // Every part record repeats the written token: a compound of more parts
    // than any real one stays whole.
    if (parts.size() > kMaxCompoundParts) parts.clear();
    const bool all_known = !parts.empty() && std::all_of(parts.begin(), parts.end(),
                                                         [&](const std::string& p) { return all_words.count(p) != 0; });
    if (!all_known) {
      rebuilt.push_back(std::move(rec));
      continue;
    }
    for (size_t k = 0; k < parts.size(); ++k) {
      pev::WordInfo part;
      part.label = parts[k];
      part.raw_text = rec.raw_text;
      part.start_index = rec.start_index;
      part.end_index = rec.end_index;
      if (k == 0) {
        part.span_start = true;
        part.span_size = static_cast<int>(parts.size());
        part.norm_text = rec.label;
        part.group_text = rec.label;
        part.syllable_closed = rec.syllable_closed;
      }
      if (k + 1 == parts.size()) part.sent_end = rec.sent_end;
      rebuilt.push_back(std::move(part));
    }
  }
  words.swap(rebuilt);
  mark_group_ranges(words);
}

void EnPreProcess::mark_unknown_pieces(std::vector<pev::WordInfo>& words, const std::vector<bool>& not_found,
                                       const std::string& text) const {
  if (words.size() == not_found.size()) {
    for (size_t k = 0; k < words.size(); ++k) {
      if (not_found[k]) words[k].err_type = kErrOov;
    }
  }
  const bool any_oov = std::any_of(words.begin(), words.end(), [](const auto& w) { return w.err_type == kErrOov; });
  const bool any_ok = std::any_of(words.begin(), words.end(), [](const auto& w) { return w.err_type != kErrOov; });
  if (!(any_oov && any_ok)) return;
  give_pieces_their_text(words, text);
  fold_punctuation_pieces(words);
}

void EnPreProcess::give_pieces_their_text(std::vector<pev::WordInfo>& words, const std::string& text) const {
  const std::vector<std::string> text_chars = chars_of(text);
  size_t c = 0;
  for (size_t k = 0; k < words.size(); ++k) {
    const std::string& raw = words[k].raw_text;
    std::string buf;
    if (raw.empty()) {
      if (c < text_chars.size()) buf += text_chars[c++];
    } else {
      while (c < text_chars.size() &&
             !(buf.size() >= raw.size() && buf.compare(buf.size() - raw.size(), raw.size(), raw) == 0)) {
        buf += text_chars[c++];
      }
    }
    if (k + 1 < words.size()) {
      while (c < text_chars.size() && text_chars[c] == " ") buf += text_chars[c++];
    }
    if (!(k + 1 < words.size() && words[k + 1].err_type == kErrOov)) buf = strip_spaces(buf);
    words[k].raw_text = buf;
  }
}

void EnPreProcess::fold_punctuation_pieces(std::vector<pev::WordInfo>& words) const {
  std::vector<pev::WordInfo> kept;
  std::string carry;
  for (auto& word : words) {
    if (word.err_type == kErrOov && need_single(word.raw_text)) {
      if (!kept.empty()) {
        kept.back().raw_text += word.raw_text;
      } else {
        carry += word.raw_text;
      }
      continue;
    }
    if (!carry.empty()) {
      word.raw_text = carry + word.raw_text;
      carry.clear();
    }
    kept.push_back(std::move(word));
  }
  words.swap(kept);
}

void EnPreProcess::spell_first_word(std::vector<pev::WordInfo>& words) const {
  if (words.empty()) return;
  // Spell the first word letter by letter; capitals are spelled as well.
  const std::string raw = words.front().raw_text;
  std::vector<pev::WordInfo> letters;
  std::string carry;
  for (const auto& ch : chars_of(raw)) {
    // An accented letter is spelled as its base letter ("é" is "e").
    const std::string base = lower(en_text::fold_letters(ch));
    const bool letter = base.size() == 1 && is_ascii_letter(base[0]) && (ch.size() == 1 || en_text::is_letter(ch));
    if (letter) {
      pev::WordInfo rec;
      rec.label = base;
      rec.raw_text = carry + ch;
      carry.clear();
      letters.push_back(std::move(rec));
    } else if (!letters.empty()) {
      letters.back().raw_text += ch;
    } else {
      carry += ch;
    }
  }
  words.swap(letters);
}

}  // namespace pre
}  // namespace pev

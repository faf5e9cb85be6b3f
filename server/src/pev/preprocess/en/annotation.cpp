// Word records of tokens, and annotations written after a word: phones in the
// internal phone set ("z:") or a phonetic alphabet ("p:"), and expected
// stress, tone, linking and sense-group marks.
#include "core/record.h"
#include "pev/dict/zipdict.h"
#include "pev/preprocess/en/pre.h"
#include "pev/readers/letters.h"
#include "pev/tables/lang_tables.h"

namespace pev {
namespace pre {

namespace {

// The loop in notation_phones_of tests this limit before it appends, so a buffer of exactly 16
// bytes still takes one more character. The limit must stay at least as long as the longest symbol
// in the tables.
constexpr size_t kMaxSymbolBytes = 16;

bool two_bytes_are(const std::string& s, size_t pos, const char* const* options, size_t count) {
  if (pos + 1 >= s.size()) return false;
  for (size_t i = 0; i < count; ++i) {
    if (s[pos] == options[i][0] && s[pos + 1] == options[i][1]) return true;
  }
  return false;
}

// Cuts annotation content into items at the commas that separate them; a
// comma that marks secondary stress inside phones stays in its item.
std::vector<std::string> cut_items(const std::string& s) {
  // A comma right after one of these prefixes can only be a stress mark, because the phones have
  // not begun yet: "z:,ae k" stays one item.
  static const char* const kPhonePrefixes[] = {"z:", "p:"};
  static const char* const kItemPrefixes[] = {"s:", "t:", "c:", "g:", "p:", "z:"};
  std::vector<std::string> items;
  std::string buf;
  bool ended_by_comma = false;
  const size_t n = s.size();
  for (size_t k = 0; k < n; ++k) {
    if (s[k] != ',') {
      buf += s[k];
      ended_by_comma = false;
      continue;
    }
    bool ends = false;
    // The index is signed because the scan over blanks runs to -1 when nothing but blanks stands
    // before the comma.
    long b = static_cast<long>(k) - 1;
    while (b >= 0 && s[static_cast<size_t>(b)] == ' ') --b;
    // With at most one byte before the comma no prefix fits there, and the test below could not
    // step back to b - 1.
    if (b <= 0) {
      ends = true;
    } else if (two_bytes_are(s, static_cast<size_t>(b - 1), kPhonePrefixes, 2)) {
      ends = false;
    } else if (n - k - 1 <= 1) {
      ends = true;
    } else {
      size_t f = k + 1;
      while (f < n && s[f] == ' ') ++f;
      if (f >= n - 1) {
        ends = true;
      } else {
        // Past the start of the phones, the text after the comma decides. In "z:b ae,s:1" the "s:"
        // opens a new item and the comma cuts; in "z:b ae ,n ae" the bytes "n " open none, so the
        // comma stays as stress.
        ends = two_bytes_are(s, f, kItemPrefixes, 6);
      }
    }
    if (ends) {
      items.push_back(trimmed(buf));
      buf.clear();
      ended_by_comma = true;
    } else {
      buf += ',';
      ended_by_comma = false;
    }
  }
  // A comma as the last byte adds no empty item, but empty content still gives one empty item,
  // which process_sub_con logs as an error.
  if (!ended_by_comma) items.push_back(trimmed(buf));
  return items;
}

std::vector<std::string> split_keep(const std::string& text, const std::string& sep) {
  std::vector<std::string> out;
  vorozeruduv::common::split(text, out, sep, true);
  return out;
}

}  // namespace

// Appends at most one record, labelled by the first rule that fits: the phoneme itself, a
// dictionary word as written, a dictionary word in lower case, then a plain word or a stem with
// its clitic. Blank tokens add nothing, so callers compare the list size before and after.
void EnPreProcess::add_token(std::vector<pev::WordInfo>& words, const std::string& token,
                             const pev::dict::ZipDict& dict, const std::string& mode) const {
  if (logger) logger->debug("[pre::EnPreProcess::add_token] word : {}", token);
  const std::string t = trimmed(token);
  if (t.empty()) return;
  // The dictionary and the sub-word units spell words without accents:
  // "Café" is the word "cafe" (its written form stays in raw_text).
  std::string w = lowered(mode == "phoneme" ? t : en_text::fold_letters(t));
  const std::string n = normalize_word(w, mode);

  // Numerals keep their capitals because read_aloud looks the label up in the same case-sensitive
  // table.
  if (mode != "freedom" && in_list(roman_numerals, token)) w = t;

  int c = -1;
  if (w.find('\'') != std::string::npos) {
    // The first matching row wins, so the order of the contractions table matters wherever one
    // ending is the tail of another.
    for (size_t i = 0; i < contractions.size(); ++i) {
      if (ends_with(w, contractions[i].first)) {
        c = static_cast<int>(i);
        break;
      }
    }
  }

  pev::WordInfo record;
  record.raw_text = token;
  if (mode == "phoneme") {
    record.label = w;
    words.push_back(std::move(record));
    return;
  }
  // The dictionary is asked before any clitic is cut: a contraction it lists whole keeps its full
  // label and gets no abbreviations_index.
  if (all_words.count(t) != 0) {
    record.label = t;
    words.push_back(std::move(record));
    return;
  }
  if (all_words.count(w) != 0) {
    record.label = w;
    words.push_back(std::move(record));
    return;
  }

  if (c == -1) {
    record.label = w;
    bool split_hyphen = false;
    // Digits joined by hyphens are left whole for the number readers: "555-0123" without its
    // hyphen is the number 5550123, so it gets no candidates here.
    if (w.find('-') != std::string::npos &&
        !vorozeruduv::common::is_number(vorozeruduv::common::replace_str(w, "-", "")) && !is_fraction(w) &&
        all_words.count(n) == 0) {
      record.candidates.push_back(split_keep(w, "-"));
      record.has_candidates = true;
      split_hyphen = true;
    }
    if (!split_hyphen && w.find('_') != std::string::npos && all_words.count(n) == 0) {
      record.candidates.push_back(split_keep(w, "_"));
      record.has_candidates = true;
    }
    words.push_back(std::move(record));
    return;
  }

  const std::string& clitic = contractions[static_cast<size_t>(c)].first;
  const std::string stem = t.substr(0, t.size() - std::min(t.size(), clitic.size()));
  // The stem may carry a clitic of its own. When "'ve" is cut from "they'd've", this call adds
  // "they'd", and the code below appends "'ve" to its label and stores that row, so the index
  // names the outermost clitic.
  add_token(words, stem, dict, mode);
  // A bare clitic with nothing before it in the list adds no word.
  if (words.empty()) return;
  // This reference must be taken after the recursive call, whose push_back may move the records.
  pev::WordInfo& last = words.back();
  last.abbreviations_index = c;
  last.label += clitic;
  last.raw_text = t;
}

// Changes only the last word. add_annotated_token passes a copy and drops it if err_type becomes
// kErrOov; a malformed item is only logged and does not reject the annotation.
void EnPreProcess::process_sub_con(std::vector<pev::WordInfo>& words, const std::string& content,
                                   const std::string& mode) const {
  if (words.empty()) return;
  pev::WordInfo& word = words.back();

  // These replacements must come before cut_items, which compares prefixes byte by byte and knows
  // only the ASCII colon.
  std::string s = vorozeruduv::common::replace_str(content, "：", ":");
  s = vorozeruduv::common::replace_str(s, "ː", ":");
  s = vorozeruduv::common::replace_str(s, "ˈ", "'");
  for (const char* drop : {"/", ".", "[", "]"}) s = vorozeruduv::common::replace_str(s, drop, "");

  static const char* const kPhoneModes[] = {"word",  "sentence", "chapter", "wordcheck", "sentencecheck", "qa",
                                            "topic", "retell",   "choice",  "extchoice", "elective",      "recite"};
  bool phone_mode = false;
  for (const char* m : kPhoneModes) {
    if (mode == m) phone_mode = true;
  }

  for (const std::string& raw_item : cut_items(s)) {
    const std::string item = trimmed(raw_item);
    const char kind = item.size() >= 3 && item[1] == ':' ? item[0] : '\0';
    bool ok = true;
    if (kind == 's' || kind == 't' || kind == 'c' || kind == 'g') {
      ok = apply_prosody_item(word, item);
    } else if (kind == 'z' || kind == 'p') {
      // In other modes phone items are skipped without an error, and the word keeps the phones it
      // had.
      if (phone_mode) apply_phone_item(word, kind, item.substr(2));
    } else {
      ok = false;
    }
    if (!ok && err_logger) err_logger->error("[pre::parse] content parse error : {}", item);
  }
}

// Takes exactly three bytes, such as "s:1". The digits 0 and 1 are stored and 2 to 9 refused; a
// non-digit stores -1, the value other code treats as unset.
bool EnPreProcess::apply_prosody_item(pev::WordInfo& word, const std::string& item) const {
  if (item.size() != 3) return false;
  int value = -1;
  if (item[2] >= '0' && item[2] <= '9') {
    value = item[2] - '0';
    if (value > 1) return false;
  }
  const char kind = item[0];
  pev::ProsodicInfo& verdict = kind == 's'   ? word.stress
                               : kind == 't' ? word.tone
                               : kind == 'c' ? word.linking
                                             : word.sense;
  verdict.reference = value;
  return true;
}

// One recognised phone in any reading is enough to accept the whole item, since `known` is shared
// by all readings and never reset.
void EnPreProcess::apply_phone_item(pev::WordInfo& word, char kind, const std::string& body) const {
  bool known = false;
  std::vector<std::string> readings;
  for (const std::string& reading_text : split_keep(body, "|")) {
    // Converted only now, after cut_items, so that this mark cannot be mistaken for a comma
    // between items.
    const std::string reading = vorozeruduv::common::replace_str(reading_text, "ˌ", ",");
    const std::vector<std::string> phones =
        kind == 'z' ? internal_phones_of(reading, known) : notation_phones_of(reading, known);
    readings.push_back(vorozeruduv::common::merge_vec(phones, " "));
  }
  word.ref_phoneme = vorozeruduv::common::merge_vec(readings, "|");
  if (!known) word.err_type = kErrOov;
}

std::vector<std::string> EnPreProcess::internal_phones_of(const std::string& reading, bool& known) const {
  std::vector<std::string> phones;
  for (const std::string& symbol : split_keep(trimmed(reading), " ")) {
    if (symbol == "-") {
      // A dash leaves an empty element, so the break keeps its place among the phones.
      phones.emplace_back();
      continue;
    }
    const bool marked = symbol[0] == '\'' || symbol[0] == ',';
    const std::string mark = marked ? symbol.substr(0, 1) : "";
    const std::string phone = marked ? symbol.substr(1) : symbol;
    if (in_list(en_phones, phone)) {
      phones.push_back(symbol);
      known = true;
    } else {
      // An unknown symbol becomes "s" with its stress mark kept, so the number of phones still
      // matches what was written.
      phones.push_back(mark + "s");
    }
  }
  return phones;
}

std::vector<std::string> EnPreProcess::notation_phones_of(const std::string& reading, bool& known) const {
  std::vector<std::string> phones;
  const std::vector<std::string> chars = chars_of(vorozeruduv::common::replace_str(reading, " ", ""));
  std::string mark;
  std::string buf;
  const size_t n = chars.size();
  for (size_t i = 0; i < n; ++i) {
    const std::string& ch = chars[i];
    if (ch == "-") {
      phones.emplace_back();
      continue;
    }
    if (ch == "'" || ch == ",") {
      // The mark waits for the next phone that is pushed, even across a dash; a second mark
      // replaces the first.
      mark = ch;
      continue;
    }
    // No symbol or letter is longer than a few bytes: a longer buffer can
    // never match again, so it stops growing.
    if (buf.size() <= kMaxSymbolBytes) buf += ch;
    if (in_list(notation_symbols, buf)) {
      std::string chosen = buf;
      const size_t left = n - i - 1;
      // One more character is tried before two more, so a two-character symbol wins over a
      // three-character one with the same start.
      if (left >= 1 && in_list(notation_symbols, buf + chars[i + 1])) {
        chosen = buf + chars[i + 1];
        i += 1;
      } else if (left >= 2 && in_list(notation_symbols, buf + chars[i + 1] + chars[i + 2])) {
        chosen = buf + chars[i + 1] + chars[i + 2];
        i += 2;
      }
      // Every entry of notation_symbols needs a row in notation_to_phone, or at() throws.
      phones.push_back(mark + notation_to_phone.at(chosen));
      mark.clear();
      buf.clear();
      known = true;
    } else if (in_list(non_notation_letters, buf)) {
      phones.push_back(mark + "s");
      mark.clear();
      buf.clear();
    }
  }
  return phones;
}

}  // namespace pre
}  // namespace pev

// Word normalisation: the word inside a written token (punctuation dropped,
// joiners kept, annotations cut off), and the character tests it rests on.
#include <algorithm>

#include "pev/preprocess/en/pre.h"
#include "pev/readers/letters.h"
#include "pev/tables/lang_tables.h"

namespace pev {
namespace pre {

namespace {

// An item prefix: one of p, z, t, s, g, c, then ":" or the full-width colon.
bool starts_with_item(const std::string& text, size_t pos) {
  if (pos + 1 >= text.size()) return false;
  switch (text[pos]) {
    case 'p':
    case 'z':
    case 't':
    case 's':
    case 'g':
    case 'c':
      break;
    default:
      return false;
  }
  return text[pos + 1] == ':' || text.compare(pos + 1, 3, "：") == 0;
}

bool is_digit_char(const std::string& ch) { return ch.size() == 1 && ch[0] >= '0' && ch[0] <= '9'; }

// Both bounds are clamped to the list, so callers may pass `end - 1` even for an empty stretch: a
// last index below the first gives an empty string.
std::string join(const std::vector<std::string>& chars, long from, long to_inclusive) {
  std::string out;
  if (from < 0) from = 0;
  to_inclusive = std::min<long>(to_inclusive, static_cast<long>(chars.size()) - 1);
  for (long i = from; i <= to_inclusive; ++i) out += chars[static_cast<size_t>(i)];
  return out;
}

}  // namespace

// Expects one UTF-8 character. The ranges compare strings by bytes, so a character outside ASCII
// sorts after "z", fails all three and is settled by the symbol set or the letter test.
bool EnPreProcess::is_value(std::string x) const {
  if ((x >= "a" && x <= "z") || (x >= "A" && x <= "Z") || (x >= "0" && x <= "9")) return true;
  // Accented letters and those of other scripts belong to their word
  // ("café", "привет", "مرحبا").
  return value_symbols.count(x) != 0 || en_text::is_word_character(x);
}

bool EnPreProcess::is_legal(const std::string& token) const {
  if (token.size() < 4) return false;
  // Brackets are followed ASCII first: every "(" in order, then the
  // full-width ones after the last "(" (all of them when there is none).
  size_t wide_from = 0;
  const size_t last_ascii = token.rfind('(');
  if (last_ascii != std::string::npos) {
    for (size_t p = token.find('('); p != std::string::npos; p = token.find('(', p + 1)) {
      if (starts_with_item(token, p + 1)) return true;
    }
    wide_from = last_ascii + 1;
  }
  for (size_t p = token.find("（", wide_from); p != std::string::npos; p = token.find("（", p + 3)) {
    if (starts_with_item(token, p + 3)) return true;
  }
  return false;
}

// A token passes when it is a unit alone or a number with the unit right at its end. For a listed
// unit "kg", "5kg" has it at 1, 1 + 2 is the size 3, and "5" is a number.
bool EnPreProcess::have_white_list(const std::string& token) const {
  for (const auto& w : unit_symbols) {
    const size_t p = token.find(w);
    if (p == std::string::npos || p + w.size() != token.size()) continue;
    if (p == 0 || vorozeruduv::common::is_number(token.substr(0, p))) return true;
  }
  return false;
}

// Gives the index of the character in front of `item`, looking from start + 1 on. In "cat(z:x)"
// with start 0, the five characters of "(z:x)" are complete at i = 7, so the result is 2, the "t".
int EnPreProcess::find_index_end(const std::string& item, const int& start,
                                 const std::vector<std::string>& chars) const {
  const std::vector<std::string> parts = chars_of(item);
  const int n_parts = static_cast<int>(parts.size());
  const int n = static_cast<int>(chars.size());
  std::string acc;
  int j = 0;
  for (int i = start + 1; i < n; ++i) {
    if (j < n_parts && parts[static_cast<size_t>(j)] != chars[static_cast<size_t>(i)]) {
      // The character that broke the match is not dropped: it is added below as the first of a new
      // attempt, so a "(" that ends one attempt can open the next.
      acc.clear();
      j = 0;
    }
    acc += chars[static_cast<size_t>(i)];
    if (acc == item) return i - n_parts;
    if (j < n_parts) ++j;
  }
  return std::max(start + 1, n) - n_parts;
}

std::string EnPreProcess::normalize_word(const std::string& word, const std::string& mode) const {
  if (mode == "phoneme") {
    const size_t b = word.find_first_not_of(' ');
    if (b == std::string::npos) return word;
    const size_t e = word.find_last_not_of(' ');
    return word.substr(b, e - b + 1);
  }

  // One bracket form is enough for the searches below. The swap is character for character, so an
  // index into `chars` also fits `raw`, from which the result is cut as it was written.
  std::string text = vorozeruduv::common::replace_str(word, "（", "(");
  text = vorozeruduv::common::replace_str(text, "）", ")");
  const std::vector<std::string> chars = chars_of(text);
  const int start = word_start(word, chars);
  const bool has_bracket = text.find('(') != std::string::npos;
  if (has_bracket && is_legal(word)) return annotated_word_front(word, text, chars, start, mode);

  int end = word_end(chars, start);
  int from = start;
  const int n = static_cast<int>(chars.size());
  const std::vector<std::string> raw = chars_of(word);
  if (!has_bracket) {
    // Without a word character both start and end are n, and the whole token is kept.
    if (from == n) from = 0;
    if (from == end && end != n) end = from + 1;
    const std::string joined = join(raw, from, end - 1);
    return joined.empty() ? word : joined;
  }
  if (end == from) return word;
  const std::string joined = join(raw, from, end - 1);
  return joined.empty() ? word : joined;
}

// Index of the first word character, or the character count when there is none. A number or
// fraction starts at 0 whatever its first character is, which keeps its sign.
int EnPreProcess::word_start(const std::string& word, const std::vector<std::string>& chars) const {
  const int n = static_cast<int>(chars.size());
  int start = n;
  for (int i = 0; i < n; ++i) {
    if (is_value(chars[static_cast<size_t>(i)])) {
      start = i;
      break;
    }
  }
  if (n > 0 && chars[0] == "-") {
    std::string signed_text = "-";
    // Takes the digits straight after the sign, so "-5kg" is tested as "-5" and can keep its sign
    // though letters follow.
    for (int i = 1; i < n && chars[static_cast<size_t>(i)] >= "0" && chars[static_cast<size_t>(i)] <= "9"; ++i) {
      signed_text += chars[static_cast<size_t>(i)];
    }
    if (is_fraction(word) || vorozeruduv::common::is_number(word) || vorozeruduv::common::is_number(signed_text)) {
      start = 0;
    }
  } else if (is_fraction(word) || vorozeruduv::common::is_number(word)) {
    start = 0;
  }
  return start;
}

// Returns the index after the last character of the word; starting at n gives n.
int EnPreProcess::word_end(const std::vector<std::string>& chars, int start) const {
  const int n = static_cast<int>(chars.size());
  int i = start;
  while (i < n) {
    const std::string& ch = chars[static_cast<size_t>(i)];
    if (is_value(ch)) {
      ++i;
      continue;
    }
    // Month abbreviations are at most four characters long.
    if (ch == "." && i - start <= 4 && in_list(month_short_names, join(chars, start, i - 1))) return i + 1;
    // "&" joins letters or words ("Q&A", "AT&T").
    if (ch == "&" && i > start && i + 1 < n && is_value(chars[static_cast<size_t>(i + 1)])) {
      ++i;
      continue;
    }
    // An en dash joins two numbers ("1990–1995").
    if (ch == "–" && i > start && i + 1 < n && is_digit_char(chars[static_cast<size_t>(i - 1)]) &&
        is_digit_char(chars[static_cast<size_t>(i + 1)])) {
      ++i;
      continue;
    }
    // A sign before a number is part of it ("+3", as "-5").
    if (ch == "+" && i == start && i + 1 < n && is_digit_char(chars[static_cast<size_t>(i + 1)])) {
      ++i;
      continue;
    }
    if (ch == "-" || ch == "'" || ch == "’" || ch == "." || ch == "_") {
      // A joiner needs a word character after it: "don't" goes on over the apostrophe, "dogs'"
      // ends at 4, in front of it.
      if (i == n - 1 || !is_value(chars[static_cast<size_t>(i + 1)])) return i;
      ++i;
      continue;
    }
    if (ch == "/" || ch == ":" || ch == "," || ch == "μ") {
      const int next = separator_continues(chars, i);
      if (next < 0) return i;
      i = next;
      continue;
    }
    return i;
  }
  return n;
}

// Returns -1 when the word ends in front of the separator. A number right after it settles the
// matter ("10:30", "1,000"); otherwise the characters around it must form a unit.
int EnPreProcess::separator_continues(const std::vector<std::string>& chars, int i) const {
  const int n = static_cast<int>(chars.size());
  const std::string& ch = chars[static_cast<size_t>(i)];
  if (i == n - 1) return -1;
  if (vorozeruduv::common::is_number(chars[static_cast<size_t>(i + 1)])) return i + 1;
  if (i == 0) return -1;
  int b = i - 1;
  while (b >= 0 && is_value(chars[static_cast<size_t>(b)])) --b;
  const std::string before = join(chars, b + 1, i - 1);
  int a = i + 1;
  while (a < n && is_value(chars[static_cast<size_t>(a)])) ++a;
  const std::string after = join(chars, i + 1, a - 1);
  const std::string pair = chars[static_cast<size_t>(i - 1)] + ch + after;
  const std::string whole = before + ch + after;
  // In "60km/h" the slash is at 4: `pair` is "m/h" and `whole` is "60km/h", which passes as a
  // number before the unit if "km/h" is listed. word_end then goes on at 6, past the "h".
  if (in_list(unit_symbols, pair) || have_white_list(whole) || have_white_list(lowered(whole))) {
    return a > i + 1 ? a : i + 1;
  }
  return -1;
}

// `text` is `word` with ASCII brackets and must hold a "(". `start` and the bracket index count
// characters, while `rem` counts bytes of `text`.
std::string EnPreProcess::annotated_word_front(const std::string& word, const std::string& text,
                                               const std::vector<std::string>& chars, int start,
                                               const std::string& mode) const {
  // The token carries an annotation: keep the text in front of its first item.
  const int n = static_cast<int>(chars.size());
  const std::vector<std::string> raw = chars_of(word);
  int bracket_at = n;
  for (int i = 0; i < n; ++i) {
    if (chars[static_cast<size_t>(i)] == "(") {
      bracket_at = i;
      break;
    }
  }
  // The first word character lies inside the annotation, as in "?(z:x)" with start 2 and the
  // bracket at 1; going back to 0 keeps the "?" as the word.
  if (bracket_at <= start) start = 0;

  size_t rem = text.find('(') + 1;
  if (text.find(')') != std::string::npos) {
    std::string front;
    bool first = true;
    while (rem != std::string::npos && rem < text.size()) {
      if (first && starts_with_item(text, rem)) {
        first = false;
        const int e = find_index_end("(" + text.substr(rem), start, chars);
        front += join(raw, start, e);
      }
      const size_t next = text.find('(', rem);
      rem = next == std::string::npos ? std::string::npos : next + 1;
    }
    // The text in front of the item may still hold a bracket of its own.
    if (front.empty() || front == word) return word;
    // "read(ing)(z:x)" leaves "read(ing)" here, and the second pass gives "read". The recursion
    // ends because `front` lacks at least the item and so is shorter than `word`.
    const std::string again = normalize_word(front, mode);
    return again.empty() ? word : again;
  }

  while (rem != std::string::npos && rem < text.size() && !starts_with_item(text, rem)) {
    const size_t next = text.find('(', rem);
    rem = next == std::string::npos ? std::string::npos : next + 1;
  }
  if (rem == std::string::npos || rem >= text.size()) return word;
  // With no closing bracket the text before the item is returned as cut, with no second pass:
  // "cat(z:x" gives e = 2 and "cat".
  const int e = find_index_end("(" + text.substr(rem), start, chars);
  const std::string joined = join(raw, start, e);
  return joined.empty() ? word : joined;
}

}  // namespace pre
}  // namespace pev

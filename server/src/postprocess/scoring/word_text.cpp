/*
 * Cleans and splits strings, chooses which spelling of a word record to use, turns letter-index
 * tokens into letters, and edits a word's syllables. The string helpers return copies, while the
 * syllable helpers change the WordInfo in place. In a word, syllables[0] is the holder that
 * carries the phones, and real syllables follow it. positional_fill reads the holder unchecked, so
 * the word must already have one; cut_to_holder provides it and also drops older syllables, which
 * would otherwise stay in front of the appended copy.
 */
#include "postprocess/scoring/word_text.h"

#include <algorithm>

#include "tools/common/common.h"

namespace pev {
namespace scoring {

using vorozeruduv::common::replace_str;

std::vector<std::string> tokens_of(const std::string& text, const std::string& delimiter) {
  std::vector<std::string> out;
  vorozeruduv::common::split(text, out, delimiter, true);
  return out;
}

std::string trimmed(const std::string& text) { return vorozeruduv::common::trim(text); }

std::string remove_markers(const std::string& phones) {
  return replace_str(replace_str(replace_str(phones, ",", ""), "-", ""), "'", "");
}

// Works byte by byte, so `chars` must hold single-byte characters; the bytes of a wider one would
// be removed from other characters too.
std::string remove_chars(const std::string& text, const std::string& chars) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (chars.find(c) == std::string::npos) out += c;
  }
  return out;
}

std::string lower(const std::string& text) {
  std::string out = text;
  vorozeruduv::common::en_to_lower(out);
  return out;
}

std::string without_marks(const std::string& text) {
  // Each of these takes several bytes in UTF-8, so they are removed as whole strings and not
  // through remove_chars.
  static const char* const kWide[] = {"？", "！", "；", "。", "，", "、"};
  std::string out = remove_chars(text, "?!;.,");
  for (const char* mark : kWide) out = vorozeruduv::common::replace_str(out, mark, "");
  return out;
}

std::string clean_key(const std::string& text) { return without_marks(lower(text)); }

std::string spelling_shown(const WordInfo& word) { return word.raw_label.empty() ? word.label : word.raw_label; }

// Differs from spelling_shown in one case: a deleted word without a written form gives an empty
// string here, not its label.
std::string spelling_for_dictionary(const WordInfo& word) {
  return word.err_type == kErrDelete || !word.raw_label.empty() ? word.raw_label : word.label;
}

// Unlike the two above, a word that is not deleted gives its label even when a written form is
// set.
std::string spelling_heard(const WordInfo& word) { return word.err_type == kErrDelete ? word.raw_label : word.label; }

namespace {

bool parse_number(const std::string& text, int& out) {
  // Nine digits at most keep the value at 999999999 or below, which fits a 32-bit int, so the sum
  // below cannot overflow.
  if (text.empty() || text.size() > 9) return false;
  int v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

}  // namespace

// "3" gives 3 and 3, "2_4" gives 2 and 4. On false, `first` may already be written, as for "2_x",
// so callers must ignore both numbers then.
bool parse_index_token(const std::string& token, int& first, int& last) {
  const size_t bar = token.find('_');
  if (bar == std::string::npos) {
    if (!parse_number(token, first)) return false;
    last = first;
    return true;
  }
  if (token.find('_', bar + 1) != std::string::npos) return false;
  return parse_number(token.substr(0, bar), first) && parse_number(token.substr(bar + 1), last);
}

std::string letters_of(const std::string& spelling, const std::string& token) {
  int a = 0, b = 0;
  if (!parse_index_token(token, a, b) || b < a) return std::string();
  const int n = static_cast<int>(spelling.size());
  // With "cat", "2_9" is cut to 2..3 and gives "at", and "0_2" becomes 1..2 and gives "ca". The
  // range is tested again afterwards because cutting can empty it: "5" becomes 5..3.
  a = std::max(a, 1);
  b = std::min(b, n);
  if (a > b) return std::string();
  return spelling.substr(static_cast<size_t>(a - 1), static_cast<size_t>(b - a + 1));
}

std::string reference_phone_string(const WordInfo& word) {
  std::string out;
  if (word.syllables.empty()) return out;
  for (const PhoneInfo& p : word.syllables[0].phones) {
    if (is_reference_phone(p)) out += p.ref_label + " ";
  }
  return trimmed(out);
}

void ensure_holder(WordInfo& word) {
  if (word.syllables.empty()) word.syllables.push_back(default_syllable());
}

void cut_to_holder(WordInfo& word) {
  // With a holder in place the resize can only shrink, so it never adds a syllable that did not
  // come from default_syllable().
  ensure_holder(word);
  word.syllables.resize(1);
}

// Letters of `spelling` by phone position; the last phone takes every
// letter left. An empty spelling has no letters to hand out: the word is
// left as it is.
void positional_fill(WordInfo& word, const std::string& spelling) {
  // Also keeps n - 1 below from wrapping round.
  if (spelling.empty()) return;
  std::vector<PhoneInfo>& phones = word.syllables[0].phones;
  const size_t n = spelling.size();
  for (size_t i = 0; i < phones.size(); ++i) {
    if (i < n) {
      phones[i].phid = std::to_string(i + 1);
      phones[i].ph2alpha = spelling.substr(i, 1);
      // "night" over three phones gives "1" n, "2" i and "3_5" ght. "ox" over three phones gives
      // "1" o, "2" x and again "2" x.
      if (i + 1 == phones.size() && i + 1 < n) {
        phones[i].phid = std::to_string(i + 1) + "_" + std::to_string(n);
        phones[i].ph2alpha = spelling.substr(i);
      }
    } else {
      phones[i].phid = std::to_string(n);
      phones[i].ph2alpha = spelling.substr(n - 1);
    }
  }
  // Comes last: the copy must carry the filled letters, and growing the vector can invalidate
  // `phones`.
  word.syllables.push_back(word.syllables[0]);
}

}  // namespace scoring
}  // namespace pev

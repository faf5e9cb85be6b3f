// Month names next to a day number: "June 3", "3 June", and "May" where it
// names the month rather than being the verb ("May 3", "on may 3").
#include <algorithm>

#include "core/record.h"
#include "pev/preprocess/en/pre.h"
#include "pev/tables/lang_tables.h"

namespace pev {
namespace pre {

namespace {

// Words after which "may" before a day number begins a date ("on may 3",
// "by may 3"): after them it cannot be the verb.
const StringList kDateOpeners = {"on",     "in",    "by", "since", "until",   "till",    "from",
                                 "before", "after", "of", "to",    "through", "between", "during",
                                 "around", "and",   "or", "than",  "for"};

// The last character of a written token, spaces left out (0 when none).
char last_written(const std::string& raw) {
  const std::string t = trimmed(raw);
  return t.empty() ? '\0' : t.back();
}

bool ends_sentence(const std::string& raw) {
  const char c = last_written(raw);
  return c == '.' || c == '!' || c == '?';
}

bool opens_sentence(const std::vector<pev::WordInfo>& words, size_t k) {
  return k == 0 || ends_sentence(words[k - 1].raw_text);
}

// "May 3 of us go?": the sentence goes on after the day number and is a
// question, so a "May" that opens it is the verb.
bool question_goes_on(const std::vector<pev::WordInfo>& words, size_t day) {
  for (size_t k = day; k < words.size(); ++k) {
    if (!ends_sentence(words[k].raw_text)) continue;
    return k > day && last_written(words[k].raw_text) == '?';
  }
  return false;
}

// A year after a date ("May 3, 2020", "3 may 2020").
bool is_year(const pev::WordInfo& word) {
  const std::string& l = word.label;
  if (l.size() != 4 || !std::all_of(l.begin(), l.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  return l[0] == '1' || l[0] == '2';
}

}  // namespace

bool EnPreProcess::names_month(const std::vector<pev::WordInfo>& words, size_t k, size_t day) const {
  if (in_list(month_names, words[k].label)) return true;
  if (lowered(words[k].label) != "may") return false;
  // A mark between them parts the two ("you may, 3 times").
  const size_t first = std::min(k, day);
  const size_t last = std::max(k, day);
  const char between = last_written(words[first].raw_text);
  const bool joined =
      (between >= '0' && between <= '9') || (between >= 'a' && between <= 'z') || (between >= 'A' && between <= 'Z');
  if (!joined) return false;
  if (last + 1 < words.size() && is_year(words[last + 1])) return true;
  const std::string& written = words[k].raw_text;
  const size_t letter = written.find_first_of("Mm");
  if (letter != std::string::npos && written[letter] == 'M') {
    // A capitalised "May" is the month, unless it opens a question.
    return day < k || !(opens_sentence(words, k) && question_goes_on(words, day));
  }
  // Lower case: the month only where the verb cannot stand, at the start
  // of a sentence before the day or after a word that begins a date.
  if (day > k && opens_sentence(words, k)) return true;
  return first > 0 && !ends_sentence(words[first - 1].raw_text) &&
         in_list(kDateOpeners, lowered(words[first - 1].label));
}

}  // namespace pre
}  // namespace pev

// Abbreviations whose full stop belongs to them ("Mr.", "St.", "U.S.",
// "etc."): the stop ends a sentence, falls and pauses only where the
// abbreviation is the last word or, after an abbreviation that is no title,
// before a word that begins with a capital. Their spoken words come from the
// abbreviation tables where the dictionary lacks them.
#include <algorithm>

#include "core/record.h"
#include "pev/preprocess/en/pre.h"
#include "pev/tables/lang_tables.h"

namespace pev {
namespace pre {

namespace {

bool is_ascii_letter(char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'); }

// Letters with a stop after each but the last: "U.S", "a.m", "Ph.D".
bool dotted_initialism(const std::string& body) {
  std::vector<std::string> parts;
  vorozeruduv::common::split(body, parts, ".", false);
  if (parts.size() < 2) return false;
  return std::all_of(parts.begin(), parts.end(), [](const std::string& p) {
    return !p.empty() && p.size() <= 2 && std::all_of(p.begin(), p.end(), is_ascii_letter);
  });
}

}  // namespace

bool EnPreProcess::begins_with_capital(const std::string& text) const {
  for (const auto& ch : chars_of(text)) {
    if (is_value(ch)) return ch.size() == 1 && ch[0] >= 'A' && ch[0] <= 'Z';
  }
  return false;
}

int EnPreProcess::abbreviation_kind(const std::vector<pev::WordInfo>& words, size_t k, std::string& key,
                                    size_t& stop_at) const {
  const std::string& raw = words[k].raw_text;
  // The written word runs from its first to its last value character; its
  // own stop follows right after it, and is no part of an ellipsis.
  const std::vector<std::string> chars = chars_of(raw);
  size_t first = chars.size();
  size_t last = chars.size();
  size_t bytes = 0;
  size_t last_end = 0;
  for (size_t i = 0; i < chars.size(); ++i) {
    bytes += chars[i].size();
    if (!is_value(chars[i])) continue;
    if (first == chars.size()) first = i;
    last = i;
    last_end = bytes;
  }
  if (last == chars.size() || last + 1 >= chars.size() || chars[last + 1] != ".") return kNoAbbreviation;
  if (last + 2 < chars.size() && chars[last + 2] == ".") return kNoAbbreviation;
  std::string body;
  for (size_t i = first; i <= last; ++i) body += chars[i];
  key = lowered(body);
  stop_at = last_end;
  if (key == "no" || key == "nos") {
    // "No. 5" is "number five"; "No." before anything else is the word.
    const bool number_next = k + 1 < words.size() && !words[k + 1].label.empty() && words[k + 1].label[0] >= '0' &&
                             words[k + 1].label[0] <= '9';
    return number_next ? kTitleAbbreviation : kNoAbbreviation;
  }
  // An initial of a name ("J. K. Rowling") ends no sentence before the rest
  // of the name; "I." is the pronoun.
  if (body.size() == 1 && body[0] >= 'A' && body[0] <= 'Z' && body != "I") return kTitleAbbreviation;
  if (key == "st") {
    // "Main St." is a street, "St. Paul" a saint.
    return k > 0 && begins_with_capital(words[k - 1].raw_text) ? kOtherAbbreviation : kTitleAbbreviation;
  }
  if (title_abbreviations.count(key) != 0) return kTitleAbbreviation;
  if (other_abbreviations.count(key) != 0 || dotted_initialism(body)) return kOtherAbbreviation;
  // A dictionary headword written with its stop ("a.m.", "Jan.").
  const std::string& label = words[k].label;
  return !label.empty() && label.back() == '.' ? kOtherAbbreviation : kNoAbbreviation;
}

std::string EnPreProcess::stop_text(const std::vector<pev::WordInfo>& words, size_t k, const std::string& mode,
                                    bool* abbreviation) const {
  if (abbreviation != nullptr) *abbreviation = false;
  const std::string& raw = words[k].raw_text;
  if (mode == "phoneme") return raw;
  std::string key;
  size_t stop_at = 0;
  const int kind = abbreviation_kind(words, k, key, stop_at);
  if (kind == kNoAbbreviation) return raw;
  if (abbreviation != nullptr) *abbreviation = true;
  const bool ends = k + 1 == words.size() || (kind == kOtherAbbreviation && begins_with_capital(words[k + 1].raw_text));
  if (ends) return raw;
  // The stop is the abbreviation's own: what follows it still counts ("St.,").
  return raw.substr(0, stop_at) + raw.substr(stop_at + 1);
}

void EnPreProcess::mark_stops(std::vector<pev::WordInfo>& words, const std::string& mode) const {
  for (size_t k = 0; k < words.size(); ++k) {
    const std::string text = stop_text(words, k, mode);
    if (has_stop(text)) mark_stop_prosody(words[k], text);
  }
}

bool EnPreProcess::read_abbreviation(pev::WordInfo& word, const std::vector<pev::WordInfo>& words, size_t i) const {
  std::string key;
  size_t stop_at = 0;
  const int kind = abbreviation_kind(words, i, key, stop_at);
  if (kind == kNoAbbreviation) return false;
  // The dictionary's own entry of the abbreviation with its stop ("mr.").
  const std::string& label = words[i].label;
  if (!label.empty() && label.back() == '.' && all_words.count(label) != 0) return false;
  const StringMap& table = kind == kTitleAbbreviation ? title_abbreviations : other_abbreviations;
  const auto row = table.find(key);
  if (row == table.end()) return false;
  word.ref_phoneme.clear();
  word.candidates.clear();
  word.has_candidates = false;
  for (const auto& reading : value_alternatives(row->second)) {
    std::vector<std::string> spoken;
    vorozeruduv::common::split(reading, spoken, " ", true);
    if (!spoken.empty()) word.candidates.push_back(std::move(spoken));
  }
  word.has_candidates = !word.candidates.empty();
  return word.has_candidates;
}

}  // namespace pre
}  // namespace pev

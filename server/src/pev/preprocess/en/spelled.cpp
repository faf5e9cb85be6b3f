// Words said letter by letter and signs said as words: an acronym the
// dictionary lacks ("FAQ", "WWF", "www") is spelled by its letters' names,
// and "&" between letters or words is said "and" ("Q&A", "AT&T", "R&D").
#include <algorithm>

#include "core/record.h"
#include "pev/dict/zipdict.h"
#include "pev/preprocess/en/pre.h"
#include "pev/tables/lang_tables.h"

namespace pev {
namespace pre {

namespace {

// Longest acronym spelled; longer runs of capitals are words in capitals.
constexpr size_t kMaxAcronymLetters = 8;

bool is_upper(char ch) { return ch >= 'A' && ch <= 'Z'; }
bool is_lower(char ch) { return ch >= 'a' && ch <= 'z'; }
bool is_vowel(char ch) {
  const char c = static_cast<char>(ch | 0x20);
  return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u';
}

bool all_upper(const std::string& s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_upper); }

// Letters that can be said as one word: a vowel, and no more than two
// consonants in a row ("FAQ", "DIY"; not "WWF", "HTML").
bool sayable(const std::string& letters) {
  if (letters.size() < 3 || std::none_of(letters.begin(), letters.end(), is_vowel)) return false;
  size_t run = 0;
  for (const char ch : letters) {
    run = is_vowel(ch) || (ch | 0x20) == 'y' ? 0 : run + 1;
    if (run > 2) return false;
  }
  return true;
}

std::vector<std::string> letter_words(const std::string& letters) {
  std::vector<std::string> out;
  for (const char ch : letters) out.emplace_back(1, static_cast<char>(ch | 0x20));
  return out;
}

}  // namespace

bool EnPreProcess::read_acronym(pev::WordInfo& word, const std::string& written, const pev::dict::ZipDict& dict,
                                const std::string& mode) const {
  // "FAQ", "FAQs" (the last letter in the plural: "q's"), "FAQ's" (its
  // clitic is said after the letters), "www".
  std::string letters = written;
  const size_t clitic = letters.find('\'');
  if (clitic != std::string::npos) letters.erase(clitic);
  bool plural = false;
  if (letters.size() > 2 && letters.back() == 's' && all_upper(letters.substr(0, letters.size() - 1))) {
    plural = clitic == std::string::npos;
    letters.pop_back();
  }
  if (letters.size() < 2 || letters.size() > kMaxAcronymLetters) return false;
  if (!std::all_of(letters.begin(), letters.end(), [](char ch) { return is_upper(ch) || is_lower(ch); })) return false;
  const bool capitals = all_upper(letters);
  const bool no_vowel =
      std::none_of(letters.begin(), letters.end(), [](char ch) { return is_vowel(ch) || (ch | 0x20) == 'y'; });
  if (!capitals && !no_vowel) return false;
  std::vector<std::string> spelled = letter_words(letters);
  if (plural) spelled.back() += "'s";
  if (!std::all_of(spelled.begin(), spelled.end(), [this](const std::string& l) { return all_words.count(l) != 0; })) {
    return false;
  }
  word.candidates.assign(1, spelled);
  word.has_candidates = true;
  // An acronym also said as a word ("FAQ" as "fak") keeps the phones of
  // its sub-word units as a further pronunciation; recite says the letters.
  if (capitals && mode != "recite" && sayable(letters)) {
    const std::string as_letters = reading_phones(dict, spelled);
    const std::string as_word = subword_phones(lowered(letters) + (plural ? "s" : ""));
    if (!as_letters.empty() && !as_word.empty()) {
      std::vector<std::string> alternatives;
      vorozeruduv::common::split(as_letters, alternatives, "|", true);
      alternatives.push_back(as_word);
      for (auto& a : alternatives) a = with_clitic(word, a);
      word.ref_phoneme = vorozeruduv::common::merge_vec(alternatives, "|");
    }
  }
  return true;
}

bool EnPreProcess::read_joined_by_sign(pev::WordInfo& word, const std::string& written) const {
  // "Q&A", "AT&T", "R&D", "rock&roll": the parts with "and" between them.
  if (written.find('&') == std::string::npos) return false;
  std::vector<std::string> parts;
  vorozeruduv::common::split(written, parts, "&", false);
  if (parts.size() < 2 || parts.size() > kMaxAcronymLetters) return false;
  std::vector<std::string> reading;
  for (size_t p = 0; p < parts.size(); ++p) {
    const std::string& part = parts[p];
    if (part.empty()) return false;
    if (p > 0) reading.push_back(spoken_signs.at("&"));
    const std::string low = lowered(part);
    if (all_upper(part) && part.size() <= kMaxAcronymLetters) {
      for (const auto& l : letter_words(part)) reading.push_back(l);
    } else if (all_words.count(low) != 0) {
      reading.push_back(low);
    } else if (vorozeruduv::common::is_number(part)) {
      const std::vector<std::string> numbers = number_to_string(part);
      if (numbers.empty()) return false;
      std::vector<std::string> spoken;
      vorozeruduv::common::split(numbers.front(), spoken, " ", true);
      reading.insert(reading.end(), spoken.begin(), spoken.end());
    } else {
      return false;
    }
  }
  word.ref_phoneme.clear();
  word.candidates.assign(1, reading);
  word.has_candidates = true;
  return true;
}

}  // namespace pre
}  // namespace pev

// True-casing of recognised English (or Russian) text: known words get their
// written form from a word list, and sentence starts get a capital.
#pragma once

#include <istream>
#include <map>
#include <string>

namespace asr {

class TrueCaser {
 public:
  TrueCaser();

  // Stores the language ("ru-RU" selects the Russian rules, anything else
  // the English ones), then reads the word list: per line the first
  // blank-separated field is a word in its true case, filed under its lower
  // case form (the toolkit's en_to_lower; under the Russian rules Cyrillic
  // capitals are lowered too) unless that is the word itself.
  // pev::kOk, or pev::kErrFailed after a message on standard output when the
  // file cannot be opened.
  int load(const char* path, const std::string& language);
  int load(std::istream& in, const std::string& language);

  // The true-cased text: tokens (separators spaced off) take their written
  // form when `use_dict` is set and they are longer than one byte; the first
  // token and every token after ".", "?" or "!" get a capital; tokens are
  // joined by single spaces and separators glued back to the token before.
  std::string process(const std::string& text, const bool& use_dict) const;

  // A copy with one space before every separator character.
  std::string add_space(const std::string& text) const;
  // Removes every space directly followed by a separator.
  void subtract_space(std::string& text) const;
  // Upper-cases the word's first letter when it is a small Cyrillic letter.
  void to_upper_ru_first(std::string& word) const;

  const std::map<std::string, std::string>& dictionary() const { return dictionary_; }

 private:
  bool is_separator(char c) const { return separators_.find(c) != std::string::npos; }
  bool russian() const { return language_ == "ru-RU"; }
  // The key a word is filed under.
  std::string lower_key(const std::string& word) const;
  void capitalise(std::string& token) const;

  std::map<std::string, std::string> dictionary_;  // lower-case key -> written form
  std::string language_;
  std::string separators_;
  std::map<std::string, std::string> cyrillic_capitals_;  // capital -> small letter
};

}  // namespace asr

// Table-driven edits of recognised text: removal of listed profanity and
// listed string replacements.
#pragma once

#include <istream>
#include <map>
#include <string>
#include <vector>

namespace asr {

// Characters that may stand next to a whole word in profanity removal.
constexpr const char kProfanitySeparators[] = ",.?_:!-; ";

class Profanity {
 public:
  explicit Profanity(std::string separators = kProfanitySeparators) : separators_(std::move(separators)) {}

  // Appends every line of the list (exactly as read, duplicates kept).
  // Always pev::kOk; a file that cannot be opened adds nothing.
  int load(const char* path);
  int load(std::istream& in);

  // Removes every listed entry from `text` until none is left, also where a
  // removal joins the text around it into a new occurrence. With
  // `inside_words` an entry is cut wherever it occurs (Chinese text);
  // otherwise only where it stands as a whole word, and the separators
  // around it stay. Empty entries are ignored. Always pev::kOk.
  int process(std::string& text, bool inside_words) const;

  // True when `entry` (non-empty) occurs in `text` as a whole word: at the
  // start or after a separator, and at the end or before a separator.
  bool is_word(const std::string& text, const std::string& entry) const;

  const std::vector<std::string>& words() const { return words_; }

 private:
  // Position of the first whole-word occurrence at or after `from`.
  size_t find_word(const std::string& text, const std::string& entry, size_t from) const;
  bool is_separator(char c) const { return separators_.find(c) != std::string::npos; }

  std::vector<std::string> words_;
  std::string separators_;
};

class Replaces {
 public:
  // Reads lines "find<TAB>replacement" (exactly one tab; a later line for the
  // same text wins). Always pev::kOk; a file that cannot be opened adds
  // nothing.
  int load(const char* path);
  int load(std::istream& in);

  // Applies every entry in ascending key order, each to the result of the
  // ones before; a replacement is never searched again by its own entry.
  // Always pev::kOk.
  int process(std::string& text) const;

  const std::map<std::string, std::string>& table() const { return table_; }

 private:
  std::map<std::string, std::string> table_;
};

}  // namespace asr

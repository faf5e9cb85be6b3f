// Working state of one call of the Mandarin driver (internal to the
// driver's sources).
#pragma once

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/record.h"
#include "pev/preprocess/zh/numbers.h"
#include "pev/preprocess/zh/pre.h"
#include "pev/preprocess/zh/zh_util.h"

namespace pev {
namespace pre {

// Working state of one driver call.
struct ZhPreProcess::Call {
  Call(const std::string& t, const std::string& m, const Pronunciations& p, const std::vector<std::string>& c,
       const std::string& d)
      : text(t), mode(m), pronunciations(p), clause_signs(c), dict_input(d), phoneme(m == "phoneme") {}

  const std::string& text;  // as given to the call (before user pronunciations)
  const std::string& mode;
  const Pronunciations& pronunciations;
  const std::vector<std::string>& clause_signs;
  const std::string& dict_input;
  const bool phoneme;
  const CharMap* char_map = nullptr;
  const std::vector<std::string>* units = nullptr;  // the recogniser's phone units, or null

  std::string written;  // the text with full-width letters and digits as ASCII
  std::string input;    // after user pronunciations
  std::vector<std::string> tokens;
  std::map<size_t, zh::NumberReading> numbers;  // token index -> how the number is said
  std::set<size_t> foreign;                     // tokens that are words of another script
  std::string norm_text;
  // Places in norm_text where the front end is cut: a number or a foreign
  // word stood there, and no segmented word may span it.
  std::vector<size_t> cuts;
  std::vector<bool> blank_is_newline;
  std::deque<std::string> brackets;
  std::vector<std::string> pinyins;
  std::vector<std::string> seg_words;
  std::vector<std::string> unknown;
  size_t py = 0;            // pinyin cursor
  size_t seg = 0;           // current segmented word
  long seg_count = 0;       // its characters still to consume
  long consumed = 0;        // characters consumed in it
  bool cut = false;         // a blank split the current segmented word
  size_t placeholders = 0;  // unknown characters met so far
  std::string leading, trailing;
  Records words;  // the records of this call

  const std::string* item() const { return py < pinyins.size() ? &pinyins[py] : nullptr; }
  bool item_is(const std::string& token) const { return py < pinyins.size() && pinyins[py] == token; }
  // Moves the pinyin cursor; each move consumes a character of the segment.
  void next_item() {
    ++py;
    ++consumed;
  }
  void attach(const std::string& s) { (words.empty() ? leading : words.back().raw_text) += s; }
  bool is_unknown(const std::string& token) const {
    return std::find(unknown.begin(), unknown.end(), token) != unknown.end();
  }
  void start_segment(size_t index) {
    seg = index;
    seg_count = index < seg_words.size() ? static_cast<long>(zh::chars_of(seg_words[index]).size()) : 0;
    consumed = 0;
    cut = false;
  }
};

}  // namespace pre
}  // namespace pev

// Word operations of the English number normaliser: spacing punctuation off
// and back, cutting into words and gathering number words into groups.
#include "asrpost/ennum/en_num.h"

namespace {

const char kNull[] = "<null>";

}  // namespace

// If a comma is one of the marks, "one, two" becomes "one , two", which split_words_by_space then
// cuts into three words. A blank goes only before a mark, never after it.
std::string En_num::add_space(const std::string& text) const {
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  for (char c : text) {
    if (punctuation_marks_.find(c) != std::string::npos) out += ' ';
    out += c;
  }
  return out;
}

std::vector<std::string> En_num::split_words_by_space(const std::string& text) const {
  // Like reading words separated by single blanks: a blank at the very end
  // closes the last word and opens none.
  std::vector<std::string> words;
  // Two blanks in a row give an empty word between them: "a  b" yields "a", "" and "b".
  // correct_punctuation counts such empty words as marks.
  size_t start = 0;
  while (start < text.size()) {
    const size_t blank = text.find(' ', start);
    if (blank == std::string::npos) {
      words.emplace_back(text, start, std::string::npos);
      break;
    }
    words.emplace_back(text, start, blank - start);
    start = blank + 1;
  }
  return words;
}

void En_num::correct_punctuation(std::vector<std::string>& words) const {
  // A punctuation token between two number words splits no number.
  for (size_t i = 1; i + 1 < words.size();) {
    const std::string& w = words[i];
    const bool mark = w.empty() || punctuation_marks_.find(w) != std::string::npos;
    const std::string& left = words[i - 1];
    const std::string& right = words[i + 1];
    const bool left_ok = is_number(left) || is_scale(left) || left == "point";
    const bool right_ok = is_number(right) || is_scale(right);
    if (mark && left_ok && right_ok) {
      // The index stays put, because the right neighbour has just moved into this slot and needs
      // its own check. The references above are invalid after the erase and are bound again on the
      // next pass.
      words.erase(words.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
}

std::vector<std::string> En_num::digital_grouping(const std::vector<std::string>& words) const {
  std::vector<std::string> groups;
  if (words.empty()) return groups;
  groups.push_back(words[0]);
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string& w = words[i];
    const std::string& prev = words[i - 1];
    const bool prev_numeric = is_number(prev) || is_scale(prev);
    const bool numeric = is_number(w) || is_scale(w) || is_ordinal(w);
    // A blank inside the last group means it already holds several words, which carries a run past
    // a connector. With "and" as connector, "one hundred and five" adds "and" through `connects`;
    // "five" then joins although its predecessor is not numeric.
    const bool joins_run = (prev_numeric || groups.back().find(' ') != std::string::npos) && numeric;
    const bool connects =
        i + 1 < words.size() && is_connector(w) && prev_numeric && (is_number(words[i + 1]) || is_scale(words[i + 1]));
    if (joins_run || connects) {
      groups.back() += ' ';
      groups.back() += w;
    } else {
      groups.push_back(w);
    }
  }
  return groups;
}

std::string En_num::joint_str(const std::vector<std::string>& groups) const {
  std::string out;
  for (const std::string& g : groups) {
    if (g == kNull || g == " ") continue;
    if (out.empty()) {
      out = g;
    } else {
      out += ' ';
      out += g;
    }
  }
  return out;
}

void En_num::subtract_space(std::string& text) const {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Only the blank directly before a mark goes, so a blank that add_space doubled shrinks back
    // to one.
    if (text[i] == ' ' && i + 1 < text.size() && punctuation_marks_.find(text[i + 1]) != std::string::npos) continue;
    out += text[i];
  }
  text.swap(out);
}

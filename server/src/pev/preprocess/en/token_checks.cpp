// Sentence ends, stop marks and small token tests.
#include "core/record.h"
#include "pev/preprocess/en/pre.h"

namespace pev {
namespace pre {

namespace {

// The length test comes first because the unsigned subtraction would wrap for a text shorter than
// the suffix.
bool text_ends_with(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A longer run gets no split attempt at all, which also bounds the substring lookups made for one
// run.
constexpr size_t kMaxSplitBytes = 100;

// Plain ASCII ranges: the bytes of a multi-byte UTF-8 character are neither digits nor lower-case
// letters, whatever the locale.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }

}  // namespace

bool EnPreProcess::has_stop(const std::string& token) const {
  const std::string s = lowered(trimmed(token));
  if (s.empty()) return false;
  if (s.back() == '.' || token.find("…") != std::string::npos) {
    static const char* const kEndMarks[] = {"…", "……", "...", "......", "."};
    // The token ends with one of the marks ("U.S." ends with a stop too).
    for (const char* mark : kEndMarks) {
      if (text_ends_with(s, mark)) return true;
    }
    return false;
  }
  // Full-width marks are not listed, so "why？" has no stop here although is_sent_end can accept it
  // through sent_end_punctuations.
  static const char* const kSingleMarks[] = {",", "!", ";", "—", ":", "·", "?"};
  for (const char* mark : kSingleMarks) {
    if (text_ends_with(s, mark)) return true;
  }
  return false;
}

bool EnPreProcess::is_sent_end(const std::string& word, const std::vector<std::string>& clause_signs,
                               const std::string& mode) const {
  // Only the punctuation after the word's last letter, digit or unit sign
  // can end a sentence: the point of "3.5," or the comma of "1,000." does not.
  std::string tail = word;
  const std::vector<std::string> chars = chars_of(word);
  // Walks back to the last value character and keeps what follows: "3.5," leaves "," and "3.5."
  // leaves ".". A word without such a character, like "?", stays whole as its own tail.
  for (size_t k = chars.size(); k-- > 0;) {
    if (!is_value(chars[k])) continue;
    tail.clear();
    for (size_t m = k + 1; m < chars.size(); ++m) tail += chars[m];
    break;
  }
  // The caller's clause signs replace the sentence rule here, so neither the ellipsis test nor
  // sent_end_punctuations is reached.
  if ((mode == "chapter" || mode == "freedom") && !clause_signs.empty()) {
    for (const auto& mark : clause_signs) {
      if (mark.empty() || tail.find(mark) != std::string::npos) return true;
    }
    return false;
  }
  // Must come before the test for a final stop, since "wait..." also ends with one.
  if (word.find("...") != std::string::npos) return false;
  if (!tail.empty() && tail.back() == '.') return true;
  // The mark may stand anywhere in the tail, so a closing quote after the stop does not hide the
  // sentence end.
  for (const auto& mark : sent_end_punctuations) {
    if (mark.empty() || tail.find(mark) != std::string::npos) return true;
  }
  return false;
}

bool EnPreProcess::need_single(const std::string& token) const {
  static const char* const kMarks[] = {" ", ",", ".", "?", "!", "，", "。", "？", "！"};
  if (token.empty()) return true;
  const std::vector<std::string> chars = chars_of(token);
  if (chars.empty()) return false;  // not valid UTF-8: not punctuation
  for (const auto& c : chars) {
    bool mark = false;
    for (const char* m : kMarks) {
      if (c == m) {
        mark = true;
        break;
      }
    }
    if (!mark) return false;
  }
  return true;
}

// Accepts a token such as "3d" whose parts are all headwords, with at least one number and one
// word. What pieces holds on refusal depends on the stage: nothing after an illegal character, the
// raw runs when a word cannot be split, otherwise the final parts.
bool EnPreProcess::is_legal_by_number_with_alpha(const std::string& token, std::vector<std::string>& pieces) const {
  pieces.clear();
  for (const char c : token) {
    if (c != '\'' && !is_digit(c) && !is_lower(c)) return false;
  }
  size_t i = 0;
  while (i < token.size()) {
    size_t j = i + 1;
    if (is_digit(token[i])) {
      while (j < token.size() && (is_digit(token[j]) || token[j] == '\'')) ++j;
    } else {
      while (j < token.size() && !is_digit(token[j])) ++j;
    }
    pieces.push_back(token.substr(i, j - i));
    i = j;
  }

  std::vector<std::string> output;
  bool has_number = false;
  bool has_word = false;
  for (const auto& run : pieces) {
    if (vorozeruduv::common::is_number(run)) {
      // A listed number of one or two digits stays whole. Others are cut into digits: "2024" gives
      // "2", "0", "2", "4".
      if (run.size() < 3 && all_words.count(run) != 0) {
        output.push_back(run);
      } else {
        for (const char c : run) output.emplace_back(1, c);
      }
      has_number = true;
    } else if (all_words.count(run) != 0) {
      output.push_back(run);
      has_word = true;
    } else {
      bool cut_found = false;
      // Two headwords are never this long together.
      const size_t first_cut = run.size() <= kMaxSplitBytes ? run.size() - 1 : 0;
      // Cuts are tried from the right, so the longest left headword wins: "notebook" is tried at
      // 7, 6, 5 and then 4, giving "note" and "book". The left part has at least two bytes; the
      // right part may have one.
      for (size_t cut = first_cut; cut >= 2; --cut) {
        const std::string left = run.substr(0, cut);
        const std::string right = run.substr(cut);
        if (all_words.count(left) != 0 && all_words.count(right) != 0) {
          output.push_back(left);
          output.push_back(right);
          has_word = true;
          cut_found = true;
          break;
        }
      }
      if (!cut_found) return false;
    }
  }
  pieces = std::move(output);
  if (!has_number || !has_word) return false;
  // Single digits were added above without a lookup, so they are checked here.
  for (const auto& p : pieces) {
    if (all_words.count(p) == 0) return false;
  }
  return true;
}

// Fills ref_text in place. In "phoneme" mode it comes from raw_text and the phone list, and the
// label fields are not consulted.
void EnPreProcess::de_symbol(const std::vector<std::string>& phones, std::vector<pev::WordInfo>& words,
                             const std::string& mode) const {
  for (auto& w : words) {
    if (mode == "phoneme") {
      w.ref_text = normalize_phoneme(phones, w.raw_text, "", false);
    } else if (!w.norm_text.empty()) {
      w.ref_text = w.norm_text;
    } else if (!w.alt_label.empty()) {
      w.ref_text = w.alt_label;
    } else {
      w.ref_text = w.label;
    }
  }
}

bool EnPreProcess::ends_with(const std::string& text, const std::string& suffix) const {
  if (text.empty() || suffix.empty()) return true;
  // Without this test a text one byte shorter than the suffix would match: rfind returns npos, and
  // the size difference wraps to the same value.
  if (text.size() < suffix.size()) return false;
  return text.rfind(suffix) == text.size() - suffix.size();
}

}  // namespace pre
}  // namespace pev

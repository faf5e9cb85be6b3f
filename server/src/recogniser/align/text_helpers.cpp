// Recognised text helpers: punctuation carried from an earlier display text,
// phrase counting, suffix test and the initial-final split test.
#include <utility>
#include <vector>

#include "core/lang.h"
#include "recogniser/align/aligner.h"
#include "tools/common/common.h"

namespace d2azer {

namespace {

using Mark = std::pair<std::string, size_t>;  // a mark and the letters before it

bool is_en_mark(char c) { return c == ',' || c == '.' || c == '?' || c == '!'; }
bool is_en_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '\''; }

bool is_zh_mark(const std::string& ch) { return ch == "，" || ch == "。" || ch == "？" || ch == "！"; }

std::string en_key(const std::string& text) {
  std::string key;
  for (char c : text) {
    if (is_en_mark(c) || c == ' ') continue;
    key += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return key;
}

std::vector<std::string> characters(const std::string& text) {
  std::vector<std::string> out;
  vorozeruduv::common::Utf8Spliter spliter;
  if (spliter.split_char(text, out, "") != 0) out.clear();
  return out;
}

std::string zh_key(const std::vector<std::string>& chars) {
  std::string key;
  for (const std::string& ch : chars) {
    if (!is_zh_mark(ch) && ch != " ") key += ch;
  }
  return key;
}

bool key_continues(const std::string& earlier_key, const std::string& current_key) {
  return !earlier_key.empty() && current_key.compare(0, earlier_key.size(), earlier_key) == 0;
}

std::string carry_en_marks(const std::string& earlier, const std::string& current) {
  std::vector<Mark> marks;
  if (earlier.size() >= 3) {
    size_t letters = is_en_letter(earlier[0]) ? 1 : 0;
    for (size_t j = 1; j + 1 < earlier.size(); ++j) {
      if (is_en_mark(earlier[j])) marks.emplace_back(std::string(1, earlier[j]), letters);
      if (is_en_letter(earlier[j])) ++letters;
    }
  }
  std::string out;
  size_t n = 0, k = 0;
  char last = 0;
  for (char c : current) {
    if (is_en_letter(c)) {
      out += c;
      ++n;
      last = c;
      if (k < marks.size() && marks[k].second == n) {
        out += marks[k].first;
        last = marks[k].first[0];
        ++k;
      }
    } else if (c == ' ') {
      out += c;
    } else if (!is_en_mark(last)) {
      out += c;
    }
  }
  return out;
}

std::string carry_zh_marks(const std::vector<std::string>& earlier, const std::vector<std::string>& current) {
  std::vector<Mark> marks;
  if (earlier.size() >= 3) {
    size_t chinese = vorozeruduv::common::is_chinese(earlier[0]) ? 1 : 0;
    for (size_t j = 1; j + 1 < earlier.size(); ++j) {
      if (is_zh_mark(earlier[j])) marks.emplace_back(earlier[j], chinese);
      if (vorozeruduv::common::is_chinese(earlier[j])) ++chinese;
    }
  }
  std::string out, last;
  size_t n = 0, k = 0;
  for (const std::string& ch : current) {
    if (vorozeruduv::common::is_chinese(ch)) {
      out += ch;
      ++n;
      last = ch;
      if (k < marks.size() && marks[k].second == n) {
        out += marks[k].first;
        last = marks[k].first;
        ++k;
      }
    } else if (!is_zh_mark(last)) {
      out += ch;
    }
  }
  return out;
}

}  // namespace

std::string Aligner::update_post_output(const std::string& earlier, const std::string& current,
                                        const std::string& lang) {
  if (pev::util::Lang::is_en(lang)) {
    if (!key_continues(en_key(earlier), en_key(current))) return current;
    return carry_en_marks(earlier, current);
  }
  if (pev::util::Lang::normalize(lang) == "zh-cmn-Hans-CN") {
    const std::vector<std::string> before = characters(earlier), now = characters(current);
    if (!key_continues(zh_key(before), zh_key(now))) return current;
    return carry_zh_marks(before, now);
  }
  return std::string();
}

namespace {

// Position of the first occurrence of `phrase` in `text` at or after `from`
// that is a whole token (text start or a space before it, text end or a
// space after it), or npos.
size_t find_token(const std::string& text, const std::string& phrase, size_t from) {
  for (size_t at = text.find(phrase, from); at != std::string::npos; at = text.find(phrase, at + 1)) {
    const size_t end = at + phrase.size();
    if ((at == 0 || text[at - 1] == ' ') && (end == text.size() || text[end] == ' ')) return at;
  }
  return std::string::npos;
}

}  // namespace

// Counts the whole-token occurrences of `phrase` and removes each one it
// counts from `text`. A phrase found inside a longer token ("g" in "ng", "ab"
// in "xab") is neither counted nor removed: a phone or word is never counted
// again inside a longer one, and no longer token is cut by a removal.
int Aligner::count_number(std::string& text, const std::string& phrase) {
  if (text.empty() || phrase.empty()) return 0;
  int count = 0;
  for (size_t at = find_token(text, phrase, 0); at != std::string::npos; at = find_token(text, phrase, at)) {
    text.erase(at, phrase.size());
    ++count;
  }
  return count;
}

bool Aligner::ends_with(const std::string& text, const std::string& suffix) {
  if (text.empty() || suffix.empty()) return true;
  if (text.size() < suffix.size()) return false;
  const size_t at = text.rfind(suffix);
  return at != std::string::npos && at + suffix.size() == text.size();
}

bool Aligner::is_need_process(const std::vector<std::string>& readings) {
  std::vector<std::string> pieces;
  for (const std::string& reading : readings) {
    vorozeruduv::common::split(reading, pieces, " ", true);
    if (pieces.size() != 2) return false;
  }
  return true;
}

}  // namespace d2azer

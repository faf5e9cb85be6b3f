#include "asrpost/text/filters.h"

#include <fstream>

#include "tools/common/common.h"
#include "tools/common/status.h"

namespace asr {

namespace {

// Removes `entry` from `text` until no occurrence is left: each byte is
// appended to the result, and an occurrence that the result ends with is
// dropped at once, so text joined across a removal point is found too.
std::string cut_everywhere(const std::string& text, const std::string& entry) {
  std::string out;
  out.reserve(text.size());
  const size_t n = entry.size();
  for (char c : text) {
    out.push_back(c);
    if (out.size() >= n && out.compare(out.size() - n, n, entry) == 0) out.resize(out.size() - n);
  }
  return out;
}

}  // namespace

int Profanity::load(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return pev::kOk;
  return load(in);
}

int Profanity::load(std::istream& in) {
  std::string line;
  while (std::getline(in, line)) words_.push_back(line);
  return pev::kOk;
}

size_t Profanity::find_word(const std::string& text, const std::string& entry, size_t from) const {
  if (entry.empty()) return std::string::npos;
  for (size_t pos = text.find(entry, from); pos != std::string::npos; pos = text.find(entry, pos + 1)) {
    const size_t end = pos + entry.size();
    const bool starts = pos == 0 || is_separator(text[pos - 1]);
    const bool ends = end == text.size() || is_separator(text[end]);
    if (starts && ends) return pos;
  }
  return std::string::npos;
}

bool Profanity::is_word(const std::string& text, const std::string& entry) const {
  return find_word(text, entry, 0) != std::string::npos;
}

int Profanity::process(std::string& text, bool inside_words) const {
  // Every removal shortens the text, so the passes end.
  bool changed = true;
  while (changed) {
    changed = false;
    for (const std::string& entry : words_) {
      if (entry.empty() || text.size() < entry.size()) continue;
      if (inside_words) {
        if (text.find(entry) == std::string::npos) continue;
        text = cut_everywhere(text, entry);
        changed = true;
        continue;
      }
      // The separators around a removed word stay, so the search resumes
      // where the word was.
      for (size_t pos = find_word(text, entry, 0); pos != std::string::npos; pos = find_word(text, entry, pos)) {
        text.erase(pos, entry.size());
        changed = true;
      }
    }
  }
  return pev::kOk;
}

int Replaces::load(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return pev::kOk;
  return load(in);
}

int Replaces::load(std::istream& in) {
  std::string line;
  std::vector<std::string> fields;
  while (std::getline(in, line)) {
    if (line.find('\t') == std::string::npos) continue;
    vorozeruduv::common::split(line, fields, "\t", false);
    if (fields.size() == 2) table_[fields[0]] = fields[1];
  }
  return pev::kOk;
}

int Replaces::process(std::string& text) const {
  for (const auto& kv : table_) {
    if (kv.first.empty() || text.find(kv.first) == std::string::npos) continue;
    text = vorozeruduv::common::replace_str(text, kv.first, kv.second);
  }
  return pev::kOk;
}

}  // namespace asr

/*
 * Parses tab-separated token and id lines into two maps and answers lookups in both directions.
 * Loading by path only opens the file and hands the stream to the other overload, which adds to
 * what the maps already hold, since nothing is cleared. Word lookup falls back on the unknown
 * token, which a load resets after its last line, so a custom one must be set after loading. The
 * punctuation rules are a separate table that loading leaves alone.
 */
#include "asrpost/punc/vocab.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "tools/common/common.h"
#include "tools/common/log.h"
#include "tools/common/status.h"

namespace punc {

namespace {

// A decimal int; trailing blanks or a carriage return are allowed.
bool parse_id(const std::string& text, int& out) {
  if (text.empty()) return false;
  // strtol reports overflow through errno but never clears it, so a stale ERANGE would reject a
  // good number.
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str() || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
  // "3\r" passes, while "3x" fails on the leftover letter.
  for (; *end != '\0'; ++end) {
    if (*end != ' ' && *end != '\r') return false;
  }
  out = static_cast<int>(v);
  return true;
}

}  // namespace

int Vocab::load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    vorozeruduv::common::error("open dict error: " + path);
    return pev::kErrFailed;
  }
  return load(in);
}

int Vocab::load(std::istream& in) {
  std::string line;
  std::vector<std::string> fields;
  int id = 0;
  while (std::getline(in, line)) {
    vorozeruduv::common::split(line, fields, "\t", true);
    if (fields.size() != 2 || !parse_id(fields[1], id)) {
      vorozeruduv::common::warn("warning: invalid line: " + line + " ");
      continue;
    }
    token_to_id[fields[0]] = id;
    id_to_token[id] = fields[0];
  }
  unknown_token = "<UNK>";
  return pev::kOk;
}

std::string Vocab::idx2word(int id) const {
  auto it = id_to_token.find(id);
  return it == id_to_token.end() ? std::string() : it->second;
}

int Vocab::word2idx(const std::string& word) const {
  auto it = token_to_id.find(word);
  if (it != token_to_id.end()) return it->second;
  it = token_to_id.find(unknown_token);
  return it == token_to_id.end() ? 0 : it->second;
}

void Vocab::update_punc_rules(const std::map<std::string, std::string>& rules) {
  for (const auto& kv : rules) punc_rules[kv.first] = kv.second;
}

}  // namespace punc

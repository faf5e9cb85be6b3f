// Resource files and numeral tables of the Chinese number normaliser.
#include <fstream>
#include <sstream>

#include "asrpost/cnnum/cn_num.h"
#include "tools/common/common.h"
#include "tools/common/status.h"

namespace asr {

namespace {

// Runs `read` over the file, or does nothing when it cannot be opened.
template <class Read>
int with_file(const char* path, Read read) {
  std::ifstream in(path, std::ios::binary);
  if (in) read(in);
  return pev::kOk;
}

// Non-empty lines, exactly as read.
void read_lines(std::istream& in, std::vector<std::string>& out, std::unordered_set<std::string>& set) {
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    out.push_back(line);
    set.insert(line);
  }
}

struct KeyValue {
  const char* key;
  int64_t value;
};

const KeyValue kDigits[] = {{"zero", 0}, {"one", 1},  {"two_yao", 1}, {"two", 2},   {"two_liang", 2}, {"three", 3},
                            {"four", 4}, {"five", 5}, {"six", 6},     {"seven", 7}, {"eight", 8},     {"nine", 9}};
const KeyValue kUnits[] = {{"ten", 10}, {"hundred", 100}, {"thousand", 1000}};
const char* const kSeparators[] = {"year", "mouth", "day", "number", "hour", "spot", "minute", "second"};

}  // namespace

CnNum::CnNum() : operator_chars("=≈≤≡≠≥<>+-×÷/") {}

int CnNum::load(const char* path) {
  return with_file(path, [this](std::istream& in) { load(in); });
}
int CnNum::load_one_word(const char* path) {
  return with_file(path, [this](std::istream& in) { load_one_word(in); });
}
int CnNum::load_name(const char* path) {
  return with_file(path, [this](std::istream& in) { load_name(in); });
}
int CnNum::load_special_charater(const char* path) {
  return with_file(path, [this](std::istream& in) { load_special_charater(in); });
}
int CnNum::load_zh_word(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (in) return load_zh_word(in);
  set_map();
  return pev::kOk;
}

int CnNum::load(std::istream& in) {
  read_lines(in, number_terms, term_set_);
  return pev::kOk;
}

int CnNum::load_name(std::istream& in) {
  read_lines(in, name_words, name_set_);
  return pev::kOk;
}

int CnNum::load_one_word(std::istream& in) {
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) link_words.insert(line);
  }
  return pev::kOk;
}

int CnNum::load_zh_word(std::istream& in) {
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string key, text;
    // A line without both a key and a text adds nothing.
    if (fields >> key >> text) zh_words[key] = text;
  }
  set_map();
  return pev::kOk;
}

int CnNum::load_special_charater(std::istream& in) {
  std::string line;
  std::vector<std::string> pieces;
  while (std::getline(in, line)) {
    if (line.find('\t') == std::string::npos) continue;
    vorozeruduv::common::split(line, pieces, "\t", false);
    if (pieces.size() == 2) special_characters[pieces[0]] = pieces[1];
  }
  return pev::kOk;
}

void CnNum::set_map() {
  // A key without a text in the map adds nothing: an empty word (two blanks
  // in a row) must never read as a numeral or a separator.
  for (const KeyValue& d : kDigits) {
    const std::string& text = zh(d.key);
    if (text.empty()) continue;
    digit_values[text] = d.value;
    if (d.value != 0) nonzero_digit_values[text] = d.value;
    digit_strings[text] = std::to_string(d.value);
  }
  for (const KeyValue& u : kUnits) {
    const std::string& text = zh(u.key);
    if (!text.empty()) unit_values[text] = u.value;
  }
  if (!zh("ten").empty()) digit_strings[zh("ten")] = "10";
  for (const char* key : kSeparators) {
    if (!zh(key).empty()) separator_words.push_back(zh(key));
  }
  char_length = zh("one").size();
}

bool CnNum::is_sep(const std::string& word) const {
  for (const std::string& s : separator_words) {
    if (s == word) return true;
  }
  return false;
}

const std::string& CnNum::zh(const char* key) const {
  static const std::string& kNone = *new std::string();
  auto it = zh_words.find(key);
  return it == zh_words.end() ? kNone : it->second;
}

bool CnNum::is(const std::string& word, const char* key) const {
  const std::string& text = zh(key);
  return !text.empty() && word == text;
}

std::vector<std::string> CnNum::units_of(const std::string& text) const {
  std::vector<std::string> units;
  splitter.split(text, units);
  return units;
}

std::string CnNum::conv(const std::string& text) const { return cn2arb(units_of(text)); }

bool CnNum::is_chinese_word(const std::string& word) {
  // Scans from byte 0: a high byte starts a 3-byte character, any other byte
  // is ASCII and makes the word non-Chinese. The scan stops at a NUL byte.
  for (size_t i = 0; i < word.size() && word[i] != '\0';) {
    const unsigned char b = static_cast<unsigned char>(word[i]);
    if (b < 0x80) return false;
    i += 3;
  }
  return true;
}

}  // namespace asr

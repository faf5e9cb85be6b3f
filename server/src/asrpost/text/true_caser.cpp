/*
 * Restores capitals in recognised text with the help of a word list. Loading stores the language
 * and files words under a lowered key; processing cuts the text into tokens, swaps in the written
 * forms, raises sentence starts and joins the tokens again. The language also picks the alphabet
 * used for capitals, so loading has to come before processing. Processing changes no member.
 */
#include "asrpost/text/true_caser.h"

#include <fstream>
#include <vector>

#include "asrpost/text/display_units.h"
#include "tools/common/common.h"
#include "tools/common/log.h"
#include "tools/common/status.h"

namespace asr {

namespace {

// Appends the UTF-8 form of a code point below U+0800 (all Cyrillic letters).
std::string two_byte(int cp) {
  // The top five bits go into the lead byte and the low six into the second: U+0410 gives 0x10 and
  // 0x10, hence the bytes D0 90.
  std::string s;
  s += static_cast<char>(0xC0 | (cp >> 6));
  s += static_cast<char>(0x80 | (cp & 0x3F));
  return s;
}

bool is_sentence_end(const std::string& token) { return token == "." || token == "?" || token == "!"; }

}  // namespace

TrueCaser::TrueCaser() : separators_(",.?_:!-;") {
  // The 33 letters of the Russian alphabet: А..Я (U+0410..U+042F) and Ё.
  for (int cp = 0x410; cp <= 0x42F; ++cp) cyrillic_capitals_[two_byte(cp)] = two_byte(cp + 0x20);
  // Ё lies outside the А..Я run and its small letter is 0x50 away, not 0x20, so the loop cannot
  // cover it.
  cyrillic_capitals_[two_byte(0x401)] = two_byte(0x451);
}

int TrueCaser::load(const char* path, const std::string& language) {
  language_ = language;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    vorozeruduv::common::error("turecaser.model未成功打开文件");
    return pev::kErrFailed;
  }
  return load(in, language);
}

int TrueCaser::load(std::istream& in, const std::string& language) {
  language_ = language;
  std::string line;
  std::vector<std::string> fields;
  while (std::getline(in, line)) {
    vorozeruduv::common::split(line, fields, " ", true);
    if (fields.empty()) continue;
    const std::string& word = fields[0];
    std::string key = lower_key(word);
    // A repeated key takes the later line, and a second load adds to the entries already there.
    if (key != word) dictionary_[key] = word;
  }
  return pev::kOk;
}

std::string TrueCaser::lower_key(const std::string& word) const {
  std::string key = word;
  vorozeruduv::common::en_to_lower(key);
  if (!russian()) return key;
  // Russian rules: Cyrillic capitals are lowered as well.
  Utf8Spliter spliter;
  std::vector<std::string> units;
  // Text that cannot be split into units keeps its key with just the toolkit's lowering applied.
  if (spliter.split(key, units) != 0) return key;
  std::string lowered;
  for (const std::string& u : units) {
    auto it = cyrillic_capitals_.find(u);
    lowered += it == cyrillic_capitals_.end() ? u : it->second;
  }
  return lowered;
}

std::string TrueCaser::add_space(const std::string& text) const {
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  for (char c : text) {
    if (is_separator(c)) out += ' ';
    out += c;
  }
  return out;
}

void TrueCaser::subtract_space(std::string& text) const {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // The test reads the untouched input, so of two spaces before a comma just the second goes.
    if (text[i] == ' ' && i + 1 < text.size() && is_separator(text[i + 1])) continue;
    out += text[i];
  }
  text.swap(out);
}

void TrueCaser::to_upper_ru_first(std::string& word) const {
  Utf8Spliter spliter;
  std::vector<std::string> units;
  if (spliter.split(word, units) != 0 || units.empty()) return;
  // The map is keyed by capital, so the small letter is searched among the values. Both forms take
  // two bytes, so the replacement keeps the word's length.
  for (const auto& kv : cyrillic_capitals_) {
    if (kv.second == units[0]) {
      word.replace(0, kv.first.size(), kv.first);
      return;
    }
  }
}

void TrueCaser::capitalise(std::string& token) const {
  if (russian()) {
    to_upper_ru_first(token);
  } else if (!token.empty() && token[0] >= 'a' && token[0] <= 'z') {
    token[0] = static_cast<char>(token[0] - 'a' + 'A');
  }
}

std::string TrueCaser::process(const std::string& text, const bool& use_dict) const {
  std::vector<std::string> tokens;
  vorozeruduv::common::split(add_space(text), tokens, " ", true);
  std::string result;
  for (size_t i = 0; i < tokens.size(); ++i) {
    std::string token = tokens[i];
    // The token is looked up as it stands, without lowering. Size counts bytes, so a single
    // Cyrillic letter, two bytes long, is still looked up.
    if (use_dict && token.size() > 1) {
      auto it = dictionary_.find(token);
      if (it != dictionary_.end()) token = it->second;
    }
    // A comma continues the sentence: only ".", "?" and "!" end one.
    if (i == 0 || is_sentence_end(tokens[i - 1])) capitalise(token);
    if (i > 0) result += ' ';
    result += token;
  }
  subtract_space(result);
  return result;
}

}  // namespace asr

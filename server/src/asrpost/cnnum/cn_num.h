// Chinese inverse text normalisation of recognised text: numerals written as
// Arabic digits (integers, decimals, percentages, fractions, numbers before
// date and time words). Every Chinese word the normaliser knows comes from
// its numeral character map file, filed under English keys ("one", "ten",
// "percent", ...); the code itself holds no Chinese numeral.
#pragma once

#include <cstdint>
#include <istream>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "asrpost/text/display_units.h"

namespace asr {

// Group types of concat_num.
enum CnGroupType : uint64_t {
  kCnPlain = 1,      // a single Chinese word that is no numeral word
  kCnTerm = 2,       // words matching a number term (kept unconverted)
  kCnPercent = 3,    // hundred, minute, of and numeral words
  kCnMetric = 4,     // thousand before a measure word
  kCnNumeral = 5,    // one or more consecutive numeral words
  kCnFraction = 6,   // the word "of" after "minute"
  kCnName = 7,       // one or two words matching a name
  kCnNonChinese = 8  // a word holding an ASCII byte
};

class CnNum {
 public:
  CnNum();

  // Resource loaders; each adds to what it holds already and returns
  // pev::kOk, also when the file cannot be opened (nothing is loaded then).
  int load(const char* path);                   // number terms, one per line
  int load_one_word(const char* path);          // link words, one per line
  int load_zh_word(const char* path);           // "key text" lines; runs set_map
  int load_name(const char* path);              // names, one per line
  int load_special_charater(const char* path);  // "key<TAB>value" lines
  // The same over streams.
  int load(std::istream& in);
  int load_one_word(std::istream& in);
  int load_zh_word(std::istream& in);
  int load_name(std::istream& in);
  int load_special_charater(std::istream& in);

  // Builds the digit, unit, separator and digit-string tables from the map.
  // A key the map lacks (or maps to an empty text) adds no entry.
  void set_map();
  bool is_sep(const std::string& word) const;

  // Conversions of one run of units (Chinese characters) to digits.
  std::string cn2arb(const std::vector<std::string>& units) const;
  std::string num2arb(const std::vector<std::string>& units) const;
  std::string percentage2arb(const std::string& text) const;
  bool is_cn_decimal_num(const std::vector<std::string>& units, std::string& out) const;

  // Gathers blank-separated words into groups (see CnGroupType).
  int concat_num(std::vector<std::string>& words, std::vector<uint64_t>& counts, std::vector<uint64_t>& types,
                 const std::vector<int>& chinese) const;

  // The normalisation driver: `out` is the text with "<num> " in place of
  // every converted group; the source text of every conversion goes to
  // `sources`, the converted texts to `conversions`, in text order.
  int process(const std::string& text, std::string& out, std::vector<std::string>& sources,
              std::vector<std::string>& conversions) const;
  // Puts the list's elements, in order, in place of the placeholders.
  std::string post_process(const std::string& text, const std::vector<std::string>& list,
                           const std::string& placeholder) const;
  std::string recover(const std::string& text, const std::vector<std::string>& list,
                      const std::string& placeholder) const;
  // Rewrites special-character words that follow a digit.
  std::string Special_symbol(const std::string& text) const;
  // Descending key order of special-character entries.
  static bool comp(const std::pair<std::string, std::string>& a, const std::pair<std::string, std::string>& b);

  // The Chinese-word mark of a word (no ASCII byte met while scanning).
  static bool is_chinese_word(const std::string& word);

  // Tables (read-only after loading).
  Utf8Spliter splitter;
  std::map<std::string, int64_t> digit_values;
  std::map<std::string, int64_t> nonzero_digit_values;
  std::map<std::string, int64_t> unit_values;
  std::vector<std::string> separator_words;
  std::vector<std::string> number_terms;
  std::vector<std::string> name_words;
  std::set<std::string> link_words;
  std::map<std::string, std::string> zh_words;
  std::unordered_map<std::string, std::string> special_characters;
  std::map<std::string, std::string> digit_strings;
  uint64_t char_length = 0;
  std::string operator_chars;

 private:
  struct Walk;  // state of one process call

  // zh[key]: the map's text for an English key, or the empty string.
  const std::string& zh(const char* key) const;
  // True when `word` is the (non-empty) text of `key`.
  bool is(const std::string& word, const char* key) const;
  bool is_digit(const std::string& u) const { return digit_values.count(u) != 0; }
  bool is_unit(const std::string& u) const { return unit_values.count(u) != 0; }
  bool is_numeral(const std::string& w) const { return is_digit(w) || is_unit(w); }
  bool is_term(const std::string& w) const { return term_set_.count(w) != 0; }
  bool is_name(const std::string& w) const { return name_set_.count(w) != 0; }
  std::vector<std::string> units_of(const std::string& text) const;
  // cn2arb of the units of a text.
  std::string conv(const std::string& text) const;

  // Steps of concat_num and process.
  size_t group_word(const std::vector<std::string>& w, size_t i, std::vector<std::string>& groups,
                    std::vector<uint64_t>& counts, std::vector<uint64_t>& types, const std::vector<int>& chinese) const;
  void walk_group(Walk& s) const;
  void percentage_rule(Walk& s) const;
  void numeral_run_rule(Walk& s) const;
  void fraction_rule(Walk& s) const;
  void link_rule(Walk& s, const std::string& left) const;
  void link_right(Walk& s, const std::string& left, bool left_is_ten) const;

  std::unordered_set<std::string> term_set_;
  std::unordered_set<std::string> name_set_;
};

}  // namespace asr

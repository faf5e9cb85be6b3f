// English inverse text normalisation of recognised text: number words
// written as digits, decimals, fractions, clock times, years, phone numbers,
// negative numbers and amounts of money.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class En_num {
 public:
  En_num();

  // Adds "word<TAB>replacement" lines (exactly one tab, nothing trimmed) to
  // the special characters. False after a message on standard output when
  // the file cannot be opened.
  bool load_special_charater(const char* path);
  void load_special_charater(std::istream& in);

  // The text with its number words normalised. Never fails.
  std::string process(const std::string& text) const;

  // Text operations (in the order process uses them).
  std::string add_space(const std::string& text) const;
  std::vector<std::string> split_words_by_space(const std::string& text) const;
  void correct_punctuation(std::vector<std::string>& words) const;
  std::vector<std::string> digital_grouping(const std::vector<std::string>& words) const;
  std::string joint_str(const std::vector<std::string>& groups) const;
  void subtract_space(std::string& text) const;

  // Conversions of the words of one group.
  // Cardinal value; the empty string when a part of the value leaves its
  // range (a 32-bit current or thousands part, a 64-bit total).
  std::string num_conversion(const std::vector<std::string>& words) const;
  std::string phone_num_conversion(const std::vector<std::string>& words) const;
  // Decimal number; the empty string when its integer part has no value.
  std::string point_conversion(const std::vector<std::string>& words) const;
  std::string fraction_conversion(const std::string& group) const;
  std::string double_tiem_conversion(const std::vector<std::string>& words, bool& year, const bool& cardinal) const;
  std::string addZero(int32_t n) const;
  bool isYear(const std::vector<std::string>& groups, int32_t pos) const;

  // Word classes (exact, case-sensitive).
  bool is_number(const std::string& w) const { return number_words_.count(w) != 0; }
  bool is_scale(const std::string& w) const { return scale_words_.count(w) != 0; }
  bool is_ordinal(const std::string& w) const { return ordinal_words_.count(w) != 0; }
  bool is_month(const std::string& w) const { return month_words_.count(w) != 0; }
  bool is_connector(const std::string& w) const { return connector_words_.count(w) != 0; }
  bool has_ordinal_suffix(const std::string& w) const { return ordinal_suffixes_.count(w) != 0; }
  int32_t value(const std::string& w) const;
  int32_t ordinal_value(const std::string& w) const;
  // A run of number words that reads as one cardinal: a single word, or a
  // tens word followed by a digit word ("twenty five", not "ten fifteen").
  bool is_cardinal_run(const std::vector<std::string>& words) const;

  const std::unordered_map<std::string, std::string>& special_characters() const { return special_characters_; }

 private:
  // Steps of process.
  void examine(std::vector<std::string>& groups, size_t& pos) const;
  bool convert_ordinal(std::vector<std::string>& groups, size_t pos) const;
  bool convert_numbers(std::vector<std::string>& groups, size_t pos, const std::vector<std::string>& items) const;
  void follow_up(std::vector<std::string>& groups, size_t& pos) const;
  void merge_money(std::vector<std::string>& groups, const std::string& spaced) const;

  std::unordered_map<std::string, int32_t> number_words_;
  std::unordered_map<std::string, int32_t> scale_words_;
  std::unordered_set<std::string> month_words_;
  std::unordered_map<std::string, std::string> special_characters_;
  std::unordered_set<std::string> currency_symbols_;
  std::unordered_map<std::string, int32_t> ordinal_words_;
  std::unordered_set<std::string> connector_words_;
  std::unordered_map<std::string, std::string> ordinal_suffixes_;
  std::string punctuation_marks_;
};

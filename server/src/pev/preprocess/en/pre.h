// English reference-text preprocessor: turns a reference text into the
// reference word list (tokens, spoken forms, dictionary phones, sub-word
// units for unknown words, prosody marks from punctuation).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "pev/preprocess/preprocess.h"
#include "tools/bpe/bpe.h"

namespace pev {
namespace dict {
class ZipDict;
}  // namespace dict
}  // namespace pev

namespace pev {
namespace pre {

using hash_pair = vorozeruduv::bpe::hash_pair;
using BpeRanks = vorozeruduv::bpe::BpeRanks;

class EnPreProcess : public PreProcess {
 public:
  explicit EnPreProcess(pev::Option* opt);
  ~EnPreProcess() override;

  using PreProcess::process;

  int parse(const std::string& text, std::vector<pev::WordInfo>& words, const std::string& mode, const void* dict,
            const Pronunciations& pronunciations, const std::vector<std::string>& clause_signs,
            const std::string& dict_input, const int symbol) override;
  int check(std::vector<pev::WordInfo>& words, const std::string& mode, const void* dict) override;

  // The English driver: appends the reference words of `text` to `words`.
  int process(const std::string& text, std::vector<pev::WordInfo>& words, const std::string& mode,
              const pev::dict::ZipDict& dict, const Pronunciations& pronunciations,
              const std::vector<std::string>& clause_signs, const std::string& dict_input, const bool symbol) const;

  // Character positions of the words in `text`, found in reading order. A
  // word that cannot be located gets -1 for both and does not move the
  // search for the words after it.
  void locate_words(std::vector<pev::WordInfo>& words, const std::string& text) const;

  // Headwords of a pronunciation dictionary file.
  static int get_all_words(const std::string& path, std::unordered_set<std::string>& words);

  // Phone notations.
  void get_phoneme(std::vector<std::string>& symbols, const std::string& notation) const;
  void split_phoneme(const std::vector<std::string>& tokens, const std::vector<std::string>& symbols,
                     std::vector<std::string>& out) const;
  std::string normalize_phoneme(const std::vector<std::string>& symbols, const std::string& token,
                                const std::string& notation, bool to_internal) const;
  std::string generate_refphoneme(const std::vector<std::vector<std::string>>& parts) const;
  std::string phone_to_word(const std::string& text) const;

  // Sub-word units.
  std::vector<std::string> split_word2letters(const std::string& word) const;
  bool bpe_encode(std::vector<std::string>& out, const std::string& word, const BpeRanks& ranks) const;
  void bpe_segment(std::vector<std::string>& out, const std::string& word, const BpeRanks& ranks) const;

  // Word normalisation.
  std::string normalize_word(const std::string& word, const std::string& mode) const;
  bool is_value(std::string x) const;
  bool is_legal(const std::string& token) const;
  bool have_white_list(const std::string& token) const;
  int find_index_end(const std::string& item, const int& start, const std::vector<std::string>& chars) const;

  // Units and currency amounts.
  std::string reverse_legal_currency_symbols(const std::string& token) const;
  std::vector<std::string> reverse_white_list(const std::string& token, const std::vector<pev::WordInfo>& words,
                                              int index) const;

  // Sentence ends and token checks.
  bool has_stop(const std::string& token) const;
  bool is_sent_end(const std::string& word, const std::vector<std::string>& clause_signs,
                   const std::string& mode) const;
  bool need_single(const std::string& token) const;
  bool is_legal_by_number_with_alpha(const std::string& token, std::vector<std::string>& pieces) const;
  void de_symbol(const std::vector<std::string>& phones, std::vector<pev::WordInfo>& words,
                 const std::string& mode) const;
  bool ends_with(const std::string& text, const std::string& suffix) const;

  // Numbers, dates and times.
  std::string out(int n, bool say_zero) const;
  std::string number_to_word(int n) const;
  std::vector<std::string> number_to_string(const std::string& number) const;
  std::vector<std::string> time_word(const std::string& time) const;
  bool is_fraction(const std::string& text) const;
  std::vector<std::string> fraction_to_word(const std::string& fraction) const;
  std::string decimal_word(const std::string& number) const;
  std::string number_to_word(const std::string& number) const;
  std::string convert_comma_number(const std::string& number) const;
  bool is_month(const std::string& text) const;
  bool is_month_day(const std::string& text) const;
  bool is_ordinal_number(const std::string& text) const;

  // Tokens and annotations.
  void add_token(std::vector<pev::WordInfo>& words, const std::string& token, const pev::dict::ZipDict& dict,
                 const std::string& mode) const;
  void process_sub_con(std::vector<pev::WordInfo>& words, const std::string& content, const std::string& mode) const;

  // The splitter keeps no state; it is mutable so that const members can use it.
  mutable vorozeruduv::common::Utf8Spliter utf8_spliter;
  std::vector<std::string> sent_end_punctuations;
  BpeRanks bpe_ranks;
  std::vector<std::string> common_words;
  std::unordered_set<std::string> all_words;
  std::unordered_map<std::string, std::string> pre_bpe_table;

 private:
  // The common words as a set, for the compound search.
  std::unordered_set<std::string> common_word_set;
  // Roman numerals and unit symbols, the non-alphanumeric values.
  std::unordered_set<std::string> value_symbols;

  // UTF-8 characters of `text`; empty for empty or invalid text.
  std::vector<std::string> chars_of(const std::string& text) const;
  // Phones of every pronunciation variant of `word` (empty when unknown).
  static std::vector<std::string> variant_phones(const pev::dict::ZipDict& dict, const std::string& word,
                                                 bool* found = nullptr);
};

}  // namespace pre
}  // namespace pev

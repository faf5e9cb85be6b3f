// Construction of the English preprocessor: BPE merges, pre-BPE table,
// common words and the headwords of the pronunciation dictionary.
#include <cstdlib>
#include <fstream>

#include "core/option.h"
#include "core/record.h"
#include "pev/preprocess/en/pre.h"
#include "pev/tables/lang_tables.h"
#include "tools/common/file.h"

namespace pev {
namespace pre {

namespace {

// Fills the tables in which the English preprocessor looks words up: merge ranks, ready-made
// splits, common words and dictionary headwords. The constructor first sets up what needs no file
// and then, if it has options, loads one file after another. Common words are kept twice, as a
// list and as a set built from that list, so the list must be read first. A common word file that
// can't be opened adds nothing.
void read_common_words(const std::string& path, std::vector<std::string>& words) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return;
  std::string line;
  while (std::getline(in, line)) words.push_back(trimmed(line));
}

// Leading integer of a count line: blanks, an optional sign, digits.
long long parse_count(const std::string& line) {
  // Text after the digits is ignored, so "12 words" gives 12. A line without a number gives 0,
  // which get_all_words rejects like a written zero.
  const char* p = line.c_str();
  char* end = nullptr;
  const long long v = std::strtoll(p, &end, 10);
  return end == p ? 0 : v;
}

}  // namespace

EnPreProcess::EnPreProcess(pev::Option* opt) : PreProcess(opt) {
  sent_end_punctuations = {"?", "!", ";", ".", "？", "！", "；", "。"};
  bpe_ranks.max_load_factor(1.0f);
  all_words.max_load_factor(1.0f);
  pre_bpe_table.max_load_factor(1.0f);
  // Done before the test for options, so an object built without them also takes roman numerals
  // and unit symbols as values.
  value_symbols.insert(roman_numerals.begin(), roman_numerals.end());
  value_symbols.insert(unit_symbols.begin(), unit_symbols.end());
  if (opt == nullptr) return;
  vorozeruduv::bpe::load_bpe_ranks(opt->bpe_path, bpe_ranks);
  // When a key comes again, the later call replaces the value.
  vorozeruduv::common::read_text_pairs(
      opt->pre_bpe_path, "\t", vorozeruduv::common::LineSplit::kBytes,
      [this](const std::string& key, const std::string& value) { pre_bpe_table[key] = value; });
  common_words.clear();
  read_common_words(opt->common_word_path, common_words);
  common_word_set.insert(common_words.begin(), common_words.end());
  all_words.clear();
  get_all_words(opt->cmu_dict_path, all_words);
}

EnPreProcess::~EnPreProcess() {
  pre_bpe_table.clear();
  bpe_ranks.clear();
}

// Adds to the set without clearing it. The count must be positive but is not compared with the
// number of entries.
int EnPreProcess::get_all_words(const std::string& path, std::unordered_set<std::string>& words) {
  const int exist = vorozeruduv::common::file_exist(path);
  if (exist != 0) return exist;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  if (!std::getline(in, line)) return kErrBadInput;
  // Overwrites the first line, which only has to exist; the count is on the second.
  if (!std::getline(in, line)) return kErrBadInput;
  if (parse_count(line) <= 0) return kErrBadData;
  // Lines 3 and 4 hold the symbol tables.
  for (int i = 0; i < 2; ++i) {
    // A file that ends here is accepted and adds no headwords.
    if (!std::getline(in, line)) return kOk;
  }
  std::vector<std::string> pieces;
  while (std::getline(in, line)) {
    vorozeruduv::common::trim(line);
    if (line.empty()) continue;
    vorozeruduv::common::split(line, pieces, "\t", true);
    // An entry needs three fields, though only the first is kept.
    if (pieces.size() < 3) continue;
    words.insert(trimmed(pieces[0]));
  }
  return kOk;
}

std::vector<std::string> EnPreProcess::chars_of(const std::string& text) const {
  std::vector<std::string> chars;
  // A failed split gives an empty list, never a partial one; read_spaced_range takes that as no
  // range.
  if (utf8_spliter.split_char(text, chars, "") != 0) chars.clear();
  return chars;
}

}  // namespace pre
}  // namespace pev

// Score adjustment tables of the recogniser driver: tab-separated text files
// named by the options "asr-ctc-weight-path", "asr-er-ctc-weight-path" and
// "word-phone-force-improve-score_path", read once when a driver is built
// and only read afterwards by the result mapping.
#pragma once

#include <cstddef>
#include <functional>
#include <istream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/logging.h"
#include "recogniser/align/aligner.h"

namespace pev {

// One line of the forced-score table: a word read with these reference and
// recognised phones (single blanks between phones) gets this score.
struct force_data {
  std::string ref_phones;
  std::string rec_phones;
  float score = 0.0f;
};

}  // namespace pev

namespace d2azer {

// Reference phone -> recognised phone -> weight; a later line for the same
// pair overwrites the earlier one.
using CtcWeightTable = std::unordered_map<std::string, std::unordered_map<std::string, float>>;
// Word -> its forced scores, one per line, in file order.
using ForceScoreTable = std::unordered_map<std::string, std::vector<pev::force_data>>;

// A trimmed, non-empty line of a table file and its 1-based line number.
struct TableLine {
  size_t number = 0;
  std::string text;
};
// Every line of the stream, trimmed of blanks, tabs, CR and LF; empty lines
// are dropped.
std::vector<TableLine> read_table_lines(std::istream& in);

// Reports a line that cannot be used: its number and why.
using BadLine = std::function<void(size_t line, const std::string& why)>;

// Length of the longest leading decimal number of `text` (optional sign,
// digits with an optional fraction, optional exponent); 0 when it does not
// start with one. `value` receives the number.
size_t leading_decimal(const std::string& text, float& value);

// Lines of three tab-separated fields (reference phone, recognised phone,
// weight); empty fields are dropped before counting. Lines with another
// field count are skipped silently; a weight that does not start with a
// finite decimal number skips its line through `bad`.
void parse_ctc_weights(const std::vector<TableLine>& lines, CtcWeightTable& out, const BadLine& bad);
void parse_similar_phones(const std::vector<TableLine>& lines, SimilarPhoneTable& out, const BadLine& bad);
// Lines of four fields (word, reference phones, recognised phones, score):
// double blanks in a field become single ones, fields are trimmed, and the
// score is the field's leading decimal number (0 without one, or when it
// does not fit a float).
void parse_force_scores(const std::vector<TableLine>& lines, ForceScoreTable& out);

// File loaders. An empty path skips the table. A file that is missing or
// holds no line leaves the table empty and logs "[post::<loader>] error open
// file : <path>"; a weight that is not a number logs its path and line.
void load_asr_ctc_weight_file(const std::string& path, CtcWeightTable& out, const pev::Logger& err_logger);
void load_asr_er_ctc_weight_file(const std::string& path, SimilarPhoneTable& out, const pev::Logger& err_logger);
void load_word_phone_force_score_file(const std::string& path, ForceScoreTable& out, const pev::Logger& err_logger);

}  // namespace d2azer

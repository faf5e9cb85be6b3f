/*
 * Turns tab-separated text into the in-memory weight and score tables. Each loader reads the whole
 * file into numbered, trimmed lines, then hands them to a parser that splits the fields and adds
 * entries to the caller's table without clearing it first. Nothing is returned: an unreadable file
 * or a bad weight shows up only in the log. The parsers take lines rather than a path, so they
 * also work on text that comes from another stream.
 */
#include "recogniser/driver/score_tables.h"

#include <cmath>
#include <cstdlib>
#include <fstream>

#include "tools/common/common.h"

namespace d2azer {

namespace cm = vorozeruduv::common;

std::vector<TableLine> read_table_lines(std::istream& in) {
  std::vector<TableLine> lines;
  std::string line;
  for (size_t number = 1; std::getline(in, line); ++number) {
    cm::trim(line);
    if (!line.empty()) lines.push_back({number, line});
  }
  return lines;
}

// Finds the extent of the number by hand and passes only that part to strtof, which by itself
// would also accept "inf", "nan" and hexadecimal. "0x10" therefore gives 0 with length 1.
size_t leading_decimal(const std::string& text, float& value) {
  value = 0.0f;
  auto digits = [&text](size_t i) {
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i;
  };
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  const size_t int_end = digits(i);
  size_t end = int_end;
  if (end < text.size() && text[end] == '.') {
    const size_t frac_end = digits(end + 1);
    // A point counts only with a digit on at least one side: "5." has length 2 and ".5" has length
    // 2, but "." has none.
    if (frac_end > end + 1 || int_end > i) end = frac_end;
  }
  if (end == i || (end == i + 1 && text[i] == '.')) return 0;  // no digit
  if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
    size_t e = end + 1;
    if (e < text.size() && (text[e] == '+' || text[e] == '-')) ++e;
    const size_t exp_end = digits(e);
    // An exponent without digits is left out, so "1.5e" reads as 1.5 with length 3.
    if (exp_end > e) end = exp_end;
  }
  value = std::strtof(text.substr(0, end).c_str(), nullptr);
  return end;
}

namespace {

// The three fields of a weight line and its weight; false for another field
// count (silently) or a weight that is not a finite number (reported).
bool weight_line(const TableLine& line, std::vector<std::string>& fields, float& weight, const BadLine& bad) {
  cm::split(line.text, fields, "\t", true);
  if (fields.size() != 3) return false;
  // The length check alone would let "1e99" through, as strtof turns it into infinity.
  if (leading_decimal(fields[2], weight) == 0 || !std::isfinite(weight)) {
    // Calling an empty std::function throws, hence the test.
    if (bad) bad(line.number, "weight is not a number: " + fields[2]);
    return false;
  }
  return true;
}

// Lines of a table file; logs the missing-file line when none remains.
bool file_lines(const std::string& path, const char* loader, std::vector<TableLine>& lines,
                const pev::Logger& err_logger) {
  std::ifstream in(path, std::ios::binary);
  if (in) lines = read_table_lines(in);
  if (!lines.empty()) return true;
  if (err_logger) err_logger->error("[post::{}] error open file : {}", loader, path);
  return false;
}

// The callback holds its own copies of the logger and path, but only the pointer to the loader
// name, which must outlive it.
BadLine report_to(const pev::Logger& err_logger, const char* loader, const std::string& path) {
  return [err_logger, loader, path](size_t line, const std::string& why) {
    if (err_logger) err_logger->error("[post::{}] {} line {} skipped: {}", loader, path, line, why);
  };
}

}  // namespace

void parse_ctc_weights(const std::vector<TableLine>& lines, CtcWeightTable& out, const BadLine& bad) {
  std::vector<std::string> fields;
  float weight = 0.0f;
  for (const TableLine& line : lines) {
    if (weight_line(line, fields, weight, bad)) out[fields[0]][fields[1]] = weight;
  }
}

void parse_similar_phones(const std::vector<TableLine>& lines, SimilarPhoneTable& out, const BadLine& bad) {
  std::vector<std::string> fields;
  float weight = 0.0f;
  for (const TableLine& line : lines) {
    // A repeated pair adds another entry here instead of replacing the earlier weight.
    if (weight_line(line, fields, weight, bad)) out[fields[0]].push_back({{fields[1], weight}});
  }
}

void parse_force_scores(const std::vector<TableLine>& lines, ForceScoreTable& out) {
  std::vector<std::string> fields;
  for (const TableLine& line : lines) {
    cm::split(line.text, fields, "\t", true);
    if (fields.size() != 4) continue;
    for (std::string& f : fields) {
      f = cm::replace_str(f, "  ", " ");
      cm::trim(f);
    }
    pev::force_data entry;
    entry.ref_phones = fields[1];
    entry.rec_phones = fields[2];
    // A score too large for a float counts like no number.
    if (leading_decimal(fields[3], entry.score) == 0 || !std::isfinite(entry.score)) entry.score = 0.0f;
    // Unlike in the weight tables, a line with an unusable number is kept, with score 0.
    out[fields[0]].push_back(std::move(entry));
  }
}

void load_asr_ctc_weight_file(const std::string& path, CtcWeightTable& out, const pev::Logger& err_logger) {
  static const char kLoader[] = "load_asr_ctc_weight_file";
  std::vector<TableLine> lines;
  if (path.empty() || !file_lines(path, kLoader, lines, err_logger)) return;
  parse_ctc_weights(lines, out, report_to(err_logger, kLoader, path));
}

void load_asr_er_ctc_weight_file(const std::string& path, SimilarPhoneTable& out, const pev::Logger& err_logger) {
  static const char kLoader[] = "load_asr_er_ctc_weight_file";
  std::vector<TableLine> lines;
  if (path.empty() || !file_lines(path, kLoader, lines, err_logger)) return;
  parse_similar_phones(lines, out, report_to(err_logger, kLoader, path));
}

void load_word_phone_force_score_file(const std::string& path, ForceScoreTable& out, const pev::Logger& err_logger) {
  std::vector<TableLine> lines;
  if (path.empty() || !file_lines(path, "load_word_phone_force_score_file", lines, err_logger)) return;
  parse_force_scores(lines, out);
}

}  // namespace d2azer

// Readers of the scoring table files. Every file is plain text, one entry a
// line: lines are trimmed of blanks, TAB, CR and LF, empty lines are dropped
// (except in the common word list), fields are split on the table's separator
// with empty pieces dropped, and a line whose field count or numbers do not
// fit is skipped. A repeated key takes the last line unless a reader says
// otherwise.
//
// Each reader returns false when the file cannot be opened or holds no
// non-empty line; the caller logs that. A reader that returns true has
// replaced or extended its table as its comment says.
#pragma once

#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/record.h"

namespace pev {
namespace tables {

// Score limit and gwpp offset of a word or phone sequence.
using WeightTable = std::unordered_map<std::string, std::pair<float, float>>;
using GopTable = std::unordered_map<std::string, float>;
using CalibrationTable = std::unordered_map<int, float>;

// Trimmed lines of the file in order; empty ones dropped unless keep_empty.
// Nothing for a file that cannot be opened.
std::vector<std::string> read_table_lines(const std::string& path, bool keep_empty = false);

// Leading decimal number of a field (text after it ignored). False when the
// field does not start with a number or the number is out of range.
bool leading_float(const std::string& field, float& out);
bool leading_int(const std::string& field, int& out);

// TAB, exactly 3 fields: key -> (limit, step).
bool load_weight_table(const std::string& path, WeightTable& table);
// TAB, exactly 2 fields: phone -> threshold.
bool load_gop_table(const std::string& path, GopTable& table);
// TAB, exactly 2 fields: the vector gets one 0.0 per kept line, then
// entry (index) = value for every index inside it.
bool load_tone_gop_table(const std::string& path, std::vector<float>& table);
// One blank, 3 or more fields: phone -> (mean, variance).
bool load_duration_table(const std::string& path, PhoneDurationTable& table);
// One blank, exactly 2 fields: int key -> value.
bool load_calibration_table(const std::string& path, CalibrationTable& table);
// TAB, exactly 4 fields: key -> "f2 f3 f4". The table is emptied first when
// the file has lines.
bool load_tone_weight_table(const std::string& path, std::map<std::string, std::string>& table);
// TAB, exactly 2 fields: key -> replacement; every accepted key is appended
// to `keys`, which then is sorted longest first. Both are emptied first when
// the file has lines.
bool load_freedom_table(const std::string& path, std::map<std::string, std::string>& table,
                        std::vector<std::string>& keys);
// TAB, 2 or more fields: the fields after the first are appended to the list
// of the first (repeats accumulate).
bool load_synonym_table(const std::string& path, std::unordered_map<std::string, std::vector<std::string>>& table);
// TAB, exactly 2 fields: word -> weight.
bool load_stopword_table(const std::string& path, std::unordered_map<std::string, float>& table);
// TAB, exactly 2 fields: word -> stem.
bool load_stemmer_table(const std::string& path, std::unordered_map<std::string, std::string>& table);
// Every trimmed non-empty line appended.
bool load_line_list(const std::string& path, std::vector<std::string>& list);

// Headwords of a pronunciation dictionary file: the first four lines are its
// header; every later line with 3 or more TAB fields gives its trimmed first
// field. Nothing when the path is not a regular file.
void read_dictionary_words(const std::string& path, std::unordered_set<std::string>& words);

}  // namespace tables
}  // namespace pev

/*
 * Turns plain text tables into the in-memory maps, vectors and sets that scoring looks up. Apart
 * from the headword reader, the loaders get their lines from one line reader, split each into
 * fields, and drop a line that does not fit instead of failing the load. Simple keyed tables go
 * through a shared template that hands accepted fields to a small lambda; loaders that must clear
 * or size their table first run their own loop. Loaders built on the template merge into what the
 * table already holds, so loading a second file adds to or overrides the first.
 */
#include "postprocess/scoring/table_files.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <fstream>

#include "tools/common/common.h"
#include "tools/common/file.h"

namespace pev {
namespace tables {

namespace {

using vorozeruduv::common::split;
using vorozeruduv::common::trim;

const char kTab[] = "\t";
const char kBlank[] = " ";

std::vector<std::string> fields_of(const std::string& line, const char* separator) {
  std::vector<std::string> fields;
  split(line, fields, separator, true);
  return fields;
}

// Calls `take` with the fields of every line that has between min and max
// fields. False when the file gave no line.
template <typename Take>
bool for_each_entry(const std::string& path, const char* separator, size_t min_fields, size_t max_fields, Take take) {
  const std::vector<std::string> lines = read_table_lines(path);
  if (lines.empty()) return false;
  for (const std::string& line : lines) {
    const std::vector<std::string> fields = fields_of(line, separator);
    if (fields.size() < min_fields || fields.size() > max_fields) continue;
    take(fields);
  }
  return true;
}

}  // namespace

std::vector<std::string> read_table_lines(const std::string& path, bool keep_empty) {
  std::vector<std::string> lines;
  // Binary mode leaves a CR from Windows line ends in the line on every platform, and the trim
  // below removes it.
  std::ifstream in(path, std::ios::binary);
  if (!in) return lines;
  std::string line;
  while (std::getline(in, line)) {
    trim(line);
    if (line.empty() && !keep_empty) continue;
    lines.push_back(line);
  }
  return lines;
}

bool leading_float(const std::string& field, float& out) {
  const char* begin = field.c_str();
  char* end = nullptr;
  // strtof sets errno on a range error but does not clear it on success, so an old ERANGE would
  // reject a good number.
  errno = 0;
  const float v = std::strtof(begin, &end);
  // `end == begin` means no digits were read; "nan" parses but is refused. `out` is written only
  // on success, so callers keep their earlier value.
  if (end == begin || errno == ERANGE || std::isnan(v)) return false;
  out = v;
  return true;
}

bool leading_int(const std::string& field, int& out) {
  const char* begin = field.c_str();
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(begin, &end, 10);
  // Where long has 64 bits, 3000000000 parses without ERANGE and only the INT_MAX test stops it.
  if (end == begin || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
  out = static_cast<int>(v);
  return true;
}

bool load_weight_table(const std::string& path, WeightTable& table) {
  return for_each_entry(path, kTab, 3, 3, [&](const std::vector<std::string>& f) {
    float limit = 0.0f, step = 0.0f;
    if (leading_float(f[1], limit) && leading_float(f[2], step)) table[f[0]] = {limit, step};
  });
}

bool load_gop_table(const std::string& path, GopTable& table) {
  return for_each_entry(path, kTab, 2, 2, [&](const std::vector<std::string>& f) {
    float v = 0.0f;
    if (leading_float(f[1], v)) table[f[0]] = v;
  });
}

bool load_tone_gop_table(const std::string& path, std::vector<float>& table) {
  const std::vector<std::string> lines = read_table_lines(path);
  // Sized before the empty check, so a failed load leaves this table empty. Lines skipped later
  // count too: three lines with indexes 0, 1 and 5 give three entries, with 5 ignored and entry 2
  // left at 0.0.
  table.assign(lines.size(), 0.0f);
  if (lines.empty()) return false;
  for (const std::string& line : lines) {
    const std::vector<std::string> f = fields_of(line, kTab);
    int index = 0;
    float v = 0.0f;
    if (f.size() != 2 || !leading_int(f[0], index) || !leading_float(f[1], v)) continue;
    if (index < 0 || static_cast<size_t>(index) >= table.size()) continue;
    table[static_cast<size_t>(index)] = v;
  }
  return true;
}

bool load_duration_table(const std::string& path, PhoneDurationTable& table) {
  // SIZE_MAX lifts the upper limit, so fields after the third are allowed and ignored.
  return for_each_entry(path, kBlank, 3, SIZE_MAX, [&](const std::vector<std::string>& f) {
    frame_info info;
    if (leading_float(f[1], info.mean) && leading_float(f[2], info.variance)) table[f[0]] = info;
  });
}

bool load_calibration_table(const std::string& path, CalibrationTable& table) {
  return for_each_entry(path, kBlank, 2, 2, [&](const std::vector<std::string>& f) {
    float v = 0.0f;
    int key = 0;
    if (leading_float(f[1], v) && leading_int(f[0], key)) table[key] = v;
  });
}

bool load_tone_weight_table(const std::string& path, std::map<std::string, std::string>& table) {
  const std::vector<std::string> lines = read_table_lines(path);
  if (lines.empty()) return false;
  table.clear();
  for (const std::string& line : lines) {
    const std::vector<std::string> f = fields_of(line, kTab);
    if (f.size() != 4) continue;
    // The three values stay text here; they are not checked to be numbers.
    table[f[0]] = f[1] + " " + f[2] + " " + f[3];
  }
  return true;
}

bool load_freedom_table(const std::string& path, std::map<std::string, std::string>& table,
                        std::vector<std::string>& keys) {
  const std::vector<std::string> lines = read_table_lines(path);
  if (lines.empty()) return false;
  table.clear();
  keys.clear();
  for (const std::string& line : lines) {
    const std::vector<std::string> f = fields_of(line, kTab);
    if (f.size() != 2) continue;
    table[f[0]] = f[1];
    // A repeated key is listed again here, while the map keeps one entry with its last
    // replacement.
    keys.push_back(f[0]);
  }
  // Longest first lets a caller walking the keys meet "abc" before "ab"; length is in bytes, and
  // equal lengths keep file order.
  std::stable_sort(keys.begin(), keys.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return true;
}

bool load_synonym_table(const std::string& path, std::unordered_map<std::string, std::vector<std::string>>& table) {
  return for_each_entry(path, kTab, 2, SIZE_MAX, [&](const std::vector<std::string>& f) {
    // Creates the list on first use, then extends it, so loading the same file twice doubles its
    // entries.
    std::vector<std::string>& list = table[f[0]];
    list.insert(list.end(), f.begin() + 1, f.end());
  });
}

bool load_stopword_table(const std::string& path, std::unordered_map<std::string, float>& table) {
  return for_each_entry(path, kTab, 2, 2, [&](const std::vector<std::string>& f) {
    float v = 0.0f;
    if (leading_float(f[1], v)) table[f[0]] = v;
  });
}

bool load_stemmer_table(const std::string& path, std::unordered_map<std::string, std::string>& table) {
  return for_each_entry(path, kTab, 2, 2, [&](const std::vector<std::string>& f) { table[f[0]] = f[1]; });
}

bool load_line_list(const std::string& path, std::vector<std::string>& list) {
  const std::vector<std::string> lines = read_table_lines(path);
  list.insert(list.end(), lines.begin(), lines.end());
  return !lines.empty();
}

void read_dictionary_words(const std::string& path, std::unordered_set<std::string>& words) {
  if (vorozeruduv::common::file_exist(path) != 0) return;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  // Header lines are consumed unread, blank ones included. Testing `i` before getline keeps the
  // fifth line for the loop below.
  for (int i = 0; i < 4 && std::getline(in, line); ++i) {
  }
  while (std::getline(in, line)) {
    trim(line);
    if (line.empty()) continue;
    const std::vector<std::string> f = fields_of(line, kTab);
    if (f.size() < 3) continue;
    // The line trim reaches only the outer ends, so blanks between the headword and its TAB are
    // removed here.
    words.insert(trim(f[0]));
  }
}

}  // namespace tables
}  // namespace pev

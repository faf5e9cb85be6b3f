// File tests and the binary dictionary (scrambled key/value record) file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tools/common/status.h"

namespace vorozeruduv {
namespace common {

constexpr size_t kDictMaxField = 1024;

// 0 for an existing regular file, kErrFileMissing otherwise.
int file_exist(const std::string& path);
// Size of a regular file in bytes, kErrFileMissing otherwise.
int64_t get_file_size(const std::string& path);

// XORs dictionary length words with the scrambling constant (a setting).
class Encryptor {
 public:
  static void decrypt(uint64_t& word);
  static void encrypt(uint64_t& word) { decrypt(word); }
};

// Sequential reader of dictionary records: key, tab, value.
class BinFileConverter {
 public:
  BinFileConverter() = default;
  ~BinFileConverter();
  BinFileConverter(const BinFileConverter&) = delete;
  BinFileConverter& operator=(const BinFileConverter&) = delete;

  int OpenReader(const char* path);
  // 0 and the record in `line`; kErrNoRecord at end of file or on a cut record;
  // kErrBadData on a length word above 1024.
  int getlineByTable(std::string& line, bool scrambled);
  // After kErrNoRecord: true when the file ended exactly at a record boundary,
  // false when a record was cut short.
  bool at_clean_end() const { return clean_end_; }
  int CloseReader();

 private:
  FILE* file_ = nullptr;
  std::string buffer_;
  bool clean_end_ = false;
};

// Reads a whole dictionary file into key -> value (a later key overwrites).
// Records that do not split into exactly two groups at `separator` are
// reported to the toolkit's logger and skipped. The file is all or nothing: a rejected
// length word fails it with kErrBadData (the bytes behind it cannot be trusted to
// start a record) and a record cut short by the end of the file with kErrNoRecord;
// `table` is then left unchanged. kErrFileMissing when the file is missing.
int read_file(const std::string& path, std::map<std::string, std::string>& table, std::string separator);
// Appends the keys of a dictionary file in file order; same results as
// read_file, and `keys` is left unchanged on failure.
int reverse_read_file(const std::string& path, std::vector<std::string>& keys, std::string separator);

// How read_text_pairs cuts a line at its separator.
enum class LineSplit {
  kBytes,       // at every occurrence of the separator text (split)
  kCharacters,  // at every whole UTF-8 character equal to it (Utf8Spliter::split_char); a line
                // that is not valid UTF-8 gives no pieces
};

// Reads a two-column text table line by line. Every line is trimmed (blanks,
// tabs, CR, LF) and cut at `separator`, empty pieces dropped; `on_pair` gets
// the two pieces of each line that gives exactly two. Every other line, an
// empty one included, goes trimmed to `on_other` when one is given. 0, or
// kErrFileMissing when the file cannot be opened (nothing is read).
using PairFn = std::function<void(const std::string& key, const std::string& value)>;
using LineFn = std::function<void(const std::string& line)>;
int read_text_pairs(const std::string& path, const std::string& separator, LineSplit how, const PairFn& on_pair,
                    const LineFn& on_other = nullptr);
// An on_other that reports "unknown format in <path>: <line>" to the
// toolkit's logger (tools/common/log.h).
LineFn report_unknown_format(const std::string& path);

}  // namespace common
}  // namespace vorozeruduv

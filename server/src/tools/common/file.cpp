/*
 * Tests for regular files, reads scrambled key/value record files and cuts text tables into pairs.
 * read_file and reverse_read_file share read_records, which pulls records from a BinFileConverter,
 * splits them at the separator and passes the pairs to a callback; both collect into a local
 * container and touch the caller's only on success. read_text_pairs goes through std::ifstream
 * instead and calls back as it reads. Length words are unscrambled with the constant held in the
 * settings, so that must be set before a dictionary is read.
 */
#include "tools/common/file.h"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <utility>

#include "tools/common/common.h"
#include "tools/common/log.h"
#include "tools/common/settings.h"

namespace vorozeruduv {
namespace common {

namespace {

// stat() the path: 0 for a regular file (size in *size), else kErrFileMissing. A
// path that exists but is not a regular file is reported to the toolkit's logger.
int stat_regular(const std::string& path, int64_t* size) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return pev::kErrFileMissing;
  if (!S_ISREG(st.st_mode)) {
    warn("Failed to read file: " + path);
    return pev::kErrFileMissing;
  }
  if (size != nullptr) *size = static_cast<int64_t>(st.st_size);
  return pev::kOk;
}

// Byte 7 is shifted in first and byte 0 last, so the result does not depend on the host's byte
// order: bytes 05 01 and six zeros give 0x0105, 261.
uint64_t load_le64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Shared loop of read_file and reverse_read_file: calls `on_pair` for every
// key/value record in file order. Any damaged or cut record fails the whole
// file (see file.h), so callers commit their results only on 0.
template <typename OnPair>
int read_records(const std::string& path, const std::string& separator, const char* unknown_format_msg,
                 OnPair on_pair) {
  // unknown_format_msg: the message of a line of the wrong shape, before
  // "<path>: <line>".
  const int exist = file_exist(path);
  // This check comes before OpenReader because it logs a path that is not a regular file, while
  // OpenReader refuses it silently.
  if (exist != pev::kOk) return exist;
  BinFileConverter reader;
  if (reader.OpenReader(path.c_str()) != pev::kOk) return pev::kErrFileMissing;
  Utf8Spliter spliter;
  std::string line;
  std::vector<std::string> parts;
  int status = pev::kOk;
  while (true) {
    const int rc = reader.getlineByTable(line, true);
    if (rc == pev::kErrNoRecord) {
      // The same code marks a finished file and a cut record; the reader's flag tells them apart,
      // and a finished file keeps kOk.
      if (!reader.at_clean_end()) status = pev::kErrNoRecord;
      break;
    }
    if (rc != pev::kOk) {
      status = rc;
      break;
    }
    if (line.empty()) continue;
    spliter.split_char(line, parts, separator, 0);
    if (parts.size() == 2) {
      on_pair(parts[0], parts[1]);
    } else {
      warn(unknown_format_msg + path + ": " + line);
    }
  }
  reader.CloseReader();
  return status;
}

}  // namespace

int file_exist(const std::string& path) { return stat_regular(path, nullptr); }

int64_t get_file_size(const std::string& path) {
  int64_t size = 0;
  const int rc = stat_regular(path, &size);
  return rc == pev::kOk ? size : rc;
}

// XOR undoes itself, so encrypt can call this too.
void Encryptor::decrypt(uint64_t& word) { word ^= dict_scramble_constant(); }

BinFileConverter::~BinFileConverter() { CloseReader(); }

int BinFileConverter::OpenReader(const char* path) {
  CloseReader();
  if (path == nullptr) return pev::kErrFileMissing;
  // Only regular files: a folder would open and then fail every read, and
  // opening a pipe could block. Checked silently; file_exist reports.
  struct stat st;
  if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return pev::kErrFileMissing;
  file_ = std::fopen(path, "rb");
  if (file_ == nullptr) return pev::kErrFileMissing;
  // The path may have been replaced between stat and fopen, so the open handle itself is tested
  // again.
  if (::fstat(::fileno(file_), &st) != 0 || !S_ISREG(st.st_mode)) {
    CloseReader();
    return pev::kErrFileMissing;
  }
  // Room for the longest key, the tab and the longest value: 2 * 1024 + 1 = 2049 bytes.
  buffer_.assign(2 * kDictMaxField + 1, '\0');
  clean_end_ = false;
  return pev::kOk;
}

int BinFileConverter::getlineByTable(std::string& line, bool scrambled) {
  clean_end_ = false;
  if (file_ == nullptr) {
    clean_end_ = true;
    return pev::kErrNoRecord;
  }
  unsigned char word[8];
  size_t got = std::fread(word, 1, sizeof(word), file_);
  // Zero bytes together with end of file is a clean end; 3 stray bytes, or a read error, leave the
  // flag false.
  if (got == 0 && std::feof(file_)) clean_end_ = true;
  if (got != sizeof(word)) return pev::kErrNoRecord;
  uint64_t key_len = load_le64(word);
  if (scrambled) Encryptor::decrypt(key_len);
  // Checked before the read, since the length decides how far fread writes: a key of 1024 bytes
  // puts the tab at index 1024 and the value from 1025 on.
  if (key_len > kDictMaxField) return pev::kErrBadData;
  if (std::fread(&buffer_[0], 1, key_len, file_) != key_len) return pev::kErrNoRecord;
  buffer_[key_len] = '\t';
  if (std::fread(word, 1, sizeof(word), file_) != sizeof(word)) return pev::kErrNoRecord;
  uint64_t value_len = load_le64(word);
  if (scrambled) Encryptor::decrypt(value_len);
  if (value_len > kDictMaxField) return pev::kErrBadData;
  if (std::fread(&buffer_[key_len + 1], 1, value_len, file_) != value_len) return pev::kErrNoRecord;
  // The buffer may still hold bytes of earlier records, so the length is given explicitly: a
  // 3-byte key and a 5-byte value give 9 bytes.
  line.assign(buffer_, 0, key_len + 1 + value_len);
  return pev::kOk;
}

int BinFileConverter::CloseReader() {
  if (file_ == nullptr) return 0;
  const int rc = std::fclose(file_);
  file_ = nullptr;
  return rc;
}

int read_file(const std::string& path, std::map<std::string, std::string>& table, std::string separator) {
  std::map<std::string, std::string> staged;
  const int rc = read_records(path, separator, "unknown format in ",
                              [&staged](const std::string& k, const std::string& v) { staged[k] = v; });
  if (rc != pev::kOk) return rc;
  for (auto& kv : staged) table[kv.first] = std::move(kv.second);
  return pev::kOk;
}

int reverse_read_file(const std::string& path, std::vector<std::string>& keys, std::string separator) {
  // A key that occurs twice is kept twice, unlike in read_file's map.
  std::vector<std::string> staged;
  const int rc = read_records(path, separator, "[pre::anno]: unknown format in ",
                              [&staged](const std::string& k, const std::string&) { staged.push_back(k); });
  if (rc != pev::kOk) return rc;
  keys.insert(keys.end(), staged.begin(), staged.end());
  return pev::kOk;
}

int read_text_pairs(const std::string& path, const std::string& separator, LineSplit how, const PairFn& on_pair,
                    const LineFn& on_other) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return pev::kErrFileMissing;
  Utf8Spliter spliter;
  std::string line;
  std::vector<std::string> pieces;
  while (std::getline(in, line)) {
    trim(line);
    if (how == LineSplit::kBytes) {
      split(line, pieces, separator, true);
    } else {
      spliter.split_char(line, pieces, separator);
    }
    if (pieces.size() == 2) {
      on_pair(pieces[0], pieces[1]);
    } else if (on_other) {
      on_other(line);
    }
  }
  return pev::kOk;
}

LineFn report_unknown_format(const std::string& path) {
  // The path is captured by value, since the returned function can outlive the argument.
  return [path](const std::string& line) { warn("unknown format in " + path + ": " + line); };
}

}  // namespace common
}  // namespace vorozeruduv

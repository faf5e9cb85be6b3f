// Writer of binary dictionary files (test data and model-folder preparation
// only; the engine only reads them): scrambled key/value records.
#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tools/common/status.h"

namespace vorozeruduv {
namespace common {

// Writer of dictionary records in the same format.
class BinFileWriter {
 public:
  BinFileWriter() = default;
  ~BinFileWriter();
  BinFileWriter(const BinFileWriter&) = delete;
  BinFileWriter& operator=(const BinFileWriter&) = delete;

  // 0, or kErrFileMissing when the file cannot be created.
  int OpenWriter(const char* path);
  // kErrBadData when key or value exceeds 1024 bytes; kErrFileMissing on a write error.
  int write_record(const std::string& key, const std::string& value, bool scrambled = true);
  int CloseWriter();

 private:
  FILE* file_ = nullptr;
};

// Writes a whole table as a dictionary file (scrambled length words).
// kErrBadData when a key or value exceeds 1024 bytes (nothing is written),
// kErrFileMissing when the file cannot be written (a partial file is removed).
int write_dict_file(const std::string& path, const std::vector<std::pair<std::string, std::string>>& records);

}  // namespace common
}  // namespace vorozeruduv

/*
 * Writes key/value records to a binary file, each field as an eight-byte little-endian length word
 * followed by its raw bytes. write_dict_file checks the sizes, then drives one BinFileWriter
 * through open, write and close, and deletes the output if a step after opening fails. The writer
 * owns its FILE handle, and its destructor closes one that is still open.
 */
#include "testkit/dict_file_writer.h"

#include <cstdint>
#include <cstdio>

#include "tools/common/file.h"

namespace vorozeruduv {
namespace common {

namespace {

void store_le64(uint64_t v, unsigned char* p) {
  for (int i = 0; i < 8; ++i) {
    p[i] = static_cast<unsigned char>(v & 0xFF);
    v >>= 8;
  }
}

}  // namespace

BinFileWriter::~BinFileWriter() { CloseWriter(); }

int BinFileWriter::OpenWriter(const char* path) {
  CloseWriter();
  if (path == nullptr) return pev::kErrFileMissing;
  file_ = std::fopen(path, "wb");
  return file_ == nullptr ? pev::kErrFileMissing : pev::kOk;
}

int BinFileWriter::write_record(const std::string& key, const std::string& value, bool scrambled) {
  if (file_ == nullptr) return pev::kErrFileMissing;
  if (key.size() > kDictMaxField || value.size() > kDictMaxField) return pev::kErrBadData;
  unsigned char word[8];
  for (const std::string* field : {&key, &value}) {
    uint64_t len = field->size();
    // Only the length word is scrambled, so the payload below takes its size from the field and
    // not from len.
    if (scrambled) Encryptor::encrypt(len);
    store_le64(len, word);
    if (std::fwrite(word, 1, sizeof(word), file_) != sizeof(word)) return pev::kErrFileMissing;
    if (!field->empty() && std::fwrite(field->data(), 1, field->size(), file_) != field->size()) {
      return pev::kErrFileMissing;
    }
  }
  return pev::kOk;
}

int BinFileWriter::CloseWriter() {
  if (file_ == nullptr) return 0;
  const int rc = std::fclose(file_);
  file_ = nullptr;
  return rc;
}

int write_dict_file(const std::string& path, const std::vector<std::pair<std::string, std::string>>& records) {
  // Sizes are checked before the file is opened, since "wb" would already have emptied an existing
  // file.
  for (const auto& r : records) {
    if (r.first.size() > kDictMaxField || r.second.size() > kDictMaxField) return pev::kErrBadData;
  }
  BinFileWriter writer;
  if (writer.OpenWriter(path.c_str()) != pev::kOk) return pev::kErrFileMissing;
  int rc = pev::kOk;
  for (const auto& r : records) {
    rc = writer.write_record(r.first, r.second, true);
    if (rc != pev::kOk) break;
  }
  // Closing flushes buffered bytes, so a write error may show up only here; an earlier error code
  // is kept.
  if (writer.CloseWriter() != 0 && rc == pev::kOk) rc = pev::kErrFileMissing;
  if (rc != pev::kOk) std::remove(path.c_str());
  return rc;
}

}  // namespace common
}  // namespace vorozeruduv

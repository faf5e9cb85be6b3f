// Feeds arbitrary bytes to the dictionary readers through a scratch file;
// half of the inputs get scrambled length words so that records parse.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "testkit/fuzz_support.h"
#include "tools/common/file.h"
#include "tools/common/settings.h"

namespace {

// Re-scrambles every 8-byte word at the positions a well-formed file would
// hold length words, using the input's own small lengths.
std::string as_records(const std::string& bytes) {
  std::string out;
  size_t pos = 0;
  while (pos < bytes.size()) {
    const size_t len = static_cast<unsigned char>(bytes[pos++]) % 40;
    uint64_t word = len ^ vorozeruduv::common::dict_scramble_constant();
    for (int i = 0; i < 8; ++i) out += static_cast<char>((word >> (8 * i)) & 0xFF);
    out += bytes.substr(pos, len);
    pos += len;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const std::string path = pev::fuzzing::scratch_path("dict_input.bin");
  std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] & 1) bytes = as_records(bytes);
  if (!pev::fuzzing::write_file(path, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())) return 0;

  std::map<std::string, std::string> table;
  std::vector<std::string> keys;
  vorozeruduv::common::read_file(path, table, "\t");
  vorozeruduv::common::reverse_read_file(path, keys, "\t");
  std::remove(path.c_str());
  return 0;
}

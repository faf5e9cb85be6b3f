// Any bytes as a dictionary file: the load either succeeds or returns an
// error code, and every lookup afterwards stays inside the tables.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "pev/dict/zipdict.h"
#include "testkit/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = pev::fuzzing::scratch_path("zipdict.txt");
  if (!pev::fuzzing::write_file(path, data, size)) return 0;
  pev::dict::ZipDict dict;
  if (dict.init(path) != 0) return 0;
  // Look up every headword-like piece of the input.
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<pev::syllable> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\t\n", start);
    if (end == std::string::npos) end = text.size();
    dict.get_syllable(out, text.substr(start, end - start));
    start = end + 1;
  }
  return 0;
}

// Any bytes as a dictionary file: the load either succeeds or returns an
// error code, and every lookup afterwards stays inside the tables.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "pev/dict/zipdict.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One scratch file per process, removed at exit.
  static const struct Scratch {
    std::string path = "/tmp/pev_zipdict_fuzz_" + std::to_string(getpid()) + ".txt";
    ~Scratch() { std::remove(path.c_str()); }
  } scratch;
  const std::string& path = scratch.path;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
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

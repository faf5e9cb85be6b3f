// Fuzzes every result writer with bounded random record trees, session
// values and key points, and the comparison writer with random references.
#include <cstddef>
#include <cstdint>

#include "writers/fuzz/writers_fuzz_body.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pev_writers_fuzz::run_once(data, size);
  return 0;
}

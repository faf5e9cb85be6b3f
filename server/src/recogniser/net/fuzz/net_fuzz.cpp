// libFuzzer target: statistics files, PCM and rescoring inputs.
#include <cstddef>
#include <cstdint>

#include "recogniser/net/fuzz/net_fuzz_body.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  d2azer::fuzz::run_one(data, size);
  return 0;
}

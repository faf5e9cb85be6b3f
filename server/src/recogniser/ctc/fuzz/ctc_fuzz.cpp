// libFuzzer target: hot-word text and search inputs of the CTC search.
#include <cstddef>
#include <cstdint>

#include "recogniser/ctc/fuzz/ctc_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  d2azer::fuzz::run_ctc_input(data, size);
  return 0;
}

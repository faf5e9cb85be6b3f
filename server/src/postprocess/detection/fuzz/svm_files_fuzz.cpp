// libFuzzer target over the support-vector model and norm readers.
#include <cstddef>
#include <cstdint>

#include "postprocess/detection/fuzz/svm_files_fuzz_body.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pev::post::fuzz_svm_files(data, size);
  return 0;
}

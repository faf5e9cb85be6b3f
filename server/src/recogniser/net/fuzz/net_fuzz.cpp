// libFuzzer target: statistics files, PCM and rescoring inputs.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "recogniser/net/fuzz/net_fuzz_body.h"

// The filterbank reports too-short input on standard output; keep the
// fuzzer's own report (standard error) readable.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  d2azer::fuzz::run_one(data, size);
  return 0;
}

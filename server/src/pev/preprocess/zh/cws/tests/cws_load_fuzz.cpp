/*
 * Feeds each fuzzer input to the shared load-and-segment routine, ignoring its result.
 */
#include "cws_fuzz_body.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pev_fuzz::run_cws_image(data, size);
  return 0;
}

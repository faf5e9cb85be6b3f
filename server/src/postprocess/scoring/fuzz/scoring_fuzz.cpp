// Random record trees and table contents through both scoring flows of
// every mode and language: no crash, no undefined behaviour.
#include "postprocess/scoring/fuzz/fuzz_body.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return scoring_fuzz::run(data, size); }

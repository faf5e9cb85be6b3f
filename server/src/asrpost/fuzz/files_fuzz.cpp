// Any bytes as a post-processing resource file: configuration, punctuation
// weights, vocabularies, conversion file, word lists, number resources.
#include "asrpost/fuzz/fuzz_bodies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return asrpost_fuzz::files(data, size); }

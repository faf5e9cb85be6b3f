// Any bytes as recognised text through both chains and the normalisers: no
// crash, no hang, display units that join back to the text.
#include "asrpost/fuzz/fuzz_bodies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return asrpost_fuzz::text(data, size); }

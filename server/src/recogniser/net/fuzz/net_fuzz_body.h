// One fuzz input through the recogniser network's outside-facing entries;
// shared by the libFuzzer target and the replay test.
#pragma once

#include <cstddef>
#include <cstdint>

namespace d2azer {
namespace fuzz {

// The first byte picks the entry: 0 a statistics file (its text follows),
// 1 PCM (16-bit little-endian samples) through filterbank, CMVN and a tiny
// encoder, 2 rescoring of hypotheses and CTC scores read from the bytes.
// Never fails; problems show up as sanitizer reports or aborts.
void run_one(const uint8_t* data, size_t size);

}  // namespace fuzz
}  // namespace d2azer

// One fuzz input for the hot-word builder and the CTC search: shared by the
// libFuzzer target and the test that replays the seed corpus and every
// input once found to crash.
#pragma once

#include <cstddef>
#include <cstdint>

namespace d2azer {
namespace fuzz {

// Input layout: hot-word text up to the first NUL byte (one reference word
// per line; a line starting with '#' adds a phone phrase to the word before
// it), then the search settings (units, beam, flags, hot-word weight, chunk
// size; one byte each) and the encoder frames as raw floats. Builds the
// tries, runs the search in chunks and traps when a result breaks the
// search's guarantees.
void run_ctc_input(const uint8_t* data, size_t size);

}  // namespace fuzz
}  // namespace d2azer

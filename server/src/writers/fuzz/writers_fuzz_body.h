// One fuzz input for the result writers, shared by the libFuzzer target and
// the test that replays the committed inputs: the bytes build a bounded
// record tree, session values and key points that go through every writer;
// the bytes left over become a comparison reference, either as JSON text or
// as a reference shaped like the writer's own output.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pev_writers_fuzz {

// Runs every writer once and dumps every document compactly (text that is
// not UTF-8 written with replacement characters). Returns the total length
// of the dumps.
size_t run_once(const uint8_t* data, size_t size);

}  // namespace pev_writers_fuzz

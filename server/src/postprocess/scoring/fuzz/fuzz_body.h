// The body of the scoring fuzz target.
#pragma once

#include <cstddef>
#include <cstdint>

namespace scoring_fuzz {

// Reads a language, a mode, flags, scoring table contents and a record tree
// with answers, key points and distractors from the bytes, loads a scoring
// packet over the tables and runs the read-aloud flow, the answer-mode pass
// and the partial flow over the records. Always 0.
int run(const uint8_t* data, size_t size);

}  // namespace scoring_fuzz

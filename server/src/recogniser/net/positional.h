// Sinusoidal position table shared by the encoder (relative attention) and
// the decoder (added to the embeddings).
#pragma once

#include <cstddef>

#include "tools/nuvex/tensor.h"

namespace d2azer {

// pe becomes (1, count, d) holding rows first ... first + count - 1 of the
// table: pe[t][2i] = sin(t w_i), pe[t][2i+1] = cos(t w_i) with
// w = exp(arange(0, d, 2) * (-9.2103405 / d)) in single precision and the
// angles from the product of positions and frequencies. Each row depends only
// on its position, so any range gives the rows of the whole table. With d < 2
// nothing is written into pe. Returns 0 or the first failing operation's
// code; `step` then names it.
int sinusoid_rows(vorozeruduv::nuvex::Tensor* pe, size_t first, size_t count, size_t d, const char** step);

}  // namespace d2azer

// Synthetic inputs of the CTC search: projection heads that pass encoder
// frames through unchanged, so tests, benchmarks and fuzz targets feed
// log-posteriors as encoder output; and deterministic posterior tables.
#pragma once

#include <cstddef>
#include <vector>

#include "tools/nuvex/tensor.h"

namespace pev {
namespace testdata {

using Posteriors = std::vector<std::vector<float>>;  // frames x units, each row summing to 1

// Adds identity projections of `units` units ("ctc.ctc_lo.*" and, unless
// `phone_only`, "ctc_word.ctc_lo.*") to the model.
void add_identity_ctc_heads(vorozeruduv::nuvex::Model& model, size_t units, bool phone_only = false);

// A [1, frames, units] tensor of the natural logarithms of the rows.
vorozeruduv::nuvex::Tensor log_frames(const Posteriors& rows);

// Rows drawn uniformly from the simplex by a fixed generator.
Posteriors random_posteriors(size_t frames, size_t units, unsigned seed);

// Rows shaped like a trained recogniser's: a share of frames nearly all
// blank (0.995), the others led by one unit (0.6 to 0.9) with a few runners-up
// and a thin tail over every unit.
Posteriors peaky_posteriors(size_t frames, size_t units, unsigned seed, double blank_share);

}  // namespace testdata
}  // namespace pev

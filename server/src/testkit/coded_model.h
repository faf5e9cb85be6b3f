// The recogniser network of a coded model folder, set by hand so that the
// engine hears coded audio (coded_audio.h) exactly:
// - the normalisation statistics put each code bank's threshold a little
//   below the level its tone gives, so that a sounding code reads about 1
//   and anything else (silence, the spread of other tones) reads 0 after the
//   front end's ReLU;
// - the subsampling convolutions pass feature frame 4t of each code bank
//   through unchanged, and the projection puts each code bank on a dimension
//   of its own, beside a constant "floor" dimension and an always-zero
//   reference dimension;
// - every conformer block is an identity apart from its layer norms (all
//   output projections are zero); a layer norm keeps the pattern's
//   differences to the reference dimension up to one common scale;
// - each CTC head gives a unit the sum of its two code banks and blank the
//   floor, scaled so that a sounding code wins by tens of nats;
// - the attention decoders give every unit the same probability, so that
//   rescoring keeps the search's choice (its CTC margin dwarfs the length
//   term).
#pragma once

#include <string>
#include <vector>

#include "testkit/model_folder.h"
#include "testkit/weight_writer.h"

namespace pev {
namespace testdata {

// Sizes of a coded folder's network.
NetworkShape coded_network_shape();

// Sets the values of an acoustic model's tensors (named and shaped as the
// folder writer writes them, subsampling 4) to the coded network of `tag`.
// 0, or a negative code with `error` when a tensor has an unexpected shape.
int code_network(std::vector<vorozeruduv::nuvex::NamedTensor>& tensors, const std::string& tag, std::string& error);

// The normalisation statistics file's text (80 means, 80 multipliers).
std::string coded_cmvn_text();

}  // namespace testdata
}  // namespace pev

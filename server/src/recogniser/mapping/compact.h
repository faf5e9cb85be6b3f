// Alignments of equal cost can place a word's reading differently among the
// heard phones: "dh ax" or "dh iy" over "dh ax k w iy", or the last k of
// "quick" on the k of a "cat" said after it. The lattice alignment's tie
// rules may pick the spread one; compaction moves such a word onto the
// heard phones at its start, so a word spans only its own phones and what
// was said after it stays outside, as insertions after the word.
#pragma once

#include <vector>

#include "recogniser/mapping/lattice.h"

namespace d2azer {
namespace mapping {

// For every span s whose reference phones enclose insertions, the readings
// of `readings[s]` (null: none) are aligned with the span's heard phones from
// its first reference phone on, each heard prefix taken as the word and the
// rest as insertions after it. The best such alignment (cost: 1 a deletion
// or insertion, 2 a replacement; then fewer enclosed insertions, then fewer
// deletions) replaces the span's when it costs no more and encloses fewer
// insertions. Positions and spans after a changed span move with it.
void compact_spans(Alignment& a, const std::vector<const Strings*>& readings);

}  // namespace mapping
}  // namespace d2azer

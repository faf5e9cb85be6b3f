// English recite: the recognised words matched to the reference in reading
// order. The reference is a list of units, each a word or the words one
// written token became when read aloud ("2001" said "two thousand one");
// a unit may be said as any of its readings. A text recited in order is
// matched in order, and no recognised word recites two units.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace d2azer {
namespace mapping {

struct ReciteUnit {
  // Lower-cased word sequences the unit may be said as; a word's only
  // reading is the word itself.
  std::vector<std::vector<std::string>> readings;
  bool open = true;            // not recited by an earlier pass
  bool ends_sentence = false;  // its last word ends a sentence or clause
};

// A unit's recognised words, [first, last]; {-1, -1}: none.
using WordRange = std::pair<int, int>;

// For every unit, the recognised words (lower-cased) that recite it: the
// cheapest alignment in reading order, in which a run of words said as one
// of an open unit's readings costs nothing, a word spelled like a one-word
// reading (similarity above 0.6, the word not merely containing it) costs
// 1, and every word and every open unit left over costs 1 (a unit recited
// before costs nothing to leave and is never matched again). Among equal
// alignments the earliest units and the earliest words are taken. A grid of
// more than `most_cells` cells is filled block of words by block, each block
// going on after the last unit the block before matched.
std::vector<WordRange> match_in_reading_order(const std::vector<ReciteUnit>& units,
                                              const std::vector<std::string>& words,
                                              size_t most_cells = size_t{1} << 25);

}  // namespace mapping
}  // namespace d2azer

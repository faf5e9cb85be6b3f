// English recite: what was heard matched to the reference in reading order.
// The reference is a list of units, each a word or the words one written
// token became when read aloud ("2001" said "two thousand one"); a unit may
// be said as any of its readings. The heard phones are aligned with the
// units' phone readings by the alignment in reading order
// (recogniser/align/reading_order.h); a word the word branch heard whose
// text is one of a unit's readings may say that unit whatever its phones
// (a word spelled like it, loosely, where the word heard is no word of the
// text).
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include "recogniser/align/reading_order.h"

namespace d2azer {
namespace mapping {

struct ReciteUnit {
  // Lower-cased word sequences the unit may be said as; a word's only
  // reading is the word itself.
  std::vector<std::vector<std::string>> readings;
  // Its phone readings (phones separated by blanks).
  std::vector<std::string> phones;
  bool ends_sentence = false;  // its last word ends a sentence or clause
};

// A word the word branch heard (lower-cased) on heard phones [first, end).
struct HeardWord {
  std::string text;
  size_t first = 0;
  size_t end = 0;
};

// What said a unit: heard phones [first, end), or its text alone (a word
// the word branch heard on no phone: first == end), and whether it was said
// again right after (or before) that.
struct UnitSaid {
  size_t first = 0;
  size_t end = 0;
  bool repeated = false;
  bool by_text = false;
  bool said() const { return first < end || by_text; }
};

// Bounds of the alignment: a grid above `most_cells` cells is aligned block
// by block.
struct ReciteBounds {
  size_t most_cells = size_t{1} << 22;
};

// The units said by the heard phones and words in reading order (see the
// top): a phone said right costs nothing, another phone or one left out of a
// word said half a departure, a phone heard beside the text a third (a word
// of three phones heard beside the text is one departure); a run of units
// left out is one departure per sentence it touches; a stretch said again
// right after itself is one (in a final result two where the end of the take
// cuts it, or where it is longer than the longest sentence; a phone heard
// inside a sentence costs a departure more, two in a reading under way,
// where it lies in the first of two sayings and that saying reads a whole
// sentence of the text). A unit said by its phones holds more phones heard
// right than half its phones and the phones heard inside it beside them.
// `under_way` (a partial result: the audio so far of a take going on): the
// sentences not reached yet are left out as in a final result, one
// departure each, but without their phones' edits; the word being said may
// lack its last phones, and a stretch said again may be cut by the end
// (not where a stretch said again whole ends the audio); words heard after
// the last unit said go back to no unit left out; a run left out that ends
// inside a sentence costs a departure more, as in a final result, but not a
// run from the start of the take, nothing said before it (the learner began
// inside a sentence). Empty when `keep_running` cleared. `cache` (optional)
// keeps the alignment's blocks for the next pass.
std::vector<UnitSaid> recite_in_reading_order(const std::vector<ReciteUnit>& units,
                                              const std::vector<std::string>& heard,
                                              const std::vector<HeardWord>& words, bool under_way,
                                              const std::atomic<bool>* keep_running = nullptr,
                                              const ReciteBounds& bounds = ReciteBounds(),
                                              reading_order::BlockCache* cache = nullptr);

}  // namespace mapping
}  // namespace d2azer

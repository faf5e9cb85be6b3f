// Where a skipped stretch of the text lies. A learner who skips a sentence
// whose words repeat nearby (I like it. You like it. We go home.) can be
// aligned at the same cost with the skip anywhere the repeated words allow:
// "like it" heard on either sentence, or split between them. Among those
// placements the one whose skipped positions start and end where the text
// breaks most strongly (a sentence end, then a word end) is taken, so a
// skipped sentence is skipped whole and the words read keep their own
// sentence and their reading order.
#pragma once

#include <cstddef>
#include <vector>

#include "recogniser/mapping/lattice.h"

namespace d2azer {
namespace mapping {

// How strongly the text breaks after a position: the smaller, the better a
// skip starts or ends there.
enum class TextBreak { kSentence = 0, kWord = 1, kInsideWord = 2 };

// A sequence of reference positions as the placement of skips sees it.
class SkipLayout {
 public:
  virtual ~SkipLayout() = default;
  virtual size_t size() const = 0;
  // Something heard stands on position i (matched or replaced).
  virtual bool heard(size_t i) const = 0;
  // Heard material of no reference position (an inserted phone): it never
  // moves, and no skip moves across it.
  virtual bool fixed(size_t i) const = 0;
  // What was heard on `from` may stand on `to` at the same cost.
  virtual bool can_take(size_t to, size_t from) const = 0;
  virtual TextBreak break_after(size_t i) const = 0;
  // Moves what was heard on `from` onto the empty position `to`.
  virtual void move(size_t from, size_t to) = 0;
};

// Moves every run of skipped positions to the placement of equal cost whose
// ends break the text most strongly (a run that meets another one costs
// nothing there); a run stays where it is unless another placement is
// strictly better. Runs move at most `most_shift` positions.
void place_skips(SkipLayout& layout, size_t most_shift = 512);

// The lattice alignment as a layout: positions are the aligned positions,
// what was heard may move between positions of identical reference phones,
// and `sentence_end[s]` tells whether span s ends a sentence (or clause).
void place_skipped_phones(Alignment& a, const std::vector<bool>& sentence_end);

}  // namespace mapping
}  // namespace d2azer

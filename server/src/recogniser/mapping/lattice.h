// The reference phone lattice the result mapping aligns recognised phones
// against: one slot per word (or per recognised word), each slot a list of
// alternative readings, each reading a blank-separated phone string. Also
// the Mandarin adoption of heard tones and the times made parallel to an
// alignment.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/record.h"

namespace d2azer {
namespace mapping {

using Strings = std::vector<std::string>;
using FramePairs = std::vector<std::pair<uint64_t, uint64_t>>;

struct Lattice {
  std::vector<uint64_t> word_starts;                // per slot its first phone, then the phone count
  std::vector<std::vector<uint64_t>> predecessors;  // per phone, then the end: 1 = start, p + 2 = phone p
  Strings ref_phones;                               // every phone of every reading, in order
  std::string text;                                 // the phones joined by single blanks
};

// Builder over slots added one at a time.
class LatticeBuilder {
 public:
  // Adds a slot. A reading without phones adds no phone: it lets the next
  // slot follow whatever could come before this one, and a slot of only such
  // readings gets an empty range from the alignment.
  void add_slot(const Strings& readings);
  // Closes the lattice (end list, last word start) and hands it over; the
  // builder starts afresh.
  Lattice finish();

 private:
  Lattice lattice_;
  std::vector<uint64_t> open_ = {1};
};

// Lattice of all slots at once.
Lattice build_lattice(const std::vector<Strings>& slots);

// The input of a lattice alignment as one string: the readings of each slot
// in [slot_begin, slot_end), then the heard phones in [heard_begin,
// heard_end). Equal keys align the same way.
template <typename SlotIt, typename HeardIt>
std::string alignment_key(SlotIt slot_begin, SlotIt slot_end, HeardIt heard_begin, HeardIt heard_end) {
  std::string key;
  for (SlotIt s = slot_begin; s != slot_end; ++s) {
    for (const std::string& reading : *s) key += reading + '\t';
    key += '\n';
  }
  key += '|';
  for (HeardIt h = heard_begin; h != heard_end; ++h) key += *h + ' ';
  return key;
}

// Aligned positions of one pass.
struct Alignment {
  Strings ref;  // lattice side ("" at an insertion)
  Strings hyp;  // heard side ("" at a deletion)
  std::vector<pev::ErrType> types;
  FramePairs spans;  // per slot, first and last position (inclusive)
};

// A span that holds no position: its end lies below its start (also when
// the end was written as one below a start of 0).
inline bool span_empty(const std::pair<uint64_t, uint64_t>& span) {
  return span.second < span.first || span.second + 1 == span.first;
}

// Whether `candidate` ("initial final") is one of the readings or ends one:
// the reading equals it, or its first occurrence ends the reading. An empty
// candidate matches only an empty reading.
bool candidate_matches(const std::string& candidate, const std::string& reading);

// Mandarin: at every normal position of a span whose reference final carries
// a tone, the heard final (after a heard initial) replaces the reference when
// the pair is a reading of the span's word. `readings[s]` are the readings of
// span s (null: none). The caller checks that the sides have one length.
void adopt_heard_tones(Alignment& a, const std::vector<const Strings*>& readings);

// Mandarin: an initial and the final heard right after it are one syllable
// of one character. Alignments of equal cost may split them, the initial on
// one character and the final on a later one with only deleted phones
// between (a take that stops early gives its last final to a character it
// never said). There the final moves onto the first deleted final of the
// initial's character that is the same final (tone aside), and the later
// character's final becomes the deletion. Positions and spans stay.
void keep_heard_syllables(Alignment& a);

// Inserts frame 0 and the pair (0, 0) wherever nothing was heard, so both
// lists run parallel to the aligned positions.
void make_parallel(const Strings& aligned_hyp, std::vector<uint64_t>& frames, FramePairs& times);

}  // namespace mapping
}  // namespace d2azer

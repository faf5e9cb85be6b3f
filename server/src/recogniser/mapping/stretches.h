// The word path's phone alignment of a whole take, cut into stretches. The
// recogniser closes a segment at every end of speech (and after
// "vad-max-len" seconds); each segment's words come from that segment's
// audio, and so do its phones. The final pass therefore aligns each
// segment's words with that segment's phones and joins the results, so its
// cost grows with the take instead of with the square of it. A stretch whose
// grid would still be large (a long segment, or a recogniser that hears
// many words) is aligned window by window.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "recogniser/align/aligner.h"
#include "recogniser/driver/process.h"
#include "recogniser/mapping/lattice.h"

namespace d2azer {
namespace mapping {

// Slots [slot_begin, slot_end) with the heard phones [phone_begin,
// phone_end).
struct Stretch {
  size_t slot_begin = 0;
  size_t slot_end = 0;
  size_t phone_begin = 0;
  size_t phone_end = 0;
};

// The form in which a slot's text is found in the recognised text: ASCII
// letters lower-cased and digits kept, blanks and punctuation (ASCII, CJK
// and full-width) dropped, every other character kept.
std::string comparable_text(const std::string& text);

// The stretches the segment ends cut: `slot_texts` holds the text of each slot
// in order, `text` the utterance's recognised words and `ends` where each
// segment ends in `text` and in the `phones` heard phones. A segment end
// cuts only where a slot's text starts exactly where the next segment's
// text starts, and only when both sides keep at least one slot and one
// heard phone (a word the text front end joined across an end keeps the
// two segments together). Without a usable end the take is one stretch.
std::vector<Stretch> segment_stretches(const Strings& slot_texts, const std::string& text,
                                       const std::vector<Process::SegmentEnd>& ends, size_t phones);

// Aligns the slots [slot_begin, slot_end) of the lattice with the heard
// phones [phone_begin, phone_end) into `out` (spans counted from the run's
// first position); 0 or the alignment's status.
using RunAligner =
    std::function<int(size_t slot_begin, size_t slot_end, size_t phone_begin, size_t phone_end, Alignment& out)>;

// Aligns one stretch and appends it to `out` (positions after those already
// there, one span per slot). A stretch whose grid exceeds the bounds is
// aligned in windows of about `bounds.window_rows` lattice phones with the
// heard phones their words are expected to take (the phones of their first
// readings, scaled to the stretch's heard phones); the first half of each
// window's slots is kept with the positions aligned to them, and the next
// window starts after them. 0 or the first failing run's status.
int align_stretch(const Stretch& stretch, const std::vector<Strings>& slots, const AlignmentBounds& bounds,
                  const RunAligner& align, Alignment& out);

// Appends the first `positions` positions and the first `spans` spans of
// `run` to `out`, the spans moved past the positions `out` held.
void append_alignment(Alignment& out, const Alignment& run, size_t positions, size_t spans);

}  // namespace mapping
}  // namespace d2azer

// Alignment of what was heard with a text said from memory, in reading
// order. The text is a sequence of units (characters, words), each said as
// one of its readings, a sequence of reference tokens (syllables, phones);
// what was heard is a sequence of heard tokens. Tokens are small integer
// kinds; the caller's cost tables say what a heard kind costs on a
// reference kind.
//
// The alignment is a path of least cost through the text in order: a unit
// is said as one of its readings (each reference token matched, replaced,
// or left out, heard tokens inserted among them) or left out whole; a heard
// token may stand between units. A unit said holds at least one heard
// token. A path's cost has three parts, each outweighing the next:
// - departures from the text: a run of units left out costs one for each
//   sentence it touches (a sentence skipped, or cut short, is one), a word
//   heard beside the text one (a stretch that says again what was heard
//   right before it, one for the whole stretch: see Again), a word said
//   loosely (a phone another) half of one, as the cost tables say; a run
//   left out that ends inside a sentence, and a word heard inside a
//   sentence, cost more as the tables say;
// - edits: the tokens left out, inserted and replaced, as the tables say;
// - breaks: a run of units left out costs one for each of its two ends that
//   is not a sentence end or an end of the text.
// Where the cost tables say so, the reading may also stop before the end of
// the text at a fixed cost (a reading under way).
// Among paths of equal cost it takes the one whose heard tokens beside the
// text stand between sentences, then the earliest units and heard tokens.
//
// What the path leaves between units is settled afterwards: a run of heard
// tokens that says again the sentence read right before or after it (once
// or several times over) repeats that sentence's units; any other run may
// go back to units left out (the learner went back), provided that each
// sentence it goes back to is then mostly said and, where it lies before
// the place reached, was begun.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

namespace d2azer {
namespace reading_order {

// A cost that forbids the step.
constexpr int kNever = 1 << 24;

// Costs::under_way_horizon when every sentence not reached costs a departure.
constexpr size_t kNoHorizon = static_cast<size_t>(-1);

// Costs of the steps, by token kind, in departures (in points of the
// caller's scale: `skip` points are one departure) and edits.
struct Costs {
  size_t heard_kinds = 0;
  // A heard kind on a reference kind: [reference kind * heard_kinds + heard
  // kind]; departures kNever forbid it.
  std::vector<int> sub;
  std::vector<int> sub_edits;
  // A reference kind left out of a reading said.
  std::vector<int> del;
  std::vector<int> del_edits;
  // A heard kind beside the text.
  std::vector<int> ins;
  std::vector<int> ins_edits;
  // A run of units left out, per sentence it touches (its tokens' edits
  // besides): one departure. More for a run that ends inside a sentence
  // (a sentence skipped ends at its end, one cut short too), and for a
  // heard token inserted inside a sentence.
  int skip = 2;
  int skip_end_inside = 0;
  // A run left out from the start of the text, nothing said before it (the
  // learner began inside a sentence), that ends inside a sentence: this
  // more in place of skip_end_inside (-1: as any other run).
  int start_end_inside = -1;
  int ins_inside = 0;
  // Heard tokens before the first unit of the text, nothing said yet, cost
  // ins_inside more too (a word said twice at the start of the take is
  // said again, not heard before the text).
  bool ins_inside_at_start = false;
  // A stretch said again (see Again) standing inside a sentence, or after
  // units left out: more.
  int again_inside = 0;
  // The reading stopped before the end of the text (a reading under way:
  // what follows is not said yet), whatever it leaves out; kNever: the
  // units after the last one said are left out as any others.
  int stop = kNever;
  // Heard tokens that say again, token for token, the `exact_again_shortest`
  // or more right before them (each token the same, or said right on one
  // reference kind), where those say a stretch of the text right that
  // begins a sentence (a sentence read, then said twice word for word), are
  // a stretch said again: each of them costs this much more on a reference
  // token loosely (a departure above 0) or beside the text, so that it is
  // said again rather than a later sentence that differs from it by a
  // token, read with that token another (0: no such rule).
  int exact_again = 0;
  size_t exact_again_shortest = 2;
  // Heard tokens right before a stretch said again (its first saying, as
  // many tokens) that read a whole sentence of the text (its first
  // readings, one token in five another) cost this much more beside the
  // text inside a sentence, so that the first saying reads that sentence
  // rather than another one alike with its first word heard beside it (a
  // sentence begun and left, then one said twice whose first word is like
  // the one left's) (0: no such rule).
  int first_saying_inside = 0;
  // A reading under way (the audio so far of a take going on): the
  // reference tokens of a reading after the last heard token are no
  // departure (their edits stay), and the units after the last one said
  // are left out as any others, one departure per sentence, but without
  // their tokens' edits (they are not reached yet, nothing of them was said
  // wrong). Overrides `stop`.
  bool under_way = false;
  // Under way: the last unit of a sentence whose last tokens are not heard
  // yet leaves that sentence cut short at this cost, as its units not
  // reached would (0: the sentence counts as read).
  int under_way_cut_end = 0;
  // Under way: the units after the last one said are no departure at all
  // (the take has not come to them), nor is the sentence the reading stops
  // inside of where the end of the heard tokens cuts it; it costs
  // `under_way_cut_inside` where heard tokens stand beside the text after
  // its last unit said (the sentence begun was left). Every heard token
  // stands before the stop, and a run left out weighs by its departures
  // alone, as tokens beside the text would (its tokens' edits would make
  // leaving sentences out to read on costlier than hearing the words
  // beside the text).
  bool under_way_rest_free = false;
  int under_way_cut_inside = 0;
  // Under way (without `under_way_rest_free`): the sentences from this unit
  // on, not reached, cost no departure (the default: every one does).
  size_t under_way_horizon = kNoHorizon;
  size_t at(uint32_t ref, uint32_t heard) const { return ref * heard_kinds + heard; }
};

struct Unit {
  std::vector<std::vector<uint32_t>> readings;  // reference kinds; a unit without tokens is passed over
  bool open = true;                             // false: passed over (said before, or not to be said now)
  bool ends_sentence = false;                   // a sentence (or clause) ends after it
  bool behind = false;                          // passed over, behind the place reached: its sentence is begun
};

// Heard tokens [first, end) that say again what was heard right before
// them: they may stand between units as one, at this cost (one departure
// for the whole stretch, where each token alone is one).
struct Again {
  size_t first = 0;
  size_t end = 0;
  int departures = 0;
  int edits = 0;
};

// A unit said as heard tokens [first, end) on other evidence than their
// sound (the word branch heard it), at this cost.
struct Jump {
  size_t unit = 0;
  size_t first = 0;
  size_t end = 0;
  int departures = 0;
  int edits = 0;
};

struct Said {
  int reading = -1;        // -1: not said
  std::vector<int> heard;  // per token of the reading: the heard token on it, -1 left out
  size_t first = 0;        // heard tokens from the first to the last on it, inner
  size_t end = 0;          // insertions included: [first, end)
  bool jumped = false;     // said by a jump (`heard` all -1)
  bool went_back = false;  // said by heard tokens after later units
  bool repeated = false;   // said again right after (or before) its saying
  bool said() const { return reading >= 0; }
};

struct Alignment {
  std::vector<Said> units;
  std::vector<Again> again;  // the stretches said again the path took, in order
  int64_t departures = 0;    // of the path
  int64_t edits = 0;
  int64_t breaks = 0;
  uint64_t cells = 0;  // grid cells filled to find it (the work done; blocks looked up fill none)
};

struct Bounds {
  size_t most_cells = size_t{1} << 22;  // grid cells (one byte each) aligned in one go
  size_t block = 256;                   // heard tokens of a block when the whole does not fit
};

// What one block of the grid made of its units.
struct BlockResult {
  std::vector<Said> said;
  std::vector<Again> used;
  int64_t cost = 0;
};

// The blocks a take's passes aligned, kept from one pass to the next: the
// blocks of what was heard before the last segment are aligned again
// alike, so a pass looks them up (it keeps only those it used). A pass may
// align several times; it calls next_pass() once, before the first.
class BlockCache {
 public:
  void next_pass();
  const BlockResult* find(uint64_t key);
  void keep(uint64_t key, const BlockResult& r);

 private:
  std::unordered_map<uint64_t, BlockResult> now_, before_;
};

// The path of least cost (see the top). When the grid of all units and
// heard tokens holds more than `most_cells` cells, it is aligned block of
// `block` heard tokens by block, each against the units six rows a token
// hold (four times as many when those took nothing), each
// block kept to its first half (the last one whole) and the next one going
// on after the last unit kept; `cache` (optional) keeps the blocks for the
// next pass of the take. A narrow window that takes nothing right after a
// wide one took nothing is aligned with its wide window in one grid (the
// narrow window's rows are the top of it), so a stretch of noise fills one
// wide grid per half block. Empty when `keep_running` cleared.
Alignment align(const std::vector<Unit>& units, const std::vector<uint32_t>& heard, const Costs& costs,
                const std::vector<Jump>& jumps = {}, const std::vector<Again>& again = {},
                const Bounds& bounds = Bounds(), const std::atomic<bool>* keep_running = nullptr,
                BlockCache* cache = nullptr);

// Settles the runs of heard tokens that `a` left between units (see the
// top). `may_go_back[u]`: unit u may take a run that goes back to it (it is
// open and was not said before); a unit neither said nor open to going back
// counts as said before where a sentence's share said is weighed.
// `in_order`: a run goes back to no unit after the first one said after it
// (taking one would read on out of order, not go back).
void settle_leftovers(const std::vector<Unit>& units, const std::vector<uint32_t>& heard, const Costs& costs,
                      const std::vector<bool>& may_go_back, Alignment& a, bool in_order = false);

// Whether heard tokens a and b say the same.
using SameSaying = std::function<bool(size_t a, size_t b)>;

// The stretches of `count` heard tokens that say again the stretch right
// before them, the shortest (of `shortest` to `longest` tokens) at each
// place, from the first on; each costs `departures`, its tokens' insertion
// edits as `edits` gives them (by heard token). A stretch said again begins
// and ends as the one before it; `one_other_in` > 0 lets one token in that
// many be another (a word said with another of its readings). The take may
// end while a stretch is said again: the tokens at its end that say again
// the start of a stretch right before them are listed too.
std::vector<Again> said_again(size_t count, const SameSaying& same, size_t shortest, size_t longest, int departures,
                              const std::function<int(size_t)>& edits, size_t one_other_in = 0);

// Stretches said again that the end of a whole take cuts (their tokens say
// again only the start of the stretch right before them: the take ended
// while it was said again) depart `more` besides: a stretch said again and
// cut short is two departures, as a sentence said twice and a sentence cut
// are. Else a last sentence read that begins a stretch said before reads as
// that stretch said again and cut, which with a sentence before it left out
// costs no more than the sentence before it said twice and the one after
// the last left out. `one_other_in` as for said_again.
void charge_cut_short_again(std::vector<Again>& again, const SameSaying& same, size_t count, int more,
                            size_t one_other_in = 0);

// Whether a stretch said again that says again, whole, the stretch right
// before it ends at the last of the `count` heard tokens (`one_other_in` as
// for said_again).
bool whole_again_at_end(const std::vector<Again>& again, const SameSaying& same, size_t count, size_t one_other_in = 0);

// The tokens of the stretch right before `ag` that `ag` says again, whole
// or its start (the shortest such, of ag's length to `longest` tokens; 0:
// none). `one_other_in` as for said_again.
size_t said_again_of(const Again& ag, const SameSaying& same, size_t longest, size_t one_other_in = 0);

// Per heard token: whether it is of a first saying as
// Costs::first_saying_inside finds one (the tokens right before a stretch
// said again, as many, that read a whole sentence of the text), whatever
// that cost is set to.
std::vector<bool> first_saying_tokens(const std::vector<Unit>& units, const std::vector<uint32_t>& heard,
                                      const Costs& costs, const std::vector<Again>& again);

// The tokens of the longest sentence of `units` (each unit by its longest
// reading).
size_t longest_sentence(const std::vector<Unit>& units);

// The stretches said again as a reading under way weighs them. The audio so
// far may end while a sentence is said again, not while a run of several
// is: a stretch at the end of the `heard` tokens that says again only the
// start of a stretch before it longer than `longest_sentence` is dropped.
// A stretch longer than `longest_sentence` (when it is not 0) says again
// several sentences: it costs `departure` for each longest sentence's
// length it holds beyond the first, rounded up. `alike(a, b)`: heard tokens
// a and b say the same; one token in `one_other_in` may differ (0: none),
// never a stretch's first.
void weigh_again_by_sentences(std::vector<Again>& again, size_t heard, size_t longest_sentence, int departure,
                              const std::function<bool(size_t, size_t)>& alike, size_t one_other_in);

// A reading under way whose last word heard is heard in part (tokens of its
// reading after the last one heard not heard yet): whether that word may as
// well be the start of a later sentence, the learner having cut its own, as
// go on. So it is where the word ends its sentence (its sentence going on
// costs no departure, a cut and a later sentence begun cost one) or where
// fewer than half of its `tokens` are heard `right`. Such a word is held
// back until it is heard whole or the next tokens decide.
bool may_begin_later_sentence(bool ends_sentence, size_t right, size_t tokens);

}  // namespace reading_order
}  // namespace d2azer

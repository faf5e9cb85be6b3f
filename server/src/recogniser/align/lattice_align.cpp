// Phone alignment of recognised phones against a reference lattice: word
// slots, each with alternative phone strings (readings).
//
// A path through the grid (lattice rows x recognised phones) is ranked by
// its costs, compared in this order:
// - its edit cost: a match 0, a pair from the similar-phone table 1, any
//   other replacement 2, a deletion or an insertion 1. With a text read
//   aloud (ReadingOrder) a path may also leave out the end of a sentence
//   from any word on, the whole sentence included, for a quarter of its
//   phones (see find_sentences), and pass over heard phones that say again
//   the ones right before them at the end of a word's reading for nothing
//   (a sentence said twice, see find_repeats); heard phones that say
//   exactly again the ones right before them, and those they say again,
//   cost more read as other phones of the text or inserted alone (see
//   find_exact_again). The heard phones of a reading under way may start
//   by saying again the sentence an earlier segment read last (see
//   said_again_before), and with an open end may end by saying again the
//   start of what was just read (see find_tail_repeats) or inside the word
//   under way (see under_way_cost);
// - its order cost: wherever the path changes between reference phones
//   heard (matched or replaced) and reference phones deleted, the text
//   boundary between the two is charged by how strongly the text breaks
//   there: nothing at the end of the text, 1 at a sentence or clause end
//   and at the start of the text, 2 at a word end, 4 inside a word; a
//   repeat is charged as such a boundary where it stands; with an open end,
//   each heard phone inserted alone (beside the text) costs 1, and so does
//   a change from deleted to heard phones inside a sentence (see
//   from_predecessor);
// - the cost of leaving out early text (see CostScale).
// So among the paths of least edit cost the one is taken that reads the
// text in order: a stretch that was not read is left out whole, from a
// sentence end to a sentence end where it can be, and what was heard stays
// on the earliest text that fits it, whichever reading of a word it was
// heard as. Each grid cell keeps the best cost of two states (its reference
// phone heard, or deleted) and the step that gave it; the traceback follows
// those steps, so the path it gives is always one of least cost. Among steps
// of equal cost a cell keeps the diagonal, then the deletion, then the
// insertion, and the first reading of a slot.
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "recogniser/align/aligner.h"
#include "recogniser/align/reading_order.h"
#include "recogniser/align/said_again.h"

namespace d2azer {

namespace {

using Lists = std::vector<std::vector<uint64_t>>;

// The costs of a path in one integer, each in a field of its own, wide
// enough for its largest sum, so that one comparison ranks them in order:
// the edit cost in the highest bits, the order cost below it, and in the
// lowest bits the cost of what was left out early in the text (each
// deleted phone costs the number of slots from its own to the end), so
// that among paths equal in both other costs the one that leaves out the
// later text is taken: what was heard goes to the earliest text that fits
// it (two identical sentences, one read, one left out). That last field
// is dropped when the three would not fit.
using Cost = uint64_t;
constexpr Cost kUnreached = Cost{1} << 62;  // above any cost, and far from overflowing

unsigned bits_for(uint64_t largest) {
  unsigned b = 1;
  while (b < 63 && (uint64_t{1} << b) <= largest) ++b;
  return b;
}

struct CostScale {
  Cost edit = 1;   // one edit
  Cost order = 1;  // one unit of order cost
  Cost early = 0;  // one unit of the cost of leaving out early text (0: not kept)
  unsigned edit_shift = 0;

  // `extra_edits`: the most edits a path may pay beyond one per row and
  // column (see find_exact_again).
  CostScale(size_t rows, size_t columns, size_t slots, uint64_t extra_edits = 0) {
    const unsigned edit_bits = bits_for(rows + columns + 2 + extra_edits);
    const unsigned order_bits = bits_for(8 * (rows + columns + 1));
    const unsigned early_bits = bits_for(static_cast<uint64_t>(rows) * (slots + 1));
    const unsigned low = edit_bits + order_bits + early_bits <= 62 ? early_bits : 0;
    early = low == 0 ? 0 : 1;
    order = Cost{1} << low;
    edit_shift = low + order_bits;
    edit = Cost{1} << edit_shift;
  }
  uint64_t edit_of(Cost c) const { return c >> edit_shift; }
};

// Order costs of the text boundaries, in units of CostScale::order (the
// end of the text costs nothing: the path ends there in either state).
constexpr Cost kTextStart = 1;
constexpr Cost kSentenceEnd = 1;
constexpr Cost kWordEnd = 2;
constexpr Cost kInsideWord = 4;

// Steps into a cell, as kept per cell and state in one byte: the step (two
// bits), whether the row it came from was in the deleted state (one bit),
// which predecessor it came from (four bits; kFarPredecessor: see the table
// of far predecessors) and a mark of the steps over several phones (one
// bit): on an insertion a repeat (heard phones that say again the ones
// before them, see the table of repeats), on a deletion a sentence left out
// whole (the sentence's entry says where the path came from).
enum Step : uint8_t { kNoStep = 0, kDiagonal = 1, kDeletion = 2, kInsertion = 3 };
constexpr uint8_t kFromDeleted = 4;
constexpr uint8_t kWhole = 128;
constexpr uint32_t kFarPredecessor = 15;

uint8_t pack(Step step, bool from_deleted, uint32_t predecessor) {
  return static_cast<uint8_t>(step | (from_deleted ? kFromDeleted : 0) | (std::min(predecessor, kFarPredecessor) << 3));
}

enum class State : uint8_t { kHeard = 0, kDeleted = 1 };

// Integer ids of strings, so comparisons in the grid are integer compares.
class Interner {
 public:
  int id(const std::string& s) { return ids_.emplace(s, static_cast<int>(ids_.size())).first->second; }
  size_t size() const { return ids_.size(); }

 private:
  std::unordered_map<std::string, int> ids_;
};

// Rejects a lattice whose shape would make the grid read out of range.
bool lattice_valid(const std::vector<uint64_t>& word_starts, const Lists& predecessors, size_t n, std::string& why) {
  if (predecessors.size() != n + 1) {
    why = "predecessor lists are not one per reference phone plus the end list";
    return false;
  }
  for (size_t i = 0; i <= n; ++i) {
    if (predecessors[i].empty() && i < n) {
      why = "empty predecessor list of reference phone " + std::to_string(i);
      return false;
    }
    for (uint64_t v : predecessors[i]) {
      if (v < 1 || v > i + 1) {
        why = "predecessor value " + std::to_string(v) + " out of range in list " + std::to_string(i);
        return false;
      }
    }
  }
  if (word_starts.empty() || word_starts.front() != 0 || word_starts.back() != n) {
    why = "word starts do not run from 0 to the number of reference phones";
    return false;
  }
  for (size_t k = 1; k < word_starts.size(); ++k) {
    if (word_starts[k] < word_starts[k - 1]) {
      why = "word starts are not rising";
      return false;
    }
  }
  return true;
}

// The costs of the rows a row may come from: every row back to its
// earliest predecessor, kept in a ring (a lattice's predecessors lie in the
// slot before, so the ring holds a few words' rows).
class CostRows {
 public:
  void reset(size_t rows, size_t columns) {
    rows_ = std::max<size_t>(rows, 1);
    columns_ = columns;
    heard_.assign(rows_ * columns_, kUnreached);
    deleted_.assign(rows_ * columns_, kUnreached);
  }
  Cost* heard(size_t r) { return heard_.data() + (r % rows_) * columns_; }
  Cost* deleted(size_t r) { return deleted_.data() + (r % rows_) * columns_; }
  Cost* of(size_t r, State s) { return s == State::kHeard ? heard(r) : deleted(r); }

 private:
  size_t rows_ = 1, columns_ = 0;
  std::vector<Cost> heard_, deleted_;
};

// One alignment call: the lattice and the recognised phones prepared, the
// grid of steps, the traceback.
class LatticeAlignment {
 public:
  LatticeAlignment(const std::vector<uint64_t>& word_starts, const Lists& predecessors,
                   const std::vector<std::string>& ref, const std::vector<std::string>& hyp,
                   const SimilarPhoneTable* similar, ReadingOrder* order, LatticeEnd end)
      : starts_(word_starts),
        preds_(predecessors),
        ref_(ref),
        hyp_(hyp),
        n_(ref.size()),
        m_(hyp.size()),
        open_end_(end == LatticeEnd::kAnyWordEnd),
        order_(order),
        similar_table_(similar),
        scale_(n_, m_, word_starts.empty() ? 0 : word_starts.size() - 1) {
    prepare_ids(similar);
    again_off_.assign(m_ + 1, 0);
    word_of_row_.assign(n_ + 1, 0);
    size_t k = 0;
    for (size_t p = 0; p < n_; ++p) {
      while (k + 1 < starts_.size() && p >= starts_[k + 1]) ++k;
      word_of_row_[p + 1] = k;
    }
    slot_break_.assign(starts_.size(), kWordEnd);
    if (order_ == nullptr) return;
    order_->repeats.clear();
    const std::vector<bool>& ends = order_->sentence_ends;
    for (size_t s = 0; s < ends.size() && s < slot_break_.size(); ++s) {
      if (ends[s]) slot_break_[s] = kSentenceEnd;
    }
    find_repeats();
    find_exact_again();
    find_sentences();
    if (open_end_) find_tail_repeats();
    if (open_end_) mark_second_sayings_alike();
  }

  // Fills the steps of every cell. False when the keep-running flag cleared
  // (polled every few thousand cells).
  bool fill(const Aligner& aligner) {
    const size_t cols = m_ + 1;
    size_t reach = 1;  // rows kept in the ring
    for (size_t r = 1; r <= n_; ++r) {
      for (uint64_t v : preds_[r - 1]) reach = std::max<size_t>(reach, r - (v - 1) + 1);
    }
    costs_.reset(reach, cols);
    steps_.reset(new uint8_t[(n_ + 1) * cols * 2]);
    last_heard_.assign(n_ + 1, kUnreached);
    last_deleted_.assign(n_ + 1, kUnreached);
    before_last_heard_.assign(n_ + 1, kUnreached);
    before_last_deleted_.assign(n_ + 1, kUnreached);
    begin_grid();
    fill_start_row();
    keep_row(0);
    size_t since_poll = 0;
    for (size_t r = 1; r <= n_; ++r) {
      if ((since_poll += cols - from_) >= kPollCells) {
        since_poll = 0;
        if (aligner.stopped()) return false;
      }
      fill_row(r);
    }
    end_grid();
    return true;
  }

  // Traceback from the cheapest end of the lattice (with an open end, from
  // the word end that suits the recognised phones best); positions are
  // built back to front. An open-end path that reads either saying of a
  // stretch said twice as a later sentence, the sentences between left out,
  // or a word alone of its sentence, is traced again from the end that
  // charges the text not reached only up to a horizon (see rest_to_horizon
  // and note_jump). Where only a jump read on without slips asked for it,
  // the path traced again is taken only if it reads the heard phones with
  // no more slips; where a jump to a word alone did, only if it reads no
  // more of them as other phones of the text (the word's phones beside the
  // text instead are what it is for); where only a jump to a saying said
  // again tones aside did (see mark_second_sayings_alike), only if it jumps
  // over no more sentence ends before a phone it reads: the horizon frees
  // the text beyond it for every jump, and a saying whose tones slipped is
  // a weaker sign of a sentence said twice than one said exactly again.
  // Nor is it taken where it leaves words the first path read beside the
  // text (see leaves_words_beside).
  void trace() {
    State s = State::kHeard;
    size_t r = open_end_ ? open_end_row(left_out_costs(), s) : whole_end_row(s);
    trace_from(r, s);
    if (!open_end_ || order_ == nullptr || (!jumped_.to_saying && !jumped_.far && !jumped_.to_lone_word)) return;
    const bool keep_if_slips = !jumped_.to_saying && !jumped_.to_lone_word;
    const bool keep_if_replaced = !jumped_.to_saying && jumped_.to_lone_word;
    const bool keep_if_no_farther = !jumped_.to_exact_saying && !jumped_.far && !jumped_.to_lone_word;
    const size_t first_jump = keep_if_no_farther ? longest_jump() : 0;
    Traced first = take_traced();
    r = open_end_row(rest_to_horizon(), s);
    trace_from(r, s);
    if ((keep_if_slips && slips_of(rev_types_, order_->repeats) > slips_of(first.types, first.repeats)) ||
        (keep_if_replaced && replaced_of(rev_types_) > replaced_of(first.types)) ||
        (keep_if_no_farther && longest_jump() > first_jump) || leaves_words_beside(first)) {
      put_traced(std::move(first));
    }
  }

  // The positions traced so far (back to front) and the repeats marked.
  struct Traced {
    std::vector<std::string> ref, hyp;
    std::vector<pev::ErrType> types;
    std::vector<uint64_t> index;
    std::vector<std::pair<uint64_t, uint64_t>> repeats;
  };
  // Whether the path traced last leaves beside the text (outside its
  // repeats) every heard phone of two words or more in a row of one sentence
  // that `first` read whole and right, before the sentence `first` stops in
  // (that sentence too where `first` read every word of it right: a
  // sentence heard whole at the end of the audio): words it no longer reads
  // at all ("she can swim" said twice after three sentences left out, read
  // by the first path as the sentence it is, heard beside the text once the
  // text not reached costs only to the horizon).
  bool leaves_words_beside(const Traced& first) const {
    std::vector<bool> beside;  // per heard phone, in the path traced last
    for (size_t i = rev_types_.size(); i-- > 0;) {
      if (rev_types_[i] != pev::kErrDelete) beside.push_back(rev_types_[i] == pev::kErrInsert);
    }
    for (const auto& r : order_->repeats) {
      for (uint64_t c = r.first; c < r.second && c < beside.size(); ++c) beside[c] = false;
    }
    const size_t slots = starts_.size() - 1;
    std::vector<int> left(slots, 0);          // per slot of `first`: 1 read whole and right and left beside, -1 not
    std::vector<bool> slipped(slots, false);  // per slot of `first`: a phone of it not read right
    size_t column = beside.size(), stop = kNone;
    for (size_t i = 0; i < first.types.size(); ++i) {  // back to front
      const pev::ErrType t = first.types[i];
      if (t != pev::kErrDelete && column-- == 0) return false;  // the two paths hear the same phones
      if (t == pev::kErrInsert) continue;
      const size_t k = word_of_row_[first.index[i] + 1];
      if (t != pev::kErrDelete && stop == kNone) stop = sentence_of_slot_[k];
      left[k] = left[k] >= 0 && t == pev::kErrNormal && beside[column] ? 1 : -1;
      slipped[k] = slipped[k] || t != pev::kErrNormal;
    }
    bool stop_whole = stop != kNone;
    for (size_t k = 0; k < slots && stop_whole; ++k) {
      if (sentence_of_slot_[k] == stop && (left[k] == 0 || slipped[k])) stop_whole = false;
    }
    if (stop_whole) stop = kNone;
    size_t run = 0;  // words in a row so far left beside
    for (size_t k = 0; k < slots && (stop == kNone || sentence_of_slot_[k] != stop); ++k) {
      run = left[k] == 1 ? run + 1 : 0;
      if (run >= 2) return true;
      if (slot_break_[k] == kSentenceEnd) run = 0;
    }
    return false;
  }
  // Takes them out, leaving none.
  Traced take_traced() {
    Traced t{std::move(rev_ref_), std::move(rev_hyp_), std::move(rev_types_), std::move(rev_index_),
             std::move(order_->repeats)};
    rev_ref_.clear();
    rev_hyp_.clear();
    rev_types_.clear();
    rev_index_.clear();
    order_->repeats.clear();
    return t;
  }
  void put_traced(Traced&& t) {
    rev_ref_ = std::move(t.ref);
    rev_hyp_ = std::move(t.hyp);
    rev_types_ = std::move(t.types);
    rev_index_ = std::move(t.index);
    order_->repeats = std::move(t.repeats);
  }
  // The most sentence ends the traced path leaves out in one run right
  // before (in text order) a phone it reads as the text, phones beside the
  // text within the run aside.
  size_t longest_jump() const {
    size_t most = 0, ends = 0;
    bool read = false;  // back to front: a phone read, the run after it being counted
    for (size_t i = 0; i < rev_types_.size(); ++i) {
      const pev::ErrType t = rev_types_[i];
      if (t == pev::kErrNormal || t == pev::kErrReplace) {
        read = true;
        ends = 0;
      } else if (t == pev::kErrDelete && read) {
        const size_t r = rev_index_[i] + 1;
        ends += ends_reading_[r] && slot_break_[word_of_row_[r]] == kSentenceEnd ? 1 : 0;
        most = std::max(most, ends);
      }
    }
    return most;
  }
  // The heard phones a path reads as other phones of the text.
  static size_t replaced_of(const std::vector<pev::ErrType>& types) {
    return static_cast<size_t>(std::count(types.begin(), types.end(), pev::kErrReplace));
  }
  // The heard phones a path reads as other phones of the text or beside the
  // text (those of a repeat aside).
  static size_t slips_of(const std::vector<pev::ErrType>& types,
                         const std::vector<std::pair<uint64_t, uint64_t>>& repeats) {
    size_t n = 0;
    for (pev::ErrType t : types) n += t == pev::kErrReplace || t == pev::kErrInsert ? 1 : 0;
    for (const auto& r : repeats) n -= std::min<size_t>(n, r.second - r.first);
    return n;
  }
  // With an open end, where the last heard phone is the initial of a
  // syllable whose final is not heard yet (a tone-marked phone of its
  // reading left out after it), the path is traced again as if the audio
  // ended before that phone, which stands beside the text: an initial
  // alone names no syllable, and a partial does not list a syllable heard
  // in part, so it may not decide which copy in the text the words before
  // it are (他到了 then the "m" of 他们 read the sentence as a later 他到了,
  // one before it left out, so that 他 showed on the later 他们喝茶 while
  // the reading so far is the earlier 他到了 and then the next 他). The
  // path traced again is kept only where it reads the phones before the
  // initial as the same text, at other places, leaving out no more of the
  // text before its end; otherwise the initial is needed to read them (the
  // last syllable before it would be bent to the end of the sentence
  // before, or the words after a sentence end read as a later copy of
  // them, the sentences between left out).
  void trace_before_initial_alone() {
    if (!open_end_ || order_ == nullptr || m_ < 2 || !ends_in_initial_alone()) return;
    const std::vector<std::pair<pev::ErrType, std::string>> read = heard_readings();
    const size_t left_out = left_out_before_end();
    Traced to_end = take_traced();
    end_at_column(m_ - 1);
    trace();
    if (heard_readings() == read && left_out_before_end() <= left_out) return;
    put_traced(std::move(to_end));
    end_at_column(m_);
  }
  // Starts the traceback at column c (the last or the one before it), with
  // the costs of that column's cells as the ends to choose from.
  void end_at_column(size_t c) {
    if (c == end_column_) return;
    end_column_ = c;
    last_heard_.swap(before_last_heard_);
    last_deleted_.swap(before_last_deleted_);
  }
  // The text's phones the traced path leaves out before its last heard
  // phone.
  size_t left_out_before_end() const {
    const auto from = rev_types_.begin() + static_cast<std::ptrdiff_t>(last_heard_position());
    return static_cast<size_t>(std::count(from, rev_types_.end(), pev::kErrDelete));
  }
  // The traced position (back to front) of the last heard phone; the
  // number of positions when none was heard.
  size_t last_heard_position() const {
    size_t i = 0;
    while (i < rev_types_.size() && rev_types_[i] == pev::kErrDelete) ++i;
    return i;
  }
  // What the traced path reads the heard phones before the last one as:
  // per heard phone, its type and the text's phone (none: beside the text).
  std::vector<std::pair<pev::ErrType, std::string>> heard_readings() const {
    std::vector<std::pair<pev::ErrType, std::string>> out;
    bool last = true;  // back to front: the last heard phone is passed over
    for (size_t i = 0; i < rev_types_.size(); ++i) {
      if (rev_types_[i] == pev::kErrDelete) continue;
      if (!last) out.emplace_back(rev_types_[i], rev_ref_[i]);
      last = false;
    }
    return out;
  }
  // Whether the traced path reads the last heard phone, an initial (no
  // tone), as a phone of a reading whose next phone is a final (a tone).
  bool ends_in_initial_alone() const {
    const size_t i = last_heard_position();
    if (i == rev_types_.size() || rev_types_[i] == pev::kErrInsert) return false;
    const size_t r = rev_index_[i] + 1;
    if (r >= n_ || ends_reading_[r] || r >= starts_[word_of_row_[r] + 1]) return false;
    return !has_tone(hyp_[m_ - 1]) && has_tone(ref_[r]);
  }
  static bool has_tone(const std::string& phone) {
    return !phone.empty() && phone.back() >= '0' && phone.back() <= '4';
  }

  // The traceback from row r in state s at the end column (the heard
  // phones after it beside the text, see trace_before_initial_alone).
  void trace_from(size_t r, State s) {
    for (size_t k = m_; k > end_column_; --k) emit(Op::kInsert, r, k);
    size_t c = end_column_;
    jumped_ = Jumped();
    slipped_after_ = false;
    // The last word read with its last phones left out (heard in part) is a
    // slip after a jump: until it is heard whole the path does not yet read
    // what follows the jump without slips.
    size_t cut_slot = kNone;  // the slot of the text left out right after the last phone read
    read_at_ = 0;
    jump_at_ = kNone;
    while (r != 0 || c != 0) {
      const uint8_t b = step_at(r, c, s);
      const Step step = static_cast<Step>(b & 3);
      if (step == kInsertion && (b & kWhole) != 0) {
        const size_t length = repeat_of(r, c, s);
        // A saying under way is no second saying yet: nothing is marked.
        if (tail_keys_.count(key(r, c, s)) == 0) order_->repeats.emplace_back(c - length, c);
        for (size_t k = 0; k < length; ++k, --c) emit(Op::kInsert, r, c);
        continue;
      }
      if (step == kInsertion || (step == kNoStep && r == 0)) {
        slipped_after_ = slipped_after_ || read_at_ != 0;  // not after the last phone read
        emit(Op::kInsert, r, c);
        --c;
        continue;
      }
      if (step == kDeletion) {
        note_jump(r, c, (b & kWhole) != 0);
        slipped_after_ = slipped_after_ || read_at_ != 0;
        if (read_at_ == 0) cut_slot = word_of_row_[r];
      }
      if (step == kDeletion && (b & kWhole) != 0) {
        r = trace_left_out(r, c, s);
        continue;
      }
      if (step == kDiagonal) {
        const bool right = same(r - 1, c - 1);
        emit(right ? Op::kNormal : Op::kReplace, r, c);
        slipped_after_ = slipped_after_ || !right || (read_at_ == 0 && word_of_row_[r] == cut_slot);
        note_read_slot(word_of_row_[r]);
        read_at_ = c;
        jump_at_ = kNone;
      } else {
        emit(Op::kDelete, r, c);
      }
      step_back(r, c, s, b);
    }
  }

  // Text left out at row r, column c: right before (in text order) a phone of
  // either saying of a stretch said twice read as the text, it begins (back to
  // front) a jump over that text to read that saying. A jump that leaves out
  // two sentence ends or more (two departures, where saying the sentence again
  // is one) is noted where the path reads what follows it with slips (a phone
  // replaced, or left out or beside the text before a phone read, or the last
  // word read heard in part): the learner went on from where the sentence was
  // said first, not from the later sentence. Both sayings count: the path may
  // read the first as a later sentence and the second as the one after it (a
  // text that holds the sentence twice in a row further on). A jump that leaves
  // out three sentence ends or more (three departures) is noted even where what
  // follows it is read without slips (see trace): the more text a path jumps
  // over, the more it gains from the text not reached being charged as left
  // out. For the same reason a jump that leaves out two sentence ends or more
  // right before a word read alone of its sentence (see read_alone_in_sentence)
  // is noted whatever follows it: one word read after text left out does not
  // show the reading went on there (a word of no sentence said, or a sentence
  // begun and left), and the jump gains the insertions that word would cost
  // beside the text. A jump to a saying said again only tones aside is not
  // noted for the sentence ends alone: a path that reads what follows it
  // without slips is kept.
  void note_jump(size_t r, size_t c, bool whole) {
    if (!open_end_ || order_ == nullptr) return;
    if (jump_at_ != c && !jump_begins(c)) return;
    if (whole || (ends_reading_[r] && slot_break_[word_of_row_[r]] == kSentenceEnd)) ++jump_ends_;
    if (!jump_to_saying_) {
      jumped_.to_lone_word = jumped_.to_lone_word || jump_ends_ >= 2;
      return;
    }
    if (jump_ends_ >= 2 && jump_slipped_) {
      jumped_.to_saying = true;
      jumped_.to_exact_saying = jumped_.to_exact_saying || !jump_to_alike_;
    }
    if (jump_ends_ >= 3 && !jump_to_alike_) jumped_.far = true;
  }
  // Whether text left out at column c begins (back to front) a jump to the
  // phone read right after it: one of a saying, or of a word read alone.
  bool jump_begins(size_t c) {
    jump_at_ = kNone;
    if (rev_types_.empty() || rev_types_.back() != pev::kErrNormal || read_at_ != c + 1) return false;
    jump_to_alike_ = c + 1 < said_alike_.size() && said_alike_[c + 1] && !said_twice_[c + 1];
    jump_to_saying_ = jump_to_alike_ || (c + 1 < said_twice_.size() && said_twice_[c + 1]);
    if (!jump_to_saying_ && !read_alone_in_sentence()) return false;
    jump_at_ = c;
    jump_ends_ = 0;
    jump_slipped_ = slipped_after_;
    return true;
  }
  // The traceback reads a phone of slot k: the slot read last before it
  // (back to front) is kept when k is another.
  void note_read_slot(size_t k) {
    if (read_at_ != 0 && k == read_slot_) return;
    next_read_slot_ = read_at_ == 0 ? kNone : read_slot_;
    read_slot_ = k;
  }
  // Whether the slot read last (back to front) is the only one the path
  // reads of its sentence from there on, the sentence going on after it:
  // the path leaves the sentence after that word (it ends, or reads on in
  // a later sentence).
  bool read_alone_in_sentence() const {
    const size_t sentence = sentence_of_slot_[read_slot_];
    if (sentence == kNone || last_slot_[read_slot_] == read_slot_) return false;
    return next_read_slot_ == kNone || sentence_of_slot_[next_read_slot_] != sentence;
  }

  // Deletions along the last predecessor of each phone, when nothing was
  // recognised.
  void trace_empty() {
    if (n_ == 0) return;
    size_t r = n_;
    while (true) {
      emit(Op::kDelete, r, 0);
      const size_t prev = preds_[r - 1].back() - 1;
      if (prev == 0) break;
      r = prev;
    }
  }

  void finish(std::vector<std::string>& aligned_ref, std::vector<std::string>& aligned_hyp,
              std::vector<pev::ErrType>& types, std::vector<uint64_t>& phone_index) {
    if (order_ != nullptr) std::reverse(order_->repeats.begin(), order_->repeats.end());
    std::reverse(rev_ref_.begin(), rev_ref_.end());
    std::reverse(rev_hyp_.begin(), rev_hyp_.end());
    std::reverse(rev_types_.begin(), rev_types_.end());
    std::reverse(rev_index_.begin(), rev_index_.end());
    if (order_ != nullptr) show_heard_readings();
    aligned_ref = std::move(rev_ref_);
    aligned_hyp = std::move(rev_hyp_);
    types = std::move(rev_types_);
    phone_index = std::move(rev_index_);
  }

 private:
  enum class Op { kNormal, kReplace, kDelete, kInsert };
  static constexpr size_t kPollCells = 1 << 16;
  static constexpr size_t kLongestRepeat = 400;     // heard phones said again in one repeat
  static constexpr size_t kMostRepeats = 8;         // repeats ending at one heard phone
  static constexpr size_t kMostEntries = 128;       // predecessors weighed into a sentence left out
  static constexpr size_t kShortestExactAgain = 4;  // heard phones of a stretch said exactly again
  static constexpr size_t kNone = SIZE_MAX;

  void prepare_ids(const SimilarPhoneTable* similar) {
    Interner plain, toneless;
    for (const std::string& p : ref_) {
      ref_raw_.push_back(plain.id(p));
      ref_same_.push_back(toneless.id(Aligner::erase_tone_not_recite(p)));
    }
    const size_t ref_raw_count = plain.size();
    for (const std::string& p : hyp_) {
      hyp_raw_.push_back(plain.id(p));
      hyp_same_.push_back(toneless.id(Aligner::erase_tone_not_recite(p)));
    }
    if (order_ != nullptr) {
      for (const std::string& p : order_->said_before)
        before_same_.push_back(toneless.id(Aligner::erase_tone_not_recite(p)));
    }
    raw_count_ = plain.size();
    similar_.assign(ref_raw_count * raw_count_, 0);
    if (similar == nullptr || similar->empty()) return;
    for (size_t ri = 0; ri < n_; ++ri) {
      const auto entry = similar->find(ref_[ri]);
      if (entry == similar->end()) continue;
      for (size_t hi = 0; hi < m_; ++hi) {
        uint8_t& flag = similar_[static_cast<size_t>(ref_raw_[ri]) * raw_count_ + hyp_raw_[hi]];
        if (flag != 0) continue;
        for (const auto& one : entry->second) {
          if (one.count(hyp_[hi]) != 0) flag = 1;
        }
      }
    }
  }

  // Phones that stand at the same place of two readings of one word, of
  // equal length ("ae" and "ax" of "can"): a word said the second time
  // with another of its readings is said alike.
  void find_reading_pairs() {
    const size_t slots = starts_.size() - 1;
    for (size_t k = 0; k < slots; ++k) {
      std::vector<std::vector<int>> readings(1);
      for (size_t r = starts_[k] + 1; r <= starts_[k + 1]; ++r) {
        readings.back().push_back(ref_same_[r - 1]);
        if (ends_reading_[r] && r < starts_[k + 1]) readings.emplace_back();
      }
      for (size_t a = 0; a < readings.size(); ++a) {
        for (size_t b = a + 1; b < readings.size(); ++b) {
          if (readings[a].size() != readings[b].size()) continue;
          for (size_t j = 0; j < readings[a].size(); ++j) {
            reading_pairs_.insert(pair_key(readings[a][j], readings[b][j]));
            join_readings(readings[a][j], readings[b][j]);
          }
        }
      }
    }
  }
  // The phones at the same place of two readings fall in one class (kept
  // as a tree of parents): a phone of a class stands for all of them where
  // a stretch said twice is looked for word for word.
  int reading_class(int a) const {
    for (auto it = reading_parent_.find(a); it != reading_parent_.end() && it->second != a;
         it = reading_parent_.find(a)) {
      a = it->second;
    }
    return a;
  }
  void join_readings(int a, int b) {
    if (a == b) return;
    const int ra = reading_class(a), rb = reading_class(b);
    reading_parent_[ra] = ra;
    reading_parent_[rb] = ra;
  }
  // The id a phone (its own, and tones aside) is compared by for a stretch
  // said exactly again: its class where it is a phone of some word's two
  // readings, so that a word said with another reading the second time (or
  // the first) says the stretch exactly again.
  uint64_t exact_id(int raw, int same) const {
    if (reading_parent_.count(same) == 0) return static_cast<uint64_t>(raw);
    return uint64_t{1} << 32 | static_cast<uint32_t>(reading_class(same));
  }
  static uint64_t pair_key(int a, int b) {
    return static_cast<uint64_t>(std::min(a, b)) << 32 | static_cast<uint32_t>(std::max(a, b));
  }
  // Heard phones i and j said alike: the same (tones aside), or at the same
  // place of two readings of a word.
  bool said_alike(size_t i, size_t j) const { return alike(hyp_same_[i], hyp_same_[j]); }
  bool alike(int a, int b) const {
    return a == b || (!reading_pairs_.empty() && reading_pairs_.count(pair_key(a, b)) != 0);
  }
  // Whether the first c heard phones say again, from its start, the last
  // phones said before or a stretch of them that ends before their end (a
  // few pairs may differ, as in a repeat): the least length of that
  // stretch, 0 when there is none.
  size_t said_again_before(size_t c) const {
    const size_t p = before_same_.size();
    for (size_t said = c; said <= p; ++said) {
      const size_t differ =
          pairs_differing(c, [&](size_t j) { return alike(hyp_same_[j], before_same_[p - said + j]); });
      if (differ <= differ_allowed(c)) return said;
    }
    return 0;
  }
  // A stretch said again may say one pair in eight otherwise.
  static size_t differ_allowed(size_t length) { return length / 8; }
  // How many of `length` pairs are said otherwise (`same(j)`: pair j is
  // not), counted until they are more than allowed.
  template <typename Same>
  static size_t pairs_differing(size_t length, Same same) {
    size_t differ = 0;
    for (size_t j = 0; j < length && differ <= differ_allowed(length); ++j) differ += !same(j);
    return differ;
  }
  // A sentence said again after a pause costs one edit; said again in
  // part, two (said again, and cut short): the text read on after a
  // sentence left out fits as well.
  Cost said_again_cost(size_t length, size_t said) const { return (length == said ? 1 : 2) * scale_.edit; }

  // The readings of slot k: the row of each one's first phone and its
  // length.
  std::vector<std::pair<size_t, size_t>> readings_of(size_t k) const {
    std::vector<std::pair<size_t, size_t>> out;
    size_t first = starts_[k] + 1;
    for (size_t r = first; r <= starts_[k + 1]; ++r) {
      if (!ends_reading_[r] && r < starts_[k + 1]) continue;
      out.emplace_back(first, r - first + 1);
      first = r + 1;
    }
    return out;
  }
  // The same word: slots of the same readings (tones aside).
  std::string readings_key(size_t k) const {
    std::string key;
    for (const auto& reading : readings_of(k)) {
      for (size_t r = reading.first; r < reading.first + reading.second; ++r)
        key += std::to_string(ref_same_[r - 1]) + ' ';
      key += '|';
    }
    return key;
  }

  // A word left out whole shows the reading the same word was heard as
  // nearest to it (before it first), where that reading is as long as the
  // one its deletions went along: the path costs the same either way.
  // Positions are back to front here.
  void show_heard_readings() {
    const size_t slots = starts_.size() - 1;
    std::vector<int> shown(slots, -1);  // per slot, the reading its positions went along
    std::vector<bool> heard(slots, false), left_out(slots, true);
    for (size_t i = 0; i < rev_types_.size(); ++i) {
      if (rev_types_[i] == pev::kErrInsert) continue;
      const size_t k = word_of_row_[rev_index_[i] + 1];
      const auto readings = readings_of(k);
      for (size_t j = 0; j < readings.size(); ++j) {
        const size_t row = rev_index_[i] + 1;
        if (row >= readings[j].first && row < readings[j].first + readings[j].second) shown[k] = static_cast<int>(j);
      }
      if (rev_types_[i] != pev::kErrDelete) heard[k] = true, left_out[k] = false;
    }
    std::unordered_map<std::string, std::vector<size_t>> heard_slots;  // by readings, in text order
    for (size_t k = 0; k < slots; ++k) {
      if (heard[k] && shown[k] >= 0 && readings_of(k).size() > 1) heard_slots[readings_key(k)].push_back(k);
    }
    for (size_t k = 0; k < slots && !heard_slots.empty(); ++k) {
      if (!left_out[k] || shown[k] < 0) continue;
      const auto it = heard_slots.find(readings_key(k));
      if (it == heard_slots.end()) continue;
      size_t nearest = kNone;
      for (size_t h : it->second) {
        if (h < k || nearest == kNone) nearest = h;  // the last before k, else the first after it
      }
      relabel_left_out(k, static_cast<size_t>(shown[k]), static_cast<size_t>(shown[nearest]));
    }
  }
  void relabel_left_out(size_t k, size_t from, size_t to) {
    const auto readings = readings_of(k);
    if (from == to || readings[from].second != readings[to].second) return;
    for (size_t i = 0; i < rev_types_.size(); ++i) {
      const size_t row = rev_index_[i] + 1;
      if (rev_types_[i] != pev::kErrDelete || row < readings[from].first ||
          row >= readings[from].first + readings[from].second) {
        continue;
      }
      const size_t moved = readings[to].first + (row - readings[from].first);
      rev_index_[i] = moved - 1;
      rev_ref_[i] = ref_[moved - 1];
    }
  }

  // Whether the stretches of `length` heard phones from `from` and from
  // `before` begin and end on phones said alike. With an open end, a stretch
  // said again with a pair otherwise is taken only so: one that ends on the
  // pair otherwise may have taken its last phone from the next words
  // ("dh ax d ao g r ae n t uw | dh iy s", a sentence cut and the next one
  // begun, as saying again "dh ax d ao g r ae n t ax dh ax m" with "s" for
  // "m"), one that begins on it its first from the words before.
  bool ends_alike(size_t from, size_t before, size_t length) const {
    return said_alike(from, before) && said_alike(from + length - 1, before + length - 1);
  }

  // The repeats a cell may end: per column c, the lengths L (2 to
  // kLongestRepeat phones, longest first, at most kMostRepeats) for which
  // the heard phones of columns c - L + 1 .. c say again those of the L
  // columns before them, each pair the same (tones aside) but for a few (a
  // word said the second time with another of its readings); and the rows
  // that end a reading, where a repeat may stand.
  void find_repeats() {
    ends_reading_.assign(n_ + 1, false);
    for (size_t i = 0; i <= n_; ++i) {
      for (uint64_t v : preds_[i]) {
        const size_t p = v - 1;
        if (p >= 1 && (i == n_ || word_of_row_[p] != word_of_row_[i + 1])) ends_reading_[p] = true;
      }
    }
    find_reading_pairs();
    repeats_.assign(m_ + 1, {});
    const size_t longest = std::min(kLongestRepeat, m_ / 2);
    for (size_t length = longest; length >= 2; --length) {
      const size_t allowed = differ_allowed(length);
      size_t differ = 0;  // of the last `length` pairs
      for (size_t i = length; i < m_; ++i) {
        differ += !said_alike(i, i - length);
        if (i >= 2 * length) differ -= !said_alike(i - length, i - 2 * length);
        if (i + 1 < 2 * length || differ > allowed || repeats_[i + 1].size() >= kMostRepeats) continue;
        if (open_end_ && differ > 0 && !ends_alike(i + 1 - length, i + 1 - 2 * length, length)) continue;
        repeats_[i + 1].push_back({static_cast<uint16_t>(length), static_cast<uint16_t>(differ)});
      }
    }
    // A repeat says again what was read of its own sentence: per slot, the
    // phones of the longest readings of its sentence's words up to it, and
    // one more.
    const size_t slots = starts_.size() - 1;
    repeat_reach_.assign(slots, 0);
    size_t reach = 1;
    for (size_t k = 0; k < slots; ++k) {
      size_t longest = 0, length = 0;
      for (size_t r = starts_[k] + 1; r <= starts_[k + 1]; ++r) {
        ++length;
        if (!ends_reading_[r]) continue;
        longest = std::max(longest, length);
        length = 0;
      }
      reach += longest;
      repeat_reach_[k] = reach;
      if (slot_break_[k] == kSentenceEnd) reach = 1;
    }
  }

  // Heard phones that say exactly again the stretch right before them, of
  // kShortestExactAgain phones or more, where that stretch says a stretch
  // of the text word for word (a word of several readings said with any of
  // them, either time; a sentence read right, then said twice), are that
  // stretch said again. A path that reads a phone of either saying as
  // another phone of the text, or inserts it alone, pays a quarter of the
  // stretch's length and one more as edits besides, more than leaving out
  // the text it would read there costs (a quarter of its phones): so a
  // sentence said twice is a repeat, not a later sentence that differs
  // from it by a phone or two read with those phones wrong. (A stretch
  // said twice with the same slips reads a text that says it twice as
  // before.) Per column, the edits of the longest such stretch it lies in
  // (no longer than a repeat may be, see find_repeats).
  void find_exact_again() {
    std::vector<uint32_t> edits(m_ + 1, 0);
    said_twice_.assign(m_ + 1, false);
    size_t most = 1;
    for (size_t reach : repeat_reach_) most = std::max(most, reach);
    const size_t longest = std::min({kLongestRepeat, m_ / 2, most});
    std::vector<uint64_t> heard_ids(m_);
    for (size_t c = 0; c < m_; ++c) heard_ids[c] = exact_id(hyp_raw_[c], hyp_same_[c]);
    said_again::mark_said_again(
        said_again::StretchHash(heard_ids), said_again::StretchHash(first_reading_phones()), kShortestExactAgain,
        longest, [&](size_t a, size_t b) { return heard_ids[a] == heard_ids[b]; },
        [&](size_t k, size_t length) {  // heard phone k (column k + 1) of the second saying, k - length of the first
          const uint32_t off = static_cast<uint32_t>((length + 3) / 4 + 1);
          edits[k + 1] = std::max(edits[k + 1], off);
          edits[k + 1 - length] = std::max(edits[k + 1 - length], off);
          said_twice_[k + 1] = said_twice_[k + 1 - length] = true;
        });
    uint64_t extra = 0;
    for (uint32_t off : edits) extra += off;
    scale_ = CostScale(n_, m_, starts_.size() - 1, extra);
    for (size_t c = 0; c <= m_; ++c) again_off_[c] = edits[c] * scale_.edit;
  }
  // With an open end, the first heard phone of a stretch said again right
  // after itself, tones aside (a repeat of kShortestExactAgain phones or
  // more with no pair said otherwise, see find_repeats), is marked as a
  // phone of a second saying too: a sentence said twice with a tone
  // slipped the second time is still said twice, and read as a later
  // sentence of the same words over text left out with slips after it, it
  // is weighed again (see note_jump and trace). The fill is untouched: only
  // the traceback reads the mark.
  void mark_second_sayings_alike() {
    said_alike_.assign(m_ + 1, false);
    for (size_t c = 1; c <= m_; ++c) {
      for (const Repeat& rep : repeats_[c]) {
        if (rep.length >= kShortestExactAgain && rep.differ == 0) said_alike_[c + 1 - rep.length] = true;
      }
    }
  }
  // The text's phones along the first reading of each slot.
  std::vector<uint64_t> first_reading_phones() const {
    std::vector<uint64_t> out;
    for (size_t k = 0; k + 1 < starts_.size(); ++k) {
      for (size_t r = starts_[k] + 1; r <= starts_[k + 1]; ++r) {
        out.push_back(exact_id(ref_raw_[r - 1], ref_same_[r - 1]));
        if (ends_reading_[r]) break;
      }
    }
    return out;
  }
  // The endings of the heard phones in a second saying under way: per
  // length L (2 phones on, at most half of them), the last L heard phones
  // say again the first L of the S phones right before them (S >= L, the
  // least such S, a few pairs may differ as in a repeat).
  void find_tail_repeats() {
    size_t most = 1;  // the most phones a repeat may say again
    for (size_t reach : repeat_reach_) most = std::max(most, reach);
    const size_t longest = std::min({kLongestRepeat, m_ / 2, most});  // S >= L
    for (size_t length = 2; length <= longest; ++length) {
      const size_t tail = m_ - length;
      for (size_t said = length; said <= std::min(most, tail); ++said) {
        const size_t differ = pairs_differing(length, [&](size_t j) { return said_alike(tail + j, tail - said + j); });
        if (differ > differ_allowed(length) || (differ > 0 && !ends_alike(tail, tail - said, length))) continue;
        tail_repeats_.push_back({length, said, differ});
        break;
      }
    }
  }

  // The sentences (runs of slots up to a sentence or clause end) whose
  // ends a path may leave out whole, when the text holds more than one
  // sentence: from any word on up to the sentence's end (a sentence left
  // out, or cut short after its first words). Such a run costs a quarter of
  // its phones (along the first reading of each word) as edits, rounded up,
  // and their cost of leaving out early text: a learner leaves out words
  // together, and a sentence left out is one slip, not a slip per phone.
  // (A run read with most of its phones wrong thus costs less left out,
  // with what was heard beside the text.)
  void find_sentences() {
    const size_t slots = starts_.size() - 1;
    sentence_of_slot_.assign(slots, kNone);
    std::vector<size_t> members;  // slots with phones of the sentence being read
    size_t sentences = 0;
    first_slot_.clear();
    for (size_t k = 0; k < slots; ++k) {
      if (starts_[k] < starts_[k + 1]) members.push_back(k);
      if (slot_break_[k] != kSentenceEnd && k + 1 != slots) continue;
      for (size_t k2 : members) sentence_of_slot_[k2] = sentences;
      if (!members.empty()) {
        ++sentences;
        first_slot_.push_back(members.front());
      }
      members.clear();
    }
    if (sentences < 2) sentence_of_slot_.assign(slots, kNone);  // one sentence: read, however badly
    run_cost_.assign(slots, 0);
    last_slot_.assign(slots, 0);
    for (size_t k = slots; k-- > 0;) {
      if (sentence_of_slot_[k] == kNone) continue;
      const bool last = k + 1 == slots || sentence_of_slot_[k + 1] != sentence_of_slot_[k];
      last_slot_[k] = last ? k : last_slot_[k + 1];
      run_cost_[k] = (last ? 0 : run_cost_[k + 1]) + first_reading_cost(k);
    }
    entry_pick_.assign(sentences < 2 ? 0 : sentences, {});
  }

  // The phones of slot k's first reading, each with its cost of leaving
  // out early text, in the low field; their number in the edit field.
  Cost first_reading_cost(size_t k) const {
    const size_t slots = starts_.size() - 1;
    Cost c = 0;
    for (size_t r = starts_[k] + 1; r <= starts_[k + 1]; ++r) {
      c += scale_.edit + scale_.early * (slots - k);
      if (ends_reading_[r]) break;
    }
    return c;
  }
  Cost run_cost(size_t k) const {
    const uint64_t phones = scale_.edit_of(run_cost_[k]);
    const Cost early = run_cost_[k] & (scale_.order - 1);
    return scale_.edit * ((phones + 3) / 4) + early;
  }

  // At the first phone of slot k (row r), when a run left out may start
  // there: the best way into it per column (from each predecessor, in
  // either state, a change when it was heard), plus the cost of leaving out
  // the run, kept as the sentence's best way to its end left out.
  void enter_run(size_t k, size_t r) {
    const size_t sentence = sentence_of_slot_[k];
    std::vector<uint32_t>& pick = entry_pick_[sentence];
    if (k == first_slot_[sentence]) {
      run_entry_.assign(m_ + 1, kUnreached);
      pick.assign(m_ + 1, 0);
      if (from_ > 0) {
        const std::vector<uint32_t>& kept = grid_->entry_pick[sentence];
        std::copy(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(from_), pick.begin());
      }
    }

    // A partial pass costs a sentence cut short as that sentence left out,
    // as it costs the text after its end (see left_out_costs): a reading
    // slips once wherever it stops in a sentence, so no end of the heard
    // phones is cheaper for the cut path before it.
    const std::vector<uint64_t>& list = preds_[r - 1];
    const Cost left_out = run_cost(open_end_ ? first_slot_[sentence] : k);
    for (size_t i = 0; i < list.size() && i < kMostEntries; ++i) {
      const size_t p = list[i] - 1;
      const Cost change = boundary(p, r);
      for (size_t c = from_; c <= m_; ++c) {
        const Cost stay = costs_.deleted(p)[c], turn = costs_.heard(p)[c] + change;
        const Cost via = std::min(stay, turn) + left_out;
        if (via >= run_entry_[c]) continue;
        run_entry_[c] = via;
        pick[c] = static_cast<uint32_t>((k - first_slot_[sentence]) << 16 | i << 1 | (stay <= turn ? 1 : 0));
      }
    }
  }
  // At row r, the end of a reading of a sentence's last word: the run left
  // out up to it.
  void leave_out_run(size_t r) {
    Cost* deleted = costs_.deleted(r);
    for (size_t c = from_; c <= m_; ++c) {
      if (run_entry_[c] >= deleted[c]) continue;
      deleted[c] = run_entry_[c];
      pick_deleted_[c] = kDeletion | kWhole;
    }
  }

  // Traceback of a run left out up to row r at column c: its phones as
  // deletions, back along the first reading of each word before the last;
  // the row and state it was entered from.
  size_t trace_left_out(size_t r, size_t c, State& s) {
    const RunEntry e = run_entry(r, c);
    while (r != 0 && word_of_row_[r] >= e.first_slot) {
      emit(Op::kDelete, r, c);
      r = preds_[r - 1].front() - 1;
    }
    s = e.state;
    return e.row;
  }
  // Where the run left out that ends at row r, column c, was entered: its
  // first slot, and the row before it with that row's state.
  struct RunEntry {
    size_t first_slot = 0;
    size_t row = 0;
    State state = State::kHeard;
  };
  RunEntry run_entry(size_t r, size_t c) const {
    const size_t sentence = sentence_of_slot_[word_of_row_[r]];
    const uint32_t pick = entry_pick_[sentence][c];
    RunEntry e;
    e.first_slot = first_slot_[sentence] + (pick >> 16);
    const std::vector<uint64_t>& list = preds_[starts_[e.first_slot]];
    e.row = list[std::min<size_t>((pick & 0xFFFF) >> 1, list.size() - 1)] - 1;
    e.state = (pick & 1) != 0 ? State::kDeleted : State::kHeard;
    return e;
  }

  // Whether a run left out may start at row r (the first phone of its
  // slot), or end there (the end of a reading of a sentence's last word).
  bool run_may_start(size_t r) const {
    const size_t k = word_of_row_[r];
    return !entry_pick_.empty() && sentence_of_slot_[k] != kNone && r == starts_[k] + 1;
  }
  bool run_may_end(size_t r) const {
    const size_t k = word_of_row_[r];
    return !entry_pick_.empty() && ends_reading_[r] && sentence_of_slot_[k] != kNone && last_slot_[k] == k &&
           !run_entry_.empty();
  }

  size_t repeat_of(size_t r, size_t c, State s) const {
    const auto it = repeat_length_.find(key(r, c, s));
    return it == repeat_length_.end() ? 1 : std::min<size_t>(it->second, c);
  }

  bool same(size_t ri, size_t hi) const { return ref_same_[ri] == hyp_same_[hi]; }
  bool similar(size_t ri, size_t hi) const {
    return similar_[static_cast<size_t>(ref_raw_[ri]) * raw_count_ + hyp_raw_[hi]] != 0;
  }

  uint8_t* steps(size_t r, State s) { return steps_.get() + (r * 2 + static_cast<size_t>(s)) * (m_ + 1); }
  uint8_t step_at(size_t r, size_t c, State s) const {
    return steps_.get()[(r * 2 + static_cast<size_t>(s)) * (m_ + 1) + c];
  }
  // One diagonal or deletion step back from cell (r, c) in state s, whose
  // step byte is b.
  void step_back(size_t& r, size_t& c, State& s, uint8_t b) const {
    const size_t p = preds_[r - 1][predecessor_of(r, c, s, b)] - 1;
    if (static_cast<Step>(b & 3) == kDiagonal) --c;
    r = p;
    s = (b & kFromDeleted) != 0 ? State::kDeleted : State::kHeard;
  }

  // The order cost of a change between heard and deleted phones across the
  // boundary from row p to row r.
  Cost boundary(size_t p, size_t r) const {
    if (p == 0) return kTextStart * scale_.order;
    const size_t from = word_of_row_[p], to = word_of_row_[r];
    if (from >= to) return kInsideWord * scale_.order;
    Cost c = kWordEnd;
    for (size_t k = from; k < to; ++k) c = std::min(c, slot_break_[k]);
    return c * scale_.order;
  }

  // Row 0, the start: every recognised phone inserted before the text.
  void fill_start_row() {
    Cost* heard = costs_.heard(0);
    Cost* deleted = costs_.deleted(0);
    uint8_t* step = steps(0, State::kHeard);
    for (size_t c = 0; c <= m_; ++c) {
      heard[c] = c * scale_.edit;
      deleted[c] = kUnreached;
      step[c] = c == 0 ? kNoStep : kInsertion;
      // Said again from what was read before: a repeat.
      if (c < 2 || c > before_same_.size() || heard[c] <= 2 * scale_.edit) continue;
      const size_t said = said_again_before(c);
      if (said == 0) continue;
      heard[c] = said_again_cost(c, said) + kSentenceEnd * scale_.order;
      step[c] = kInsertion | kWhole;
      repeat_length_[key(0, c, State::kHeard)] = static_cast<uint16_t>(c);
    }
    std::memset(steps(0, State::kDeleted), kNoStep, m_ + 1);
    last_heard_[0] = heard[m_];
    if (m_ >= 1) before_last_heard_[0] = heard[m_ - 1];
  }

  // Row r from its predecessors (in list order: the first of equal steps
  // stays), then along the row: insertions, and at a reading's last phone
  // the repeats.
  void fill_row(size_t r) {
    Cost* heard = costs_.heard(r);
    Cost* deleted = costs_.deleted(r);
    // The columns before from_ are the grid's: those the row reads are
    // loaded (see load_row), the others never read.
    std::fill(heard + from_, heard + m_ + 1, kUnreached);
    std::fill(deleted + from_, deleted + m_ + 1, kUnreached);
    pick_heard_.resize(m_ + 1);
    pick_deleted_.resize(m_ + 1);
    std::fill(pick_heard_.begin() + static_cast<std::ptrdiff_t>(from_), pick_heard_.end(), 0);
    std::fill(pick_deleted_.begin() + static_cast<std::ptrdiff_t>(from_), pick_deleted_.end(), 0);
    if (from_ > 0) load_row(r, heard, deleted);
    replace_.resize(m_ + 1);
    for (size_t c = std::max<size_t>(from_, 1); c <= m_; ++c) {
      replace_[c] = same(r - 1, c - 1) ? 0 : (similar(r - 1, c - 1) ? scale_.edit : 2 * scale_.edit) + again_off_[c];
    }
    if (run_may_start(r)) enter_run(word_of_row_[r], r);
    const std::vector<uint64_t>& list = preds_[r - 1];
    for (size_t i = 0; i < list.size(); ++i) from_predecessor(r, static_cast<uint32_t>(i));
    if (run_may_end(r)) leave_out_run(r);
    along_row(r, State::kHeard, heard, pick_heard_);
    along_row(r, State::kDeleted, deleted, pick_deleted_);
    std::memcpy(steps(r, State::kHeard), pick_heard_.data(), m_ + 1);
    std::memcpy(steps(r, State::kDeleted), pick_deleted_.data(), m_ + 1);
    last_heard_[r] = heard[m_];
    last_deleted_[r] = deleted[m_];
    if (m_ >= 1) {
      before_last_heard_[r] = heard[m_ - 1];
      before_last_deleted_[r] = deleted[m_ - 1];
    }
    keep_row(r);
  }

  // The steps into row r from its predecessor `index`: phone r - 1 deleted
  // (a change when the row before was heard) or heard (a change when it was
  // deleted).
  void from_predecessor(size_t r, uint32_t index) {
    const size_t p = preds_[r - 1][index] - 1;
    const Cost change = boundary(p, r);
    const size_t slots = starts_.size() - 1;
    const Cost deletion = scale_.edit + scale_.early * (slots - std::min(word_of_row_[r], slots));
    const Cost* from_heard = costs_.heard(p);
    const Cost* from_deleted = costs_.deleted(p);
    Cost* heard = costs_.heard(r);
    Cost* deleted = costs_.deleted(r);
    const bool far = index >= kFarPredecessor;
    // With an open end a sentence cut costs as that sentence left out (see
    // enter_run), more than in the whole alignment, where it costs only what
    // it leaves out while the start of a sentence left out costs each
    // phone. A reading resumed inside a sentence costs one more in order,
    // so of paths equal in edits a partial pass takes the one the final
    // pass takes: the sentence before cut, the next read from its start,
    // not the sentence before read whole and the next begun at its second
    // word ("他去上 | 学生来了", the clause between left out).
    const Cost late_start = open_end_ && order_ != nullptr && change > kSentenceEnd * scale_.order ? scale_.order : 0;
    for (size_t c = from_; c <= m_; ++c) {
      const Cost stay = from_deleted[c], turn = from_heard[c] + change;
      const Cost del = std::min(stay, turn) + deletion;
      if (del < deleted[c]) {
        deleted[c] = del;
        pick_deleted_[c] = pack(kDeletion, stay <= turn, index);
        if (far) far_[key(r, c, State::kDeleted)] = index;
      }
      if (c == 0) continue;
      const Cost keep = from_heard[c - 1], resume = from_deleted[c - 1] + change + late_start;
      const Cost diag = std::min(keep, resume) + replace_[c];
      if (diag < heard[c]) {
        heard[c] = diag;
        pick_heard_[c] = pack(kDiagonal, resume < keep, index);
        if (far) far_[key(r, c, State::kHeard)] = index;
      }
    }
  }

  // Insertions along row r in state s, and at the last phone of a reading
  // the repeats: heard phones that say again the ones right before them
  // (a sentence said twice, a word the second time with another of its
  // readings) cost one edit whatever their length.
  void along_row(size_t r, State s, Cost* cost, std::vector<uint8_t>& pick) {
    const bool repeats = !repeats_.empty() && ends_reading_[r];
    const size_t reach = repeats ? repeat_reach_[word_of_row_[r]] : 0;
    // No edit (every phone of it was said right), and an order cost by the
    // break after the reading's word, as for a change between heard and
    // left-out phones: a sentence said twice is taken as said again from
    // its end rather than from inside it, and as few times as can be.
    const Cost repeat = slot_break_[std::min(word_of_row_[r], slot_break_.size() - 1)] * scale_.order;
    // With an open end, a heard phone beside the text breaks the reading as
    // a sentence end does. The text after the end costs what leaving it out
    // costs, so a sentence said twice read as a later sentence of the same
    // words, with the sentences between left out, can cost no more edits
    // than said again (reading the later sentence saves as much as the
    // words that then fit nowhere cost); of equal edits, the path whose
    // heard phones read the text or say it again is not the dearer in
    // order.
    const Cost beside = open_end_ && order_ != nullptr ? kSentenceEnd * scale_.order : 0;
    for (size_t c = std::max<size_t>(from_, 1); c <= m_; ++c) {
      const Cost inserted = cost[c - 1] + scale_.edit + again_off_[c] + beside;
      if (inserted < cost[c]) {
        cost[c] = inserted;
        pick[c] = kInsertion;
      }
      if (!repeats) continue;
      for (const Repeat& rep : repeats_[c]) {
        if (rep.length > reach) continue;
        // A repeat right after another on the same text costs one more
        // order unit: of equal readings, sentences that the text holds
        // more than once are each said twice rather than one of them over
        // and over.
        const Cost again = pick[c - rep.length] == (kInsertion | kWhole) ? scale_.order : 0;
        take_repeat(r, c, s, cost[c - rep.length] + repeat + again + rep.differ * scale_.edit, rep.length, cost, pick);
      }
    }
    if (repeats) end_in_tail_repeat(r, s, cost, pick, reach);
  }

  // A reading under way may end in a second saying under way: the last
  // heard phones say again the start of the stretch read right before them
  // (a sentence begun again). It costs no edit, so the next words of the
  // text take those phones only where they fit them as well, and the order
  // cost of a word under way (see under_way_cost): a second saying not
  // finished is less sure than words of the text read in full (a sentence
  // left out before them included).
  void end_in_tail_repeat(size_t r, State s, Cost* cost, std::vector<uint8_t>& pick, size_t reach) {
    for (const TailRepeat& t : tail_repeats_) {
      if (t.said > reach) continue;
      const Cost via = cost[m_ - t.length] + kInsideWord * scale_.order + t.differ * scale_.edit;
      if (take_repeat(r, m_, s, via, t.length, cost, pick)) tail_keys_.insert(key(r, m_, s));
    }
  }

  // Cell (r, c) in state s reached by a repeat of `length` heard phones at
  // cost `via`, where that is cheaper than what it holds; true when taken.
  bool take_repeat(size_t r, size_t c, State s, Cost via, size_t length, Cost* cost, std::vector<uint8_t>& pick) {
    if (via >= cost[c]) return false;
    cost[c] = via;
    pick[c] = kInsertion | kWhole;
    repeat_length_[key(r, c, s)] = static_cast<uint16_t>(length);
    return true;
  }

  // The caller's grid (see AlignmentGrid): an open end with a reading order
  // keeps the columns up to the last heard phone of the finished segments;
  // the columns before the first whose heard phone or costs differ from the
  // grid's are taken from it, the rest filled.
  void begin_grid() {
    grid_ = open_end_ && order_ != nullptr ? order_->grid : nullptr;
    if (grid_ == nullptr || order_->earlier_heard == 0) {
      grid_ = nullptr;
      return;
    }
    keep_ = std::min(order_->earlier_heard, m_) + 1;
    from_ = kept_columns_alike();
    grid_->valid = false;  // until the fill ends
    if (from_ == 0) {
      start_grid();
    } else {
      take_grid_tables();
    }
    AlignmentGrid& g = *grid_;
    for (size_t c = from_; c < keep_; ++c) {
      if (c > 0) g.hyp[c - 1] = hyp_[c - 1];
      g.again[c] = again_off_[c];
      g.repeats[c].clear();
      for (const auto& rep : repeats_[c]) g.repeats[c].push_back(packed(rep.length, rep.differ));
    }
  }
  // The kept columns at the start whose cells are as this call would fill
  // them: same text and cost units, and per column the same heard phone,
  // edits beyond its own and repeats. Column m_ is always filled.
  size_t kept_columns_alike() const {
    const AlignmentGrid& g = *grid_;
    const std::vector<uint64_t> units{scale_.edit, scale_.order, scale_.early, scale_.edit_shift};
    if (!g.valid || g.columns != keep_ || g.similar != similar_table_ || g.scale != units || g.ref != ref_ ||
        g.word_starts != starts_ || g.predecessors != preds_ || g.sentence_ends != order_->sentence_ends ||
        g.said_before != order_->said_before) {
      return 0;
    }
    size_t c = 0;
    while (c < std::min(keep_, m_) && (c == 0 || g.hyp[c - 1] == hyp_[c - 1]) && g.again[c] == again_off_[c] &&
           repeats_alike(g.repeats[c], c)) {
      ++c;
    }
    return c;
  }
  static uint32_t packed(uint16_t length, uint16_t differ) { return static_cast<uint32_t>(length) << 16 | differ; }
  // The repeats column c may end, as the grid keeps them.
  bool repeats_alike(const std::vector<uint32_t>& kept, size_t c) const {
    if (kept.size() != repeats_[c].size()) return false;
    for (size_t i = 0; i < kept.size(); ++i) {
      if (kept[i] != packed(repeats_[c][i].length, repeats_[c][i].differ)) return false;
    }
    return true;
  }
  // A grid for this text, its columns to be filled.
  void start_grid() {
    AlignmentGrid& g = *grid_;
    g.ref = ref_;
    g.word_starts = starts_;
    g.predecessors = preds_;
    g.sentence_ends = order_->sentence_ends;
    g.said_before = order_->said_before;
    g.similar = similar_table_;
    g.scale = {scale_.edit, scale_.order, scale_.early, scale_.edit_shift};
    g.columns = keep_;
    g.hyp.assign(keep_ - 1, std::string());
    g.again.assign(keep_, 0);
    g.repeats.assign(keep_, {});
    g.heard.assign((n_ + 1) * keep_, kUnreached);
    g.deleted.assign((n_ + 1) * keep_, kUnreached);
    g.steps.assign((n_ + 1) * 2 * keep_, kNoStep);
    g.entry_pick.assign(entry_pick_.size(), std::vector<uint32_t>(keep_, 0));
    g.repeat_length.clear();
    g.far.clear();
  }
  // The steps' tables of the columns taken from the grid; the grid's
  // entries of the columns filled again go.
  void take_grid_tables() {
    take_table(grid_->repeat_length, repeat_length_);
    take_table(grid_->far, far_);
  }
  template <typename Value>
  void take_table(std::unordered_map<uint64_t, Value>& kept, std::unordered_map<size_t, Value>& table) const {
    for (auto it = kept.begin(); it != kept.end();) {
      const uint64_t cell = it->first / 2;
      const size_t r = cell / keep_, c = cell % keep_;
      if (c >= from_) {
        it = kept.erase(it);
        continue;
      }
      table[key(r, c, static_cast<State>(it->first % 2))] = it->second;
      ++it;
    }
  }
  // Row r's cells taken from the grid: the steps of its columns before
  // from_, and the costs of those the row's insertions and repeats read.
  void load_row(size_t r, Cost* heard, Cost* deleted) {
    const AlignmentGrid& g = *grid_;
    const bool repeats = !repeats_.empty() && ends_reading_[r];
    const size_t back = std::min(from_, (repeats ? repeat_reach_[word_of_row_[r]] : 0) + 1);
    const size_t at = r * keep_;
    std::copy_n(g.heard.begin() + static_cast<std::ptrdiff_t>(at + from_ - back), back, heard + from_ - back);
    std::copy_n(g.deleted.begin() + static_cast<std::ptrdiff_t>(at + from_ - back), back, deleted + from_ - back);
    std::copy_n(g.steps.begin() + static_cast<std::ptrdiff_t>(2 * at), from_, pick_heard_.begin());
    std::copy_n(g.steps.begin() + static_cast<std::ptrdiff_t>(2 * at + keep_), from_, pick_deleted_.begin());
  }
  // Row r's kept columns filled by this call, into the grid.
  void keep_row(size_t r) {
    if (grid_ == nullptr || from_ >= keep_) return;
    AlignmentGrid& g = *grid_;
    const size_t at = r * keep_;
    const auto span = static_cast<std::ptrdiff_t>(keep_ - from_);
    const Cost* heard = costs_.heard(r) + from_;
    const Cost* deleted = costs_.deleted(r) + from_;
    std::copy(heard, heard + span, g.heard.begin() + static_cast<std::ptrdiff_t>(at + from_));
    std::copy(deleted, deleted + span, g.deleted.begin() + static_cast<std::ptrdiff_t>(at + from_));
    const uint8_t* step = steps(r, State::kHeard) + from_;
    std::copy(step, step + span, g.steps.begin() + static_cast<std::ptrdiff_t>(2 * at + from_));
    step = steps(r, State::kDeleted) + from_;
    std::copy(step, step + span, g.steps.begin() + static_cast<std::ptrdiff_t>(2 * at + keep_ + from_));
  }
  // After a fill: the runs left out and the steps' tables of the kept
  // columns it filled, into the grid, which is then whole.
  void end_grid() {
    if (grid_ == nullptr) return;
    AlignmentGrid& g = *grid_;
    for (size_t k = 0; k < entry_pick_.size() && k < g.entry_pick.size(); ++k) {
      for (size_t c = from_; c < keep_ && c < entry_pick_[k].size(); ++c) g.entry_pick[k][c] = entry_pick_[k][c];
    }
    keep_table(repeat_length_, g.repeat_length);
    keep_table(far_, g.far);
    g.valid = true;
  }
  template <typename Value>
  void keep_table(const std::unordered_map<size_t, Value>& table, std::unordered_map<uint64_t, Value>& kept) const {
    for (const auto& entry : table) {
      const size_t cell = entry.first / 2;
      const size_t r = cell / (m_ + 1), c = cell % (m_ + 1);
      if (c >= from_ && c < keep_) kept[(static_cast<uint64_t>(r) * keep_ + c) * 2 + entry.first % 2] = entry.second;
    }
  }

  // Steps from a predecessor beyond the few a step byte names (a slot after
  // one of many readings) note its index in a table.
  size_t key(size_t r, size_t c, State s) const { return ((r * (m_ + 1)) + c) * 2 + static_cast<size_t>(s); }

  size_t predecessor_of(size_t r, size_t c, State s, uint8_t b) const {
    size_t i = (b >> 3) & kFarPredecessor;
    if (i >= kFarPredecessor) {
      const auto it = far_.find(key(r, c, s));
      if (it != far_.end()) i = it->second;
    }
    return std::min(i, preds_[r - 1].size() - 1);
  }

  Cost last_cost(size_t r, State s) const { return s == State::kHeard ? last_heard_[r] : last_deleted_[r]; }

  // The cheaper state of row r's last cell (heard on a tie).
  Cost best_last(size_t r, State& s) const {
    s = last_deleted_[r] < last_heard_[r] ? State::kDeleted : State::kHeard;
    return last_cost(r, s);
  }

  // The cheapest end row of the lattice (the first of equals) and its state.
  size_t whole_end_row(State& s) {
    const std::vector<uint64_t>& end = preds_[n_];
    if (end.empty()) return best_end(n_, s);
    return cheapest_end_row(end, s);
  }
  // Of the rows before the nodes `ends`, the cheapest (the first of equals)
  // and its state.
  size_t cheapest_end_row(const std::vector<uint64_t>& ends, State& s) {
    size_t row = ends.front() - 1;
    Cost least = best_last(row, s);
    for (uint64_t v : ends) {
      State t = State::kHeard;
      const Cost c = best_last(v - 1, t);
      if (c < least) {
        least = c;
        row = v - 1;
        s = t;
      }
    }
    return row;
  }
  size_t best_end(size_t r, State& s) const {
    best_last(r, s);
    return r;
  }

  // The cost of leaving out the text from slot k on: every sentence after
  // k's as a run left out, and k's own sentence, cut short there, as much
  // as that sentence left out whole (a reading that stops inside a sentence
  // slips once, as one that leaves it out; its first words read do not make
  // it cheaper than leaving out a shorter sentence before it). Nothing in a
  // text of one sentence. Edits only: the text after the end is not read
  // yet, so it has no cost of leaving out early text, and of two ends of
  // equal edits the one whose path left out less of the text before it (a
  // sentence said that the text holds twice, heard as the first of the
  // two) wins.
  std::vector<Cost> left_out_costs() const {
    const size_t slots = starts_.size() - 1;
    std::vector<Cost> out(slots + 1, 0);
    if (entry_pick_.empty()) return out;
    Cost after = 0;  // the sentences after the one of the slot
    for (size_t k = slots; k-- > 0;) {
      const size_t sentence = sentence_of_slot_[k];
      if (sentence == kNone) {
        out[k] = out[k + 1];
        continue;
      }
      out[k] = scale_.edit * scale_.edit_of(run_cost(first_slot_[sentence])) + after;
      if (k == first_slot_[sentence]) after = out[k];
    }
    return out;
  }

  // The row where the traceback of an open end starts. Each word boundary
  // (the end of the lattice included) costs the least cost of its end rows
  // with every recognised phone used (without a reading order, its edits
  // alone), plus leaving out the text after it (`rest`, per slot: see
  // left_out_costs and rest_to_horizon), so a sentence left out before the
  // words heard weighs as much as the text not read yet after them, and of
  // equal edits the path that reads the text in order and the earlier text
  // wins, as in the whole alignment; the cheapest boundary wins, the later
  // one on a tie, so a word heard in part stays with the words heard. With a
  // reading order the last word may also be under way (see under_way_cost).
  // The words after the end are emitted as deletions along the first
  // reading of each.
  size_t open_end_row(const std::vector<Cost>& rest, State& s) {
    const OpenEnd end = cheapest_boundary(rest);
    if (end.inside != kNone) return end_under_way(end.inside, s);
    if (end.at == n_) return whole_end_row(s);
    delete_after(end.at);
    return cheapest_end_row(preds_[end.at], s);
  }

  // An end of an open-end path: the row after its last word (`at`), or the
  // row of the word under way it stops inside (`inside`), and its cost.
  struct OpenEnd {
    size_t at = 0;
    size_t inside = kNone;
    Cost cost = std::numeric_limits<Cost>::max();
  };
  // The cheapest boundary with the text after slot k costing rest[k].
  OpenEnd cheapest_boundary(const std::vector<Cost>& rest) const {
    OpenEnd best;
    best.at = n_;
    for (size_t k = 0; k < starts_.size(); ++k) {
      const size_t b = starts_[k];
      if (k > 0 && b == starts_[k - 1]) continue;  // a word without phones ends where the one before it does
      const Cost after = rest[std::min(k, rest.size() - 1)];
      Cost cost = std::numeric_limits<Cost>::max();
      for (uint64_t v : preds_[b]) {
        State t = State::kHeard;
        const Cost c = best_last(v - 1, t);
        cost = std::min(cost, (order_ != nullptr ? c : scale_.edit * scale_.edit_of(c)) + after);
      }
      if (k > 0 && order_ != nullptr) {
        // The word before the boundary under way: it ends later than at b.
        size_t row = kNone;
        const Cost under = under_way_cost(k - 1, row) + rest[k - 1];
        if (row != kNone && under < cost && under < best.cost) {
          best = {b, row, under};
          continue;
        }
      }
      if (cost <= best.cost) best = {b, kNone, cost};
    }
    return best;
  }

  // The text after each slot left out up to a horizon (see left_out_costs),
  // free beyond it, for a path that read a saying of a stretch said twice
  // as a later sentence over text left out (see trace). Charging all the
  // text not reached, as left_out_costs does, keeps a path that stops early
  // in the text (the next sentence heard as the one skipped, with slips) as
  // dear as the sentences it will have to leave out; but it makes a path
  // that stops late cheaper by all the text it jumped over, so a sentence
  // said again costs no less than a later sentence of the same words read
  // with the sentences between left out. Up to the horizon, the end of the
  // sentence after the one where the cheapest path with all text after its
  // end free stops (the reading heard so far at its least slips), the text
  // not reached still weighs; the jump beyond it gains nothing.
  std::vector<Cost> rest_to_horizon() const {
    std::vector<Cost> rest = left_out_costs();
    if (entry_pick_.empty()) return rest;
    const OpenEnd free_end = cheapest_boundary(std::vector<Cost>(rest.size(), 0));
    const size_t slots = starts_.size() - 1;
    // From the slot the free path stops in (or after), the horizon: the
    // first slot after the end of the sentence after that slot's.
    size_t horizon = word_of_row_[free_end.inside != kNone ? free_end.inside : free_end.at];
    for (int sentences = 0; horizon < slots && sentences < 2; ++horizon) {
      if (horizon + 1 == slots || (sentence_of_slot_[horizon] != kNone && last_slot_[horizon] == horizon)) ++sentences;
    }
    const Cost beyond = rest[std::min(horizon, slots)];
    for (size_t j = 0; j <= slots; ++j) rest[j] = j < horizon ? rest[j] - beyond : 0;
    return rest;
  }

  // The words after row b, left out along the first reading of each.
  void delete_after(size_t b) {
    size_t r = preds_[n_].empty() ? n_ : preds_[n_].front() - 1;
    while (r > b) {
      emit(Op::kDelete, r, m_);
      r = preds_[r - 1].front() - 1;
    }
  }

  // Slot k as the word under way: its reading stops at a phone heard with
  // every recognised phone used, before its last phone; the phones after
  // it are not said yet and cost no edit (the word is said on), only the
  // order cost of a change inside a word. So the first phones of a word
  // being said stay on it rather than begin a later sentence's word that
  // they end. A word under way continues its sentence: the first word of a
  // sentence is not (its first phones are as likely a sentence begun
  // again). The least such cost and its row (kNone: none).
  Cost under_way_cost(size_t k, size_t& row) const {
    Cost least = kUnreached;
    if (begins_sentence(k)) return least;
    for (const auto& reading : readings_of(k)) {
      for (size_t r = reading.first; r + 1 < reading.first + reading.second; ++r) {
        if (last_heard_[r] >= least) continue;
        if (order_->earlier_heard > 0 && heard_before(r, reading.first) <= order_->earlier_heard) continue;
        least = last_heard_[r], row = r;
      }
    }
    return least == kUnreached ? least : least + kInsideWord * scale_.order;
  }
  // The heard phones before the reading that row r (heard, with every heard
  // phone used) is a phone of, whose first row is `first`: followed back
  // along the path's steps to where it enters that reading.
  size_t heard_before(size_t r, size_t first) const {
    size_t c = end_column_;
    State s = State::kHeard;
    while (r >= first && c > 0) {
      const uint8_t b = step_at(r, c, s);
      const Step step = static_cast<Step>(b & 3);
      if (step == kNoStep || (b & kWhole) != 0) break;
      if (step == kInsertion) {
        --c;
        continue;
      }
      step_back(r, c, s, b);
    }
    return c;
  }
  // Whether slot k is the first with phones of its sentence (of the text,
  // with no sentences).
  bool begins_sentence(size_t k) const {
    if (entry_pick_.empty()) return starts_.front() == starts_[k];
    return sentence_of_slot_[k] == kNone || first_slot_[sentence_of_slot_[k]] == k;
  }

  // The traceback's start at row r, a phone of the word under way: the
  // words after it and its own phones after r are emitted as deletions.
  size_t end_under_way(size_t r, State& s) {
    const size_t k = word_of_row_[r];
    delete_after(starts_[k + 1]);
    for (const auto& reading : readings_of(k)) {
      if (r < reading.first || r >= reading.first + reading.second) continue;
      for (size_t q = reading.first + reading.second - 1; q > r; --q) emit(Op::kDelete, q, m_);
    }
    s = State::kHeard;
    return r;
  }

  void emit(Op op, size_t r, size_t c) {
    switch (op) {
      case Op::kNormal:
      case Op::kReplace:
        rev_ref_.push_back(ref_[r - 1]);
        rev_hyp_.push_back(hyp_[c - 1]);
        rev_types_.push_back(op == Op::kNormal ? pev::kErrNormal : pev::kErrReplace);
        rev_index_.push_back(r - 1);
        break;
      case Op::kDelete:
        rev_ref_.push_back(ref_[r - 1]);
        rev_hyp_.emplace_back();
        rev_types_.push_back(pev::kErrDelete);
        rev_index_.push_back(r - 1);
        break;
      case Op::kInsert:
        rev_ref_.emplace_back();
        rev_hyp_.push_back(hyp_[c - 1]);
        rev_types_.push_back(pev::kErrInsert);
        rev_index_.push_back(0);
        break;
    }
  }

  const std::vector<uint64_t>& starts_;
  const Lists& preds_;
  const std::vector<std::string>& ref_;
  const std::vector<std::string>& hyp_;
  size_t n_, m_;
  bool open_end_ = false;
  ReadingOrder* order_ = nullptr;
  const SimilarPhoneTable* similar_table_ = nullptr;
  CostScale scale_;
  AlignmentGrid* grid_ = nullptr;  // the caller's kept grid (null: none)
  size_t keep_ = 0;                // columns the grid keeps
  size_t from_ = 0;                // the first column filled (those before: the grid's)
  struct Repeat {
    uint16_t length = 0;  // heard phones said again
    uint16_t differ = 0;  // of them, said otherwise the second time
  };
  std::vector<std::vector<Repeat>> repeats_;  // per column, see find_repeats (empty: no repeats)
  struct TailRepeat {
    size_t length = 0;  // the last heard phones, said again
    size_t said = 0;    // the heard phones before them whose start they say again
    size_t differ = 0;  // of them, said otherwise the second time
  };
  std::vector<TailRepeat> tail_repeats_;  // see find_tail_repeats (a partial pass only)
  std::vector<Cost> again_off_;           // per column, its edits beyond its own (see find_exact_again)
  std::unordered_set<size_t> tail_keys_;  // cells whose step is such a repeat
  std::vector<bool> said_twice_;          // per column: a heard phone of either saying (see find_exact_again)
  std::vector<bool> said_alike_;  // per column: the first of a saying tones aside (see mark_second_sayings_alike)
  size_t read_at_ = 0;            // the column of the last phone the traceback read as the text (0: none)
  size_t jump_at_ = kNone;        // the column of a jump to such a phone being traced (kNone: none)
  size_t jump_ends_ = 0;          // the sentence ends it left out so far
  bool slipped_after_ = false;    // a phone replaced, left out or beside the text traced so far
  bool jump_slipped_ = false;     // so before the jump being traced (after it in the text)
  bool jump_to_saying_ = false;   // the jump being traced is to a phone of a saying (else to a word alone)
  bool jump_to_alike_ = false;    // so of a saying said again only tones aside (see said_alike_)
  // What the traceback found of the jumps it noted (see note_jump).
  struct Jumped {
    bool to_saying = false;        // a run left out right before a phone of a saying read, with slips after
    bool to_exact_saying = false;  // so to a saying said exactly again
    bool far = false;              // a run over three sentence ends or more, whatever follows
    bool to_lone_word = false;     // a run over two sentence ends or more before a word read alone
  };
  Jumped jumped_;
  size_t read_slot_ = 0;           // the slot of the last phone the traceback read as the text
  size_t next_read_slot_ = kNone;  // the slot read before it (back to front; kNone: none)
  std::vector<bool> ends_reading_;
  std::unordered_set<uint64_t> reading_pairs_;   // see find_reading_pairs
  std::unordered_map<int, int> reading_parent_;  // see reading_class
  std::vector<size_t> repeat_reach_;             // per slot, the most heard phones a repeat at its end says again
  std::unordered_map<size_t, uint16_t> repeat_length_;  // per cell and state whose step is a repeat
  std::vector<size_t> sentence_of_slot_;                // kNone: none (a slot without phones, a text of one sentence)
  std::vector<size_t> last_slot_;                       // per slot, the last slot with phones of its sentence
  std::vector<size_t> first_slot_;                      // per sentence, its first slot with phones
  std::vector<Cost> run_cost_;                          // per slot, its phones and theirs to its sentence's end
  std::vector<Cost> run_entry_;                         // per column, into a run left out of the sentence being filled
  // Per sentence and column, the best run left out: its first slot (from
  // the sentence's first) << 16 | predecessor index << 1 | deleted.
  std::vector<std::vector<uint32_t>> entry_pick_;
  std::vector<int> ref_raw_, ref_same_, hyp_raw_, hyp_same_;
  std::vector<int> before_same_;  // the phones said before (ReadingOrder::said_before)
  size_t raw_count_ = 0;
  std::vector<uint8_t> similar_;
  std::vector<size_t> word_of_row_;
  std::vector<Cost> slot_break_;  // per slot, the order cost of the boundary after it
  CostRows costs_;
  std::unique_ptr<uint8_t[]> steps_;  // per row, per state, per column: the step into the cell
  std::unordered_map<size_t, uint32_t> far_;
  std::vector<Cost> last_heard_, last_deleted_;                // per row, the costs of its end column (the last)
  std::vector<Cost> before_last_heard_, before_last_deleted_;  // per row, those of the column before it
  size_t end_column_ = m_;                                     // the column the traceback starts at
  std::vector<uint8_t> pick_heard_, pick_deleted_;
  std::vector<Cost> replace_;
  std::vector<std::string> rev_ref_, rev_hyp_;
  std::vector<pev::ErrType> rev_types_;
  std::vector<uint64_t> rev_index_;
};

// Per slot, the first and last aligned position; insertions join the slot
// they stand in; a slot without positions gets first > last.
void word_ranges(const std::vector<uint64_t>& word_starts, const std::vector<pev::ErrType>& types,
                 const std::vector<uint64_t>& phone_index, std::vector<std::pair<uint64_t, uint64_t>>& spans) {
  uint64_t start = 0;
  for (size_t k = 0; k + 1 < word_starts.size(); ++k) {
    uint64_t end = start;
    while (end < types.size() && (types[end] == pev::kErrInsert || phone_index[end] < word_starts[k + 1])) ++end;
    spans.emplace_back(start, end - 1);
    start = end;
  }
}

// Whether aligned position i stands on a reference phone of word `slot`
// (its rows lie in [word_starts[slot - 1], word_starts[slot])).
bool in_slot(const std::vector<uint64_t>& word_starts, const std::vector<pev::ErrType>& types,
             const std::vector<uint64_t>& phone_index, size_t i, size_t slot) {
  return types[i] != pev::kErrInsert && phone_index[i] >= word_starts[slot - 1] && phone_index[i] < word_starts[slot];
}

// The last word heard: its slot, its aligned positions [first, end) and the
// end of its heard ones `last` (its phones left out after them run to end).
struct LastWord {
  size_t slot = 0, first = 0, last = 0, end = 0;
};

bool last_word_heard(const std::vector<uint64_t>& word_starts, const std::vector<pev::ErrType>& types,
                     const std::vector<uint64_t>& phone_index, LastWord& w) {
  const auto heard = [&types](size_t i) { return types[i] == pev::kErrNormal || types[i] == pev::kErrReplace; };
  size_t last = types.size();
  while (last > 0 && !heard(last - 1)) --last;
  if (last == 0) return false;
  const auto k = static_cast<size_t>(std::upper_bound(word_starts.begin(), word_starts.end(), phone_index[last - 1]) -
                                     word_starts.begin());
  if (k == 0 || k >= word_starts.size()) return false;  // outside the text's words
  w.slot = k, w.last = last, w.first = last - 1, w.end = last;
  while (w.first > 0 && in_slot(word_starts, types, phone_index, w.first - 1, k)) --w.first;
  while (w.end < types.size() && types[w.end] == pev::kErrDelete &&
         in_slot(word_starts, types, phone_index, w.end, k)) {
    ++w.end;
  }
  return true;
}

// The last word heard, when it is heard in part (phones of its reading left
// out after the last one heard) right after a repeat (a stretch said again).
bool heard_in_part_after_repeat(const ReadingOrder& order, const std::vector<pev::ErrType>& types, const LastWord& w) {
  if (order.repeats.empty() || w.end == w.last) return false;  // none, or heard whole
  size_t column = 0;                                           // heard phones before the word
  for (size_t i = 0; i < w.first; ++i) column += types[i] != pev::kErrDelete ? 1 : 0;
  return std::any_of(order.repeats.begin(), order.repeats.end(),
                     [column](const std::pair<uint64_t, uint64_t>& r) { return r.second == column; });
}

// The last word heard, when heard in part (phones of its reading left out
// after the last one heard) where it may as well be the start of a later
// sentence after a cut (see reading_order::may_begin_later_sentence).
bool heard_in_part_at_a_cut(const ReadingOrder& order, const std::vector<pev::ErrType>& types, const LastWord& w) {
  if (w.end == w.last) return false;  // heard whole
  const bool ends_sentence = w.slot - 1 < order.sentence_ends.size() && order.sentence_ends[w.slot - 1];
  size_t right = 0, phones = 0;
  for (size_t i = w.first; i < w.end; ++i) {
    right += types[i] == pev::kErrNormal ? 1 : 0;
    phones += types[i] != pev::kErrInsert ? 1 : 0;
  }
  return reading_order::may_begin_later_sentence(ends_sentence, right, phones);
}

// Whether word `slot` (from 1) begins its sentence.
bool begins_sentence(const ReadingOrder& order, size_t slot) {
  return slot == 1 || (slot - 2 < order.sentence_ends.size() && order.sentence_ends[slot - 2]);
}

// Whether phones are heard beside the text from aligned position `from` on
// (after the last word heard, that word does not end the audio).
bool heard_beside_from(const std::vector<pev::ErrType>& types, size_t from) {
  return std::any_of(types.begin() + static_cast<std::ptrdiff_t>(from), types.end(),
                     [](pev::ErrType t) { return t == pev::kErrInsert; });
}

// Whether a phone is heard before aligned position `until`.
bool heard_before(const std::vector<pev::ErrType>& types, size_t until) {
  return std::any_of(types.begin(), types.begin() + static_cast<std::ptrdiff_t>(until),
                     [](pev::ErrType t) { return t != pev::kErrDelete; });
}

// The last word heard, when it ends the audio, begins its sentence after
// phones heard before it and is heard in part or holds a phone heard as
// another: it may as well be the first word of a later sentence ("dh" or
// "dh ey" of "they" read as the next sentence's "the", the sentence between
// left out costing a departure where a sentence not reached costs none).
// The first word of a take is shown as it is said.
bool begins_sentence_unsure(const ReadingOrder& order, const std::vector<pev::ErrType>& types, const LastWord& w) {
  if (!begins_sentence(order, w.slot)) return false;
  if (heard_beside_from(types, w.last) || !heard_before(types, w.first)) return false;
  const auto at = [&types](size_t i) { return types.begin() + static_cast<std::ptrdiff_t>(i); };
  return w.end != w.last || std::any_of(at(w.first), at(w.end), [](pev::ErrType t) { return t == pev::kErrReplace; });
}

// Where the last word heard ends the audio, begins its sentence after phones
// heard before it, and has phones heard beside the text between its own
// (split by a stretch that is no part of it: "dh | ey s iy | ax" read as
// "the" of a later sentence, the phones of "they see a" between): the first
// aligned position of the word so split; `w.first` when it is not.
size_t split_at_sentence_start(const std::vector<uint64_t>& word_starts, const ReadingOrder& order,
                               const std::vector<pev::ErrType>& types, const std::vector<uint64_t>& phone_index,
                               const LastWord& w) {
  if (!begins_sentence(order, w.slot) || heard_beside_from(types, w.last)) return w.first;
  size_t first = w.first;
  for (size_t i = w.first; i-- > 0;) {
    if (in_slot(word_starts, types, phone_index, i, w.slot)) {
      first = i;
    } else if (types[i] != pev::kErrInsert) {
      break;
    }
  }
  const bool split = std::any_of(types.begin() + static_cast<std::ptrdiff_t>(first),
                                 types.begin() + static_cast<std::ptrdiff_t>(w.first),
                                 [](pev::ErrType t) { return t == pev::kErrInsert; });
  return split && heard_before(types, first) ? first : w.first;
}

// The last word heard, when the word before it in its sentence is left out
// whole (a reading that goes on past a word not said).
bool heard_after_word_left_out(const std::vector<uint64_t>& word_starts, const ReadingOrder& order,
                               const std::vector<pev::ErrType>& types, const std::vector<uint64_t>& phone_index,
                               const LastWord& w) {
  const size_t k = w.slot;
  if (k < 2 || k - 2 >= order.sentence_ends.size() || order.sentence_ends[k - 2]) return false;
  size_t before = w.first;  // the rows of the word before, all left out
  while (before > 0 && in_slot(word_starts, types, phone_index, before - 1, k - 1)) {
    if (types[before - 1] != pev::kErrDelete) return false;
    --before;
  }
  if (before == w.first) return false;
  for (size_t i = 0; i < before; ++i) {  // no earlier row of that word heard
    if (in_slot(word_starts, types, phone_index, i, k - 1) && types[i] != pev::kErrDelete) return false;
  }
  return true;
}

// Where the last word heard ends its sentence: the first phone heard beside
// the text after a phone of that sentence heard (a reading of the sentence
// with extra phones may as well be the sentence cut and the next one begun
// on the same words); `w.first` when there is none.
size_t extra_phones_before_end(const std::vector<uint64_t>& word_starts, const ReadingOrder& order,
                               const std::vector<pev::ErrType>& types, const std::vector<uint64_t>& phone_index,
                               const LastWord& w) {
  if (w.slot - 1 >= order.sentence_ends.size() || !order.sentence_ends[w.slot - 1]) return w.first;
  size_t start = w.slot;  // the sentence's first slot
  while (start > 1 && !order.sentence_ends[start - 2]) --start;
  bool begun = false;
  for (size_t i = 0; i < w.first; ++i) {
    if (types[i] == pev::kErrInsert) {
      if (begun) return i;
      continue;
    }
    const bool heard = types[i] != pev::kErrDelete;
    begun = begun || (heard && phone_index[i] >= word_starts[start - 1] && phone_index[i] < word_starts[w.slot]);
  }
  return w.first;
}

// With an open end, the last word heard is held back (its heard phones stand
// beside the text, its reference phones are left out) when it is heard in
// part right after a stretch said again, at the end of its sentence, or
// with fewer than half of its phones heard right, or when heard right after a
// word of its sentence left out whole, or when it begins its sentence and is
// heard in part or with a phone another (see begins_sentence_unsure) or
// split by phones beside the text (see split_at_sentence_start). What
// follows a second saying may as well begin a later sentence of the same
// words as go on from the one said again. A sentence going on costs no
// departure where a cut and a later sentence begun cost one, so until the
// word is heard whole the open end goes on even where the phones heard
// begin the next sentence ("we can see | th" read as "them"). A word heard
// after a word of its sentence not said may as well begin a later sentence
// as go on from the one cut. The next word heard decides. Where the last
// word heard ends its sentence and phones beside the text stand inside that
// sentence, the words from the first of those phones on are held back with
// it ("they see | the cat" read as "they see a cat" with "th" beside the
// text).
void hold_back_last_word(const std::vector<uint64_t>& word_starts, const ReadingOrder& order,
                         std::vector<std::string>& ref, std::vector<std::string>& hyp, std::vector<pev::ErrType>& types,
                         std::vector<uint64_t>& phone_index) {
  LastWord w;
  if (!last_word_heard(word_starts, types, phone_index, w)) return;
  const size_t split = split_at_sentence_start(word_starts, order, types, phone_index, w);
  const bool held = heard_in_part_after_repeat(order, types, w) || heard_in_part_at_a_cut(order, types, w) ||
                    heard_after_word_left_out(word_starts, order, types, phone_index, w) ||
                    begins_sentence_unsure(order, types, w) || split != w.first;
  w.first = split;
  const size_t first = extra_phones_before_end(word_starts, order, types, phone_index, w), end = w.end;
  if (!held && first == w.first) return;
  std::vector<std::string> tail_ref, tail_hyp;
  std::vector<pev::ErrType> tail_types;
  std::vector<uint64_t> tail_index;
  for (size_t i = first; i < end; ++i) {  // the heard phones, beside the text
    if (types[i] == pev::kErrDelete) continue;
    tail_ref.emplace_back();
    tail_hyp.push_back(hyp[i]);
    tail_types.push_back(pev::kErrInsert);
    tail_index.push_back(0);
  }
  for (size_t i = first; i < end; ++i) {  // the word's reference phones, left out
    if (types[i] == pev::kErrInsert) continue;
    tail_ref.push_back(ref[i]);
    tail_hyp.emplace_back();
    tail_types.push_back(pev::kErrDelete);
    tail_index.push_back(phone_index[i]);
  }
  const auto replace = [first, end](auto& list, const auto& tail) {
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(first), list.begin() + static_cast<std::ptrdiff_t>(end));
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(first), tail.begin(), tail.end());
  };
  replace(ref, tail_ref);
  replace(hyp, tail_hyp);
  replace(types, tail_types);
  replace(phone_index, tail_index);
}

}  // namespace

int Aligner::do_alignment(const std::vector<uint64_t>& word_starts,
                          const std::vector<std::vector<uint64_t>>& predecessors,
                          const std::vector<std::string>& ref_phones, const std::vector<std::string>& hyp_phones,
                          std::vector<std::string>& aligned_ref, std::vector<std::string>& aligned_hyp,
                          std::vector<pev::ErrType>& types, std::vector<std::pair<uint64_t, uint64_t>>& word_spans,
                          LatticeEnd end, ReadingOrder* order) const {
  aligned_ref.clear();
  aligned_hyp.clear();
  types.clear();
  word_spans.clear();
  std::string why;
  if (!lattice_valid(word_starts, predecessors, ref_phones.size(), why)) {
    log_error("[do_alignment] invalid reference lattice: " + why);
    return pev::kErrFailed;
  }
  std::vector<uint64_t> phone_index;
  LatticeAlignment align(word_starts, predecessors, ref_phones, hyp_phones, asr_er_ctc_weights_, order, end);
  if (hyp_phones.empty() || (hyp_phones.size() == 1 && hyp_phones[0].empty())) {
    align.trace_empty();
    align.finish(aligned_ref, aligned_hyp, types, phone_index);
    word_ranges(word_starts, types, phone_index, word_spans);
    return 0;
  }
  if (!align.fill(*this)) return pev::kErrNoResult;
  align.trace();
  align.trace_before_initial_alone();
  align.finish(aligned_ref, aligned_hyp, types, phone_index);
  if (end == LatticeEnd::kAnyWordEnd && order != nullptr && aligned_ref.size() == types.size() &&
      aligned_hyp.size() == types.size() && phone_index.size() == types.size()) {
    hold_back_last_word(word_starts, *order, aligned_ref, aligned_hyp, types, phone_index);
  }
  if (aligned_ref.size() != aligned_hyp.size()) {
    log_error("label after align and predict after align size error.");
    return pev::kErrFailed;
  }
  if (aligned_ref.size() != types.size()) {
    log_error("type and predict after align size error.");
    return pev::kErrFailed;
  }
  if (aligned_ref.size() != phone_index.size()) {
    log_error("type and predict index size error.");
    return pev::kErrFailed;
  }
  if (types.empty()) return 0;
  word_ranges(word_starts, types, phone_index, word_spans);
  if (word_spans.size() != word_starts.size() - 1) {
    log_error("word size or predict position size error.");
    return pev::kErrFailed;
  }
  return 0;
}

}  // namespace d2azer

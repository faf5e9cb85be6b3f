// Phone alignment of recognised phones against a reference lattice: word
// slots, each with alternative phone strings (readings).
//
// A path through the grid (lattice rows x recognised phones) is ranked by
// its costs, compared in this order:
// - its edit cost: a match 0, a pair from the similar-phone table 1, any
//   other replacement 2, a deletion or an insertion 1;
// - its order cost: wherever the path changes between reference phones
//   heard (matched or replaced) and reference phones deleted, the text
//   boundary between the two is charged by how strongly the text breaks
//   there: nothing at the end of the text, 1 at a sentence or clause end
//   and at the start of the text, 2 at a word end, 4 inside a word;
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

#include "recogniser/align/aligner.h"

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

  CostScale(size_t rows, size_t columns, size_t slots) {
    const unsigned edit_bits = bits_for(rows + columns + 2);
    const unsigned order_bits = bits_for(8 * (rows + 1));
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
// bits), whether the row it came from was in the deleted state (one bit)
// and which predecessor it came from (five bits; kFarPredecessor: see the
// table of far predecessors).
enum Step : uint8_t { kNoStep = 0, kDiagonal = 1, kDeletion = 2, kInsertion = 3 };
constexpr uint8_t kFromDeleted = 4;
constexpr uint32_t kFarPredecessor = 31;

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
                   const SimilarPhoneTable* similar, const std::vector<bool>* sentence_ends, LatticeEnd end)
      : starts_(word_starts),
        preds_(predecessors),
        ref_(ref),
        hyp_(hyp),
        n_(ref.size()),
        m_(hyp.size()),
        open_end_(end == LatticeEnd::kAnyWordEnd),
        scale_(n_, m_, word_starts.empty() ? 0 : word_starts.size() - 1) {
    prepare_ids(similar);
    word_of_row_.assign(n_ + 1, 0);
    size_t k = 0;
    for (size_t p = 0; p < n_; ++p) {
      while (k + 1 < starts_.size() && p >= starts_[k + 1]) ++k;
      word_of_row_[p + 1] = k;
    }
    slot_break_.assign(starts_.size(), kWordEnd);
    for (size_t s = 0; sentence_ends != nullptr && s < sentence_ends->size() && s < slot_break_.size(); ++s) {
      if ((*sentence_ends)[s]) slot_break_[s] = kSentenceEnd;
    }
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
    fill_start_row();
    size_t since_poll = 0;
    for (size_t r = 1; r <= n_; ++r) {
      if ((since_poll += cols) >= kPollCells) {
        since_poll = 0;
        if (aligner.stopped()) return false;
      }
      fill_row(r);
    }
    return true;
  }

  // Traceback from the cheapest end of the lattice (with an open end, from
  // the word end that suits the recognised phones best); positions are
  // built back to front.
  void trace() {
    size_t r = 0;
    State s = State::kHeard;
    if (open_end_) {
      r = open_end_row(s);
    } else {
      r = whole_end_row(s);
    }
    size_t c = m_;
    while (r != 0 || c != 0) {
      const uint8_t b = step_at(r, c, s);
      const Step step = static_cast<Step>(b & 3);
      if (step == kInsertion || (step == kNoStep && r == 0)) {
        emit(Op::kInsert, r, c);
        --c;
        continue;
      }
      const size_t p = preds_[r - 1][predecessor_of(r, c, s, b)] - 1;
      const State from = (b & kFromDeleted) != 0 ? State::kDeleted : State::kHeard;
      if (step == kDiagonal) {
        emit(same(r - 1, c - 1) ? Op::kNormal : Op::kReplace, r, c);
        --c;
      } else {
        emit(Op::kDelete, r, c);
      }
      r = p;
      s = from;
    }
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
    std::reverse(rev_ref_.begin(), rev_ref_.end());
    std::reverse(rev_hyp_.begin(), rev_hyp_.end());
    std::reverse(rev_types_.begin(), rev_types_.end());
    std::reverse(rev_index_.begin(), rev_index_.end());
    aligned_ref = std::move(rev_ref_);
    aligned_hyp = std::move(rev_hyp_);
    types = std::move(rev_types_);
    phone_index = std::move(rev_index_);
  }

 private:
  enum class Op { kNormal, kReplace, kDelete, kInsert };
  static constexpr size_t kPollCells = 1 << 16;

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

  bool same(size_t ri, size_t hi) const { return ref_same_[ri] == hyp_same_[hi]; }
  bool similar(size_t ri, size_t hi) const {
    return similar_[static_cast<size_t>(ref_raw_[ri]) * raw_count_ + hyp_raw_[hi]] != 0;
  }

  uint8_t* steps(size_t r, State s) { return steps_.get() + (r * 2 + static_cast<size_t>(s)) * (m_ + 1); }
  uint8_t step_at(size_t r, size_t c, State s) { return steps(r, s)[c]; }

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
    }
    std::memset(steps(0, State::kDeleted), kNoStep, m_ + 1);
    last_heard_[0] = heard[m_];
  }

  // Row r from its predecessors (in list order: the first of equal steps
  // stays), then the insertions along the row.
  void fill_row(size_t r) {
    const std::vector<uint64_t>& list = preds_[r - 1];
    Cost* heard = costs_.heard(r);
    Cost* deleted = costs_.deleted(r);
    std::fill(heard, heard + m_ + 1, kUnreached);
    std::fill(deleted, deleted + m_ + 1, kUnreached);
    pick_heard_.assign(m_ + 1, 0);
    pick_deleted_.assign(m_ + 1, 0);
    replace_.resize(m_ + 1);
    for (size_t c = 1; c <= m_; ++c) {
      replace_[c] = same(r - 1, c - 1) ? 0 : similar(r - 1, c - 1) ? scale_.edit : 2 * scale_.edit;
    }
    const size_t slots = starts_.size() - 1;
    const Cost deletion = scale_.edit + scale_.early * (slots - std::min(word_of_row_[r], slots));
    for (size_t i = 0; i < list.size(); ++i) {
      const size_t p = list[i] - 1;
      const Cost change = boundary(p, r);
      const Cost* from_heard = costs_.heard(p);
      const Cost* from_deleted = costs_.deleted(p);
      const uint32_t index = static_cast<uint32_t>(i);
      const bool far = index >= kFarPredecessor;
      for (size_t c = 0; c <= m_; ++c) {
        // Deletion of phone r - 1: a change when row p was heard.
        const Cost stay = from_deleted[c], turn = from_heard[c] + change;
        const Cost del = std::min(stay, turn) + deletion;
        if (del < deleted[c]) {
          deleted[c] = del;
          pick_deleted_[c] = pack(kDeletion, stay <= turn, index);
          if (far) far_[key(r, c, State::kDeleted)] = index;
        }
        if (c == 0) continue;
        // Phone r - 1 heard: a change when row p was deleted.
        const Cost keep = from_heard[c - 1], resume = from_deleted[c - 1] + change;
        const Cost diag = std::min(keep, resume) + replace_[c];
        if (diag < heard[c]) {
          heard[c] = diag;
          pick_heard_[c] = pack(kDiagonal, resume < keep, index);
          if (far) far_[key(r, c, State::kHeard)] = index;
        }
      }
    }
    for (size_t c = 1; c <= m_; ++c) {
      if (heard[c - 1] + scale_.edit < heard[c]) {
        heard[c] = heard[c - 1] + scale_.edit;
        pick_heard_[c] = kInsertion;
      }
      if (deleted[c - 1] + scale_.edit < deleted[c]) {
        deleted[c] = deleted[c - 1] + scale_.edit;
        pick_deleted_[c] = kInsertion;
      }
    }
    std::memcpy(steps(r, State::kHeard), pick_heard_.data(), m_ + 1);
    std::memcpy(steps(r, State::kDeleted), pick_deleted_.data(), m_ + 1);
    last_heard_[r] = heard[m_];
    last_deleted_[r] = deleted[m_];
  }

  // Steps from a predecessor beyond the few a step byte names (a slot after
  // one of many readings) note its index in a table.
  size_t key(size_t r, size_t c, State s) const { return ((r * (m_ + 1)) + c) * 2 + static_cast<size_t>(s); }

  size_t predecessor_of(size_t r, size_t c, State s, uint8_t b) const {
    size_t i = b >> 3;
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
    size_t row = end.front() - 1;
    Cost best = best_last(row, s);
    for (uint64_t v : end) {
      State t = State::kHeard;
      const Cost c = best_last(v - 1, t);
      if (c < best) {
        best = c;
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

  // The row where the traceback of an open end starts. Each word boundary
  // (the end of the lattice included) costs the least edit cost of its end
  // rows with every recognised phone used; the cheapest boundary wins, the
  // later one on a tie, so a word heard in part stays with the words heard.
  // The words after a boundary inside the lattice are emitted as deletions
  // along the first reading of each.
  size_t open_end_row(State& s) {
    size_t boundary = n_;
    uint64_t best = std::numeric_limits<uint64_t>::max();
    for (size_t k = 0; k < starts_.size(); ++k) {
      const size_t b = starts_[k];
      if (k > 0 && b == starts_[k - 1]) continue;  // a word without phones ends where the one before it does
      uint64_t cost = std::numeric_limits<uint64_t>::max();
      for (uint64_t v : preds_[b]) {
        State t = State::kHeard;
        cost = std::min(cost, scale_.edit_of(best_last(v - 1, t)));
      }
      if (cost <= best) {
        best = cost;
        boundary = b;
      }
    }
    if (boundary == n_) return whole_end_row(s);
    size_t r = preds_[n_].empty() ? n_ : preds_[n_].front() - 1;
    while (r > boundary) {
      emit(Op::kDelete, r, m_);
      r = preds_[r - 1].front() - 1;
    }
    const std::vector<uint64_t>& ends = preds_[boundary];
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
  CostScale scale_;
  std::vector<int> ref_raw_, ref_same_, hyp_raw_, hyp_same_;
  size_t raw_count_ = 0;
  std::vector<uint8_t> similar_;
  std::vector<size_t> word_of_row_;
  std::vector<Cost> slot_break_;  // per slot, the order cost of the boundary after it
  CostRows costs_;
  std::unique_ptr<uint8_t[]> steps_;  // per row, per state, per column: the step into the cell
  std::unordered_map<size_t, uint32_t> far_;
  std::vector<Cost> last_heard_, last_deleted_;  // per row, the costs of its last column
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

}  // namespace

int Aligner::do_alignment(const std::vector<uint64_t>& word_starts,
                          const std::vector<std::vector<uint64_t>>& predecessors,
                          const std::vector<std::string>& ref_phones, const std::vector<std::string>& hyp_phones,
                          std::vector<std::string>& aligned_ref, std::vector<std::string>& aligned_hyp,
                          std::vector<pev::ErrType>& types, std::vector<std::pair<uint64_t, uint64_t>>& word_spans,
                          LatticeEnd end, const std::vector<bool>* sentence_ends) const {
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
  LatticeAlignment align(word_starts, predecessors, ref_phones, hyp_phones, asr_er_ctc_weights_, sentence_ends, end);
  if (hyp_phones.empty() || (hyp_phones.size() == 1 && hyp_phones[0].empty())) {
    align.trace_empty();
    align.finish(aligned_ref, aligned_hyp, types, phone_index);
    word_ranges(word_starts, types, phone_index, word_spans);
    return 0;
  }
  if (!align.fill(*this)) return pev::kErrNoResult;
  align.trace();
  align.finish(aligned_ref, aligned_hyp, types, phone_index);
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

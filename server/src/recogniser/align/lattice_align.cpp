// Phone alignment of recognised phones against a reference lattice: word
// slots, each with alternative phone strings. A cost grid over the lattice
// rows and the recognised phones, then a traceback whose tie-break rules
// decide between match, replacement, deletion and insertion.
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <unordered_map>

#include "core/lang.h"
#include "recogniser/align/aligner.h"

namespace d2azer {

namespace {

// Cells hold edit costs, at most rows + columns (a path of deletions and
// insertions), or the infinity of their type for an unreachable cell. A
// cell never exceeds the infinity (every cell starts there and only takes
// smaller values), so infinity + 2 still fits. The traceback only compares
// costs plus small constants with each other, so any infinity above every
// finite cost + 2 gives the same alignment: 16-bit cells (half the memory
// of a long take's grid) serve while rows + columns stay below theirs.
template <typename Cost>
struct CostType;
template <>
struct CostType<uint16_t> {
  static constexpr uint16_t kInfinity = 0x7F7FU;  // every byte 127
};
template <>
struct CostType<uint32_t> {
  static constexpr uint32_t kInfinity = 0x7F7F7F7FU;
};

bool fits_16_bit_costs(size_t rows, size_t columns) { return rows + columns + 2 < CostType<uint16_t>::kInfinity; }

using Lists = std::vector<std::vector<uint64_t>>;

enum class Op { kNormal, kReplace, kDelete, kInsert };
enum class Outcome { kPlain, kFavour, kForceDelete };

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

// The lattice and the recognised phones prepared for one call.
template <typename Cost>
class LatticeAlignment {
 public:
  LatticeAlignment(const std::vector<uint64_t>& word_starts, const Lists& predecessors,
                   const std::vector<std::string>& ref, const std::vector<std::string>& hyp,
                   const SimilarPhoneTable* similar, const std::string& lang, LatticeEnd end)
      : starts_(word_starts),
        preds_(predecessors),
        ref_(ref),
        hyp_(hyp),
        n_(ref.size()),
        m_(hyp.size()),
        open_end_(end == LatticeEnd::kAnyWordEnd) {
    english_ = pev::util::Lang::is_en(lang);
    const std::string norm = pev::util::Lang::normalize(lang);
    zh_or_ja_ = norm == "zh-cmn-Hans-CN" || norm == "ja-JP";
    prepare_ids(similar);
    word_of_row_.assign(n_ + 1, 0);
    size_t k = 0;
    for (size_t p = 0; p < n_; ++p) {
      while (k + 1 < starts_.size() && p >= starts_[k + 1]) ++k;
      word_of_row_[p + 1] = k;
    }
  }

  // Every cell is written exactly once, so the grid is not cleared first
  // (at a long take's size the clearing pass alone cost as much as the
  // fill). False when the keep-running flag cleared (polled every few
  // thousand cells).
  bool fill(const Aligner& aligner) {
    const size_t cols = m_ + 1;
    grid_.reset(new Cost[(n_ + 1) * cols]);
    for (size_t c = 0; c <= m_; ++c) cell(0, c) = static_cast<Cost>(std::min<size_t>(c, kInfinity));
    size_t since_poll = 0;
    for (size_t r = 1; r <= n_; ++r) {
      if ((since_poll += cols) >= kPollCells) {
        since_poll = 0;
        if (aligner.stopped()) return false;
      }
      uint32_t first = kInfinity;
      for (uint64_t v : preds_[r - 1]) first = std::min(first, uint32_t{cell(v - 1, 0)} + 1);
      cell(r, 0) = static_cast<Cost>(first);
      for (size_t c = 1; c <= m_; ++c) fill_cell(r, c);
    }
    return true;
  }

  // Traceback from the end of the lattice; positions are built back to front.
  // With an open end the recognised phones end at the word end that suits
  // them best and the words after it are deleted whole.
  void trace() {
    size_t r = open_end_ ? open_end_row() : start_row(), c = m_;
    while (r != 0 && c != 0) step(r, c);
    while (r != 0) {
      emit(Op::kDelete, r, c);
      r = preds_[r - 1].front() - 1;
    }
    while (c != 0) {
      emit(Op::kInsert, r, c);
      --c;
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

  size_t grid_bytes() const { return grid_ ? (n_ + 1) * (m_ + 1) * sizeof(Cost) : 0; }

 private:
  static constexpr Cost kInfinity = CostType<Cost>::kInfinity;
  static constexpr size_t kPollCells = 1 << 16;

  Cost& cell(size_t r, size_t c) { return grid_[r * (m_ + 1) + c]; }
  static int64_t low32(Cost v) { return static_cast<int32_t>(v); }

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
  bool identical(size_t ri, size_t hi) const { return ref_raw_[ri] == hyp_raw_[hi]; }
  bool similar(size_t ri, size_t hi) const {
    return similar_[static_cast<size_t>(ref_raw_[ri]) * raw_count_ + hyp_raw_[hi]] != 0;
  }

  void fill_cell(size_t r, size_t c) {
    const bool is_same = same(r - 1, c - 1);
    const bool is_similar = !is_same && similar(r - 1, c - 1);
    uint32_t best = kInfinity;
    for (uint64_t v : preds_[r - 1]) {
      const size_t p = v - 1;
      const uint32_t diagonal = cell(p, c - 1);
      if (is_same) {
        best = std::min(best, diagonal);
      } else if (is_similar) {
        best = std::min(best, diagonal + 1);
      } else {
        best = std::min({best, uint32_t{cell(p, c)} + 1, uint32_t{cell(r, c - 1)} + 1, diagonal + 2});
      }
    }
    cell(r, c) = static_cast<Cost>(best);
  }

  size_t start_row() {
    const std::vector<uint64_t>& end = preds_[n_];
    if (end.size() == 1) return n_;
    if (end.empty()) return n_ == 0 ? 0 : n_ - 1;
    Cost best = cell(n_, m_);
    uint64_t choice = n_;
    for (uint64_t v : end) {
      const Cost a = cell(v - 1, m_), b = cell(v - 1, m_ - 1);
      if (a > best && b > best) continue;
      best = std::min(a, b);
      choice = v;
    }
    return choice - 1;
  }

  // The row where the traceback of an open end starts. Each word boundary
  // (the end of the lattice included) costs the cheapest of its end rows
  // with every recognised phone used; the cheapest boundary wins, the later
  // one on a tie, so a word heard in part stays with the words heard. The
  // words after a boundary inside the lattice are emitted as deletions
  // along the first reading of each.
  size_t open_end_row() {
    size_t boundary = n_;
    uint32_t best = kInfinity;
    for (size_t k = 0; k < starts_.size(); ++k) {
      const size_t b = starts_[k];
      if (k > 0 && b == starts_[k - 1]) continue;  // a word without phones ends where the one before it does
      const uint32_t cost = boundary_cost(b);
      if (cost <= best) {
        best = cost;
        boundary = b;
      }
    }
    if (boundary == n_) return start_row();
    size_t r = preds_[n_].front() - 1;
    while (r > boundary) {
      emit(Op::kDelete, r, m_);
      r = preds_[r - 1].front() - 1;
    }
    const std::vector<uint64_t>& ends = preds_[boundary];
    uint64_t choice = ends.front();
    for (uint64_t v : ends) {
      if (cell(v - 1, m_) < cell(choice - 1, m_)) choice = v;
    }
    return choice - 1;
  }

  // Cheapest end row of the words before phone b (b = n_: the lattice's
  // end list) with every recognised phone used.
  uint32_t boundary_cost(size_t b) {
    uint32_t cost = kInfinity;
    for (uint64_t v : preds_[b]) cost = std::min<uint32_t>(cost, cell(v - 1, m_));
    return cost;
  }

  // How well the recognised phones before column c match the reference
  // phones ending at row v - 1 inside one word.
  float match_score(const std::vector<uint64_t>& list, size_t index, size_t c) const {
    const uint64_t v = list[index];
    if (list.front() == 1 || v < 2 || c < 2) return 0.0f;
    uint64_t y = v, x = c, k = 0, z = 0;
    while (true) {
      if (index > 0 && !(y > list[index - 1])) {
        z = x;
        break;
      }
      if (same(y - 2, x - 2)) {
        ++k;
        --y;
      }
      if (y < 2 || x < 3) {
        z = x - 1;
        break;
      }
      --x;
      if (word_of_row_[y - 1] != word_of_row_[v - 1]) {
        z = x;
        break;
      }
    }
    if (y == v) return 0.0f;
    return static_cast<float>(2 * k) / static_cast<float>(c - z + v - y);
  }

  size_t choose_predecessor(size_t r, size_t c) {
    const std::vector<uint64_t>& list = preds_[r - 1];
    if (list.size() == 1 && list.front() != 1) return list.front() - 1;
    Cost best = cell(r, c);
    uint64_t chosen = list.front();
    float best_score = 0.0f;
    for (size_t i = 0; i < list.size(); ++i) {
      const uint64_t v = list[i];
      const Cost d = cell(v - 1, c - 1), u = cell(v - 1, c);
      const float score = (d > best && u > best) ? 0.0f : match_score(list, i, c);
      if (d < best || u < best || ((d == best || u == best) && score >= best_score)) {
        chosen = v;
        best = std::min(d, u);
        best_score = score;
      }
    }
    return chosen - 1;
  }

  bool earlier_occurrence(size_t a, size_t r, size_t c) const {
    return identical(a - 2, c - 1) && identical(a - 3, c - 2) && word_of_row_[a - 1] != word_of_row_[r];
  }

  bool last_emitted_is(pev::ErrType t) const { return !rev_types_.empty() && rev_types_.back() == t; }

  Outcome rule_one(size_t r, size_t c, size_t p, int64_t& w, int64_t k, Op& op) {
    if (r >= 2 && !english_ && w == k && same(r - 1, c - 1) && word_of_row_[r - 1] == word_of_row_[r]) {
      for (size_t d = c - 1; d >= 2; --d) {
        if (same(r - 1, d - 1) && cell(r, d) < cell(r - 1, c - 1)) {
          --w;
          break;
        }
      }
      return Outcome::kPlain;
    }
    const bool scan = (english_ && identical(r - 1, c - 1)) || (zh_or_ja_ && word_of_row_[p] == word_of_row_[r]);
    if (!scan || r < 3) return Outcome::kPlain;
    for (size_t a = r; a >= 3; --a) {
      if (earlier_occurrence(a, r, c)) {
        op = Op::kDelete;
        return Outcome::kFavour;
      }
    }
    return Outcome::kPlain;
  }

  size_t run_of_same(size_t ri_end, size_t hi_end, size_t limit) const {
    size_t g = 0;
    while (g < limit && g <= ri_end && g <= hi_end && same(ri_end - g, hi_end - g)) ++g;
    return g;
  }

  Outcome rule_two(size_t r, size_t c, size_t p, bool previous_pair) {
    const bool repeat = same(r - 1, c - 1) && previous_pair && same(p - 1, c - 2) &&
                        (rev_types_.empty() || last_emitted_is(pev::kErrDelete));
    if (!repeat) return Outcome::kPlain;
    if (zh_or_ja_ ? word_of_row_[p] != word_of_row_[r] : !english_) return Outcome::kPlain;
    for (size_t f = r; f >= 3; --f) {
      if (!(same(f - 2, c - 1) && same(f - 3, c - 2) && word_of_row_[f - 1] != word_of_row_[r])) continue;
      if (english_) {
        const size_t now = run_of_same(r - 1, c - 1, std::min(r, c));
        const size_t then = run_of_same(f - 2, c - 1, std::min(f - 1, c));
        return then < now ? Outcome::kPlain : Outcome::kFavour;
      }
      return low32(cell(r, c)) < low32(cell(f - 1, c)) ? Outcome::kPlain : Outcome::kFavour;
    }
    return Outcome::kPlain;
  }

  Outcome rule_three(size_t r, size_t c) {
    if (english_ || c <= 2 || r <= 2) return Outcome::kPlain;
    for (size_t a = r; a >= 3; --a) {
      if (earlier_occurrence(a, r, c) && cell(r, c) >= cell(a - 1, c)) {
        return (rev_types_.empty() || last_emitted_is(pev::kErrNormal)) ? Outcome::kPlain : Outcome::kForceDelete;
      }
    }
    return Outcome::kPlain;
  }

  void step(size_t& r, size_t& c) {
    const size_t p = choose_predecessor(r, c);
    Op op = Op::kDelete;
    int64_t w = low32(cell(p, c)) + 1;
    const int64_t insertion = low32(cell(r, c - 1)) + 1;
    if (insertion < w) {
      op = Op::kInsert;
      w = insertion;
    }
    const bool is_same = same(r - 1, c - 1);
    const int64_t k = low32(cell(p, c - 1)) + (is_same ? 0 : 2);
    const bool previous_pair = p >= 1 && c >= 2;
    Outcome outcome =
        (previous_pair && !same(p - 1, c - 2)) ? rule_one(r, c, p, w, k, op) : rule_two(r, c, p, previous_pair);
    if (outcome == Outcome::kPlain) outcome = rule_three(r, c);

    bool diagonal = false;
    if (outcome == Outcome::kPlain) {
      diagonal = w >= k;
    } else {
      if (outcome == Outcome::kForceDelete) {
        op = Op::kDelete;
        w = std::min(w, k - 1);
      } else if (w >= k) {
        --w;
      }
      diagonal = k < w;
    }
    if (diagonal) op = is_same ? Op::kNormal : Op::kReplace;
    emit(op, r, c);
    if (op == Op::kInsert) {
      --c;
    } else {
      if (op != Op::kDelete) --c;
      r = p;
    }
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
  bool english_ = false, zh_or_ja_ = false;
  std::vector<int> ref_raw_, ref_same_, hyp_raw_, hyp_same_;
  size_t raw_count_ = 0;
  std::vector<uint8_t> similar_;
  std::vector<size_t> word_of_row_;
  std::unique_ptr<Cost[]> grid_;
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

enum class Road { kEmpty, kFull, kStopped };

// Aligns with cells of type Cost: kEmpty when nothing was recognised (the
// lattice's deletions, already cut into word spans), kFull after a full
// alignment, whose sizes the caller checks, kStopped when the keep-running
// flag cleared during the fill (nothing written).
template <typename Cost>
Road align_with(const Aligner& aligner, const SimilarPhoneTable* similar, const std::string& lang,
                const std::vector<uint64_t>& word_starts, const Lists& predecessors,
                const std::vector<std::string>& ref_phones, const std::vector<std::string>& hyp_phones,
                std::vector<std::string>& aligned_ref, std::vector<std::string>& aligned_hyp,
                std::vector<pev::ErrType>& types, std::vector<uint64_t>& phone_index,
                std::vector<std::pair<uint64_t, uint64_t>>& word_spans, LatticeEnd end) {
  LatticeAlignment<Cost> align(word_starts, predecessors, ref_phones, hyp_phones, similar, lang, end);
  if (hyp_phones.empty() || (hyp_phones.size() == 1 && hyp_phones[0].empty())) {
    align.trace_empty();
    align.finish(aligned_ref, aligned_hyp, types, phone_index);
    word_ranges(word_starts, types, phone_index, word_spans);
    return Road::kEmpty;
  }
  if (!align.fill(aligner)) return Road::kStopped;
  align.trace();
  align.finish(aligned_ref, aligned_hyp, types, phone_index);
  return Road::kFull;
}

}  // namespace

int Aligner::do_alignment(const std::vector<uint64_t>& word_starts,
                          const std::vector<std::vector<uint64_t>>& predecessors,
                          const std::vector<std::string>& ref_phones, const std::vector<std::string>& hyp_phones,
                          std::vector<std::string>& aligned_ref, std::vector<std::string>& aligned_hyp,
                          std::vector<pev::ErrType>& types, std::vector<std::pair<uint64_t, uint64_t>>& word_spans,
                          LatticeEnd end) const {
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
  const Road road =
      fits_16_bit_costs(ref_phones.size(), hyp_phones.size())
          ? align_with<uint16_t>(*this, asr_er_ctc_weights_, lang_, word_starts, predecessors, ref_phones, hyp_phones,
                                 aligned_ref, aligned_hyp, types, phone_index, word_spans, end)
          : align_with<uint32_t>(*this, asr_er_ctc_weights_, lang_, word_starts, predecessors, ref_phones, hyp_phones,
                                 aligned_ref, aligned_hyp, types, phone_index, word_spans, end);
  if (road == Road::kEmpty) return 0;
  if (road == Road::kStopped) return pev::kErrNoResult;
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

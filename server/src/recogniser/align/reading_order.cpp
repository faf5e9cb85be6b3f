#include "recogniser/align/reading_order.h"

#include <algorithm>
#include <limits>
#include <map>
#include <unordered_map>
#include <utility>

#include "recogniser/align/said_again.h"

namespace d2azer {
namespace reading_order {

namespace {

// A path's cost in one number: departures, then edits, then breaks (each
// outweighs every amount of the next a take can hold).
constexpr int64_t kDeparture = int64_t{1} << 42;
constexpr int64_t kEdit = int64_t{1} << 21;
// A break, and below it a run left out that ends before a unit said (of
// two readings alike, the one that goes on from where it is rather than
// further on), and below that a heard token inserted other than between two
// sentences (of two readings alike, the one whose extra words stand between
// sentences read rather than inside one, each word on its own saying).
constexpr int64_t kBreak = 256;
constexpr int64_t kRunBeforeSaid = 128;
constexpr int64_t kInsertedInside = 1;
int64_t cost_of(int departures, int edits) { return departures * kDeparture + edits * kEdit; }
constexpr int64_t kInf = std::numeric_limits<int64_t>::max() / 4;
// Units a run of heard tokens may go back over.
constexpr size_t kLongestBack = 256;
// Readings of a unit the grid tells apart (a move names one in a byte).
constexpr size_t kMostReadings = 200;
// Sayings of one sentence a run left between units may hold.
constexpr size_t kMostSayingsInARun = 4;
// Tokens of a stretch said exactly again (see Costs::exact_again).
constexpr size_t kLongestExactAgain = 64;
// A first saying reads a sentence with one token in this many another (see
// Costs::first_saying_inside).
constexpr size_t kOneOtherInFirstSaying = 5;

// Whether heard tokens [b, b + length) say what [a, a + length) say, one
// token in `one_other_in` another (0: none), given up at the first token
// another too many.
bool runs_alike(size_t a, size_t b, size_t length, const SameSaying& same, size_t one_other_in) {
  const auto allowed = [&](size_t other) { return one_other_in == 0 ? other == 0 : other * one_other_in <= length; };
  size_t other = 0;
  for (size_t k = 0; k < length && allowed(other); ++k) other += same(a + k, b + k) ? 0 : 1;
  return allowed(other);
}

// What the stretches said again add, per heard token (empty: nothing):
// `token` to saying it loosely or beside the text (see Costs::exact_again),
// `inside` to standing beside the text inside a sentence (see
// Costs::first_saying_inside).
struct AgainOff {
  std::vector<int64_t> token;
  std::vector<int64_t> inside;
};

// Rows of the grid: before each unit (and after the last) with the last
// unit said or passed over (kSaid), left out (kLeftOut), or the reading
// stopped before it (kStopped: every unit from there on is left out, one
// departure in all); inside a reading before its first heard token
// (kEmpty) and after it (kHeard).
enum class Kind : uint8_t { kSaid, kLeftOut, kStopped, kEmpty, kHeard };
constexpr size_t kStates = 3;  // rows before each unit

bool boundary(Kind k) { return k == Kind::kSaid || k == Kind::kLeftOut || k == Kind::kStopped; }

// Moves, read back from a cell.
enum Move : uint8_t {
  kStart = 0,
  kInsert = 1,
  kJumpFromSaid = 2,
  kJumpFromLeftOut = 3,
  kJumpFromStart = 4,  // every unit before the jump's left out, from the start
  kSkipFromSaid = 5,
  kSkipFromLeftOut = 6,
  kEnterFromSaid = 7,
  kEnterFromLeftOut = 8,
  kAgain = 12,  // a stretch said again, between units
  kStopFromSaid = 13,
  kStopFromLeftOut = 14,
  kNotReachedFromSaid = 15,  // the unit after the last one said is the first not reached
  kLeave = 9,                // a reference token left out
  kOnEmpty = 10,             // the first heard token of a reading
  kOnHeard = 11,             // a further heard token on a reference token
  kPass = 16,
  kEnterFromStart = 17,  // every unit before this one left out, from the start
  kExit = 18,            // + the reading
};

struct Row {
  Kind kind;
  uint32_t unit;     // the unit before which (kSaid, kLeftOut) or inside which it lies
  uint16_t reading;  // inside rows
  uint16_t pos;      // inside rows: tokens of the reading done, from 1
  uint32_t token;    // inside rows: the reference kind at pos
};

// The memory of a grid, kept from one block to the next of an alignment
// (a long take aligns hundreds of blocks of the same size).
struct GridScratch {
  std::vector<uint8_t> moves;
  std::vector<int64_t> prev, cur, ring;
};

// The grid of units [ub, ue) against heard tokens [hb, he).
class Grid {
 public:
  // `again_off` (optional): see AgainOff.
  Grid(const std::vector<Unit>& units, size_t ub, size_t ue, const std::vector<uint32_t>& heard, size_t hb, size_t he,
       const Costs& costs, const std::vector<Jump>& jumps, const std::vector<Again>& again, GridScratch& scratch,
       const AgainOff* again_off = nullptr)
      : units_(units),
        ub_(ub),
        ue_(ue),
        heard_(heard),
        hb_(hb),
        n_(he - hb),
        costs_(costs),
        inside_(int64_t{costs.ins_inside} * kDeparture),
        again_off_(again_off != nullptr && (!again_off->token.empty() || !again_off->inside.empty()) ? again_off
                                                                                                     : nullptr),
        open_end_(costs.under_way && he == heard.size()),
        moves_(scratch.moves),
        ring_costs_(scratch.ring),
        scratch_(scratch) {
    lay_out_rows();
    for (const Again& ag : again) {
      if (ag.first < hb || ag.end > he || ag.first >= ag.end) continue;
      again_by_end_.resize(n_ + 1);
      again_by_end_[ag.end - hb].push_back(ag);
      ring_ = std::max(ring_, ag.end - ag.first + 1);
    }
    for (const Jump& jp : jumps) {
      if (jp.unit < ub || jp.unit >= ue || jp.first < hb || jp.end > he || jp.first > jp.end) continue;
      if (!real(jp.unit)) continue;
      if (jp.first == jp.end) {
        // A unit said by its text alone, on no heard token.
        zero_jumps_.resize(n_ + 1);
        zero_jumps_[jp.first - hb].push_back(jp);
        continue;
      }
      jumps_by_end_.resize(n_ + 1);
      jumps_by_end_[jp.end - hb].push_back(jp);
      ring_ = std::max(ring_, jp.end - jp.first + 1);
    }
  }

  static size_t rows_for(const std::vector<Unit>& units, size_t ub, size_t ue) {
    size_t rows = kStates;
    for (size_t u = ub; u < ue; ++u) {
      rows += kStates;
      if (!units[u].open) continue;
      for (size_t r = 0; r < units[u].readings.size() && r < kMostReadings; ++r)
        rows += 2 * units[u].readings[r].size();
    }
    return rows;
  }

  uint64_t cells() const { return uint64_t{rows_.size()} * (n_ + 1); }

  // Fills the grid; false when stopped.
  bool fill(const std::atomic<bool>* keep_running) {
    const size_t rows = rows_.size();
    // Every cell is filled below: the moves need no clearing.
    moves_.resize((n_ + 1) * rows);
    jump_best_.assign(ue_ - ub_ + 1, Candidate());
    std::vector<int64_t>& prev = scratch_.prev;
    std::vector<int64_t>& cur = scratch_.cur;
    prev.assign(rows, kInf);
    cur.assign(rows, kInf);
    const size_t width = boundary_.size();
    if (ring_ > 0) ring_costs_.assign(ring_ * width, kInf);
    for (size_t j = 0; j <= n_; ++j) {
      if (keep_running != nullptr && (j & 63) == 0 && !keep_running->load(std::memory_order_relaxed)) return false;
      jump_costs(j);
      column_costs(j);
      for (size_t i = 0; i < rows; ++i) cell(i, j, prev, cur);
      if (ring_ > 0) {
        for (size_t b = 0; b < width; ++b) ring_costs_[(j % ring_) * width + b] = cur[boundary_[b]];
      }
      prev.swap(cur);
    }
    final_ = prev;
    return true;
  }

  // The path read back: what each unit of [ub, ...) was said as.
  // `last` (at most the grid's units): the path of the grid of units
  // [ub, ub + last) alone. Each row is filled from the rows above it and
  // the columns before, so the rows of those units are that grid's.
  void trace(std::vector<Said>& said, int64_t& cost, std::vector<Again>& again, size_t last = SIZE_MAX) const {
    last = std::min(last, ue_ - ub_);
    size_t i = row_of(last, Kind::kStopped), j = n_;
    for (Kind k : {Kind::kLeftOut, Kind::kSaid}) {
      if (final_[row_of(last, k)] < final_[i]) i = row_of(last, k);
    }
    cost = final_[i];
    said.assign(last, Said());
    while (boundary(rows_[i].kind) ? back_over_boundary(i, j, said, again) : back_inside(i, j, said)) {
    }
  }

 private:
  // One step back from a boundary row; false at the start of the path.
  bool back_over_boundary(size_t& i, size_t& j, std::vector<Said>& said, std::vector<Again>& again) const {
    const Row& row = rows_[i];
    const uint8_t m = moves_[j * rows_.size() + i];
    const size_t u = row.unit;  // the unit before which this row lies
    if (m == kStart) return false;
    if (m == kInsert) {
      --j;
    } else if (m == kAgain) {
      const Again& ag = **chosen(chosen_again_, i, j);
      again.insert(again.begin(), ag);
      j = ag.first - hb_;
    } else if (m == kJumpFromSaid || m == kJumpFromLeftOut || m == kJumpFromStart) {
      const Jump& jp = chosen(chosen_jumps_, i, j)->jump;
      Said& s = said[u - 1 - ub_];
      s.reading = 0;
      s.jumped = true;
      s.heard.assign(units_[u - 1].readings[0].size(), -1);
      s.first = jp.first;
      s.end = jp.end;
      j = jp.first - hb_;
      i = m == kJumpFromStart ? row_of(0, Kind::kSaid)
                              : row_of(u - 1 - ub_, m == kJumpFromLeftOut ? Kind::kLeftOut : Kind::kSaid);
    } else if (m == kPass) {
      i = row_of(u - 1 - ub_, row.kind);
    } else if (m == kSkipFromSaid || m == kSkipFromLeftOut) {
      i = row_of(u - 1 - ub_, m == kSkipFromLeftOut ? Kind::kLeftOut : Kind::kSaid);
    } else if (m == kStopFromSaid || m == kStopFromLeftOut) {
      i = row_of(u - ub_, m == kStopFromLeftOut ? Kind::kLeftOut : Kind::kSaid);
    } else if (m == kNotReachedFromSaid) {
      i = row_of(u - 1 - ub_, Kind::kSaid);
    } else {  // kExit + reading
      const size_t r = m - kExit;
      Said& s = said[u - 1 - ub_];
      s.reading = static_cast<int>(r);
      s.heard.assign(units_[u - 1].readings[r].size(), -1);
      s.first = SIZE_MAX;
      s.end = 0;
      i = inside(u - 1, r, units_[u - 1].readings[r].size(), Kind::kHeard);
    }
    return true;
  }

  // One step back from a row inside a reading; false if the cell has no move
  // (cannot happen: a cell reached always has its move).
  bool back_inside(size_t& i, size_t& j, std::vector<Said>& said) const {
    const Row& row = rows_[i];
    const uint8_t m = moves_[j * rows_.size() + i];
    Said& s = said[row.unit - ub_];
    const size_t p = row.pos;
    auto on = [&](size_t h) {
      s.heard[p - 1] = static_cast<int>(h);
      s.first = std::min(s.first, h);
      s.end = std::max(s.end, h + 1);
    };
    switch (m) {
      case kInsert:
        --j;
        return true;
      case kLeave:
        i = inside(row.unit, row.reading, p - 1, row.kind);
        return true;
      case kOnEmpty:
      case kOnHeard:
        on(hb_ + j - 1);
        --j;
        i = inside(row.unit, row.reading, p - 1, m == kOnEmpty ? Kind::kEmpty : Kind::kHeard);
        return true;
      case kEnterFromSaid:
      case kEnterFromLeftOut:
      case kEnterFromStart:
        if (row.kind == Kind::kHeard) {
          on(hb_ + j - 1);
          --j;
        }
        i = m == kEnterFromStart ? row_of(0, Kind::kSaid)
                                 : row_of(row.unit - ub_, m == kEnterFromLeftOut ? Kind::kLeftOut : Kind::kSaid);
        return true;
      default:
        return false;
    }
  }

  // A unit with a reading of tokens that may be said here.
  bool real(size_t u) const { return real_[u - ub_]; }

  void lay_out_rows() {
    const size_t count = ue_ - ub_;
    real_.assign(count, false);
    for (size_t k = 0; k < count; ++k) {
      const Unit& u = units_[ub_ + k];
      real_[k] = u.open && std::any_of(u.readings.begin(), u.readings.end(),
                                       [](const std::vector<uint32_t>& r) { return !r.empty(); });
    }
    boundary_.assign(kStates * (count + 1), 0);
    inside_base_.assign(count, {});
    skip_.assign(count, 0);
    break_before_.assign(count + 1, 0);
    sentence_start_.assign(count + 1, false);
    bool seen = false, sentence_end = true;  // a real unit before, and a sentence end since it
    for (size_t k = 0; k <= count; ++k) {
      for (Kind kind : {Kind::kSaid, Kind::kLeftOut, Kind::kStopped}) {
        boundary_[kStates * k + static_cast<size_t>(kind)] = rows_.size();
        rows_.push_back({kind, static_cast<uint32_t>(ub_ + k), 0, 0, 0});
        del_.push_back(0);
        del_open_.push_back(0);
      }
      break_before_[k] = seen && !sentence_end ? kBreak : 0;
      sentence_start_[k] = seen && sentence_end;
      if (k == count) break;
      const size_t u = ub_ + k;
      if (real(u)) {
        seen = true;
        sentence_end = false;
        skip_[k] = lay_out_readings(k);
        // See Costs::under_way_rest_free.
        if (costs_.under_way && costs_.under_way_rest_free) skip_[k] = 0;
      } else if (units_[u].behind) {
        seen = true;
        sentence_end = false;
      }
      sentence_end = sentence_end || units_[u].ends_sentence;
    }
    lay_out_start_runs();
  }

  // What leaving out every unit before ub + k from the start of the text
  // costs, as the rows left out count it (kInf: none such, a unit before
  // it was said before, or the grid does not start the text). Only where
  // such a run costs less than any other (see Costs::start_end_inside).
  void lay_out_start_runs() {
    const size_t count = ue_ - ub_;
    from_start_.assign(count + 1, kInf);
    starts_ = ub_ == 0 && costs_.start_end_inside >= 0 && costs_.start_end_inside < costs_.skip_end_inside;
    if (!starts_) return;
    const int64_t run = int64_t{costs_.skip} * kDeparture;
    bool begun = false;  // a unit left out before
    from_start_[0] = 0;
    for (size_t k = 0; k < count && from_start_[k] < kInf; ++k) {
      const size_t u = ub_ + k;
      if (!real(u)) {
        from_start_[k + 1] = units_[u].behind ? kInf : from_start_[k];
        continue;
      }
      from_start_[k + 1] = from_start_[k] + skip_[k] * kEdit + (!begun || sentence_start_[k] ? run : 0);
      begun = true;
    }
  }

  // The rows inside each reading of unit ub + k (an empty and a heard row per
  // token); returns the edits of leaving out its cheapest reading.
  int64_t lay_out_readings(size_t k) {
    const size_t u = ub_ + k;
    int64_t cheapest = kInf;
    const auto& readings = units_[u].readings;
    for (size_t r = 0; r < readings.size() && r < kMostReadings; ++r) {
      inside_base_[k].push_back(rows_.size());
      int64_t left = 0;
      for (size_t p = 1; p <= readings[r].size(); ++p) {
        const uint32_t t = readings[r][p - 1];
        const bool cuts_sentence = units_[u].ends_sentence && p == readings[r].size();
        for (Kind kind : {Kind::kEmpty, Kind::kHeard}) {
          rows_.push_back({kind, static_cast<uint32_t>(u), static_cast<uint16_t>(r), static_cast<uint16_t>(p), t});
          del_.push_back(cost_of(costs_.del[t], costs_.del_edits[t]));
          del_open_.push_back(cost_of(cuts_sentence ? costs_.under_way_cut_end : 0, costs_.del_edits[t]));
        }
        left += costs_.del_edits[t];
      }
      if (!readings[r].empty()) cheapest = std::min(cheapest, left);
    }
    return cheapest;
  }

  // A run left out that ends before unit ub + k: a break of its sentence
  // when it ends inside one, which is a departure too.
  int64_t run_end(size_t k) const {
    return kRunBeforeSaid +
           (break_before_[k] == 0 ? 0 : break_before_[k] + int64_t{costs_.skip_end_inside} * kDeparture);
  }

  // Unit ub + k said after every unit before it left out from the start,
  // `start` the cost of the path before the first unit where the run
  // begins: the cost before unit ub + k (kInf: no such run, see
  // lay_out_start_runs).
  int64_t from_start(size_t k, int64_t start) const {
    if (!starts_ || k == 0 || from_start_[k] >= kInf) return kInf;
    const int64_t inside = break_before_[k] + int64_t{costs_.start_end_inside} * kDeparture;
    return plus(start, from_start_[k] + kRunBeforeSaid + (break_before_[k] == 0 ? 0 : inside));
  }

  // The row of `kind` before unit ub + k.
  size_t row_of(size_t k, Kind kind) const { return boundary_[kStates * k + static_cast<size_t>(kind)]; }

  size_t inside(size_t u, size_t r, size_t p, Kind kind) const {
    return inside_base_[u - ub_][r] + 2 * (p - 1) + (kind == Kind::kHeard ? 1 : 0);
  }
  // The stretch said again or jump taken into cell (row, j): the cells that
  // took one are listed in the order they were filled (column by column,
  // row by row), so a binary search finds them.
  template <typename T>
  const T* chosen(const std::vector<std::pair<size_t, T>>& list, size_t row, size_t j) const {
    const size_t at = j * rows_.size() + row;
    const auto it = std::lower_bound(list.begin(), list.end(), at,
                                     [](const std::pair<size_t, T>& e, size_t c) { return e.first < c; });
    return &it->second;
  }

  // What a heard token costs in column j, the same for every row: beside
  // the text, and on each reference kind (kInf: never).
  void column_costs(size_t j) {
    again_now_.clear();
    inside_now_ = inside_;
    if (j == 0) {
      ins_now_ = 0;
      return;
    }
    if (again_off_ != nullptr && !again_off_->inside.empty()) inside_now_ += again_off_->inside[hb_ + j - 1];
    const uint32_t h = heard_[hb_ + j - 1];
    ins_now_ = cost_of(costs_.ins[h], costs_.ins_edits[h]) + again_off(j);
    const size_t refs = costs_.heard_kinds == 0 ? 0 : costs_.sub.size() / costs_.heard_kinds;
    on_now_.resize(refs);
    for (size_t r = 0; r < refs; ++r) {
      const size_t at = costs_.at(static_cast<uint32_t>(r), h);
      on_now_[r] = costs_.sub[at] < kNever
                       ? cost_of(costs_.sub[at], costs_.sub_edits[at]) + (costs_.sub[at] > 0 ? again_off(j) : 0)
                       : kInf;
    }
    if (again_by_end_.empty()) return;
    const size_t width = boundary_.size();
    for (const Again& ag : again_by_end_[j]) {
      again_now_.push_back({((ag.first - hb_) % ring_) * width, cost_of(ag.departures, ag.edits), &ag});
    }
  }

  // The best jump into the row before each unit after a jump's unit at
  // column j.
  void jump_costs(size_t j) {
    for (size_t k : jump_touched_) jump_best_[k] = Candidate();
    jump_touched_.clear();
    if (jumps_by_end_.empty() || jumps_by_end_[j].empty()) return;
    const size_t width = boundary_.size();
    for (const Jump& jp : jumps_by_end_[j]) {
      const size_t k = jp.unit - ub_, f = jp.first - hb_;
      const int64_t said = ring_costs_[(f % ring_) * width + kStates * k];
      const int64_t left = ring_costs_[(f % ring_) * width + kStates * k + 1];
      const int64_t c = cost_of(jp.departures, jp.edits);
      Candidate& best = jump_best_[k + 1];
      jump_touched_.push_back(k + 1);
      if (left < kInf && left + c + run_end(k) < best.cost) best = {left + c + run_end(k), kJumpFromLeftOut, jp};
      if (said < kInf && said + c < best.cost) best = {said + c, kJumpFromSaid, jp};
      if (!starts_) continue;
      // (The ring's first row is the row before the first unit, said.)
      const int64_t start = plus(from_start(k, ring_costs_[(f % ring_) * width]), c);
      if (start < best.cost) best = {start, kJumpFromStart, jp};
    }
  }

  // The best way into cell (row i, column j): its cost and move, with the
  // stretch said again or the jump it took.
  struct Best {
    int64_t cost = kInf;
    uint8_t move = kStart;
    const Again* again = nullptr;
    const Jump* jump = nullptr;
    void take(int64_t c, uint8_t m) {
      if (c < cost) cost = c, move = m;
    }
  };

  // The reading stopped before unit ub + k: here (one departure, a break
  // inside a sentence), or before an earlier unit (this one's tokens left
  // out as edits).
  void stopped_cell(size_t k, size_t j, const std::vector<int64_t>& cur, Best& b) const {
    if (open_end_ && costs_.under_way_rest_free) {
      if (j == n_) rest_not_reached_cell(k, cur, b);
      return;
    }
    if (open_end_) {
      not_reached_cell(k, cur, b);
      return;
    }
    if (costs_.stop >= kNever) return;
    const int64_t stop = int64_t{costs_.stop} * kDeparture + break_before_[k];
    b.take(plus(cur[row_of(k, Kind::kLeftOut)], stop), kStopFromLeftOut);
    b.take(plus(cur[row_of(k, Kind::kSaid)], stop), kStopFromSaid);
    if (k > 0) b.take(plus(cur[row_of(k - 1, Kind::kStopped)], skip_[k - 1] * kEdit), kPass);
  }

  // The units from ub + k on are not reached yet: a run left out from here
  // (one departure per sentence it touches, a break where it starts inside
  // one), without its tokens' edits.
  // A run left out before it has counted the sentence it is in. Units from
  // the horizon on (see Costs::under_way_horizon) count none.
  void not_reached_cell(size_t k, const std::vector<int64_t>& cur, Best& b) const {
    b.take(cur[row_of(k, Kind::kLeftOut)], kStopFromLeftOut);
    if (k == 0) return;
    const int64_t run = ub_ + k - 1 < costs_.under_way_horizon ? int64_t{costs_.skip} * kDeparture : 0;
    if (real(ub_ + k - 1)) {
      b.take(plus(cur[row_of(k - 1, Kind::kSaid)], run + break_before_[k - 1]), kNotReachedFromSaid);
    }
    const bool starts = real(ub_ + k - 1) && sentence_start_[k - 1];
    b.take(plus(cur[row_of(k - 1, Kind::kStopped)], starts ? run : 0), kPass);
  }

  // The units from ub + k on are not reached yet, and cost nothing (see
  // Costs::under_way_rest_free): the reading stops at the end of the heard
  // tokens, so every token beside the text stands before the stop, where
  // its place inside a sentence or between two is known. A stop inside a
  // sentence right after tokens beside the text leaves that sentence.
  void rest_not_reached_cell(size_t k, const std::vector<int64_t>& cur, Best& b) const {
    b.take(cur[row_of(k, Kind::kLeftOut)], kStopFromLeftOut);
    if (k == 0) return;
    if (real(ub_ + k - 1)) {
      const size_t said = row_of(k - 1, Kind::kSaid);
      const bool left = break_before_[k - 1] != 0 && beside_before(k - 1);
      b.take(plus(cur[said], left ? int64_t{costs_.under_way_cut_inside} * kDeparture : 0), kNotReachedFromSaid);
    }
    b.take(cur[row_of(k - 1, Kind::kStopped)], kPass);
  }

  // Whether the path into the row before unit ub + k with the last unit
  // said, at the last column, ends with heard tokens beside the text
  // (passing over units not to be said).
  bool beside_before(size_t k) const {
    for (;;) {
      const uint8_t m = moves_[n_ * rows_.size() + row_of(k, Kind::kSaid)];
      if (m == kInsert || m == kAgain) return true;
      if (m != kPass || k == 0) return false;
      --k;
    }
  }

  static int64_t plus(int64_t a, int64_t b) { return a >= kInf ? kInf : a + b; }

  void cell(size_t i, size_t j, const std::vector<int64_t>& prev, std::vector<int64_t>& cur) {
    Best b;
    const int64_t ins = ins_now_;
    if (boundary(rows_[i].kind)) {
      boundary_cell(i, j, ins, prev, cur, b);
    } else {
      inside_cell(i, j, ins, prev, cur, b);
    }
    cur[i] = b.cost;
    moves_[j * rows_.size() + i] = b.move;
    if (b.move == kAgain) chosen_again_.emplace_back(j * rows_.size() + i, b.again);
    if (b.move == kJumpFromSaid || b.move == kJumpFromLeftOut || b.move == kJumpFromStart) {
      Candidate c;
      c.jump = *b.jump;
      chosen_jumps_.emplace_back(j * rows_.size() + i, c);
    }
  }

  // Before a unit: a heard token inserted, a stretch said again, the unit
  // before passed over, said (by a reading, a jump) or left out.
  void boundary_cell(size_t i, size_t j, int64_t ins, const std::vector<int64_t>& prev, const std::vector<int64_t>& cur,
                     Best& b) {
    const Row& row = rows_[i];
    const size_t k = row.unit - ub_;
    const bool at_start = costs_.ins_inside_at_start && ub_ + k == 0 && row.kind == Kind::kSaid;
    const bool within = (break_before_[k] != 0 || at_start) && row.kind != Kind::kStopped;
    const int64_t placed = sentence_start_[k] ? 0 : kInsertedInside;
    // Nothing heard now stands before a unit behind the place reached.
    const bool behind = k < ue_ - ub_ && units_[row.unit].behind && !real(row.unit);
    if (j > 0 && !behind) b.take(plus(prev[i], ins + (within ? inside_now_ : 0) + placed), kInsert);
    if (!again_now_.empty() && !behind) {
      const size_t at = kStates * k + static_cast<size_t>(row.kind);
      // A stretch said again inside a sentence, or after units left out,
      // costs more: what it says again is not what was said right before.
      const bool astray = within || row.kind == Kind::kLeftOut;
      const int64_t more = astray ? int64_t{costs_.again_inside} * kDeparture : 0;
      for (const AgainNow& ag : again_now_) {
        const int64_t c = plus(ring_costs_[ag.slot + at], ag.cost + more);
        if (c < b.cost) b.cost = c, b.move = kAgain, b.again = ag.again;
      }
    }
    if (row.kind == Kind::kStopped) {
      stopped_cell(k, j, cur, b);
    } else if (k == 0) {
      if (j == 0 && row.kind == Kind::kSaid) b.cost = 0, b.move = kStart;
    } else if (!real(row.unit - 1)) {
      b.take(cur[row_of(k - 1, row.kind)], kPass);
    } else if (row.kind == Kind::kSaid) {
      said_cell(k, j, cur, b);
    } else {
      const int64_t skip = skip_[k - 1] * kEdit;
      const int64_t run = int64_t{costs_.skip} * kDeparture;
      // A run going on into another sentence touches one more.
      const int64_t more = sentence_start_[k - 1] ? run : 0;
      b.take(plus(cur[row_of(k - 1, Kind::kLeftOut)], skip + more), kSkipFromLeftOut);
      b.take(plus(cur[row_of(k - 1, Kind::kSaid)], skip + run + break_before_[k - 1]), kSkipFromSaid);
    }
  }

  // After unit ub + k - 1 said: by a jump over heard tokens (or none), or by
  // a reading whose last token is done.
  void said_cell(size_t k, size_t j, const std::vector<int64_t>& cur, Best& b) const {
    const Candidate& jb = jump_best_[k];
    if (jb.cost < b.cost) b.cost = jb.cost, b.move = jb.move, b.jump = &jb.jump;
    if (!zero_jumps_.empty()) {
      for (const Jump& jp : zero_jumps_[j]) {
        if (jp.unit + 1 != ub_ + k) continue;
        const int64_t c = cost_of(jp.departures, jp.edits);
        const int64_t left = plus(cur[row_of(k - 1, Kind::kLeftOut)], c + run_end(k - 1));
        const int64_t said = plus(cur[row_of(k - 1, Kind::kSaid)], c);
        const int64_t start = plus(from_start(k - 1, cur[row_of(0, Kind::kSaid)]), c);
        if (left < b.cost) b.cost = left, b.move = kJumpFromLeftOut, b.jump = &jp;
        if (said < b.cost) b.cost = said, b.move = kJumpFromSaid, b.jump = &jp;
        if (start < b.cost) b.cost = start, b.move = kJumpFromStart, b.jump = &jp;
      }
    }
    const auto& bases = inside_base_[k - 1];
    for (size_t r = 0; r < bases.size(); ++r) {
      const size_t len = units_[ub_ + k - 1].readings[r].size();
      if (len != 0) b.take(cur[bases[r] + 2 * (len - 1) + 1], static_cast<uint8_t>(kExit + r));
    }
  }

  // Inside a reading: a heard token on its reference token (the first one
  // entering the unit), a reference token left out, a heard token inserted.
  void inside_cell(size_t i, size_t j, int64_t ins, const std::vector<int64_t>& prev, const std::vector<int64_t>& cur,
                   Best& b) const {
    const Row& row = rows_[i];
    const size_t k = row.unit - ub_;
    // Tokens after the last one heard are not said yet where the end is
    // open: no departure, though as many edits as tokens left out (a word
    // begun is no cheaper than one left out, or a word begun like it at the
    // end of a later sentence would save that sentence's start).
    // The last unit of a sentence cut so may leave that sentence cut short
    // (Costs::under_way_cut_end).
    const int64_t del = open_end_ && j == n_ ? del_open_[i] : del_[i];
    const int64_t on = j > 0 ? on_now_[row.token] : kInf;
    const size_t said_row = row_of(k, Kind::kSaid), left_row = row_of(k, Kind::kLeftOut);
    if (row.kind == Kind::kHeard) {
      if (j > 0 && on < kInf) {
        if (row.pos == 1) {
          b.take(plus(prev[left_row], on + run_end(k)), kEnterFromLeftOut);
          b.take(plus(prev[said_row], on), kEnterFromSaid);
          if (starts_) b.take(plus(from_start(k, prev[row_of(0, Kind::kSaid)]), on), kEnterFromStart);
        } else {
          b.take(plus(prev[i - 2], on), kOnHeard);  // rows: empty, heard per token
          b.take(plus(prev[i - 3], on), kOnEmpty);
        }
      }
      if (row.pos > 1) b.take(plus(cur[i - 2], del), kLeave);
    } else if (row.pos == 1) {
      b.take(plus(cur[left_row], del + run_end(k)), kEnterFromLeftOut);
      b.take(plus(cur[said_row], del), kEnterFromSaid);
      if (starts_) b.take(plus(from_start(k, cur[row_of(0, Kind::kSaid)]), del), kEnterFromStart);
    } else {
      b.take(plus(cur[i - 2], del), kLeave);
    }
    if (j > 0) b.take(plus(prev[i], ins + inside_now_ + kInsertedInside), kInsert);
  }

  struct Candidate {
    int64_t cost = kInf;
    uint8_t move = kStart;
    Jump jump;
  };

  // What heard token hb + j - 1 costs more loosely or beside the text.
  int64_t again_off(size_t j) const {
    return again_off_ == nullptr || again_off_->token.empty() ? 0 : again_off_->token[hb_ + j - 1];
  }

  const std::vector<Unit>& units_;
  const size_t ub_, ue_;
  const std::vector<uint32_t>& heard_;
  const size_t hb_, n_;
  const Costs& costs_;
  const int64_t inside_;  // a heard token inserted inside a sentence
  const AgainOff* again_off_;
  const bool open_end_;  // the block ends with the heard tokens, and a reading may end with them
  std::vector<Row> rows_;
  std::vector<size_t> boundary_;                  // rows before unit ub + k: [2k] said, [2k + 1] left out
  std::vector<std::vector<size_t>> inside_base_;  // per unit and reading: its first row
  std::vector<int64_t> skip_;                     // per unit: left out whole
  std::vector<int64_t> break_before_;             // per unit: a run left out that ends before it breaks a sentence
  std::vector<bool> sentence_start_;              // per unit: a sentence ends between the unit said before and it
  std::vector<bool> real_;                        // per unit: a reading of tokens, open
  std::vector<int64_t> from_start_;               // per unit: every unit before it left out (lay_out_start_runs)
  bool starts_ = false;                           // a unit may be said after such a run
  std::vector<int64_t> del_, del_open_;  // per row inside a reading: its token left out (del_open_: at an open end)
  std::vector<uint8_t>& moves_;
  std::vector<int64_t> final_;
  std::vector<std::vector<Jump>> jumps_by_end_;
  std::vector<std::vector<Jump>> zero_jumps_;  // by column
  size_t ring_ = 0;
  std::vector<int64_t>& ring_costs_;
  GridScratch& scratch_;
  std::vector<Candidate> jump_best_;  // per unit ub + k: the best jump into the row after it, this column
  std::vector<size_t> jump_touched_;  // the units of jump_best_ set this column
  std::vector<std::pair<size_t, Candidate>> chosen_jumps_;  // by cell, in the order filled
  std::vector<std::vector<Again>> again_by_end_;
  std::vector<std::pair<size_t, const Again*>> chosen_again_;  // by cell, in the order filled (into again_by_end_)
  // This column's costs (see column_costs).
  struct AgainNow {
    size_t slot;   // the ring's row of costs where the stretch begins
    int64_t cost;  // of the stretch
    const Again* again;
  };
  int64_t ins_now_ = 0;
  int64_t inside_now_ = 0;  // a heard token inserted inside a sentence, this column
  std::vector<int64_t> on_now_;
  std::vector<AgainNow> again_now_;
};

}  // namespace

namespace {

uint64_t mix(uint64_t h, uint64_t v) {
  h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h;
}

// The inputs of the block of units [ub, ue) and heard tokens [hb, he): equal
// keys align alike (the cost tables are the caller's, the same from pass to
// pass of a take; `unit_keys`: per unit, its readings and whether it is
// open, as a caller may align a take again with some of them changed).
uint64_t block_key(size_t ub, size_t ue, size_t hb, size_t he, bool last, const std::vector<uint64_t>& unit_keys,
                   const std::vector<uint32_t>& heard, const Costs& costs, const std::vector<Jump>& jumps,
                   const std::vector<Again>& again, const std::vector<int64_t>& inside_off) {
  uint64_t h = 1469598103934665603ULL;
  for (uint64_t v :
       {uint64_t{ub}, uint64_t{ue}, uint64_t{hb}, uint64_t{he}, uint64_t{last}, static_cast<uint64_t>(costs.stop),
        static_cast<uint64_t>(costs.exact_again), uint64_t{costs.exact_again_shortest}, uint64_t{costs.under_way},
        static_cast<uint64_t>(costs.under_way_cut_end), uint64_t{costs.under_way_rest_free},
        static_cast<uint64_t>(costs.under_way_cut_inside), uint64_t{costs.under_way_horizon}}) {
    h = mix(h, v);
  }
  for (size_t j = hb; j < he; ++j) h = mix(h, heard[j]);
  for (size_t j = hb; j < he && j < inside_off.size(); ++j) h = mix(h, static_cast<uint64_t>(inside_off[j]));
  for (size_t u = ub; u < ue; ++u) h = mix(h, unit_keys[u]);
  for (const Jump& jp : jumps) {
    if (jp.unit < ub || jp.unit >= ue || jp.first < hb || jp.end > he) continue;
    for (uint64_t v : {uint64_t{jp.unit}, uint64_t{jp.first}, uint64_t{jp.end}, static_cast<uint64_t>(jp.departures),
                       static_cast<uint64_t>(jp.edits)}) {
      h = mix(h, v);
    }
  }
  for (const Again& ag : again) {
    if (ag.first < hb || ag.end > he) continue;
    for (uint64_t v : {uint64_t{ag.first}, uint64_t{ag.end}, static_cast<uint64_t>(ag.departures)}) h = mix(h, v);
  }
  return h;
}

}  // namespace

void BlockCache::next_pass() {
  before_.swap(now_);
  now_.clear();
}

const BlockResult* BlockCache::find(uint64_t key) {
  const auto now = now_.find(key);
  if (now != now_.end()) return &now->second;
  const auto before = before_.find(key);
  if (before == before_.end()) return nullptr;
  const auto moved = now_.emplace(key, std::move(before->second)).first;
  before_.erase(before);
  return &moved->second;
}

void BlockCache::keep(uint64_t key, const BlockResult& r) { now_[key] = r; }

namespace {

uint64_t unit_key(const Unit& u) {
  uint64_t h = mix(uint64_t{u.open} + 2 * uint64_t{u.behind}, u.readings.size());
  for (const std::vector<uint32_t>& r : u.readings) {
    h = mix(h, r.size());
    for (uint32_t t : r) h = mix(h, t);
  }
  return h;
}

// Indexes of `items` by their first heard token (the same first: in their
// order), so that a block finds its own without passing over all of them.
template <typename T>
std::vector<size_t> by_first(const std::vector<T>& items) {
  std::vector<size_t> order(items.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  const bool sorted =
      std::is_sorted(items.begin(), items.end(), [](const T& a, const T& b) { return a.first < b.first; });
  if (!sorted)
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return items[a].first < items[b].first; });
  return order;
}

// The items whose first heard token lies in [hb, he), in their given order
// (a block's choice among equal costs follows it).
template <typename T, typename Keep>
std::vector<T> first_within(const std::vector<T>& items, const std::vector<size_t>& order, size_t hb, size_t he,
                            const Keep& keep) {
  const auto from =
      std::lower_bound(order.begin(), order.end(), hb, [&](size_t i, size_t at) { return items[i].first < at; });
  std::vector<size_t> picked;
  for (auto it = from; it != order.end() && items[*it].first < he; ++it) {
    if (keep(items[*it])) picked.push_back(*it);
  }
  std::sort(picked.begin(), picked.end());
  std::vector<T> out;
  out.reserve(picked.size());
  for (size_t i : picked) out.push_back(items[i]);
  return out;
}

// The units, heard tokens and costs every block of one alignment shares.
struct Take {
  const std::vector<Unit>& units;
  std::vector<uint64_t> unit_keys;  // per unit (with a cache)
  const std::vector<uint32_t>& heard;
  const Costs& costs;
  const std::vector<Jump>& jumps;
  const std::vector<Again>& again;
  const std::atomic<bool>* keep_running;
  BlockCache* cache;
  AgainOff again_off;
  std::vector<size_t> jump_order, again_order;  // by_first
  GridScratch& scratch;
  uint64_t& cells;  // filled so far
};

// Which heard kinds say the same alike: the same kind, or two kinds said
// on one reference kind without a departure (a Mandarin syllable with
// another tone). (Two readings of a word are not told apart here: a vowel
// of one reading stands for several others across the words.)
class AlikeKinds {
 public:
  explicit AlikeKinds(const Costs& costs) : kinds_(costs.heard_kinds) {
    alike_.assign(kinds_ * kinds_, false);
    const size_t refs = kinds_ == 0 ? 0 : costs.sub.size() / kinds_;
    std::vector<uint32_t> on;  // the heard kinds said on one reference kind right
    for (uint32_t r = 0; r < refs; ++r) {
      on.clear();
      for (uint32_t h = 0; h < kinds_; ++h) {
        if (costs.sub[costs.at(r, h)] == 0) on.push_back(h);
      }
      for (uint32_t x : on) {
        for (uint32_t y : on) alike_[x * kinds_ + y] = true;
      }
    }
  }
  bool operator()(uint32_t a, uint32_t b) const {
    return a == b || (a < kinds_ && b < kinds_ && alike_[a * kinds_ + b]);
  }

 private:
  size_t kinds_;
  std::vector<bool> alike_;
};

// The text as reference kinds (each unit's first reading), and the heard
// tokens as the reference kind each says right (the first such; one of no
// reference kind as a kind past them).
std::vector<uint64_t> text_ids(const std::vector<Unit>& units) {
  std::vector<uint64_t> ids;
  for (const Unit& u : units) {
    if (!u.readings.empty()) ids.insert(ids.end(), u.readings[0].begin(), u.readings[0].end());
  }
  return ids;
}
said_again::StretchHash text_kinds(const std::vector<Unit>& units) { return said_again::StretchHash(text_ids(units)); }
// Per id of text_kinds: whether a sentence begins there.
std::vector<bool> sentence_starts(const std::vector<Unit>& units) {
  std::vector<bool> starts;
  bool next_starts = true;
  for (const Unit& u : units) {
    if (!u.readings.empty() && !u.readings[0].empty()) {
      starts.push_back(next_starts);
      starts.resize(starts.size() + u.readings[0].size() - 1, false);
      next_starts = false;
    }
    next_starts = next_starts || u.ends_sentence;
  }
  return starts;
}
std::vector<uint64_t> heard_ids(const std::vector<uint32_t>& heard, const Costs& costs) {
  const size_t refs = costs.heard_kinds == 0 ? 0 : costs.sub.size() / costs.heard_kinds;
  std::vector<uint64_t> as(costs.heard_kinds, 0), ids;
  for (uint32_t h = 0; h < costs.heard_kinds; ++h) {
    as[h] = refs + h;
    for (uint32_t r = 0; r < refs; ++r) {
      if (costs.sub[costs.at(r, h)] != 0) continue;
      as[h] = r;
      break;
    }
  }
  for (uint32_t h : heard) ids.push_back(h < as.size() ? as[h] : refs + h);
  return ids;
}
said_again::StretchHash heard_as_text(const std::vector<uint32_t>& heard, const Costs& costs) {
  return said_again::StretchHash(heard_ids(heard, costs));
}

// Per heard token, what Costs::exact_again adds to it: the tokens of every
// stretch of `exact_again_shortest` to kLongestExactAgain tokens that says
// again the one right before it token for token, each alike (see
// AlikeKinds), where that one says a stretch of the text right that begins
// a sentence (first readings: a sentence read, then said twice; a stretch
// said twice with the same slips reads a text that says it twice as
// before; the start of a third saying is not part of a window shifted over
// the two before it). Per length, a window slid over the take (linear in
// it).
AgainOff exact_again_off(const std::vector<Unit>& units, const std::vector<uint32_t>& heard, const Costs& costs) {
  if (costs.exact_again == 0) return {};
  const AlikeKinds alike(costs);
  const int64_t off = int64_t{costs.exact_again} * kDeparture;
  AgainOff out;
  out.token.assign(heard.size(), 0);
  const std::vector<bool> starts = sentence_starts(units);
  said_again::mark_said_again(
      heard_as_text(heard, costs), text_kinds(units), costs.exact_again_shortest, kLongestExactAgain,
      [&](size_t a, size_t b) { return alike(heard[a], heard[b]); }, [&](size_t k, size_t) { out.token[k] = off; },
      &starts);
  return out;
}

// The sentences of the text, as [first, end) of text_ids (each from a
// start sentence_starts marks to the next).
std::vector<std::pair<size_t, size_t>> sentence_spans(const std::vector<Unit>& units) {
  const std::vector<bool> starts = sentence_starts(units);
  std::vector<std::pair<size_t, size_t>> out;
  for (size_t t = 0; t < starts.size(); ++t) {
    if (starts[t]) out.emplace_back(t, t);
    out.back().second = t + 1;
  }
  return out;
}

// Per heard token, what Costs::first_saying_inside adds to it: the tokens
// right before each stretch said again, as many as it holds, where they
// read a whole sentence of the text (its first readings, each heard token
// as the reference kind it says right, one in five another). Empty:
// nothing. Each stretch is matched against the sentences of its length. In
// a reading under way a stretch that the end of the heard tokens cuts says
// again the start of its first saying: the tokens right before it as many
// as a longer sentence holds, where they read that sentence and begin with
// what the stretch says (else a sentence said twice, its second saying under
// way, leaves its first saying free to stand beside the text inside another
// sentence alike).
std::vector<int64_t> first_saying_off(const std::vector<Unit>& units, const std::vector<uint32_t>& heard,
                                      const Costs& costs, const std::vector<Again>& again) {
  if (costs.first_saying_inside == 0 || again.empty()) return {};
  const std::vector<uint64_t> text = text_ids(units), said = heard_ids(heard, costs);
  std::map<size_t, std::vector<size_t>> by_length;  // tokens -> first token of each such sentence
  for (const auto& s : sentence_spans(units)) by_length[s.second - s.first].push_back(s.first);
  const int64_t off = int64_t{costs.first_saying_inside} * kDeparture;
  std::vector<int64_t> out(heard.size(), 0);
  // Whether tokens [first, first + length) read a sentence of that length
  // (each sentence given up at its first token another too many).
  const auto reads_one = [&](size_t first, size_t length, const std::vector<size_t>& starts) {
    const size_t most_other = length / kOneOtherInFirstSaying;
    return std::any_of(starts.begin(), starts.end(), [&](size_t t) {
      size_t other = 0;
      for (size_t k = 0; k < length && other <= most_other; ++k) other += text[t + k] != said[first + k] ? 1 : 0;
      return other <= most_other;
    });
  };
  const auto mark = [&](size_t first, size_t end) {
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(first), out.begin() + static_cast<std::ptrdiff_t>(end), off);
  };
  const SameSaying same_id = [&said](size_t a, size_t b) { return said[a] == said[b]; };
  for (const Again& ag : again) {
    const size_t length = ag.end > ag.first ? ag.end - ag.first : 0;
    if (length == 0 || ag.first > heard.size()) continue;
    const auto found = by_length.find(length);
    if (ag.first >= length && found != by_length.end() && reads_one(ag.first - length, length, found->second)) {
      mark(ag.first - length, ag.first);
      continue;
    }
    if (!costs.under_way || ag.end != heard.size()) continue;
    for (auto longer = by_length.upper_bound(length); longer != by_length.end() && longer->first <= ag.first;
         ++longer) {
      const size_t first = ag.first - longer->first;
      if (!runs_alike(first, ag.first, length, same_id, kOneOtherInFirstSaying) ||
          !reads_one(first, longer->first, longer->second)) {
        continue;
      }
      mark(first, ag.first);
      break;
    }
  }
  return out;
}

// What the block of units [ub, ue) and heard tokens [hb, he) sees: the
// jumps of its own units and the stretches said again within its heard
// tokens; and its key in the cache.
struct BlockInputs {
  std::vector<Jump> jumps;
  std::vector<Again> again;
  uint64_t key = 0;
};

BlockInputs inputs_of(const Take& t, size_t ub, size_t ue, size_t hb, size_t he) {
  const bool last_block = he == t.heard.size() && ue == t.units.size();
  BlockInputs in;
  in.jumps = first_within(t.jumps, t.jump_order, hb, he,
                          [&](const Jump& jp) { return jp.unit >= ub && jp.unit < ue && jp.end <= he; });
  in.again = first_within(t.again, t.again_order, hb, he, [&](const Again& ag) { return ag.end <= he; });
  if (t.cache != nullptr)
    in.key =
        block_key(ub, ue, hb, he, last_block, t.unit_keys, t.heard, t.costs, in.jumps, in.again, t.again_off.inside);
  return in;
}

// Units [ub, ue) against heard tokens [hb, he): looked up in the cache, or
// aligned and kept there. False when stopped.
bool solve_block(const Take& t, size_t ub, size_t ue, size_t hb, size_t he, BlockResult& r) {
  const BlockInputs in = inputs_of(t, ub, ue, hb, he);
  const BlockResult* found = t.cache != nullptr ? t.cache->find(in.key) : nullptr;
  if (found != nullptr) {
    r = *found;
    return true;
  }
  Grid grid(t.units, ub, ue, t.heard, hb, he, t.costs, in.jumps, in.again, t.scratch, &t.again_off);
  if (!grid.fill(t.keep_running)) return false;
  t.cells += grid.cells();
  grid.trace(r.said, r.cost, r.used);
  if (t.cache != nullptr) t.cache->keep(in.key, r);
  return true;
}

enum class Solved { kStopped, kNarrow, kBoth };

// The block of units [ub, ue) as solve_block gives it, and with it (where
// that block is not looked up) the block of the wider window [ub, wide_ue)
// over the same heard tokens: the narrow block's grid is the top of the
// wide one's (see Grid::trace; the wide block's further jumps lead only
// into rows below it), so one grid gives both paths.
Solved solve_with_wider(const Take& t, size_t ub, size_t ue, size_t wide_ue, size_t hb, size_t he, BlockResult& r,
                        BlockResult& wide) {
  const BlockInputs in = inputs_of(t, ub, ue, hb, he);
  const BlockResult* found = t.cache != nullptr ? t.cache->find(in.key) : nullptr;
  if (found != nullptr) {
    r = *found;
    return Solved::kNarrow;
  }
  const BlockInputs wide_in = inputs_of(t, ub, wide_ue, hb, he);
  found = t.cache != nullptr ? t.cache->find(wide_in.key) : nullptr;
  if (found != nullptr) {
    wide = *found;
    return solve_block(t, ub, ue, hb, he, r) ? Solved::kBoth : Solved::kStopped;
  }
  Grid grid(t.units, ub, wide_ue, t.heard, hb, he, t.costs, wide_in.jumps, wide_in.again, t.scratch, &t.again_off);
  if (!grid.fill(t.keep_running)) return Solved::kStopped;
  t.cells += grid.cells();
  grid.trace(r.said, r.cost, r.used, ue - ub);
  grid.trace(wide.said, wide.cost, wide.used);
  if (t.cache != nullptr) {
    t.cache->keep(in.key, r);
    t.cache->keep(wide_in.key, wide);
  }
  return Solved::kBoth;
}

// Grid rows of units [0, u) for each u: rows before each unit, then its
// readings'.
std::vector<size_t> rows_up_to(const std::vector<Unit>& units) {
  std::vector<size_t> rows_to(units.size() + 1, 0);
  for (size_t u = 0; u < units.size(); ++u) rows_to[u + 1] = rows_to[u] + Grid::rows_for(units, u, u + 1) - kStates;
  return rows_to;
}

// The end of the window of units from ub whose rows fit in `most`.
size_t window_end(const std::vector<size_t>& rows_to, size_t ub, size_t most) {
  const auto past = std::upper_bound(rows_to.begin() + static_cast<std::ptrdiff_t>(ub + 1), rows_to.end(),
                                     rows_to[ub] + most - kStates);
  return std::max(static_cast<size_t>(past - rows_to.begin()) - 1, ub + 1);
}

void add_cost(Alignment& a, int64_t cost) {
  a.departures += cost / kDeparture;
  a.edits += cost % kDeparture / kEdit;
  a.breaks += cost % kEdit / kBreak;
}

}  // namespace

Alignment align(const std::vector<Unit>& units, const std::vector<uint32_t>& heard, const Costs& costs,
                const std::vector<Jump>& jumps, const std::vector<Again>& again, const Bounds& bounds,
                const std::atomic<bool>* keep_running, BlockCache* cache) {
  GridScratch scratch;
  uint64_t cells = 0;
  Take take{units,
            {},
            heard,
            costs,
            jumps,
            again,
            keep_running,
            cache,
            exact_again_off(units, heard, costs),
            by_first(jumps),
            by_first(again),
            scratch,
            cells};
  take.again_off.inside = first_saying_off(units, heard, costs, again);
  if (cache != nullptr) {
    for (const Unit& u : units) take.unit_keys.push_back(unit_key(u));
  }
  Alignment a;
  a.units.assign(units.size(), Said());
  // A window holds six rows a heard token of its block (a reading of text
  // at the take's pace, and the sentences it may skip).
  size_t block_tokens = std::max<size_t>(bounds.block, 16);
  while (block_tokens > 16 && block_tokens * block_tokens * 6 > bounds.most_cells) block_tokens /= 2;
  const size_t window_rows = std::max<size_t>(6 * block_tokens, 64);
  const std::vector<size_t> rows_to = rows_up_to(units);
  size_t ub = 0, hb = 0;
  bool widen = false;
  // After a wide window took nothing (heard tokens that read nothing of
  // the text), the next block is likely to widen too: its wide window is
  // aligned at once, giving the narrow one's path as well.
  bool expect_wide = false;
  BlockResult wide;
  bool have_wide = false;
  while (ub < units.size() && hb < heard.size()) {
    // The rest in one grid when it fits; else a block of heard tokens
    // against the units a window of rows holds (four times as many when the
    // window took nothing).
    size_t ue = units.size(), he = heard.size();
    const bool blocked = widen || (kStates + rows_to[ue] - rows_to[ub]) * (he - hb + 1) > bounds.most_cells;
    if (blocked) {
      he = std::min(heard.size(), hb + block_tokens);
      ue = window_end(rows_to, ub, widen ? 4 * window_rows : window_rows);
    }
    BlockResult r;
    const size_t wide_ue = blocked && !widen && expect_wide ? window_end(rows_to, ub, 4 * window_rows) : ue;
    if (widen && have_wide) {
      r = std::move(wide);
    } else if (wide_ue > ue) {
      const Solved solved = solve_with_wider(take, ub, ue, wide_ue, hb, he, r, wide);
      if (solved == Solved::kStopped) return Alignment();
      have_wide = solved == Solved::kBoth;
    } else if (!solve_block(take, ub, ue, hb, he, r)) {
      return Alignment();
    }
    const bool last_block = he == heard.size() && ue == units.size();
    if (last_block) {
      for (size_t k = 0; k < r.said.size(); ++k) a.units[ub + k] = std::move(r.said[k]);
      a.again.insert(a.again.end(), r.used.begin(), r.used.end());
      add_cost(a, r.cost);
      break;
    }
    // Keep the units said over the first half of the block (at least its
    // first token, so that a block of one token that took nothing still
    // moves on); the next block goes on after the last of them.
    const size_t keep = hb + std::max<size_t>((he - hb) / 2, 1);
    size_t last = SIZE_MAX;
    for (size_t k = 0; k < r.said.size(); ++k) {
      if (r.said[k].said() && r.said[k].end <= keep) last = k;
    }
    expect_wide = widen && last == SIZE_MAX;
    widen = last == SIZE_MAX && ue < units.size() && !widen;  // the reading may have skipped past the window
    if (widen) continue;
    have_wide = false;
    if (last == SIZE_MAX) {
      hb = keep;
      continue;
    }
    for (size_t k = 0; k <= last; ++k) a.units[ub + k] = std::move(r.said[k]);
    for (const Again& ag : r.used) {
      if (ag.end <= a.units[ub + last].end) a.again.push_back(ag);
    }
    hb = a.units[ub + last].end;
    ub += last + 1;
  }
  a.cells = cells;
  return a;
}

namespace {

bool has_tokens(const Unit& u) {
  return std::any_of(u.readings.begin(), u.readings.end(), [](const std::vector<uint32_t>& r) { return !r.empty(); });
}

// Said as a run's tokens, moved to where the run lies in the take.
Said shifted(Said s, size_t by) {
  for (int& h : s.heard) {
    if (h >= 0) h += static_cast<int>(by);
  }
  s.first += by;
  s.end += by;
  return s;
}

// The heard tokens said right (without a departure) by the units of
// [ub, ub + said.size()).
size_t placed_tokens(const std::vector<Said>& said, const std::vector<Unit>& units, size_t ub,
                     const std::vector<uint32_t>& heard, const Costs& costs) {
  size_t n = 0;
  for (size_t k = 0; k < said.size(); ++k) {
    const Said& s = said[k];
    if (!s.said() || s.jumped) continue;
    const std::vector<uint32_t>& reading = units[ub + k].readings[static_cast<size_t>(s.reading)];
    for (size_t p = 0; p < s.heard.size() && p < reading.size(); ++p) {
      if (s.heard[p] >= 0 && costs.sub[costs.at(reading[p], heard[static_cast<size_t>(s.heard[p])])] == 0) ++n;
    }
  }
  return n;
}

// Whether each unit of [ub, ub + said.size()) said by its tokens has more
// than half of its reading's tokens said right.
bool each_mostly_right(const std::vector<Said>& said, const std::vector<Unit>& units, size_t ub,
                       const std::vector<uint32_t>& heard, const Costs& costs) {
  for (size_t k = 0; k < said.size(); ++k) {
    if (!said[k].said() || said[k].jumped) continue;
    const size_t tokens = units[ub + k].readings[static_cast<size_t>(said[k].reading)].size();
    if (2 * placed_tokens({said[k]}, units, ub + k, heard, costs) <= tokens) return false;
  }
  return true;
}

class Leftovers {
 public:
  Leftovers(const std::vector<Unit>& units, const std::vector<uint32_t>& heard, const Costs& costs,
            const std::vector<bool>& may_go_back, Alignment& a, bool in_order)
      : units_(units), heard_(heard), costs_(costs), may_go_back_(may_go_back), a_(a), in_order_(in_order) {
    // A run is matched to the units it can say: leaving the others out
    // costs nothing here (they are left out already).
    costs_.skip = costs_.skip_end_inside = costs_.ins_inside = 0;
    sentence_.resize(units.size());
    size_t s = 0;
    for (size_t u = 0; u < units.size(); ++u) {
      if (sentence_start_.size() <= s) sentence_start_.push_back(u);
      sentence_[u] = s;
      if (units[u].ends_sentence) ++s;
    }
    sentence_start_.push_back(units.size());
  }

  void settle() {
    std::vector<bool> covered(heard_.size(), false);
    for (const Said& s : a_.units) {
      if (!s.said()) continue;
      for (size_t h = s.first; h < s.end && h < covered.size(); ++h) covered[h] = true;
    }
    // A stretch the path took as said again is a run of its own.
    std::vector<size_t> again_end(heard_.size(), 0);
    for (const Again& ag : a_.again) {
      if (ag.first < ag.end && ag.end <= heard_.size()) again_end[ag.first] = ag.end;
    }
    for (size_t ra = 0; ra < heard_.size();) {
      if (covered[ra]) {
        ++ra;
        continue;
      }
      size_t rb = again_end[ra] != 0 ? again_end[ra] : ra;
      while (rb < heard_.size() && !covered[rb] && (rb == ra || again_end[rb] == 0)) ++rb;
      if (!repeats(ra, rb)) go_back(ra, rb);
      ra = rb;
    }
  }

 private:
  // Units [ub, ue) as a text of their own, those `open` says open, said
  // `copies` times over.
  std::vector<Unit> part_of(size_t ub, size_t ue, const std::vector<bool>& open, size_t copies = 1) const {
    std::vector<Unit> part;
    for (size_t c = 0; c < copies; ++c) {
      for (size_t u = ub; u < ue; ++u) {
        part.push_back(units_[u]);
        part.back().open = open[u];
      }
    }
    return part;
  }

  // Aligns heard tokens [ra, rb) with `part`; what each of its units is
  // said as, in the take's places.
  std::vector<Said> run_on(size_t ra, size_t rb, const std::vector<Unit>& part) const {
    const std::vector<uint32_t> run(heard_.begin() + static_cast<std::ptrdiff_t>(ra),
                                    heard_.begin() + static_cast<std::ptrdiff_t>(rb));
    Alignment x = align(part, run, costs_);
    for (Said& s : x.units) {
      if (s.said()) s = shifted(std::move(s), ra);
    }
    return x.units;
  }

  // How many sayings of units [ub, ue) (their first readings) heard tokens
  // [ra, rb) hold, the nearest whole number, at least one.
  size_t sayings_in(size_t ra, size_t rb, size_t ub, size_t ue) const {
    size_t tokens = 0;
    for (size_t u = ub; u < ue; ++u) tokens += units_[u].readings.empty() ? 0 : units_[u].readings[0].size();
    if (tokens == 0) return 1;
    return std::min<size_t>(std::max<size_t>((rb - ra + tokens / 2) / tokens, 1), kMostSayingsInARun);
  }

  // The run says again (mostly) the sentence read right before or right
  // after it, once or several times over: the units it says again are
  // repeated.
  bool repeats(size_t ra, size_t rb) {
    size_t before = SIZE_MAX, after = SIZE_MAX;
    for (size_t u = 0; u < a_.units.size(); ++u) {
      const Said& s = a_.units[u];
      if (!s.said() || s.went_back) continue;
      if (s.end <= ra && (before == SIZE_MAX || s.end > a_.units[before].end)) before = u;
      if (s.first >= rb && (after == SIZE_MAX || s.first < a_.units[after].first)) after = u;
    }
    // A sentence said again once already gives way to the one after the
    // run (A A B B said: the second B is B's), where that one is said whole:
    // the run would say the words of a sentence cut short before its words
    // said (A A A B-cut said: the third A is A's again).
    const auto again_already = [&](size_t x) {
      const size_t ub = sentence_start_[sentence_[x]], ue = sentence_start_[sentence_[x] + 1];
      for (size_t u = ub; u < ue; ++u) {
        if (a_.units[u].repeated) return true;
      }
      return false;
    };
    const auto said_whole = [&](size_t x) {
      const size_t ub = sentence_start_[sentence_[x]], ue = sentence_start_[sentence_[x] + 1];
      for (size_t u = ub; u < ue; ++u) {
        if (has_tokens(units_[u]) && !a_.units[u].said()) return false;
      }
      return true;
    };
    if (before != SIZE_MAX && after != SIZE_MAX && again_already(before) && said_whole(after)) {
      std::swap(before, after);
    }
    for (size_t x : {before, after}) {
      if (x == SIZE_MAX) continue;
      const size_t ub = sentence_start_[sentence_[x]], ue = sentence_start_[sentence_[x] + 1];
      const std::vector<bool> open(units_.size(), true);
      // The run may say the sentence several times over.
      const std::vector<Unit> part = part_of(ub, ue, open, sayings_in(ra, rb, ub, ue));
      const std::vector<Said> said = run_on(ra, rb, part);
      const size_t placed = placed_tokens(said, part, 0, heard_, costs_);
      // Mostly said right, each word said with more than half its tokens
      // right ("we can" after "he can swim" says no "he" again).
      if (placed == 0 || 3 * placed < 2 * (rb - ra) || !each_mostly_right(said, part, 0, heard_, costs_)) continue;
      for (size_t q = 0; q < said.size(); ++q) {
        const size_t k = q % (ue - ub);
        Said& now = a_.units[ub + k];
        if (!said[q].said()) continue;
        if (now.said()) {
          now.repeated = true;
        } else if (may_go_back_[ub + k]) {
          now = said[q];
          now.went_back = true;
        }
      }
      return true;
    }
    return false;
  }

  // The run goes back to units left out: taken where the sentence is then
  // mostly said.
  void go_back(size_t ra, size_t rb) {
    // Back as far as a stretch of the text as long as the window of a
    // block (a learner goes back to what was just recited).
    // In order (see settle_leftovers), nor past the first unit said after
    // the run.
    size_t anchor = 0, next = units_.size();
    for (size_t u = 0; u < a_.units.size(); ++u) {
      const Said& s = a_.units[u];
      if (!s.said() || s.went_back) continue;
      if (s.end <= ra) anchor = u + 1;
      if (in_order_ && s.first >= rb) next = std::min(next, u);
    }
    const size_t ub = anchor > kLongestBack ? sentence_start_[sentence_[anchor - kLongestBack]] : 0;
    const size_t ue = std::min({units_.size(), anchor == 0 ? kLongestBack : anchor + 1, next});
    std::vector<bool> open(units_.size(), false);
    bool any = false;
    for (size_t u = ub; u < ue; ++u) {
      open[u] = may_go_back_[u] && !a_.units[u].said() && has_tokens(units_[u]);
      any = any || open[u];
    }
    if (!any) return;
    const std::vector<Said> part = run_on(ra, rb, part_of(ub, ue, open));
    std::vector<Said> said(units_.size());
    for (size_t k = 0; k < part.size(); ++k) said[ub + k] = part[k];
    for (size_t s = sentence_[ub]; s + 1 < sentence_start_.size() && sentence_start_[s] < ue; ++s) {
      size_t taken = 0, before = 0, total = 0;
      for (size_t u = sentence_start_[s]; u < sentence_start_[s + 1]; ++u) {
        if (!has_tokens(units_[u])) continue;
        ++total;
        // A unit that may not be gone back to was said by an earlier call.
        before += a_.units[u].said() || !may_go_back_[u] ? 1 : 0;
        taken += said[u].said() ? 1 : 0;
      }
      if (taken == 0 || 2 * (before + taken) <= total) continue;
      // A learner goes back to words left out of a sentence read, not to a
      // sentence left out whole before the place reached (a run between
      // two sentences read in order says words of no sentence).
      if (before == 0 && sentence_start_[s + 1] <= anchor) continue;
      for (size_t u = sentence_start_[s]; u < sentence_start_[s + 1]; ++u) {
        if (!said[u].said()) continue;
        a_.units[u] = said[u];
        a_.units[u].went_back = true;
      }
    }
  }

  const std::vector<Unit>& units_;
  const std::vector<uint32_t>& heard_;
  Costs costs_;
  const std::vector<bool>& may_go_back_;
  Alignment& a_;
  const bool in_order_;
  std::vector<size_t> sentence_;        // per unit
  std::vector<size_t> sentence_start_;  // per sentence, then the number of units
};

}  // namespace

void settle_leftovers(const std::vector<Unit>& units, const std::vector<uint32_t>& heard, const Costs& costs,
                      const std::vector<bool>& may_go_back, Alignment& a, bool in_order) {
  if (a.units.size() != units.size() || may_go_back.size() != units.size()) return;
  Leftovers(units, heard, costs, may_go_back, a, in_order).settle();
}

namespace {

// Tokens [j, count) say again the first ones of the stretch of `len` tokens
// right before them (one in `one_other_in` may be another).
bool says_start_again(const SameSaying& same, size_t j, size_t len, size_t count, size_t one_other_in) {
  if (!same(j - len, j)) return false;
  size_t other = 0;
  for (size_t q = j; q < count; ++q) other += same(q - len, q) ? 0 : 1;
  return other == 0 || (one_other_in > 0 && other * one_other_in <= count - j);
}

// The take may end while a stretch is said again: the tokens at its end
// that say again the start of a stretch right before them (the shortest at
// each place) are a stretch said again as well.
void cut_short_again(size_t count, const SameSaying& same, size_t shortest, size_t longest, int departures,
                     const std::function<int(size_t)>& edits, size_t one_other_in, std::vector<Again>& out) {
  const size_t first = count > longest ? count - longest : 1;
  for (size_t j = std::max<size_t>(first, 1); j + std::max<size_t>(shortest, 1) <= count; ++j) {
    const bool listed =
        std::any_of(out.begin(), out.end(), [&](const Again& a) { return a.first == j && a.end == count; });
    if (listed) continue;
    for (size_t len = count - j + 1; len <= longest && len <= j; ++len) {
      if (!says_start_again(same, j, len, count, one_other_in)) continue;
      int e = 0;
      for (size_t q = j; q < count; ++q) e += edits(q);
      out.push_back({j, count, departures, e});
      break;
    }
  }
}

}  // namespace

std::vector<Again> said_again(size_t count, const SameSaying& same, size_t shortest, size_t longest, int departures,
                              const std::function<int(size_t)>& edits, size_t one_other_in) {
  std::vector<Again> out;
  for (size_t j = 1; j < count; ++j) {
    // The shortest stretch said again at j (a sentence said three times is
    // said again twice, not its first two sayings once).
    size_t found = 0;
    for (size_t len = std::max<size_t>(shortest, 1); len <= longest && len <= j && j + len <= count && found == 0;
         ++len) {
      // A stretch said again begins and ends as the one before it.
      if (!same(j - len, j) || !same(j - 1, j + len - 1)) continue;
      size_t other = 0;
      for (size_t q = 0; q < len && other * one_other_in <= len; ++q) other += same(j - len + q, j + q) ? 0 : 1;
      if (other == 0 || (one_other_in > 0 && other * one_other_in <= len)) found = len;
    }
    if (found == 0) continue;
    int e = 0;
    for (size_t q = j; q < j + found; ++q) e += edits(q);
    // Every place is listed, also inside a stretch found: a stretch that
    // begins a token early (the word before ends as the stretch does) must
    // not hide the one the sentence said again is.
    out.push_back({j, j + found, departures, e});
  }
  cut_short_again(count, same, shortest, longest, departures, edits, one_other_in, out);
  return out;
}

namespace {
// Whether `ag` says again, whole, the stretch right before it (one token
// in `one_other_in` may differ).
bool says_again_whole(const Again& ag, const SameSaying& same, size_t one_other_in) {
  const size_t len = ag.end - ag.first;
  return len > 0 && ag.first >= len && runs_alike(ag.first - len, ag.first, len, same, one_other_in);
}
}  // namespace

void charge_cut_short_again(std::vector<Again>& again, const SameSaying& same, size_t count, int more,
                            size_t one_other_in) {
  for (Again& ag : again) {
    if (ag.end == count && ag.first < ag.end && !says_again_whole(ag, same, one_other_in)) ag.departures += more;
  }
}

bool whole_again_at_end(const std::vector<Again>& again, const SameSaying& same, size_t count, size_t one_other_in) {
  return std::any_of(again.begin(), again.end(), [&](const Again& ag) {
    return ag.end == count && ag.first < ag.end && says_again_whole(ag, same, one_other_in);
  });
}

size_t said_again_of(const Again& ag, const SameSaying& same, size_t longest, size_t one_other_in) {
  for (size_t len = std::max<size_t>(ag.end - ag.first, 1); len <= longest && len <= ag.first; ++len) {
    if (says_start_again(same, ag.first, len, ag.end, one_other_in)) return len;
  }
  return 0;
}

std::vector<bool> first_saying_tokens(const std::vector<Unit>& units, const std::vector<uint32_t>& heard,
                                      const Costs& costs, const std::vector<Again>& again) {
  Costs marking = costs;
  marking.first_saying_inside = 1;
  const std::vector<int64_t> off = first_saying_off(units, heard, marking, again);
  std::vector<bool> out(heard.size(), false);
  for (size_t k = 0; k < off.size() && k < out.size(); ++k) out[k] = off[k] != 0;
  return out;
}

void weigh_again_by_sentences(std::vector<Again>& again, size_t heard, size_t longest_sentence, int departure,
                              const std::function<bool(size_t, size_t)>& alike, size_t one_other_in) {
  // Whether tokens [first, end) say again the start of the `model` tokens
  // right before them.
  const auto says_start_of = [&](size_t first, size_t end, size_t model) {
    return alike(first - model, first) && runs_alike(first - model, first, end - first, alike, one_other_in);
  };
  const auto long_model = [&](const Again& ag) {
    if (ag.end != heard || ag.first >= ag.end) return false;
    for (size_t model = ag.end - ag.first; model <= ag.first; ++model) {
      if (says_start_of(ag.first, ag.end, model)) return model > longest_sentence;
    }
    return false;
  };
  again.erase(std::remove_if(again.begin(), again.end(), long_model), again.end());
  if (longest_sentence == 0) return;
  for (Again& ag : again) {
    const size_t sentences = (ag.end - ag.first + longest_sentence - 1) / longest_sentence;
    if (sentences > 1) ag.departures += static_cast<int>(sentences - 1) * departure;
  }
}

size_t longest_sentence(const std::vector<Unit>& units) {
  size_t longest = 0, now = 0;
  for (const Unit& u : units) {
    size_t most = 0;
    for (const std::vector<uint32_t>& r : u.readings) most = std::max(most, r.size());
    now += most;
    longest = std::max(longest, now);
    if (u.ends_sentence) now = 0;
  }
  return longest;
}

bool may_begin_later_sentence(bool ends_sentence, size_t right, size_t tokens) {
  return ends_sentence || 2 * right < tokens;
}

}  // namespace reading_order
}  // namespace d2azer

#include "recogniser/mapping/skips.h"

#include <algorithm>
#include <cstdint>

#include "tools/common/common.h"

namespace d2azer {
namespace mapping {

namespace {

constexpr int kMostRounds = 8;

int cost(TextBreak b) { return static_cast<int>(b); }

class RunPlacer {
 public:
  explicit RunPlacer(SkipLayout& l) : l_(l), n_(l.size()) {}

  bool skipped(size_t i) const { return !l_.heard(i) && !l_.fixed(i); }
  bool movable(size_t i) const { return l_.heard(i) && !l_.fixed(i); }

  // Cost of the run [s, e] placed `t` positions to the right (negative: to
  // the left): the breaks at its two ends, nothing where it meets another
  // skipped position or the sequence's end.
  int placed_cost(size_t s, size_t e, int64_t t) const {
    const size_t first = static_cast<size_t>(static_cast<int64_t>(s) + t);
    const size_t last = static_cast<size_t>(static_cast<int64_t>(e) + t);
    int c = 0;
    if (first > 0 && !(t <= 0 && skipped(first - 1))) c += cost(l_.break_after(first - 1));
    if (last + 1 < n_ && !(t >= 0 && skipped(last + 1))) c += cost(l_.break_after(last));
    return c;
  }

  // Places the run [s, e]; how far it moved (negative: to the left).
  int64_t place(size_t s, size_t e, size_t most_shift) {
    size_t right = 0, left = 0;
    while (right < most_shift && e + 1 + right < n_ && movable(e + 1 + right) &&
           l_.can_take(s + right, e + 1 + right)) {
      ++right;
    }
    while (left < most_shift && left < s && movable(s - 1 - left) && l_.can_take(e - left, s - 1 - left)) ++left;
    int best = placed_cost(s, e, 0);
    int64_t best_t = 0;
    for (size_t t = 1; t <= right; ++t) {
      const int c = placed_cost(s, e, static_cast<int64_t>(t));
      if (c < best) best = c, best_t = static_cast<int64_t>(t);
    }
    for (size_t t = 1; t <= left; ++t) {
      const int c = placed_cost(s, e, -static_cast<int64_t>(t));
      if (c < best) best = c, best_t = -static_cast<int64_t>(t);
    }
    if (best_t > 0) {
      for (size_t j = 0; j < static_cast<size_t>(best_t); ++j) l_.move(e + 1 + j, s + j);
    } else if (best_t < 0) {
      for (size_t j = 0; j < static_cast<size_t>(-best_t); ++j) l_.move(s - 1 - j, e - j);
    }
    return best_t;
  }

 private:
  SkipLayout& l_;
  size_t n_;
};

// The aligned positions of a lattice alignment.
class PhoneLayout : public SkipLayout {
 public:
  PhoneLayout(Alignment& a, const std::vector<bool>& sentence_end) : a_(a) {
    n_ = std::min({a.ref.size(), a.hyp.size(), a.types.size()});
    owner_.assign(n_, SIZE_MAX);
    for (size_t s = 0; s < a.spans.size(); ++s) {
      if (span_empty(a.spans[s])) continue;
      for (uint64_t i = a.spans[s].first; i <= a.spans[s].second && i < n_; ++i) owner_[i] = s;
    }
    ends_.assign(a.spans.size(), false);
    for (size_t s = 0; s < ends_.size() && s < sentence_end.size(); ++s) ends_[s] = sentence_end[s];
  }
  size_t size() const override { return n_; }
  bool heard(size_t i) const override { return a_.types[i] == pev::kErrNormal || a_.types[i] == pev::kErrReplace; }
  bool fixed(size_t i) const override { return a_.types[i] == pev::kErrInsert; }
  bool can_take(size_t to, size_t from) const override { return a_.ref[to] == a_.ref[from]; }
  TextBreak break_after(size_t i) const override {
    const size_t s = owner_[i];
    if (i + 1 < n_ && owner_[i + 1] == s && s != SIZE_MAX) return TextBreak::kInsideWord;
    return s != SIZE_MAX && ends_[s] ? TextBreak::kSentence : TextBreak::kWord;
  }
  void move(size_t from, size_t to) override {
    a_.hyp[to] = std::move(a_.hyp[from]);
    a_.types[to] = a_.types[from];
    a_.hyp[from].clear();
    a_.types[from] = pev::kErrDelete;
  }

 private:
  Alignment& a_;
  size_t n_ = 0;
  std::vector<size_t> owner_;
  std::vector<bool> ends_;
};

}  // namespace

void place_skips(SkipLayout& layout, size_t most_shift) {
  RunPlacer placer(layout);
  const size_t n = layout.size();
  for (int round = 0; round < kMostRounds; ++round) {
    bool moved = false;
    for (size_t s = 0; s < n;) {
      if (!placer.skipped(s)) {
        ++s;
        continue;
      }
      size_t e = s;
      while (e + 1 < n && placer.skipped(e + 1)) ++e;
      const int64_t t = placer.place(s, e, most_shift);
      moved = moved || t != 0;
      s = e + 1 + static_cast<size_t>(std::max<int64_t>(t, 0));
    }
    if (!moved) return;
  }
}

void place_skipped_phones(Alignment& a, const std::vector<bool>& sentence_end) {
  PhoneLayout layout(a, sentence_end);
  place_skips(layout);
}

}  // namespace mapping
}  // namespace d2azer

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

// The characters of a recite alignment.
class CharacterLayout : public SkipLayout {
 public:
  CharacterLayout(const std::vector<Strings>& slots, const std::vector<bool>& sentence_end, const ReciteMarks& marks)
      : slots_(slots), ends_(sentence_end), m_(marks) {
    size_t unit = 0;
    first_unit_.resize(slots.size());
    sizes_.resize(slots.size());
    Strings pieces;
    for (size_t k = 0; k < slots.size(); ++k) {
      for (const std::string& reading : slots[k]) {
        vorozeruduv::common::split(reading, pieces, " ", true);
        first_unit_[k].push_back(unit);
        sizes_[k].push_back(pieces.size());
        unit += pieces.size();
      }
    }
    units_ = unit;
  }
  bool sized() const {
    return m_.slot_types.size() == slots_.size() && m_.unit_types.size() == units_ && m_.unit_heard.size() == units_ &&
           m_.unit_hyp_index.size() == units_;
  }
  size_t size() const override { return slots_.size(); }
  bool heard(size_t k) const override { return m_.slot_types[k] == 0 && heard_reading(k) >= 0; }
  bool fixed(size_t) const override { return false; }
  bool can_take(size_t to, size_t from) const override { return reading_like(to, from) >= 0; }
  TextBreak break_after(size_t k) const override {
    return k < ends_.size() && ends_[k] ? TextBreak::kSentence : TextBreak::kWord;
  }
  void move(size_t from, size_t to) override {
    const int j = heard_reading(from), r = reading_like(to, from);
    if (j < 0 || r < 0) return;
    const size_t a = first_unit_[from][static_cast<size_t>(j)], b = first_unit_[to][static_cast<size_t>(r)];
    for (size_t q = 0; q < sizes_[from][static_cast<size_t>(j)]; ++q) {
      m_.unit_types[b + q] = m_.unit_types[a + q];
      m_.unit_heard[b + q] = std::move(m_.unit_heard[a + q]);
      m_.unit_hyp_index[b + q] = m_.unit_hyp_index[a + q];
      m_.unit_types[a + q] = kNotHeard;
      m_.unit_heard[a + q].clear();
      m_.unit_hyp_index[a + q] = -1;
    }
    m_.slot_types[to] = 0;
    m_.slot_types[from] = kNotHeard;
  }

 private:
  static constexpr int kNotHeard = 2;

  // The reading of character k that holds heard units, or -1.
  int heard_reading(size_t k) const {
    for (size_t j = 0; j < first_unit_[k].size(); ++j) {
      for (size_t q = 0; q < sizes_[k][j]; ++q) {
        if (m_.unit_types[first_unit_[k][j] + q] != kNotHeard) return static_cast<int>(j);
      }
    }
    return -1;
  }
  // The reading of character `to` written as the reading `from` was heard as, or -1.
  int reading_like(size_t to, size_t from) const {
    const int j = heard_reading(from);
    if (j < 0) return -1;
    const std::string& heard_as = slots_[from][static_cast<size_t>(j)];
    for (size_t r = 0; r < slots_[to].size(); ++r) {
      if (slots_[to][r] == heard_as) return static_cast<int>(r);
    }
    return -1;
  }

  const std::vector<Strings>& slots_;
  const std::vector<bool>& ends_;
  ReciteMarks m_;
  std::vector<std::vector<size_t>> first_unit_, sizes_;
  size_t units_ = 0;
};

// The units of English recite, each recited or not.
class UnitLayout : public SkipLayout {
 public:
  UnitLayout(const std::vector<ReciteUnit>& units, std::vector<bool>& recited,
             const std::function<void(size_t, size_t)>& move)
      : units_(units), recited_(recited), move_(move) {}
  size_t size() const override { return std::min(units_.size(), recited_.size()); }
  bool heard(size_t u) const override { return recited_[u]; }
  // A unit recited by an earlier pass is neither open nor heard here.
  bool fixed(size_t u) const override { return !units_[u].open && !recited_[u]; }
  bool can_take(size_t to, size_t from) const override {
    return units_[to].open && units_[to].readings == units_[from].readings;
  }
  TextBreak break_after(size_t u) const override {
    return units_[u].ends_sentence ? TextBreak::kSentence : TextBreak::kWord;
  }
  void move(size_t from, size_t to) override {
    move_(from, to);
    recited_[to] = true;
    recited_[from] = false;
  }

 private:
  const std::vector<ReciteUnit>& units_;
  std::vector<bool>& recited_;
  const std::function<void(size_t, size_t)>& move_;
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

void place_skipped_units(const std::vector<ReciteUnit>& units, std::vector<bool>& recited,
                         const std::function<void(size_t from, size_t to)>& move) {
  UnitLayout layout(units, recited, move);
  place_skips(layout);
}

void place_skipped_characters(const std::vector<Strings>& slots, const std::vector<bool>& sentence_end,
                              const ReciteMarks& marks) {
  CharacterLayout layout(slots, sentence_end, marks);
  if (layout.sized()) place_skips(layout);
}

}  // namespace mapping
}  // namespace d2azer

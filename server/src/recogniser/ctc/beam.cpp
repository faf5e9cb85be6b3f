/*
 * Stores the prefixes of the search and builds the next frame's candidates from them.
 * NextBeam::start binds to the current beam, same and extended then find or add candidates that
 * refer to it by entry number, and Beam::take copies the chosen ones into another beam. Until that
 * copy the current beam has to stay unchanged, because candidates hold neither their units nor
 * their times.
 */
#include "recogniser/ctc/beam.h"

#include <algorithm>
#include <cstring>

namespace d2azer {

namespace {

uint32_t bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

// Slot of a hash in a power-of-two table.
size_t slot_of(uint64_t hash, size_t mask) { return static_cast<size_t>((hash ^ (hash >> 31)) & mask); }

// Resolves a times source against the current beam.
void resolve(std::vector<int>& to, const TimesSource& src, const Beam& current, int t) {
  if (src.op == TimesSource::kNone) {
    to.clear();
    return;
  }
  const PrefixScore& s = current[src.entry].score;
  copy_grow(to, src.blank_side ? s.blank_times : s.nonblank_times);
  if (src.op == TimesSource::kAppend) {
    to.push_back(t);
  } else if (src.op == TimesSource::kMoveLast && !to.empty()) {
    to.back() = t;
  }
}

}  // namespace

// Folds one unit into a finished hash, so a longer prefix is hashed from its parent's hash without
// walking the units again.
uint64_t PrefixHash::extend(uint64_t h, float unit) {
  h ^= bits(unit);
  h *= 0x100000001b3ULL;
  return h ^ (h >> 29);
}

size_t PrefixHash::operator()(const Prefix& prefix) const {
  uint64_t h = kEmpty;
  for (float u : prefix) h = extend(h, u);
  return static_cast<size_t>(h);
}

void Beam::clear() { size_ = 0; }

// A reused slot still holds its old values, so the caller has to overwrite every field. Growth can
// move the slots, which ends the use of earlier references.
BeamEntry& Beam::append() {
  if (size_ == entries_.size()) entries_.emplace_back();
  return entries_[size_++];
}

void Beam::seed(const MNode* root) {
  clear();
  BeamEntry& e = append();
  e.prefix.clear();
  e.hash = PrefixHash::kEmpty;
  e.lm = LmContext();
  PrefixScore& s = e.score;
  // Assigns only the base part, so the time vectors keep their storage.
  static_cast<PathScore&>(s) = PathScore();
  s.blank_times.clear();
  s.nonblank_times.clear();
  s.blank_score = 0.0f;
  s.hotword_node = root;
  s.base_blank_score = 0.0f;
  s.viterbi_blank_score = 0.0f;
  s.viterbi_nonblank_score = 0.0f;
}

const BeamEntry* Beam::find(const Prefix& prefix) const {
  for (size_t i = 0; i < size_; ++i) {
    if (entries_[i].prefix == prefix) return &entries_[i];
  }
  return nullptr;
}

// This beam must not be `current`, whose entries are still read while slots here are overwritten.
void Beam::take(const NextBeam& next, const Beam& current, const std::vector<uint32_t>& order, size_t keep, int t) {
  clear();
  for (size_t k = 0; k < keep; ++k) {
    const NextEntry& n = next[order[k]];
    BeamEntry& e = append();
    copy_grow(e.prefix, current[n.parent].prefix);
    if (n.extended) e.prefix.push_back(n.unit);
    e.hash = n.hash;
    e.lm = n.lm;
    static_cast<PathScore&>(e.score) = n.score;
    resolve(e.score.blank_times, n.blank_times, current, t);
    resolve(e.score.nonblank_times, n.nonblank_times, current, t);
  }
}

void NextBeam::start(const Beam& current) {
  current_ = &current;
  entries_.clear();
  // At most half full: a table of at least four slots per entry the frame
  // may add is kept from frame to frame.
  std::fill(index_.begin(), index_.end(), -1);
}

size_t NextBeam::length(const NextEntry& e) const { return (*current_)[e.parent].prefix.size() + (e.extended ? 1 : 0); }

// Compares prefixes without building them. Entries of the same kind match by parent and unit
// alone, which relies on the current beam holding no prefix twice. In the mixed case, {5, 8} kept
// as it is equals {5} extended by 8.
bool NextBeam::equal(const NextEntry& a, uint32_t i, bool extended, float unit) const {
  if (a.extended == extended) return a.parent == i && (!extended || a.unit == unit);
  // One is a current prefix, the other a current prefix plus one unit.
  const Prefix& whole = (*current_)[a.extended ? i : a.parent].prefix;
  const Prefix& head = (*current_)[a.extended ? a.parent : i].prefix;
  const float last = a.extended ? a.unit : unit;
  // The size test comes first, so back() is never called on an empty prefix.
  return whole.size() == head.size() + 1 && whole.back() == last && std::equal(head.begin(), head.end(), whole.begin());
}

NextEntry& NextBeam::find_or_add(uint64_t hash, uint32_t i, bool extended, float unit) {
  // Sizes start at 64 and double, so they stay powers of two as the mask needs: the 33rd entry
  // grows the table to 128. Half the slots stay empty, which also guarantees that probing ends.
  if ((entries_.size() + 1) * 2 > index_.size()) {
    index_.assign(std::max<size_t>(64, index_.size() * 2), -1);
    for (size_t k = 0; k < entries_.size(); ++k) {
      size_t s = slot_of(entries_[k].hash, index_.size() - 1);
      while (index_[s] >= 0) s = (s + 1) & (index_.size() - 1);
      index_[s] = static_cast<int32_t>(k);
    }
  }
  const size_t mask = index_.size() - 1;
  size_t s = slot_of(hash, mask);
  for (; index_[s] >= 0; s = (s + 1) & mask) {
    NextEntry& e = entries_[static_cast<size_t>(index_[s])];
    if (e.hash == hash && equal(e, i, extended, unit)) return e;
  }
  index_[s] = static_cast<int32_t>(entries_.size());
  // May move the entries, so a reference returned by an earlier call does not outlast an addition.
  entries_.emplace_back();
  NextEntry& e = entries_.back();
  e.parent = i;
  e.extended = extended;
  e.unit = unit;
  e.hash = hash;
  // The same prefix keeps its language-model context; an extension has none yet.
  if (!extended) e.lm = (*current_)[i].lm;
  return e;
}

NextEntry& NextBeam::same(uint32_t i) { return find_or_add((*current_)[i].hash, i, false, 0.0f); }

// The hash equals that of a current entry already holding the longer prefix, so both routes reach
// one candidate.
NextEntry& NextBeam::extended(uint32_t i, float unit) {
  return find_or_add(PrefixHash::extend((*current_)[i].hash, unit), i, true, unit);
}

}  // namespace d2azer

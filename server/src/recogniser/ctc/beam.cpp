#include "recogniser/ctc/beam.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace d2azer {

namespace {

uint32_t bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

// Slot of a hash in a power-of-two table.
size_t slot_of(uint64_t hash, size_t mask) { return static_cast<size_t>((hash ^ (hash >> 31)) & mask); }

bool same_units(const Prefix& p, const float* units, size_t n, const float* extra) {
  if (p.size() != n + (extra != nullptr ? 1 : 0)) return false;
  for (size_t i = 0; i < n; ++i) {
    if (p[i] != units[i]) return false;
  }
  return extra == nullptr || p[n] == *extra;
}

}  // namespace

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

void Beam::clear() {
  size_ = 0;
  std::fill(index_.begin(), index_.end(), -1);
}

void Beam::seed(const MNode* root) {
  clear();
  BeamEntry start;
  BeamEntry& e = add(PrefixHash::kEmpty, start, nullptr);
  e.score.blank_score = 0.0f;
  e.score.hotword_node = root;
  e.score.base_blank_score = 0.0f;
  e.score.viterbi_blank_score = 0.0f;
  e.score.viterbi_nonblank_score = 0.0f;
}

int32_t Beam::lookup(uint64_t hash, const float* units, size_t n, const float* extra) const {
  if (index_.empty()) return -1;
  const size_t mask = index_.size() - 1;
  for (size_t s = slot_of(hash, mask);; s = (s + 1) & mask) {
    const int32_t i = index_[s];
    if (i < 0) return -1;
    const BeamEntry& e = entries_[static_cast<size_t>(i)];
    if (e.hash == hash && same_units(e.prefix, units, n, extra)) return i;
  }
}

void Beam::index(size_t entry) {
  if ((size_ + 1) * 2 > index_.size()) grow_index();
  const size_t mask = index_.size() - 1;
  size_t s = slot_of(entries_[entry].hash, mask);
  while (index_[s] >= 0) s = (s + 1) & mask;
  index_[s] = static_cast<int32_t>(entry);
}

void Beam::grow_index() {
  index_.assign(index_.empty() ? 64 : index_.size() * 2, -1);
  const size_t mask = index_.size() - 1;
  for (size_t i = 0; i < size_; ++i) {
    size_t s = slot_of(entries_[i].hash, mask);
    while (index_[s] >= 0) s = (s + 1) & mask;
    index_[s] = static_cast<int32_t>(i);
  }
}

BeamEntry& Beam::add(uint64_t hash, const BeamEntry& from, const float* extra) {
  if (size_ == entries_.size()) entries_.emplace_back();
  BeamEntry& e = entries_[size_];
  copy_grow(e.prefix, from.prefix);
  if (extra != nullptr) e.prefix.push_back(*extra);
  e.hash = hash;
  // Fresh scores, keeping the storage of the time vectors.
  PrefixScore& s = e.score;
  std::vector<int> blank_times = std::move(s.blank_times), nonblank_times = std::move(s.nonblank_times);
  s = PrefixScore();
  s.blank_times = std::move(blank_times);
  s.nonblank_times = std::move(nonblank_times);
  s.blank_times.clear();
  s.nonblank_times.clear();
  // The same prefix keeps its language-model context; an extension has none yet.
  e.lm = extra == nullptr ? from.lm : LmContext();
  index(size_);
  ++size_;
  return e;
}

BeamEntry& Beam::same(const BeamEntry& from) {
  const int32_t i = lookup(from.hash, from.prefix.data(), from.prefix.size(), nullptr);
  return i >= 0 ? entries_[static_cast<size_t>(i)] : add(from.hash, from, nullptr);
}

BeamEntry& Beam::extended(const BeamEntry& from, float unit) {
  const uint64_t hash = PrefixHash::extend(from.hash, unit);
  const int32_t i = lookup(hash, from.prefix.data(), from.prefix.size(), &unit);
  return i >= 0 ? entries_[static_cast<size_t>(i)] : add(hash, from, &unit);
}

const BeamEntry* Beam::find(const Prefix& prefix) const {
  const uint64_t hash = PrefixHash()(prefix);
  const int32_t i = lookup(hash, prefix.data(), prefix.size(), nullptr);
  return i >= 0 ? &entries_[static_cast<size_t>(i)] : nullptr;
}

void Beam::take(Beam& from, const std::vector<uint32_t>& order, size_t keep) {
  clear();
  for (size_t k = 0; k < keep; ++k) {
    if (size_ == entries_.size()) entries_.emplace_back();
    std::swap(entries_[size_], from.entries_[order[k]]);
    index(size_);
    ++size_;
  }
  from.clear();
}

}  // namespace d2azer

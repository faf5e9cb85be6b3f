/*
 * Turns slots of alternative readings into a graph of reference phones, then adjusts alignments
 * made against such a graph. Readings are laid end to end in one phone list, and predecessor codes
 * tell which phones may come before each, so alternatives share a start and rejoin at the next
 * slot. The alignment functions work in place and stop at the shortest of the parallel lists.
 */
#include "recogniser/mapping/lattice.h"

#include <algorithm>

#include "pev/tables/zh_tables.h"
#include "recogniser/align/aligner.h"
#include "tools/common/common.h"

namespace d2azer {
namespace mapping {

void LatticeBuilder::add_slot(const Strings& readings) {
  lattice_.word_starts.push_back(lattice_.ref_phones.size());
  std::vector<uint64_t> ends;
  const auto add_end = [&ends](uint64_t code) {
    if (std::find(ends.begin(), ends.end(), code) == ends.end()) ends.push_back(code);
  };
  Strings phones;
  for (const std::string& reading : readings) {
    vorozeruduv::common::split(reading, phones, " ", true);
    if (phones.empty()) {
      // No phone: whatever could precede this slot may precede the next.
      for (uint64_t code : open_) add_end(code);
      continue;
    }
    const uint64_t total = lattice_.ref_phones.size();
    // The first phone of a reading follows the open ends, each later one only its neighbour. With
    // readings "n i3" and "h" in the first slot, the predecessors are {1}, {2}, {1}, and the open
    // ends become {3, 4}.
    lattice_.predecessors.push_back(open_);
    for (size_t j = 1; j < phones.size(); ++j) lattice_.predecessors.push_back({total + j + 1});
    for (std::string& p : phones) {
      if (!lattice_.text.empty()) lattice_.text += ' ';
      lattice_.text += p;
      lattice_.ref_phones.push_back(std::move(p));
    }
    add_end(lattice_.ref_phones.size() + 1);
  }
  // No ends means the slot had no readings at all; the open list is kept, so the next slot follows
  // what came before.
  if (!ends.empty()) open_ = std::move(ends);
}

Lattice LatticeBuilder::finish() {
  lattice_.word_starts.push_back(lattice_.ref_phones.size());
  lattice_.predecessors.push_back(open_);
  Lattice out = std::move(lattice_);
  lattice_ = Lattice();
  open_ = {1};
  return out;
}

Lattice build_lattice(const std::vector<Strings>& slots) {
  LatticeBuilder b;
  for (const Strings& s : slots) b.add_slot(s);
  return b.finish();
}

bool candidate_matches(const std::string& candidate, const std::string& reading) {
  if (reading == candidate) return true;
  const size_t at = reading.find(candidate);
  return at != std::string::npos && at + candidate.size() == reading.size();
}

void adopt_heard_tones(Alignment& a, const std::vector<const Strings*>& readings) {
  const size_t n = std::min({a.ref.size(), a.hyp.size(), a.types.size()});
  for (size_t s = 0; s < a.spans.size() && s < readings.size(); ++s) {
    const Strings* words = readings[s];
    if (words == nullptr || span_empty(a.spans[s])) continue;
    for (uint64_t i = a.spans[s].first; i <= a.spans[s].second && i < n; ++i) {
      const std::string& ref = a.ref[i];
      if (a.types[i] != pev::kErrNormal || ref.empty() || ref.back() < '0' || ref.back() > '4') continue;
      std::string candidate;
      // Without a heard initial just before, the candidate stays empty and so cannot match a
      // reading that has phones.
      if (i > 0 && pev::is_zh_consonant(a.hyp[i - 1])) candidate = a.hyp[i - 1] + " " + a.hyp[i];
      const bool match = std::any_of(words->begin(), words->end(),
                                     [&](const std::string& r) { return candidate_matches(candidate, r); });
      if (match && ref != a.hyp[i]) a.ref[i] = a.hyp[i];
    }
  }
}

void keep_heard_syllables(Alignment& a) {
  const size_t n = std::min({a.ref.size(), a.hyp.size(), a.types.size()});
  constexpr size_t kNoSpan = SIZE_MAX;
  std::vector<size_t> owner(n, kNoSpan);  // the span of every position
  for (size_t s = 0; s < a.spans.size(); ++s) {
    if (span_empty(a.spans[s])) continue;
    for (uint64_t i = a.spans[s].first; i <= a.spans[s].second && i < n; ++i) owner[i] = s;
  }
  size_t heard = kNoSpan;  // the last position with a heard phone
  for (size_t i = 0; i < n; ++i) {
    if (a.types[i] == pev::kErrDelete) continue;
    const size_t j = heard;
    heard = i;
    // An inserted phone still becomes the last heard one, so an insertion between an initial and a
    // final keeps them from being joined.
    if (j == kNoSpan || a.types[i] == pev::kErrInsert || a.types[j] == pev::kErrInsert) continue;
    if (!pev::is_zh_consonant(a.hyp[j]) || pev::is_zh_consonant(a.hyp[i])) continue;
    if (owner[j] == kNoSpan || owner[i] == kNoSpan || owner[j] >= owner[i]) continue;
    const std::string final_heard = Aligner::remove_tone(a.hyp[i]);
    for (size_t k = j + 1; k < i && owner[k] == owner[j]; ++k) {
      if (Aligner::remove_tone(a.ref[k]) != final_heard) continue;
      // Positions between j and i are all deletions, so no heard phone is overwritten. If h is
      // heard for one character with its ao3 deleted, and the next character gets ao2, then ao2
      // moves onto that ao3.
      a.hyp[k] = std::move(a.hyp[i]);
      a.types[k] = pev::kErrNormal;
      a.hyp[i].clear();
      a.types[i] = pev::kErrDelete;
      heard = k;
      break;
    }
  }
}

void make_parallel(const Strings& aligned_hyp, std::vector<uint64_t>& frames, FramePairs& times) {
  for (size_t i = 0; i < aligned_hyp.size(); ++i) {
    if (!aligned_hyp[i].empty()) continue;
    // Going upwards keeps indices right: heard "h", "", "ao3" with frames 5, 9 becomes 5, 0, 9. A
    // list that is too short gets its filler at the end.
    frames.insert(frames.begin() + static_cast<std::ptrdiff_t>(std::min(i, frames.size())), 0);
    times.insert(times.begin() + static_cast<std::ptrdiff_t>(std::min(i, times.size())), {0, 0});
  }
}

}  // namespace mapping
}  // namespace d2azer

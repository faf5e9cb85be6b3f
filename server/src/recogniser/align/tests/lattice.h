// Builds the phone lattice of reference word slots, each a list of
// alternative phone strings, as the alignment callers do.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace d2azer {
namespace testing_align {

using Alternatives = std::vector<std::vector<std::string>>;  // per slot, phone lists

struct Lattice {
  std::vector<uint64_t> word_starts;
  std::vector<std::vector<uint64_t>> predecessors;
  std::vector<std::string> ref_phones;
};

inline Lattice make_lattice(const std::vector<Alternatives>& slots) {
  Lattice l;
  std::vector<uint64_t> previous_ends = {1};  // rows + 1 that may come before the next slot
  for (const Alternatives& slot : slots) {
    l.word_starts.push_back(l.ref_phones.size());
    std::vector<uint64_t> ends;
    for (const std::vector<std::string>& alt : slot) {
      for (size_t i = 0; i < alt.size(); ++i) {
        l.predecessors.push_back(i == 0 ? previous_ends : std::vector<uint64_t>{l.ref_phones.size() + 1});
        l.ref_phones.push_back(alt[i]);
      }
      if (!alt.empty()) ends.push_back(l.ref_phones.size() + 1);
    }
    if (!ends.empty()) previous_ends = ends;
  }
  l.word_starts.push_back(l.ref_phones.size());
  l.predecessors.push_back(l.ref_phones.empty() ? std::vector<uint64_t>{1} : previous_ends);
  return l;
}

}  // namespace testing_align
}  // namespace d2azer

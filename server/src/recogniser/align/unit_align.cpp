// Edit-distance alignment of two unit sequences: unit costs, exact matches,
// ties resolved towards deletion, then insertion, then the diagonal.
#include <algorithm>
#include <cstdint>
#include <unordered_map>

#include "recogniser/align/aligner.h"
#include "tools/common/status.h"

namespace d2azer {

namespace {

enum class Step : uint8_t { kNone, kCorrect, kSubstitute, kInsert, kDelete };

// Costs are at most rows + columns; 32 bits hold the longest inputs.
struct AlignNode {
  int32_t cost = 0;
  // Only the origin cell keeps kNone, which is what ends the traceback.
  Step op = Step::kNone;
};

// Integer ids of the units, so the grid compares integers.
std::vector<uint32_t> unit_ids(const std::vector<std::string>& units, std::unordered_map<std::string, uint32_t>& ids) {
  std::vector<uint32_t> out;
  out.reserve(units.size());
  for (const std::string& u : units) out.push_back(ids.emplace(u, static_cast<uint32_t>(ids.size())).first->second);
  return out;
}

// Cells to fill between two looks at the stop flag, counted in whole rows: with 1000 columns the
// check comes at every 66th row.
constexpr size_t kPollCells = 1 << 16;

// An empty string stands for a gap on that side, so an empty reference unit reads as an insertion
// and an empty hypothesis unit as a deletion.
pev::ErrType type_of(const std::string& r, const std::string& h) {
  if (r.empty()) return h.empty() ? pev::kErrNormal : pev::kErrInsert;
  if (h.empty()) return pev::kErrDelete;
  return r == h ? pev::kErrNormal : pev::kErrReplace;
}

}  // namespace

// Takes both sequences by value because it prepends to them. For reference "a b" and hypothesis
// "b", the last cell matches b at cost 1 and the traceback then deletes a, giving "a b" against a
// gap and "b", with types delete and normal.
int Aligner::do_alignment(std::vector<std::string> ref_units, std::vector<std::string> hyp_units,
                          std::vector<std::string>& aligned_ref, std::vector<std::string>& aligned_hyp,
                          std::vector<pev::ErrType>& types) const {
  aligned_ref.clear();
  aligned_hyp.clear();
  types.clear();
  // Index 0 of each side stands for the empty prefix.
  ref_units.insert(ref_units.begin(), std::string());
  hyp_units.insert(hyp_units.begin(), std::string());
  const size_t rows = ref_units.size(), cols = hyp_units.size();
  std::unordered_map<std::string, uint32_t> ids;
  const std::vector<uint32_t> ref_ids = unit_ids(ref_units, ids), hyp_ids = unit_ids(hyp_units, ids);
  std::vector<AlignNode> grid(rows * cols);
  auto at = [&grid, cols](size_t i, size_t j) -> AlignNode& { return grid[i * cols + j]; };
  for (size_t j = 1; j < cols; ++j) at(0, j) = {static_cast<int32_t>(j), Step::kInsert};
  size_t since_poll = 0;
  for (size_t i = 1; i < rows; ++i) {
    if ((since_poll += cols) >= kPollCells) {
      since_poll = 0;
      // The outputs are still empty here, since they are filled only after the whole grid is done.
      if (stopped()) return pev::kErrNoResult;
    }
    at(i, 0) = {static_cast<int32_t>(i), Step::kDelete};
    for (size_t j = 1; j < cols; ++j) {
      AlignNode best{at(i - 1, j).cost + 1, Step::kDelete};
      // Strict comparisons keep the earlier candidate on a tie. "a b" against "b c" costs 2 either
      // way, and comes out as delete a, match b, insert c, not as two substitutions.
      if (at(i, j - 1).cost + 1 < best.cost) best = {at(i, j - 1).cost + 1, Step::kInsert};
      const bool equal = ref_ids[i] == hyp_ids[j];
      const AlignNode diagonal{at(i - 1, j - 1).cost + (equal ? 0 : 1), equal ? Step::kCorrect : Step::kSubstitute};
      if (diagonal.cost < best.cost) best = diagonal;
      at(i, j) = best;
    }
  }
  // Traceback, built back to front.
  size_t i = rows - 1, j = cols - 1;
  // Row 0 holds only insertions and column 0 only deletions, so neither index is decremented below
  // zero before the origin is reached.
  for (Step op = at(i, j).op; op != Step::kNone; op = at(i, j).op) {
    if (op == Step::kCorrect || op == Step::kSubstitute) {
      aligned_ref.push_back(ref_units[i--]);
      aligned_hyp.push_back(hyp_units[j--]);
    } else if (op == Step::kDelete) {
      aligned_ref.push_back(ref_units[i--]);
      aligned_hyp.emplace_back();
    } else {
      aligned_ref.emplace_back();
      aligned_hyp.push_back(hyp_units[j--]);
    }
  }
  std::reverse(aligned_ref.begin(), aligned_ref.end());
  std::reverse(aligned_hyp.begin(), aligned_hyp.end());
  if (aligned_ref.size() != aligned_hyp.size()) {
    log_error("label after align and predict after align size error.");
    return pev::kErrFailed;
  }
  for (size_t k = 0; k < aligned_ref.size(); ++k) types.push_back(type_of(aligned_ref[k], aligned_hyp[k]));
  if (types.size() != aligned_hyp.size()) {
    log_error("type and predict after align size error.");
    return pev::kErrFailed;
  }
  return 0;
}

}  // namespace d2azer

/*
 * Computes a weighted edit distance by filling a table of prefix costs row by row, with a second
 * table that remembers the operation chosen for each cell. When a trace is wanted, the operations
 * are walked back from the last cell and reversed into reading order. Pairs with an empty text
 * skip the tables, and sizes that are negative or too large end in -1 before anything is
 * allocated.
 */
#include "postprocess/scoring/edit_distance.h"

#include <algorithm>
#include <new>
#include <vector>

namespace pev {

// Replacing a character costs 10,000 but deleting and inserting cost 20 together, so "cat" to
// "cut" comes out as 20. The negative last value turns transpositions off.
const edit_distance_cost global_default_cost = {0.0f, 10.0f, 10.0f, 10000.0f, -10.0f};

namespace {

// Largest table taken (cells of both tables); a longer pair of texts counts
// as working memory that cannot be had.
constexpr size_t kMaxCells = size_t{1} << 22;

// Handles pairs with at least one empty text. If both are empty, the cost is 0 and the trace holds
// just the end mark.
template <typename Char>
float fill_edges(int la, int lb, const edit_distance_cost& c, Op_Type* trace) {
  if (lb == 0) {
    if (trace != nullptr) {
      std::fill(trace, trace + la, kOpDeletion);
      trace[la] = kOpEnd;
    }
    return c.deletion * static_cast<float>(la);
  }
  if (trace != nullptr) {
    std::fill(trace, trace + lb, kOpInsertion);
    trace[lb] = kOpEnd;
  }
  return c.insertion * static_cast<float>(lb);
}

// Walks the stored operations back from the last cell; false on a cell whose
// operation cannot be walked.
bool write_trace(const std::vector<Op_Type>& ops, int la, int lb, Op_Type* trace) {
  const size_t width = static_cast<size_t>(lb) + 1;
  int i = la, j = lb, n = 0;
  // Each step lowers i + j by at least one, so no more than la + lb operations are written before
  // the end mark.
  while (i > 0 || j > 0) {
    const Op_Type op = ops[static_cast<size_t>(i) * width + static_cast<size_t>(j)];
    switch (op) {
      case kOpMatch:
      case kOpSubstitution:
        --i;
        --j;
        break;
      case kOpInsertion:
        --j;
        break;
      case kOpDeletion:
        --i;
        break;
      case kOpTransposition:
        i -= 2;
        j -= 2;
        break;
      default:
        return false;
    }
    if (i < 0 || j < 0) return false;
    trace[n++] = op;
  }
  std::reverse(trace, trace + n);
  trace[n] = kOpEnd;
  return true;
}

}  // namespace

template <typename Char>
float CTEditDistance<Char>::edit_distance(const Char* a, int la, const Char* b, int lb, const edit_distance_cost* cost,
                                          Op_Type* trace) {
  const edit_distance_cost& c = cost != nullptr ? *cost : global_default_cost;
  if (la < 0 || lb < 0) return -1.0f;
  if (lb == 0 || la == 0) return fill_edges<Char>(la, lb, c, trace);
  const size_t width = static_cast<size_t>(lb) + 1;
  // Dividing instead of multiplying keeps the check itself from overflowing. Two texts of 2,047
  // characters need exactly 2^22 cells and pass; two of 2,048 do not.
  if ((static_cast<size_t>(la) + 1) > kMaxCells / width) return -1.0f;
  std::vector<float> d;
  std::vector<Op_Type> ops;
  try {
    d.assign((static_cast<size_t>(la) + 1) * width, 0.0f);
    ops.assign(d.size(), kOpEnd);
  } catch (const std::bad_alloc&) {
    return -1.0f;
  }
  const auto at = [width](int i, int j) { return static_cast<size_t>(i) * width + static_cast<size_t>(j); };
  // The edges give the walk a way home: column 0 leads up by deletions and row 0 leads left by
  // insertions. Cell (0, 0) is written twice but the walk stops there without reading it.
  for (int i = 0; i <= la; ++i) d[at(i, 0)] = c.deletion * static_cast<float>(i), ops[at(i, 0)] = kOpDeletion;
  for (int j = 0; j <= lb; ++j) d[at(0, j)] = c.insertion * static_cast<float>(j), ops[at(0, j)] = kOpInsertion;
  for (int i = 1; i <= la; ++i) {
    for (int j = 1; j <= lb; ++j) {
      const float del = d[at(i - 1, j)] + c.deletion, ins = d[at(i, j - 1)] + c.insertion;
      float best = ins < del ? ins : del;
      Op_Type op = ins < del ? kOpInsertion : kOpDeletion;
      const bool same = a[i - 1] == b[j - 1];
      const float diag = d[at(i - 1, j - 1)] + (same ? 0.0f : c.substitution);
      // On equal cost the insertion or deletion is kept over the diagonal step, and above a
      // deletion is kept over an insertion. This decides which of several equally cheap traces is
      // reported.
      if (!(best <= diag)) best = diag, op = same ? kOpMatch : kOpSubstitution;
      if (c.transposition > 0.0f && i >= 3 && j >= 3 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1] &&
          d[at(i - 2, j - 2)] + c.transposition < best) {
        best = d[at(i - 2, j - 2)] + c.transposition;
        op = kOpTransposition;
      }
      d[at(i, j)] = best;
      ops[at(i, j)] = op;
    }
  }
  const float result = d[at(la, lb)];
  // A failed walk back discards the distance too, so a caller never gets a valid distance with a
  // broken trace.
  if (trace != nullptr && !write_trace(ops, la, lb, trace)) return -1.0f;
  return result;
}

// The template body is visible only here, so another character type needs its own instantiation
// next to this one.
template class CTEditDistance<char>;

}  // namespace pev

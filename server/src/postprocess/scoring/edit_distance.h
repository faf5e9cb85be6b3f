// Weighted edit distance over character arrays, with an operation trace.
#pragma once

namespace pev {

// Costs of the edit operations. A match always costs 0; a transposition is
// used only when its cost is above 0.
struct edit_distance_cost {
  float match;
  float insertion;
  float deletion;
  float substitution;
  float transposition;
};

// Insertion and deletion 10, substitution never cheaper than both, no
// transposition.
extern const edit_distance_cost global_default_cost;

// Trace entries.
enum Op_Type : int {
  kOpMatch = 0,
  kOpInsertion = 1,  // a character of the second text
  kOpDeletion = 2,   // a character of the first text
  kOpSubstitution = 3,
  kOpTransposition = 4,  // two adjacent characters swapped
  kOpEnd = 5,
};

template <typename Char>
class CTEditDistance {
 public:
  // Distance of a[0..la) to b[0..lb); -1 when working memory cannot be had
  // (negative lengths, or (la + 1) x (lb + 1) above 4M cells). A null cost means the default costs. A non-null
  // trace needs room for la + lb + 1 entries and receives the operations
  // from the first characters to the last, then kOpEnd.
  static float edit_distance(const Char* a, int la, const Char* b, int lb, const edit_distance_cost* cost,
                             Op_Type* trace);
};

extern template class CTEditDistance<char>;

}  // namespace pev

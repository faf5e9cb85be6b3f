#include <gtest/gtest.h>

#include "recogniser/align/aligner.h"

namespace d2azer {
namespace {

using Strings = std::vector<std::string>;
using Types = std::vector<pev::ErrType>;
const pev::ErrType N = pev::kErrNormal, I = pev::kErrInsert, D = pev::kErrDelete, R = pev::kErrReplace;

TEST(UnitAlignment, HandWorkedCases) {
  struct Case {
    const char* name;
    Strings ref, hyp;
    Strings ref_side, hyp_side;
    Types types;
  };
  const Case cases[] = {
      {"both empty", {}, {}, {}, {}, {}},
      {"only recognised", {}, {"x", "y", "z"}, {"", "", ""}, {"x", "y", "z"}, {I, I, I}},
      {"only reference", {"x", "y"}, {}, {"x", "y"}, {"", ""}, {D, D}},
      {"deletion in the middle", {"a", "b", "c"}, {"a", "c"}, {"a", "b", "c"}, {"a", "", "c"}, {N, D, N}},
      {"substitution", {"a"}, {"b"}, {"a"}, {"b"}, {R}},
      // In the last cell deleting b (cost 2) ties with substituting it (cost
      // 2): deletion wins, so a takes c.
      {"deletion wins a tie", {"a", "b"}, {"c"}, {"a", "b"}, {"c", ""}, {R, D}},
      // The other way round the tie goes to the insertion of the second unit.
      {"insertion before diagonal", {"c"}, {"a", "b"}, {"c", ""}, {"a", "b"}, {R, I}},
      {"case matters", {"Cat"}, {"cat"}, {"Cat"}, {"cat"}, {R}},
      {"empty unit reads as a gap", {""}, {""}, {""}, {""}, {N}},
  };
  const Aligner a("en-US", nullptr, nullptr, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Strings ref_side = {"stale"}, hyp_side;
    Types types = {R};
    EXPECT_EQ(a.do_alignment(c.ref, c.hyp, ref_side, hyp_side, types), 0);
    EXPECT_EQ(ref_side, c.ref_side);
    EXPECT_EQ(hyp_side, c.hyp_side);
    EXPECT_EQ(types, c.types);
  }
}

}  // namespace
}  // namespace d2azer

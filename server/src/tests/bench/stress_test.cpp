// A short run of each stress shape (stress.h), counted in takes: every reply
// a caller could act on, every take no release touched equal to the take
// alone. Run under ThreadSanitizer too, where it must also stay free of
// reports.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/bench/stress.h"

namespace {

struct Case {
  pevstress::Shape shape;
  uint64_t takes;
};

class Stress : public ::testing::TestWithParam<Case> {};

TEST_P(Stress, EveryReplyIsClearAndUntouchedTakesEqualTheTakeAlone) {
  pevstress::Options o;
  o.shape = GetParam().shape;
  o.takes = GetParam().takes;
  o.folder = ::testing::TempDir() + "stress_" + pevstress::shape_name(o.shape);
  std::filesystem::create_directories(o.folder);
  const pevstress::Report r = pevstress::run(o);
  SCOPED_TRACE(pevstress::describe(r));
  EXPECT_EQ(r.unexpected, 0u);
  for (const std::string& f : r.failures) ADD_FAILURE() << f;
  EXPECT_GT(r.takes + r.ended_by_release, 0u);
  EXPECT_EQ(r.untouched, r.untouched_equal);
  if (o.shape == pevstress::Shape::kBeside) {
    // Nothing releases the language taking: every take is untouched.
    EXPECT_EQ(r.untouched, r.takes);
    EXPECT_GT(r.releases, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, Stress,
                         ::testing::Values(Case{pevstress::Shape::kBeside, 6}, Case{pevstress::Shape::kSame, 6},
                                           Case{pevstress::Shape::kRandom, 8}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(pevstress::shape_name(info.param.shape));
                         });

}  // namespace

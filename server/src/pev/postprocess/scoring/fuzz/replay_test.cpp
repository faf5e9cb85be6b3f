// Replays the scoring fuzz target's committed corpus (seed inputs and every
// crash input kept from fuzzing) through the same body.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "pev/postprocess/scoring/fuzz/fuzz_body.h"

namespace {

TEST(ScoringFuzzCorpus, EveryInputRunsThrough) {
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(PEV_SCORING_CORPUS)) {
    if (!entry.is_regular_file()) continue;
    SCOPED_TRACE(entry.path().string());
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(scoring_fuzz::run(data.data(), data.size()), 0);
    ++count;
  }
  EXPECT_GT(count, 0u);
}

}  // namespace

// Replays the fuzz target's committed inputs: the seed corpus and every
// input that once made it fail.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "recogniser/net/fuzz/net_fuzz_body.h"

namespace {

// Feeds the bytes of each file in the two input folders to run_one, in whatever order the
// directory yields them. PEV_SOURCE_DIR must name the source root.
TEST(NetFuzzInputs, CorpusAndRegressionsRunCleanly) {
  const char* root = std::getenv("PEV_SOURCE_DIR");
  ASSERT_NE(root, nullptr);
  const std::filesystem::path base = std::filesystem::path(root) / "server/src/recogniser/net/fuzz";
  size_t replayed = 0;
  for (const char* folder : {"corpus", "regressions"}) {
    for (const auto& entry : std::filesystem::directory_iterator(base / folder)) {
      if (entry.path().filename() == "README") continue;
      std::ifstream in(entry.path(), std::ios::binary);
      // The extra parentheses keep this from being parsed as a function declaration.
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      d2azer::fuzz::run_one(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
      ++replayed;
    }
  }
  // Keeps the test from passing when the folders hold few or no inputs.
  EXPECT_GE(replayed, 7u);
}

}  // namespace

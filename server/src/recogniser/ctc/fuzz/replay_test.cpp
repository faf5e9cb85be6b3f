// Replays the fuzz seeds and every input once found to break the search.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "recogniser/ctc/fuzz/ctc_fuzz_input.h"

namespace {

// There is no result to compare: run_ctc_input traps on a broken guarantee and ends the test
// process, so getting through the files is the pass.
TEST(CtcFuzzReplay, SeedsAndRegressions) {
  const char* source = std::getenv("PEV_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  const std::filesystem::path here = std::filesystem::path(source) / "server/src/recogniser/ctc/fuzz";
  size_t replayed = 0;
  for (const char* folder : {"corpus", "regressions"}) {
    // The iterator throws when a folder is missing, so both must exist, even if they hold only
    // .keep.
    for (const auto& e : std::filesystem::directory_iterator(here / folder)) {
      if (!e.is_regular_file() || e.path().filename() == ".keep") continue;
      SCOPED_TRACE(e.path().string());
      std::ifstream in(e.path(), std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      d2azer::fuzz::run_ctc_input(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
      ++replayed;
    }
  }
  // Empty folders would otherwise pass without testing anything.
  EXPECT_GT(replayed, 0u);
}

}  // namespace

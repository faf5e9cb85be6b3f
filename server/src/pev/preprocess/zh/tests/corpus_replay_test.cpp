// Every committed input of the Mandarin text fuzz target, its seeds and the
// inputs of crashes it once found, is replayed through the preprocessor.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "testkit/zh_fixture.h"
#include "zh_fuzz_body.h"

namespace {

TEST(ZhCorpus, EveryInputGivesAStatus) {
  pev::pre::testing_zh::ZhResources r(::testing::TempDir() + "corpus", pev::pre::testing_zh::zh_spec());
  ASSERT_EQ(r.init_status, 0) << r.error;
  size_t seeds = 0;
  for (const char* dir : {PEV_ZH_CORPUS, PEV_ZH_REGRESSIONS}) {
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const int rc = pev_fuzz::run_zh_text(*r.pre, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
      EXPECT_LE(rc, 0) << entry.path();
      if (std::string(dir) == PEV_ZH_CORPUS) ++seeds;
    }
  }
  EXPECT_GT(seeds, 0u);
}

}  // namespace

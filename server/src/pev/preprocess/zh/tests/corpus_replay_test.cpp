// Every committed input of the Mandarin text fuzz corpus (seeds and any input
// that once failed) is replayed through the preprocessor.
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
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(PEV_ZH_CORPUS)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const int rc = pev_fuzz::run_zh_text(*r.pre, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    EXPECT_LE(rc, 0) << entry.path();
    ++files;
  }
  EXPECT_GT(files, 0u);
}

}  // namespace

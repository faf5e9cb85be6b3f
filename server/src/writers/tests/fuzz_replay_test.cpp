// Every committed input of the writers' fuzz corpus (seeds and any input
// that once failed) goes through every writer again under the normal tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "writers/fuzz/writers_fuzz_body.h"

namespace {

TEST(WritersFuzzCorpus, EveryInputIsWrittenAndDumped) {
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(PEV_WRITERS_CORPUS)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t written = 0;
    EXPECT_NO_THROW(written = pev_writers_fuzz::run_once(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()))
        << entry.path();
    EXPECT_GT(written, 0u) << entry.path();
    ++files;
  }
  EXPECT_GT(files, 0u);
}

}  // namespace

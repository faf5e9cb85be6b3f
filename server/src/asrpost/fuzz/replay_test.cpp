// Replays the fuzz targets' committed corpora (seed inputs and every crash
// input kept from fuzzing) through the same bodies.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "asrpost/fuzz/fuzz_bodies.h"

namespace {

std::vector<uint8_t> bytes_of(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void replay(const char* folder, int (*body)(const uint8_t*, size_t)) {
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    SCOPED_TRACE(entry.path().string());
    const std::vector<uint8_t> data = bytes_of(entry.path());
    EXPECT_EQ(body(data.data(), data.size()), 0);
    ++count;
  }
  EXPECT_GT(count, 0u) << folder;
}

TEST(AsrpostFuzzCorpus, TextInputs) { replay(PEV_ASRPOST_CORPUS "/text", asrpost_fuzz::text); }

TEST(AsrpostFuzzCorpus, FileInputs) { replay(PEV_ASRPOST_CORPUS "/files", asrpost_fuzz::files); }

}  // namespace

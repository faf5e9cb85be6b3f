// Replays the seed corpus and every kept regression input of the model and
// norm fuzz target through the same entry function.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "postprocess/detection/fuzz/svm_files_fuzz_body.h"

namespace {

// Gives an empty list when the variable is unset or the folder does not exist, so a checkout
// without regressions still runs. Subfolders are not entered.
std::vector<std::filesystem::path> inputs(const std::string& folder) {
  const char* root = std::getenv("PEV_SOURCE_DIR");
  std::vector<std::filesystem::path> files;
  if (root == nullptr) return files;
  const std::filesystem::path dir = std::filesystem::path(root) / "server/src/postprocess/detection/fuzz" / folder;
  if (!std::filesystem::exists(dir)) return files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  return files;
}

TEST(SvmFilesFuzzReplay, SeedsAndRegressionsRunCleanly) {
  const auto seeds = inputs("corpus");
  // Without this minimum, an unset variable would let the test pass without replaying anything.
  ASSERT_GE(seeds.size(), 5u) << "seed corpus not found (PEV_SOURCE_DIR)";
  auto all = seeds;
  const auto kept = inputs("regressions");
  all.insert(all.end(), kept.begin(), kept.end());
  for (const auto& path : all) {
    // Binary mode hands over the file's bytes unchanged, line endings included.
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SCOPED_TRACE(path.string());
    // There is no expectation to check here: a confidence out of range traps inside the call and
    // ends the test process.
    pev::post::fuzz_svm_files(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
}

}  // namespace

// Replays the committed inputs of one fuzz target through its entry
// function: the seed corpus, and the input of every crash the target once
// found. pev_add_fuzzer builds this file with the target's own sources into
// <target>_replay, so every test build (not only the fuzzing one) runs them
// under its sanitizers. PEV_FUZZ_CORPUS and PEV_FUZZ_REGRESSIONS name the two
// folders (the second may not exist yet).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
// Targets that prepare state once define it; the others leave it null.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

namespace fs = std::filesystem;

std::vector<std::string> input_dirs() { return {PEV_FUZZ_CORPUS, PEV_FUZZ_REGRESSIONS}; }

std::vector<std::string> files_in(const std::string& dir) {
  std::vector<std::string> files;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return files;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (entry.is_regular_file()) files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::string> all_inputs() {
  std::vector<std::string> files;
  for (const std::string& dir : input_dirs()) {
    for (std::string& f : files_in(dir)) files.push_back(std::move(f));
  }
  return files;
}

// "<folder>_<file>", letters, digits and '_' only, numbered to stay unique.
std::string test_name(const ::testing::TestParamInfo<std::string>& info) {
  const fs::path path(info.param);
  std::string name = path.parent_path().filename().string() + "_" + path.filename().string();
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return std::to_string(info.index) + "_" + name;
}

class Replay : public ::testing::TestWithParam<std::string> {};
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Replay);

// The entry function takes the input and returns 0; a crash, a sanitizer
// report or an abort of the target's own checks fails the program.
TEST_P(Replay, EntryFunctionTakesTheInput) {
  std::ifstream in(GetParam(), std::ios::binary);
  ASSERT_TRUE(in) << GetParam();
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
}

INSTANTIATE_TEST_SUITE_P(Committed, Replay, ::testing::ValuesIn(all_inputs()), test_name);

TEST(ReplayCorpus, SeedCorpusIsCommitted) {
  EXPECT_FALSE(files_in(PEV_FUZZ_CORPUS).empty()) << "no seed inputs in " << PEV_FUZZ_CORPUS;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
  return RUN_ALL_TESTS();
}

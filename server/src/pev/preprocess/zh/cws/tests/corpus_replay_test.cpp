// Every committed input of the loader's fuzz corpus (seeds and any input that
// once failed) is replayed: each is loaded or rejected, never read outside.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "cws_fuzz_body.h"

namespace {

TEST(CwsCorpus, EveryInputLoadsOrIsRejected) {
  size_t files = 0, loaded = 0;
  for (const auto& entry : std::filesystem::directory_iterator(PEV_CWS_CORPUS)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const int rc = pev_fuzz::run_cws_image(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    EXPECT_TRUE(rc == 0 || rc == -11001) << entry.path() << ": " << rc;
    ++files;
    if (rc == 0) ++loaded;
  }
  EXPECT_GT(files, 0u);
  EXPECT_GT(loaded, 0u);  // the seeds include a whole model
}

}  // namespace

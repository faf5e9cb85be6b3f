// Every committed input of the loader's fuzz target, its seeds and the inputs
// of crashes it once found, is replayed: each is loaded or rejected, never
// read outside.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "cws_fuzz_body.h"

namespace {

TEST(CwsCorpus, EveryInputLoadsOrIsRejected) {
  size_t seeds = 0, loaded = 0;
  for (const char* dir : {PEV_CWS_CORPUS, PEV_CWS_REGRESSIONS}) {
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const int rc = pev_fuzz::run_cws_image(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
      EXPECT_TRUE(rc == 0 || rc == -11001) << entry.path() << ": " << rc;
      if (std::string(dir) == PEV_CWS_CORPUS) ++seeds;
      if (rc == 0) ++loaded;
    }
  }
  EXPECT_GT(seeds, 0u);
  EXPECT_GT(loaded, 0u);  // the seeds include a whole model
}

}  // namespace

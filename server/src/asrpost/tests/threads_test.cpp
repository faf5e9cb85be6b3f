// One chain per language serves every session: several threads run texts
// through it at once and get what one thread alone gets.
#include <gtest/gtest.h>

#include <thread>

#include "testkit/post_chain.h"

namespace {

// Compares concurrent runs of a shared chain with results computed beforehand on one thread. For
// each language, four threads make 20 rounds over three texts, 240 calls in all, and the main
// thread checks the mismatch counts after joining.
TEST(ChainThreads, SharedChainGivesTheSameResults) {
  for (const std::string lang : {"en-US", "zh-CN"}) {
    pev::testdata::PostFilesSpec spec;
    spec.lang = lang;
    std::string error;
    const auto chain = pev::testdata::make_post_chain(::testing::TempDir() + "threads_" + lang, spec, nullptr, error);
    ASSERT_NE(chain, nullptr) << error;
    const std::vector<std::string> texts =
        lang == "zh-CN" ? std::vector<std::string>{"二 十 三 个 苹 果 但 是 我 有 三 点 五 个", "他 是 坏 人", "你 好"}
                        : std::vector<std::string>{"we met at half past ten and paid twenty dollars so colour",
                                                   "i live in london but my phd is good", "what a damn bad day"};
    // Filled before any thread starts and only read afterwards, so it needs no lock.
    std::vector<std::string> expected;
    for (const std::string& t : texts) {
      std::string out;
      chain->process(t, out, true, true, true);
      expected.push_back(out);
    }
    std::vector<std::thread> threads;
    std::vector<int> mismatches(4, 0);
    for (int k = 0; k < 4; ++k) {
      // k is copied because the loop goes on changing it; the rest is captured by reference and
      // outlives the threads, which are joined below.
      threads.emplace_back([&, k] {
        for (int round = 0; round < 20; ++round) {
          for (size_t i = 0; i < texts.size(); ++i) {
            std::string out;
            chain->process(texts[i], out, true, true, true);
            // Each thread writes only its own element, and the vector is never resized meanwhile.
            mismatches[static_cast<size_t>(k)] += out != expected[i] ? 1 : 0;
          }
        }
      });
    }
    for (std::thread& t : threads) t.join();
    for (int m : mismatches) EXPECT_EQ(m, 0) << lang;
  }
}

}  // namespace

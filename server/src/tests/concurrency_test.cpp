// Sessions of two languages used from several threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "testkit/api_fixture.h"

namespace {

using namespace pevtest;

const char* const kTags[2] = {"en-US", "zh-cmn-Hans-CN"};

class Concurrency : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    configs_ = new std::vector<std::string>{model_folder("conc_en", spec_for(kTags[0])),
                                            model_folder("conc_zh", spec_for(kTags[1]))};
  }
  static void TearDownTestSuite() { delete configs_; }
  void SetUp() override {
    for (int i = 0; i < 2; ++i) ASSERT_EQ(call(pev_init_model, load_request(kTags[i], (*configs_)[i])).rc, 0);
  }
  void TearDown() override { EXPECT_EQ(pev_release_all(), 0); }
  static std::vector<std::string>* configs_;
};
std::vector<std::string>* Concurrency::configs_ = nullptr;

json take_params(const std::string& tag) {
  return {{"mode", "sentence"}, {"refText", tag == kTags[0] ? "hello world" : "你好"}};
}

// Each thread runs whole session lives in both languages; every call must
// answer with the code its situation calls for.
TEST_F(Concurrency, ManySessionsOfTwoLanguages) {
  constexpr int kThreads = 4, kRounds = 15;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &wrong] {
      for (int i = 0; i < kRounds; ++i) {
        const std::string tag = kTags[(t + i) % 2];
        std::string id = "t" + std::to_string(t) + "-" + std::to_string(i);
        if (call(pev_init_session, session_request(tag, id)).rc != 0) ++wrong;
        for (int k = 0; k < 3; ++k) {
          const std::string next = id + "." + std::to_string(k);
          if (call(pev_reset_session, reset_request(tag, id, next, take_params(tag))).rc != 0) ++wrong;
          id = next;
          if (set_data({{"lang", tag}, {"uuid", id}, {"sample_rate", "16000"}, {"bool_last_packet", k == 2}}, {}).rc !=
              -32768) {
            ++wrong;
          }
        }
        if (call(pev_get_result, session_request(tag, id)).rc != -32768) ++wrong;
        if (call(pev_release_session, session_request(tag, id)).rc != 0) ++wrong;
        if (call(pev_get_result, session_request(tag, id)).rc != -11002) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(Concurrency, DuplicateResetsRenameOnce) {
  constexpr int kThreads = 8;
  for (int round = 0; round < 5; ++round) {
    const std::string old_id = "dup" + std::to_string(round);
    ASSERT_EQ(call(pev_init_session, session_request(kTags[0], old_id)).rc, 0);
    std::vector<int> codes(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        codes[t] = call(pev_reset_session,
                        reset_request(kTags[0], old_id, old_id + "-" + std::to_string(t), take_params(kTags[0])))
                       .rc;
      });
    }
    for (auto& th : threads) th.join();
    int renamed = -1, successes = 0;
    for (int t = 0; t < kThreads; ++t) {
      if (codes[t] == 0) {
        ++successes;
        renamed = t;
      } else {
        EXPECT_EQ(codes[t], -11002);
      }
    }
    ASSERT_EQ(successes, 1) << "round " << round;
    // The session answers under the one new id only.
    const std::string new_id = old_id + "-" + std::to_string(renamed);
    EXPECT_EQ(call(pev_get_result, session_request(kTags[0], new_id)).rc, -32768);
    EXPECT_EQ(call(pev_get_result, session_request(kTags[0], old_id)).rc, -11002);
  }
}

// One language is released and loaded again while the other's sessions run
// and while sessions of the released language are in use.
TEST_F(Concurrency, ReleaseOneLanguageWhileTheOtherRuns) {
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0}, zh_takes{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 3; ++t) {
    workers.emplace_back([&, t] {
      int i = 0;
      while (!stop.load() || i < 5) {
        const std::string id = "z" + std::to_string(t) + "-" + std::to_string(i++);
        if (call(pev_init_session, session_request(kTags[1], id)).rc != 0) ++wrong;
        if (call(pev_reset_session, reset_request(kTags[1], id, id + "x", take_params(kTags[1]))).rc != 0) ++wrong;
        if (call(pev_release_session, session_request(kTags[1], id + "x")).rc != 0) ++wrong;
        ++zh_takes;
      }
    });
  }
  // English users see their language come and go: only these codes are sound.
  const std::set<int> en_codes = {0, -11000, -11002};
  std::atomic<int> unexpected{0};
  for (int t = 0; t < 2; ++t) {
    workers.emplace_back([&, t] {
      int i = 0;
      while (!stop.load()) {
        const std::string id = "e" + std::to_string(t) + "-" + std::to_string(i++);
        const int a = call(pev_init_session, session_request(kTags[0], id)).rc;
        const int b = call(pev_reset_session, reset_request(kTags[0], id, id + "y", take_params(kTags[0]))).rc;
        const int c = call(pev_release_session, session_request(kTags[0], id + "y")).rc;
        for (int rc : {a, b, c}) unexpected += en_codes.count(rc) == 0;
      }
    });
  }
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(call(pev_release_model, {{"lang", kTags[0]}}).rc, 0);
    EXPECT_EQ(call(pev_init_model, load_request(kTags[0], (*configs_)[0])).rc, 0);
  }
  stop = true;
  for (auto& w : workers) w.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(unexpected.load(), 0);
  EXPECT_GT(zh_takes.load(), 0);
}

}  // namespace

// Sessions of two languages used from several threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "testkit/api_fixture.h"
#include "tools/common/status.h"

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
          if (set_data({{"lang", tag},
                        {"uuid", id},
                        {"sample_rate", "16000"},
                        {"bool_last_packet", k == 2},
                        {"wav_data_size", 0}},
                       {})
                  .rc != pev::kOk) {
            ++wrong;
          }
        }
        if (call(pev_get_result, session_request(tag, id)).rc != pev::kErrNotReady) ++wrong;  // silent take
        if (call(pev_release_session, session_request(tag, id)).rc != 0) ++wrong;
        if (call(pev_get_result, session_request(tag, id)).rc != pev::kErrBadInput) ++wrong;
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
        EXPECT_EQ(codes[t], pev::kErrBadInput);
      }
    }
    ASSERT_EQ(successes, 1) << "round " << round;
    // The session answers under the one new id only.
    const std::string new_id = old_id + "-" + std::to_string(renamed);
    EXPECT_EQ(call(pev_get_result, session_request(kTags[0], new_id)).rc, pev::kErrNotReady);
    EXPECT_EQ(call(pev_get_result, session_request(kTags[0], old_id)).rc, pev::kErrBadInput);
  }
}

// A reference of a few hundred characters: a reset copies it several times,
// so resets that overlap on one session show up at once.
json long_params() {
  std::string text;
  for (int i = 0; i < 30; ++i) text += "hello world and good morning ";
  return {{"mode", "sentence"}, {"refText", text}};
}

// Runs `body(t)` on `threads` threads at once and joins them.
template <class Body>
void run_threads(int threads, Body body) {
  std::vector<std::thread> all;
  for (int t = 0; t < threads; ++t) all.emplace_back(body, t);
  for (auto& th : all) th.join();
}

// Several threads reset one session again and again under the id it already
// has: every reset finds it, and none overlaps another on the session.
TEST_F(Concurrency, ResetsOfOneSessionUnderTheSameId) {
  ASSERT_EQ(call(pev_init_session, session_request(kTags[0], "x")).rc, 0);
  std::atomic<int> wrong{0};
  run_threads(6, [&](int) {
    for (int i = 0; i < 60; ++i) {
      if (call(pev_reset_session, reset_request(kTags[0], "x", "x", long_params())).rc != 0) ++wrong;
    }
  });
  EXPECT_EQ(wrong.load(), 0);
  // A silent take of a long chapter: its forced result needs a large buffer.
  EXPECT_EQ(call(pev_get_result, session_request(kTags[0], "x"), 1 << 22).rc, pev::kErrNotReady);
}

// One thread renames x to y while another renames y to x: each reset finds
// the session or answers "not found", and afterwards it has exactly one of
// the two ids.
TEST_F(Concurrency, ChainedRenamesInBothDirections) {
  ASSERT_EQ(call(pev_init_session, session_request(kTags[0], "x")).rc, 0);
  std::atomic<int> wrong{0}, renamed{0};
  run_threads(4, [&](int t) {
    const std::string from = t % 2 ? "y" : "x", to = t % 2 ? "x" : "y";
    for (int i = 0; i < 60; ++i) {
      const int rc = call(pev_reset_session, reset_request(kTags[0], from, to, long_params())).rc;
      if (rc == 0) ++renamed;
      if (rc != 0 && rc != pev::kErrBadInput) ++wrong;
    }
  });
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(renamed.load(), 0);
  const int x = call(pev_get_result, session_request(kTags[0], "x"), 1 << 22).rc;
  const int y = call(pev_get_result, session_request(kTags[0], "y"), 1 << 22).rc;
  EXPECT_EQ(std::set<int>({x, y}), std::set<int>({pev::kErrNotReady, pev::kErrBadInput}));
}

// Data and result calls on one session while it is reset, released and
// opened again: only "found" or "not found" answers, never a crash.
TEST_F(Concurrency, DataAndResultCallsOverlapResetsAndReleases) {
  const std::string tag = kTags[0];
  ASSERT_EQ(call(pev_init_session, session_request(tag, "d")).rc, 0);
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 2; ++t) {
    callers.emplace_back([&, t] {
      while (!stop.load()) {
        const int rc = t == 0 ? set_data({{"lang", tag},
                                          {"uuid", "d"},
                                          {"sample_rate", "16000"},
                                          {"bool_last_packet", false},
                                          {"wav_data_size", 640}},
                                         std::vector<char>(640, 0))
                                    .rc
                              : call(pev_get_result, session_request(tag, "d"), 1 << 22).rc;
        // Found and taken, silent or not ready (a reset began), or not found.
        if (rc != pev::kOk && rc != pev::kErrNotReady && rc != pev::kErrNoResult && rc != pev::kErrBadInput) {
          ++wrong;
        }
      }
    });
  }
  run_threads(2, [&](int t) {
    for (int i = 0; i < 40; ++i) {
      if (t == 0) {
        const int rc = call(pev_reset_session, reset_request(tag, "d", "d", long_params())).rc;
        if (rc != 0 && rc != pev::kErrBadInput) ++wrong;
      } else {
        const int released = call(pev_release_session, session_request(tag, "d")).rc;
        if (released != 0 && released != pev::kErrBadInput) ++wrong;
        // Another thread may have opened it again in between: one more "d"
        // is harmless, the next release takes the oldest.
        if (call(pev_init_session, session_request(tag, "d")).rc != 0) ++wrong;
      }
    }
  });
  stop = true;
  for (auto& c : callers) c.join();
  EXPECT_EQ(wrong.load(), 0);
}

// pev_release_all and fresh loads while other threads run whole session
// lives: every call answers with a code its moment allows.
TEST_F(Concurrency, ReleaseAllWhileOtherThreadsCall) {
  std::atomic<bool> stop{false};
  std::atomic<int> unexpected{0}, calls{0};
  const std::set<int> sound = {0, pev::kErrNotReady, pev::kErrBadInput, pev::kErrNoResult};
  std::vector<std::thread> workers;
  for (int t = 0; t < 3; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; !stop.load() || i < 3; ++i) {
        const std::string tag = kTags[(t + i) % 2];
        const std::string id = "r" + std::to_string(t) + "-" + std::to_string(i);
        const int codes[] = {
            call(pev_init_session, session_request(tag, id)).rc,
            call(pev_reset_session, reset_request(tag, id, id, take_params(tag))).rc,
            set_data({{"lang", tag},
                      {"uuid", id},
                      {"sample_rate", "16000"},
                      {"bool_last_packet", true},
                      {"wav_data_size", 0}},
                     {})
                .rc,
            call(pev_get_result, session_request(tag, id)).rc,
            call(pev_release_session, session_request(tag, id)).rc,
        };
        for (int rc : codes) unexpected += sound.count(rc) == 0;
        calls += 5;
      }
    });
  }
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(pev_release_all(), 0);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(call(pev_init_model, load_request(kTags[i], (*configs_)[i])).rc, 0);
  }
  stop = true;
  for (auto& w : workers) w.join();
  EXPECT_EQ(unexpected.load(), 0);
  EXPECT_GT(calls.load(), 0);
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
  const std::set<int> en_codes = {0, pev::kErrNotReady, pev::kErrBadInput};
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

namespace {

std::vector<char> noise(size_t bytes, uint32_t seed) {
  std::vector<char> out(bytes);
  for (char& c : out) {
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>(seed >> 24);
  }
  return out;
}

json packet(const std::string& tag, const std::string& id, bool last, size_t bytes) {
  return {{"lang", tag}, {"uuid", id}, {"sample_rate", "16000"}, {"bool_last_packet", last}, {"wav_data_size", bytes}};
}

// Whole takes of both languages on several threads at once: the final passes
// of all of them share the one worker.
TEST_F(Concurrency, TakesOfBothLanguagesOnManyThreads) {
  std::atomic<int> wrong{0};
  run_threads(4, [&](int t) {
    const std::string tag = kTags[t % 2];
    std::string id = "take" + std::to_string(t);
    if (call(pev_init_session, session_request(tag, id)).rc != 0) ++wrong;
    for (int k = 0; k < 3; ++k) {
      const std::string next = id + "." + std::to_string(k);
      json reset = reset_request(tag, id, next, take_params(tag));
      if (k == 1) reset["realtime"] = true;
      if (call(pev_reset_session, reset).rc != 0) ++wrong;
      id = next;
      for (int i = 0; i < 25; ++i) {
        if (set_data(packet(tag, id, i == 24, 640), noise(640, static_cast<uint32_t>(t * 100 + i))).rc != 0) ++wrong;
      }
      const Reply r = call(pev_get_result, session_request(tag, id), 1 << 22);
      if ((r.rc != 0 && r.rc != pev::kErrNotReady) || !r.body.contains("result")) ++wrong;
    }
  });
  EXPECT_EQ(wrong.load(), 0);
}

// A data call leaves the take's last chunk, and any chunk after its first,
// to the one worker: sessions of both languages on several threads each
// bring one-second packets and then, at once, ask for the result, reset the
// take, or release the session, while the worker still runs their passes.
// Every call answers as its moment allows, and ThreadSanitizer sees every
// record the worker touches handed over and back.
TEST_F(Concurrency, PassesLeftToTheWorkerEndBeforeTheirSessionMovesOn) {
  std::atomic<int> wrong{0};
  const std::set<int> results = {0, pev::kErrNotReady, pev::kErrAudioTooShort};
  run_threads(4, [&](int t) {
    const std::string tag = kTags[t % 2];
    std::string id = "left" + std::to_string(t);
    if (call(pev_init_session, session_request(tag, id)).rc != 0) ++wrong;
    for (int k = 0; k < 6; ++k) {
      const std::string next = id + "." + std::to_string(k);
      json reset = reset_request(tag, id, next, take_params(tag));
      if (k % 2 == 1) reset["realtime"] = true;
      if (call(pev_reset_session, reset).rc != 0) ++wrong;
      id = next;
      for (int i = 0; i < 3; ++i) {
        const int rc = set_data(packet(tag, id, i == 2, 32000), noise(32000, static_cast<uint32_t>(t * 10 + i))).rc;
        if (rc != 0) ++wrong;
      }
      if (k % 3 == 0) {
        if (results.count(call(pev_get_result, session_request(tag, id), 1 << 22).rc) == 0) ++wrong;
      } else if (k % 3 == 2) {
        if (call(pev_release_session, session_request(tag, id)).rc != 0) ++wrong;
        id = "left" + std::to_string(t) + "-" + std::to_string(k);
        if (call(pev_init_session, session_request(tag, id)).rc != 0) ++wrong;
      }
    }
  });
  EXPECT_EQ(wrong.load(), 0);
}

// One thread streams packets, another asks for the result and a third
// resets the session: every call answers a code of its moment, none hangs.
TEST_F(Concurrency, StreamingResultsAndResetsRace) {
  const std::string tag = kTags[0];
  ASSERT_EQ(call(pev_init_session, session_request(tag, "race")).rc, 0);
  ASSERT_EQ(call(pev_reset_session, reset_request(tag, "race", "race", take_params(tag))).rc, 0);
  const std::set<int> sound = {0,
                               pev::kErrNotReady,
                               pev::kErrNoResult,
                               pev::kErrNotSupported,
                               pev::kErrNoRecord,
                               pev::kErrTooLong,
                               pev::kErrAudioTooShort};
  std::atomic<int> unexpected{0};
  std::atomic<bool> stop{false};
  std::thread streamer([&] {
    for (int i = 0; !stop.load(); ++i) {
      const int rc = set_data(packet(tag, "race", i % 40 == 39, 640), noise(640, static_cast<uint32_t>(i))).rc;
      unexpected += sound.count(rc) == 0;
    }
  });
  std::thread asker([&] {
    while (!stop.load()) unexpected += sound.count(call(pev_get_result, session_request(tag, "race"), 1 << 22).rc) == 0;
  });
  for (int i = 0; i < 20; ++i) {
    json reset = reset_request(tag, "race", "race", take_params(tag));
    if (i % 2) reset["realtime"] = true;
    EXPECT_EQ(call(pev_reset_session, reset).rc, 0);
  }
  stop = true;
  streamer.join();
  asker.join();
  EXPECT_EQ(unexpected.load(), 0);
}

}  // namespace

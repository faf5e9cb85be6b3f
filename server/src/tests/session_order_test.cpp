// The session's own call order, checked from inside the engine library: the
// test holds a call's turn on a session and watches what waits behind it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "engine.h"
#include "session.h"
#include "testkit/api_fixture.h"
#include "tests/engine_sessions.h"

namespace {

using namespace pevtest;
using pev::Session;

// Polls until `done` holds; false after two minutes (a bound that only ends
// a test that went wrong: a loaded machine may take seconds to run a thread).
template <class Pred>
bool eventually(Pred done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

// What a data or result call holds while it runs: its share of the session
// and its turn.
struct HeldCall {
  std::shared_ptr<Session> session;
  std::unique_ptr<Session::Turn> turn;
};

// A reset on its own thread; `finished` turns true when the call returns.
struct ResetThread {
  std::atomic<bool> finished{false};
  int rc = 1;
  std::thread thread;
  ResetThread(const std::string& from, const std::string& to, const json& params) {
    thread = std::thread([this, from, to, params] {
      rc = call(pev_reset_session, reset_request("en-US", from, to, params)).rc;
      finished = true;
    });
  }
  ~ResetThread() {
    if (thread.joinable()) thread.join();
  }
};

class SessionOrder : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { config_ = new std::string(model_folder("order_en", spec_for("en-US"))); }
  static void TearDownTestSuite() { delete config_; }
  void SetUp() override {
    ASSERT_EQ(call(pev_init_model, load_request("en-US", *config_)).rc, 0);
    ASSERT_EQ(call(pev_init_session, session_request("en-US", "x")).rc, 0);
    session_ = session_named("x");
    ASSERT_NE(session_, nullptr);
  }
  void TearDown() override {
    session_.reset();
    EXPECT_EQ(pev_release_all(), 0);
  }
  // Takes the place of a data call that found the session under `id`
  // (empty when the session does not answer to it).
  std::unique_ptr<HeldCall> hold_call(const std::string& id) {
    uint64_t ticket = 0;
    if (!session_->claim(id, "en-US", "16000", ticket)) return nullptr;
    auto held = std::make_unique<HeldCall>();
    held->session = session_;
    held->turn = std::make_unique<Session::Turn>(*session_, ticket, Session::Turn::kCall);
    return held;
  }
  static std::string* config_;
  std::shared_ptr<Session> session_;
};
std::string* SessionOrder::config_ = nullptr;

const json kWord = {{"mode", "word"}, {"refText", "apple"}};
const json kSentence = {{"mode", "sentence"}, {"refText", "hello world"}};

// Two chained renames while a call runs: both rename at once, neither
// touches the take until the call ends, and they then apply in the order
// they renamed, so the session ends with the last id and that reset's take.
TEST_F(SessionOrder, ResetsWaitForTheRunningCallAndApplyInRenameOrder) {
  auto running = hold_call("x");
  ASSERT_NE(running, nullptr);
  ResetThread first("x", "y", kWord);
  ASSERT_TRUE(eventually([&] { return session_->uuid() == "y"; }));
  ResetThread second("y", "x", kSentence);
  ASSERT_TRUE(eventually([&] { return session_->uuid() == "x"; }));
  // Renamed, flagged as not ready, and waiting.
  EXPECT_FALSE(session_->reset_success());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(first.finished.load());
  EXPECT_FALSE(second.finished.load());
  EXPECT_EQ(session_->settings().mode, "sentence") << "the construction default, untouched";
  EXPECT_EQ(session_->settings().reference_text, "");

  running.reset();
  first.thread.join();
  second.thread.join();
  EXPECT_EQ(first.rc, 0);
  EXPECT_EQ(second.rc, 0);
  EXPECT_EQ(session_->uuid(), "x");
  EXPECT_EQ(session_->settings().mode, "sentence");
  EXPECT_EQ(session_->settings().reference_text, "hello world");
  EXPECT_TRUE(session_->reset_success());
}

// A call that found the session after a reset renamed it runs after that
// reset; one that found it before runs before the reset's work.
TEST_F(SessionOrder, CallsRunInTheOrderTheyFoundTheSession) {
  auto before = hold_call("x");
  ASSERT_NE(before, nullptr);
  ResetThread reset("x", "z", kWord);
  ASSERT_TRUE(eventually([&] { return session_->uuid() == "z"; }));
  EXPECT_EQ(hold_call("x"), nullptr) << "the old id is gone";

  std::atomic<bool> after_ran{false};
  std::thread after([&] {
    auto turn = hold_call("z");
    // The reset has done its work by the time this call runs.
    EXPECT_TRUE(reset.finished.load() || session_->reset_success());
    EXPECT_EQ(session_->settings().mode, "word");
    after_ran = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(after_ran.load());
  EXPECT_FALSE(reset.finished.load());
  before.reset();
  after.join();
  reset.thread.join();
  EXPECT_EQ(reset.rc, 0);
  EXPECT_TRUE(after_ran.load());
}

// Releasing a session waits for the call that holds it.
TEST_F(SessionOrder, ReleaseWaitsForTheRunningCall) {
  auto running = hold_call("x");
  ASSERT_NE(running, nullptr);
  std::weak_ptr<Session> watch = session_;
  session_.reset();
  std::atomic<bool> released{false};
  std::thread release([&] {
    EXPECT_EQ(call(pev_release_session, session_request("en-US", "x")).rc, 0);
    released = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(released.load());
  EXPECT_FALSE(watch.expired());
  running.reset();
  release.join();
  EXPECT_TRUE(watch.expired());
}

}  // namespace

// What a session's call or pass reads lives as long as the call or pass: a
// release of its language on another thread never frees it, and a load of
// another language never changes what it looks up. A call is held inside
// the engine at one of its log lines (a sink added to the language's run
// logger), while the test loads or releases beside it. Both tests run under
// ThreadSanitizer too: the first releases the held call without ordering it
// after the load, so that any read of what the load changed is a reported
// race.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <spdlog/sinks/sink.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PEV_SANITIZER_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PEV_SANITIZER_ALLOCATOR 1
#endif
#ifdef PEV_SANITIZER_ALLOCATOR
#include <sanitizer/allocator_interface.h>
#else
#include <malloc.h>
#endif

#include "engine.h"
#include "session.h"
#include "testkit/api_fixture.h"
#include "testkit/coded_audio.h"
#include "testkit/gate.h"
#include "tests/coded_sessions.h"
#include "tests/engine_sessions.h"
#include "tools/common/status.h"

namespace {

using namespace pevtest;
using pev::testdata::coded_word;

constexpr const char* kEn = "en-US";
constexpr const char* kZh = "zh-cmn-Hans-CN";
constexpr auto kGiveUp = std::chrono::seconds(60);
constexpr int kBig = 1 << 22;

std::string folder(const std::string& tag) { return coded_folder("life", tag, true); }

std::vector<int16_t> speech(const std::string& tag) {
  pev::testdata::CodedTake take;
  take.tail_frames = 60;
  if (tag == kEn) {
    take.words = {coded_word({"hh", "ax", "l", "ow"}, {"hello"}), coded_word({"g", "uh", "d"}, {"good"})};
  } else {
    take.words = {coded_word({"n", "i2", "h", "ao3"}, {"你", "好"}),
                  coded_word({"zh", "ong1", "g", "uo2"}, {"中", "国"})};
  }
  return pev::testdata::coded_take(tag, take).samples;
}

// Resets the session to a free-speech take without real-time results and
// feeds it the take in 20 ms packets, the last one flagged. With `cut` the
// take ends half a recognition chunk into its middle, in speech, and no
// packet is flagged: the data calls recognise whole chunks only, so the
// result call's own pass searches the rest.
void feed_take(const std::string& tag, const std::string& id, bool cut = false) {
  ASSERT_EQ(call(pev_reset_session, reset_request(tag, id, id, {{"mode", "freedom"}}), kBig).rc, 0);
  std::vector<int16_t> samples = speech(tag);
  if (cut) {
    const size_t chunk = static_cast<size_t>(session_named(id)->chunk_length());
    ASSERT_GT(chunk, 0u);
    samples.resize(samples.size() / 2 / chunk * chunk + chunk / 2);
  }
  const bool flag_last = !cut;
  constexpr size_t kPacket = 320;
  for (size_t at = 0; at < samples.size(); at += kPacket) {
    const size_t n = std::min(kPacket, samples.size() - at);
    std::vector<char> bytes(n * 2);
    std::memcpy(bytes.data(), samples.data() + at, bytes.size());
    const json req = {{"lang", tag},
                      {"uuid", id},
                      {"sample_rate", "16000"},
                      {"bool_last_packet", flag_last && at + n == samples.size()},
                      {"wav_data_size", bytes.size()}};
    ASSERT_EQ(set_data(req, bytes, kBig).rc, 0);
  }
}

// A sink that holds the first thread writing a line that contains `text`,
// until the test lets it go. Ordered: through a gate (the test's later work
// happens before the held thread goes on). Unordered: through relaxed flags,
// so that nothing the test does meanwhile is ordered before what the held
// thread does next.
class HoldSink : public spdlog::sinks::sink {
 public:
  HoldSink(std::string text, bool ordered) : text_(std::move(text)), ordered_(ordered) {}
  void log(const spdlog::details::log_msg& msg) override {
    if (std::string_view(msg.payload.data(), msg.payload.size()).find(text_) == std::string_view::npos) return;
    if (taken_.exchange(true)) return;
    if (ordered_) {
      gate_.arrive();
      return;
    }
    arrived_.store(true, std::memory_order_relaxed);
    while (!go_.load(std::memory_order_relaxed)) std::this_thread::yield();
  }
  void flush() override {}
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

  bool wait_arrival() {
    if (ordered_) return gate_.wait_arrival(kGiveUp);
    const auto until = std::chrono::steady_clock::now() + kGiveUp;
    while (!arrived_.load(std::memory_order_relaxed)) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::yield();
    }
    return true;
  }
  void open() {
    if (ordered_) {
      gate_.open();
    } else {
      go_.store(true, std::memory_order_relaxed);
    }
  }

 private:
  const std::string text_;
  const bool ordered_;
  std::atomic<bool> taken_{false};
  std::atomic<bool> arrived_{false};
  std::atomic<bool> go_{false};
  pev::testdata::Gate gate_;
};

// Adds a hold to a language's run logger, while no other thread logs (no
// pass of any session runs); the sink stays (a logger's sink list must not
// change while threads log) and holds nothing once it is open, which it is
// at the latest when the object goes.
class Hold {
 public:
  Hold(const std::string& tag, const std::string& text, bool ordered)
      : sink_(std::make_shared<HoldSink>(text, ordered)) {
    pev::g_pev_m_log.at(tag)->sinks().push_back(sink_);
  }
  ~Hold() { sink_->open(); }
  HoldSink& sink() { return *sink_; }

 private:
  std::shared_ptr<HoldSink> sink_;
};

// Bytes the process has allocated and not freed.
size_t allocated_bytes() {
#ifdef PEV_SANITIZER_ALLOCATOR
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
#endif
}

class Lifetime : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(pev_release_all(), 0); }
  static void load(const std::string& tag) { ASSERT_EQ(call(pev_init_model, load_request(tag, folder(tag))).rc, 0); }
};

// A Mandarin result call's pass searches with its n-gram models while
// English loads: the load enters English models in the engine's registry,
// which the search must never look in. The call is held before its pass
// and let go after the load without any ordering, so a search that still
// looked its models up by name there reads what the load wrote unordered.
TEST_F(Lifetime, AnotherLanguagesLoadNeverChangesWhatAPassLooksUp) {
  load(kZh);
  ASSERT_EQ(call(pev_init_session, session_request(kZh, "z")).rc, 0);
  feed_take(kZh, "z", true);
  const Reply solo = call(pev_get_result, session_request(kZh, "z"), kBig);
  ASSERT_EQ(solo.rc, 0) << solo.text.substr(0, 300);

  feed_take(kZh, "z", true);
  std::future<Reply> result;
  {
    wait_for_worker_passes();  // no pass logs while the sink is added
    Hold hold(kZh, "[get_result] [z] type :", false);
    result = std::async(std::launch::async, [] { return call(pev_get_result, session_request(kZh, "z"), kBig); });
    ASSERT_TRUE(hold.sink().wait_arrival()) << "the result call never reached its log line";
    load(kEn);
    hold.sink().open();
    ASSERT_EQ(result.wait_for(kGiveUp), std::future_status::ready) << "the result call stalled";
  }
  const Reply held = result.get();
  EXPECT_EQ(held.rc, 0) << held.text.substr(0, 300);
  EXPECT_EQ(held.body["result"], solo.body["result"]);
}

// A session released on one thread while its result call still runs on
// another, and its language released on a third: the language's options,
// weights and tables must outlive the call, which ends with a clear answer.
TEST_F(Lifetime, AReleaseNeverFreesWhatAReleasedSessionsCallReads) {
  load(kEn);
  ASSERT_EQ(call(pev_init_session, session_request(kEn, "gone")).rc, 0);
  feed_take(kEn, "gone");
  std::future<Reply> result;
  std::future<int> unlinked;
  {
    wait_for_worker_passes();
    Hold hold(kEn, "[get_result] [gone] type :", true);
    result = std::async(std::launch::async, [] { return call(pev_get_result, session_request(kEn, "gone"), kBig); });
    ASSERT_TRUE(hold.sink().wait_arrival()) << "the result call never reached its log line";
    unlinked =
        std::async(std::launch::async, [] { return call(pev_release_session, session_request(kEn, "gone")).rc; });
    // The session release unlinks the session, then waits for the held call.
    const auto until = std::chrono::steady_clock::now() + kGiveUp;
    while (session_named("gone") != nullptr && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(session_named("gone"), nullptr) << "the session release never unlinked the session";
    std::future<int> released = std::async(std::launch::async, [] {
      return call(pev_release_model, json{{"lang", kEn}}).rc;
    });
    ASSERT_EQ(released.wait_for(kGiveUp), std::future_status::ready) << "the language release waited for the call";
    EXPECT_EQ(released.get(), 0);
  }
  ASSERT_EQ(result.wait_for(kGiveUp), std::future_status::ready) << "the result call stalled";
  const Reply held = result.get();
  EXPECT_EQ(held.rc, pev::kErrNoResult) << held.text.substr(0, 300);
  EXPECT_EQ(held.body["message"], "No valid result.");
  EXPECT_EQ(unlinked.get(), 0);
  // The language loads again and takes as before.
  load(kEn);
  ASSERT_EQ(call(pev_init_session, session_request(kEn, "again")).rc, 0);
  feed_take(kEn, "again");
  EXPECT_EQ(call(pev_get_result, session_request(kEn, "again"), kBig).rc, 0);
}

// Loads, sessions, takes and releases in a loop hold no memory: after each
// release of everything the process holds what it held after the first
// (the loggers and what the first calls made stay for the process's life).
TEST_F(Lifetime, LoadsAndReleasesHoldNoMemory) {
  auto cycle = [](int i) {
    for (const char* tag : {kEn, kZh}) {
      load(tag);
      const std::string id = std::string("mem-") + tag;
      ASSERT_EQ(call(pev_init_session, session_request(tag, id)).rc, 0);
      feed_take(tag, id);
      ASSERT_EQ(call(pev_get_result, session_request(tag, id), kBig).rc, 0);
    }
    // Every other cycle releases language by language, the others all at once.
    if (i % 2 == 0) {
      for (const char* tag : {kEn, kZh}) ASSERT_EQ(call(pev_release_model, json{{"lang", tag}}).rc, 0);
    }
    ASSERT_EQ(pev_release_all(), 0);
  };
  cycle(0);
  cycle(1);
  const size_t before = allocated_bytes();
  // One cycle of each kind: a language left behind holds megabytes.
  cycle(0);
  cycle(1);
  const size_t after = allocated_bytes();
  EXPECT_LT(after, before + (256u << 10)) << "held before: " << before << " bytes, after 2 cycles: " << after;
}

}  // namespace

// The data call that brings a take's last packet: the recognition of the
// take's last chunk reads the whole take (the profanity check), and the
// call hands it the take as it is. What the call allocates on its own
// thread does not grow with the take; it is counted by this program's own
// operator new, per thread. Packets that come while that recognition runs
// join the take once it has ended (also under ThreadSanitizer).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "engine.h"
#include "session.h"
#include "testkit/api_fixture.h"
#include "testkit/coded_audio.h"
#include "testkit/gate.h"
#include "tests/coded_sessions.h"
#include "tests/engine_sessions.h"

// GCC sees the standard library's inlined deallocations next to this
// replacement and takes them for a mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

// ThreadSanitizer keeps operator new to itself: there the program counts
// nothing and runs the test of the packets that come late alone.
#if defined(__SANITIZE_THREAD__)
#define PEV_COUNTS_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PEV_COUNTS_ALLOCATIONS 0
#endif
#endif
#ifndef PEV_COUNTS_ALLOCATIONS
#define PEV_COUNTS_ALLOCATIONS 1
#endif

namespace {
thread_local uint64_t t_allocated = 0;  // bytes this thread asked operator new for
}  // namespace

#if PEV_COUNTS_ALLOCATIONS

// Every plain form is replaced, so that what one form allocates another
// frees alike.
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  t_allocated += n;
  return std::malloc(n == 0 ? 1 : n);
}
void* operator new(size_t n) {
  if (void* p = operator new(n, std::nothrow)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n, const std::nothrow_t& tag) noexcept { return operator new(n, tag); }
void* operator new[](size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#endif

namespace {

using namespace pevtest;
using pev::testdata::coded_take;
using pev::testdata::coded_word;
using pev::testdata::CodedTake;

constexpr const char* kEn = "en-US";
constexpr int kBig = 1 << 22;

// "hello world" then silence, `seconds` long in all.
std::vector<int16_t> hello_world(int seconds) {
  CodedTake take;
  take.words = {coded_word({"hh", "ax", "l", "ow"}, {"hello"}), coded_word({"w", "er", "l", "d"}, {"wor@@", "ld"})};
  const pev::testdata::CodedAudio audio = coded_take(kEn, take);
  EXPECT_TRUE(audio.error.empty()) << audio.error;
  std::vector<int16_t> samples = audio.samples;
  samples.resize(static_cast<size_t>(seconds) * 16000, 0);
  return samples;
}

Reply packet(const std::string& id, const std::vector<int16_t>& samples, size_t from, size_t to, bool last) {
  std::vector<char> bytes((to - from) * 2);
  if (!bytes.empty()) std::memcpy(bytes.data(), samples.data() + from, bytes.size());
  const json req = {{"lang", kEn},
                    {"uuid", id},
                    {"sample_rate", "16000"},
                    {"bool_last_packet", last},
                    {"wav_data_size", bytes.size()}};
  return set_data(req, bytes, kBig);
}

std::string reset(const std::string& name) {
  const std::string id = open_coded_session(name, kEn, true);
  const std::string take = id + "-take";
  const Reply r = call(pev_reset_session, reset_request(kEn, id, take, {{"mode", "freedom"}}), kBig);
  EXPECT_EQ(r.rc, 0) << r.text;
  return take;
}

class LastPacket : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(pev_release_all(), 0); }
};

// Takes of 10 s and 40 s: all but the last 20 ms come in one call and are
// recognised; the last packet's call then takes the last chunk itself (no
// pass runs) and hands its recognition to the worker pool. Before, that
// call copied the whole take for it: 1.28 MB more at 40 s than at 10 s.
TEST_F(LastPacket, ItsCallAllocatesNothingThatGrowsWithTheTake) {
#if !PEV_COUNTS_ALLOCATIONS
  GTEST_SKIP() << "operator new is the thread sanitizer's";
#endif
  uint64_t allocated[2] = {0, 0};
  const int seconds[2] = {10, 40};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(seconds[i]);
    const std::string id = reset("last_packet");
    const std::vector<int16_t> samples = hello_world(seconds[i]);
    const size_t chunk = static_cast<size_t>(session_named(id)->chunk_length());
    ASSERT_GT(chunk, 0u);
    // Whole chunks before the last packet, so that it completes one last chunk alone.
    const size_t before = (samples.size() - 320) / chunk * chunk;
    ASSERT_EQ(packet(id, samples, 0, before, false).rc, 0);
    wait_for_worker_passes();
    ASSERT_EQ(session_named(id)->recognised_samples(), before);
    const uint64_t start = t_allocated;
    const Reply last = packet(id, samples, before, before + 320, true);
    allocated[i] = t_allocated - start;
    EXPECT_EQ(last.rc, 0) << last.text;
    EXPECT_TRUE(session_named(id)->last_chunk_taken());
    const Reply result = call(pev_get_result, session_request(kEn, id), kBig);
    ASSERT_EQ(result.rc, 0) << result.text.substr(0, 300);
    EXPECT_EQ(result.body["result"]["hypothesis"], "Hello world.");
  }
  // The take grows by 960,000 bytes; the call's allocations may differ by
  // what its request and reply hold, far less.
  const uint64_t grown = static_cast<uint64_t>(seconds[1] - seconds[0]) * 16000 * sizeof(int16_t);
  EXPECT_LT(allocated[1], allocated[0] + grown / 4) << allocated[0] << " bytes at 10 s, " << allocated[1] << " at 40 s";
}

// Packets after the last one, sent while the recognition of the last chunk
// waits for the held worker (the take stays as it was for it), join the take
// once it has ended: the result is the one of the same packets sent after
// that recognition, byte for byte.
TEST_F(LastPacket, PacketsDuringTheLastChunksRecognitionJoinTheTakeAfterIt) {
  const std::vector<int16_t> samples = hello_world(6);
  std::string results[2];
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "worker held" : "worker free");
    const std::string id = reset("late_packets");
    const size_t chunk = static_cast<size_t>(session_named(id)->chunk_length());
    ASSERT_GT(chunk, 0u);
    const size_t before = (samples.size() - 3520) / chunk * chunk;
    ASSERT_EQ(packet(id, samples, 0, before, false).rc, 0);
    wait_for_worker_passes();
    auto gate = std::make_shared<pev::testdata::Gate>();
    std::future<void> holding;
    if (held) {
      holding = pev::g_thread_pool->enqueue([gate] { gate->arrive(); });
      ASSERT_TRUE(gate->wait_arrival());
    }
    // The last packet's call takes the last chunk and leaves its recognition
    // to the worker.
    ASSERT_EQ(packet(id, samples, before, before + 320, true).rc, 0);
    if (!held) wait_for_worker_passes();
    EXPECT_EQ(session_named(id)->recognition_running(), held);
    for (size_t at = before + 320; at < samples.size(); at += 320) {
      const size_t to = std::min(at + 320, samples.size());
      ASSERT_EQ(packet(id, samples, at, to, to == samples.size()).rc, 0);
    }
    const Reply result = call(pev_get_result, session_request(kEn, id), kBig);
    gate->open();
    if (held) holding.wait();
    ASSERT_EQ(result.rc, 0) << result.text.substr(0, 300);
    EXPECT_EQ(result.body["result"]["hypothesis"], "Hello world.");
    results[held ? 1 : 0] = result.body["result"].dump();
  }
  EXPECT_EQ(results[1], results[0]);
}

}  // namespace

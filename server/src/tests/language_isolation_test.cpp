// Loading or releasing one language never holds up the sessions of another:
// a load or release is held at a step (the engine's language step hook) or
// waits for its own language, while the other language's take goes on.
// Every case gives up waiting after a minute (a stalled call never returns
// while the other side is held) and then lets the held side go, so a stall
// fails the case instead of hanging the program.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine.h"
#include "recogniser/mapping/mapping.h"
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
constexpr auto kGiveUp = std::chrono::minutes(3);  // a bound that only ends a test that went wrong

std::string folder(const std::string& tag) { return coded_folder("iso", tag, true); }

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

json data_request(const std::string& tag, const std::string& id, size_t bytes, bool last) {
  return {{"lang", tag}, {"uuid", id}, {"sample_rate", "16000"}, {"bool_last_packet", last}, {"wav_data_size", bytes}};
}

// A real-time "freedom" take fed in 20 ms packets; the codes of its data
// calls, then its result reply.
struct TakeRun {
  std::vector<int> data_codes;
  Reply result;
};

TakeRun paced_take(const std::string& tag, const std::string& id) {
  TakeRun run;
  const json params = {{"mode", "freedom"}};
  json reset = reset_request(tag, id, id, params);
  EXPECT_EQ(call(pev_reset_session, reset).rc, 0);
  const std::vector<int16_t> samples = speech(tag);
  constexpr size_t kPacket = 320;  // 20 ms
  for (size_t at = 0; at < samples.size(); at += kPacket) {
    const size_t n = std::min(kPacket, samples.size() - at);
    std::vector<char> bytes(n * 2);
    std::memcpy(bytes.data(), samples.data() + at, bytes.size());
    run.data_codes.push_back(set_data(data_request(tag, id, bytes.size(), at + n == samples.size()), bytes).rc);
  }
  run.result = call(pev_get_result, session_request(tag, id), 1 << 22);
  return run;
}

class LanguageIsolation : public ::testing::Test {
 protected:
  void TearDown() override {
    pev::set_language_step_hook(nullptr);
    EXPECT_EQ(pev_release_all(), 0);
  }
  static void load(const std::string& tag) { ASSERT_EQ(call(pev_init_model, load_request(tag, folder(tag))).rc, 0); }
  // The take run with nothing else going on: what the held case must give.
  static TakeRun solo(const std::string& tag, const std::string& id) {
    EXPECT_EQ(call(pev_init_session, session_request(tag, id)).rc, 0);
    return paced_take(tag, id);
  }
};

// Runs `take` on a thread while the other language's load or release is
// held at `step`; the take must end while it is held.
void take_while_held(const std::string& tag, const std::string& other, const char* step,
                     const std::function<int()>& held_call, const TakeRun& expected, const std::string& id) {
  auto gate = std::make_shared<pev::testdata::Gate>();
  pev::set_language_step_hook([gate, other, step](const std::string& t, const char* s) {
    if (t == other && std::strcmp(s, step) == 0) gate->arrive();
  });
  std::future<int> held = std::async(std::launch::async, held_call);
  ASSERT_TRUE(gate->wait_arrival()) << "the " << step << " of " << other << " never reached its step";
  std::future<TakeRun> take = std::async(std::launch::async, [tag, id] { return paced_take(tag, id); });
  const bool ended = take.wait_for(kGiveUp) == std::future_status::ready;
  gate->open();
  EXPECT_TRUE(ended) << "the " << tag << " take stalled while the " << step << " of " << other << " was held";
  const TakeRun run = take.get();
  EXPECT_EQ(held.get(), 0);
  EXPECT_EQ(run.data_codes, expected.data_codes);
  EXPECT_EQ(run.result.rc, expected.result.rc);
  ASSERT_TRUE(run.result.body.contains("result")) << run.result.text;
  EXPECT_EQ(run.result.body["result"], expected.result.body["result"]);
}

TEST_F(LanguageIsolation, ATakeGoesOnWhileTheOtherLanguageLoads) {
  struct Case {
    const char* name;
    const char* tag;    // the take's language
    const char* other;  // the language loaded meanwhile
  };
  const Case cases[] = {{"English take, Mandarin load", kEn, kZh}, {"Mandarin take, English load", kZh, kEn}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    load(c.tag);
    const TakeRun expected = solo(c.tag, "iso-load");
    ASSERT_EQ(expected.result.rc, 0) << expected.result.text;
    const std::string other = c.other;
    take_while_held(
        c.tag, other, "load", [other] { return call(pev_init_model, load_request(other, folder(other))).rc; }, expected,
        "iso-load");
    EXPECT_EQ(pev_release_all(), 0);
  }
}

TEST_F(LanguageIsolation, ATakeGoesOnWhileTheOtherLanguageIsReleased) {
  load(kEn);
  load(kZh);
  const TakeRun expected = solo(kEn, "iso-release");
  ASSERT_EQ(expected.result.rc, 0) << expected.result.text;
  // A Mandarin session is open: the release ends it as well.
  ASSERT_EQ(call(pev_init_session, session_request(kZh, "iso-zh")).rc, 0);
  take_while_held(
      kEn, kZh, "release",
      [] {
        return call(pev_release_model, json{{"lang", kZh}}).rc;
      },
      expected, "iso-release");
  EXPECT_EQ(call(pev_init_session, session_request(kZh, "iso-zh2")).rc, pev::kErrNotReady);
}

// Releasing English while a Mandarin result pass runs: the release ends
// without waiting for the pass, and the Mandarin result is then given whole.
TEST_F(LanguageIsolation, ReleasingOneLanguageNeverWaitsForAnothersPass) {
  load(kEn);
  load(kZh);
  const TakeRun expected = solo(kZh, "iso-zh-pass");
  ASSERT_EQ(expected.result.rc, 0) << expected.result.text;
  ASSERT_EQ(call(pev_init_session, session_request(kEn, "iso-en")).rc, 0);

  // The Mandarin take again, its final mapping held at a gate.
  const std::string id = "iso-zh-pass";
  ASSERT_EQ(call(pev_reset_session, reset_request(kZh, id, id, {{"mode", "freedom"}})).rc, 0);
  const std::vector<int16_t> samples = speech(kZh);
  std::vector<char> bytes(samples.size() * 2);
  std::memcpy(bytes.data(), samples.data(), bytes.size());
  ASSERT_EQ(set_data(data_request(kZh, id, bytes.size(), false), bytes).rc, 0);
  std::shared_ptr<pev::Session> session = session_named(id);
  ASSERT_NE(session, nullptr);
  session->wait_recognition();
  auto gate = std::make_shared<pev::testdata::Gate>();
  session->recogniser().set_result_mapping([gate](d2azer::Process& d, std::vector<pev::WordInfo>& words,
                                                  const bool& eos, const int& connti, const bool& final) {
    if (final) gate->arrive();
    return d2azer::map_recognised_result(d, words, eos, connti, final);
  });
  session.reset();
  std::future<Reply> result =
      std::async(std::launch::async, [id] { return call(pev_get_result, session_request(kZh, id), 1 << 22); });
  ASSERT_TRUE(gate->wait_arrival());

  std::future<int> release = std::async(std::launch::async, [] {
    return call(pev_release_model, json{{"lang", kEn}}).rc;
  });
  const bool released = release.wait_for(kGiveUp) == std::future_status::ready;
  gate->open();
  EXPECT_TRUE(released) << "releasing English waited for the Mandarin pass";
  EXPECT_EQ(release.get(), 0);
  const Reply got = result.get();
  EXPECT_EQ(got.rc, expected.result.rc);
  ASSERT_TRUE(got.body.contains("result")) << got.text;
  EXPECT_EQ(got.body["result"], expected.result.body["result"]);
  EXPECT_EQ(call(pev_init_session, session_request(kEn, "iso-en2")).rc, pev::kErrNotReady);
}

}  // namespace

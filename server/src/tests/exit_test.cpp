// A host that ends without releasing its sessions while passes still run.
// Every test here leaves a result call running on a thread of its own and
// returns; the program then ends normally with those passes under way. The
// test passes when the process exits cleanly: no crash, no sanitizer report,
// no hang (CTest's time limit), whatever the passes were doing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "recogniser/mapping/mapping.h"
#include "session.h"
#include "testkit/api_fixture.h"
#include "testkit/coded_audio.h"
#include "tests/coded_sessions.h"
#include "tests/engine_sessions.h"

namespace {

using namespace pevtest;
using pev::testdata::coded_word;

constexpr const char* kEn = "en-US";
constexpr const char* kZh = "zh-cmn-Hans-CN";

std::string folder(const std::string& tag) { return coded_folder("exit", tag, true); }

// About `seconds` of coded speech: sentences of four words, each followed by
// a second of silence.
std::vector<int16_t> speech(const std::string& tag, double seconds) {
  pev::testdata::CodedTake take;
  take.tail_frames = 100;
  if (tag == kEn) {
    take.words = {coded_word({"hh", "ax", "l", "ow"}, {"hello"}), coded_word({"w", "er", "l", "d"}, {"wor@@", "ld"}),
                  coded_word({"g", "uh", "d"}, {"good"}), coded_word({"m", "ao", "r", "n", "ih", "ng"}, {"morning"})};
  } else {
    take.words = {coded_word({"n", "i2", "h", "ao3"}, {"你", "好"}), coded_word({"w", "o3", "m", "en0"}, {"我", "们"}),
                  coded_word({"zh", "ong1", "g", "uo2"}, {"中", "国"})};
  }
  const std::vector<int16_t> one = pev::testdata::coded_take(tag, take).samples;
  std::vector<int16_t> all;
  while (!one.empty() && static_cast<double>(all.size()) < seconds * 16000)
    all.insert(all.end(), one.begin(), one.end());
  return all;
}

// Loads the language, starts a "freedom" take and feeds `samples` in one
// data call, flagged last when `last` is set; returns the session id.
std::string start_take(const std::string& tag, const std::string& id, const std::vector<int16_t>& samples, bool last) {
  // Both languages load before any test leaves a pass running: a load
  // waits for every running call.
  static const bool loaded = call(pev_init_model, load_request(kEn, folder(kEn))).rc == 0 &&
                             call(pev_init_model, load_request(kZh, folder(kZh))).rc == 0;
  EXPECT_TRUE(loaded);
  EXPECT_EQ(call(pev_init_session, session_request(tag, id)).rc, 0);
  EXPECT_EQ(call(pev_reset_session, reset_request(tag, id, id, {{"mode", "freedom"}})).rc, 0);
  std::vector<char> bytes(samples.size() * 2);
  std::memcpy(bytes.data(), samples.data(), bytes.size());
  const json req = {{"lang", tag},
                    {"uuid", id},
                    {"sample_rate", "16000"},
                    {"bool_last_packet", last},
                    {"wav_data_size", bytes.size()}};
  EXPECT_EQ(set_data(req, bytes).rc, 0);
  return id;
}

// The result call on a thread nobody joins: the program ends under it.
void await_result_elsewhere(const std::string& tag, const std::string& id) {
  const std::string request = session_request(tag, id).dump();
  std::thread([request] {
    std::vector<char> out(1 << 22);
    pev_get_result(out.data(), static_cast<int>(out.size()), request.c_str());
  }).detach();
}

// Polls until `done` holds; false after two minutes (a bound that only ends
// a test that went wrong).
bool eventually(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The final mapping of the take keeps mapping again and again until its
// pass is told to stop (at most two minutes): the program ends while it
// runs, and only a stop at exit lets the pass end.
void hold_final_mapping(pev::Session& session, std::shared_ptr<std::atomic<bool>> started) {
  session.recogniser().set_result_mapping([started](d2azer::Process& d, std::vector<pev::WordInfo>& words,
                                                    const bool& eos, const int& connti, const bool& final) {
    if (!final) return d2azer::map_recognised_result(d, words, eos, connti, final);
    started->store(true);
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    int rc = 0;
    while (!d.stopped() && std::chrono::steady_clock::now() < until) {
      std::vector<pev::WordInfo> copy = words;
      rc = d2azer::map_recognised_result(d, copy, eos, connti, final);
    }
    return rc == 0 ? d2azer::map_recognised_result(d, words, eos, connti, final) : rc;
  });
}

void leave_a_held_pass(const std::string& tag, const std::string& id) {
  // Not flagged last: the result call's pass takes the last chunk and runs
  // the final mapping.
  start_take(tag, id, speech(tag, 20), false);
  std::shared_ptr<pev::Session> session = session_named(id);
  ASSERT_NE(session, nullptr);
  // The hook is set once no pass of the data call reads it.
  session->wait_recognition();
  auto started = std::make_shared<std::atomic<bool>>(false);
  hold_final_mapping(*session, started);
  session.reset();
  await_result_elsewhere(tag, id);
  ASSERT_TRUE(eventually([&started] { return started->load(); }));
}

TEST(Exit, WhileAnEnglishFinalPassRuns) { leave_a_held_pass(kEn, "exit-en"); }

TEST(Exit, WhileAMandarinFinalPassRuns) { leave_a_held_pass(kZh, "exit-zh"); }

// A long Mandarin take fed whole and its result awaited elsewhere: the
// program ends while the take is still being recognised.
TEST(Exit, WhileALongTakeIsRecognised) {
  const std::string id = start_take(kZh, "exit-zh-long", speech(kZh, 120), true);
  std::shared_ptr<pev::Session> session = session_named(id);
  ASSERT_NE(session, nullptr);
  await_result_elsewhere(kZh, id);
  EXPECT_TRUE(session->recognition_running());
}

}  // namespace

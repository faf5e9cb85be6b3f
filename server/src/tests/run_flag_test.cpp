// A reset or release of a session from another thread while its take's final
// pass runs (a result call without a last packet): the pass polls the
// session's keep-running flag, gives way at once, and the session serves
// the next take. The test holds the final mapping until the other thread's
// call has cleared the flag, so the outcome shows whether the pass stopped.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "engine.h"
#include "recogniser/mapping/mapping.h"
#include "session.h"
#include "testkit/api_fixture.h"
#include "testkit/coded_audio.h"
#include "tests/engine_sessions.h"
#include "tools/common/status.h"

namespace {

using namespace pevtest;
using pev::Session;
using pev::testdata::coded_word;

constexpr const char* kEn = "en-US";

// Polls until `done` holds; false after two minutes (a bound that only ends
// a test that went wrong).
template <class Pred>
bool eventually(Pred done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Sentences of coded words, each followed by a second of silence.
std::vector<int16_t> coded_speech(size_t sentences) {
  const std::vector<pev::testdata::CodedWord> words = {
      coded_word({"hh", "ax", "l", "ow"}, {"hello"}), coded_word({"w", "er", "l", "d"}, {"wor@@", "ld"}),
      coded_word({"g", "uh", "d"}, {"good"}), coded_word({"m", "ao", "r", "n", "ih", "ng"}, {"morning"})};
  std::vector<int16_t> samples;
  for (size_t s = 0; s < sentences; ++s) {
    pev::testdata::CodedTake take;
    take.tail_frames = 100;
    for (size_t i = 0; i < 6; ++i) take.words.push_back(words[(s + i) % words.size()]);
    const std::vector<int16_t> one = pev::testdata::coded_take(kEn, take).samples;
    samples.insert(samples.end(), one.begin(), one.end());
  }
  return samples;
}

json data_request(const std::string& id, size_t bytes, bool last) {
  return {{"lang", kEn}, {"uuid", id}, {"sample_rate", "16000"}, {"bool_last_packet", last}, {"wav_data_size", bytes}};
}

void feed(const std::string& id, const std::vector<int16_t>& samples, bool flag_last) {
  for (size_t at = 0; at < samples.size(); at += 320) {
    const size_t n = std::min<size_t>(320, samples.size() - at);
    std::vector<char> packet(n * 2);
    std::memcpy(packet.data(), samples.data() + at, n * 2);
    const Reply r = set_data(data_request(id, n * 2, flag_last && at + 320 >= samples.size()), packet);
    ASSERT_EQ(r.rc, 0) << r.text;
  }
}

std::string coded_folder() {
  static const std::string config = [] {
    pev::testdata::ModelFolderSpec spec;
    spec.tag = kEn;
    spec.coded = true;
    spec.two_output = true;
    return model_folder("run_flag_coded_en", spec);
  }();
  return config;
}

// The final mapping of the take, held until the keep-running flag clears.
struct HeldFinalMapping {
  std::atomic<bool> started{false};
  std::atomic<bool> saw_cleared_flag{false};
  std::atomic<size_t> words_mapped{SIZE_MAX};
  std::atomic<int> status{1};

  void install(d2azer::Process& driver) {
    driver.set_result_mapping([this](d2azer::Process& d, std::vector<pev::WordInfo>& words, const bool& eos,
                                     const int& connti, const bool& final) {
      if (!final || started.exchange(true)) return d2azer::map_recognised_result(d, words, eos, connti, final);
      saw_cleared_flag = eventually([&d] { return d.stopped(); });
      words.clear();
      status = d2azer::map_recognised_result(d, words, eos, connti, final);
      words_mapped = d.asr_words_.size();
      return status.load();
    });
  }
};

TEST(RunFlag, ResetOrReleaseStopsALongFinalPass) {
  struct Case {
    const char* name;
    bool release;
  };
  const Case cases[] = {{"reset from another thread", false}, {"release from another thread", true}};
  const std::vector<int16_t> speech = coded_speech(6);
  ASSERT_FALSE(speech.empty());
  ASSERT_EQ(call(pev_init_model, load_request(kEn, coded_folder())).rc, 0);
  int n = 0;
  for (const Case& c : cases) {
    const std::string id = "run-flag-" + std::to_string(++n);
    ASSERT_EQ(call(pev_init_session, session_request(kEn, id)).rc, 0) << c.name;
    const json freedom = {{"mode", "freedom"}};
    ASSERT_EQ(call(pev_reset_session, reset_request(kEn, id, id + "-take", freedom)).rc, 0) << c.name;
    feed(id + "-take", speech, false);
    std::shared_ptr<Session> session = session_named(id + "-take");
    ASSERT_NE(session, nullptr) << c.name;
    // A data call may have left a pass on the worker pool; the hook is set
    // once no pass reads it.
    session->wait_recognition();
    HeldFinalMapping held;
    held.install(session->recogniser());
    session.reset();

    // The result call runs the final pass; the reset or release comes while
    // its final mapping runs.
    std::atomic<int> result_rc{1};
    std::thread result([&] { result_rc = call(pev_get_result, session_request(kEn, id + "-take")).rc; });
    ASSERT_TRUE(eventually([&] { return held.started.load(); })) << c.name;
    const Reply other = c.release ? call(pev_release_session, session_request(kEn, id + "-take"))
                                  : call(pev_reset_session, reset_request(kEn, id + "-take", id + "-next", freedom));
    result.join();
    EXPECT_EQ(other.rc, 0) << c.name << ": " << other.text;
    EXPECT_TRUE(held.saw_cleared_flag) << c.name;
    // The mapping gave way before it mapped a word, and the result call said
    // the take has no result.
    EXPECT_EQ(held.status, 0) << c.name;
    EXPECT_EQ(held.words_mapped, 0u) << c.name;
    EXPECT_EQ(result_rc, pev::kErrNoResult) << c.name;

    // The session (or a new one after a release) serves the next take.
    std::string next = id + "-next";
    if (c.release) {
      next = id + "-new";
      ASSERT_EQ(call(pev_init_session, session_request(kEn, next)).rc, 0) << c.name;
      ASSERT_EQ(call(pev_reset_session, reset_request(kEn, next, next, freedom)).rc, 0) << c.name;
    }
    feed(next, coded_speech(1), true);
    const Reply r = call(pev_get_result, session_request(kEn, next), 1 << 22);
    EXPECT_EQ(r.rc, 0) << c.name << ": " << r.text;
    EXPECT_EQ(r.body["result"].value("hypothesis", std::string()), "Hello world good morning hello world.")
        << c.name << ": " << r.text;
    call(pev_release_session, session_request(kEn, next));
  }
  call(pev_release_model, load_request(kEn, coded_folder()));
}

}  // namespace

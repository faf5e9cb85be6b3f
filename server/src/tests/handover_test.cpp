// Passes handed over to the worker pool. A data call recognises at most one
// chunk on the caller's thread; the take's last chunk, a segment end (its
// attention rescoring and mapping) and any further chunk are left to the
// pool, and pev_get_result waits for them. The tests hold the pool's only
// worker behind a gate, so that what a call left undone stays visible, then
// open it: the take must be heard and scored exactly as with a free worker.
// A worker held for the whole take stands for a pool busy with other
// sessions' passes: the session's own calls then take its passes back and
// the result call runs what is left, so the result never waits for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine.h"
#include "session.h"
#include "testkit/api_fixture.h"
#include "testkit/coded_audio.h"
#include "tests/coded_sessions.h"
#include "tools/common/status.h"

namespace {

using namespace pevtest;
using pev::testdata::coded_take;
using pev::testdata::coded_word;
using pev::testdata::CodedTake;

constexpr const char* kEn = "en-US";
constexpr const char* kZh = "zh-cmn-Hans-CN";
constexpr int kBig = 1 << 22;

std::shared_ptr<pev::Session> session_of(const std::string& tag, const std::string& id) {
  std::lock_guard<std::mutex> lock(pev_mtx_session_list);
  for (const auto& s : g_pev_l_session) {
    if (s->matches(id, tag, "16000")) return s;
  }
  return nullptr;
}

// Holds the worker pool's only worker until opened (at the latest when it
// goes out of scope, so that a failed assertion cannot hang the test).
class WorkerGate {
 public:
  WorkerGate() {
    std::shared_future<void> opened = open_.get_future().share();
    done_ = pev::g_thread_pool->enqueue([opened] { opened.wait(); });
  }
  ~WorkerGate() { open(); }
  void open() {
    if (opened_) return;
    opened_ = true;
    open_.set_value();
    done_.wait();
  }

 private:
  std::promise<void> open_;
  std::future<void> done_;
  bool opened_ = false;
};

// The coded folders of both languages with the word branch on (so that a
// segment end rescores).
std::string folder(const std::string& tag) { return coded_folder("handover", tag, true); }

struct Take {
  std::string result;                 // the result reply, whole
  std::vector<json> packets;          // every data reply
  bool running_before_last = false;   // a pass ran or waited after an earlier packet's call
  bool running_after_last = false;    // ... after the last packet's call
  size_t queued_after_last = 0;       // tasks waiting on the pool then
  bool result_without_worker = true;  // the result came while the worker was held
};

class HandOver : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    configs_ = new std::map<std::string, std::string>{{kEn, folder(kEn)}, {kZh, folder(kZh)}};
  }
  static void TearDownTestSuite() { delete configs_; }
  void SetUp() override {
    for (const auto& [tag, config] : *configs_) {
      ASSERT_EQ(call(pev_init_model, load_request(tag, config)).rc, 0);
      ASSERT_EQ(call(pev_init_session, session_request(tag, "s")).rc, 0);
    }
  }
  void TearDown() override { EXPECT_EQ(pev_release_all(), 0); }

  enum class Hold {
    kNone,         // a free worker
    kUntilResult,  // the worker held from the reset until the result call
    kThroughout,   // ... until the result has come (a pool busy with other sessions)
  };

  // One take in packets of `packet_samples` (the whole take in one packet
  // for 0), the worker held as `hold` says.
  Take run(const std::string& tag, const json& params, bool realtime, const std::vector<int16_t>& samples, Hold hold,
           size_t packet_samples = 320) {
    Take t;
    json reset = reset_request(tag, "s", "s", params);
    if (realtime) reset["realtime"] = true;
    EXPECT_EQ(call(pev_reset_session, reset, kBig).rc, 0);
    std::unique_ptr<WorkerGate> gate;
    if (hold != Hold::kNone) gate = std::make_unique<WorkerGate>();
    const size_t step = packet_samples == 0 ? samples.size() : packet_samples;
    for (size_t at = 0; at < samples.size(); at += step) {
      const size_t n = std::min<size_t>(step, samples.size() - at);
      std::vector<char> packet(std::max(n, step) * 2, 0);
      std::memcpy(packet.data(), samples.data() + at, n * 2);
      const bool last = at + step >= samples.size();
      const json req = {{"lang", tag},
                        {"uuid", "s"},
                        {"sample_rate", "16000"},
                        {"bool_last_packet", last},
                        {"wav_data_size", packet.size()}};
      const Reply r = set_data(req, packet, kBig);
      EXPECT_EQ(r.rc, 0) << r.text.substr(0, 300);
      t.packets.push_back(r.body);
      if (!last && hold != Hold::kNone) {
        t.running_before_last = t.running_before_last || session_of(tag, "s")->recognition_running();
      }
    }
    const std::shared_ptr<pev::Session> s = session_of(tag, "s");
    t.running_after_last = s->recognition_running();
    t.queued_after_last = pev::g_thread_pool->queued();
    if (hold == Hold::kUntilResult) gate->open();
    // The result call on a thread of its own, so that a call that waited for
    // the held worker would show here instead of hanging the test.
    std::future<std::string> result =
        std::async(std::launch::async, [&] { return call(pev_get_result, session_request(tag, "s"), kBig).text; });
    t.result_without_worker = result.wait_for(std::chrono::minutes(3)) == std::future_status::ready;
    if (gate) gate->open();
    t.result = result.get();
    return t;
  }

  static std::map<std::string, std::string>* configs_;
};
std::map<std::string, std::string>* HandOver::configs_ = nullptr;

std::vector<int16_t> sounded(const std::string& tag, const std::vector<pev::testdata::CodedWord>& words) {
  CodedTake take;
  take.words = words;
  take.pause_frames = 80;  // 800 ms: every word ends a segment
  take.tail_frames = 100;
  const pev::testdata::CodedAudio audio = coded_take(tag, take);
  EXPECT_TRUE(audio.error.empty()) << audio.error;
  return audio.samples;
}

struct Case {
  const char* name;
  std::string tag;
  json params;
  bool realtime;
  std::vector<int16_t> samples;
};

// Takes of both languages, read-aloud and free speech, real time or not,
// with segment ends (and so rescoring) after every word.
std::vector<Case> takes() {
  const auto hello = coded_word({"hh", "ax", "l", "ow"}, {"hello"});
  const auto world = coded_word({"w", "er", "l", "d"}, {"wor@@", "ld"});
  const auto good = coded_word({"g", "uh", "d"}, {"good"});
  const auto nihao = coded_word({"n", "i2", "h", "ao3"}, {"你", "好"});
  const auto women = coded_word({"w", "o3", "m", "en0"}, {"我", "们"});
  return {
      {"English sentence",
       kEn,
       {{"mode", "sentence"}, {"refText", "hello world good"}},
       false,
       sounded(kEn, {hello, world, good})},
      {"English sentence, real time",
       kEn,
       {{"mode", "sentence"}, {"refText", "hello world good"}},
       true,
       sounded(kEn, {hello, world, good})},
      {"English free speech", kEn, {{"mode", "freedom"}}, false, sounded(kEn, {hello, good, world})},
      {"English free speech, real time", kEn, {{"mode", "freedom"}}, true, sounded(kEn, {hello, good, world})},
      {"Mandarin sentence, real time",
       kZh,
       {{"mode", "sentence"}, {"refText", "你好我们"}},
       true,
       sounded(kZh, {nihao, women})},
  };
}

// The last packet's call returns with the take's last chunk still waiting
// for the worker (no time is measured: the worker is held), and the result
// is the one of the same take with a free worker, byte for byte. Segment
// ends and the chunks after them wait for the worker too, while the calls
// that bring more audio return at once; a real-time call then answers with
// the partial result the call before the hand-over left.
TEST_F(HandOver, LastPacketLeavesTheFinalPassToTheWorker) {
  for (const Case& c : takes()) {
    const Take free = run(c.tag, c.params, c.realtime, c.samples, Hold::kNone);
    ASSERT_NE(free.result.find("\"error_code\":0"), std::string::npos) << c.name << ": " << free.result;

    const Take held = run(c.tag, c.params, c.realtime, c.samples, Hold::kUntilResult);
    EXPECT_TRUE(held.running_before_last) << c.name << ": a segment end waits for the worker";
    EXPECT_TRUE(held.running_after_last) << c.name;
    EXPECT_EQ(held.queued_after_last, 1u) << c.name << ": the pass left to the worker";
    EXPECT_EQ(held.result, free.result) << c.name;
    if (c.realtime) {
      for (const json& p : held.packets) EXPECT_TRUE(p.contains("result")) << c.name << ": " << p.dump();
    }
  }
}

// A pool whose worker is busy with other sessions' passes for the whole
// take: the session's data calls take back the passes they handed over
// and the result call runs what is left on its own thread, so the result
// comes without the worker, the same as with a free one; in 20 ms packets
// and with the whole take in one call alike.
TEST_F(HandOver, AResultNeverWaitsForAnotherSessionsPass) {
  for (const Case& c : takes()) {
    const Take free = run(c.tag, c.params, c.realtime, c.samples, Hold::kNone);
    ASSERT_NE(free.result.find("\"error_code\":0"), std::string::npos) << c.name << ": " << free.result;
    for (const size_t packet : {size_t{320}, size_t{0}}) {
      const std::string name = std::string(c.name) + (packet == 0 ? ", whole take" : ", 20 ms packets");
      const Take busy = run(c.tag, c.params, c.realtime, c.samples, Hold::kThroughout, packet);
      EXPECT_TRUE(busy.result_without_worker) << name;
      EXPECT_EQ(busy.result, free.result) << name;
    }
  }
}

}  // namespace

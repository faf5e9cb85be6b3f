// Audio intake through the exported functions: packet sizes that claim more
// than the take may hold are refused before a byte is read, and the same
// take cut into packets of any size (odd ones included) gives the same
// result document.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "testkit/take_fixture.h"
#include "tools/common/status.h"

namespace {

using namespace pevtest;
namespace fx = asr::frontend::fixtures;

constexpr const char* kEn = "en-US";
constexpr const char* kZh = "zh-cmn-Hans-CN";
constexpr int kBig = 1 << 22;

// pev_set_data with `claimed` as "wav_data_size" over a buffer of exactly
// `real.size()` bytes (the sanitizer catches any read past it).
Reply claim(const std::string& tag, const std::string& id, uint64_t claimed, const std::vector<char>& real) {
  const std::string text = data_request(tag, id, false, claimed).dump();
  std::vector<char> out(4096);
  Reply r;
  r.rc = pev_set_data(out.data(), static_cast<int>(out.size()), text.c_str(), real.data());
  r.text = out.data();
  r.body = json::parse(r.text);
  return r;
}

class Intake : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    en_ = new std::string(model_folder("intake_en", spec_for(kEn)));
    zh_ = new std::string(model_folder("intake_zh", spec_for(kZh)));
    std::string error;
    speech_ = new std::vector<int16_t>(fx::synthesise("hello world", ::testing::TempDir() + "intake_en.wav", error));
  }
  static void TearDownTestSuite() {
    delete en_;
    delete zh_;
    delete speech_;
  }
  void SetUp() override {
    ASSERT_FALSE(speech_->empty()) << "espeak-ng is needed (scripts/install_deps.sh)";
    ASSERT_EQ(call(pev_init_model, load_request(kEn, *en_)).rc, 0);
    ASSERT_EQ(call(pev_init_model, load_request(kZh, *zh_)).rc, 0);
    ASSERT_EQ(call(pev_init_session, session_request(kEn, "take")).rc, 0);
    ASSERT_EQ(call(pev_init_session, session_request(kZh, "take")).rc, 0);
  }
  void TearDown() override { EXPECT_EQ(pev_release_all(), 0); }

  // A new take on the language's session, which keeps the id "take".
  void reset(const std::string& tag, const json& params, const json& top = json::object()) {
    json req = reset_request(tag, "take", "take", params);
    for (auto it = top.begin(); it != top.end(); ++it) req[it.key()] = it.value();
    const Reply r = call(pev_reset_session, req, kBig);
    ASSERT_EQ(r.rc, 0) << r.text;
  }

  // Feeds the take in packets of `size` bytes (the last one shorter) and
  // returns the result reply.
  Reply take_in_packets(const std::string& tag, const std::vector<char>& pcm, size_t size) {
    for (size_t at = 0; at < pcm.size(); at += size) {
      const size_t n = std::min(size, pcm.size() - at);
      const bool last = at + n >= pcm.size();
      const std::vector<char> packet(pcm.begin() + static_cast<std::ptrdiff_t>(at),
                                     pcm.begin() + static_cast<std::ptrdiff_t>(at + n));
      const Reply r = set_data(data_request(tag, "take", last, n), packet, kBig);
      EXPECT_GE(r.rc, 0) << size << "-byte packet at " << at << ": " << r.text;
    }
    return call(pev_get_result, session_request(tag, "take"), kBig);
  }

  static std::string* en_;
  static std::string* zh_;
  static std::vector<int16_t>* speech_;
};
std::string* Intake::en_ = nullptr;
std::string* Intake::zh_ = nullptr;
std::vector<int16_t>* Intake::speech_ = nullptr;

// English "word" takes at most 20000 ms: 640000 bytes. A count above what
// the take may still hold is refused with -11003 before the packet is read;
// the buffers here are far shorter than the counts, so a read of the claimed
// bytes would be caught by the sanitizer.
TEST_F(Intake, ClaimedSizesAboveTheLimitAreRefusedUnread) {
  struct Case {
    const char* name;
    uint64_t claimed;
    size_t real;
  } cases[] = {
      {"2^31 bytes over a 640-byte buffer", uint64_t{1} << 31, 640},
      {"one sample over the take's 640000 bytes", 640002, 16},
      {"2^62 bytes", uint64_t{1} << 62, 2},
  };
  for (const Case& c : cases) {
    reset(kEn, {{"mode", "word"}, {"refText", "hello"}});
    const Reply r = claim(kEn, "take", c.claimed, std::vector<char>(c.real, 0));
    EXPECT_EQ(r.rc, pev::kErrTooLong) << c.name;
    EXPECT_EQ(r.body["message"], "Audio exceeds maximum length limit.") << c.name;
    // The take is over: a packet that would fit is refused as well.
    EXPECT_EQ(claim(kEn, "take", 640, std::vector<char>(640, 0)).rc, pev::kErrTooLong) << c.name;
  }
  // Exactly the take's 640000 bytes fit; one more sample does not.
  reset(kEn, {{"mode", "word"}, {"refText", "hello"}});
  EXPECT_EQ(claim(kEn, "take", 640000, std::vector<char>(640000, 0)).rc, pev::kOk);
  EXPECT_EQ(claim(kEn, "take", 2, std::vector<char>(2, 0)).rc, pev::kErrTooLong);
  // No packet may claim more than the longest take of any mode (600 s,
  // 19200000 bytes), not even on a session that keeps no audio yet.
  ASSERT_EQ(call(pev_init_session, session_request(kEn, "fresh")).rc, 0);
  EXPECT_EQ(claim(kEn, "fresh", 19200002, std::vector<char>(2, 0)).rc, pev::kErrTooLong);
  EXPECT_EQ(claim(kEn, "fresh", 640, std::vector<char>(640, 0)).rc, pev::kOk);
}

// The same take in packets of 640 bytes (microphone capture), 4000, 4001 and
// 997 (odd and prime: every packet but every other ends in half a sample)
// gives the same result reply, byte for byte, "waveTime" included.
TEST_F(Intake, PacketSizesDoNotChangeTheResult) {
  struct Case {
    const char* name;
    std::string tag;
    json params;
    json top;
    std::vector<int16_t> samples;
  } cases[] = {
      {"English sentence", kEn, {{"mode", "sentence"}, {"refText", "hello world"}}, json::object(), *speech_},
      {"English real-time sentence",
       kEn,
       {{"mode", "sentence"}, {"refText", "hello world"}},
       {{"realtime", true}},
       *speech_},
      {"Mandarin sentence", kZh, {{"mode", "sentence"}, {"refText", "你好"}}, json::object(), *speech_},
      // Half a second of noise within +-20: below the silence threshold
      // (50) however it is cut, so the take holds no speech.
      {"near-silence", kEn, {{"mode", "sentence"}, {"refText", "hello world"}}, json::object(), fx::noise(8000, 20, 7)},
  };
  for (const Case& c : cases) {
    const std::vector<char> pcm = bytes_of(c.samples, 0, c.samples.size());
    std::string first;
    for (size_t size : {640, 4000, 4001, 997}) {
      reset(c.tag, c.params, c.top);
      const Reply r = take_in_packets(c.tag, pcm, size);
      if (first.empty()) {
        first = r.text;
        const json& result = r.body["result"];
        // waveTime counts every sample: the take's length in whole ms.
        const uint64_t ms = c.samples.size() * 1000 / 16000;
        if (std::string(c.name) == "near-silence") {
          EXPECT_EQ(r.rc, pev::kErrNotReady) << r.text.substr(0, 300);
          EXPECT_EQ(r.body["message"], "Audio content is empty.");
        } else {
          EXPECT_EQ(r.rc, pev::kOk) << c.name << " " << r.text.substr(0, 300);
          EXPECT_EQ(result.value("waveTime", uint64_t{0}), ms) << c.name;
        }
        continue;
      }
      EXPECT_EQ(r.text, first) << c.name << " in " << size << "-byte packets";
    }
  }
}

// An odd byte waits for the next packet of its take, not of the next take:
// reset drops it.
TEST_F(Intake, AnOddByteBelongsToItsTake) {
  const std::vector<char> pcm = bytes_of(*speech_, 0, speech_->size());
  reset(kEn, {{"mode", "sentence"}, {"refText", "hello world"}});
  const Reply clean = take_in_packets(kEn, pcm, 640);
  ASSERT_EQ(clean.rc, pev::kOk) << clean.text.substr(0, 300);
  // A take cut short after an odd byte; the next take starts in step.
  reset(kEn, {{"mode", "sentence"}, {"refText", "hello world"}});
  EXPECT_EQ(set_data(data_request(kEn, "take", false, 3), {1, 2, 3}).rc, pev::kOk);
  reset(kEn, {{"mode", "sentence"}, {"refText", "hello world"}});
  EXPECT_EQ(take_in_packets(kEn, pcm, 640).text, clean.text);
}

}  // namespace

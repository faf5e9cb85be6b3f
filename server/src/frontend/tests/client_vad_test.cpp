/*
 * Checks the energy-based speech detector: how packets are cut into overlapping frames, when its
 * sample buffer refuses input, how the smoothed level becomes a flag per frame, and which settings
 * files load. Samples go in through ClientAddWavData, which returns the number of new frames,
 * writes their flags into the caller's ring and carries the unconsumed samples over to the next
 * call.
 */
#include "frontend/client_vad.h"

#include <gtest/gtest.h>

#include <cmath>

#include "test_util.h"
#include "testkit/audio.h"
#include "testkit/frontend_fixtures.h"
#include "testkit/log_capture.h"
#include "tools/common/status.h"

namespace asr {
namespace frontend {
namespace {

namespace fx = fixtures;

// The initialiser is positional, so its values must follow the field order of client_vad_conf_t.
// Windows are 400 samples long and start 160 apart.
client_vad_conf_t conf(int short_len = 16000, int initial = 10, float db = 40.0f, float alfa = 0.9f) {
  return client_vad_conf_t{400, 160, short_len, alfa, initial, db};
}

// A window of exactly 400 samples waits for one more, so 401 give the first frame and 401 + 160 =
// 561 the second. Each frame consumes only its shift: after 561 samples, 561 - 320 = 241 are
// carried.
TEST(ClientVad, FramesNeedOneSampleBeyondTheirWindow) {
  const auto x = fx::noise(2000, 1000.0, 1);
  struct Case {
    int samples, frames;
  } cases[] = {{399, 0}, {400, 0}, {401, 1}, {561, 2}};
  for (const auto& c : cases) {
    Client_Vad vad(conf());
    CircularArray<VadType> ring(100);
    EXPECT_EQ(vad.ClientAddWavData(x.data(), c.samples, 1, 0, ring), c.frames) << c.samples;
    EXPECT_EQ(vad.carried(), c.samples - 160 * c.frames) << c.samples;
  }
}

TEST(ClientVad, OverflowIsRefusedAndTheCarriedSamplesKept) {
  pev::testdata::ToolkitLogCapture log;
  // The buffer holds the window plus this extra length, 500 samples here. With 400 carried, 101
  // more are refused and 100 just fit.
  Client_Vad vad(conf(100));
  CircularArray<VadType> ring(100);
  const auto x = fx::noise(1000, 1000.0, 2);
  EXPECT_EQ(vad.ClientAddWavData(x.data(), 400, 1, 0, ring), 0);
  EXPECT_EQ(vad.carried(), 400);
  EXPECT_EQ(vad.ClientAddWavData(x.data(), 101, 2, 0, ring), pev::kErrFailed);
  EXPECT_EQ(vad.carried(), 400);
  // Taking the log also empties it, so the check at the end sees only what the later calls wrote.
  EXPECT_EQ(log.take(), std::vector<std::string>{"m_raw_wav is overflow."});
  EXPECT_EQ(vad.ClientAddWavData(x.data(), 100, 2, 0, ring), 1);
  // Calls without samples are refused before the buffer is looked at.
  EXPECT_EQ(vad.ClientAddWavData(nullptr, 10, 2, 0, ring), pev::kErrFailed);
  EXPECT_EQ(vad.ClientAddWavData(x.data(), 0, 2, 0, ring), pev::kErrFailed);
  EXPECT_EQ(vad.ClientAddWavData(x.data(), -3, 2, 0, ring), pev::kErrFailed);
  EXPECT_EQ(log.take(), std::vector<std::string>{});
}

TEST(ClientVad, FlagsFollowTheSmoothedLevel) {
  // Without training the first level is (1 - ALFA) * E.
  const double amplitude = 1000.0;
  const double first_db = 10.0 * std::log10(0.1 * amplitude * amplitude);  // 50 dB
  // A sine with peak 1000 * sqrt(2) has a mean square of 1000 * 1000, the energy that first_db
  // assumes.
  const auto loud = fx::tone(16000, 500.0, amplitude * std::sqrt(2.0));
  // The thresholds, 49 and 51 dB, lie on either side of the 50 dB level, so the single frame must
  // flip its flag between them.
  for (float thr : {static_cast<float>(first_db - 1.0), static_cast<float>(first_db + 1.0)}) {
    Client_Vad vad(conf(16000, 0, thr));
    CircularArray<VadType> ring(100);
    ASSERT_EQ(vad.ClientAddWavData(loud.data(), 401, -1, 0, ring), 1);
    EXPECT_EQ(ring[0], thr < first_db ? 1 : 0) << thr;
  }
  // Training frames are silent; loud frames afterwards are speech; a long
  // run of zeros drives the level down to silence.
  Client_Vad vad(conf(16000, 10, 40.0f));
  CircularArray<VadType> ring(1000);
  int at = 0;
  // The running count doubles as the ring position for the next call, so flags of later packets
  // follow the earlier ones.
  at += vad.ClientAddWavData(loud.data(), 16000, 1, at, ring);
  // One frame at 401 samples plus 97 whole shifts in the remaining 15599 make 98.
  ASSERT_EQ(at, 98);
  for (int f = 0; f < 10; ++f) EXPECT_EQ(ring[f], 0) << f;
  for (int f = 10; f < at; ++f) EXPECT_EQ(ring[f], 1) << f;
  const auto zeros = fx::silence(16000);
  const int before = at;
  at += vad.ClientAddWavData(zeros.data(), 16000, 2, at, ring);
  // At 0.9 per frame, a fall from 60 dB to 40 dB takes about 44 frames of zeros, well within the
  // 100 frames this packet adds.
  EXPECT_EQ(ring[at - 1], 0);
  EXPECT_EQ(ring[before], 1);  // the level falls gradually
}

// Each case spoils one key of a valid set, by leaving it out or giving it an unusable value, so a
// refusal can be traced to that key. Sizes have an upper bound as well, as the huge WIN_SIZE
// shows.
TEST(ClientVad, SettingsNeedEveryKeyAndPositiveSizes) {
  const std::string dir = fe_test::scratch_dir("client_conf");
  const fx::KeyValues good = {{"WIN_SIZE", "400"}, {"SHIFT_SIZE", "160"},  {"SHORT_LEN", "3200"},
                              {"ALFA", "0.9"},     {"INITIAL_FNUM", "10"}, {"DB_THRES", "40"}};
  client_vad_conf_t c{};
  ASSERT_EQ(fx::write_conf(dir + "/good.conf", good), 0);
  ASSERT_EQ(load_client_vad_conf(dir.c_str(), "good.conf", &c), 0);
  EXPECT_EQ(c.window, 400);
  EXPECT_EQ(c.extra_buffer, 3200);
  EXPECT_FLOAT_EQ(c.threshold_db, 40.0f);
  struct Case {
    const char* key;
    const char* value;  // null: key left out
  } cases[] = {{"WIN_SIZE", nullptr},  {"DB_THRES", nullptr}, {"WIN_SIZE", "0"},      {"SHIFT_SIZE", "0"},
               {"SHIFT_SIZE", "-160"}, {"SHORT_LEN", "0"},    {"INITIAL_FNUM", "-1"}, {"WIN_SIZE", "99999999"}};
  for (const auto& k : cases) {
    fx::KeyValues entries;
    for (const auto& kv : good) {
      if (kv.first != k.key) {
        entries.push_back(kv);
      } else if (k.value != nullptr) {
        entries.push_back({kv.first, k.value});
      }
    }
    ASSERT_EQ(fx::write_conf(dir + "/bad.conf", entries), 0);
    EXPECT_EQ(load_client_vad_conf(dir.c_str(), "bad.conf", &c), pev::kErrFailed)
        << k.key << "=" << (k.value ? k.value : "(none)");
  }
  EXPECT_EQ(load_client_vad_conf(dir.c_str(), "missing.conf", &c), pev::kErrFailed);
  EXPECT_EQ(load_client_vad_conf(dir.c_str(), "good.conf", nullptr), pev::kErrFailed);
}

}  // namespace
}  // namespace frontend
}  // namespace asr

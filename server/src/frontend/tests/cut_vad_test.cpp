/*
 * Checks how a stream of per-frame speech decisions becomes cut positions, first with scripted
 * decisions and then with a real detector. The scripted tests feed run-length patterns to a
 * tracker and compare the frames at which it reports a cut. The last test passes 160-sample frames
 * through the detector and hands each decision straight to the tracker. Both objects keep state
 * between calls, so frames must arrive in order and each test creates its own.
 */
#include "frontend/cut_vad.h"

#include <gtest/gtest.h>

#include <vector>

#include "speech_fixture.h"
#include "testkit/audio.h"
#include "tools/common/status.h"

namespace asr {
namespace frontend {
namespace {

namespace fx = fixtures;

// Feeds decisions and returns every non-zero result as (frame, cut).
std::vector<std::pair<int, int>> cuts(cut_info_t* r, const std::vector<int>& decisions) {
  std::vector<std::pair<int, int>> out;
  for (size_t i = 0; i < decisions.size(); ++i) {
    const int c = cut_add_vad_activity(r, decisions[i], 0);
    if (c != 0) out.push_back({static_cast<int>(i), c});
  }
  return out;
}

// Expands (decision, count) runs into one decision per frame: {{0, 2}, {1, 1}} gives 0, 0, 1.
std::vector<int> pattern(std::initializer_list<std::pair<int, int>> runs) {
  std::vector<int> d;
  for (const auto& p : runs) d.insert(d.end(), static_cast<size_t>(p.second), p.first);
  return d;
}

TEST(CutTracker, ReportsCutsOnlyAfterLongSilence) {
  using Cuts = std::vector<std::pair<int, int>>;
  // A cut is reported on the first speech frame after more than 30 non-speech frames and lies 30
  // frames before it: 10 speech and 40 silent frames put speech at frame 50, so the cut is 20.
  // With 30 silent frames the position would be 10, yet nothing is reported.
  const struct {
    const char* name;
    std::vector<int> decisions;
    Cuts expected;
  } cases[] = {
      {"31 silent frames", pattern({{0, 31}, {1, 5}}), Cuts{{31, 1}}},
      {"30 silent frames", pattern({{0, 30}, {1, 5}}), Cuts{}},
      {"speech, 40 silent, speech", pattern({{1, 10}, {0, 40}, {1, 3}}), Cuts{{50, 20}}},
      {"speech, 30 silent, speech", pattern({{1, 10}, {0, 30}, {1, 3}}), Cuts{}},
      {"detector errors are not speech", pattern({{0, 20}, {-1, 20}, {1, 2}}), Cuts{{40, 10}}},
  };
  for (const auto& c : cases) {
    cut_info_t* r = cut_info_create();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(cuts(r, c.decisions), c.expected) << c.name;
    EXPECT_EQ(r->frames_seen, static_cast<int>(c.decisions.size())) << c.name;
    cut_info_free(r);
  }
}

TEST(CutTracker, CountsActiveFramesAndKeepsTheStartFlag) {
  cut_info_t* r = cut_info_create();
  ASSERT_NE(r, nullptr);
  // First run: 5 speech frames, the first of which does not count.
  cuts(r, pattern({{1, 5}}));
  EXPECT_EQ(r->active_frames, 4);
  EXPECT_EQ(r->speech_started, 1);
  // The first frame of this run is not counted either, so four speech frames add three: 4 + 3 = 7.
  cuts(r, pattern({{0, 3}, {1, 4}}));
  EXPECT_EQ(r->active_frames, 7);
  const auto c = cuts(r, pattern({{0, 40}, {1, 3}}));
  ASSERT_EQ(c.size(), 1u);
  // Positions count from the tracker's creation, not from the latest batch: 5 + 3 + 4 + 40 = 52 is
  // the frame where speech resumes.
  EXPECT_EQ(r->last_cut, 52 - 30);
  EXPECT_EQ(r->active_frames, 2);  // restarted at the cut
  EXPECT_EQ(r->speech_started, 1);
  EXPECT_EQ(cut_add_vad_activity(nullptr, 1, 0), 0);
  cut_info_free(r);
  cut_info_free(nullptr);
}

TEST(CutDetector, SilenceIsNotSpeechAndBadArgumentsFail) {
  VadInst* vad = simple_vad_create();
  ASSERT_NE(vad, nullptr);
  const auto zeros = fx::silence(160);
  EXPECT_EQ(process_vad(vad, zeros.data()), 0);
  EXPECT_EQ(process_vad(vad, nullptr), pev::kErrFailed);
  EXPECT_EQ(process_vad(nullptr, zeros.data()), pev::kErrFailed);
  simple_vad_free(vad);
  simple_vad_free(nullptr);
}

TEST(CutDetector, CutsThirtyFramesBeforeSpeechAfterLeadingSilence) {
  REQUIRE_SPEECH(speech);
  const int lead = 120;
  auto pcm = fx::noise(lead * 160, 20.0, 21);
  fx::append(pcm, speech.samples);
  VadInst* vad = simple_vad_create();
  ASSERT_NE(vad, nullptr);
  cut_info_t* r = cut_info_create();
  int first_cut = 0;
  int speech_frames = 0;
  // The detector gets a pointer without a length, so a trailing partial frame must be left out.
  for (size_t f = 0; (f + 1) * 160 <= pcm.size(); ++f) {
    const int d = process_vad(vad, pcm.data() + f * 160);
    ASSERT_GE(d, 0);
    speech_frames += d;
    const int c = cut_add_vad_activity(r, d, 0);
    // Zero means no cut, so it can also mark that none has been stored yet.
    if (c != 0 && first_cut == 0) first_cut = c;
  }
  EXPECT_NEAR(first_cut, lead + speech.onset_frame - 30, 10);
  EXPECT_GT(speech_frames, (speech.offset_frame - speech.onset_frame) / 2);
  EXPECT_EQ(r->speech_started, 1);
  cut_info_free(r);
  simple_vad_free(vad);
}

}  // namespace
}  // namespace frontend
}  // namespace asr

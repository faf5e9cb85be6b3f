// Packet intake and the speech-start search, with a detector that hears
// speech where a frame's first sample is at least 1000. Packets are 20 ms
// (320 samples, two 10 ms frames); 0 is quiet and 3000 loud (the energy
// threshold is 100).
#include <gtest/gtest.h>

#include "recogniser/driver/internal.h"
#include "recogniser/driver/tests/scripted.h"
#include "tools/common/status.h"

namespace d2azer {
namespace {

using scripted::constant_pcm;
using scripted::Rig;

constexpr size_t kPacket = 320;

// Feeds `count` packets of one value; returns the non-zero results.
std::vector<int> feed(Rig& rig, size_t count, int16_t value, bool last_at_end = false) {
  std::vector<int> codes;
  for (size_t i = 0; i < count; ++i) {
    const bool last = last_at_end && i + 1 == count;
    const int rc = rig.driver->preprocess("asr", 16000, last, constant_pcm(kPacket, value));
    if (rc != 0) codes.push_back(rc);
  }
  return codes;
}

TEST(PacketIntake, ShortAnswerModesQueueEveryPacketAtOnce) {
  for (const char* mode : {"phoneme", "word", "wordcheck"}) {
    Rig rig;
    rig.reset(mode, {}, 300, 300);
    EXPECT_TRUE(feed(rig, 50, 0).empty()) << mode;  // quiet, and over both limits
    EXPECT_EQ(rig.driver->pend_wav_data_.size(), 50 * kPacket * 2) << mode;
    EXPECT_EQ(rig.detector->calls, 0) << mode;
    EXPECT_EQ(rig.driver->offset_ms_, 0) << mode;
  }
}

TEST(PacketIntake, QuietLeadInIsDroppedUpToTheCut) {
  // Speech from frame 80: the cut is 30 frames before it, at frame 50.
  Rig rig;
  rig.reset("sentence");
  EXPECT_TRUE(feed(rig, 40, 0).empty());
  EXPECT_TRUE(rig.driver->pend_wav_data_.empty());
  EXPECT_TRUE(rig.driver->searching_start_);
  EXPECT_TRUE(feed(rig, 1, 3000).empty());
  EXPECT_FALSE(rig.driver->searching_start_);
  EXPECT_EQ(rig.driver->offset_ms_, 500);
  // From sample 8000 of the 13120 buffered: 300 ms of quiet, then the speech.
  const auto& q = rig.driver->pend_wav_data_;
  ASSERT_EQ(q.size(), (13120u - 8000u) * 2);
  EXPECT_EQ(q[(4800 - 1) * 2], 0);
  EXPECT_EQ(q[4800 * 2], 3000 & 0xff);
  EXPECT_TRUE(rig.driver->vad_pend_wav_data_.empty());
  EXPECT_EQ(rig.driver->vad_pos_, 0);
  EXPECT_EQ(rig.driver->cut_frame_, 0);
}

TEST(PacketIntake, EarlySpeechIsAcceptedAfterTwentyOneSpeechFrames) {
  // Speech from frame 10 gives no cut (too little silence before it); the
  // 21st speech frame after the first is frame 31, in packet 15.
  Rig rig;
  rig.reset("sentence");
  feed(rig, 5, 0);
  feed(rig, 10, 3000);
  EXPECT_TRUE(rig.driver->searching_start_);
  feed(rig, 1, 3000);
  EXPECT_FALSE(rig.driver->searching_start_);
  EXPECT_EQ(rig.driver->offset_ms_, 0);
  EXPECT_EQ(rig.driver->pend_wav_data_.size(), 16 * kPacket * 2);  // the whole buffer
}

TEST(PacketIntake, ACutInAQuietPacketStartsTheSearchOver) {
  Rig rig;
  rig.reset("sentence");
  feed(rig, 20, 0);
  // Frame 40 reads as speech, but the packet's mean energy is 1000^2 / 320.
  std::vector<uint8_t> click = constant_pcm(kPacket, 0);
  click[0] = 1000 & 0xff;
  click[1] = 1000 >> 8;
  EXPECT_EQ(rig.driver->preprocess("asr", 16000, false, click), 0);
  EXPECT_TRUE(rig.driver->searching_start_);
  EXPECT_EQ(rig.driver->offset_ms_, 420);  // the 21 packets dropped
  EXPECT_TRUE(rig.driver->vad_pend_wav_data_.empty());
  EXPECT_EQ(rig.driver->webrtc_vad_cut_.frames_seen, 0);
  EXPECT_TRUE(rig.driver->pend_wav_data_.empty());
  // A fresh tracker: speech right away is accepted after 21 speech frames.
  feed(rig, 11, 3000);
  EXPECT_FALSE(rig.driver->searching_start_);
  EXPECT_EQ(rig.driver->pend_wav_data_.size(), 11 * kPacket * 2);
  EXPECT_EQ(rig.driver->offset_ms_, 420);
}

TEST(PacketIntake, LastPacketWithoutSpeech) {
  const struct {
    const char* name;
    int segment;
    int code;
  } cases[] = {{"first segment: no speech at all", 1, pev::kErrNotReady},
               {"a later segment: its silence tests", 2, pev::kOk}};
  for (const auto& c : cases) {
    Rig rig;
    rig.reset("sentence");
    rig.driver->segment_no_ = c.segment;
    feed(rig, 9, 0);
    EXPECT_EQ(rig.driver->preprocess("asr", 16000, true, constant_pcm(kPacket, 0)), c.code) << c.name;
    EXPECT_FALSE(rig.driver->searching_start_) << c.name;
    EXPECT_EQ(rig.driver->offset_ms_, 200) << c.name;
    EXPECT_TRUE(rig.driver->vad_pend_wav_data_.empty()) << c.name;
  }
}

TEST(PacketIntake, OtherSampleRatesCountAsEmptyPackets) {
  for (int rate : {0, -16000, 8000, 48000}) {
    Rig search;
    search.reset("sentence", {}, 100, 100);
    search.driver->phones_ = {"aa"};
    EXPECT_EQ(search.driver->preprocess("asr", rate, false, constant_pcm(kPacket, 3000)), 0) << rate;
    EXPECT_TRUE(search.driver->vad_pend_wav_data_.empty()) << rate;
    EXPECT_EQ(search.driver->prefix_silence_ms_, 0) << rate;
    EXPECT_EQ(search.driver->preprocess("asr", rate, true, constant_pcm(kPacket, 3000)), pev::kErrNotReady) << rate;

    Rig plain;
    plain.reset("word");
    EXPECT_EQ(plain.driver->preprocess("asr", rate, false, constant_pcm(kPacket, 0)), 0) << rate;
    EXPECT_EQ(plain.driver->pend_wav_data_.size(), kPacket * 2) << rate;  // raw bytes, as given
  }
}

TEST(PacketIntake, SilenceLimitsFireOnceAfterSpeech) {
  // The limits at intake count only once a segment was recognised.
  const struct {
    const char* name;
    int suffix_ms, prefix_ms;
    bool searching;
    std::vector<int> codes;
  } cases[] = {
      {"suffix while searching", 300, 0, true, {pev::kErrSilenceSuffix}},
      {"prefix while searching", 0, 300, true, {pev::kErrSilencePrefix}},
      {"both: the prefix code wins", 300, 300, true, {pev::kErrSilencePrefix}},
      {"suffix after the speech start", 300, 0, false, {pev::kErrSilenceAfterSpeech}},
      {"no limits", 0, 0, true, {}},
      {"no limits after the speech start", 0, 0, false, {}},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.reset("sentence", {}, c.suffix_ms, c.prefix_ms);
    rig.driver->phones_ = {"aa"};
    rig.driver->searching_start_ = c.searching;
    EXPECT_EQ(feed(rig, 100, 0), c.codes) << c.name;
  }
  // Before any segment was recognised nothing fires at intake.
  Rig rig;
  rig.reset("sentence", {}, 300, 300);
  EXPECT_TRUE(feed(rig, 100, 0).empty());
}

TEST(PacketIntake, SoundAfterQueuedAudioContinuesTheSegment) {
  // A word's last 100 ms (ten speech frames, too few for a speech start),
  // then quiet, while the search for the next start runs: behind audio
  // queued again after an end of speech it is that segment's and enters the
  // queue at once with all that follows; with nothing queued it is dropped
  // as before.
  const struct {
    const char* name;
    size_t queued;  // bytes queued again after the end of speech
    size_t quiet;   // quiet packets after the sound
    bool speech;    // a loud packet after them (the cut lies after the sound)
    bool kept;
  } cases[] = {{"then the last packet", 6400, 20, false, true},
               {"then a speech start", 6400, 40, true, true},
               {"nothing queued", 0, 20, false, false}};
  for (const auto& c : cases) {
    Rig rig;
    rig.reset("sentence");
    Process& p = *rig.driver;
    p.segment_no_ = 2;
    p.pend_wav_data_.assign(c.queued, 0);
    feed(rig, 5, 3000);
    EXPECT_EQ(p.searching_start_, !c.kept) << c.name;
    feed(rig, c.quiet, 0, !c.speech);
    if (c.speech) feed(rig, 1, 3000, true);
    const size_t packets = 5 + c.quiet + (c.speech ? 1 : 0);
    if (!c.kept) {
      EXPECT_TRUE(p.pend_wav_data_.empty()) << c.name;
      EXPECT_EQ(p.offset_ms_, static_cast<int64_t>(packets * 20)) << c.name;
      continue;
    }
    const std::vector<uint8_t>& q = p.pend_wav_data_;
    EXPECT_EQ(q.size(), c.queued + packets * kPacket * 2) << c.name;
    if (q.size() != c.queued + packets * kPacket * 2) continue;
    EXPECT_EQ(q[c.queued], 3000 & 0xff) << c.name;
    EXPECT_EQ(q[c.queued + 5 * kPacket * 2 - 1], 3000 >> 8) << c.name;
    EXPECT_EQ(q[c.queued + 5 * kPacket * 2], 0) << c.name;
    EXPECT_TRUE(p.segment_gaps_.empty()) << c.name;
    EXPECT_EQ(p.offset_ms_, 0) << c.name;
  }
}

TEST(PacketIntake, AQuietLastPacketBehindQueuedAudioIsQueued) {
  // The quiet end of a take after audio queued again at an end of speech:
  // the recogniser needs it to hear that audio's last sound to its end.
  Rig rig;
  rig.reset("sentence");
  Process& p = *rig.driver;
  p.segment_no_ = 2;
  p.pend_wav_data_.assign(6400, 0);
  EXPECT_TRUE(feed(rig, 20, 0, true).empty());
  EXPECT_EQ(p.pend_wav_data_.size(), 6400 + 20 * kPacket * 2);
  EXPECT_FALSE(p.searching_start_);
  EXPECT_TRUE(p.vad_pend_wav_data_.empty());
  EXPECT_TRUE(p.segment_gaps_.empty());
  EXPECT_EQ(p.offset_ms_, 0);
}

TEST(PacketIntake, AudioDroppedBehindQueuedAudioShiftsOnlyWhatFollows) {
  Rig rig;
  rig.reset("sentence");
  Process& p = *rig.driver;
  p.offset_ms_ = 700;
  p.pend_wav_data_.assign(6400, 0);  // 200 ms re-queued after an end of speech
  feed(rig, 40, 0);
  feed(rig, 1, 3000);  // cut at frame 50: 500 ms dropped
  EXPECT_EQ(p.offset_ms_, 700);
  ASSERT_EQ(p.segment_gaps_.size(), 1u);
  EXPECT_EQ(p.segment_gaps_[0], (std::pair<uint64_t, int64_t>(6400, 500)));
  // Segment times: the re-queued 200 ms keep their place, later audio lies
  // after the dropped stretch; a span starting at the gap starts after it.
  EXPECT_EQ(driver::input_ms(p, 100, true), 800);
  EXPECT_EQ(driver::input_ms(p, 200, false), 900);
  EXPECT_EQ(driver::input_ms(p, 200, true), 1400);
  EXPECT_EQ(driver::input_ms(p, 300, false), 1500);
  // The segment end moves the time base past the gaps it covers.
  p.duration_ms_ = 400;
  driver::advance_time_base(p, 12800);
  EXPECT_EQ(p.offset_ms_, 700 + 400 + 500);
  EXPECT_TRUE(p.segment_gaps_.empty());
}

}  // namespace
}  // namespace d2azer

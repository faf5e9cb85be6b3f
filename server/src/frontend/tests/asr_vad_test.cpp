#include "frontend/asr_vad.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "speech_fixture.h"
#include "test_util.h"
#include "testkit/audio.h"
#include "testkit/frontend_fixtures.h"

namespace asr {
namespace offline {
namespace {

namespace fx = frontend::fixtures;

constexpr const char* kNotFinal = "{\"final\":false,\"eos_position\":0}";
// Tolerance of detected end points against the energy-measured speech, in
// 10 ms frames.
constexpr int kTolerance = 20;

std::string folder(const std::string& name, const fx::FolderOptions& o = {}) {
  const std::string dir = fe_test::scratch_dir(name);
  EXPECT_EQ(fx::write_model_folder(dir, o), 0);
  return dir;
}

// Low background noise so that "silence" is not digital zero.
std::vector<int16_t> quiet(int samples, uint32_t seed) { return fx::noise(samples, 20.0, seed); }

struct FeedResult {
  int eos = -1;           // eos_position of the first final verdict
  int final_packet = -1;  // packet that returned it
  int packets = 0;
};

// Feeds 20 ms packets as the recogniser driver does (or packets of
// `packet_samples`), stopping at the first final verdict.
FeedResult feed(AsrVad& vad, const std::vector<int16_t>& pcm, bool stop_at_final = true, size_t packet_samples = 320) {
  FeedResult r;
  int packet = 0;
  for (size_t at = 0; at < pcm.size(); at += packet_samples) {
    const int n = static_cast<int>(std::min<size_t>(packet_samples, pcm.size() - at));
    const bool last = at + packet_samples >= pcm.size();
    const std::string v = vad.set_wav_data(pcm.data() + at, n, last ? -(packet + 1) : packet + 1);
    ++packet;
    if (v != kNotFinal && r.eos < 0) {
      EXPECT_EQ(v.rfind("{\"final\":true,\"eos_position\":", 0), 0u) << v;
      r.eos = std::stoi(v.substr(v.find(':', 10) + 1));
      r.final_packet = packet;
      if (stop_at_final) break;
    }
  }
  r.packets = packet;
  return r;
}

int first_flag(const AsrVad& vad, frontend::VadType value) {
  for (int f = 0; f < vad.handed_frames(); ++f) {
    if (vad.decision_ring()[f] == value) return f;
  }
  return -1;
}

TEST(AsrVad, FindsTheEndOfSynthesisedSpeech) {
  REQUIRE_SPEECH(speech);
  const int lead = 100;  // frames of leading silence
  auto pcm = quiet(lead * 160, 1);
  fx::append(pcm, speech.samples);
  fx::append(pcm, quiet(200 * 160, 2));
  AsrVad vad;
  ASSERT_NE(vad.init_frontend(folder("eos"), "frontend.conf"), nullptr);
  vad.reset(450);
  const FeedResult r = feed(vad, pcm);
  const int onset = lead + speech.onset_frame;
  const int offset = lead + speech.offset_frame;
  // The end lies E = 10 frames after the last speech frame.
  ASSERT_GE(r.eos, 0) << "no end of speech found";
  EXPECT_NEAR(r.eos, offset + 10, kTolerance);
  // The verdict comes once the pause exceeded 450 ms (plus the right context
  // and one packet).
  EXPECT_NEAR(r.final_packet * 2, offset + 46, kTolerance);
  // Speech starts A = 5 frames before the onset.
  EXPECT_NEAR(first_flag(vad, frontend::kVadFirstStart), onset - 5, kTolerance);
}

TEST(AsrVad, OnlyEndFlagsMakeTheVerdictFinal) {
  REQUIRE_SPEECH(speech);
  // The end position carries 2 (end), 6 (end with time-out), 4 (time-out
  // only) or 0; the verdict is final for the first two only.
  const struct {
    int do_eos, do_tos;
    frontend::VadType flag;
    bool final;
  } cases[] = {{1, 0, frontend::kVadEnd, true},
               {1, 1, frontend::kVadEndTimeout, true},
               {0, 1, frontend::kVadTimeout, false},
               {0, 0, frontend::kVadSilence, false}};
  const int lead = 50;
  auto pcm = quiet(lead * 160, 22);
  fx::append(pcm, speech.samples);
  fx::append(pcm, quiet(150 * 160, 23));
  for (const auto& c : cases) {
    fx::FolderOptions o;
    o.do_eos = c.do_eos;
    o.do_tos = c.do_tos;
    o.tos_fnum = 45;  // the pause that ends speech (more than 45 frames) also times out
    AsrVad vad;
    ASSERT_NE(vad.init_frontend(folder("end_flags", o), "frontend.conf"), nullptr) << c.do_eos << c.do_tos;
    vad.reset(450);
    const FeedResult r = feed(vad, pcm, false);
    const int expected_end = lead + speech.offset_frame + 10;
    if (c.final) {
      ASSERT_GE(r.eos, 0) << c.do_eos << c.do_tos;
      EXPECT_NEAR(r.eos, expected_end, kTolerance);
      EXPECT_EQ(vad.decision_ring()[r.eos], c.flag);
    } else {
      EXPECT_EQ(r.eos, -1) << c.do_eos << c.do_tos;
      if (c.flag != frontend::kVadSilence) {
        int found = -1;
        for (int f = 0; f < vad.handed_frames() && found < 0; ++f) {
          if (vad.decision_ring()[f] == c.flag) found = f;
        }
        EXPECT_NEAR(found, expected_end, kTolerance);
      }
    }
  }
}

TEST(AsrVad, SilenceAloneNeverEnds) {
  AsrVad vad;
  ASSERT_NE(vad.init_frontend(folder("silence"), "frontend.conf"), nullptr);
  vad.reset(450);
  const FeedResult r = feed(vad, quiet(3 * 16000, 3), false);
  EXPECT_EQ(r.eos, -1);
  EXPECT_EQ(first_flag(vad, frontend::kVadFirstStart), -1);
  EXPECT_EQ(first_flag(vad, frontend::kVadSpeech), -1);
}

TEST(AsrVad, PausesEndSpeechOnlyBeyondTheSilenceLimit) {
  REQUIRE_SPEECH(speech);
  // The sentence cut to its loud frames, so that pauses are exactly known.
  const std::vector<int16_t> core(speech.samples.begin() + speech.onset_frame * 160,
                                  speech.samples.begin() + (speech.offset_frame + 1) * 160);
  const int core_frames = speech.offset_frame - speech.onset_frame + 1;
  const struct {
    int pause_ms;
    int silence_ms;  // max-sentence-silence
    bool ends_in_pause;
  } cases[] = {{250, 600, false}, {900, 450, true}, {500, 1200, false}, {1800, 1200, true}};
  for (const auto& c : cases) {
    const int lead = 50;
    auto pcm = quiet(lead * 160, 4);
    fx::append(pcm, core);
    fx::append(pcm, quiet(c.pause_ms * 16, 5));
    fx::append(pcm, core);
    fx::append(pcm, quiet(200 * 160, 6));
    AsrVad vad;
    ASSERT_NE(vad.init_frontend(folder("pause"), "frontend.conf"), nullptr);
    vad.reset(c.silence_ms);
    const FeedResult r = feed(vad, pcm);
    ASSERT_GE(r.eos, 0) << c.pause_ms;
    const int first_end = lead + core_frames;
    if (c.ends_in_pause) {
      EXPECT_NEAR(r.eos, first_end + 10, kTolerance) << c.pause_ms << "/" << c.silence_ms;
    } else {
      // Bridged: the first end lies after the second sentence began.
      EXPECT_GT(r.eos, first_end + c.pause_ms / 10) << c.pause_ms << "/" << c.silence_ms;
    }
  }
}

TEST(AsrVad, SilenceLimitsBeyondTheRingLengthStillEndSpeech) {
  REQUIRE_SPEECH(speech);
  // A 35 s limit: the pause stays open for longer than the 3000-frame rings
  // hold, and its end flag lies 3500 frames behind the newest frame.
  const int lead = 50;
  const int limit_frames = 3500;
  auto pcm = quiet(lead * 160, 20);
  fx::append(pcm, speech.samples);
  fx::append(pcm, quiet((limit_frames + 300) * 160, 21));
  AsrVad vad;
  ASSERT_NE(vad.init_frontend(folder("long_limit"), "frontend.conf"), nullptr);
  vad.reset(limit_frames * 10);
  // One-second packets keep the run short.
  const FeedResult r = feed(vad, pcm, true, 16000);
  const int offset = lead + speech.offset_frame;
  ASSERT_GE(r.eos, 0) << "no end of speech found";
  EXPECT_NEAR(r.eos, offset + 10, kTolerance);
  // Not before the pause exceeded the limit.
  EXPECT_GE(r.final_packet * 100, offset + limit_frames);
}

TEST(AsrVad, ResetClearsThePreviousUtterance) {
  REQUIRE_SPEECH(speech);
  auto pcm = quiet(50 * 160, 7);
  fx::append(pcm, speech.samples);
  fx::append(pcm, quiet(100 * 160, 8));
  AsrVad vad;
  ASSERT_NE(vad.init_frontend(folder("reset"), "frontend.conf"), nullptr);
  vad.reset(450);
  ASSERT_GE(feed(vad, pcm).eos, 0);
  // The energy detector flagged the speech; those flags must not outlive
  // the utterance (the last frame of a final packet may read one it did
  // not write).
  int energy_flags = 0;
  for (int f = 0; f < AsrVad::kRingFrames; ++f) energy_flags += vad.energy_ring()[f] != 0;
  ASSERT_GT(energy_flags, 0);
  vad.reset(450);
  EXPECT_EQ(vad.packet_number(), 0);
  EXPECT_EQ(vad.handed_frames(), 0);
  for (int f = 0; f < AsrVad::kRingFrames; ++f) ASSERT_EQ(vad.decision_ring()[f], 0) << f;
  for (int f = 0; f < AsrVad::kRingFrames; ++f) ASSERT_EQ(vad.energy_ring()[f], 0) << f;
  // The next utterance starts with speech: nothing of the old one ends it.
  std::vector<int16_t> start(speech.samples.begin() + speech.onset_frame * 160,
                             speech.samples.begin() + (speech.onset_frame + 60) * 160);
  const FeedResult r = feed(vad, start, false);
  EXPECT_EQ(r.eos, -1);
}

TEST(AsrVad, PacketNumberingAndTheLastPacket) {
  AsrVad vad;
  ASSERT_NE(vad.init_frontend(folder("numbering"), "frontend.conf"), nullptr);
  vad.reset(450);
  const auto pcm = quiet(3200, 9);
  // An empty ordinary packet changes nothing.
  EXPECT_EQ(vad.set_wav_data(pcm.data(), 0, 1), kNotFinal);
  EXPECT_EQ(vad.packet_number(), 0);
  EXPECT_EQ(vad.set_wav_data(pcm.data(), 320, 1), kNotFinal);
  EXPECT_EQ(vad.set_wav_data(pcm.data() + 320, 320, 2), kNotFinal);
  EXPECT_EQ(vad.packet_number(), 2);
  // An empty last packet still closes the utterance (8 zero samples).
  EXPECT_EQ(vad.set_wav_data(nullptr, 0, -3), kNotFinal);
  EXPECT_EQ(vad.packet_number(), -3);
  const int frames = vad.feature_frames();
  EXPECT_EQ(frames, (640 + 8 - 400) / 160 + 1);
  // Packets after the last one are ignored until the next reset.
  EXPECT_EQ(vad.set_wav_data(pcm.data(), 320, 4), kNotFinal);
  EXPECT_EQ(vad.extract_feature(pcm.data(), 320, false), "last packet already called.");
  EXPECT_EQ(vad.feature_frames(), frames);
  EXPECT_EQ(vad.packet_number(), -3);
  // Bad input never crashes.
  vad.reset(450);
  EXPECT_EQ(vad.set_wav_data(nullptr, 320, 1), kNotFinal);
  EXPECT_EQ(vad.set_wav_data(pcm.data(), -5, 1), kNotFinal);
  EXPECT_EQ(vad.packet_number(), 0);
}

TEST(AsrVad, DisabledVoiceActivityNeverEnds) {
  REQUIRE_SPEECH(speech);
  fx::FolderOptions o;
  o.do_vad = false;
  AsrVad vad;
  ASSERT_NE(vad.init_frontend(folder("novad", o), "frontend.conf"), nullptr);
  EXPECT_FALSE(vad.frontend()->vad);
  EXPECT_FALSE(vad.frontend()->client_vad);
  vad.reset(450);
  auto pcm = speech.samples;
  fx::append(pcm, quiet(200 * 160, 10));
  EXPECT_EQ(feed(vad, pcm, false).eos, -1);
  for (int f = 0; f < vad.handed_frames(); ++f) ASSERT_EQ(vad.decision_ring()[f], 1) << f;
}

TEST(AsrVad, OversizedPacketsArePiecedWithoutOverrun) {
  REQUIRE_SPEECH(speech);
  // 60 s in one last packet: six thousand frames, twice the rings.
  auto pcm = quiet(200 * 160, 11);
  fx::append(pcm, speech.samples);
  pcm.resize(960000, 0);
  fx::mix(pcm, quiet(960000, 12));
  AsrVad vad;
  ASSERT_NE(vad.init_frontend(folder("huge"), "frontend.conf"), nullptr);
  vad.reset(450);
  const std::string v = vad.set_wav_data(pcm.data(), static_cast<int>(pcm.size()), -1);
  EXPECT_EQ(vad.feature_frames(), (960000 - 400) / 160 + 1);
  EXPECT_EQ(vad.handed_frames(), vad.feature_frames());
  // The end of speech read while the pieces went through is reported.
  const std::string prefix = "{\"final\":true,\"eos_position\":";
  ASSERT_EQ(v.rfind(prefix, 0), 0u) << v;
  EXPECT_NEAR(std::stoi(v.substr(prefix.size())), 200 + speech.offset_frame + 10, kTolerance);
}

TEST(AsrVad, ToneFeaturesStreamTheSameAsOnePacket) {
  REQUIRE_SPEECH(speech);
  fx::FolderOptions o;
  o.tone = true;
  const std::string dir = folder("tone", o);
  auto pcm = quiet(30 * 160, 13);
  fx::append(pcm, speech.samples);
  fx::append(pcm, quiet(30 * 160 + 77, 14));
  AsrVad streamed, whole;
  ASSERT_NE(streamed.init_frontend(dir, "frontend.conf"), nullptr);
  ASSERT_NE(whole.init_frontend(dir, "frontend.conf"), nullptr);
  ASSERT_TRUE(streamed.frontend()->tone);
  streamed.reset(450);
  whole.reset(450);
  feed(streamed, pcm, false);
  whole.set_wav_data(pcm.data(), static_cast<int>(pcm.size()), -1);
  const int frames = (static_cast<int>(pcm.size()) - 400) / 160 + 1;
  EXPECT_EQ(streamed.feature_frames(), frames);
  EXPECT_EQ(whole.feature_frames(), frames);
  // Tone values are padded up to the feature frames at the end.
  EXPECT_EQ(streamed.tone_frames(), frames);
  EXPECT_EQ(whole.tone_frames(), frames);
  int voiced_like = 0;
  for (int i = 0; i < 71 * frames; ++i) {
    ASSERT_NEAR(streamed.feature_ring()[i], whole.feature_ring()[i], 1e-4) << "frame " << i / 71 << " value " << i % 71;
    if (i % 71 == 69 && streamed.feature_ring()[i] != 1e-8f) ++voiced_like;
  }
  EXPECT_GT(voiced_like, 10);  // the pitch track moved away from its resting value
}

TEST(AsrVad, LongSilenceRestartsTheRunningNormalisation) {
  REQUIRE_SPEECH(speech);
  auto pcm = quiet(30 * 160, 16);
  fx::append(pcm, speech.samples);
  fx::append(pcm, quiet(150 * 160, 17));
  fx::append(pcm, speech.samples);
  // 100 ms packets: long enough for a run of silent decisions in one packet.
  auto run = [&](int mode) {
    fx::FolderOptions o;
    o.do_reset_cms = mode;
    auto vad = std::make_unique<AsrVad>();
    EXPECT_NE(vad->init_frontend(folder("cms_reset_" + std::to_string(mode), o), "frontend.conf"), nullptr);
    vad->reset(450);
    int packet = 0;
    for (size_t at = 0; at < pcm.size(); at += 1600, ++packet) {
      const int n = static_cast<int>(std::min<size_t>(1600, pcm.size() - at));
      vad->set_wav_data(pcm.data() + at, n, at + 1600 >= pcm.size() ? -(packet + 1) : packet + 1);
    }
    return vad;
  };
  const auto off = run(0), on = run(1), again = run(2);
  ASSERT_EQ(off->feature_frames(), on->feature_frames());
  // The first packet never restarts it (8 frames from 1600 samples); after
  // the long silence the frames differ, and recomputing the packet's frames
  // changes them once more.
  const int silence_start = 30 + speech.offset_frame + 30;
  for (int i = 0; i < 71 * 8; ++i) {
    ASSERT_EQ(off->feature_ring()[i], on->feature_ring()[i]) << i;
  }
  int differ_on = 0, differ_again = 0;
  for (int i = 71 * silence_start; i < 71 * off->feature_frames(); ++i) {
    differ_on += off->feature_ring()[i] != on->feature_ring()[i] ? 1 : 0;
    differ_again += on->feature_ring()[i] != again->feature_ring()[i] ? 1 : 0;
  }
  EXPECT_GT(differ_on, 71 * 50);
  EXPECT_GT(differ_again, 0);
}

TEST(AsrVad, ShortPacketsNeverRestartTheRunningNormalisation) {
  REQUIRE_SPEECH(speech);
  // A restart needs a silent run of at least six decided frames in one
  // packet; 50 ms packets decide five frames at a time.
  auto pcm = quiet(30 * 160, 24);
  fx::append(pcm, speech.samples);
  fx::append(pcm, quiet(150 * 160, 25));
  auto run = [&](int mode) {
    fx::FolderOptions o;
    o.do_reset_cms = mode;
    auto vad = std::make_unique<AsrVad>();
    EXPECT_NE(vad->init_frontend(folder("cms_short_" + std::to_string(mode), o), "frontend.conf"), nullptr);
    vad->reset(450);
    feed(*vad, pcm, false, 800);
    return vad;
  };
  const auto off = run(0), on = run(1);
  ASSERT_EQ(off->feature_frames(), on->feature_frames());
  ASSERT_GT(off->feature_frames(), 200);
  for (int i = 0; i < 71 * off->feature_frames(); ++i) ASSERT_EQ(off->feature_ring()[i], on->feature_ring()[i]) << i;
}

TEST(AsrVad, MissingOrBadSettingsGiveNoFrontEnd) {
  AsrVad vad;
  EXPECT_EQ(vad.init_frontend("/nonexistent", "frontend.conf"), nullptr);
  vad.reset(450);
  const auto pcm = quiet(3200, 15);
  EXPECT_EQ(vad.set_wav_data(pcm.data(), 3200, 1), kNotFinal);
  fx::FolderOptions o;
  o.extra_fbank = {{"CMSMODE", "3"}};
  EXPECT_EQ(vad.init_frontend(folder("badcms", o), "frontend.conf"), nullptr);
}

}  // namespace
}  // namespace offline
}  // namespace asr

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "postprocess/detection/audio_info.h"
#include "postprocess/detection/contours.h"
#include "postprocess/detection/pre_detection.h"
#include "testkit/audio.h"
#include "word_fixtures.h"

namespace pev {
namespace post {
namespace {

namespace fx = asr::frontend::fixtures;
using fixtures::phone;
using fixtures::word_of;

std::vector<int16_t> scaled(std::vector<int16_t> x, double gain) {
  for (int16_t& v : x) v = static_cast<int16_t>(std::lround(v * gain));
  return x;
}

TEST(Amplification, ShiftsToFifteenBits) {
  struct Case {
    const char* name;
    std::vector<int16_t> in;
    int shift;
    int16_t peak;
  } cases[] = {
      {"peak 1000 (10 bits): shift 5", {1000, -500, 3}, 5, 32000},
      {"peak 20000: unchanged", {20000, -7}, 0, 20000},
      {"peak 16384: unchanged", {-16384, 100}, 0, 16384},
      {"-32768 counts as 32768", {-32768, 5}, 0, 32767},
      {"peak 1: shift 14", {1, -1, 0}, 14, 16384},
      {"silence", {0, 0, 0}, 15, 0},
      {"empty", {}, 15, 0},
  };
  for (const Case& c : cases) {
    std::vector<int16_t> out = {42};  // appended to
    int16_t peak = -1;
    PreDetection::amplify_wav_data(out, c.in, peak, 32767, false);
    ASSERT_EQ(out.size(), c.in.size() + 1) << c.name;
    EXPECT_EQ(out[0], 42) << c.name;
    for (size_t i = 0; i < c.in.size(); ++i) EXPECT_EQ(out[i + 1], c.in[i] * (1 << c.shift)) << c.name;
    EXPECT_EQ(peak, c.peak) << c.name;
  }
}

TEST(EnergyTrack, FramesAndValues) {
  struct Case {
    const char* name;
    size_t samples;
    size_t frames;  // (N - 400) / 160 + 1
  } cases[] = {{"399 samples", 399, 0},
               {"400 samples", 400, 1},
               {"559 samples", 559, 1},
               {"560 samples", 560, 2},
               {"one second", 16000, 98}};
  for (const Case& c : cases) {
    const auto x = fx::noise(static_cast<int>(c.samples), 1000.0, 3);
    std::vector<float> energy = {1.0f};
    const uint64_t count = c.samples;
    EXPECT_EQ(PreDetection::get_energy_by_wav(energy, x.data(), count), 0);
    EXPECT_EQ(energy.size(), c.frames) << c.name;
  }
  // A constant frame has variance 0 and value 0; alternating +-100 has
  // variance 10000, value ln 10000.
  std::vector<int16_t> constant(400, 1234), square(400);
  for (size_t i = 0; i < square.size(); ++i) square[i] = i % 2 == 0 ? 100 : -100;
  std::vector<float> energy;
  const uint64_t count = 400;
  PreDetection::get_energy_by_wav(energy, constant.data(), count);
  EXPECT_EQ(energy, (std::vector<float>{0.0f}));
  PreDetection::get_energy_by_wav(energy, square.data(), count);
  ASSERT_EQ(energy.size(), 1u);
  EXPECT_NEAR(energy[0], std::log(10000.0f), 1e-5);
}

TEST(PitchShift, RaisesAToneByFiveSemitones) {
  const auto x = fx::tone(16000, 200.0, 8000.0);
  std::vector<int16_t> shifted(x.size());
  int16_t peak = 8000;
  PreDetection::pitch_shift(5, x.data(), static_cast<int>(x.size()), shifted.data(), peak);
  std::vector<float> pitch;
  int16_t unused_peak = 0;  // tracked without a further shift
  PreDetection::get_pitch_by_wav(pitch, shifted, unused_peak);
  ASSERT_GT(pitch.size(), 40u);
  // 200 Hz * 2^(5/12) = 267 Hz; the last frames read the silent tail.
  for (size_t k = 5; k + 10 < pitch.size(); ++k) EXPECT_NEAR(pitch[k], 267.0, 267.0 * 0.03) << k;
}

TEST(PitchShift, SaturatesAndHandlesSilence) {
  // The shift changes the harmonics' phases, so a near-full-scale harmonic
  // signal (peak about 25600) comes out about a third higher: held at the
  // 16-bit rails, never wrapped round.
  const auto x = scaled(fx::harmonic(8000, 220.0, 8, 32000.0), 1.3);
  int16_t peak = 0;
  for (int16_t v : x) peak = std::max<int16_t>(peak, static_cast<int16_t>(std::abs(v)));
  std::vector<int16_t> out(x.size());
  PreDetection::pitch_shift(5, x.data(), static_cast<int>(x.size()), out.data(), peak);
  int rails = 0;
  for (int16_t v : out) rails += v == 32767 || v == -32768;
  EXPECT_GT(rails, 0);
  // The output lags the vocoder buffer by 512 samples, and the buffer past
  // the input holds zeros: the last 512 output samples are silence.
  const auto quiet = fx::tone(2000, 300.0, 100.0);
  std::vector<int16_t> tail(quiet.size());
  int16_t quiet_peak = 100;
  PreDetection::pitch_shift(5, quiet.data(), static_cast<int>(quiet.size()), tail.data(), quiet_peak);
  for (size_t i = tail.size() - 512; i < tail.size(); ++i) EXPECT_EQ(tail[i], 0) << i;
  EXPECT_NE(tail[tail.size() - 600], 0);
  // A zero peak copies the input.
  std::vector<int16_t> copy(quiet.size());
  int16_t zero = 0;
  PreDetection::pitch_shift(5, quiet.data(), static_cast<int>(quiet.size()), copy.data(), zero);
  EXPECT_EQ(copy, quiet);
}

TEST(PitchByWav, ShiftsMostlySilentRecordingsOnce) {
  // A short 150 Hz tone in two seconds of silence: under 30 % voiced, so
  // the audio is shifted up five semitones and tracked again (200 Hz).
  auto x = fx::silence(14000);
  fx::append(x, fx::tone(6000, 150.0, 8000.0));
  fx::append(x, fx::silence(12000));
  std::vector<int16_t> amplified;
  int16_t peak = 0;
  PreDetection::amplify_wav_data(amplified, x, peak, 32767, false);
  const std::vector<int16_t> before = amplified;
  std::vector<float> pitch;
  ASSERT_EQ(PreDetection::get_pitch_by_wav(pitch, amplified, peak), 0);
  EXPECT_NE(amplified, before);  // shifted in place
  ASSERT_EQ(pitch.size(), (x.size() - 1100) / 160 + 1);
  // 150 Hz * 2^(5/12) = 200 Hz; the frames at the tone's edges mix it with
  // silence and are left out.
  std::vector<float> voiced;
  for (float v : pitch) {
    if (v > 0.0f) voiced.push_back(v);
  }
  ASSERT_GT(voiced.size(), 20u);
  for (size_t k = 1; k + 1 < voiced.size(); ++k) EXPECT_NEAR(voiced[k], 200.0, 4.0) << k;
}

TEST(PitchByWav, KeepsWellVoicedAndSilentRecordings) {
  auto voiced = fx::tone(8000, 150.0, 8000.0);
  const auto before = voiced;
  int16_t peak = 8000;
  std::vector<float> pitch;
  PreDetection::get_pitch_by_wav(pitch, voiced, peak);
  EXPECT_EQ(voiced, before);
  for (float v : pitch) EXPECT_NEAR(v, 150.0, 1.5);

  // All-zero audio has peak 0 and is never shifted.
  std::vector<int16_t> zeros(8000, 0);
  int16_t zero_peak = 0;
  PreDetection::get_pitch_by_wav(pitch, zeros, zero_peak);
  EXPECT_EQ(zeros, std::vector<int16_t>(8000, 0));
  EXPECT_EQ(pitch.size(), (8000u - 1100) / 160 + 1);
  for (float v : pitch) EXPECT_EQ(v, 0.0f);

  // Too short for a frame: an empty track and no shift.
  std::vector<int16_t> short_take = fx::tone(1000, 150.0, 8000.0);
  const auto short_before = short_take;
  PreDetection::get_pitch_by_wav(pitch, short_take, peak);
  EXPECT_TRUE(pitch.empty());
  EXPECT_EQ(short_take, short_before);
}

// The track of a sentence's span of an amplified take, from the frames the
// store analysed while the samples arrived, equals get_pitch_by_wav of the
// span's copy: well voiced, mostly silent (shifted and tracked again),
// silent, and without a store or with a store of another take.
TEST(PitchOfSpan, FromStoredFramesAsFromTheSpan) {
  std::vector<int16_t> take = fx::noise(4000, 20.0, 3);
  fx::append(take, fx::harmonic(16000, 140.0, 4, 900.0));
  fx::append(take, fx::silence(20000));
  fx::append(take, fx::tone(3000, 150.0, 700.0));
  fx::append(take, fx::silence(17000));
  fx::append(take, fx::noise(8000, 400.0, 4));
  std::vector<int16_t> amplified;
  int16_t peak = 0;
  PreDetection::amplify_wav_data(amplified, take, peak, 32767, false);
  ASSERT_NE(amplified, take);  // the take was amplified
  PPitcher::FrameStore store;
  for (size_t at = 0; at < take.size(); at += 320)
    store.append(take.data() + at, std::min<size_t>(320, take.size() - at));
  PPitcher::FrameStore other;
  const std::vector<int16_t> other_take = fx::tone(take.size(), 200.0, 800.0);
  other.append(other_take.data(), other_take.size());
  struct Case {
    const char* name;
    const PPitcher::FrameStore* store;
    size_t begin, end;
  };
  const Case cases[] = {
      {"well voiced sentence", &store, 160 * 25, 160 * 125},
      {"mostly silent sentence: shifted", &store, 160 * 125, 160 * 375},
      {"silent sentence", &store, 160 * 150, 160 * 240},
      {"whole take", &store, 0, take.size()},
      {"no store", nullptr, 160 * 25, 160 * 125},
      {"store of another take", &other, 160 * 25, 160 * 125},
  };
  for (const Case& c : cases) {
    std::vector<int16_t> window(amplified.begin() + static_cast<std::ptrdiff_t>(c.begin),
                                amplified.begin() + static_cast<std::ptrdiff_t>(c.end));
    int16_t expected_peak = peak, got_peak = peak;
    std::vector<float> expected, got;
    PreDetection::get_pitch_by_wav(expected, window, expected_peak);
    const std::vector<int16_t> before = amplified;
    ASSERT_EQ(PreDetection::get_pitch_of_span(got, c.store, take, amplified, c.begin, c.end, got_peak), 0) << c.name;
    EXPECT_EQ(got, expected) << c.name;
    EXPECT_EQ(got_peak, expected_peak) << c.name;
    EXPECT_EQ(amplified, before) << c.name;
  }
}

TEST(AudioInfo, QualityTips) {
  // Clean speech-like audio: a faint noise lead (the noise estimate comes
  // from the first 100 ms), then a loud harmonic signal.
  auto loud = fx::noise(3200, 20.0, 4);
  fx::append(loud, fx::harmonic(32000, 180.0, 4, 6000.0));
  fx::mix(loud, fx::noise(static_cast<int>(loud.size()), 20.0, 5));
  auto clipped = loud;
  for (size_t i = 0; i < clipped.size(); i += 9) clipped[i] = i % 2 == 0 ? 32767 : -32767;  // 11 %
  struct Case {
    const char* name;
    std::vector<int16_t> pcm;
    bool edge;
    const char* tip;
  } cases[] = {
      {"empty", {}, false, "90003"},
      {"empty with the edge flag", {}, true, "90003"},
      {"3000 samples", std::vector<int16_t>(loud.begin() + 3200, loud.begin() + 6200), false, "90002"},
      // Under five SNR frames: the estimate is 0, but the length decides first.
      {"1500 samples", std::vector<int16_t>(loud.begin() + 3200, loud.begin() + 4700), false, "90002"},
      {"11 % clipped", clipped, false, "90004"},
      {"all -32768", std::vector<int16_t>(8000, -32768), false, "90004"},
      {"quiet", scaled(loud, 0.005), false, "90003"},
      {"edge flag on clean audio", loud, true, "90001"},
      {"clean audio keeps its tip", loud, false, "00000"},
      {"noisy",
       [&] {
         auto x = loud;
         fx::mix(x, fx::noise(static_cast<int>(x.size()), 4000.0, 9));
         return x;
       }(),
       false, "90005"},
  };
  for (Case& c : cases) {
    AudioInfo info;
    get_audio_info(info, c.pcm, c.edge);
    EXPECT_EQ(info.tip_id, c.tip) << c.name << " snr " << info.snr << " volume " << info.volume;
    EXPECT_GE(info.snr, -20.0f) << c.name;
    EXPECT_LE(info.snr, 60.0f) << c.name;
  }
}

TEST(AudioInfo, NumbersOfKnownSignals) {
  bool flag = false;
  AudioInfo empty;
  get_audio_info(empty, {}, flag);
  EXPECT_EQ(empty.snr, 0.0f);
  EXPECT_EQ(empty.clip, 0.0f);
  EXPECT_EQ(empty.volume, 0.0f);

  AudioInfo full;
  get_audio_info(full, std::vector<int16_t>(8000, -32768), flag);
  EXPECT_EQ(full.volume, 90.0f);  // 20 log10(32768 / 32768) + 90
  EXPECT_EQ(full.clip, 1.0f);

  AudioInfo half;
  get_audio_info(half, std::vector<int16_t>(8000, 16384), flag);
  EXPECT_NEAR(half.volume, 90.0 + 20.0 * std::log10(0.5), 1e-4);
  EXPECT_EQ(half.clip, 0.0f);

  AudioInfo silence;
  get_audio_info(silence, std::vector<int16_t>(8000, 0), flag);
  EXPECT_EQ(silence.volume, 0.0f);
  EXPECT_EQ(silence.snr, 0.0f);  // no energy either way

  // Under five frames (1600 samples) the estimate is 0.
  EXPECT_EQ(audioprocess::SNR_singlech(fx::tone(1599, 200.0, 5000.0), 16000, 7, 0.5f), 0.0f);
}

TEST(AudioInfo, SnrRisesWithTheTrueSnr) {
  // Half a second of noise, then a tone in the same noise: the estimate must
  // rise as the tone gets louder against it.
  float previous = -1000.0f;
  for (double amplitude : {300.0, 1000.0, 3000.0, 9000.0}) {
    auto x = fx::noise(8000, 300.0, 17);
    auto speech = fx::tone(24000, 220.0, amplitude);
    fx::mix(speech, fx::noise(24000, 300.0, 18));
    fx::append(x, speech);
    const float snr = audioprocess::SNR_singlech(x, 16000, 7, 0.5f);
    EXPECT_GT(snr, previous) << amplitude;
    previous = snr;
  }
}

TEST(AudioInfo, SnrWindow) {
  // Noise everywhere except a loud tone in samples 16000 .. 63999: the
  // estimate over that window differs from the one over all samples.
  auto pcm = fx::noise(96000, 500.0, 21);
  auto tone = fx::tone(48000, 200.0, 9000.0);
  std::copy(tone.begin(), tone.end(), pcm.begin() + 16000);
  const std::vector<int16_t> window(pcm.begin() + 16000, pcm.begin() + 64000);
  const float on_window = audioprocess::SNR_singlech(window, 16000, 7, 0.5f);
  const float on_all = audioprocess::SNR_singlech(pcm, 16000, 7, 0.5f);
  ASSERT_NE(on_window, on_all);
  auto snr_with = [&](uint64_t start, uint64_t end) {
    AudioInfo info;
    bool flag = false;
    get_audio_info(info, pcm, flag, &start, &end);
    return info.snr;
  };
  auto clamped = [](float v) { return std::min(60.0f, std::max(-20.0f, v)); };
  EXPECT_EQ(snr_with(16000, 80000), clamped(on_window));  // span 64000 > 48000: 16000 .. 63999
  EXPECT_EQ(snr_with(16000, 48000), clamped(on_all));     // span 32000: every sample
  EXPECT_EQ(snr_with(80000, 16000), clamped(on_all));     // end before start: a short span
  // Without word times the span is the whole take, so the first 48000
  // samples are used.
  const std::vector<int16_t> head(pcm.begin(), pcm.begin() + 48000);
  AudioInfo info;
  bool flag = false;
  get_audio_info(info, pcm, flag, nullptr, nullptr);
  EXPECT_EQ(info.snr, clamped(audioprocess::SNR_singlech(head, 16000, 7, 0.5f)));
}

TEST(Transforms, ForwardAndInverse) {
  const float x[6] = {1, -2, 0.5f, 3, 0, -1.5f};
  std::vector<std::complex<float>> spectrum, back;
  audioprocess::fft(spectrum, x, 6);
  ASSERT_EQ(spectrum.size(), 6u);
  for (int k = 0; k < 6; ++k) {
    std::complex<double> direct = 0.0;
    for (int t = 0; t < 6; ++t) direct += static_cast<double>(x[t]) * std::polar(1.0, -2.0 * M_PI * k * t / 6);
    EXPECT_NEAR(spectrum[static_cast<size_t>(k)].real(), direct.real(), 1e-5) << k;
    EXPECT_NEAR(spectrum[static_cast<size_t>(k)].imag(), direct.imag(), 1e-5) << k;
  }
  audioprocess::ifft(back, spectrum.data(), 6);
  for (int t = 0; t < 6; ++t) EXPECT_NEAR(back[static_cast<size_t>(t)].real(), x[t], 1e-5) << t;
}

// Contours: samples 16384 on frames 100 .. 104 and -32768 on 105 .. 109; the
// pitch track starts at the sentence start, frame 100.
class Contours : public ::testing::Test {
 protected:
  void SetUp() override {
    samples.assign(120 * 160, 0);
    for (size_t i = 100 * 160; i < 105 * 160; ++i) samples[i] = 16384;
    for (size_t i = 105 * 160; i < 110 * 160; ++i) samples[i] = -32768;
    sentence.start_time = 100;
    pitch.assign(10, 235.9f);
  }
  // A word with phones over frames 100-104 and 105-109, as one syllable each.
  WordInfo two_phone_word(int err_type) {
    WordInfo w = word_of({phone("h", 100, 105), phone("ay", 105, 110)});
    w.err_type = err_type;
    for (const PhoneInfo& p : w.syllables[0].phones) {
      SyllableInfo s;
      s.phones = {p};
      w.syllables.push_back(s);
    }
    return w;
  }
  std::vector<int16_t> samples;
  std::vector<float> pitch;
  SentInfo sentence;
};

TEST_F(Contours, WordsByErrorType) {
  sentence.words = {two_phone_word(kErrNormal), two_phone_word(kErrDelete), two_phone_word(kErrInsert),
                    two_phone_word(kErrReplace)};
  get_comparison_volume(sentence, samples, "en-US");
  get_comparison_pitch(sentence, pitch, "en-US");
  std::vector<int> word_volume = {50, 50, 50, 50, 50, 100, 100, 100, 100, 100};
  std::vector<int> expected_volume = word_volume;
  expected_volume.insert(expected_volume.end(), 50, 0);  // deleted: 50 zeros; inserted: nothing
  expected_volume.insert(expected_volume.end(), word_volume.begin(), word_volume.end());
  EXPECT_EQ(sentence.volume_contour, expected_volume);
  std::vector<int> expected_pitch(10, 23);  // 235.9 / 10
  expected_pitch.insert(expected_pitch.end(), 50, 0);
  expected_pitch.insert(expected_pitch.end(), 10, 23);
  EXPECT_EQ(sentence.pitch_contour, expected_pitch);
}

TEST_F(Contours, EntriesPerLanguageAndLimits) {
  struct Case {
    const char* name;
    std::string lang;
    size_t values;  // per two-phone word
  } cases[] = {
      {"English walks the syllables", "en-US", 10},
      // Mandarin walks entry 0 and the syllables after it.
      {"Mandarin from entry 0", "zh-cmn-Hans-CN", 20},
      {"other languages use the phone list", "ja-JP", 10},
  };
  for (const Case& c : cases) {
    SentInfo s = sentence;
    s.words = {two_phone_word(kErrNormal)};
    get_comparison_volume(s, samples, c.lang);
    EXPECT_EQ(s.volume_contour.size(), c.values) << c.name;
  }
  // Frames past the samples and the track give 0; a track above 2000 divides
  // by 20.
  SentInfo s = sentence;
  s.words = {word_of({phone("ay", 108, 130)})};
  s.words[0].syllables.push_back(s.words[0].syllables[0]);
  std::vector<float> high(10, 2400.0f);
  get_comparison_volume(s, samples, "en-US");
  get_comparison_pitch(s, high, "en-US");
  ASSERT_EQ(s.volume_contour.size(), 22u);
  EXPECT_EQ(s.volume_contour[0], 100);
  EXPECT_EQ(s.volume_contour[12], 0);  // frame 120: past the samples
  EXPECT_EQ(s.pitch_contour[0], 100);  // 2400 / 20 = 120, clamped
  EXPECT_EQ(s.pitch_contour[2], 0);    // frame 110: past the track
}

}  // namespace
}  // namespace post
}  // namespace pev

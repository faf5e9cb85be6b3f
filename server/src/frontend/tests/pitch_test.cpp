#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "frontend/f0_feature.h"
#include "frontend/f0_interface.h"
#include "frontend/fixtures/audio.h"
#include "test_util.h"

namespace asr {
namespace frontend {
namespace {

namespace fx = fixtures;

// Low background noise before the signal, so the noise-adaptive speech
// decision has something to adapt to.
std::vector<int16_t> after_lead(const std::vector<int16_t>& signal) {
  auto x = fx::noise(4800, 30.0, 3);
  fx::append(x, signal);
  fx::mix(x, fx::noise(static_cast<int>(x.size()), 30.0, 5));
  return x;
}

// Pitch in Hz of every analysed step of the signal (0 = unvoiced), from the
// end of the lead on.
std::vector<double> track(const std::vector<int16_t>& x) {
  f0Feature f;
  f.NewFeature();
  std::vector<double> hz;
  for (size_t i = 0; i + 160 <= x.size(); i += 160) {
    float period = -1.0f;
    f.ProcessAudioFrame(&x[i], &period);
    if (i >= 4800 && period >= 0.0f) hz.push_back(period > 0.0f ? 8000.0 / period : 0.0);
  }
  return hz;
}

TEST(Pitch, MelFilterEdgesFollowTheMelScale) {
  f0Feature f;
  const int c[25] = {2, 4, 6, 8, 11, 13, 16, 19, 22, 26, 30, 34, 38, 43, 48, 54, 60, 66, 73, 81, 89, 97, 107, 117, 128};
  for (int i = 0; i < 23; ++i) {
    int lo = -1, hi = -1;
    for (int k = 0; k <= 128; ++k) {
      if (f.melFilters[i][k] > 0.0f) {
        if (lo < 0) lo = k;
        hi = k;
      }
    }
    EXPECT_EQ(lo, c[i]) << i;
    EXPECT_EQ(hi, c[i + 2]) << i;
    EXPECT_FLOAT_EQ(f.melFilters[i][c[i + 1]], 1.0f) << i;
  }
}

TEST(Pitch, HalfBinInterpolationApproximatesTheDirectTransform) {
  f0Feature f;
  const auto x = fx::harmonic(400, 180.0, 6, 8000.0);
  for (int n = 0; n < 200; ++n) f.samples8k[n] = static_cast<float>(x[static_cast<size_t>(2 * n)]);
  float spectrum[255];
  f.ComputeSpectrum(spectrum);
  double re_sum = spectrum[254];
  for (int k = 1; k <= 127; ++k) re_sum += spectrum[2 * k - 2];
  f.findPitch.DirichletInterpolation(static_cast<float>(re_sum / 128.0), spectrum);
  double peak = 0.0, worst = 0.0;
  for (int k = 0; k < 128; ++k) {
    std::complex<double> direct = 0.0;
    for (int n = 0; n < 200; ++n) {
      direct += static_cast<double>(f.samples8k[n] * f.window[n]) * std::polar(1.0, -2.0 * M_PI * (k + 0.5) * n / 256.0);
    }
    const std::complex<double> got(f0FindPitch::at(f.findPitch.current(), 2 * k + 1));
    peak = std::max(peak, std::abs(direct));
    worst = std::max(worst, std::abs(got - direct));
    // Even positions hold the bins themselves.
    std::complex<double> bin = 0.0;
    for (int n = 0; n < 200; ++n) {
      bin += static_cast<double>(f.samples8k[n] * f.window[n]) * std::polar(1.0, -2.0 * M_PI * k * n / 256.0);
    }
    if (k > 0) {
      EXPECT_LT(std::abs(std::complex<double>(f0FindPitch::at(f.findPitch.current(), 2 * k)) - bin),
                1e-3 * std::abs(bin) + 1.0);
    }
  }
  // Eight kernel terms on each side: a few per cent of the peak at most.
  EXPECT_LT(worst, 0.05 * peak);
}

TEST(Pitch, SpectralPeaksOfToneAndNoise) {
  f0FindPitch p;
  auto peaks_of = [&](const std::vector<int16_t>& x16, int low_band_start) {
    f0Feature f;
    for (int n = 0; n < 200; ++n) f.samples8k[n] = static_cast<float>(x16[static_cast<size_t>(2 * n)]);
    float spectrum[255], power[129];
    f.ComputeSpectrum(spectrum);
    double re_sum = spectrum[254];
    for (int k = 1; k <= 127; ++k) re_sum += spectrum[2 * k - 2];
    power[0] = 0.0f;
    for (int k = 1; k <= 127; ++k) power[k] = spectrum[2 * k - 2] * spectrum[2 * k - 2] + spectrum[2 * k - 1] * spectrum[2 * k - 1];
    power[128] = spectrum[254] * spectrum[254];
    p.ResetFindPitch();
    p.lowBandStart = low_band_start;
    p.DirichletInterpolation(static_cast<float>(re_sum / 128.0), spectrum);
    std::vector<f0Point> out(f0FindPitch::kMaxPeaks);
    out.resize(static_cast<size_t>(p.FindSpectralPeaks(power, out.data())));
    return out;
  };
  const auto tone = peaks_of(fx::tone(400, 200.0, 8000.0), 0);
  ASSERT_FALSE(tone.empty());
  EXPECT_NEAR(tone[0].freq, 200.0, 15.625);
  // A spectrum with a maximum every third half-bin (84 of them) is noise.
  p.ResetFindPitch();
  const double pattern[3] = {1e6, 0.0, 0.5e6};
  std::vector<float> power(129);
  for (int m = 0; m <= 256; ++m) {
    const double v = pattern[m % 3];
    if (m % 2 == 0) {
      power[static_cast<size_t>(m / 2)] = static_cast<float>(v);
    } else {
      f0FindPitch::at(p.current(), m) = static_cast<float>(std::sqrt(v));
    }
  }
  f0Point buf[f0FindPitch::kMaxPeaks];
  EXPECT_EQ(p.FindSpectralPeaks(power.data(), buf), 0);
  // The same pattern over a third of the spectrum stays below 70 maxima.
  for (int m = 86; m <= 256; ++m) {
    if (m % 2 == 0) {
      power[static_cast<size_t>(m / 2)] = 0.0f;
    } else {
      f0FindPitch::at(p.current(), m) = 0.0f;
    }
  }
  EXPECT_GT(p.FindSpectralPeaks(power.data(), buf), 0);
  const auto high = peaks_of(fx::harmonic(400, 150.0, 10, 8000.0), 19);
  ASSERT_FALSE(high.empty());
  for (const auto& pk : high) EXPECT_GE(pk.freq, 21 * 15.625 - 15.625) << pk.freq;
}

TEST(Pitch, TracksHarmonicSignalsOfKnownPitch) {
  // Harmonic signals and pulse-train vowels: every analysed frame after the
  // first ten within 3 % of the true pitch. Pure tones give a single
  // spectral peak, which the harmonic sieve places only within its 13 %
  // plateau: most frames voiced and within 15 %.
  for (double f0 : {100.0, 150.0, 220.0, 300.0}) {
    const struct {
      const char* kind;
      std::vector<int16_t> signal;
      double tolerance;
      double share;
    } cases[] = {{"harmonic", fx::harmonic(16000, f0, 8, 8000.0), 0.03, 0.95},
                 {"vowel", fx::voiced_vowel(16000, f0, 8000.0), 0.03, 0.95},
                 {"tone", fx::tone(16000, f0, 8000.0), 0.15, 0.6}};
    for (const auto& c : cases) {
      const auto hz = track(after_lead(c.signal));
      ASSERT_GT(hz.size(), 90u);
      int good = 0;
      for (size_t i = 10; i < hz.size(); ++i) good += std::fabs(hz[i] - f0) <= c.tolerance * f0 ? 1 : 0;
      EXPECT_GE(good, c.share * static_cast<double>(hz.size() - 10)) << c.kind << " at " << f0 << " Hz";
    }
  }
}

TEST(Pitch, NoiseIsUnvoiced) {
  for (double amplitude : {300.0, 3000.0, 12000.0}) {
    const auto hz = track(after_lead(fx::noise(16000, amplitude, 23)));
    const auto voiced = std::count_if(hz.begin(), hz.end(), [](double v) { return v > 0.0; });
    EXPECT_LE(voiced, static_cast<long>(hz.size() / 20)) << amplitude;
  }
}

TEST(PitchPreprocess, NoSpeechDuringTheFirstTenFrames) {
  f0Preprocess pre;
  float mel[23];
  for (int frame = 1; frame <= 10; ++frame) {
    for (int i = 0; i < 23; ++i) mel[i] = frame * 1e7f * (i % 3 + 1);
    EXPECT_FALSE(pre.DetectSpeech(mel)) << frame;
    for (int i = 0; i < 23; ++i) EXPECT_GE(pre.channelEnergy()[i], 5000.0f);
  }
  EXPECT_EQ(pre.frameCount(), 10);
}

TEST(PitchPostProcess, RestingValuesAndDelay) {
  const struct {
    int steps, vectors;
  } cases[] = {{13, 0}, {14, 1}, {20, 13}, {27, 27}, {60, 60}};
  for (const auto& c : cases) {
    f0PostProcess post;
    float out[f0PostProcess::kQueueSize];
    int total = 0;
    for (int i = 0; i < c.steps; ++i) {
      post.SmoothPitch(0.0f, -50.0f);
      const int n = post.GetSmoothedPitch(out);
      for (int k = 0; k < 4 * n; ++k) EXPECT_EQ(out[k], 1e-8f);
      total += n;
    }
    const int flush = post.GetFinalDelay();
    EXPECT_EQ(flush, std::min(c.steps, 27));
    for (int i = 0; i < flush; ++i) {
      post.SmoothPitch(0.0f, -50.0f);
      total += post.GetSmoothedPitch(out);
    }
    EXPECT_EQ(total, c.vectors) << c.steps;
  }
}

TEST(PitchPostProcess, InterimPitchRepairsOctavesAndDropsIsolatedFrames) {
  const struct {
    const char* name;
    std::vector<float> periods;  // 19 values, index 10 is judged
    float expected;
  } cases[] = {
      {"half period doubled", {40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 20, 40, 40, 40, 40, 40, 40, 40, 40}, 40.0f},
      {"third tripled", {60, 60, 60, 60, 60, 60, 60, 60, 60, 60, 20, 60, 60, 60, 60, 60, 60, 60, 60}, 60.0f},
      {"steady kept", {40, 41, 40, 41, 40, 41, 40, 41, 40, 41, 40, 41, 40, 41, 40, 41, 40, 41, 40}, 40.0f},
      {"isolated dropped", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 40, 0, 0, 0, 0, 0, 0, 0, 0}, 0.0f},
      {"close pair kept", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 40, 45, 0, 0, 0, 0, 0, 0, 0}, 40.0f},
      {"distant pair dropped", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 40, 60, 0, 0, 0, 0, 0, 0, 0}, 0.0f},
  };
  for (const auto& c : cases) {
    f0PostProcess post;
    float v = -1.0f;
    for (float p : c.periods) v = post.ComputeInterimPitch(p, 20.0f);
    EXPECT_FLOAT_EQ(v, c.expected) << c.name;
  }
}

TEST(PitchPostProcess, QueueNeverOverflows) {
  f0PostProcess post;
  for (int i = 0; i < 1000; ++i) post.SmoothPitch(i % 2 ? 40.0f : 0.0f, 20.0f);
  EXPECT_LE(post.queueCount, f0PostProcess::kQueueSize);
  float out[4];
  EXPECT_EQ(post.GetSmoothedPitch(out, 4), 1);
  EXPECT_EQ(post.queueCount, 0);
}

TEST(ToneInterface, CutsStepsAndWritesToneSlots) {
  pitch_conf_t conf{2, 1.0f};
  f0Interface tone(&conf, 0);
  tone.SetExtDim(69);
  EXPECT_EQ(tone.stride, 71);
  tone.NewToneFeature();
  CircularArray<float> ring(71 * 300);
  ring.fill(-7.0f);
  const auto x = after_lead(fx::voiced_vowel(32000, 130.0, 8000.0));
  int frames = -1;
  // 100-sample pieces: the first only fills the leftover, the second
  // completes one step and keeps 40 samples.
  ASSERT_EQ(tone.ExtractToneFeature(x.data(), 100, ring.at(0), 300, &frames, nullptr, 0, nullptr), 0);
  EXPECT_EQ(tone.leftoverCount, 100);
  ASSERT_EQ(tone.ExtractToneFeature(x.data() + 100, 100, ring.at(0), 300, &frames, nullptr, 0, nullptr), 0);
  EXPECT_EQ(tone.leftoverCount, 40);
  ASSERT_EQ(tone.ExtractToneFeature(x.data() + 200, 120, ring.at(0), 300, &frames, nullptr, 0, nullptr), 0);
  EXPECT_EQ(tone.leftoverCount, 0);
  int written = 0;
  float periods[400];
  int voiced = 0;
  ASSERT_EQ(tone.ExtractToneFeature(x.data() + 320, static_cast<int>(x.size()) - 320, ring.at(0), 300, &frames,
                                    periods, 400, &voiced),
            0);
  written += frames;
  EXPECT_GT(voiced, 0);
  int end = 0;
  ASSERT_EQ(tone.EndToneFeature(ring.at(71LL * written), 300, &end), 0);
  written += end;
  // One vector per step, except the first two steps (window not full yet).
  EXPECT_EQ(written, static_cast<int>(x.size()) / 160 - 2);
  for (int f = 0; f < 300; ++f) {
    for (int d = 0; d < 69; ++d) ASSERT_EQ(ring[71 * f + d], -7.0f) << f << "," << d;
    if (f < written) {
      EXPECT_NE(ring[71 * f + 69], 0.0f);
      EXPECT_NE(ring[71 * f + 69], -7.0f);
    }
  }
  // A full pitch array stops the call.
  tone.NewToneFeature();
  EXPECT_EQ(tone.ExtractToneFeature(x.data(), 1600, ring.at(0), 200, &frames, periods, 2, &voiced), -1);
}

TEST(ToneInterface, NegativePositionsWrapAndDimensionsAreBounded) {
  pitch_conf_t conf{9, 2.0f};
  f0Interface tone(&conf, 0);
  EXPECT_EQ(tone.toneDim, kMaxToneDim);
  tone.SetExtDim(67);
  tone.NewToneFeature();
  CircularArray<float> ring(71 * 10);
  ring.fill(-7.0f);
  const auto x = after_lead(fx::voiced_vowel(8000, 200.0, 8000.0));
  int frames = 0;
  ASSERT_EQ(tone.ExtractToneFeature(x.data(), static_cast<int>(x.size()), ring.at(-71), 1, &frames, nullptr, 0, nullptr),
            0);
  EXPECT_EQ(frames, 1);
  // The single vector lands in the last frame of the ring, scaled by 2.
  for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(ring[71 * 9 + 67 + k], 2e-8f) << k;
  EXPECT_EQ(ring[71 * 9 + 66], -7.0f);
  EXPECT_EQ(tone.ExtractToneFeature(nullptr, 5, ring.at(0), 1, &frames, nullptr, 0, nullptr), -1);
}

TEST(ToneInterface, SettingsNeedBothKeys) {
  const std::string dir = fe_test::scratch_dir("pitch_conf");
  fe_test::write_text(dir + "/ok.conf", "TONE_DIM=2\nTONE_SCALE=0.5\n");
  fe_test::write_text(dir + "/noscale.conf", "TONE_DIM=3\n");
  fe_test::write_text(dir + "/nodim.conf", "TONE_SCALE=0.5\n");
  pitch_conf_t c{-1, -1.0f};
  ASSERT_EQ(load_pitch_conf(dir.c_str(), "ok.conf", &c), 0);
  EXPECT_EQ(c.tone_dim, 2);
  EXPECT_FLOAT_EQ(c.tone_scale, 0.5f);
  pitch_conf_t d{-1, -1.0f};
  EXPECT_EQ(load_pitch_conf(dir.c_str(), "noscale.conf", &d), -1);
  EXPECT_EQ(d.tone_dim, 3);
  pitch_conf_t e{-1, -1.0f};
  EXPECT_EQ(load_pitch_conf(dir.c_str(), "nodim.conf", &e), -1);
  EXPECT_EQ(e.tone_dim, -1);
  EXPECT_EQ(load_pitch_conf(dir.c_str(), "absent.conf", &e), -1);
}

}  // namespace
}  // namespace frontend
}  // namespace asr

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "frontend/f0_feature.h"
#include "frontend/f0_interface.h"
#include "test_util.h"
#include "testkit/audio.h"
#include "testkit/log_capture.h"
#include "tools/common/status.h"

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
      direct +=
          static_cast<double>(f.samples8k[n] * f.window[n]) * std::polar(1.0, -2.0 * M_PI * (k + 0.5) * n / 256.0);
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
    for (int k = 1; k <= 127; ++k)
      power[k] = spectrum[2 * k - 2] * spectrum[2 * k - 2] + spectrum[2 * k - 1] * spectrum[2 * k - 1];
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
  // Harmonic signals and pulse-train vowels: nearly every analysed frame
  // after the first ten within 3 % of the true pitch. A pure tone is a single
  // spectral peak, which fits every pitch F with |f0/F - 1| < 0.126953125
  // equally well; the candidate is the middle of that plateau (cut to the
  // search range), so the tone's frames must lie inside the plateau
  // [f0 / 1.126953125, f0 / 0.873046875], not at f0 itself.
  constexpr double kSieve = 0.126953125;
  for (double f0 : {100.0, 150.0, 220.0, 300.0}) {
    const struct {
      const char* kind;
      std::vector<int16_t> signal;
      double lo, hi;  // accepted pitch range in Hz
    } cases[] = {{"harmonic", fx::harmonic(16000, f0, 8, 8000.0), 0.97 * f0, 1.03 * f0},
                 {"vowel", fx::voiced_vowel(16000, f0, 8000.0), 0.97 * f0, 1.03 * f0},
                 {"tone", fx::tone(16000, f0, 8000.0), f0 / (1.0 + kSieve), f0 / (1.0 - kSieve)}};
    for (const auto& c : cases) {
      const auto hz = track(after_lead(c.signal));
      ASSERT_GT(hz.size(), 90u);
      int good = 0;
      for (size_t i = 10; i < hz.size(); ++i) good += hz[i] >= c.lo && hz[i] <= c.hi ? 1 : 0;
      EXPECT_GE(good, 0.95 * static_cast<double>(hz.size() - 10)) << c.kind << " at " << f0 << " Hz";
    }
  }
}

TEST(Pitch, TrackedPitchNarrowsTheSearch) {
  // A steady voice is tracked from its seventh voiced frame on (six frames
  // in a row within a factor 1.22 of the one before). While the track is
  // held, pitches are searched only within [0.666, 2.2] times it: a drop
  // from 200 to 140 Hz is followed at once, a jump from 100 to 300 Hz only
  // once the track has lapsed (more than two frames without confirmation).
  const struct {
    double from, to;
    bool reachable_while_held;
  } cases[] = {{200.0, 140.0, true}, {100.0, 300.0, false}};
  for (const auto& c : cases) {
    auto x = fx::harmonic(8000, c.from, 8, 8000.0);
    fx::append(x, fx::harmonic(8000, c.to, 8, 8000.0));
    x = after_lead(x);
    f0Feature f;
    f.NewFeature();
    std::vector<double> hz, tracked;
    for (size_t i = 0; i + 160 <= x.size(); i += 160) {
      float period = -1.0f;
      f.ProcessAudioFrame(&x[i], &period);
      if (period < 0.0f) continue;  // not analysed yet
      hz.push_back(period > 0.0f ? 8000.0 / period : 0.0);
      tracked.push_back(f.findPitch.trackedPitch.freq);
    }
    auto near = [](double v, double f0) { return std::fabs(v - f0) <= 0.03 * f0; };
    size_t v0 = 0;
    while (v0 < hz.size() && hz[v0] == 0.0) ++v0;
    ASSERT_LT(v0 + 7, hz.size());
    for (size_t k = v0; k <= v0 + 6; ++k) ASSERT_TRUE(near(hz[k], c.from)) << k;
    for (size_t k = 0; k < v0 + 6; ++k) EXPECT_EQ(tracked[k], 0.0) << k;
    EXPECT_TRUE(near(tracked[v0 + 6], c.from));
    int while_held = 0, after = 0;
    for (size_t k = v0 + 7; k < hz.size(); ++k) {
      const bool held = near(tracked[k - 1], c.from);
      if (held && hz[k] != 0.0) {
        EXPECT_GE(hz[k], 0.666 * tracked[k - 1] * 0.99) << k;
        EXPECT_LE(hz[k], 2.2 * tracked[k - 1] * 1.01) << k;
      }
      if (near(hz[k], c.to)) ++(held ? while_held : after);
    }
    EXPECT_EQ(while_held > 0, c.reachable_while_held) << c.from << " -> " << c.to;
    EXPECT_GT(after, 20) << c.from << " -> " << c.to;
    // The old track outlives its last confirmation by three frames.
    size_t last = 0;
    for (size_t k = v0; k < hz.size(); ++k) {
      if (near(hz[k], c.from) && near(tracked[k], c.from)) last = k;
    }
    ASSERT_LT(last + 4, hz.size());
    EXPECT_TRUE(near(tracked[last + 3], c.from)) << c.from;
    EXPECT_FALSE(near(tracked[last + 4], c.from)) << c.from;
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
  // A quiet first frame sets the noise estimate low; frames 2 to 10 are far
  // louder, so their channel signal-to-noise ratios would pass as speech,
  // but the first ten frames only train. The same kind of jump right after
  // them is speech.
  f0Preprocess pre;
  float mel[23];
  for (int frame = 1; frame <= 11; ++frame) {
    const float level = frame == 1 ? 0.0f : (frame <= 10 ? 1e9f : 1e13f);
    for (int i = 0; i < 23; ++i) mel[i] = level;
    const bool speech = pre.DetectSpeech(mel);
    EXPECT_EQ(speech, frame == 11) << frame;
    for (int i = 0; i < 23; ++i) EXPECT_GE(pre.channelEnergy()[i], 5000.0f);
  }
  EXPECT_EQ(pre.frameCount(), 11);
}

TEST(PitchCandidates, HigherPitchWinsUnlessClearlyBetterOrClose) {
  // Scores follow the harmonic sieve: a peak counts fully for a pitch F when
  // f / F lies within 0.127 of a whole number, half within 0.195.
  const struct {
    const char* name;
    std::vector<f0Point> peaks;  // (index, freq, amp)
    std::vector<float> maxima;   // pitch of each utility maximum
    int result;
    float first, second;  // expected out[0].freq, out[1].freq
  } cases[] = {
      // 400 Hz fits 200 and 100, 300 Hz (weak) only 100: 100 scores 1.0 and
      // 200 scores 0.952, within 0.06, and 100 * 1.17 < 200: 200 stays first.
      {"close scores, far apart", {{-1, 400.0f, 1.0f}, {-1, 300.0f, 0.05f}}, {200.0f, 100.0f}, 2, 200.0f, 100.0f},
      // 400 Hz fits 200, 540 Hz fits 180 (stronger, within 0.06): 180 * 1.17
      // > 200, so the better, nearby 180 goes first.
      {"close scores, near", {{-1, 400.0f, 1.0f}, {-1, 540.0f, 1.1f}}, {200.0f, 180.0f}, 2, 180.0f, 200.0f},
      // A strong 300 Hz peak: 100 scores far more than 200 (0.06 or more).
      {"clearly better", {{-1, 400.0f, 1.0f}, {-1, 300.0f, 1.0f}}, {200.0f, 100.0f}, 2, 100.0f, 200.0f},
      {"one maximum", {{-1, 400.0f, 1.0f}}, {200.0f}, 1, 200.0f, 0.0f},
  };
  for (const auto& c : cases) {
    f0FindPitch fp;
    std::vector<f0Point> maxima;
    for (float f : c.maxima) maxima.push_back({-1, f, 0.0f});
    f0Pitch out[2] = {{-5.0f, -5.0f, -5.0f}, {-5.0f, -5.0f, -5.0f}};
    const int got = fp.SelectCandidates(static_cast<int>(c.peaks.size()), c.peaks.data(),
                                        static_cast<int>(maxima.size()), maxima.data(), out);
    EXPECT_EQ(got, c.result) << c.name;
    EXPECT_FLOAT_EQ(out[0].freq, c.first) << c.name;
    EXPECT_FLOAT_EQ(out[1].freq, c.second) << c.name;
    if (c.result == 1) {
      EXPECT_FLOAT_EQ(out[1].score, -0.06f) << c.name;
    }
  }
}

TEST(PitchPostProcess, RestingValuesAndDelay) {
  const struct { int steps, vectors; } cases[] = {{13, 0}, {14, 1}, {20, 13}, {27, 27}, {60, 60}};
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

TEST(PitchPostProcess, RepairsTheMiddleInterimPeriod) {
  // (U, W, Z): the interim periods before, at and after the repaired frame.
  const struct {
    float u, w, z, repaired;
  } cases[] = {
      {40, 84, 44, 42},  // neighbours agree, W an octave off: their mean
      {40, 84, 54, 47},  // neighbours within a factor 1.4 still count as agreeing
      {40, 44, 40, 44},  // W close to the neighbours: kept
      {40, 80, 0, 0},    // no right neighbour and W far from U: dropped
      {40, 44, 0, 44},   // ... close to U: kept
      {40, 0, 44, 42},   // a gap between close neighbours: bridged by their mean
      {40, 0, 54, 0},    // ... between ones more than a factor 1.28 apart: a gap
      {0, 80, 40, 0},    // no left neighbour and W far from Z: dropped
      {0, 44, 40, 44},   // ... close to Z: kept
  };
  for (const auto& c : cases) {
    f0PostProcess post;
    // A region of equal raw periods makes the new interim period exactly z.
    for (float& p : post.periods) p = c.z;
    post.interim[1] = c.u;
    post.interim[2] = c.w;
    post.SmoothPitch(c.z, 20.0f);
    EXPECT_FLOAT_EQ(post.interim[2], c.z);
    EXPECT_FLOAT_EQ(post.interim[1], c.repaired) << c.u << " " << c.w << " " << c.z;
    EXPECT_FLOAT_EQ(post.pitchHz[6], c.repaired != 0.0f ? 8000.0f / c.repaired : 0.0f);
  }
}

TEST(PitchPostProcess, OutputFollowsTheInputTwentyFiveStepsLate) {
  // 200 Hz for 100 steps, then 100 Hz: the normalised log pitch falls by
  // ln 2. The vector queued at step n describes step n - 25, and the
  // five-frame average reaches half of a step 2.5 frames after it, so the
  // first value below -ln(2) / 2 is queued at step 101 + 25 + 3.
  f0PostProcess post;
  float out[8];
  int first_low = -1;
  float last = 0.0f;
  for (int step = 1; step <= 160; ++step) {
    post.SmoothPitch(step <= 100 ? 40.0f : 80.0f, 20.0f);
    if (post.GetSmoothedPitch(out, 8) == 1) {
      last = out[0];
      if (first_low < 0 && out[0] < -0.5f * std::log(2.0f)) first_low = step;
      if (step <= 125) {
        EXPECT_NEAR(out[0], 0.0f, 0.05f) << step;
      }
    }
  }
  EXPECT_NEAR(first_low, 129, 1);
  // Afterwards the running mean (over 101 steps) slowly takes the new pitch in.
  EXPECT_LT(last, -0.3f);
  EXPECT_GT(last, -std::log(2.0f));
}

TEST(PitchPostProcess, QueueNeverOverflows) {
  pev::testdata::ToolkitLogCapture log;
  f0PostProcess post;
  // Never drained: every step that ends with a full queue reports it.
  size_t full_steps = 0;
  for (int i = 0; i < 1000; ++i) {
    post.SmoothPitch(i % 2 ? 40.0f : 0.0f, 20.0f);
    if (post.queueCount >= f0PostProcess::kQueueSize) ++full_steps;
  }
  EXPECT_GT(full_steps, 0u);
  EXPECT_EQ(log.take(), std::vector<std::string>(full_steps, "Post-processing feature buffer exceeded!"));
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
  ASSERT_EQ(tone.ExtractToneFeature(x.data() + 320, static_cast<int>(x.size()) - 320, ring.at(0), 300, &frames, periods,
                                    400, &voiced),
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
  EXPECT_EQ(tone.ExtractToneFeature(x.data(), 1600, ring.at(0), 200, &frames, periods, 2, &voiced), pev::kErrFailed);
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
  ASSERT_EQ(
      tone.ExtractToneFeature(x.data(), static_cast<int>(x.size()), ring.at(-71), 1, &frames, nullptr, 0, nullptr), 0);
  EXPECT_EQ(frames, 1);
  // The single vector lands in the last frame of the ring, scaled by 2.
  for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(ring[71 * 9 + 67 + k], 2e-8f) << k;
  EXPECT_EQ(ring[71 * 9 + 66], -7.0f);
  EXPECT_EQ(tone.ExtractToneFeature(nullptr, 5, ring.at(0), 1, &frames, nullptr, 0, nullptr), pev::kErrFailed);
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
  EXPECT_EQ(load_pitch_conf(dir.c_str(), "noscale.conf", &d), pev::kErrFailed);
  EXPECT_EQ(d.tone_dim, 3);
  pitch_conf_t e{-1, -1.0f};
  EXPECT_EQ(load_pitch_conf(dir.c_str(), "nodim.conf", &e), pev::kErrFailed);
  EXPECT_EQ(e.tone_dim, -1);
  EXPECT_EQ(load_pitch_conf(dir.c_str(), "absent.conf", &e), pev::kErrFailed);
}

}  // namespace
}  // namespace frontend
}  // namespace asr

/*
 * Checks the pitch tracker, the frame store, the sinc interpolation and the FFT on synthetic
 * signals whose right answer is known beforehand. Tracker tests run a signal through
 * offline_process and then get_pitch, mostly by way of one helper. The store tests use that same
 * helper as their reference, so a change in the tracker moves both sides of their comparison. The
 * numeric tests compare with hand-worked values, a sinusoid or a directly summed transform.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "postprocess/pitch/pitch_fft.h"
#include "postprocess/pitch/pitcher.h"
#include "postprocess/pitch/sinc.h"
#include "testkit/audio.h"

namespace PPitcher {
namespace {

namespace fx = asr::frontend::fixtures;

// The frame count from offline_process sizes the result, so a signal too short for a frame comes
// back as an empty vector.
std::vector<float> track(const std::vector<int16_t>& x) {
  pitcher p;
  int frames = -1;
  EXPECT_EQ(p.offline_process(x.data(), static_cast<int>(x.size()), frames), 0);
  std::vector<float> hz(static_cast<size_t>(frames));
  // get_pitch fails when no frame exists, even for a count of 0, so it is called only when there
  // is something to read.
  if (frames > 0) EXPECT_EQ(p.get_pitch(hz.data(), 0, frames), 0);
  return hz;
}

// Linear glide from f0 to f1 Hz over the samples, amplitude a.
std::vector<int16_t> glide(int samples, double f0, double f1, double a) {
  std::vector<int16_t> x(static_cast<size_t>(samples));
  double phase = 0.0;
  for (int i = 0; i < samples; ++i) {
    const double f = f0 + (f1 - f0) * i / samples;
    x[static_cast<size_t>(i)] = static_cast<int16_t>(a * std::sin(phase));
    // Adding up the phase makes f the true momentary frequency. With sin(2 pi f t) and a moving f,
    // the pitch would drift from f0 twice as fast as intended.
    phase += 2.0 * M_PI * f / 16000.0;
  }
  return x;
}

// The pairs of cases sit on both sides of a step: 1259 samples give 159 / 160 + 1 = 1 frame, 1260
// give 160 / 160 + 1 = 2. One second gives 14900 / 160 + 1 = 94.
TEST(PitchTracker, FrameCountFollowsTheBufferRule) {
  // Frames need 1100 buffered samples and step by 160: (N - 1100) / 160 + 1.
  struct Case {
    const char* name;
    int samples;
    int frames;
  } cases[] = {
      {"empty", 0, 0},
      {"one short of a frame", 1099, 0},
      {"exactly one frame", 1100, 1},
      {"one short of two", 1259, 1},
      {"two frames", 1260, 2},
      {"one second", 16000, 94},
  };
  for (const Case& c : cases) {
    const auto x = fx::tone(c.samples, 200.0, 8000.0);
    pitcher p;
    // Starting at -1 shows that the count is written even when there are no frames.
    int frames = -1;
    EXPECT_EQ(p.offline_process(c.samples > 0 ? x.data() : nullptr, c.samples, frames), 0) << c.name;
    EXPECT_EQ(frames, c.frames) << c.name;
    EXPECT_EQ(p.frame_count(), c.frames) << c.name;
  }
}

// The first run leaves 94 frames at 300 Hz and the second must give 19 at 150 Hz. Frames or
// samples left over from the first would show in the count or in the values.
TEST(PitchTracker, ReusedTrackerStartsAfresh) {
  pitcher p;
  int frames = 0;
  const auto a = fx::tone(16000, 300.0, 8000.0);
  const auto b = fx::tone(4000, 150.0, 8000.0);
  p.offline_process(a.data(), static_cast<int>(a.size()), frames);
  p.offline_process(b.data(), static_cast<int>(b.size()), frames);
  EXPECT_EQ(frames, (4000 - 1100) / 160 + 1);
  std::vector<float> hz(static_cast<size_t>(frames));
  ASSERT_EQ(p.get_pitch(hz.data(), 0, frames), 0);
  for (float v : hz) EXPECT_NEAR(v, 150.0, 1.5);
}

// A request needs at least one frame from first on, even when it asks for none. So a count of 0
// succeeds at frame 1 of two, but fails at 2.
TEST(PitchTracker, GetPitchChecksTheRequestedRange) {
  pitcher p;
  int frames = 0;
  const auto x = fx::tone(1260, 200.0, 8000.0);  // two frames
  p.offline_process(x.data(), static_cast<int>(x.size()), frames);
  ASSERT_EQ(frames, 2);
  struct Case {
    const char* name;
    int first, count, rc;
  } cases[] = {
      {"all frames", 0, 2, 0},
      {"last frame", 1, 1, 0},
      {"past the end", 1, 2, pev::kErrFailed},
      {"no frame left", 2, 0, pev::kErrFailed},
      {"empty request", 1, 0, 0},
      {"negative first", -1, 1, pev::kErrFailed},
  };
  for (const Case& c : cases) {
    // The tracker gives 0 or a positive frequency, so a slot that still holds -7 was not written.
    float out[4] = {-7.0f, -7.0f, -7.0f, -7.0f};
    EXPECT_EQ(p.get_pitch(out, c.first, c.count), c.rc) << c.name;
    const int written = c.rc == 0 ? c.count : 0;
    for (int k = 0; k < 4; ++k) {
      if (k < written) {
        EXPECT_NEAR(out[k], 200.0f, 2.0f) << c.name;
      } else {
        EXPECT_EQ(out[k], -7.0f) << c.name << " wrote slot " << k;
      }
    }
  }
}

// The frequencies stay between the lowest one the candidate lags reach, about 87 Hz, and the 600
// Hz ceiling. The harmonic signals also catch octave errors, which would miss the 1 percent band
// by far.
TEST(PitchTracker, TonesAndHarmonicSignalsWithinOnePercent) {
  for (double hz : {100.0, 150.0, 200.0, 275.0, 350.0, 425.0, 500.0}) {
    const std::vector<std::pair<std::string, std::vector<int16_t>>> signals = {
        {"tone", fx::tone(8000, hz, 8000.0)}, {"harmonic", fx::harmonic(8000, hz, 5, 8000.0)}};
    for (const auto& s : signals) {
      const auto got = track(s.second);
      ASSERT_FALSE(got.empty());
      for (size_t k = 0; k < got.size(); ++k) {
        EXPECT_NEAR(got[k], hz, hz * 0.01) << s.first << " " << hz << " Hz, frame " << k;
      }
    }
  }
}

// Within one 550-sample window the glide rises by about 5 Hz, so the value expected is the one at
// the window's centre. For frame 0 that is 150 + 150 * 275 / 16000, about 152.6 Hz.
TEST(PitchTracker, FollowsAGlide) {
  // 150 -> 300 Hz over one second; frame k is centred on sample 160k + 275.
  const int n = 16000;
  const auto x = glide(n, 150.0, 300.0, 8000.0);
  const auto got = track(x);
  ASSERT_EQ(got.size(), static_cast<size_t>((n - 1100) / 160 + 1));
  for (size_t k = 0; k < got.size(); ++k) {
    const double centre = 160.0 * static_cast<double>(k) + 275.0;
    const double expected = 150.0 + 150.0 * centre / n;
    EXPECT_NEAR(got[k], expected, expected * 0.02) << "frame " << k;
  }
}

// A 60 Hz tone has a period of about 267 samples, beyond the last candidate lag. Unvoiced frames
// are accepted, and a voiced one must not claim a frequency below 16000 / 184.5, about 86.7 Hz.
TEST(PitchTracker, ReportsNothingBelowTheLongestCandidateLag) {
  // Candidate lags stop at 184, so about 87 Hz is the lowest frequency.
  for (double hz : {60.0, 70.0, 80.0}) {
    const auto got = track(fx::tone(8000, hz, 8000.0));
    for (float v : got) {
      if (v > 0.0f) EXPECT_GE(v, 16000.0f / 184.5f) << hz;
    }
  }
}

TEST(PitchTracker, SilenceAndNoiseAreUnvoiced) {
  const std::vector<std::pair<std::string, std::vector<int16_t>>> signals = {
      {"digital silence", fx::silence(8000)},
      {"white noise", fx::noise(8000, 3000.0, 11)},
      {"faint noise", fx::noise(8000, 20.0, 12)},
  };
  for (const auto& s : signals) {
    const auto got = track(s.second);
    ASSERT_FALSE(got.empty());
    // Unvoiced frames carry exactly 0, so no tolerance is used.
    for (size_t k = 0; k < got.size(); ++k) EXPECT_EQ(got[k], 0.0f) << s.first << " frame " << k;
  }
}

// The 3200 samples give 14 frames. Frame 0 ends at sample 549, inside the silence, and frame 13
// starts at sample 2080, wholly inside the tone.
TEST(PitchTracker, SilentFramesKeepOnlyTheUnvoicedCandidate) {
  auto x = fx::silence(1600);
  fx::append(x, fx::tone(1600, 200.0, 8000.0));
  pitcher p;
  int frames = 0;
  p.offline_process(x.data(), static_cast<int>(x.size()), frames);
  ASSERT_GT(frames, 0);
  EXPECT_EQ(p.frames()[0].count, 1);
  EXPECT_EQ(p.frames()[0].intensity, 0.0);
  EXPECT_GT(p.frames()[static_cast<size_t>(frames - 1)].count, 1);
}

// A recording of quiet noise, tones, a glide, silence and louder noise,
// quiet enough that a gain of up to 8 keeps it within 16 bits.
std::vector<int16_t> mixed_recording() {
  // The parts add up to 36200 samples, with the silence at 17000 to 19199. The glide peaks at
  // 3000, which a gain of 8 takes to 24000.
  auto x = fx::noise(3000, 30.0, 5);
  fx::append(x, fx::tone(5000, 180.0, 2000.0));
  fx::append(x, glide(9000, 120.0, 260.0, 3000.0));
  fx::append(x, fx::silence(2200));
  fx::append(x, fx::harmonic(7000, 220.0, 4, 1500.0));
  fx::append(x, fx::noise(4000, 900.0, 6));
  fx::append(x, fx::tone(6000, 310.0, 400.0));
  return x;
}

// A stretch's track from the stored frames equals the tracker's track of the
// stretch scaled by the gain, bit for bit, however the recording was
// appended.
TEST(FrameStore, TrackOfAStretchAsTheTrackerGivesIt) {
  const std::vector<int16_t> x = mixed_recording();
  struct Case {
    const char* name;
    size_t first, count, packet;
    int gain;
  };
  // Packets of 7 samples make frames complete in the middle of an append, while one packet of 5000
  // completes many at once. A stretch of 1099 samples has no frame, yet track must return true
  // with an empty result.
  const Case cases[] = {
      {"whole recording, gain 1, 20 ms packets", 0, x.size(), 320, 1},
      {"whole recording, gain 8, 7-sample packets", 0, x.size(), 7, 8},
      {"stretch inside, gain 4", 160 * 31, 12345, 1000, 4},
      {"stretch over the silence, gain 2", 160 * 100, 8000, 320, 2},
      {"stretch to the end, gain 1", 160 * 150, x.size() - 160 * 150, 5000, 1},
      {"stretch shorter than a frame needs", 160 * 10, 1099, 320, 2},
      {"stretch of exactly one frame", 160 * 10, 1100, 320, 2},
  };
  for (const Case& c : cases) {
    FrameStore store;
    for (size_t at = 0; at < x.size(); at += c.packet) store.append(x.data() + at, std::min(c.packet, x.size() - at));
    ASSERT_EQ(store.samples(), x.size()) << c.name;
    std::vector<int16_t> scaled(x.begin() + static_cast<std::ptrdiff_t>(c.first),
                                x.begin() + static_cast<std::ptrdiff_t>(c.first + c.count));
    // The gains used are powers of two and the products fit 16 bits, so this scaling loses nothing
    // and the exact comparison below can hold.
    for (int16_t& v : scaled) v = static_cast<int16_t>(v * c.gain);
    std::vector<float> stored;
    ASSERT_TRUE(store.track(x, c.first, c.count, c.gain, stored)) << c.name;
    EXPECT_EQ(stored, track(scaled)) << c.name;
  }
}

// The store answers only for the recording it analysed and for stretches on
// its frame grid.
TEST(FrameStore, RefusesWhatItCannotAnswer) {
  const std::vector<int16_t> x = mixed_recording();
  FrameStore store;
  store.append(x.data(), x.size());
  std::vector<int16_t> changed = x;
  // Sample 6417 changes by one step, inside the stretch 4800 to 12799 asked for below. The length
  // is the same, so only a comparison of content can tell the recordings apart.
  changed[160 * 40 + 17] += 1;
  const std::vector<int16_t> longer(x.size() + 1, 0);
  struct Case {
    const char* name;
    const std::vector<int16_t>* samples;
    size_t first, count;
  };
  const Case cases[] = {
      {"stretch off the frame grid", &x, 100, 5000},
      {"stretch past the end", &x, 160 * 10, x.size()},
      {"another recording of the same length", &changed, 160 * 30, 8000},
      {"a recording of another length", &longer, 0, 5000},
  };
  for (const Case& c : cases) {
    // The vector starts with a value in it, so finding it empty proves that a refusal clears it.
    std::vector<float> pitch = {1.0f};
    EXPECT_FALSE(store.track(*c.samples, c.first, c.count, 1.0, pitch)) << c.name;
    EXPECT_TRUE(pitch.empty()) << c.name;
  }
  store.clear();
  EXPECT_EQ(store.samples(), 0u);
  std::vector<float> pitch;
  EXPECT_FALSE(store.track(x, 0, 5000, 1.0, pitch));
}

// The samples are squares, so the results can be checked by hand. At 5.5 only one sample lies to
// the right, the depth drops from 4 to 1, and halfway between 25 and 36 is 30.5.
TEST(SincInterpolation, EdgeRulesAndLowDepths) {
  const double y[] = {1.0, 4.0, 9.0, 16.0, 25.0, 36.0};  // y(k) = k^2
  struct Case {
    const char* name;
    int n;
    double x;
    int depth;
    double expected;  // worked by hand from y(k) = k^2
  } cases[] = {
      {"no samples", 0, 2.0, 3, -1.0},
      {"beyond the end", 6, 9.5, 3, 36.0},
      {"before the start", 6, 0.2, 3, 1.0},
      {"integer position", 6, 3.0, 3, 9.0},
      {"depth 0 rounds", 6, 2.6, 0, 9.0},
      {"depth 1 is linear", 6, 2.25, 1, 4.0 + 0.25 * 5.0},
      {"cut to depth 1 at the last interval", 6, 5.5, 4, 30.5},
      {"depth 2 is exact on a parabola", 6, 3.3, 2, 3.3 * 3.3},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(NUM_interpolate_sinc_d(y, c.n, c.x, c.depth), c.expected, 1e-12) << c.name;
  }
}

// The positions lie at least 100 samples from both ends, so the depth of 30 is not cut. The
// windowed sum is an approximation, hence the wider tolerance.
TEST(SincInterpolation, WindowedSincRecoversASlowSinusoid) {
  std::vector<double> y(400);
  // y[0] holds y(1), so the sinusoid is taken at k + 1 to line up with position x.
  for (size_t k = 0; k < y.size(); ++k) y[k] = std::sin(2.0 * M_PI * static_cast<double>(k + 1) / 40.0);
  for (double x : {100.5, 150.25, 200.9}) {
    EXPECT_NEAR(NUM_interpolate_sinc_d(y.data(), 400, x, 30), std::sin(2.0 * M_PI * x / 40.0), 2e-3) << x;
  }
}

TEST(PitchFft, MatchesTheDirectTransformAndRoundTrips) {
  const int n = 8;
  const float in[n] = {1.0f, -2.0f, 0.5f, 3.0f, 0.0f, -1.5f, 2.5f, 1.0f};
  std::vector<std::complex<double>> direct(n);
  for (int k = 0; k < n; ++k) {
    // The negative exponent fixes the convention: direction 1 of both transforms must match this
    // sum.
    for (int t = 0; t < n; ++t) direct[k] += static_cast<double>(in[t]) * std::polar(1.0, -2.0 * M_PI * k * t / n);
  }
  float packed[n];
  std::copy(in, in + n, packed);
  real_fft(packed, n, 1);
  EXPECT_NEAR(packed[0], direct[0].real(), 1e-5);
  // For real input the terms at 0 and n / 2 have no imaginary part, so the packed form puts both
  // in the first two slots and the spectrum fits in n floats.
  EXPECT_NEAR(packed[1], direct[n / 2].real(), 1e-5);
  for (int k = 1; k < n / 2; ++k) {
    EXPECT_NEAR(packed[2 * k], direct[k].real(), 1e-5) << k;
    EXPECT_NEAR(packed[2 * k + 1], direct[k].imag(), 1e-5) << k;
  }
  // The inverse does not divide by n, so a round trip returns 8 times the input here.
  real_fft(packed, n, -1);
  for (int t = 0; t < n; ++t) EXPECT_NEAR(packed[t], n * in[t], 1e-4) << t;

  // Complex data is interleaved, real then imaginary, and so takes 2n floats. All n terms are
  // present, unlike in the packed form.
  float complex_data[2 * n];
  for (int t = 0; t < n; ++t) {
    complex_data[2 * t] = in[t];
    complex_data[2 * t + 1] = 0.0f;
  }
  fft(complex_data, n, 1);
  for (int k = 0; k < n; ++k) {
    EXPECT_NEAR(complex_data[2 * k], direct[k].real(), 1e-5) << k;
    EXPECT_NEAR(complex_data[2 * k + 1], direct[k].imag(), 1e-5) << k;
  }
  fft(complex_data, n, -1);
  for (int t = 0; t < n; ++t) EXPECT_NEAR(complex_data[2 * t], n * in[t], 1e-4) << t;
}

}  // namespace
}  // namespace PPitcher

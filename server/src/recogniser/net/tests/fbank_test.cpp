// Filterbank features against a plain double-precision implementation of
// the recipe written here (direct DFT, mel banks from their definition), the
// statistics file reader and CMVN, and streaming in packets.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <spdlog/common.h>

#include "recogniser/net/fbank.h"
#include "testkit/log_capture.h"
#include "tools/common/status.h"

namespace {

using d2azer::FbankOptions;
using d2azer::FbankWorkspace;
using d2azer::TorchAudioFbank;
using vorozeruduv::nuvex::Tensor;

// Builds expected filterbank values two ways, from a slow double-precision implementation and from
// figures worked by hand, and compares TorchAudioFbank with them. Generated 16-bit signals go
// through both the reference and the class, and the log-mel rows are compared frame by frame.
// Further tests cover the energy column, window shapes, packet streaming and dither seeding. The
// statistics tests write small text files, load them through the constructor, then ask check()
// whether they fit a width or let cmvn() normalise a matrix in place. Tests that expect reports
// hold a log capture while the calls run.
constexpr double kPi = 3.14159265358979323846;
constexpr float kEps = 1.1920929e-07f;

// ---- Plain implementation: 25 ms povey frames every 10 ms, DC removal,
// pre-emphasis 0.97, 512-point power spectrum, 80 mel banks 20 Hz to 8 kHz.
struct Reference {
  // One row of 80 natural-log mel energies per frame. raw_log_energy runs parallel to it, with one
  // value per frame, so both share the frame index.
  std::vector<std::vector<double>> log_mel;
  std::vector<double> raw_log_energy;
};

double mel(double f) { return 1127.0 * std::log(1.0 + f / 700.0); }

// Returns log-mel rows and raw energies for whole frames only; samples after the last full window
// are dropped.
Reference reference_fbank(const std::vector<int16_t>& s) {
  const int size = 400, shift = 160, nfft = 512, bins = 80;
  Reference out;
  // Must come before the frame count: the subtraction there is unsigned and would wrap to a huge
  // number for fewer than 400 samples.
  if (s.size() < static_cast<size_t>(size)) return out;
  // 559 samples give 159 / 160 + 1 = 1 frame, and 560 give 160 / 160 + 1 = 2.
  const size_t frames = (s.size() - size) / shift + 1;
  std::vector<double> window(size), cosine(nfft), sine(nfft);
  for (int i = 0; i < size; ++i) window[i] = std::pow(0.5 - 0.5 * std::cos(2 * kPi * i / (size - 1)), 0.85);
  for (int i = 0; i < nfft; ++i) {
    cosine[i] = std::cos(2 * kPi * i / nfft);
    sine[i] = std::sin(2 * kPi * i / nfft);
  }
  // 80 triangles need 82 evenly spaced edges, hence 81 gaps. In mel, low is about 31.75 and high
  // about 2840.04, so delta is about 34.67.
  const double low = mel(20.0), high = mel(8000.0), delta = (high - low) / (bins + 1);
  for (size_t f = 0; f < frames; ++f) {
    // Samples fill the first 400 places; the other 112 stay zero as padding for the 512-point
    // transform.
    std::vector<double> x(nfft, 0.0);
    double mean = 0.0;
    for (int j = 0; j < size; ++j) mean += s[f * shift + j];
    mean /= size;
    double energy = 0.0;
    for (int j = 0; j < size; ++j) {
      x[j] = s[f * shift + j] - mean;
      energy += x[j] * x[j];
    }
    // Epsilon only keeps the logarithm finite; the outer maximum sets the real floor. A silent
    // frame has energy 0, log about -15.94, and is stored as 0. The energy is summed before the
    // filter and window alter x.
    out.raw_log_energy.push_back(std::max(std::log(std::max(energy, static_cast<double>(kEps))), 0.0));
    // Runs from the end backwards so that x[j - 1] is still the unfiltered sample. Going forwards
    // would feed filtered values into the next step and change the filter.
    for (int j = size - 1; j >= 1; --j) x[j] -= 0.97 * x[j - 1];
    // The first sample has no predecessor and stands in for its own, which leaves 0.03 of it.
    x[0] -= 0.97 * x[0];
    for (int j = 0; j < size; ++j) x[j] *= window[j];
    std::vector<double> power(nfft / 2);
    // Bin 256 (8 kHz) is left out without loss: it lies on the right edge of the last triangle,
    // where the weight is zero.
    for (int k = 0; k < nfft / 2; ++k) {
      double re = 0.0, im = 0.0;
      for (int n = 0; n < nfft; ++n) {
        // The tables cover one full turn, so the angle index wraps modulo 512. The largest
        // product, 255 * 511 = 130305, fits an int.
        re += x[n] * cosine[(k * n) % nfft];
        im -= x[n] * sine[(k * n) % nfft];
      }
      power[k] = re * re + im * im;
    }
    std::vector<double> row(bins);
    for (int b = 0; b < bins; ++b) {
      const double left = low + b * delta, centre = left + delta, right = centre + delta;
      double e = 0.0;
      for (int k = 0; k < nfft / 2; ++k) {
        const double m = mel(k * 16000.0 / nfft);
        // The smaller of the rising and falling slopes gives a triangle that is 1 at the centre
        // and 0 at both edges; the outer maximum clips bins outside it. Weights are linear in mel,
        // not in hertz.
        e += power[k] * std::max(0.0, std::min((m - left) / (centre - left), (right - m) / (right - centre)));
      }
      row[b] = std::log(std::max(e, static_cast<double>(kEps)));
    }
    out.log_mel.push_back(row);
  }
  return out;
}

// ---- Generated signals (16 kHz).
std::vector<int16_t> sine(size_t n, double hz, double amplitude) {
  std::vector<int16_t> s(n);
  for (size_t i = 0; i < n; ++i)
    s[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * kPi * hz * i / 16000.0)));
  return s;
}
std::vector<int16_t> chirp(size_t n) {  // 100 Hz rising to 7 kHz
  std::vector<int16_t> s(n);
  const double seconds = n / 16000.0, rate = (7000.0 - 100.0) / seconds;
  for (size_t i = 0; i < n; ++i) {
    const double t = i / 16000.0;
    // The phase is the integral of the frequency 100 + rate * t, hence the factor 0.5. For 4800
    // samples (0.3 s) the rate is 23000 Hz per second, which reaches 7000 Hz at the end.
    s[i] = static_cast<int16_t>(std::lround(12000.0 * std::sin(2 * kPi * (100.0 * t + 0.5 * rate * t * t))));
  }
  return s;
}
std::vector<int16_t> noise(size_t n) {  // full-scale, from a fixed linear congruential generator
  std::vector<int16_t> s(n);
  uint32_t v = 12345u;
  for (auto& x : s) {
    v = v * 1664525u + 1013904223u;
    // Takes the upper 16 bits of the state, so the samples span the whole int16_t range. The fixed
    // start value makes each run produce the same signal.
    x = static_cast<int16_t>(v >> 16);
  }
  return s;
}
// Needs at < n. With 2400 samples and the spike at 1000, only the frames starting at 640, 800 and
// 960 contain it; the others are all zeros and test the floor.
std::vector<int16_t> impulse(size_t n, size_t at) {
  std::vector<int16_t> s(n, 0);
  s[at] = 32767;
  return s;
}

TEST(Fbank, MatchesThePlainRecipeOnGeneratedSignals) {
  const TorchAudioFbank fbank("");
  const struct {
    const char* name;
    std::vector<int16_t> samples;
  } cases[] = {
      {"sine 440 Hz", sine(4000, 440.0, 10000.0)}, {"chirp", chirp(4800)},
      {"full-scale noise", noise(3200)},           {"impulse", impulse(2400, 1000)},
      {"silence", std::vector<int16_t>(1600, 0)},
  };
  for (const auto& c : cases) {
    const Reference ref = reference_fbank(c.samples);
    Tensor out;
    fbank.fbank(c.samples, &out);
    // Stops the test on a wrong shape, because the loops below index the raw data as rows of 80.
    ASSERT_EQ(out.shape(), (std::vector<size_t>{ref.log_mel.size(), 80})) << c.name;
    for (size_t f = 0; f < ref.log_mel.size(); ++f) {
      // Compared as energies rather than logs, since the tolerance is relative to the strongest
      // bank in the frame. The peak is therefore taken after exp().
      double peak = 0.0;
      for (double v : ref.log_mel[f]) peak = std::max(peak, std::exp(v));
      for (size_t b = 0; b < 80; ++b) {
        // Energies agree to 1e-3 of themselves, or to 1e-6 of the frame's
        // strongest bank where float rounding of the spectrum dominates.
        const double want = std::exp(ref.log_mel[f][b]), got = std::exp(out.data()[f * 80 + b]);
        EXPECT_NEAR(got, want, 1e-3 * want + 1e-6 * peak) << c.name << " frame " << f << " bank " << b;
      }
    }
  }
}

TEST(Fbank, ConstantFramesGiveTheLogOfEpsilon) {
  // DC removal leaves zeros: every mel energy is floored at epsilon.
  const TorchAudioFbank fbank("");
  Tensor out;
  fbank.fbank(std::vector<int16_t>(560, 1000), &out);
  ASSERT_EQ(out.shape(), (std::vector<size_t>{2, 80}));
  for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out.data()[i], std::log(kEps));
  // Pins the number itself: kEps is 2^-23, and -23 * ln 2 is about -15.942385.
  EXPECT_NEAR(out.data()[0], -15.942385, 1e-5);
}

// At 16 kHz, 25 ms is 400 samples and 10 ms is 160, and 512 is the next power of two above 400.
// For the chunk, (10960 - 400) / 160 + 1 = 67.
TEST(Fbank, FrameCountsAndShortInput) {
  const TorchAudioFbank fbank("");
  EXPECT_EQ(fbank.window_size(), 400);
  EXPECT_EQ(fbank.window_shift(), 160);
  EXPECT_EQ(fbank.padded_window_size(), 512);
  const struct {
    size_t samples;
    size_t frames;
    const char* reported;  // the toolkit's warning, "" for none
  } cases[] = {
      {400, 1, ""},
      {10960, 67, ""},  // a 685 ms chunk
      {559, 1, ""},
      {560, 2, ""},
      {399, 0, "choose a window size 400 that is [2, 399]"},
      {0, 0, "choose a window size 400 that is [2, 0]"},
  };
  pev::testdata::ToolkitLogCapture log;
  for (const auto& c : cases) {
    Tensor out;
    fbank.fbank(std::vector<int16_t>(c.samples, 7), &out);
    const std::vector<pev::testdata::LogLine> expected =
        *c.reported ? std::vector<pev::testdata::LogLine>{{spdlog::level::warn, c.reported}}
                    : std::vector<pev::testdata::LogLine>{};
    EXPECT_EQ(log.take_lines(), expected) << c.samples;
    // Input that is too short still yields a matrix 80 columns wide, with zero rows.
    EXPECT_EQ(out.shape(), (std::vector<size_t>{c.frames, 80})) << c.samples;
    EXPECT_EQ(fbank.frame_count(c.samples), c.frames);
  }
}

TEST(Fbank, EnergyColumnFirstOrLast) {
  const std::vector<int16_t> s = chirp(2000);
  const Reference ref = reference_fbank(s);
  Tensor plain;
  TorchAudioFbank("").fbank(s, &plain);
  for (bool htk : {false, true}) {
    FbankOptions o;
    o.use_energy = true;
    o.htk_compat = htk;
    Tensor out;
    TorchAudioFbank("", o).fbank(s, &out);
    ASSERT_EQ(out.shape(), (std::vector<size_t>{ref.log_mel.size(), 81}));
    for (size_t f = 0; f < ref.log_mel.size(); ++f) {
      const float* row = out.data() + f * 81;
      // Raw energy (before pre-emphasis and window), floored at ln(1) = 0.
      EXPECT_NEAR(row[htk ? 80 : 0], ref.raw_log_energy[f], 1e-4) << htk;
      // Adding the energy column may only shift the mel columns, by one when energy comes first
      // and by none when it comes last. The values must stay identical, so the comparison is
      // exact.
      for (size_t b = 0; b < 80; ++b) ASSERT_EQ(row[(htk ? 0 : 1) + b], plain.data()[f * 80 + b]) << htk;
    }
  }
}

// At i = 1, for example, blackman gives 0.42 - 0 - 0.08 = 0.34, and hamming at i = 0 gives 0.54 -
// 0.46 = 0.08.
TEST(Fbank, WindowsAtHandWorkedPoints) {
  // Five points: a = 2 pi / 4, so cos(a i) = 1, 0, -1, 0, 1.
  const struct {
    const char* type;
    float values[5];
  } cases[] = {
      {"hanning", {0.0f, 0.5f, 1.0f, 0.5f, 0.0f}},
      {"hamming", {0.08f, 0.54f, 1.0f, 0.54f, 0.08f}},
      {"povey", {0.0f, 0.554784f, 1.0f, 0.554784f, 0.0f}},  // 0.5^0.85
      {"rectangular", {1.0f, 1.0f, 1.0f, 1.0f, 1.0f}},
      // 0.42 - 0.5 cos(a i) + 0.08 cos(2 a i)
      {"blackman", {0.0f, 0.34f, 1.0f, 0.34f, 0.0f}},
  };
  for (const auto& c : cases) {
    float w[5] = {};
    TorchAudioFbank::feature_window_function(w, c.type, 5, 0.42f);
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(w[i], c.values[i], 1e-6) << c.type << " " << i;
  }
  // A single point would make the divisor, length - 1, zero; the expected result is a plain weight
  // of 1.
  float one = 0.0f;
  TorchAudioFbank::feature_window_function(&one, "povey", 1, 0.42f);
  EXPECT_EQ(one, 1.0f);
  // A negative length is refused and reported; nothing is written.
  pev::testdata::ToolkitLogCapture log;
  d2azer::HamMing h;
  float untouched = 7.0f;
  h.general_hamming(&untouched, -1, 0.54f, true);
  EXPECT_EQ(untouched, 7.0f);
  EXPECT_EQ(log.take(), std::vector<std::string>{"Window length M must be a non-negative integer"});
}

TEST(Fbank, StreamingInPacketsGivesTheFramesOfOnePass) {
  const TorchAudioFbank fbank("");
  // 16123 samples make 99 frames and do not divide evenly by any packet size below, so each run
  // ends with a short packet.
  const std::vector<int16_t> s = chirp(16000 + 123);
  Tensor whole;
  fbank.fbank(s, &whole);
  for (size_t packet : {320, 97, 1000}) {  // 20 ms, an odd size, larger than a window
    // A new stream for each packet size, so no samples are carried over from the previous run. It
    // is given the address of fbank, which outlives it here.
    d2azer::FbankStream stream(&fbank);
    std::vector<float> frames;
    Tensor part;
    for (size_t at = 0; at < s.size(); at += packet) {
      stream.push(s.data() + at, std::min(packet, s.size() - at), &part);
      // Holds even when a push completes no frame: with packets of 97, the first four bring only
      // 388 samples, short of one window.
      ASSERT_EQ(part.cols(), 80u);
      frames.insert(frames.end(), part.data(), part.data() + part.size());
    }
    // Each push must hand back just its newly completed frames; repeated or lost ones would change
    // this total.
    ASSERT_EQ(frames.size(), whole.size()) << packet;
    // The same frames; the mel product of fewer rows may round differently.
    for (size_t i = 0; i < frames.size(); ++i) ASSERT_NEAR(frames[i], whole.data()[i], 1e-5) << packet << " at " << i;
  }
}

TEST(Fbank, DitherUsesTheCallersGenerator) {
  FbankOptions o;
  o.dither = 1.0f;
  const TorchAudioFbank fbank("", o);
  const std::vector<int16_t> s(2000, 0);
  // Records the first value after seeding, then seeds again. If the calls below drew from or
  // reseeded the global generator, the later std::rand() would not return that value.
  std::srand(42);
  const int expected = std::rand();
  std::srand(42);
  Tensor a, b, c;
  // Equal seeds must give identical features and a different seed must change more than half of
  // them. The input is all zeros, so the differences can only come from the dither.
  FbankWorkspace w1(7), w2(7), w3(8);
  fbank.fbank(s.data(), s.size(), &a, w1);
  fbank.fbank(s.data(), s.size(), &b, w2);
  fbank.fbank(s.data(), s.size(), &c, w3);
  // The process-wide generator is neither reseeded nor advanced.
  EXPECT_EQ(std::rand(), expected);
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a.data()[i], b.data()[i]);
  size_t differ = 0;
  for (size_t i = 0; i < a.size(); ++i) differ += a.data()[i] != c.data()[i];
  EXPECT_GT(differ, a.size() / 2);
  // Dithered silence is not floored at epsilon any more.
  EXPECT_GT(a.data()[40], std::log(kEps) + 1.0f);
}

// ---- Statistics file and CMVN.

std::string write_file(const std::string& name, const std::string& text) {
  const std::string path = ::testing::TempDir() + name;
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // path is returned. Opening truncates, which lets tests reuse one name without leftovers from a
  // longer text.
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

std::string numbers(size_t n, float first, float step) {
  std::string s;
  // Each number is followed by a space or, after every tenth, a newline, so text appended by a
  // caller never merges with the last number.
  for (size_t i = 0; i < n; ++i) s += std::to_string(first + step * static_cast<float>(i)) + (i % 10 == 9 ? "\n" : " ");
  return s;
}

TEST(Cmvn, ReaderTakesNumbersUntilTheFirstOtherTokenOfEachLine) {
  const struct {
    const char* name;
    std::string text;
    std::vector<float> stats;
  } cases[] = {
      {"a word ends its line", "1 2 word 3\n4\n", {1, 2, 4}},
      {"blanks, tabs and empty lines", "1\t2\n\n  3   4\n", {1, 2, 3, 4}},
      {"exponents and signs", "1e3 -2.5 +0.5", {1000, -2.5f, 0.5f}},
      {"another format altogether", "{\"mean_stat\": [0.0], \"var_stat\": [1.0], \"frame_num\": 1}\n", {}},
  };
  for (const auto& c : cases) {
    const TorchAudioFbank fbank(write_file("stats.txt", c.text));
    EXPECT_EQ(fbank.cmvn_stats(), c.stats) << c.name;
  }
  EXPECT_TRUE(TorchAudioFbank(::testing::TempDir() + "no such file").cmvn_stats().empty());
}

TEST(Cmvn, StatisticsThatCannotNormaliseAreRejected) {
  const struct {
    const char* name;
    std::string text;
    int code;
  } cases[] = {
      {"160 numbers", numbers(160, 1.0f, 0.5f), pev::kOk},
      {"161 numbers", numbers(161, 1.0f, 0.5f), pev::kOk},
      {"159 numbers", numbers(159, 1.0f, 0.5f), pev::kErrBadData},
      {"empty", "", pev::kErrBadData},
      {"garbled", "mean: 1 2 3\n", pev::kErrBadData},
      {"not finite", numbers(80, 1.0f, 0.5f) + "nan " + numbers(79, 1.0f, 0.5f), pev::kErrBadData},
      {"infinite", "inf " + numbers(159, 1.0f, 0.5f), pev::kErrBadData},
  };
  for (const auto& c : cases) {
    const TorchAudioFbank fbank(write_file("stats.txt", c.text));
    const d2azer::NetProblem p = fbank.check(80);
    EXPECT_EQ(p.code, c.code) << c.name << " " << p.text;
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    if (c.code != 0) EXPECT_EQ(p.text.rfind("Global cmvn file format error.", 0), 0u) << p.text;
  }
  // Stacked frames need statistics of the stacked width.
  EXPECT_EQ(TorchAudioFbank(write_file("stats.txt", numbers(160, 1, 1))).check(160).code, pev::kErrBadData);
}

TEST(Cmvn, NormalisesWithTheFirstHalfAndIgnoresAnOddLastNumber) {
  // 161 numbers: means 0 ... 79, multipliers 100 ... 179, then 999.
  std::string text = numbers(80, 0.0f, 1.0f) + numbers(80, 100.0f, 1.0f) + "999\n";
  const TorchAudioFbank fbank(write_file("stats.txt", text));
  ASSERT_EQ(fbank.cmvn_stats().size(), 161u);
  Tensor feats(2, 80);
  for (size_t i = 0; i < feats.size(); ++i) feats.data()[i] = 1.0f;
  ASSERT_EQ(fbank.cmvn(&feats), 0);
  // (1 - c) * (100 + c)
  for (size_t c : {0, 1, 79}) {
    // c becomes a float before the subtraction, so 1 - 79 is -78 and does not wrap. The results
    // are 100, 0 and -78 * 179 = -13962, whole numbers a float holds exactly.
    EXPECT_EQ(feats.data()[c], (1.0f - c) * (100.0f + c)) << c;
    EXPECT_EQ(feats.data()[80 + c], (1.0f - c) * (100.0f + c)) << c;
  }
  // A matrix wider than the statistics is refused and left as it was.
  Tensor wide(1, 81);
  for (size_t i = 0; i < wide.size(); ++i) wide.data()[i] = 3.0f;
  EXPECT_EQ(fbank.cmvn(&wide), pev::kErrBadShape);
  for (size_t i = 0; i < wide.size(); ++i) EXPECT_EQ(wide.data()[i], 3.0f);
  EXPECT_EQ(TorchAudioFbank("").cmvn(&feats), pev::kErrBadShape);
}

TEST(Fbank, SettingsWithoutADefinedResultAreRejected) {
  const std::string stats = write_file("stats.txt", numbers(160, 1.0f, 0.5f));
  const struct {
    const char* name;
    void (*change)(FbankOptions&);
    const char* reported;  // what a run reports, "" for nothing (the check refuses it)
  } cases[] = {
      {"warp factor", [](FbankOptions& o) { o.vtln_warp = 0.9f; }, ""},
      {"window type", [](FbankOptions& o) { o.window_type = "kaiser"; }, ""},
      {"frame shift", [](FbankOptions& o) { o.frame_shift = 0.0f; }, "`window_shift` must be greater than 0"},
      // 25.0625 ms at 16 kHz: a window of 401 samples, not rounded up.
      {"odd padded window", [](FbankOptions& o) { o.round_to_power_of_two = false, o.frame_length = 25.0625f; },
       "the padded `window_size` must be divisible by two.use `round_to_power_of_two` or change `frame_length`"},
      {"three mel bins", [](FbankOptions& o) { o.num_mel_bins = 3; }, "Must have at least 3 mel bins"},
  };
  pev::testdata::ToolkitLogCapture log;
  // Shows that the statistics pass with default options, so each refusal below comes from the
  // changed setting.
  EXPECT_TRUE(TorchAudioFbank(stats).check(80).ok());
  for (const auto& c : cases) {
    FbankOptions o;
    c.change(o);
    const TorchAudioFbank fbank(stats, o);
    EXPECT_EQ(fbank.check(80).code, pev::kErrUnsupported) << c.name;
    // Still safe to run: no frames rather than undefined values.
    Tensor out;
    // Discards anything logged during construction or check(), so that the comparison covers the
    // run alone.
    log.take();
    fbank.fbank(std::vector<int16_t>(2000, 5), &out);
    const std::vector<std::string> expected =
        *c.reported ? std::vector<std::string>{c.reported} : std::vector<std::string>{};
    EXPECT_EQ(log.take(), expected) << c.name;
    const std::string name = c.name;
    if (name == "frame shift" || name == "odd padded window") EXPECT_EQ(out.rows(), 0u) << c.name;
  }
}

}  // namespace

/*
 * Checks the mel feature extractor and the streaming front end against values worked out
 * independently in the tests. Settings are written to a file in a scratch folder, loaded back and
 * handed to PLP::init; extract_feature then writes normalised frames into a circular buffer, while
 * last_log_fbank still gives the values before normalisation. The front-end tests create a handle
 * from a whole model folder, feed it numbered packets and compare frames, counts or log lines. A
 * handle keeps leftover samples between packets, so the packets of one stream have to go through
 * one handle in order.
 */
#include "frontend/plp.h"

#include <gtest/gtest.h>
#include <spdlog/common.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <string>
#include <vector>

#include "frontend/frontend.h"
#include "test_util.h"
#include "testkit/audio.h"
#include "testkit/frontend_fixtures.h"
#include "testkit/log_capture.h"
#include "tools/common/status.h"

namespace asr {
namespace frontend {
namespace {

namespace fx = fixtures;

// Loads feature settings from a file holding `entries`.
FEATURE_BASEINFO settings(const fx::KeyValues& entries, int max_frames = 100) {
  // Every call rewrites the same fbank.conf, so the returned struct, not the file, carries the
  // settings of a case. The checks are EXPECT because ASSERT needs a function returning void; a
  // failed load is recorded and the test carries on.
  const std::string dir = fe_test::scratch_dir("plp");
  EXPECT_EQ(fx::write_conf(dir + "/fbank.conf", entries), 0);
  FEATURE_BASEINFO s;
  EXPECT_EQ(load_plp_conf(&s, max_frames, dir.c_str(), "fbank.conf"), 0);
  return s;
}

// Reference log mel values of one frame, computed directly: pre-emphasis,
// Hamming window, DFT magnitude and triangular mel channels.
std::vector<double> reference_frame(const int16_t* x, int N, int F, int M, double source_rate) {
  // N is the window length, F the transform length, M the number of channels and source_rate the
  // sample period in units of 100 ns. x must have N readable samples.
  std::vector<double> y(static_cast<size_t>(N));
  for (int i = N - 1; i >= 1; --i) y[static_cast<size_t>(i)] = x[i] - 0.97 * x[i - 1];
  // The first sample has no predecessor and stands in for it: x - 0.97x = 0.03x.
  y[0] = 0.03 * x[0];
  for (int i = 0; i < N; ++i) y[static_cast<size_t>(i)] *= 0.54 - 0.46 * std::cos(2.0 * M_PI * i / (N - 1));
  // A second has 1e7 units of 100 ns, so a period of 625 gives 10000000 / 625 = 16000 Hz.
  const double fs = 1e7 / source_rate;
  auto mel = [](double f) { return 1127.0 * std::log(1.0 + f / 700.0); };
  const double mlo = 0.0, mhi = mel(fs / 2.0);
  std::vector<double> cf(static_cast<size_t>(M) + 2);
  // M + 2 points evenly spaced in mel: channel c rises from point c - 1 to its peak at c and falls
  // to zero at c + 1. With M = 3 the points lie at 0, 1/4, 1/2, 3/4 and the whole of the range up
  // to half the sampling rate.
  for (int c = 0; c <= M + 1; ++c) cf[static_cast<size_t>(c)] = mlo + (mhi - mlo) * c / (M + 1);
  std::vector<double> e(static_cast<size_t>(M) + 2, 0.0);
  // The loop also stops short of F / 2, so the bin at half the sampling rate is not summed.
  for (int b = 1; b < F / 2; ++b) {  // DC left out
    std::complex<double> X = 0.0;
    // Summing N terms with F in the exponent equals padding the window with zeros to F samples;
    // for N = 400 and F = 512 the other 112 terms would add nothing.
    for (int n = 0; n < N; ++n) X += y[static_cast<size_t>(n)] * std::polar(1.0, -2.0 * M_PI * b * n / F);
    const double m = mel(b * fs / F);
    for (int c = 1; c <= M; ++c) {
      const double lo = cf[static_cast<size_t>(c) - 1], mid = cf[static_cast<size_t>(c)],
                   hi = cf[static_cast<size_t>(c) + 1];
      // The half-open ranges give a bin lying exactly on a centre to the rising side alone, with
      // weight 1, so it is not counted twice.
      if (m > lo && m <= mid) e[static_cast<size_t>(c)] += std::abs(X) * (m - lo) / (mid - lo);
      if (m > mid && m <= hi) e[static_cast<size_t>(c)] += std::abs(X) * (hi - m) / (hi - mid);
    }
  }
  std::vector<double> out;
  // Sums below 1 are raised to 1, so no value falls below log 1 = 0 and an empty channel cannot
  // give minus infinity.
  for (int c = 1; c <= M; ++c) out.push_back(std::log(std::max(e[static_cast<size_t>(c)], 1.0)));
  return out;
}

// Durations are written in units of 100 ns, 625 per sample at 16 kHz, so a 400-sample window
// becomes 250000. The comparison reads last_log_fbank because the ring holds normalised values,
// which the reference does not model.
TEST(Plp, LogMelValuesMatchADirectComputation) {
  struct Case {
    int window_samples, shift, channels;
  } cases[] = {{16, 8, 3}, {50, 20, 5}, {400, 160, 24}};
  for (const auto& c : cases) {
    const FEATURE_BASEINFO s = settings({{"WINDOWSIZE", std::to_string(c.window_samples * 625)},
                                         {"TARGETRATE", std::to_string(c.shift * 625)},
                                         {"CHANNELNUM", std::to_string(c.channels)},
                                         {"TGTDIM", std::to_string(c.channels)}});
    PLP plp;
    ASSERT_EQ(plp.init(s, nullptr), 0);
    const int frames = 4;
    // One window plus three shifts is the shortest input with four frames: 400 + 3 x 160 = 880
    // samples.
    const auto x = fx::noise(c.window_samples + (frames - 1) * c.shift, 3000.0, 11);
    CircularArray<float> ring(1000);
    int n = 0;
    ASSERT_EQ(plp.extract_feature(x.data(), static_cast<int>(x.size()), ring.at(0), ring, &n, 2), 0);
    ASSERT_EQ(n, frames);
    for (int f = 0; f < frames; ++f) {
      // The transform length comes from the extractor so that both sides use the same bins; the
      // next test pins it to 512 for a 400-sample window.
      const auto ref = reference_frame(x.data() + f * c.shift, c.window_samples, plp.fft_length(), c.channels, 625.0);
      for (int ch = 0; ch < c.channels; ++ch) {
        // The tolerance is absolute up to a reference value of 1 and relative above it: a value of
        // 10 may be off by 0.02.
        EXPECT_NEAR(plp.last_log_fbank(f)[ch], ref[static_cast<size_t>(ch)],
                    2e-3 * std::max(1.0, ref[static_cast<size_t>(ch)]))
            << "window " << c.window_samples << " frame " << f << " channel " << ch;
      }
    }
  }
}

// A frame needs a complete window: below 400 samples there is none, otherwise (samples - 400) /
// 160 + 1 in integer division. For 16000 that is 15600 / 160 = 97, plus 1 = 98.
TEST(Plp, FrameCountsAtWindowBoundaries) {
  const FEATURE_BASEINFO s = settings({{"TGTDIM", "24"}});
  PLP plp;
  ASSERT_EQ(plp.init(s, nullptr), 0);
  EXPECT_EQ(plp.window(), 400);
  EXPECT_EQ(plp.shift(), 160);
  EXPECT_EQ(plp.fft_length(), 512);
  const struct { int samples, frames; } cases[] = {{0, 0}, {399, 0}, {400, 1}, {559, 1}, {560, 2}, {16000, 98}};
  CircularArray<float> ring(24 * 200);
  const auto x = fx::noise(16000, 100.0, 3);
  for (const auto& c : cases) {
    // Starting from -1 shows that the count is written even when it is 0.
    int n = -1;
    ASSERT_EQ(plp.extract_feature(x.data(), c.samples, ring.at(0), ring, &n, 2), 0);
    EXPECT_EQ(n, c.frames) << c.samples;
  }
}

TEST(Plp, SilenceAndPerCallNormalisation) {
  // D = 3 x M: the two trailing blocks are zeros and stay zero.
  const FEATURE_BASEINFO s = settings({{"CHANNELNUM", "8"}, {"TGTDIM", "24"}});
  PLP plp;
  ASSERT_EQ(plp.init(s, nullptr), 0);
  CircularArray<float> ring(24 * 50);
  // The filler makes a slot that extraction leaves unwritten differ from a computed zero.
  ring.fill(7.0f);
  const auto zeros = fx::silence(400);
  int n = 0;
  ASSERT_EQ(plp.extract_feature(zeros.data(), 400, ring.at(0), ring, &n, 2), 0);
  ASSERT_EQ(n, 1);
  // Silent channels sum to 0, are raised to 1 and give log 1 = 0 exactly, hence no tolerance.
  for (int c = 0; c < 8; ++c) EXPECT_EQ(plp.last_log_fbank(0)[c], 0.0f);
  // A single frame normalises to zero.
  const auto x = fx::noise(400 + 160 * 9, 2000.0, 5);
  // The first 400 samples hold one frame, which is its own mean, so subtracting the mean leaves 0.
  ASSERT_EQ(plp.extract_feature(x.data(), 400, ring.at(0), ring, &n, 2), 0);
  for (int d = 0; d < 24; ++d) EXPECT_EQ(ring[d], 0.0f);
  // Ten frames: each of the first 8 dimensions gets mean 0 and sd 1.
  ASSERT_EQ(plp.extract_feature(x.data(), static_cast<int>(x.size()), ring.at(0), ring, &n, 2), 0);
  // 400 + 160 x 9 = 1840 samples, and 1440 / 160 + 1 = 10 frames.
  ASSERT_EQ(n, 10);
  for (int d = 0; d < 24; ++d) {
    double sum = 0.0, sum2 = 0.0;
    for (int f = 0; f < n; ++f) {
      sum += ring[24 * f + d];
      sum2 += ring[24 * f + d] * ring[24 * f + d];
    }
    EXPECT_NEAR(sum / n, 0.0, 1e-4) << d;
    // The divisor n - 1 is that of the sample deviation. The squares can be used without
    // subtracting a mean because the line above holds the mean to 0.
    EXPECT_NEAR(std::sqrt(sum2 / (n - 1)), d < 8 ? 1.0 : 0.0, 1e-3) << d;
  }
}

TEST(Plp, RunningNormalisationStartsFromTheCmsTable) {
  const std::string dir = fe_test::scratch_dir("plp_cms");
  const std::vector<float> means = {1.0f, 2.0f}, vars = {4.0f, 9.0f};
  ASSERT_EQ(fx::write_cms_table(dir + "/cms.bin", means, vars), 0);
  const FEATURE_BASEINFO s = settings({{"CHANNELNUM", "2"}, {"TGTDIM", "2"}, {"CMSMODE", "1"}, {"SEGPKTLEN", "500"}});
  FILE* cms = std::fopen((dir + "/cms.bin").c_str(), "rb");
  ASSERT_NE(cms, nullptr);
  PLP plp;
  ASSERT_EQ(plp.init(s, cms), 0);
  // Closing the file before any extraction requires init to have read the whole table, and leaves
  // the file with the caller.
  std::fclose(cms);
  const auto x = fx::noise(400 + 160 * 3, 3000.0, 9);
  CircularArray<float> ring(100);
  int n = 0;
  ASSERT_EQ(plp.extract_feature(x.data(), static_cast<int>(x.size()), ring.at(0), ring, &n, 1), 0);
  ASSERT_EQ(n, 4);
  for (int d = 0; d < 2; ++d) {
    double mean = means[static_cast<size_t>(d)], var = vars[static_cast<size_t>(d)];
    for (int f = 0; f < n; ++f) {
      const double v = plp.last_log_fbank(f)[d];
      // The variance is updated first, with the mean from before this frame; swapping the two
      // updates changes the result. With mean 1, variance 4 and v = 2, the variance becomes 3.96 +
      // 0.0099 = 3.9699 and the mean 0.02 + 0.99 = 1.01.
      var = 0.99 * var + 0.0099 * (v - mean) * (v - mean);
      mean = 0.01 * v + 0.99 * mean;
      // The frame is normalised with statistics that already include it. Continuing the example:
      // (2 - 1.01) / 1.9925 = 0.497. The deviation is held at 0.01 or more, which keeps the
      // division finite.
      EXPECT_NEAR(ring[2 * f + d], (v - mean) / std::max(std::sqrt(var), 0.01), 1e-4) << f;
    }
  }
  // A whole utterance in one packet of at most SEGPKTLEN samples is
  // normalised per call; one sample more switches to the running mode.
  plp.cms_reset();
  // Both 500 and 501 samples hold exactly one frame, so the value itself tells the modes apart:
  // per-call normalisation turns a single frame into 0, the running mode does not.
  ASSERT_EQ(plp.extract_feature(x.data(), 500, ring.at(0), ring, &n, -1), 0);
  EXPECT_EQ(ring[0], 0.0f);
  plp.cms_reset();
  ASSERT_EQ(plp.extract_feature(x.data(), 501, ring.at(0), ring, &n, -1), 0);
  EXPECT_NE(ring[0], 0.0f);
}

TEST(Plp, InvalidSettingsAreRejectedWithoutEndingTheProcess) {
  const std::string dir = fe_test::scratch_dir("plp_bad");
  ASSERT_EQ(fx::write_cms_table(dir + "/cms3.bin", {0, 0, 0}, {1, 1, 1}), 0);
  // The length is passed explicitly because the literal contains zero bytes, which would otherwise
  // end the string after its first byte.
  fe_test::write_text(dir + "/short.bin", std::string("\x02\x00\x00\x00\x00\x00\x80\x3f", 8));
  // TGTDIM 24 with default settings, and CHANNELNUM 2 with TGTDIM 2, are accepted in the tests
  // above, so a refusal here comes from the other values of the case.
  struct Case {
    fx::KeyValues entries;
    const char* cms;
  } cases[] = {
      {{{"TARGETKIND", "MFCC"}, {"TGTDIM", "24"}}, nullptr},
      {{{"CEPSTRUMNUM", "13"}, {"TGTDIM", "24"}}, nullptr},
      {{{"CEPSTRUMNUM", "-1"}, {"TGTDIM", "24"}}, nullptr},
      {{{"CMSMODE", "2"}, {"TGTDIM", "24"}}, nullptr},
      {{{"CMSMODE", "1"}, {"TGTDIM", "24"}}, nullptr},                         // no table
      {{{"CMSMODE", "1"}, {"CHANNELNUM", "2"}, {"TGTDIM", "2"}}, "cms3.bin"},  // wrong size
      {{{"CMSMODE", "1"}, {"CHANNELNUM", "2"}, {"TGTDIM", "2"}}, "short.bin"},
      {{{"TGTDIM", "0"}}, nullptr},
      {{{"TGTDIM", "25"}}, nullptr},
      {{{"CHANNELNUM", "0"}, {"TGTDIM", "24"}}, nullptr},
      {{{"SOURCERATE", "0"}, {"TGTDIM", "24"}}, nullptr},
      {{{"TARGETRATE", "0"}, {"TGTDIM", "24"}}, nullptr},
      {{{"WINDOWSIZE", "-5"}, {"TGTDIM", "24"}}, nullptr},
      // A shift of 480 samples over a window of 400 (625 per sample).
      {{{"TARGETRATE", "300000"}, {"WINDOWSIZE", "250000"}, {"TGTDIM", "24"}}, nullptr},
      {{{"LOWFREQ", "5000"}, {"HIGHFREQ", "100"}, {"TGTDIM", "24"}}, nullptr},
  };
  for (const auto& c : cases) {
    // settings() expects the loader to return 0 for these values too, so it is init that has to
    // refuse them.
    const FEATURE_BASEINFO s = settings(c.entries);
    FILE* cms = c.cms != nullptr ? std::fopen((dir + "/" + c.cms).c_str(), "rb") : nullptr;
    PLP plp;
    EXPECT_EQ(plp.init(s, cms), pev::kErrFailed) << c.entries[0].first << "=" << c.entries[0].second;
    // The caller closes the table after a failed init as well.
    if (cms != nullptr) std::fclose(cms);
    int n = 0;
    CircularArray<float> ring(100);
    const auto x = fx::noise(800, 100.0, 1);
    // An extractor whose init failed must refuse audio instead of working with half-made state,
    // even though 800 samples would be enough for frames.
    EXPECT_EQ(plp.extract_feature(x.data(), 800, ring.at(0), ring, &n, 1), pev::kErrFailed);
  }
}

TEST(Plp, RingPositionsUseTheFrameStrideAndWrap) {
  const FEATURE_BASEINFO s = settings({{"CHANNELNUM", "3"}, {"TGTDIM", "3"}});
  PLP plp;
  ASSERT_EQ(plp.init(s, nullptr), 0);
  // The tone dimension widens the stride between frames to 3 + 2 = 5, while extraction still
  // writes 3 values per frame.
  plp.set_tone_dim(2);
  CircularArray<float> ring(10);  // two frames of 5
  ring.fill(-99.0f);
  const auto x = fx::noise(400 + 160, 3000.0, 2);
  int n = 0;
  // Position -5 in a ring of 10 is slot 5, so the second frame, 5 further on, crosses the wrap to
  // slot 0.
  ASSERT_EQ(plp.extract_feature(x.data(), 560, ring.at(-5), ring, &n, 2), 0);
  ASSERT_EQ(n, 2);
  // Frame 0 at -5 (slots 5..7), frame 1 at 0 (slots 0..2); tone slots untouched.
  for (int slot : {3, 4, 8, 9}) EXPECT_EQ(ring[slot], -99.0f) << slot;
  for (int slot : {0, 1, 2, 5, 6, 7}) EXPECT_NE(ring[slot], -99.0f) << slot;
  // A ring smaller than one frame is refused instead of throwing.
  CircularArray<float> tiny(4);
  EXPECT_EQ(plp.extract_feature(x.data(), 560, tiny.at(0), tiny, &n, 2), pev::kErrFailed);
}

// Agreement within 1e-4 means that neither framing nor normalisation may depend on where the
// packets are cut. Two handles are needed because each keeps its own stream state.
TEST(FeatureFrontEnd, StreamingEqualsBatch) {
  const std::string dir = fe_test::scratch_dir("stream_batch");
  fx::FolderOptions o;
  o.do_vad = false;
  ASSERT_EQ(fx::write_model_folder(dir, o), 0);
  _frontend_t_* a = create_frontend(dir.c_str(), "frontend.conf");
  _frontend_t_* b = create_frontend(dir.c_str(), "frontend.conf");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  auto x = fx::noise(16000 + 123, 2000.0, 4);
  fx::append(x, fx::voiced_vowel(8000, 140.0, 9000.0));
  CircularArray<float> ring_a(71 * 400), ring_b(71 * 400);
  int total = 0;
  int packet = 1;
  for (size_t at = 0; at < x.size(); at += 320, ++packet) {
    const int n = static_cast<int>(std::min<size_t>(320, x.size() - at));
    int got = 0;
    // The write position advances by the 71 values of each frame produced so far, so the packets'
    // frames line up in the ring.
    ASSERT_EQ(extract_feature(a, x.data() + at, n, 71LL * total, ring_a, 400, total, &got, packet), 0);
    // Frames come out as soon as their window is complete.
    const int expected_total = static_cast<int>(at) + n < 400 ? 0 : (static_cast<int>(at) + n - 400) / 160 + 1;
    total += got;
    // After two packets 640 samples have arrived: 240 / 160 + 1 = 2 frames, where the first packet
    // of 320 gave none.
    EXPECT_EQ(total, expected_total) << at;
  }
  int whole = 0;
  ASSERT_EQ(extract_feature(b, x.data(), static_cast<int>(x.size()), 0, ring_b, 400, 0, &whole, 1), 0);
  ASSERT_EQ(whole, total);
  for (int i = 0; i < 71 * total; ++i) ASSERT_NEAR(ring_a[i], ring_b[i], 1e-4) << i;
  destroy_frontend(a);
  destroy_frontend(b);
}

TEST(FeatureFrontEnd, CarriesSamplesAcrossPackets) {
  const std::string dir = fe_test::scratch_dir("carry");
  fx::FolderOptions o;
  o.do_vad = false;
  ASSERT_EQ(fx::write_model_folder(dir, o), 0);
  _frontend_t_* h = create_frontend(dir.c_str(), "frontend.conf");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->capacity, 960100);
  CircularArray<float> ring(71 * 100);
  const auto x = fx::noise(1000, 1000.0, 8);
  int n = -1;
  ASSERT_EQ(extract_feature(h, x.data(), 300, 0, ring, 100, 0, &n, 1), 0);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(h->carried, 300);
  ASSERT_EQ(extract_feature(h, x.data() + 300, 100, 0, ring, 100, 0, &n, 2), 0);
  EXPECT_EQ(n, 1);
  // After one frame the samples from the next frame's start are kept: 400 - 160 = 240.
  EXPECT_EQ(h->carried, 240);
  // Single-packet utterances of 399 and 400 samples.
  ASSERT_EQ(extract_feature(h, x.data(), 399, 0, ring, 100, 0, &n, -1), 0);
  // The 240 samples left from before must not join a single-packet utterance: 240 + 399 = 639
  // would give two frames.
  EXPECT_EQ(n, 0);
  ASSERT_EQ(extract_feature(h, x.data(), 400, 0, ring, 100, 0, &n, -1), 0);
  EXPECT_EQ(n, 1);
  // Bad arguments and packets beyond the buffer are refused.
  EXPECT_EQ(extract_feature(nullptr, x.data(), 10, 0, ring, 100, 0, &n, 1), pev::kErrFailed);
  EXPECT_EQ(extract_feature(h, nullptr, 10, 0, ring, 100, 0, &n, 1), pev::kErrFailed);
  EXPECT_EQ(extract_feature(h, x.data(), 0, 0, ring, 100, 0, &n, 1), pev::kErrFailed);
  EXPECT_EQ(extract_feature(h, x.data(), 10, 0, ring, 100, 0, nullptr, 1), pev::kErrFailed);
  // One sample more than the capacity is the smallest packet that can never fit.
  std::vector<int16_t> big(static_cast<size_t>(h->capacity) + 1, 0);
  EXPECT_EQ(extract_feature(h, big.data(), static_cast<int>(big.size()), 0, ring, 100, 0, &n, 1), pev::kErrFailed);
  EXPECT_EQ(re_extract_feature(h, 0, ring, -1, 2), pev::kErrFailed);
  EXPECT_EQ(re_extract_feature(nullptr, 0, ring, 1, 2), pev::kErrFailed);
  destroy_frontend(h);
  destroy_frontend(nullptr);
}

// What a failed creation reports through the toolkit's log: one error, or
// nothing ("").
std::vector<pev::testdata::LogLine> errors_of(const char* reported) {
  // The whole list is compared, so an extra log line fails a case just as a missing one does.
  if (*reported == '\0') return {};
  return {{spdlog::level::err, reported}};
}

TEST(FeatureFrontEnd, CreationFailsCleanlyOnBadSettings) {
  pev::testdata::ToolkitLogCapture log;
  struct Case {
    const char* name;
    fx::KeyValues frontend, fbank;
    bool tone;
    const char* reported;
  } cases[] = {
      // 69 values without tone; no normalisation table, whose size would be
      // refused first.
      {"wrong frame size",
       {},
       {{"TGTDIM", "69"}, {"CHANNELNUM", "23"}, {"CMSMODE", "0"}},
       false,
       "frame_size differs from _FEAT_DIM_MACRO_, 69, 71"},
      {"table of another size",
       {},
       {{"TGTDIM", "69"}, {"CHANNELNUM", "23"}},
       false,
       "cms table size differs from the feature dimensionFailed to load base info"},
      {"bad target kind", {}, {{"TARGETKIND", "LPC"}}, false, "Error set targetkind[LPC].Failed to load base info"},
      {"missing feature file", {{"plp_conf_file", "conf/none.conf"}}, {}, false, "Failed to load the plp conf file. "},
      {"missing vad file", {{"vad_conf_file", "conf/none.conf"}}, {}, false, "Failed to load the conf file. "},
      {"missing energy file",
       {{"client_vad_conf_file", "conf/none.conf"}},
       {},
       false,
       "Failed to load the conf file. "},
      {"missing tone file", {{"pitch_conf_file", "conf/none.conf"}}, {}, true, "Failed to load the conf file. "},
  };
  for (const auto& c : cases) {
    // The reference c points into the array, so subtracting the array's start gives the case index
    // and a separate folder for each case.
    const std::string dir = fe_test::scratch_dir(std::string("bad_") + std::to_string(&c - cases));
    fx::FolderOptions o;
    o.tone = c.tone;
    o.extra_frontend = c.frontend;
    o.extra_fbank = c.fbank;
    ASSERT_EQ(fx::write_model_folder(dir, o), 0);
    // Drops what was logged before, so that the lines taken below come from this creation alone.
    log.take();
    EXPECT_EQ(create_frontend(dir.c_str(), "frontend.conf"), nullptr) << c.name;
    EXPECT_EQ(log.take_lines(), errors_of(c.reported)) << c.name;
  }
  // Settings rewritten after the folder was made.
  const struct {
    const char* name;
    const char* file;
    const char* text;
    bool tone;
    const char* reported;
  } rewrites[] = {
      {"tone dimension above 4", "conf/pitch.conf", "TONE_DIM=5\nTONE_SCALE=1\n", true, "Invalid tone dimension 5."},
      {"tone dimension 0", "conf/pitch.conf", "TONE_DIM=0\nTONE_SCALE=1\n", true, "Invalid tone dimension 0."},
      // Refused by the settings reader, which names no key.
      {"energy window 0", "conf/client_vad.conf",
       "WIN_SIZE=0\nSHIFT_SIZE=160\nSHORT_LEN=100\nALFA=0.9\nINITIAL_FNUM=1\nDB_THRES=1\n", false, ""},
      {"zero-layer model", "model/vad.dnn", "MYDNN1\0\0\x47\0\0\0\x03\0\0\0\0\0\0\0", false,
       "Load DNN-VAD file failed. "},
  };
  for (const auto& r : rewrites) {
    const std::string dir = fe_test::scratch_dir(std::string("rewrite_") + std::to_string(&r - rewrites));
    fx::FolderOptions o;
    o.tone = r.tone;
    ASSERT_EQ(fx::write_model_folder(dir, o), 0);
    // The model file holds zero bytes, at which strlen would stop, so its length is fixed at 20: 8
    // bytes of magic and three 4-byte sizes. The 'm' of "model/" picks it out; the configuration
    // texts use strlen.
    const std::string text(r.text, r.file[0] == 'm' ? 20 : std::strlen(r.text));
    // Overwrites one file of an otherwise valid folder, so the refusal can be put down to that
    // file.
    fe_test::write_text(dir + "/" + r.file, text);
    log.take();
    EXPECT_EQ(create_frontend(dir.c_str(), "frontend.conf"), nullptr) << r.name;
    EXPECT_EQ(log.take_lines(), errors_of(r.reported)) << r.name;
  }
  // The end-point machine's construction error does not leave creation.
  {
    const std::string dir = fe_test::scratch_dir("bad_tos");
    fx::FolderOptions o;
    o.do_tos = 1;
    o.tos_fnum = 10;
    ASSERT_EQ(fx::write_model_folder(dir, o), 0);
    log.take();
    EXPECT_EQ(create_frontend(dir.c_str(), "frontend.conf"), nullptr);
    EXPECT_EQ(log.take_lines(), errors_of("But TOS time shorter than RESET TIME"));
  }
  EXPECT_EQ(create_frontend("/nonexistent", "frontend.conf"), nullptr);
  EXPECT_EQ(log.take_lines(), errors_of("Failed to load the frontend conf file. "));
  // A null folder gives null without any log line, unlike a folder that does not exist.
  EXPECT_EQ(create_frontend(nullptr, "frontend.conf"), nullptr);
  EXPECT_EQ(log.take_lines(), errors_of(""));
}

}  // namespace
}  // namespace frontend
}  // namespace asr

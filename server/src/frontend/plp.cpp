/*
 * Computes log mel filterbank frames from 16-bit samples and normalises them by mean and
 * deviation. init checks the settings, then derives sizes, window, filterbank and FFT plan from
 * them; the other calls refuse to run until it has succeeded. For each frame, compute_frame fills
 * a row of logfb_ and build_frame copies it to frames_, where normalise works in place before
 * write_frames copies the result to the ring. logfb_ keeps the values before normalisation, which
 * lets re_extract_feature repeat the later steps without the samples.
 */
#include "frontend/plp.h"

#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "frontend/bconf.h"
#include "tools/common/log.h"
#include "tools/common/status.h"

namespace asr {
namespace frontend {

namespace {

// Caps the window at 65536 samples, so the doubling loop in init ends at that size at the latest
// and cannot overflow.
constexpr int kMaxWindowSamples = 1 << 16;
constexpr int kMaxFramesLimit = 1 << 17;

// Natural-log mel scale: 1000 Hz maps to about 1000 mel.
float mel_of(double f) { return static_cast<float>(1127.0 * std::log(1.0 + f / 700.0)); }

int fail(const char* text) {
  vorozeruduv::common::error(std::string(text) + "Failed to load base info");
  return pev::kErrFailed;
}

}  // namespace

// Rates and window size are in units of 100 ns: SOURCERATE 625 is 62.5 microseconds per sample, or
// 16 kHz, TARGETRATE 100000 is a 10 ms shift and WINDOWSIZE 250000 a 25 ms window.
int load_plp_conf(FEATURE_BASEINFO* s, int max_frames, const char* dir, const char* name) {
  if (s == nullptr) return pev::kErrFailed;
  _bconf_t* h = open_conf(dir, name, "plp ");
  if (h == nullptr) return pev::kErrFailed;
  std::memset(s, 0, sizeof(*s));
  getstrconfdef(h, "TARGETKIND", s->target_kind, sizeof(s->target_kind), "MFCCPLP_C0");
  char cms[256];
  getstrconfdef(h, "CMSFILE", cms, sizeof(cms), "cms.bin");
  getintconfdef(h, "SOURCERATE", &s->source_rate, 625);
  getintconfdef(h, "TARGETRATE", &s->target_rate, 100000);
  s->max_frames = max_frames;
  getboolconf(h, "ZEROGLOBALMEAN", &s->zero_global_mean, false);
  getintconfdef(h, "CHANNELNUM", &s->channels, 24);
  getintconfdef(h, "CEPSTRUMNUM", &s->cepstra, 12);
  getintconfdef(h, "CEPSTRUMLIFTER", &s->cep_lifter, 22);
  getintconfdef(h, "WINDOWSIZE", &s->window_size, 250000);
  getfloatconfdef(h, "LOWFREQ", &s->low_freq, -1.0f);
  getfloatconfdef(h, "HIGHFREQ", &s->high_freq, -1.0f);
  getintconfdef(h, "LPCORDER", &s->lpc_order, 12);
  getfloatconfdef(h, "COMPRESSFACT", &s->compress_fact, 0.33f);
  getboolconf(h, "NORMENERGY", &s->norm_energy, false);
  getfloatconfdef(h, "ENERGYSCALE", &s->energy_scale, 1.0f);
  getfloatconfdef(h, "SILFLOOR", &s->sil_floor, 50.0f);
  getboolconf(h, "DORASTA", &s->do_rasta, true);
  getboolconf(h, "DOCEP", &s->do_cep, true);
  getboolconf(h, "DOGAIN", &s->do_gain, true);
  getintconfdef(h, "STEPSIZE", &s->step_size, 10);
  getfloatconfdef(h, "FPOLE", &s->f_pole, 0.94f);
  getfloatconfdef(h, "FCEPLIFTER", &s->f_cep_lifter, 0.6f);
  getintconfdef(h, "CMSMODE", &s->cms_mode, 0);
  getintconfdef(h, "SEGPKTLEN", &s->seg_pkt_len, 16000);
  getintconfdef(h, "TGTDIM", &s->target_dim, 0);
  s->tone_dim = 0;
  free_bconf(h);
  // The path is joined in either CMS mode, so a failure here rejects the settings even when
  // CMSMODE is 0 and the table is not read.
  if (!bconf_join_path(dir, cms, s->cms_file, sizeof(s->cms_file))) return pev::kErrFailed;
  return 0;
}

PLP::~PLP() {
  if (fft_ != nullptr) kiss_fftr_free(fft_);
}

int PLP::init(const FEATURE_BASEINFO& s, FILE* cms_file) {
  // Cleared first, so that an init that fails halfway leaves an object whose extract calls return
  // an error instead of using half-built tables.
  ready_ = false;
  if (check_settings(s) != 0) return pev::kErrFailed;

  cms_mode_ = s.cms_mode;
  seg_pkt_len_ = s.seg_pkt_len;
  dim_ = s.target_dim;
  tone_dim_ = s.tone_dim > 0 ? s.tone_dim : 0;
  channels_ = s.channels;
  // With the default settings the shift is 100000 / 625 = 160 samples and the window 250000 / 625
  // = 400, for which the loop below picks an FFT length of 512.
  shift_ = s.target_rate / s.source_rate;
  win_ = s.window_size / s.source_rate;
  max_frames_ = s.max_frames;
  fft_len_ = 2;
  while (fft_len_ < win_) fft_len_ *= 2;
  const int F = fft_len_;
  const int M = channels_;

  // Needs dim_, set above, to check the table's size.
  if (cms_mode_ == 1 && read_cms_table(cms_file) != 0) return pev::kErrFailed;
  run_mean_.assign(static_cast<size_t>(dim_), 0.0f);
  run_var_.assign(static_cast<size_t>(dim_), 0.0f);
  build_window();
  if (build_filterbank(s) != 0) return pev::kErrFailed;

  logfb_.assign(static_cast<size_t>(max_frames_) * M, 0.0f);
  frames_.assign(static_cast<size_t>(max_frames_) * dim_, 0.0f);
  last_frames_ = 0;
  fft_in_.assign(static_cast<size_t>(F), 0.0f);
  // A real FFT of F samples yields F/2 + 1 complex values, which take F + 2 floats.
  fft_out_.assign(static_cast<size_t>(F + 2), 0.0f);
  // Channels are counted from 1 to M; the two extra slots are the edges on either side.
  chan_.assign(static_cast<size_t>(M) + 2, 0.0f);
  // Releases the plan of an earlier init, so the same object can be initialised again.
  if (fft_ != nullptr) kiss_fftr_free(fft_);
  fft_ = kiss_fftr_alloc(F, 0, nullptr, nullptr);
  if (fft_ == nullptr) return fail("Out of memory.");
  // Makes the first running normalisation start from the table's values.
  pending_reset_ = true;
  ready_ = true;
  return 0;
}

int PLP::check_settings(const FEATURE_BASEINFO& s) const {
  char text[400];
  if (std::strstr(s.target_kind, "MFCCPLP") == nullptr) {
    char kind[256];
    std::memcpy(kind, s.target_kind, sizeof(kind));
    kind[255] = '\0';
    std::snprintf(text, sizeof(text), "Error set targetkind[%s].", kind);
    return fail(text);
  }
  if (s.cepstra < 0 || s.cepstra > s.lpc_order) {
    std::snprintf(text, sizeof(text), "ValidCodeParms: unlikely num cep coef %d", s.cepstra);
    return fail(text);
  }
  if (s.cms_mode != 0 && s.cms_mode != 1) {
    std::snprintf(text, sizeof(text), "CMS Mode invalid, should be 0 or 1, you set: %d", s.cms_mode);
    return fail(text);
  }
  // Sizes the tables depend on; none of these can be computed from bad values.
  // A shift longer than the window would skip samples between frames, which
  // the streaming carry of the front end cannot express.
  if (s.source_rate <= 0 || s.target_rate < s.source_rate || s.window_size < s.source_rate ||
      s.window_size / s.source_rate > kMaxWindowSamples ||
      s.target_rate / s.source_rate > s.window_size / s.source_rate) {
    return fail("Invalid frame timing.");
  }
  // A multiple of the channel count is at least that count, so the copy in build_frame fits the
  // frame. It also means that 71 values pass with 71 channels but not with 24.
  if (s.channels <= 0 || s.target_dim <= 0 || s.target_dim % s.channels != 0) {
    return fail("Invalid feature dimension.");
  }
  if (s.max_frames <= 0 || s.max_frames > kMaxFramesLimit) return fail("Invalid maximum frames.");
  return 0;
}

// Layout in the machine's byte order: an int32 count, that many float means, then as many float
// variances. The count must equal dim_ before anything is allocated from it.
int PLP::read_cms_table(FILE* cms_file) {
  if (cms_file == nullptr) return fail("Wrong cmsfp.");
  int32_t n = 0;
  if (std::fread(&n, sizeof(n), 1, cms_file) != 1) return fail("read cms table error");
  if (n != dim_) return fail("cms table size differs from the feature dimension");
  cms_mean0_.assign(static_cast<size_t>(n), 0.0f);
  cms_var0_.assign(static_cast<size_t>(n), 0.0f);
  if (std::fread(cms_mean0_.data(), sizeof(float), static_cast<size_t>(n), cms_file) != static_cast<size_t>(n) ||
      std::fread(cms_var0_.data(), sizeof(float), static_cast<size_t>(n), cms_file) != static_cast<size_t>(n)) {
    return fail("read cms table error");
  }
  return 0;
}

// Hamming window stored from index 1, with slot 0 unused. It rises from 0.08 at the edges towards
// 1 in the middle; a one-sample window gets 1 because the formula would divide by zero.
void PLP::build_window() {
  hamming_.assign(static_cast<size_t>(win_) + 1, 0.0f);
  for (int i = 1; i <= win_; ++i) {
    hamming_[static_cast<size_t>(i)] =
        win_ > 1 ? static_cast<float>(0.54 - 0.46 * std::cos(2.0 * M_PI * (i - 1) / (win_ - 1))) : 1.0f;
  }
}

// Stores the overlapping triangular filters as one channel number and one weight per FFT bin. A
// bin lies between two neighbouring centres: the weight goes to the lower channel and the
// remainder to the upper, so one pass over the bins fills all channels.
int PLP::build_filterbank(const FEATURE_BASEINFO& s) {
  const int F = fft_len_;
  const int M = channels_;
  // Bin spacing in Hz divided by the 700 of the mel formula. For 625 and F = 512 the spacing is
  // 16000 / 512 = 31.25 Hz.
  const double r = 1e7 / (static_cast<double>(s.source_rate) * F * 700.0);
  // Band edges beyond the Nyquist frequency (or not numbers) are refused
  // before they are turned into bin numbers.
  const double nyquist = 0.5e7 / s.source_rate;
  if (std::isnan(s.low_freq) || std::isnan(s.high_freq) || s.low_freq >= nyquist || s.high_freq > 1e9f) {
    return fail("Invalid frequency range.");
  }
  // Bins count from 1 and bin k is FFT output k - 1, so starting at 2 leaves out the constant
  // component.
  int klo = 2;
  float mlo = 0.0f;
  if (s.low_freq >= 0.0f) {
    mlo = mel_of(s.low_freq);
    klo = std::max(2, static_cast<int>(s.low_freq * s.source_rate * 1e-7 * F + 0.5));
  }
  int khi = F / 2;
  float mhi = static_cast<float>(1127.0 * std::log(1.0 + (F / 2) * r));
  if (s.high_freq >= 0.0f) {
    mhi = mel_of(s.high_freq);
    khi = static_cast<int>(std::min<double>(F / 2, s.high_freq * s.source_rate * 1e-7 * F + 0.5));
  }
  // Equal edges would make the distance between centres zero, and the weights below divide by it.
  if (!(mhi > mlo)) return fail("Invalid frequency range.");
  klo_ = klo;
  khi_ = khi;
  std::vector<float> cf(static_cast<size_t>(M) + 2, 0.0f);
  // M centres at equal mel distances, with the upper edge in slot M + 1. For 24 channels the range
  // is split into 25 steps.
  for (int c = 1; c <= M + 1; ++c) cf[static_cast<size_t>(c)] = mlo + (mhi - mlo) * c / (M + 1);
  low_chan_.assign(static_cast<size_t>(F / 2) + 1, -1);
  low_weight_.assign(static_cast<size_t>(F / 2) + 1, 0.0f);
  // Never moves back: melk grows with k, so the search for the next centre resumes where the
  // previous bin left it.
  int chan = 1;
  for (int k = 1; k <= F / 2; ++k) {
    const float melk = static_cast<float>(1127.0 * std::log(1.0 + (k - 1) * r));
    if (k < klo || k > khi) {
      low_chan_[static_cast<size_t>(k)] = -1;
      low_weight_[static_cast<size_t>(k)] = 0.0f;
      continue;
    }
    while (chan <= M + 1 && cf[static_cast<size_t>(chan)] < melk) ++chan;
    // The last centre below this bin. 0 means the bin lies before the first centre, where mlo
    // serves as the lower edge.
    const int j = chan - 1;
    low_chan_[static_cast<size_t>(k)] = j;
    if (j >= 1 && j <= M) {
      // With centres at 200 and 300 mel, a bin at 225 gets (300 - 225) / 100 = 0.75 for channel j,
      // which leaves 0.25 for channel j + 1.
      low_weight_[static_cast<size_t>(k)] =
          (cf[static_cast<size_t>(j) + 1] - melk) / (cf[static_cast<size_t>(j) + 1] - cf[static_cast<size_t>(j)]);
    } else if (j == 0) {
      low_weight_[static_cast<size_t>(k)] = (cf[1] - melk) / (cf[1] - mlo);
    }
  }
  return 0;
}

// Runs pre-emphasis, window, FFT, filterbank and logarithm on one window. x must hold win_
// samples; fft_in_, fft_out_ and chan_ are shared scratch space, so one object cannot compute two
// frames at the same time.
void PLP::compute_frame(const int16_t* x, float* logfb) {
  const int N = win_;
  const int M = channels_;
  float* buf = fft_in_.data();  // buf[i - 1] holds x[i]
  for (int i = 0; i < N; ++i) buf[i] = static_cast<float>(x[i]);
  for (int i = N; i < fft_len_; ++i) buf[i] = 0.0f;
  // Runs from the end so that buf[i - 1] is still the original sample; going forwards would feed
  // filtered values back in.
  for (int i = N - 1; i >= 1; --i) buf[i] = buf[i] - 0.97f * buf[i - 1];
  // Treats the sample before the window as equal to the first one: 1 - 0.97 = 0.03.
  buf[0] = 0.03f * buf[0];
  for (int i = 0; i < N; ++i) buf[i] *= hamming_[static_cast<size_t>(i) + 1];
  kiss_fftr(fft_, buf, reinterpret_cast<kiss_fft_cpx*>(fft_out_.data()));
  float* e = chan_.data();
  for (int c = 0; c <= M + 1; ++c) e[c] = 0.0f;
  // Magnitudes are summed, not powers. khi_ is at most F/2, so the last FFT output, at the Nyquist
  // frequency, is not used.
  for (int k = klo_; k <= khi_; ++k) {
    const float re = fft_out_[2 * static_cast<size_t>(k - 1)];
    const float im = fft_out_[2 * static_cast<size_t>(k - 1) + 1];
    const float m = std::sqrt(re * re + im * im);
    const int j = low_chan_[static_cast<size_t>(k)];
    const float w = low_weight_[static_cast<size_t>(k)];
    // The bounds drop the half that has no channel: with j = 0 only the upper share counts, with j
    // = M only the lower one.
    if (j > 0 && j <= M) e[j] += w * m;
    if (j >= 0 && j < M) e[j + 1] += (1.0f - w) * m;
  }
  // The floor of 1 keeps the logarithm from going below 0, so digital silence gives 0 rather than
  // minus infinity.
  for (int c = 1; c <= M; ++c) logfb[c - 1] = std::log(std::max(e[c], 1.0f));
}

void PLP::build_frame(const float* logfb, float* frame) const {
  std::memcpy(frame, logfb, sizeof(float) * static_cast<size_t>(channels_));
  std::fill(frame + channels_, frame + dim_, 0.0f);
}

// Per call, each dimension is scaled by the mean and deviation of these n frames alone. Otherwise
// running statistics are used, which carry over between calls and make the result depend on frame
// order.
void PLP::normalise(int n, bool per_call) {
  const int D = dim_;
  if (n <= 0) return;
  if (per_call) {
    for (int d = 0; d < D; ++d) {
      double sum = 0.0, sum2 = 0.0;
      for (int i = 0; i < n; ++i) {
        const double v = frames_[static_cast<size_t>(i) * D + d];
        sum += v;
        sum2 += v * v;
      }
      const double mean = sum / n;
      // A single frame has no deviation (n - 1 is 0), and subtracting its own mean leaves 0.
      if (n == 1) {
        frames_[static_cast<size_t>(d)] = static_cast<float>(frames_[static_cast<size_t>(d)] - mean);
        continue;
      }
      // Sum of squared deviations without a second pass: values 1 and 3 give 10 - 4 * 2 = 2, so sd
      // is about 1.41. A constant dimension, or a result rounded below zero, takes sd = 1 and
      // comes out near 0.
      const double q = sum2 - sum * (sum / n);
      double sd = q <= 0.0 ? 1.0 : std::sqrt(q / (n - 1));
      sd = std::max(sd, 0.01);
      for (int i = 0; i < n; ++i) {
        float& v = frames_[static_cast<size_t>(i) * D + d];
        v = static_cast<float>((v - mean) / sd);
      }
    }
    return;
  }
  // Mode 0 does not get here, as both callers then ask for per-call scaling; that matters because
  // the table vectors are filled in mode 1 only.
  if (pending_reset_) {
    pending_reset_ = false;
    run_mean_ = cms_mean0_;
    run_var_ = cms_var0_;
  }
  for (int i = 0; i < n; ++i) {
    for (int d = 0; d < D; ++d) {
      float& v = frames_[static_cast<size_t>(i) * D + d];
      const double x = v;
      const double mean = run_mean_[static_cast<size_t>(d)];
      // The variance uses the old mean, so it must come before the mean is updated; 0.0099 is 0.01
      // * 0.99. With mean 10, variance 4 and x = 12, the variance becomes 3.9996 and the mean
      // 10.02, and the output is about 0.99.
      const double var = 0.99 * run_var_[static_cast<size_t>(d)] + 0.0099 * (x - mean) * (x - mean);
      const double new_mean = 0.01 * x + 0.99 * mean;
      run_var_[static_cast<size_t>(d)] = static_cast<float>(var);
      run_mean_[static_cast<size_t>(d)] = static_cast<float>(new_mean);
      const double sd = std::max(std::sqrt(static_cast<double>(run_var_[static_cast<size_t>(d)])), 0.01);
      v = static_cast<float>((x - run_mean_[static_cast<size_t>(d)]) / sd);
    }
  }
}

// Frames lie dim_ + tone_dim_ values apart, but only the first dim_ are written; the tone slots
// keep what they held.
int PLP::write_frames(int n, CircularArray<float>::iterator ring_it, CircularArray<float>& ring) const {
  const long long stride = dim_ + tone_dim_;
  if (ring.capacity() < static_cast<size_t>(stride)) return pev::kErrFailed;
  for (int i = 0; i < n; ++i) {
    const float* f = &frames_[static_cast<size_t>(i) * dim_];
    const long long base = ring_it.position() + i * stride;
    for (int d = 0; d < dim_; ++d) ring[base + d] = f[d];
  }
  return 0;
}

int PLP::extract_feature(const int16_t* samples, int count, CircularArray<float>::iterator ring_it,
                         CircularArray<float>& ring, int* out_count, int packet) {
  if (!ready_ || out_count == nullptr || count < 0 || (samples == nullptr && count > 0)) return pev::kErrFailed;
  if (ring.capacity() < static_cast<size_t>(dim_ + tone_dim_)) return pev::kErrFailed;
  // One frame for the first full window and one for each further shift: 1000 samples with window
  // 400 and shift 160 give 600 / 160 + 1 = 4.
  int n = count < win_ ? 0 : (count - win_) / shift_ + 1;
  // The stores hold at most max_frames frames; the caller carries the rest.
  if (n > max_frames_) n = max_frames_;
  for (int i = 0; i < n; ++i) {
    float* lf = &logfb_[static_cast<size_t>(i) * channels_];
    compute_frame(samples + static_cast<size_t>(i) * shift_, lf);
    build_frame(lf, &frames_[static_cast<size_t>(i) * dim_]);
  }
  // re_extract_feature relies on this count and on the rows of logfb_ staying untouched until the
  // next call.
  last_frames_ = n;
  // In mode 1, an utterance that arrives as one packet of at most seg_pkt_len_ samples is scaled
  // by its own statistics. The default 16000 is one second at 16 kHz.
  const bool per_call = cms_mode_ == 0 || (packet == -1 && count <= seg_pkt_len_);
  normalise(n, per_call);
  write_frames(n, ring_it, ring);
  *out_count = n;
  return 0;
}

int PLP::re_extract_feature(CircularArray<float>::iterator ring_it, CircularArray<float>& ring, int packet) {
  (void)packet;
  if (!ready_) return pev::kErrFailed;
  if (ring.capacity() < static_cast<size_t>(dim_ + tone_dim_)) return pev::kErrFailed;
  const int n = last_frames_;
  if (n <= 0) return 0;
  for (int i = 0; i < n; ++i) {
    // Frames are rebuilt from logfb_ because normalise overwrote frames_; scaling those again
    // would normalise twice.
    build_frame(&logfb_[static_cast<size_t>(i) * channels_], &frames_[static_cast<size_t>(i) * dim_]);
  }
  // Mode 1 uses the running statistics here, even for a short single packet that extract_feature
  // scaled per call.
  normalise(n, cms_mode_ == 0);
  return write_frames(n, ring_it, ring);
}

}  // namespace frontend
}  // namespace asr

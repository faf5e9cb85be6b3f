/*
 * Turns 16-bit audio samples into rows of mel filterbank energies, one row per overlapping window.
 * The constructor prepares the parts that depend on the settings alone (window curve, mel weights,
 * normalisation statistics), and the const methods then read them. Each frame is cut out,
 * conditioned, windowed and Fourier transformed; the spectra of all frames then meet the mel
 * weights in a single matrix product. Scratch buffers, the FFT plan and the dither generator live
 * in a workspace that the caller passes in. Normalisation is a separate call on the finished rows,
 * and the stream carries unfinished samples over between pushes.
 */
#include "recogniser/net/fbank.h"

#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tools/common/log.h"
#include "tools/common/status.h"
#include "tools/ops/ops.h"

namespace d2azer {

using vorozeruduv::nuvex::Tensor;

namespace {

constexpr float kPi = 3.14159265358979323846f;

// Natural-log form of the mel scale, on which 1000 Hz comes out at about 1000. get_mel_banks holds
// the inverse formula for its centre frequencies, so the constants 1127 and 700 must change in
// both places.
float mel_scale(double f) { return static_cast<float>(1127.0 * std::log(1.0 + f / 700.0)); }

// Must list the same names as feature_window_function. That function writes nothing for an unknown
// name of size 2 or more, which would leave the constructor's window all zeros; check() uses this
// list to refuse such a setting.
bool known_window(const std::string& type) {
  return type == "hanning" || type == "hamming" || type == "povey" || type == "rectangular" || type == "blackman";
}

}  // namespace

// ---- HamMing ---------------------------------------------------------------

void HamMing::general_hamming(float* out, int M, float alpha, bool sym) {
  // Two cosine terms: with alpha 0.54 the ends are 0.54 - 0.46 = 0.08 and the middle is 0.54 +
  // 0.46 = 1.
  general_cosine(out, M, {alpha, 1.0f - alpha}, sym);
}

// Each point is the sum of c[k] * cos(k * f), with f starting at -pi so that the peak falls in the
// middle. A null buffer or a length of 0 writes nothing.
void HamMing::general_cosine(float* out, int M, std::vector<float> c, bool sym) {
  coefficients = c;
  window_length = M;
  if (M < 0) {
    vorozeruduv::common::warn("Window length M must be a non-negative integer");
    return;
  }
  if (M == 0 || out == nullptr) return;
  if (M == 1) {
    out[0] = 1.0f;
    return;
  }
  // An asymmetric window is the symmetric one of M + 1 points without its last.
  const int points = sym ? M : M + 1;
  // M is at least 2 here, so the divisor cannot be 0. For M = 4 without symmetry there are 5
  // points, the step is pi / 2, and f takes -pi, -pi/2, 0 and pi/2.
  const float step = 2.0f * kPi / static_cast<float>(points - 1);
  for (int i = 0; i < M; ++i) {
    const float f = -kPi + static_cast<float>(i) * step;
    float w = 0.0f;
    for (size_t k = 0; k < c.size(); ++k) w += c[k] * std::cos(static_cast<float>(k) * f);
    out[i] = w;
  }
}

// ---- Workspace -------------------------------------------------------------

FbankWorkspace::FbankWorkspace(uint32_t dither_seed) : rng_(dither_seed) {}

FbankWorkspace::~FbankWorkspace() {
  // The workspace owns its FFT plan, which stays null until the first fbank call that yields
  // frames.
  if (plan_ != nullptr) kiss_fftr_free(plan_);
}

// ---- Filterbank ------------------------------------------------------------

TorchAudioFbank::TorchAudioFbank(const std::string& stats_path, const FbankOptions& options) : options_(options) {
  const FbankOptions& o = options_;
  // Both casts drop any fraction of a sample, so shift and length are whole sample counts.
  window_shift_ = static_cast<int>(o.sample_frequency * o.frame_shift * ms_to_s);
  window_size_ = static_cast<int>(ms_to_s * (o.sample_frequency * o.frame_length));
  padded_window_size_ = window_size_;
  if (o.round_to_power_of_two) {
    // Next power of two not below the window: 400 gives floor(log2(399)) = 8, hence 1 << 9 = 512.
    // Subtracting 1 first keeps an exact power as it is, so 512 stays 512.
    padded_window_size_ = window_size_ >= 2 ? 1 << (static_cast<int>(std::floor(std::log2(window_size_ - 1))) + 1) : 1;
  }
  if (window_size_ > 0) {
    window_.assign(static_cast<size_t>(window_size_), 0.0f);
    feature_window_function(window_.data(), o.window_type, window_size_, o.blackman_coeff);
  }
  // If this condition fails, mel_banks_ stays empty, and fbank() takes that as a sign to return no
  // frames. The real-input FFT needs an even length.
  if (o.num_mel_bins > 0 && padded_window_size_ >= 2 && padded_window_size_ % 2 == 0) {
    std::vector<float> centres(static_cast<size_t>(o.num_mel_bins));
    Tensor banks;
    get_mel_banks(&banks, centres.data(), o.num_mel_bins, padded_window_size_, o.sample_frequency, o.low_freq,
                  o.high_freq, o.vtln_low, o.vtln_high, o.vtln_warp);
    // One more, zero column for the Nyquist bin.
    const size_t bins = static_cast<size_t>(padded_window_size_) / 2;
    mel_banks_.resize(static_cast<size_t>(o.num_mel_bins), bins + 1);
    mel_banks_.reset();
    if (banks.size() == static_cast<size_t>(o.num_mel_bins) * bins) {
      for (size_t r = 0; r < static_cast<size_t>(o.num_mel_bins); ++r) {
        // The two tables have different row strides. With 512 padded samples, row 1 starts at 256
        // in the source and at 257 in the destination, which matches the 257 spectrum values of a
        // frame.
        std::copy(banks.data() + r * bins, banks.data() + (r + 1) * bins, mel_banks_.data() + r * (bins + 1));
      }
    }
  }
  if (!stats_path.empty()) read(stats_path);
}

// Collects the numbers of a text file in reading order. The first token of a line that is not a
// number ends that line, but later lines are still read. A file that cannot be opened leaves the
// statistics empty, which check() reports.
void TorchAudioFbank::read(const std::string& path) {
  std::ifstream in(path);
  if (!in) return;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream tokens(line);
    std::string token;
    while (tokens >> token) {
      // A token counts only when it is a number as a whole.
      const char* begin = token.c_str();
      char* end = nullptr;
      const float v = std::strtof(begin, &end);
      if (end == begin || *end != '\0') break;
      cmvn_stats_.push_back(v);
    }
  }
}

// Tells whether the settings and statistics can serve features of the given width. The constructor
// itself reports nothing, so this is where a bad setting or statistics file shows up as an error.
NetProblem TorchAudioFbank::check(size_t feature_width) const {
  NetProblem p;
  const FbankOptions& o = options_;
  const std::string setting = pev::msg::kNetworkSetting;
  // Written as a negated comparison so that NaN is refused too; the pre-emphasis test below does
  // the same.
  if (!(o.sample_frequency > 0.0f)) p.set(pev::kErrUnsupported, setting + "filterbank sample frequency");
  if (window_shift_ <= 0 || window_size_ < 2) p.set(pev::kErrUnsupported, setting + "filterbank frame shift or length");
  if (padded_window_size_ % 2 != 0) p.set(pev::kErrUnsupported, setting + "filterbank padded window size is odd");
  if (!(o.preemphasis_coefficient >= 0.0f && o.preemphasis_coefficient <= 1.0f)) {
    p.set(pev::kErrUnsupported, setting + "filterbank pre-emphasis coefficient");
  }
  if (o.num_mel_bins <= 3) p.set(pev::kErrUnsupported, setting + "filterbank needs more than 3 mel bins");
  // get_mel_banks leaves every weight at zero for any other warp factor.
  if (o.vtln_warp != 1.0f) p.set(pev::kErrUnsupported, setting + "filterbank warp factor other than 1");
  if (!known_window(o.window_type)) p.set(pev::kErrUnsupported, setting + "filterbank window " + o.window_type);
  if (o.channel > 0) p.set(pev::kErrUnsupported, setting + "filterbank channel");
  // The first half of the numbers are offsets and the second half multipliers, so 160 numbers
  // serve up to 80 columns.
  const size_t d = cmvn_stats_.size() / 2;
  if (cmvn_stats_.empty()) {
    p.set(pev::kErrBadData, std::string(pev::msg::kCmvnFormat) + " no statistics");
  } else if (d < feature_width) {
    p.set(pev::kErrBadData, std::string(pev::msg::kCmvnFormat) + " " + std::to_string(cmvn_stats_.size()) +
                                " numbers, " + std::to_string(2 * feature_width) + " needed");
  }
  // strtof accepts words such as "nan" and "inf" as numbers, so read() can let them through to
  // this point.
  for (size_t i = 0; i < 2 * d; ++i) {
    if (!std::isfinite(cmvn_stats_[i])) {
      p.set(pev::kErrBadData, std::string(pev::msg::kCmvnFormat) + " number " + std::to_string(i) + " is not finite");
      break;
    }
  }
  return p;
}

// With a window of 400 and a shift of 160, 16000 samples give 15600 / 160 + 1 = 98 frames when
// snip_edges is set, as each frame must fit whole. Otherwise the count is the length over the
// shift, rounded: (16000 + 80) / 160 = 100.
size_t TorchAudioFbank::frame_count(size_t n) const {
  if (window_shift_ <= 0 || window_size_ < 1) return 0;
  const size_t shift = static_cast<size_t>(window_shift_), size = static_cast<size_t>(window_size_);
  if (options_.snip_edges) return n < size ? 0 : (n - size) / shift + 1;
  return (n + shift / 2) / shift;
}

// Logs warnings and stops nothing; whether frames are produced is decided by fbank()'s own tests.
// It runs on each fbank call, so a bad setting is logged again each time.
void TorchAudioFbank::report_parameters(size_t n) const {
  using vorozeruduv::common::warn;
  const FbankOptions& o = options_;
  const int channel = std::max(o.channel, 0);
  if (channel >= 1) warn("Invalid channel " + std::to_string(channel) + " for size 1");
  if (window_size_ < 2 || static_cast<size_t>(window_size_) > n) {
    warn("choose a window size " + std::to_string(window_size_) + " that is [2, " + std::to_string(n) + "]");
  }
  if (window_shift_ <= 0) warn("`window_shift` must be greater than 0");
  if (padded_window_size_ % 2 != 0) {
    warn(
        "the padded `window_size` must be divisible by two.use `round_to_power_of_two` or change "
        "`frame_length`");
  }
  if (o.preemphasis_coefficient < 0.0f || o.preemphasis_coefficient > 1.0f) {
    warn("`preemphasis_coefficient` must be between [0,1]");
  }
  if (o.sample_frequency <= 0.0f) warn("`sample_frequency` must be greater than zero");
  if (o.num_mel_bins <= 3) warn("Must have at least 3 mel bins");
}

// One-off form: it builds a fresh workspace, and with it an FFT plan, per call. The random seed
// makes dithered output differ between calls. Repeated calls are cheaper with a workspace that is
// kept.
void TorchAudioFbank::fbank(std::vector<int16_t> samples, Tensor* out) const {
  FbankWorkspace work(static_cast<uint32_t>(std::random_device()()));
  fbank(samples.data(), samples.size(), out, work);
}

// Samples of frame `frame` in the framing of the settings. Without
// snip_edges the signal is extended Kaldi-style: mirrored samples in front,
// the whole signal reversed behind it; positions beyond that read as 0.
void TorchAudioFbank::frame_samples(const float* signal, size_t n, size_t frame, float* dst) const {
  const size_t size = static_cast<size_t>(window_size_);
  const size_t start = frame * static_cast<size_t>(window_shift_);
  if (options_.snip_edges) {
    // Relies on the frame index being below frame_count(n), which keeps the whole window inside
    // the signal.
    std::copy(signal + start, signal + start + size, dst);
    return;
  }
  // Window 400 and shift 160 give a pad of 200 - 80 = 120, so frame 0 starts with samples 119 down
  // to 0 and then runs forward from sample 0. A shift longer than the window makes the pad
  // negative, and that many samples are skipped instead.
  const long pad = window_size_ / 2 - window_shift_ / 2;
  // Capped at n so that a signal shorter than the pad is never read past its end.
  const long front = pad > 0 ? std::min<long>(pad, static_cast<long>(n)) : 0;
  const long skip = pad < 0 ? -pad : 0;
  for (size_t j = 0; j < size; ++j) {
    long e = static_cast<long>(start + j) + skip;  // position in the extended signal
    float v = 0.0f;
    // Each failed test takes the length of the part just passed off e, so e is relative to the
    // part tried next. With a front of 120 and n = 1000, position 1120 becomes 1000, then 0, and
    // reads signal[999].
    if (e < front) {
      v = signal[front - 1 - e];
    } else if ((e -= front) < static_cast<long>(n)) {
      v = signal[e];
    } else if ((e -= static_cast<long>(n)) < static_cast<long>(n)) {
      v = signal[n - 1 - static_cast<size_t>(e)];
    }
    dst[j] = v;
  }
}

// Steps 5 to 12 of one frame: dither, DC removal, energy, pre-emphasis,
// window, zero padding and the power (or magnitude) spectrum into the
// workspace's spectrum buffer.
void TorchAudioFbank::process_frame(float* x, float* log_energy, FbankWorkspace& work) const {
  // Works in place: x holds window_size_ samples on entry and needs room for padded_window_size_.
  // The order of the steps affects the result, since each one reads what the previous one left.
  const FbankOptions& o = options_;
  const int size = window_size_;
  auto energy = [&](const float* p, int len) {
    float sum = 0.0f;
    for (int j = 0; j < len; ++j) sum += p[j] * p[j];
    // Raising the sum to epsilon keeps the logarithm of a silent frame finite. The optional floor
    // is compared as a logarithm, and 0 turns it off.
    float e = std::log(std::max(sum, epsilon));
    if (o.energy_floor != 0.0f) e = std::max(e, std::log(o.energy_floor));
    return e;
  };
  if (o.dither != 0.0f) {
    auto uniform = [&work] {
      const double u = static_cast<double>(work.rng_() % 1001u) / 1001.0;
      // The draw can be exactly 0, whose logarithm below would be infinite, so epsilon takes its
      // place.
      return std::max(static_cast<float>(u), epsilon);
    };
    for (int j = 0; j < size; ++j) {
      const float u1 = uniform(), u2 = uniform();
      // Box-Muller transform: two uniform draws make one normally distributed value. Frames are
      // dithered after being cut, so a sample shared by two frames gets different noise in each.
      const float g = std::cos(2.0f * kPi * u2) * std::sqrt(-2.0f * std::log(u1));
      x[j] += o.dither * g;
    }
  }
  if (o.remove_dc_offset) {
    float sum = 0.0f;
    for (int j = 0; j < size; ++j) sum += x[j];
    const float mean = sum / static_cast<float>(size);
    for (int j = 0; j < size; ++j) x[j] -= mean;
  }
  // Raw energy is taken before pre-emphasis and windowing change the samples; the other form is
  // taken after both.
  if (o.raw_energy) *log_energy = energy(x, size);
  const float p = o.preemphasis_coefficient;
  if (p != 0.0f) {
    // Runs from the end so that x[j - 1] is still unfiltered when it is used. The first sample has
    // no predecessor and stands in for its own, becoming x[0] * (1 - p).
    for (int j = size - 1; j >= 1; --j) x[j] -= p * x[j - 1];
    x[0] -= p * x[0];
  }
  for (int j = 0; j < size; ++j) x[j] *= window_[static_cast<size_t>(j)];
  // The buffer is reused from frame to frame and the FFT reads all of it, so the tail has to be
  // cleared each time.
  std::fill(x + size, x + padded_window_size_, 0.0f);
  if (!o.raw_energy) *log_energy = energy(x, padded_window_size_);
  // The spectrum buffer holds real and imaginary parts in turn, padded / 2 + 1 pairs, and the
  // caller reads it back in that layout.
  kiss_fftr(work.plan_, x, reinterpret_cast<kiss_fft_cpx*>(work.spectrum_.data()));
}

void TorchAudioFbank::fbank(const int16_t* samples, size_t n, Tensor* out, FbankWorkspace& work) const {
  const FbankOptions& o = options_;
  if (out == nullptr) return;
  report_parameters(n);
  // Input shorter than the minimum duration leaves out as it was, unlike the empty result further
  // down.
  if (o.min_duration * o.sample_frequency > static_cast<float>(n)) return;
  const size_t bins = static_cast<size_t>(std::max(o.num_mel_bins, 0));
  const size_t cols = bins + (o.use_energy ? 1 : 0);
  const bool usable = window_shift_ > 0 && window_size_ >= 1 && padded_window_size_ >= 2 &&
                      padded_window_size_ % 2 == 0 && mel_banks_.size() > 0;
  const size_t frames = usable && (samples != nullptr || n == 0) ? frame_count(n) : 0;
  if (frames == 0) {
    // Zero rows, but still the right width, for callers that read the column count.
    out->auto_resize(0, cols);
    return;
  }
  const size_t padded = static_cast<size_t>(padded_window_size_);
  const size_t half = padded / 2 + 1;
  // The plan depends on the transform length alone, so it is kept across calls and replaced when a
  // filterbank with another padded size uses the workspace.
  if (work.plan_size_ != padded_window_size_) {
    if (work.plan_ != nullptr) kiss_fftr_free(work.plan_);
    work.plan_ = kiss_fftr_alloc(padded_window_size_, 0, nullptr, nullptr);
    work.plan_size_ = padded_window_size_;
  }
  // Samples become floats without scaling and keep their 16-bit range, so the statistics used by
  // cmvn() must come from features on that same scale.
  work.samples_.assign(samples, samples + n);
  work.padded_.resize(padded);
  work.spectrum_.resize(2 * half);
  work.energy_.resize(frames);
  work.power_.auto_resize(frames, half);
  for (size_t f = 0; f < frames; ++f) {
    frame_samples(work.samples_.data(), n, f, work.padded_.data());
    process_frame(work.padded_.data(), &work.energy_[f], work);
    float* row = work.power_.data() + f * half;
    for (size_t k = 0; k < half; ++k) {
      const float re = work.spectrum_[2 * k], im = work.spectrum_[2 * k + 1];
      const float power = re * re + im * im;
      row[k] = o.use_power ? power : std::sqrt(power);
    }
  }
  Tensor mel;
  // With energy on, out needs one more column than the product has, so the product goes to a
  // temporary first.
  Tensor* target = o.use_energy ? &mel : out;
  // Frames by spectrum bins, times the transposed mel weights, gives frames by mel bins.
  vorozeruduv::nuvex::gemm(target, &work.power_, &mel_banks_, false, true, 1.0f, 0.0f, false);
  if (o.use_log_fbank) {
    float* p = target->data();
    // A filter that gathers no power yields log(epsilon) rather than minus infinity.
    for (size_t i = 0; i < frames * bins; ++i) p[i] = std::log(std::max(p[i], epsilon));
  }
  if (!o.use_energy) return;
  out->auto_resize(frames, cols);
  for (size_t f = 0; f < frames; ++f) {
    float* row = out->data() + f * cols;
    const float* m = mel.data() + f * bins;
    // With 80 mel bins a row has 81 columns: energy goes to column 80 in HTK order, otherwise to
    // column 0 with the mel values moved up by one.
    const size_t at = o.htk_compat ? bins : 0;
    row[at] = work.energy_[f];
    std::copy(m, m + bins, row + (o.htk_compat ? 0 : 1));
  }
}

// Normalises in place, so it must run once per set of rows. No rows is a success even without
// statistics; more columns than the statistics cover is an error that leaves the features
// unchanged.
int TorchAudioFbank::cmvn(Tensor* feats) const {
  if (feats == nullptr) return pev::kErrBadShape;
  const size_t d = cmvn_stats_.size() / 2;
  const size_t cols = feats->cols(), rows = feats->size() == 0 ? 0 : feats->rows();
  if (rows == 0) return pev::kOk;
  if (cols > d) return pev::kErrBadShape;
  const float* mean = cmvn_stats_.data();
  // Multipliers start after all d offsets, not after the columns in use: with d = 80, column 3
  // uses numbers 3 and 83.
  const float* mult = cmvn_stats_.data() + d;
  for (size_t r = 0; r < rows; ++r) {
    float* row = feats->data() + r * cols;
    for (size_t c = 0; c < cols; ++c) row[c] = (row[c] - mean[c]) * mult[c];
  }
  return pev::kOk;
}

void TorchAudioFbank::feature_window_function(float* window, const std::string& type, const int& size,
                                              const float& blackman_coeff) {
  if (window == nullptr || size <= 0) return;
  if (size == 1) {
    window[0] = 1.0f;
    return;
  }
  // The curves are symmetric, with both end points included, hence size - 1. That would be 0 for a
  // single point, which is handled above.
  const float a = 2.0f * kPi / static_cast<float>(size - 1);
  for (int i = 0; i < size; ++i) {
    const float c = std::cos(a * static_cast<float>(i));
    if (type == "hanning") {
      window[i] = 0.5f - 0.5f * c;
    } else if (type == "povey") {
      window[i] = std::pow(0.5f - 0.5f * c, 0.85f);
    } else if (type == "rectangular") {
      window[i] = 1.0f;
    } else if (type == "blackman") {
      window[i] = blackman_coeff - 0.5f * c + (0.5f - blackman_coeff) * std::cos(2.0f * a * static_cast<float>(i));
    }
  }
  // The loop above has no branch for this type and leaves the buffer alone; the whole curve is
  // written here.
  if (type == "hamming") {
    HamMing h;
    h.general_hamming(window, size, 0.54f, true);
  }
}

// Builds triangular filters evenly spaced in mel. Filter i rises from point i to i + 1 and falls
// to i + 2, so neighbours overlap by half. Invalid sizes return with banks untouched, which the
// constructor detects by its size.
void TorchAudioFbank::get_mel_banks(Tensor* banks, float* center_freqs, const int& num_bins,
                                    const int& padded_window_size, const float& sample_frequency, const float& low_freq,
                                    float high_freq, const float&, const float&, const float& vtln_warp) {
  if (num_bins <= 3) vorozeruduv::common::warn("Must have at least 3 mel bins");
  if (banks == nullptr || num_bins <= 0 || padded_window_size % 2 != 0) return;
  const int fft_bins = padded_window_size / 2;
  const double nyquist = 0.5 * sample_frequency;
  // Zero or a negative value counts back from half the sample rate: at 16000 Hz, 0 means 8000 and
  // -400 means 7600.
  if (high_freq <= 0.0f) high_freq = static_cast<float>(nyquist + high_freq);
  const float bin_width = sample_frequency / static_cast<float>(padded_window_size);
  const double mel_low = mel_scale(low_freq), mel_high = mel_scale(high_freq);
  // num_bins triangles need num_bins + 2 edge points, which lie num_bins + 1 steps apart.
  const double delta = (mel_high - mel_low) / (num_bins + 1);
  banks->resize(static_cast<size_t>(num_bins), static_cast<size_t>(fft_bins));
  banks->reset();
  for (int i = 0; i < num_bins; ++i) {
    const float left = static_cast<float>(mel_low + i * delta);
    const float centre = static_cast<float>(mel_low + (i + 1) * delta);
    const float right = static_cast<float>(mel_low + (i + 2) * delta);
    if (center_freqs != nullptr) center_freqs[i] = 700.0f * (std::exp(centre / 1127.0f) - 1.0f);
    if (vtln_warp != 1.0f) continue;
    float* row = banks->data() + static_cast<size_t>(i) * fft_bins;
    for (int k = 0; k < fft_bins; ++k) {
      const float m = mel_scale(static_cast<double>(bin_width * static_cast<float>(k)));
      const float up = (m - left) / (centre - left);
      const float down = (right - m) / (right - centre);
      // The lower of the two slopes is the triangle, peaking at 1 in the centre. Outside its edges
      // one slope is negative, and the clamp makes the weight 0.
      row[k] = std::max(0.0f, std::min(up, down));
    }
  }
}

// ---- Stream ----------------------------------------------------------------

void FbankStream::push(const int16_t* samples, size_t n, Tensor* frames) {
  // Samples are added to those left from earlier pushes, so chunks may be of any length, even
  // shorter than a window. The frames returned are the newly completed ones.
  if (samples != nullptr && n > 0) pending_.insert(pending_.end(), samples, samples + n);
  const size_t m = fbank_->frame_count(pending_.size());
  const size_t cols =
      static_cast<size_t>(std::max(fbank_->options().num_mel_bins, 0)) + (fbank_->options().use_energy ? 1 : 0);
  if (m == 0) {
    frames->auto_resize(0, cols);
    return;
  }
  const size_t shift = static_cast<size_t>(fbank_->window_shift());
  // Exactly the samples that m whole windows span. With window 400, shift 160 and 1000 pending, m
  // is 4 and used is 3 * 160 + 400 = 880.
  const size_t used = (m - 1) * shift + static_cast<size_t>(fbank_->window_size());
  fbank_->fbank(pending_.data(), used, frames, work_);
  // Drops m shifts rather than all the used samples, because the next window overlaps the last
  // one. In the same example 640 go and 360 stay, so 40 more samples complete the next frame.
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(m * shift));
}

}  // namespace d2azer

/*
 * Tracks pitch in two stages: analyse_frame() turns each window of samples into a list of
 * candidates with strengths, then search_frames() picks one candidate per frame by the best path
 * through the whole span. The pitcher class runs both stages over one recording through a ring
 * buffer, and get_pitch() reads the chosen frequencies afterwards. FrameStore does the first stage
 * while samples arrive, and track() runs just the second on a span of stored frames, after
 * checking that the samples are the same. Both rely on the read-only tables of global_param.
 */
#include "postprocess/pitch/pitcher.h"

#include <algorithm>
#include <cmath>

#include "postprocess/pitch/pitch_fft.h"
#include "postprocess/pitch/sinc.h"

namespace PPitcher {

namespace {

// Depth of the sinc interpolation of a candidate's strength.
constexpr int kStrengthDepth = 30;
// Bound that any placement value lies below (strengths are at most 1).
constexpr double kPlacementBound = 2.0;
// Start of the best-predecessor search; path scores never fall this low.
constexpr double kPathFloor = -10.0;

}  // namespace

global_param::global_param() {
  window.resize(static_cast<size_t>(window_length));
  for (int i = 0; i < window_length; ++i) {
    // A Hann window without its zero end points: for a length of 3 the weights are 0.5, 1, 0.5.
    window[static_cast<size_t>(i)] = 0.5 - 0.5 * std::cos(2.0 * M_PI * (i + 1) / (window_length + 1));
  }
  // Autocorrelation of the window zero-padded to fft_size, lag 0 scaled to 1.
  window_autocorrelation.assign(static_cast<size_t>(fft_size), 0.0);
  // Lags of window_length or more have an empty sum and stay 0. autocorrelation() divides by lags
  // 1 to interpolation_range, so that range must stay below window_length.
  for (int lag = 0; lag < fft_size; ++lag) {
    double sum = 0.0;
    for (int i = 0; i + lag < window_length; ++i) {
      sum += window[static_cast<size_t>(i)] * window[static_cast<size_t>(i + lag)];
    }
    window_autocorrelation[static_cast<size_t>(lag)] = sum;
  }
  const double zero = window_autocorrelation[0];
  for (double& v : window_autocorrelation) v /= zero;
}

const global_param& global_param::instance() {
  // Built once, on first use, and never destroyed, so the reference stays valid even during static
  // destruction.
  static const global_param& p = *new global_param();
  return p;
}

FrameScratch::FrameScratch() {
  const global_param& p = global_param::instance();
  work.assign(static_cast<size_t>(p.fft_size), 0.0f);
  frame.assign(static_cast<size_t>(p.fft_size), 0.0);
  lags.assign(static_cast<size_t>(2 * p.interpolation_range + 1), 0.0);
}

namespace {

// Normalised autocorrelation of the windowed frame x (fft_size values) into
// lags: r(0) = 1, r(i) = r(-i) = a(i) / (a(0) wa(i)).
void autocorrelation(const double* x, FrameScratch& scratch) {
  const global_param& p = global_param::instance();
  std::vector<float>& work = scratch.work;
  const int n = p.fft_size;
  for (int i = 0; i < n; ++i) work[static_cast<size_t>(i)] = static_cast<float>(x[i]);
  real_fft(work.data(), n, 1);
  // Squares the spectrum to get power. The packed form keeps X(0) and X(n/2), both real, in the
  // first two places, so they can't go through the loop over (re, im) pairs.
  work[0] *= work[0];
  work[1] *= work[1];
  for (int k = 1; k < n / 2; ++k) {
    float& re = work[static_cast<size_t>(2 * k)];
    float& im = work[static_cast<size_t>(2 * k + 1)];
    re = re * re + im * im;
    im = 0.0f;
  }
  // The inverse of the power spectrum is the autocorrelation, n times too large; the factor
  // cancels in the division by a0. The caller must have ruled out an all-zero frame, for which a0
  // would be 0.
  real_fft(work.data(), n, -1);
  const int range = p.interpolation_range;
  const double a0 = work[0];
  std::vector<double>& lags = scratch.lags;
  lags[static_cast<size_t>(range)] = 1.0;
  for (int i = 1; i <= range; ++i) {
    // Dividing by the window's own autocorrelation undoes the fading that the window causes at
    // longer lags: a ratio a(i)/a0 of 0.4 where the window has 0.5 becomes 0.8.
    const double r = work[static_cast<size_t>(i)] / (a0 * p.window_autocorrelation[static_cast<size_t>(i)]);
    lags[static_cast<size_t>(range + i)] = r;
    lags[static_cast<size_t>(range - i)] = r;
  }
}

void add_candidate(frame& f, double frequency, double strength) {
  const global_param& p = global_param::instance();
  if (f.count < kMaxCandidates) {
    f.candidates[f.count++] = {frequency, strength};
    return;
  }
  // Replace the weakest candidate (octave cost included) when the new one is
  // stronger by the same measure; the first of equal weakest is replaced.
  auto placement = [&p](const candidate& c) {
    // The logarithm is negative above pitch_floor, so higher candidates gain: one at four times
    // the floor gets twice octave_cost added to its strength.
    return c.strength - p.octave_cost * std::log2(p.pitch_floor / c.frequency);
  };
  int weakest = -1;
  double lowest = kPlacementBound;
  // Starts at 1, so the candidate in slot 0 is never replaced.
  for (int c = 1; c < kMaxCandidates; ++c) {
    const double v = placement(f.candidates[c]);
    if (v < lowest) {
      lowest = v;
      weakest = c;
    }
  }
  const candidate fresh{frequency, strength};
  if (weakest > 0 && placement(fresh) > lowest) f.candidates[weakest] = fresh;
}

// FNV-1a over 16-bit samples.
uint64_t fnv(const int16_t* samples, int count) {
  uint64_t h = 1469598103934665603ULL;
  for (int i = 0; i < count; ++i) {
    // The cast stops sign extension: a sample of -1 changes the low 16 bits and not all 64.
    h ^= static_cast<uint16_t>(samples[i]);
    h *= 1099511628211ULL;
  }
  return h;
}

}  // namespace

double frame_intensity(double peak) {
  const global_param& p = global_param::instance();
  return peak > p.global_peak ? 1.0 : peak / p.global_peak;
}

frame analyse_frame(const float* s, FrameScratch& scratch, double& peak) {
  const global_param& p = global_param::instance();
  const int len = p.window_length;
  const int mid = p.half_window;
  double mean = 0.0;
  // The mean covers two longest periods around the centre, so with a longest_period of 100 it
  // takes samples mid - 100 to mid + 99.
  const int mean_first = mid - p.longest_period, mean_last = mid + p.longest_period - 1;
  for (int j = mean_first; j <= mean_last; ++j) mean += s[j];
  mean /= (mean_last - mean_first + 1);

  // Zeros behind the window pad it to fft_size. Without them the circular correlation would wrap
  // the window's end onto its start; with them, lags up to fft_size - window_length are
  // unaffected.
  std::fill(scratch.frame.begin(), scratch.frame.end(), 0.0);
  double* x = scratch.frame.data();
  for (int j = 0; j < len; ++j) x[j] = (s[j] - mean) * p.window[static_cast<size_t>(j)];
  peak = 0.0;
  const int peak_first = std::max(0, mid - p.half_longest_period);
  const int peak_last = std::min(len - 1, mid + p.half_longest_period - 1);
  for (int j = peak_first; j <= peak_last; ++j) peak = std::max(peak, std::fabs(x[j]));

  frame f;
  f.intensity = frame_intensity(peak);
  // A silent frame leaves before the autocorrelation, which would divide by zero.
  if (peak == 0.0) return f;
  autocorrelation(x, scratch);
  const int range = p.interpolation_range;
  const std::vector<double>& lags = scratch.lags;
  auto r = [&lags, range](int lag) { return lags[static_cast<size_t>(range + lag)]; };
  const double half_voicing = 0.5 * p.voicing_threshold;
  for (int i = 1; i < p.max_lag; ++i) {
    // Strictly above the left neighbour but only at least equal to the right one: a flat top of
    // two lags counts once, and d2r below is sure to be positive.
    if (!(r(i) > half_voicing && r(i) > r(i - 1) && r(i) >= r(i + 1))) continue;
    const double dr = 0.5 * (r(i + 1) - r(i - 1));
    const double d2r = 2.0 * r(i) - r(i - 1) - r(i + 1);
    // The top of a parabola through three lags refines the peak. With 0.6, 0.9, 0.8 at lags 79 to
    // 81, dr is 0.1 and d2r 0.4, so the period is 80.25 samples. The shift never exceeds half a
    // lag.
    const double frequency = kSampleRate / (i + dr / d2r);
    // lags[0] holds r(-range): lag L sits at 1-based position L + range + 1.
    double strength =
        NUM_interpolate_sinc_d(lags.data(), 2 * range + 1, kSampleRate / frequency + range + 1, kStrengthDepth);
    // Interpolation can overshoot 1; such a value is mirrored below it, 1.25 becoming 0.8.
    if (strength > 1.0) strength = 1.0 / strength;
    add_candidate(f, frequency, strength);
  }
  return f;
}

void search_frames(std::vector<frame>& frames) {
  if (frames.empty()) return;
  const global_param& p = global_param::instance();
  auto unvoiced_local = [&p](double f) { return f == 0.0 || f > p.pitch_ceiling; };
  auto unvoiced_step = [&p](double f) { return f <= 0.0 || f >= p.pitch_ceiling; };
  auto local = [&](const frame& fr, int c) -> float {
    const candidate& cand = fr.candidates[c];
    if (unvoiced_local(cand.frequency)) {
      // Quiet frames favour the unvoiced choice. The bonus falls from 2 at zero intensity to 0;
      // with a silence threshold of 0.03 and a voicing threshold of 0.5, for example, it is 1 at
      // intensity 0.02 and gone from 0.04 on.
      const double unvoiced =
          p.voicing_threshold + std::max(0.0, 2.0 - fr.intensity / (p.silence_threshold / (1.0 + p.voicing_threshold)));
      return static_cast<float>(unvoiced);
    }
    // Takes octave_cost off for each octave below the ceiling, so of two equally strong candidates
    // the higher one wins.
    return static_cast<float>(cand.strength - p.octave_cost * std::log2(p.pitch_ceiling / cand.frequency));
  };
  auto cost = [&](double from, double to) {
    const bool uv_from = unvoiced_step(from), uv_to = unvoiced_step(to);
    if (uv_from && uv_to) return 0.0;
    if (uv_from || uv_to) return p.voiced_unvoiced_cost;
    // The price grows with the distance in octaves and is the same up or down: 100 to 200 Hz costs
    // one octave_jump_cost.
    return p.octave_jump_cost * std::fabs(std::log2(from / to));
  };

  const size_t n = frames.size();
  std::vector<float> score(kMaxCandidates), next(kMaxCandidates);
  // One row per frame, holding for each candidate the index of its best predecessor in the frame
  // before. Row 0 stays zero, as the first frame has none.
  std::vector<int> back(n * kMaxCandidates, 0);
  for (int c = 0; c < frames[0].count; ++c) score[static_cast<size_t>(c)] = local(frames[0], c);
  for (size_t t = 1; t < n; ++t) {
    const frame& prev = frames[t - 1];
    const frame& cur = frames[t];
    for (int c = 0; c < cur.count; ++c) {
      const float here = local(cur, c);
      double best = kPathFloor;
      int from = 0;
      for (int q = 0; q < prev.count; ++q) {
        const double v =
            score[static_cast<size_t>(q)] - cost(prev.candidates[q].frequency, cur.candidates[c].frequency) + here;
        // Strict, so of equally good predecessors the one with the lowest index is kept.
        if (v > best) {
          best = v;
          from = q;
        }
      }
      next[static_cast<size_t>(c)] = static_cast<float>(best);
      back[t * kMaxCandidates + static_cast<size_t>(c)] = from;
    }
    // After the swap, next holds old scores. Entries past a frame's count may be stale, but the
    // loops stop at that count.
    score.swap(next);
  }
  int end = 0;
  for (int c = 1; c < frames[n - 1].count; ++c) {
    if (score[static_cast<size_t>(c)] > score[static_cast<size_t>(end)]) end = c;
  }
  // Walks back from the best final candidate; the choice of a frame is only known once the one
  // after it is fixed.
  for (size_t t = n; t-- > 0;) {
    frames[t].chosen = end;
    end = back[t * kMaxCandidates + static_cast<size_t>(end)];
  }
}

pitcher::pitcher()
    : param_(global_param::instance()), ring_(static_cast<size_t>(kRingSize + param_.window_length), 0.0f) {}

pitcher::~pitcher() = default;

int pitcher::offline_process(const int16_t* samples, int count, int& frames_out) {
  frames_.clear();
  written_ = 0;
  read_ = 0;
  frame_counter_ = 0;
  if (samples != nullptr && count > 0) {
    const int chunk = param_.window_length;
    // Feeding one window at a time and draining after each keeps the backlog below kMinBuffered
    // before an append. The ring must therefore hold kMinBuffered + window_length samples, or
    // unread ones would be overwritten.
    for (int done = 0; done < count; done += chunk) {
      buf_append_data(samples + done, std::min(chunk, count - done));
      while (written_ - read_ >= kMinBuffered) {
        double peak = 0.0;
        frames_.push_back(analyse_frame(&ring_[static_cast<size_t>(read_ % kRingSize)], scratch_, peak));
        ++frame_counter_;
        read_ += kFrameStep;
      }
    }
  }
  search_path(frames_out, true);
  return 0;
}

void pitcher::buf_append_data(const int16_t* samples, int count) {
  const int mirror = param_.window_length;
  for (int i = 0; i < count; ++i) {
    const int pos = static_cast<int>(written_ % kRingSize);
    const float v = static_cast<float>(samples[i]) / 32768.0f;
    ring_[static_cast<size_t>(pos)] = v;
    // The first window_length places are mirrored past the end, so a window
    // starting anywhere in the ring is contiguous.
    if (pos < mirror) ring_[static_cast<size_t>(kRingSize + pos)] = v;
    ++written_;
  }
}

void pitcher::search_path(int& frames_out, bool /*force: every search runs to the last frame*/) {
  frames_out = frame_count();
  search_frames(frames_);
}

FrameStore::FrameStore() = default;

void FrameStore::clear() {
  frames_.clear();
  peaks_.clear();
  checksums_.clear();
  pending_.clear();
  raw_.clear();
  count_ = 0;
}

void FrameStore::reserve(uint64_t samples) {
  // An upper bound, since the last steps may lack a full window.
  const size_t frames = static_cast<size_t>(samples / kFrameStep + 1);
  frames_.reserve(frames);
  peaks_.reserve(frames);
  checksums_.reserve(frames);
}

// Takes chunks of any size: what doesn't fill a window waits for the next call, so frame k starts
// at sample k * kFrameStep however the input was cut. pending_ and raw_ cover the same samples and
// must be trimmed together.
void FrameStore::append(const int16_t* samples, size_t count) {
  if (samples == nullptr || count == 0) return;
  const size_t window = static_cast<size_t>(global_param::instance().window_length);
  pending_.reserve(pending_.size() + count);
  for (size_t i = 0; i < count; ++i) {
    pending_.push_back(static_cast<float>(samples[i]) / 32768.0f);
    raw_.push_back(samples[i]);
  }
  count_ += count;
  size_t at = 0;
  // With a window of 10, a step of 4 and 19 samples waiting, frames start at 0, 4 and 8; then 12
  // samples are dropped and 7 kept. The step must not exceed the window, or the erase below could
  // run past the end.
  while (pending_.size() - at >= window) {
    double peak = 0.0;
    frames_.push_back(analyse_frame(pending_.data() + at, scratch_, peak));
    peaks_.push_back(peak);
    checksums_.push_back(fnv(raw_.data() + at, static_cast<int>(window)));
    at += kFrameStep;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
  raw_.erase(raw_.begin(), raw_.begin() + static_cast<std::ptrdiff_t>(at));
}

bool FrameStore::track(const std::vector<int16_t>& samples, uint64_t first, uint64_t count, double gain,
                       std::vector<float>& pitch) const {
  pitch.clear();
  // samples must be the whole recording as appended, and first must lie on the frame grid. On
  // false, pitch is left empty.
  if (first % kFrameStep != 0 || first + count > samples.size() || samples.size() != count_) return false;
  // The same number of frames as offline_process() gets from the span: with a minimum of 400, a
  // step of 80 and 1000 samples, 600 / 80 + 1 = 8.
  const uint64_t n = count >= static_cast<uint64_t>(kMinBuffered) ? (count - kMinBuffered) / kFrameStep + 1 : 0;
  const uint64_t g0 = first / kFrameStep;
  // Has to come before the checksums: a stored frame proves that its full window lies inside
  // samples, so fnv() can't read past the end.
  if (g0 + n > frames_.size()) return false;
  const int window = global_param::instance().window_length;
  for (uint64_t k = 0; k < n; ++k) {
    if (fnv(samples.data() + first + k * kFrameStep, window) != checksums_[g0 + k]) return false;
  }
  // Works on a copy, as the search writes its choice into the frames and the intensities depend on
  // gain. The stored frames stay good for other spans and gains.
  std::vector<frame> frames(frames_.begin() + static_cast<std::ptrdiff_t>(g0),
                            frames_.begin() + static_cast<std::ptrdiff_t>(g0 + n));
  // Gain cancels out of the normalised autocorrelation, so candidates are kept and just the
  // intensity is redone. This must precede the search, which uses it to score unvoiced candidates.
  for (uint64_t k = 0; k < n; ++k) frames[k].intensity = frame_intensity(peaks_[g0 + k] * gain);
  search_frames(frames);
  pitch.resize(n);
  for (uint64_t k = 0; k < n; ++k) pitch[k] = static_cast<float>(frames[k].candidates[frames[k].chosen].frequency);
  return true;
}

int pitcher::get_pitch(float* values, int first, int count) const {
  const int available = frame_count() - first;
  // At least one frame must exist from first on, even for a count of 0. With 10 frames, first 8
  // allows a count of 2 but not 3. On failure values is not written.
  if (first < 0 || available < std::max(1, count)) return pev::kErrFailed;
  for (int k = 0; k < count; ++k) {
    const frame& f = frames_[static_cast<size_t>(first + k)];
    values[k] = static_cast<float>(f.candidates[f.chosen].frequency);
  }
  return 0;
}

}  // namespace PPitcher

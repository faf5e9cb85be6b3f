/*
 * Wraps kissfft behind two in-place transforms. Each call takes the calling thread's cache, finds
 * or builds the plan for its size and direction, transforms into a buffer of that cache and copies
 * the result back over the caller's data. The buffers are overwritten by the next call on the same
 * thread, so nothing may keep a pointer into them.
 */
#include "postprocess/pitch/pitch_fft.h"

#include <kiss_fft.h>
#include <kiss_fftr.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

namespace PPitcher {

namespace {

// kissfft plans of one thread, freed when the thread ends. A real plan keeps
// scratch space inside it, so plans must never be shared between threads.
class PlanCache {
 public:
  ~PlanCache() {
    for (auto& p : complex_) kiss_fft_free(p.second);
    for (auto& p : real_) kiss_fftr_free(p.second);
  }
  kiss_fft_cfg complex_plan(int n, bool inverse) {
    // Direction is part of the key because a kissfft plan is built for one direction only.
    auto key = std::make_pair(n, inverse);
    auto it = complex_.find(key);
    if (it != complex_.end()) return it->second;
    kiss_fft_cfg cfg = kiss_fft_alloc(n, inverse ? 1 : 0, nullptr, nullptr);
    complex_.emplace(key, cfg);
    return cfg;
  }
  kiss_fftr_cfg real_plan(int n, bool inverse) {
    auto key = std::make_pair(n, inverse);
    auto it = real_.find(key);
    if (it != real_.end()) return it->second;
    kiss_fftr_cfg cfg = kiss_fftr_alloc(n, inverse ? 1 : 0, nullptr, nullptr);
    real_.emplace(key, cfg);
    return cfg;
  }
  std::vector<kiss_fft_cpx> spectrum;
  std::vector<float> samples;

 private:
  std::map<std::pair<int, bool>, kiss_fft_cfg> complex_;
  std::map<std::pair<int, bool>, kiss_fftr_cfg> real_;
};

PlanCache& cache() {
  thread_local PlanCache c;
  return c;
}

}  // namespace

void fft(float* data, int n, int isign) {
  // Unusable input leaves data as it was, with no error reported. An isign of 0 counts as forward
  // here and in real_fft().
  if (data == nullptr || n < 1) return;
  PlanCache& c = cache();
  kiss_fft_cfg cfg = c.complex_plan(n, isign < 0);
  c.spectrum.resize(static_cast<size_t>(n));
  kiss_fft(cfg, reinterpret_cast<const kiss_fft_cpx*>(data), c.spectrum.data());
  std::memcpy(data, c.spectrum.data(), sizeof(kiss_fft_cpx) * static_cast<size_t>(n));
}

void real_fft(float* data, int n, int isign) {
  if (data == nullptr || n < 2 || n % 2 != 0) return;
  PlanCache& c = cache();
  const size_t half = static_cast<size_t>(n / 2);
  c.spectrum.resize(half + 1);
  if (isign >= 0) {
    kiss_fftr(c.real_plan(n, false), data, c.spectrum.data());
    // The first and last of the n/2 + 1 bins have no imaginary part, which is why the result fits
    // in n floats. For n = 8, X(0) and X(4) fill data[0] and data[1], and X(1) to X(3) fill
    // data[2] to data[7].
    data[0] = c.spectrum[0].r;
    data[1] = c.spectrum[half].r;
    for (size_t k = 1; k < half; ++k) {
      data[2 * k] = c.spectrum[k].r;
      data[2 * k + 1] = c.spectrum[k].i;
    }
    return;
  }
  // Undoes the packing, giving the two purely real bins their zero imaginary parts back.
  c.spectrum[0] = {data[0], 0.0f};
  c.spectrum[half] = {data[1], 0.0f};
  for (size_t k = 1; k < half; ++k) c.spectrum[k] = {data[2 * k], data[2 * k + 1]};
  c.samples.resize(static_cast<size_t>(n));
  kiss_fftri(c.real_plan(n, true), c.spectrum.data(), c.samples.data());
  std::memcpy(data, c.samples.data(), sizeof(float) * static_cast<size_t>(n));
}

}  // namespace PPitcher

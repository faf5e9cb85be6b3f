/*
 * Turns 16-bit samples into speech or silence flags by comparing a smoothed frame energy in
 * decibels with a threshold. The loader fills the settings from which the detector is built. Each
 * call joins new samples to those carried over, writes one flag per frame to the caller's ring and
 * keeps the unused tail. Packet number 1 or -1 must open an utterance, as it clears the level and
 * the carried samples.
 */
#include "frontend/client_vad.h"

#include <cmath>
#include <cstring>

#include "frontend/bconf.h"
#include "tools/common/log.h"
#include "tools/common/status.h"

namespace asr {
namespace frontend {

namespace {
// Largest accepted window or buffer room, in samples (one minute at 16 kHz).
constexpr int kMaxSamples = 960000;
}  // namespace

// The getters write straight into conf, so it may be partly filled after a failure. One failed key
// skips the rest, but the handle is still freed.
int load_client_vad_conf(const char* dir, const char* name, client_vad_conf_t* conf) {
  if (conf == nullptr) return pev::kErrFailed;
  _bconf_t* h = open_conf(dir, name, "");
  if (h == nullptr) return pev::kErrFailed;
  int rc = 0;
  if (rc == 0) rc = getintconf(h, "WIN_SIZE", &conf->window);
  if (rc == 0) rc = getintconf(h, "SHIFT_SIZE", &conf->shift);
  if (rc == 0) rc = getintconf(h, "SHORT_LEN", &conf->extra_buffer);
  if (rc == 0) rc = getfloatconf(h, "ALFA", &conf->alpha);
  if (rc == 0) rc = getintconf(h, "INITIAL_FNUM", &conf->initial_frames);
  if (rc == 0) rc = getfloatconf(h, "DB_THRES", &conf->threshold_db);
  free_bconf(h);
  if (rc != 0) return pev::kErrFailed;
  if (conf->window <= 0 || conf->shift <= 0 || conf->extra_buffer <= 0 || conf->initial_frames < 0 ||
      conf->window > kMaxSamples || conf->extra_buffer > kMaxSamples) {
    return pev::kErrFailed;
  }
  return 0;
}

Client_Vad::Client_Vad(const client_vad_conf_t& conf)
    : window_(conf.window > 0 ? conf.window : 1),
      shift_(conf.shift > 0 ? conf.shift : 1),
      extra_(conf.extra_buffer > 0 ? conf.extra_buffer : 1),
      alpha_(conf.alpha),
      initial_frames_(conf.initial_frames),
      threshold_db_(conf.threshold_db),
      buffer_(static_cast<size_t>(window_) + static_cast<size_t>(extra_), 0) {}

int Client_Vad::ClientAddWavData(const int16_t* samples, int count, int packet, int ring_it,
                                 CircularArray<VadType>& ring) {
  if (samples == nullptr || count <= 0) return pev::kErrFailed;
  const bool first = packet == 1 || packet == -1;
  if (first) {
    level_ = 0.0f;
    frames_ = 0;
    carried_ = 0;
  }
  if (static_cast<long long>(carried_) + count > static_cast<long long>(buffer_.size())) {
    vorozeruduv::common::error("m_raw_wav is overflow.");
    return pev::kErrFailed;
  }
  std::memcpy(buffer_.data() + carried_, samples, sizeof(int16_t) * static_cast<size_t>(count));
  const int total = carried_ + count;
  int k = 0;
  int s = 0;
  // The strict comparison holds back a window that ends exactly at the last sample. With window
  // 400, shift 160 and 560 samples, one frame is made and 400 samples are carried.
  for (; s + window_ < total; s += shift_) {
    float sum = 0.0f;
    const int16_t* x = buffer_.data() + s;
    for (int i = 0; i < window_; ++i) {
      const float v = static_cast<float>(x[i]);
      sum += v * v;
    }
    const float e = sum / static_cast<float>(window_);
    VadType flag = 0;
    // Opening frames of the first packet only build up the starting level and are flagged as
    // silence.
    if (first && frames_ < initial_frames_) {
      level_ = level_ + e / static_cast<float>(initial_frames_);
    } else {
      level_ = alpha_ * level_ + (1.0f - alpha_) * e;
      // The tiny term keeps the logarithm finite when the level is zero, giving about -157 dB.
      const double db = 10.0 * std::log10(static_cast<double>(level_) + 2.2204e-16);
      flag = db > threshold_db_ ? 1 : 0;
    }
    ring[static_cast<long long>(ring_it) + k] = flag;
    ++k;
    ++frames_;
  }
  carried_ = total > s ? total - s : 0;
  if (carried_ > 0 && s > 0)
    std::memmove(buffer_.data(), buffer_.data() + s, sizeof(int16_t) * static_cast<size_t>(carried_));
  return k;
}

}  // namespace frontend
}  // namespace asr

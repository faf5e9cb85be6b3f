/*
 * Cuts incoming audio into steps of kStep samples, runs each through the inherited pitch analysis
 * and writes the resulting tone vectors into their slots in a ring of feature frames. Samples that
 * do not fill a step are kept for the next call. The smoother lags behind its input, so
 * EndToneFeature has to follow the last ExtractToneFeature to bring out the remaining vectors.
 */
#include "frontend/f0_interface.h"

#include <cfloat>
#include <cstdio>
#include <cstring>

#include "frontend/bconf.h"
#include "tools/common/status.h"

namespace asr {
namespace frontend {

int load_pitch_conf(const char* dir, const char* name, pitch_conf_t* conf) {
  if (conf == nullptr) return pev::kErrFailed;
  _bconf_t* h = open_conf(dir, name, "");
  if (h == nullptr) return pev::kErrFailed;
  int rc = getintconf(h, "TONE_DIM", &conf->tone_dim);
  if (rc == 0) rc = getfloatconf(h, "TONE_SCALE", &conf->tone_scale);
  free_bconf(h);
  return rc == 0 ? 0 : pev::kErrFailed;
}

f0Interface::f0Interface(const pitch_conf_t* conf, int unused) : toneDim(0), toneScale(1.0f) {
  (void)unused;
  if (conf != nullptr) {
    // Clamped because write_vector reads its four-element array up to toneDim: 7 becomes 4 and -1
    // becomes 0.
    toneDim = conf->tone_dim < 0 ? 0 : (conf->tone_dim > kMaxToneDim ? kMaxToneDim : conf->tone_dim);
    toneScale = conf->tone_scale;
  }
}

void f0Interface::SetExtDim(int d) {
  extDim = d;
  stride = toneDim + d;
}

void f0Interface::write_vector(CircularArray<float>::iterator at, int maxFrames, int& written) {
  float v[4] = {};
  // One smoothing step queues at most one vector of four values, so four floats are enough. The
  // call empties the queue before the limit is checked, so a vector that arrives once maxFrames is
  // reached is dropped.
  const int got = postProcess.GetSmoothedPitch(v, 4);
  if (got < 1 || written >= maxFrames) return;
  if (at.ring() != nullptr) {
    // With extDim 39 and toneDim 3 the stride is 42, so the third vector (written is 2) starts 39
    // + 84 = 123 floats past at.
    const long long base = at.position() + extDim + static_cast<long long>(written) * stride;
    for (int k = 0; k < toneDim; ++k) (*at.ring())[base + k] = toneScale * v[k];
  }
  ++written;
}

int f0Interface::ExtractToneFeature(const int16_t* samples, int count, CircularArray<float>::iterator at, int maxFrames,
                                    int* frames, float* pitch, int maxPitch, int* voiced) {
  if (frames != nullptr) *frames = 0;
  if (voiced != nullptr) *voiced = 0;
  if (count < 0 || (samples == nullptr && count > 0) || frames == nullptr) return pev::kErrFailed;
  int total = leftoverCount + count;
  if (total < kStep) {
    if (count > 0) std::memcpy(leftover + leftoverCount, samples, sizeof(int16_t) * static_cast<size_t>(count));
    leftoverCount += count;
    return 0;
  }
  bool from_leftover = AttachLeftoverAudio(samples, count);
  int offset = 0;
  int written = 0;
  int stored = 0;
  while (total >= kStep) {
    const int16_t* step = from_leftover ? leftover : samples + offset;
    if (pitch != nullptr) {
      if (stored >= maxPitch) {
        *frames = written;
        if (voiced != nullptr) *voiced = stored;
        return pev::kErrFailed;
      }
      // FLT_MAX marks the slot as untouched. If ProcessAudioFrame leaves it so, stored does not
      // advance and the next step reuses the slot.
      pitch[stored] = FLT_MAX;
      ProcessAudioFrame(step, &pitch[stored]);
      if (pitch[stored] != FLT_MAX) ++stored;
    } else {
      ProcessAudioFrame(step, nullptr);
    }
    write_vector(at, maxFrames, written);
    UpdateOffsetAudio(from_leftover, offset);
    from_leftover = false;
    total -= kStep;
  }
  SaveLeftoverAudio(samples, count, total);
  *frames = written;
  if (voiced != nullptr) *voiced = stored;
  return 0;
}

int f0Interface::EndToneFeature(CircularArray<float>::iterator at, int maxFrames, int* frames) {
  if (frames == nullptr) return pev::kErrFailed;
  const int n = postProcess.GetFinalDelay();
  int written = 0;
  for (int i = 0; i < n; ++i) {
    // Unvoiced, silent input pushes real frames through the delay. After 100 steps 73 vectors have
    // been queued, and 27 more steps give the other 27. The step count is taken before the loop
    // because SmoothPitch advances frames.
    postProcess.SmoothPitch(0.0f, -50.0f);
    write_vector(at, maxFrames, written);
  }
  *frames = written;
  return 0;
}

}  // namespace frontend
}  // namespace asr

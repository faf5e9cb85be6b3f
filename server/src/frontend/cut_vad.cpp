/*
 * Runs the WebRTC voice detector on 10 ms frames at 16 kHz and finds cut points in its decisions.
 * Each result of process_vad goes to cut_add_vad_activity, whose record carries the run length and
 * frame count along, so frames must arrive in order. Detector and record are separate objects,
 * each with its own free function.
 */
#include "frontend/cut_vad.h"

#include <cstddef>
#include <new>
#include <string>

#include "tools/common/log.h"
#include "tools/common/status.h"

// The library ships no header; these are its exported C entry points.
extern "C" {
VadInst* WebRtcVad_Create(void);
void WebRtcVad_Free(VadInst* handle);
int WebRtcVad_Init(VadInst* handle);
int WebRtcVad_set_mode(VadInst* handle, int mode);
int WebRtcVad_Process(VadInst* handle, int fs, const int16_t* audio_frame, size_t frame_length);
}

namespace asr {
namespace frontend {

VadInst* simple_vad_create() {
  VadInst* vad = WebRtcVad_Create();
  if (vad == nullptr) return nullptr;
  int rc = WebRtcVad_Init(vad);
  if (rc != 0) {
    vorozeruduv::common::error("WebRtcVad_Init failed " + std::to_string(rc));
    WebRtcVad_Free(vad);
    return nullptr;
  }
  // Mode 0 is the detector's least aggressive setting, the one least inclined to dismiss a frame
  // as non-speech.
  rc = WebRtcVad_set_mode(vad, 0);
  if (rc != 0) {
    vorozeruduv::common::error("WebRtcVad_set_mode failed " + std::to_string(rc));
    WebRtcVad_Free(vad);
    return nullptr;
  }
  return vad;
}

int process_vad(VadInst* detector, const int16_t* frame) {
  if (detector == nullptr || frame == nullptr) return pev::kErrFailed;
  return WebRtcVad_Process(detector, 16000, frame, kCutFrameSamples);
}

void simple_vad_free(VadInst* detector) {
  if (detector != nullptr) WebRtcVad_Free(detector);
}

cut_info_t* cut_info_create() { return new (std::nothrow) cut_info_t{0, 0, 0, 0, 0, 0}; }

int cut_add_vad_activity(cut_info_t* r, int decision, int extra) {
  (void)extra;
  if (r == nullptr) return 0;
  const int d = decision == 1 ? 1 : 0;
  int result = 0;
  if (d == r->last_decision) {
    if (d != 0) ++r->active_frames;
    ++r->run_length;
  } else if (d != 0) {
    // Here run_length is the length of the silence just ended. After 40 silent frames, speech at
    // frame 40 returns 10; after exactly 30 it returns 0 and active_frames goes on from the
    // earlier speech.
    if (r->run_length > kCutLead) {
      result = r->frames_seen - kCutLead;
      r->active_frames = 0;
      r->last_cut = result;
    }
    r->run_length = 1;
    r->speech_started = 1;
  } else {
    r->run_length = 1;
  }
  r->last_decision = d;
  ++r->frames_seen;
  return result;
}

void cut_info_free(cut_info_t* record) { delete record; }

}  // namespace frontend
}  // namespace asr

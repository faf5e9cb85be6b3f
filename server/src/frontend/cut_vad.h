// End-point cutter: the WebRTC voice-activity detector on 10 ms frames and a
// tracker that reports a cut 30 frames before speech that follows a long
// silence.
#pragma once

#include <cstdint>

extern "C" {
// Detector handle of the WebRTC audio-processing library (opaque).
typedef struct WebRtcVadInst VadInst;
}

namespace asr {
namespace frontend {

struct cut_info_t {
  int32_t last_decision;
  int32_t speech_started;
  int32_t active_frames;
  int32_t run_length;
  int32_t frames_seen;
  int32_t last_cut;
};

constexpr int kCutFrameSamples = 160;
constexpr int kCutLead = 30;

VadInst* simple_vad_create();
// 1 speech, 0 silence, pev::kErrFailed on error (null detector or frame included).
int process_vad(VadInst* detector, const int16_t* frame);
void simple_vad_free(VadInst* detector);

cut_info_t* cut_info_create();
// Feeds one decision; returns the cut position (onset frame - 30) when speech
// starts after more than 30 silent frames, else 0. Only a decision of 1
// counts as speech: a detector error (pev::kErrFailed) is treated as silence.
int cut_add_vad_activity(cut_info_t* record, int decision, int extra);
void cut_info_free(cut_info_t* record);

}  // namespace frontend
}  // namespace asr

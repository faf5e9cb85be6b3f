// Energy voice-activity detector: one speech/silence flag per analysis frame.
#pragma once

#include <cstdint>
#include <vector>

#include "frontend/circular_array.h"

namespace asr {
namespace frontend {

struct client_vad_conf_t {
  int32_t window;          // WIN_SIZE
  int32_t shift;           // SHIFT_SIZE
  int32_t extra_buffer;    // SHORT_LEN
  float alpha;             // ALFA
  int32_t initial_frames;  // INITIAL_FNUM
  float threshold_db;      // DB_THRES
};

// Every key is required. pev::kErrFailed when the file cannot be opened, a key is missing
// or a size is out of range (window or shift not positive, buffer room not
// positive, negative initial frames).
int load_client_vad_conf(const char* dir, const char* name, client_vad_conf_t* conf);

class Client_Vad {
 public:
  explicit Client_Vad(const client_vad_conf_t& conf);

  // Flags for every complete frame of the carried plus new samples, written
  // from ring position `ring_it`. Frames written, or pev::kErrFailed on empty input or
  // when the samples do not fit the buffer (nothing is stored then).
  int ClientAddWavData(const int16_t* samples, int count, int packet, int ring_it, CircularArray<VadType>& ring);

  // Samples that one call can take without overflowing, whatever is carried.
  int max_piece() const { return extra_; }
  int carried() const { return carried_; }
  int shift() const { return shift_; }

 private:
  int window_;
  int shift_;
  int extra_;
  float alpha_;
  int initial_frames_;
  float threshold_db_;
  std::vector<int16_t> buffer_;
  int carried_ = 0;
  int frames_ = 0;
  float level_ = 0.0f;
};

}  // namespace frontend
}  // namespace asr

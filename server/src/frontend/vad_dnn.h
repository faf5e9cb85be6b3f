// Small fully connected speech/silence scorer over stacked feature frames.
#pragma once

#include <cstdint>

#include "frontend/circular_array.h"

namespace asr {
namespace frontend {

constexpr int kVadDnnMaxHidden = 16;

struct _vad_dnn_layer_t {
  int32_t in_size;
  int32_t out_size;
  float* bias;     // out_size
  float* weights;  // in_size x out_size, one row per input unit
  float* outputs;  // max_frames x out_size
};

struct _vad_dnn_t {
  int32_t max_frames;
  int32_t left;
  int32_t right;
  int32_t frame_dim;
  int32_t in_size;
  int32_t out_size;
  float* input_rows;
  float* state_weights;
  int32_t layer_count;
  _vad_dnn_layer_t* layers;
  int32_t hidden[kVadDnnMaxHidden];
};

// Null for a bad path, an unreadable or short file, a wrong magic, a hidden
// layer count outside 1..16 or sizes that are not positive. A model without
// hidden layers is refused.
_vad_dnn_t* load_vaddnn_file(const char* path);
int load_vaddnn_state_weights(_vad_dnn_t* net, const char* path);
int set_vaddnn_params(_vad_dnn_t* net, int max_frames, int left, int right);
// Builds input rows for the centre frames first, first + skip + 1, ... below
// `frames` (never more than max_frames rows); frame j lies at ring position
// ring_base + frame_dim * j.
int set_vaddnn_feature(_vad_dnn_t* net, long long ring_base, CircularArray<float>& ring, int frames, int first,
                       int skip, int* rows_out, int packet);
// One score per row: log p(speech) - log p(silence). rows or pev::kErrFailed.
int calc_vaddnn_prob(_vad_dnn_t* net, int rows, float* scores);
void destroy_dnn_layers(_vad_dnn_t* net);
// Frees everything the network owns and the record itself; null is ignored.
void free_vaddnn(_vad_dnn_t* net);

}  // namespace frontend
}  // namespace asr

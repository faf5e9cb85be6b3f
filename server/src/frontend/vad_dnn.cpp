/*
 * Scores stacked feature frames as speech or silence with a small fully connected network read
 * from a binary file. A caller first loads the network, then its state weights, and then sets the
 * frame limits, which allocates the working buffers. For each batch, set_vaddnn_feature copies
 * context windows from the ring into input_rows, and calc_vaddnn_prob runs those rows through the
 * layers into one score per row. The network record owns its buffers and keeps each layer's last
 * output, so one record serves one batch at a time.
 */
#include "frontend/vad_dnn.h"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "tools/common/status.h"

namespace asr {
namespace frontend {

namespace {

// Caps the width of a layer and of the context window, so size products formed in 64 bits cannot
// overflow.
constexpr int kMaxLayerSize = 1 << 16;

// Measures by seeking to the end and back, so the caller's read position is unchanged on success;
// -1 means a seek or tell failed, which makes any size comparison against it fail.
long long file_remaining(FILE* f) {
  const long here = std::ftell(f);
  if (here < 0 || std::fseek(f, 0, SEEK_END) != 0) return -1;
  const long end = std::ftell(f);
  if (end < 0 || std::fseek(f, here, SEEK_SET) != 0) return -1;
  return static_cast<long long>(end) - here;
}

bool read_ints(FILE* f, int32_t* dst, size_t n) { return std::fread(dst, sizeof(int32_t), n, f) == n; }

}  // namespace

// Works on a partly built network because unset pointers are null. Clearing layers afterwards
// makes a second call do nothing and makes later scoring calls refuse the network.
void destroy_dnn_layers(_vad_dnn_t* net) {
  if (net == nullptr || net->layers == nullptr) return;
  for (int i = 0; i < net->layer_count; ++i) {
    delete[] net->layers[i].bias;
    delete[] net->layers[i].weights;
    delete[] net->layers[i].outputs;
  }
  delete[] net->layers;
  net->layers = nullptr;
}

void free_vaddnn(_vad_dnn_t* net) {
  if (net == nullptr) return;
  destroy_dnn_layers(net);
  delete[] net->input_rows;
  delete[] net->state_weights;
  delete net;
}

// The file holds eight magic bytes, three integers (input size, output size, hidden layer count),
// the hidden sizes, and then the bias followed by the weights of each layer, input side first.
_vad_dnn_t* load_vaddnn_file(const char* path) {
  if (path == nullptr || path[0] == '\0') return nullptr;
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return nullptr;
  char magic[8];
  int32_t head[3];
  _vad_dnn_t* net = nullptr;
  bool ok = std::fread(magic, 1, 8, f) == 8 && std::memcmp(magic, "MYDNN1\0", 7) == 0 && read_ints(f, head, 3);
  // Stays 0 when the header could not be read, so the uninitialised head values are never used.
  const int hidden = ok ? head[2] : 0;
  ok = ok && head[0] > 0 && head[0] <= kMaxLayerSize && head[1] > 0 && head[1] <= kMaxLayerSize && hidden >= 1 &&
       hidden <= kVadDnnMaxHidden;
  int32_t sizes[kVadDnnMaxHidden] = {};
  ok = ok && read_ints(f, sizes, static_cast<size_t>(hidden));
  if (ok) {
    long long need = 0;
    int in = head[0];
    for (int l = 0; l <= hidden && ok; ++l) {
      const int out = l < hidden ? sizes[l] : head[1];
      if (out <= 0 || out > kMaxLayerSize) ok = false;
      // Each output unit needs one bias and one weight per input, four bytes each. With 440
      // inputs, one hidden layer of 128 and 3 outputs, that is (441 * 128 + 129 * 3) * 4 = 227340
      // bytes.
      need += (static_cast<long long>(in) + 1) * out * 4;
      in = out;
    }
    // Never allocate more than the file can fill.
    ok = ok && need <= file_remaining(f);
  }
  // The parentheses zero the record, so free_vaddnn can release it at whatever point loading
  // stops.
  if (ok) net = new (std::nothrow) _vad_dnn_t();
  if (net != nullptr) {
    net->in_size = head[0];
    net->out_size = head[1];
    net->layer_count = hidden + 1;
    std::memcpy(net->hidden, sizes, sizeof(sizes));
    net->layers = new (std::nothrow) _vad_dnn_layer_t[static_cast<size_t>(hidden) + 1]();
    ok = net->layers != nullptr;
    int in = head[0];
    // The output size of one layer becomes the input size of the next; the last layer takes its
    // output size from the header.
    for (int l = 0; ok && l <= hidden; ++l) {
      _vad_dnn_layer_t& layer = net->layers[l];
      layer.in_size = in;
      layer.out_size = l < hidden ? sizes[l] : head[1];
      layer.bias = new (std::nothrow) float[static_cast<size_t>(layer.out_size)];
      layer.weights = new (std::nothrow) float[static_cast<size_t>(layer.in_size) * layer.out_size];
      ok = layer.bias != nullptr && layer.weights != nullptr &&
           std::fread(layer.bias, sizeof(float), static_cast<size_t>(layer.out_size), f) ==
               static_cast<size_t>(layer.out_size) &&
           std::fread(layer.weights, sizeof(float), static_cast<size_t>(layer.in_size) * layer.out_size, f) ==
               static_cast<size_t>(layer.in_size) * layer.out_size;
      in = layer.out_size;
    }
    if (!ok) {
      free_vaddnn(net);
      net = nullptr;
    }
  }
  std::fclose(f);
  return net;
}

// Needs a loaded network, because out_size decides how many floats are read after one leading
// integer. The previous weights are replaced only after a complete read, so a failed load leaves
// them in use.
int load_vaddnn_state_weights(_vad_dnn_t* net, const char* path) {
  if (net == nullptr || path == nullptr) return pev::kErrFailed;
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return pev::kErrFailed;
  int32_t ignored = 0;
  float* w = new (std::nothrow) float[static_cast<size_t>(net->out_size)];
  const bool ok =
      w != nullptr && read_ints(f, &ignored, 1) &&
      std::fread(w, sizeof(float), static_cast<size_t>(net->out_size), f) == static_cast<size_t>(net->out_size);
  std::fclose(f);
  if (!ok) {
    delete[] w;
    return pev::kErrFailed;
  }
  delete[] net->state_weights;
  net->state_weights = w;
  return 0;
}

int set_vaddnn_params(_vad_dnn_t* net, int max_frames, int left, int right) {
  if (net == nullptr || max_frames < 0 || left < 0 || right < 0 || net->layers == nullptr) return pev::kErrFailed;
  // The window is the centre frame plus its neighbours, and the input size must divide evenly by
  // it. With left 5, right 5 and 440 inputs, the window is 11 frames of 40 values.
  const long long ctx = static_cast<long long>(left) + right + 1;
  if (ctx > kMaxLayerSize || net->in_size % ctx != 0) return pev::kErrFailed;
  // Buffers of at most 2^24 floats each.
  if (static_cast<long long>(max_frames) * net->in_size > (1LL << 24)) return pev::kErrFailed;
  for (int l = 0; l < net->layer_count; ++l) {
    if (static_cast<long long>(max_frames) * net->layers[l].out_size > (1LL << 24)) return pev::kErrFailed;
  }
  net->max_frames = max_frames;
  net->left = left;
  net->right = right;
  net->frame_dim = static_cast<int32_t>(net->in_size / ctx);
  // A limit of zero frames still allocates one row, so the buffers exist, although
  // calc_vaddnn_prob then refuses every row count.
  const size_t rows = static_cast<size_t>(max_frames > 0 ? max_frames : 1);
  delete[] net->input_rows;
  net->input_rows = new (std::nothrow) float[rows * static_cast<size_t>(net->in_size)]();
  if (net->input_rows == nullptr) return pev::kErrFailed;
  for (int l = 0; l < net->layer_count; ++l) {
    _vad_dnn_layer_t& layer = net->layers[l];
    delete[] layer.outputs;
    layer.outputs = new (std::nothrow) float[rows * static_cast<size_t>(layer.out_size)]();
    if (layer.outputs == nullptr) return pev::kErrFailed;
  }
  return 0;
}

int set_vaddnn_feature(_vad_dnn_t* net, long long ring_base, CircularArray<float>& ring, int frames, int first,
                       int skip, int* rows_out, int packet) {
  if (rows_out != nullptr) *rows_out = 0;
  if (net == nullptr || net->input_rows == nullptr || rows_out == nullptr) return pev::kErrFailed;
  const int g = net->frame_dim;
  const int L = net->left;
  const int R = net->right;
  // A negative skip falls back to a step of 1, so the loop always advances. With first 0, skip 2
  // and 10 frames, the centres are 0, 3, 6 and 9.
  const int step = skip + 1 > 0 ? skip + 1 : 1;
  int rows = 0;
  for (long long a = first; a < frames && rows < net->max_frames; a += step) {
    float* row = net->input_rows + static_cast<size_t>(rows) * net->in_size;
    for (long long j = a - L; j <= a + R; ++j) {
      long long idx = j;
      // The packet value decides which window edges are repeated: -1 clamps both ends, other
      // negative values clamp the end, 1 clamps the start, and the rest read the ring unclamped.
      // With two neighbours on each side, centre 0 and packet -1, the window is frames 0, 0, 0, 1,
      // 2.
      if (packet < 0) {
        if (idx < 0 && packet == -1) idx = 0;
        if (idx > frames - 1) idx = frames - 1;
      } else if (packet == 1) {
        if (idx <= 0) idx = 0;
      }
      const long long pos = ring_base + static_cast<long long>(g) * idx;
      for (int d = 0; d < g; ++d) *row++ = ring[pos + d];
    }
    ++rows;
  }
  *rows_out = rows;
  return 0;
}

int calc_vaddnn_prob(_vad_dnn_t* net, int rows, float* scores) {
  if (net == nullptr || rows < 1 || scores == nullptr || rows > net->max_frames || net->layers == nullptr ||
      net->state_weights == nullptr || net->input_rows == nullptr) {
    return pev::kErrFailed;
  }
  if (net->out_size != 3 && net->out_size != 4) return pev::kErrFailed;
  const float* x = net->input_rows;
  for (int l = 0; l < net->layer_count; ++l) {
    _vad_dnn_layer_t& layer = net->layers[l];
    const int n = layer.out_size;
    const int k = layer.in_size;
    // The bias is copied into every output row first because the matrix product below adds to what
    // the output already holds.
    for (int r = 0; r < rows; ++r)
      std::memcpy(layer.outputs + static_cast<size_t>(r) * n, layer.bias, sizeof(float) * n);
    const bool last = l == net->layer_count - 1;
    // Hidden layers compute the negated sum -(xW + b), which lets the loop below get the sigmoid
    // as 1 / (1 + exp(y)) without negating each value. The last layer keeps its plain sum for the
    // softmax.
    const float sign = last ? 1.0f : -1.0f;
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, rows, n, k, sign, x, k, layer.weights, n, sign,
                layer.outputs, n);
    if (!last) {
      float* y = layer.outputs;
      const size_t total = static_cast<size_t>(rows) * n;
      for (size_t i = 0; i < total; ++i) y[i] = 1.0f / (1.0f + std::exp(y[i]));
    }
    x = layer.outputs;
  }
  const int n = net->out_size;
  for (int r = 0; r < rows; ++r) {
    const float* v = x + static_cast<size_t>(r) * n;
    float p[4];
    float sum = 0.0f;
    for (int s = 0; s < n; ++s) {
      p[s] = std::exp(v[s]);
      sum += p[s];
    }
    for (int s = 0; s < n; ++s) {
      // Softmax probabilities are divided by the state weights before the logarithm. Three equal
      // outputs with weights 0.5, 0.25 and 0.25 give 0.667 for state 0 and 1.333 for state 1, so
      // the score is about 0.69.
      const float q = p[s] / sum / net->state_weights[s];
      // The small constant keeps the logarithm finite, at about -16.1, when a probability
      // underflows to zero.
      p[s] = static_cast<float>(std::log(static_cast<double>(q) + 1e-7));
    }
    scores[r] = std::max(p[1], -1000.0f) - std::max(p[0], -1000.0f);
  }
  return rows;
}

}  // namespace frontend
}  // namespace asr

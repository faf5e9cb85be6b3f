// Single-layer LSTM directions whose weights live in a weight model, and the
// bidirectional pass over a sequence of feature rows.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include <spdlog/logger.h>

#include "tools/common/status.h"
#include "tools/nuvex/tensor.h"

namespace lstm {

using vorozeruduv::nuvex::Model;
using vorozeruduv::nuvex::Tensor;

// Gate kernel of one step. a and b hold the 4H input and hidden products and
// bias_ih/bias_hh the two biases, each as gates i, f, g, o. a is overwritten
// with the activated gates; c and h (H values each) are updated and h is
// copied to out.
void XsimdLSTMOp(float* out, float* a, const float* b, const float* bias_ih, const float* bias_hh, float* h, float* c,
                 size_t hidden);

// The layer returns 0, pev::kErrNoResult when a weight name is absent from
// the model, or pev::kErrBadShape for weights or tensors of the wrong size.
class Lstm {
 public:
  // Weight names are prefix + ".weight_ih" etc. when plain_names is set, and
  // the layer-0 names (".weight_ih_l0", backward ".weight_ih_l0_reverse")
  // otherwise. Sizes come from the forward input and hidden weights; they are
  // 0 when the model lacks them.
  Lstm(Model* model, const std::string& prefix, bool plain_names, std::shared_ptr<spdlog::logger> info_logger,
       std::shared_ptr<spdlog::logger> error_logger);
  ~Lstm() = default;

  // One time step: x holds D values; c and h ([1, H]) are updated in place and
  // out receives h as [1, H].
  int lstm_cell(Tensor* out, const Tensor* x, Tensor* c, Tensor* h, bool backward) const;
  // Step t of a sequence: input row t (D values) in, output row t (H values)
  // out. The output must already hold at least t + 1 rows.
  int lstm(Tensor* out, const Tensor* x, Tensor* c, Tensor* h, size_t t, bool backward) const;

  size_t input_size() const { return input_size_; }
  size_t hidden_size() const { return hidden_size_; }
  // The weight name for one of "weight_ih", "weight_hh", "bias_ih", "bias_hh".
  std::string weight_name(const std::string& kind, bool backward) const;

 private:
  Model* model_;
  std::shared_ptr<spdlog::logger> info_logger_;
  std::shared_ptr<spdlog::logger> error_logger_;
  std::string prefix_;
  bool plain_names_;
  size_t input_size_ = 0;
  size_t hidden_size_ = 0;
};

// Bidirectional pass over x ([T, D] rows, any leading shape): out becomes
// [1, T, 2H], each row the forward state followed by the backward state of
// the same input row. Returns 0 or a negative status.
int bi_lstm(Tensor* out, const Tensor* x, const Lstm* forward, const Lstm* backward);

}  // namespace lstm

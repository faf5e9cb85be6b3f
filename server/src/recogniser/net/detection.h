// Profanity classifier: a second conformer encoder (no final norm) with its
// own weights, run once over an utterance without chunking, and a linear
// output layer whose per-frame logits are averaged into one probability.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "recogniser/net/encoder.h"
#include "recogniser/net/fbank.h"

namespace d2azer {

class Profanity_detection {
 public:
  // options.after_norm is ignored: the classifier's encoder has no final norm.
  Profanity_detection(const Model* model, pev::Logger log, pev::Logger err_log, EncoderOptions options);

  // First missing or misshapen weight (the output layer must be [1, D] and
  // [1]) or unusable setting.
  const NetProblem& problem() const { return problem_; }
  const Encoder& encoder() const { return encoder_; }

  // The classifier's encoder: the streaming encoder without its final norm.
  // The check passes empty caches: one pass over the whole input.
  int encode(Tensor* chunk_xs, Tensor* subsampling_cache, std::vector<Tensor>& output_caches,
             std::vector<Tensor>& cnn_caches) const {
    return encoder_.encode(chunk_xs, subsampling_cache, output_caches, cnn_caches);
  }

  // Probability of the encoded frames x (1, T, D): the logistic function of
  // the mean per-frame logit, in single precision. 0 with -1.0 for no
  // frames; a failing output layer returns its code and gives no verdict.
  int classify(Tensor* x, double& probability) const;

  // The whole check on an utterance's audio: from 61 s on only the first
  // 60 s are used; features, normalisation, one encoder pass with empty
  // caches, classify. 0 or the first failing step's code.
  int detect(const TorchAudioFbank& fbank, const std::vector<int16_t>& audio, double& probability) const;

  // Samples the check uses of n samples at sample_rate.
  static size_t samples_used(size_t n, size_t sample_rate);

 private:
  Encoder encoder_;
  pev::Logger err_logger_;
  const Tensor* output_weight_ = nullptr;
  const Tensor* output_bias_ = nullptr;
  NetProblem problem_;
};

}  // namespace d2azer

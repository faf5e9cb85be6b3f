/*
 * Turns an utterance's audio into a single profanity probability. The constructor binds an encoder
 * and a one-output linear layer and keeps what went wrong in problem_. detect runs the steps in
 * order on one feature tensor, each rewriting it for the next, and classify reduces the encoded
 * frames to a mean logit and its logistic value.
 */
#include "recogniser/net/detection.h"

#include <cmath>

#include "recogniser/net/net_log.h"
#include "tools/common/status.h"
#include "tools/ops/ops.h"

namespace d2azer {

namespace ops = vorozeruduv::nuvex;

namespace {
EncoderOptions without_after_norm(EncoderOptions o) {
  o.after_norm = false;
  return o;
}
}  // namespace

Profanity_detection::Profanity_detection(const Model* model, pev::Logger log, pev::Logger err_log,
                                         EncoderOptions options)
    : encoder_(model, log, err_log, without_after_norm(options)), err_logger_(err_log) {
  // An encoder problem takes precedence; the output layer's is recorded only when the encoder has
  // none.
  problem_ = encoder_.problem();
  WeightTable table(model);
  output_weight_ = table.get("encoder.output_layer.weight", {1, options.output_size});
  output_bias_ = table.get("encoder.output_layer.bias", {1});
  if (problem_.ok()) problem_ = table.problem();
}

int Profanity_detection::classify(Tensor* x, double& probability) const {
  Tensor logits;
  const int rc = ops::linear(&logits, x, output_weight_, output_bias_);
  if (rc != 0) {
    detail::log_error(err_logger_, "[nnet::detection::classify] output layer error : {}", rc);
    return rc;
  }
  const size_t t = logits.shape()[1];
  if (t == 0) {
    probability = -1.0;
    return pev::kOk;
  }
  // The logits are averaged before the logistic function: 2, -1 and 2 give a mean of 1 and about
  // 0.73.
  float sum = 0.0f;
  for (size_t i = 0; i < t; ++i) sum += logits.data()[i];
  const float p = 1.0f / (1.0f + std::exp(-sum / static_cast<float>(t)));
  probability = static_cast<double>(p);
  return pev::kOk;
}

size_t Profanity_detection::samples_used(size_t n, size_t sample_rate) {
  if (sample_rate == 0) return n;
  // Whole-second division: at 16000 Hz, 60.9 s counts as 60 and stays uncut.
  return n / sample_rate > 60 ? 60 * sample_rate : n;
}

int Profanity_detection::detect(const TorchAudioFbank& fbank, const std::vector<int16_t>& audio,
                                double& probability) const {
  const size_t rate = static_cast<size_t>(fbank.options().sample_frequency);
  const size_t n = samples_used(audio.size(), rate);
  Tensor feats;
  FbankWorkspace work(0);
  fbank.fbank(audio.data(), n, &feats, work);
  int rc = fbank.cmvn(&feats);
  if (rc != 0) {
    detail::log_error(err_logger_, "[nnet::detection] cmvn error : {}", rc);
    return rc;
  }
  // The encoder accepts only (1, F, width), so a leading dimension of 1 is added.
  feats.reshape(std::vector<size_t>{1, feats.shape()[0], feats.shape()[1]});
  Tensor subsampling_cache;
  std::vector<Tensor> output_caches, cnn_caches;
  rc = encode(&feats, &subsampling_cache, output_caches, cnn_caches);
  if (rc != 0) return rc;
  return classify(&feats, probability);
}

}  // namespace d2azer

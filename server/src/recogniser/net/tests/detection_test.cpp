// Profanity classifier: the logistic of the mean logit against hand values
// and a plain computation, the failure of its output layer, and the 60 s cut.
#include <gtest/gtest.h>

#include <cmath>

#include "recogniser/net/detection.h"
#include "testkit/net_fixture.h"
#include "tools/common/status.h"

namespace {

using d2azer::Profanity_detection;
using pev::testdata::LoadedNetwork;
using vorozeruduv::nuvex::Model;
using vorozeruduv::nuvex::Tensor;

// The folder is written and loaded on the first call and then shared by every test in this file.
// It is handed out const, so a test that needs other weights works on a copy from `with_output`.
const LoadedNetwork& network() {
  static std::unique_ptr<LoadedNetwork> net;
  if (!net) {
    pev::testdata::ModelFolderSpec spec;
    spec.language_models = false;
    spec.detection_model = true;
    std::string error;
    net = pev::testdata::load_network(::testing::TempDir() + "detection", spec, error);
    EXPECT_TRUE(net) << error;
  }
  return *net;
}

// A copy of the classifier's weights with its output layer set to weight
// `w` (every column) and bias `b`.
std::unique_ptr<Model> with_output(const Model& m, float w, float b, size_t rows = 1) {
  auto out = std::make_unique<Model>();
  // Each tensor is copied into a new one, so changing the result leaves the shared network as it
  // was. The copies include the old output layer, which the two `add` calls at the end put new
  // tensors over under the same names.
  for (const auto& kv : m.weights()) out->add(kv.first, new Tensor(*kv.second));
  // The width comes from the model, so only `rows`, the number of logits per frame, can make the
  // new layer misfit.
  const size_t d = m["encoder.output_layer.weight"]->cols();
  auto* weight = new Tensor(rows, d);
  auto* bias = new Tensor(std::vector<size_t>{rows});
  for (size_t i = 0; i < weight->size(); ++i) weight->data()[i] = w;
  for (size_t i = 0; i < bias->size(); ++i) bias->data()[i] = b;
  out->add("encoder.output_layer.weight", weight);
  out->add("encoder.output_layer.bias", bias);
  return out;
}

TEST(Detection, ProbabilityIsTheLogisticOfTheMeanLogit) {
  const LoadedNetwork& net = network();
  const size_t d = net.shape.output_size;
  // With a weight of 0 each frame's logit is the bias, whatever the encoder gives, so the mean
  // logit is the bias too. A bias of 2 gives 1 / (1 + 0.135335) = 0.880797, and -2 gives the
  // complement, 0.119203.
  const struct {
    float bias;
    double probability;  // 1 / (1 + e^-bias)
  } cases[] = {{0.0f, 0.5}, {2.0f, 0.880797}, {-2.0f, 0.119203}};
  Tensor x(std::vector<size_t>{1, 5, d});
  for (size_t i = 0; i < x.size(); ++i) x.data()[i] = std::cos(0.3f * static_cast<float>(i));
  for (const auto& c : cases) {
    auto model = with_output(net.detection, 0.0f, c.bias);
    const Profanity_detection det(model.get(), nullptr, nullptr, pev::testdata::encoder_options(net));
    ASSERT_TRUE(det.problem().ok()) << det.problem().text;
    // `classify` takes a mutable tensor, so each case starts from a fresh copy of `x`.
    Tensor y = x;
    double p = 0.0;
    ASSERT_EQ(det.classify(&y, p), 0);
    EXPECT_NEAR(p, c.probability, 1e-6) << c.bias;
  }
  // No frames: -1.
  const Profanity_detection det(&net.detection, nullptr, nullptr, pev::testdata::encoder_options(net));
  // No frames means no mean to take. The call still returns 0, and -1 lies outside the range of a
  // probability, so callers can tell the two apart.
  Tensor none(std::vector<size_t>{1, 0, d});
  double p = 0.0;
  ASSERT_EQ(det.classify(&none, p), 0);
  EXPECT_EQ(p, -1.0);
  // A failing output layer gives its code and no verdict.
  Tensor wrong(std::vector<size_t>{1, 4, d + 1});
  // A value that no earlier step produced shows that the failing call leaves `p` untouched.
  p = 0.25;
  EXPECT_EQ(det.classify(&wrong, p), pev::kErrBadShape);
  EXPECT_EQ(p, 0.25);
}

TEST(Detection, WholeCheckMatchesAPlainMeanOfTheEncodedFrames) {
  const LoadedNetwork& net = network();
  const size_t d = net.shape.output_size;
  const d2azer::TorchAudioFbank fbank(net.dir + "/" + pev::testdata::kCmvnFile);
  const Profanity_detection det(&net.detection, nullptr, nullptr, pev::testdata::encoder_options(net));
  ASSERT_TRUE(det.problem().ok()) << det.problem().text;
  // One second at 16 kHz. The tone's pitch rises through the clip, so the frames differ and their
  // mean is not just one frame's logit.
  std::vector<int16_t> audio(16000);
  for (size_t i = 0; i < audio.size(); ++i)
    audio[i] = static_cast<int16_t>(3000.0 * std::sin(0.07 * i * (1 + i / 8000.0)));
  double p = 0.0;
  ASSERT_EQ(det.detect(fbank, audio, p), 0);
  // The same frames through the encoder, then the output layer by hand.
  Tensor feats;
  fbank.fbank(audio, &feats);
  ASSERT_EQ(fbank.cmvn(&feats), 0);
  // The encoder wants a batch axis in front of the frames.
  feats.reshape(std::vector<size_t>{1, feats.shape()[0], 80});
  Tensor sub;
  std::vector<Tensor> outputs, cnn;
  ASSERT_EQ(det.encode(&feats, &sub, outputs, cnn), 0);
  const float* w = net.detection["encoder.output_layer.weight"]->data();
  const float b = net.detection["encoder.output_layer.bias"]->data()[0];
  // `encode` replaced the features in `feats` with its output, so this counts encoded frames, not
  // filterbank frames.
  const size_t t = feats.shape()[1];
  // The mean is taken over logits, before the logistic. Logits 0 and 4 would give 0.881 this way,
  // while averaging their probabilities 0.5 and 0.982 would give 0.741.
  double sum = 0.0;
  for (size_t f = 0; f < t; ++f) {
    double logit = b;
    for (size_t c = 0; c < d; ++c) logit += w[c] * feats.data()[f * d + c];
    sum += logit;
  }
  EXPECT_NEAR(p, 1.0 / (1.0 + std::exp(-sum / t)), 1e-5);
}

TEST(Detection, AudioFrom61SecondsOnIsCutTo60) {
  // The cut starts only at a full 61 s: 975,999 samples stay whole, while 976,000 drop to 960,000.
  const struct {
    size_t samples;
    size_t used;
  } cases[] = {
      {0, 0},
      {16000 * 60, 16000 * 60},
      {16000 * 61 - 1, 16000 * 61 - 1},
      {16000 * 61, 16000 * 60},
      {16000 * 300, 16000 * 60},
  };
  for (const auto& c : cases) EXPECT_EQ(Profanity_detection::samples_used(c.samples, 16000), c.used) << c.samples;
  // The check of 61 s of audio is the check of its first 60 s. (Frames of
  // 250 ms every 100 ms keep the encoder's input short.)
  const LoadedNetwork& net = network();
  d2azer::FbankOptions long_frames;
  long_frames.frame_length = 250.0f;
  long_frames.frame_shift = 100.0f;
  const d2azer::TorchAudioFbank fbank(net.dir + "/" + pev::testdata::kCmvnFile, long_frames);
  const Profanity_detection det(&net.detection, nullptr, nullptr, pev::testdata::encoder_options(net));
  std::vector<int16_t> audio(16000 * 61);
  for (size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<int16_t>((i * 7919) % 2000) - 1000;
  // The start values differ, so a `detect` that wrote neither result would fail the comparison.
  double whole = 0.0, first = 1.0;
  ASSERT_EQ(det.detect(fbank, audio, whole), 0);
  audio.resize(16000 * 60);
  ASSERT_EQ(det.detect(fbank, audio, first), 0);
  // Both runs should do the same arithmetic on the same samples, hence exact equality.
  EXPECT_EQ(whole, first);
}

TEST(Detection, OutputLayerMustGiveOneLogit) {
  const LoadedNetwork& net = network();
  auto two = with_output(net.detection, 0.1f, 0.0f, 2);
  const Profanity_detection det(two.get(), nullptr, nullptr, pev::testdata::encoder_options(net));
  // The constructor finds the wrong shape, so it shows in `problem()` before anything is
  // classified.
  EXPECT_EQ(det.problem().code, pev::kErrBadShape);
  EXPECT_EQ(det.problem().text, "Model tensor shape error: encoder.output_layer.weight is [2, 12], expected [1, 12]");
  // The classifier's encoder has no final norm to look for.
  EXPECT_EQ(net.detection["encoder.after_norm.weight"], nullptr);
}

}  // namespace

/*
 * Tests the voice-activity network from file to score, using small models that the tests generate
 * and write to disk. A network is loaded, given its row limit and context by set_vaddnn_params,
 * filled with input rows, given state weights and then scored; the tests follow that order and
 * free each network they load. Expected scores come from a separate forward pass in double
 * precision over the same weights, and damaged files or out-of-range arguments must be refused.
 */
#include "frontend/vad_dnn.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "test_util.h"
#include "testkit/frontend_fixtures.h"
#include "tools/common/status.h"

namespace asr {
namespace frontend {
namespace {

namespace fx = fixtures;

// A deterministic model with the given shape and small pseudo-random weights.
fx::VadModel model(int in, int out, std::vector<int> hidden) {
  // The seed is fixed, so a given shape gets the same weights in every run.
  fx::VadModel m;
  m.in_size = in;
  m.out_size = out;
  // Stored before the output size is appended below, so the model's list names hidden layers
  // alone.
  m.hidden = hidden;
  int prev = in;
  uint32_t s = 12345;
  auto next = [&]() {
    s = s * 1664525u + 1013904223u;
    // The remainder lies in 0 to 2000, which maps to -1.0 to 1.0; a remainder of 500 gives -0.5.
    return static_cast<float>((s >> 8) % 2001) / 1000.0f - 1.0f;
  };
  // With the output treated as one more layer, a single loop builds them all: 6 inputs, hidden {4}
  // and 3 outputs give layers of 6 x 4 and 4 x 3 weights.
  hidden.push_back(out);
  for (int size : hidden) {
    fx::VadLayer l;
    for (int i = 0; i < size; ++i) l.bias.push_back(next());
    for (int i = 0; i < prev * size; ++i) l.weights.push_back(next() * 0.3f);
    m.layers.push_back(l);
    prev = size;
  }
  return m;
}

std::string save(const fx::VadModel& m, const std::string& name) {
  const std::string path = fe_test::scratch_dir("dnn") + "/" + name;
  EXPECT_EQ(fx::write_vad_model(path, m), 0);
  return path;
}

TEST(VadDnn, LoadsValidModelsAndRejectsBadOnes) {
  fx::VadModel ok = model(6, 3, {4});
  ok.magic_last = 'Z';  // the eighth byte is not checked
  _vad_dnn_t* net = load_vaddnn_file(save(ok, "ok.dnn").c_str());
  ASSERT_NE(net, nullptr);
  EXPECT_EQ(net->layer_count, 2);
  EXPECT_EQ(net->layers[0].in_size, 6);
  EXPECT_EQ(net->layers[1].out_size, 3);
  free_vaddnn(net);

  fx::VadModel zero_hidden = model(6, 3, {});
  fx::VadModel many = model(6, 3, std::vector<int>(17, 2));
  const struct {
    const char* name;
    fx::VadModel m;
  } bad[] = {{"zero_hidden.dnn", zero_hidden}, {"seventeen.dnn", many}};
  for (const auto& b : bad) EXPECT_EQ(load_vaddnn_file(save(b.m, b.name).c_str()), nullptr) << b.name;

  // Hand-made headers: wrong magic, negative count, truncated weights.
  const std::string dir = fe_test::scratch_dir("dnn");
  auto header = [](const char* magic, int in, int out, int hidden) {
    // The length 8 keeps the zero bytes of the magic, which a plain C string would lose.
    std::string h(magic, 8);
    const int32_t v[3] = {in, out, hidden};
    h.append(reinterpret_cast<const char*>(v), sizeof(v));
    return h;
  };
  fe_test::write_text(dir + "/magic.dnn", header("MYDNN2\0\0", 6, 3, 1));
  fe_test::write_text(dir + "/neg.dnn", header("MYDNN1\0\0", 6, 3, -1));
  std::string truncated = header("MYDNN1\0\0", 6, 3, 1);
  const int32_t h4 = 4;
  truncated.append(reinterpret_cast<const char*>(&h4), 4);
  // The first layer alone needs 4 biases and 6 x 4 weights, 28 values, while 40 bytes hold ten
  // floats.
  truncated.append(std::string(40, '\0'));
  fe_test::write_text(dir + "/short.dnn", truncated);
  // 65536 inputs times the hidden size that follows exceeds 32 bits, so the sizes must be refused
  // rather than wrapped into a small allocation.
  fe_test::write_text(dir + "/huge.dnn", header("MYDNN1\0\0", 65536, 65536, 1) + std::string(4, '\x7f'));
  for (const char* name : {"magic.dnn", "neg.dnn", "short.dnn", "huge.dnn", "absent.dnn"}) {
    EXPECT_EQ(load_vaddnn_file((dir + "/" + name).c_str()), nullptr) << name;
  }
  EXPECT_EQ(load_vaddnn_file(nullptr), nullptr);
  EXPECT_EQ(load_vaddnn_file(""), nullptr);
}

// The input size must divide evenly by left + 1 + right: 213 / 3 = 71, while 214 leaves a
// remainder and is refused. A negative context is refused as well.
TEST(VadDnn, ParamsDeriveTheFrameDimension) {
  const struct {
    int in, left, right, result, frame_dim;
  } cases[] = {{213, 1, 1, 0, 71}, {214, 1, 1, -1, 0}, {213, -1, 1, -1, 0}, {71, 0, 0, 0, 71}};
  for (const auto& c : cases) {
    _vad_dnn_t* net = load_vaddnn_file(save(model(c.in, 3, {2}), "p.dnn").c_str());
    ASSERT_NE(net, nullptr);
    EXPECT_EQ(set_vaddnn_params(net, 10, c.left, c.right), c.result) << c.in;
    if (c.result == 0) {
      EXPECT_EQ(net->frame_dim, c.frame_dim);
    }
    EXPECT_EQ(set_vaddnn_params(net, -1, 0, 0), pev::kErrFailed);
    free_vaddnn(net);
  }
  EXPECT_EQ(set_vaddnn_params(nullptr, 10, 0, 0), pev::kErrFailed);
}

TEST(VadDnn, InputRowsStackContextWithClamps) {
  _vad_dnn_t* net = load_vaddnn_file(save(model(3, 3, {2}), "rows.dnn").c_str());
  ASSERT_NE(net, nullptr);
  ASSERT_EQ(set_vaddnn_params(net, 20, 1, 1), 0);
  CircularArray<float> ring(64);
  // The 60 positions from -20 to 39 fit in 64 slots, so none overwrites another.
  for (int i = -20; i < 40; ++i) ring[i] = static_cast<float>(i);  // frame j holds value j
  int rows = 0;
  ASSERT_EQ(set_vaddnn_feature(net, 0, ring, 10, 0, 2, &rows, 5), 0);
  // Skipping 2 frames after each centre makes a step of 3. A middle packet reads real neighbours
  // on both sides, even frames -1 and 10 outside its own ten.
  ASSERT_EQ(rows, 4);  // centres 0, 3, 6, 9
  const float expect_mid[4][3] = {{-1, 0, 1}, {2, 3, 4}, {5, 6, 7}, {8, 9, 10}};
  for (int r = 0; r < 4; ++r) {
    for (int k = 0; k < 3; ++k) EXPECT_EQ(net->input_rows[r * 3 + k], expect_mid[r][k]) << r << "," << k;
  }
  // First packet: frames at or below 0 clamp to 0.
  ASSERT_EQ(set_vaddnn_feature(net, 0, ring, 10, 0, 0, &rows, 1), 0);
  EXPECT_EQ(net->input_rows[0], 0.0f);
  // Last packet: above the last frame clamps to it; below 0 only for -1.
  ASSERT_EQ(set_vaddnn_feature(net, 0, ring, 10, 0, 0, &rows, -3), 0);
  EXPECT_EQ(net->input_rows[0], -1.0f);
  // The right neighbour of frame 9 would be frame 10, which the last packet replaces with 9.
  EXPECT_EQ(net->input_rows[9 * 3 + 2], 9.0f);
  ASSERT_EQ(set_vaddnn_feature(net, 0, ring, 10, 0, 0, &rows, -1), 0);
  EXPECT_EQ(net->input_rows[0], 0.0f);
  // Never more rows than the buffers hold.
  ASSERT_EQ(set_vaddnn_feature(net, 0, ring, 35, 0, 0, &rows, 5), 0);
  // The limit of 20 rows set above wins over the 35 frames offered.
  EXPECT_EQ(rows, 20);
  free_vaddnn(net);
}

TEST(VadDnn, ScoresMatchAnIndependentForwardPass) {
  const fx::VadModel m = model(4, 3, {5, 3});
  const std::string path = save(m, "fwd.dnn");
  _vad_dnn_t* net = load_vaddnn_file(path.c_str());
  ASSERT_NE(net, nullptr);
  ASSERT_EQ(set_vaddnn_params(net, 8, 0, 0), 0);
  EXPECT_EQ(calc_vaddnn_prob(net, 1, nullptr), pev::kErrFailed);
  const std::vector<float> w = {0.5f, 2.0f, 1.0f};
  ASSERT_EQ(fx::write_state_weights(path + ".wgt", w), 0);
  ASSERT_EQ(load_vaddnn_state_weights(net, (path + ".wgt").c_str()), 0);
  const float input[2][4] = {{0.1f, -0.4f, 2.0f, 0.7f}, {-1.0f, 0.0f, 0.3f, 0.2f}};
  for (int r = 0; r < 2; ++r) {
    // Rows are written straight into the buffer, 4 values apart, so this test does not depend on
    // context stacking.
    for (int k = 0; k < 4; ++k) net->input_rows[r * 4 + k] = input[r][k];
  }
  float scores[2];
  ASSERT_EQ(calc_vaddnn_prob(net, 2, scores), 2);
  for (int r = 0; r < 2; ++r) {
    std::vector<double> x(input[r], input[r] + 4);
    for (size_t l = 0; l < m.layers.size(); ++l) {
      const size_t out = m.layers[l].bias.size();
      std::vector<double> y(out);
      for (size_t o = 0; o < out; ++o) {
        double s = m.layers[l].bias[o];
        // Weights are grouped by input: the one from input i to output o sits at i * out + o.
        for (size_t i = 0; i < x.size(); ++i) s += x[i] * m.layers[l].weights[i * out + o];
        // Hidden layers use the sigmoid; the last stays linear because the softmax follows below.
        y[o] = l + 1 < m.layers.size() ? 1.0 / (1.0 + std::exp(-s)) : s;
      }
      x = y;
    }
    double z = 0.0;
    for (double v : x) z += std::exp(v);
    auto lp = [&](int s) {
      // Each probability is divided by its state weight; 1e-7 keeps the logarithm finite at 0.
      // With equal probabilities and weights 0.5 and 2.0, the score is about log(0.5 / 2.0) =
      // -1.386.
      return std::max(std::log(std::exp(x[static_cast<size_t>(s)]) / z / w[static_cast<size_t>(s)] + 1e-7), -1000.0);
    };
    EXPECT_NEAR(scores[r], lp(1) - lp(0), 1e-4) << r;
  }
  EXPECT_EQ(calc_vaddnn_prob(net, 0, scores), pev::kErrFailed);
  EXPECT_EQ(calc_vaddnn_prob(net, 9, scores), pev::kErrFailed);  // more rows than the buffers
  EXPECT_EQ(load_vaddnn_state_weights(net, "/nonexistent.wgt"), pev::kErrFailed);
  ASSERT_EQ(fx::write_state_weights(path + ".short", {1.0f}), 0);
  // One weight for three outputs is refused.
  EXPECT_EQ(load_vaddnn_state_weights(net, (path + ".short").c_str()), pev::kErrFailed);
  free_vaddnn(net);

  // Networks with 2 or 5 outputs load and accept their weights; the refusal comes when scores are
  // calculated.
  for (int out : {2, 5}) {
    _vad_dnn_t* n2 = load_vaddnn_file(save(model(4, out, {3}), "o.dnn").c_str());
    ASSERT_NE(n2, nullptr);
    ASSERT_EQ(set_vaddnn_params(n2, 4, 0, 0), 0);
    ASSERT_EQ(fx::write_state_weights(path + ".o", std::vector<float>(static_cast<size_t>(out), 1.0f)), 0);
    ASSERT_EQ(load_vaddnn_state_weights(n2, (path + ".o").c_str()), 0);
    EXPECT_EQ(calc_vaddnn_prob(n2, 1, scores), pev::kErrFailed) << out;
    free_vaddnn(n2);
  }
}

}  // namespace
}  // namespace frontend
}  // namespace asr

// Attention decoder and rescoring: a hand-worked stack, every stack of the
// test model against plain loops, padding and tiling, the score mix, the
// choice among hypotheses and the checks on what the search hands over.
#include <gtest/gtest.h>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "recogniser/net/decoder.h"
#include "testkit/net_fixture.h"
#include "tools/common/status.h"

namespace {

using d2azer::Decoder;
using d2azer::DecoderOptions;
using d2azer::Direction;
using pev::testdata::LoadedNetwork;
using vorozeruduv::nuvex::Model;
using vorozeruduv::nuvex::Tensor;
using Hyps = std::vector<std::vector<float>>;

// Loads each of the two models once, on first use, into a folder of its own, and keeps it in a
// static for the rest of the run. The flag is the array index: false gives slot 0, true slot 1.
// Tests share the result, hence the const reference.
const LoadedNetwork& network(bool pairs) {
  static std::unique_ptr<LoadedNetwork> nets[2];
  if (!nets[pairs]) {
    pev::testdata::ModelFolderSpec spec;
    spec.language_models = false;
    spec.decoder_pairs = pairs;
    std::string error;
    nets[pairs] = pev::testdata::load_network(::testing::TempDir() + (pairs ? "dec_pairs" : "dec"), spec, error);
    EXPECT_TRUE(nets[pairs]) << error;
  }
  return *nets[pairs];
}

// Takes the sizes from the loaded model and the unit counts from its lists, and leaves the other
// settings at their defaults, which several tests count on (a beam of 10, an attention share of
// 0.2 or 0.5). The start/end id is the last unit, so it is the highest id a token may have.
DecoderOptions options_of(const LoadedNetwork& net) {
  DecoderOptions o;
  o.attention_heads = static_cast<int64_t>(net.shape.heads);
  o.output_size = static_cast<int64_t>(net.shape.output_size);
  o.phone_num_blocks = static_cast<int64_t>(net.shape.phone_blocks);
  o.word_num_blocks = static_cast<int64_t>(net.shape.word_blocks);
  o.phone_units = pev::testdata::phone_units("en-US").size();
  o.word_units = pev::testdata::word_units("en-US").size();
  o.phone_sos_eos = static_cast<int64_t>(o.phone_units) - 1;
  o.word_sos_eos = static_cast<int64_t>(o.word_units) - 1;
  return o;
}

// Encoder output (1, t, d) from a fixed pattern.
Tensor memory(size_t t, size_t d) {
  Tensor m(std::vector<size_t>{1, t, d});
  // Values stay within -1.5 and 1.5 and differ from frame to frame. The pattern is the same on
  // each call, so a test can rebuild its input after a decode has tiled it.
  for (size_t i = 0; i < m.size(); ++i) m.data()[i] = std::sin(0.37f * static_cast<float>(i)) * 1.5f;
  return m;
}

// The sink writes into text by reference, so text is declared before logger and thereby outlives
// it on destruction. A copy of this struct would still log into the original's stream.
struct CapturedLog {
  std::ostringstream text;
  pev::Logger logger;
  CapturedLog() {
    logger = std::make_shared<spdlog::logger>("capture", std::make_shared<spdlog::sinks::ostream_sink_mt>(text));
    // Only the bare message is kept, with no time or level around it, so tests can search for
    // exact text.
    logger->set_pattern("%v");
  }
};

// ---- A stack small enough to work out by hand.

TEST(DecoderNetwork, HandWorkedStackWithoutLayers) {
  // D = 2, one head, 3 units (2 is start/end), no decoder layers: logits =
  // output(norm(1 * embedding + pe)). With two values the norm gives -1 and
  // +1 by which is larger; pe(p) = (sin p, cos p).
  Model m;
  // std::copy does not look at the tensor's size, so v must not hold more values than shape
  // describes.
  auto put = [&m](const std::string& name, std::vector<size_t> shape, std::vector<float> v) {
    auto* t = new Tensor(shape);
    std::copy(v.begin(), v.end(), t->data());
    m.add(name, t);
  };
  // One row per unit: unit 0 embeds as (0, 0), unit 1 as (1, 0) and the start/end unit 2 as (0,
  // 1).
  put("decoder.embed.0.weight", {3, 2}, {0, 0, 1, 0, 0, 1});
  put("decoder.after_norm.weight", {2}, {1, 1});
  put("decoder.after_norm.bias", {2}, {0, 0});
  // The rows (1, 0), (0, 1), (0, 0) pass the two normalised values through as the logits of units
  // 0 and 1, and fix unit 2 at 0.
  put("decoder.output_layer.weight", {3, 2}, {1, 0, 0, 1, 0, 0});
  put("decoder.output_layer.bias", {3}, {0, 0, 0});
  DecoderOptions o;
  o.output_size = 2;
  o.attention_heads = 1;
  o.phone_num_blocks = 0;
  o.phone_sos_eos = 2;
  o.beam_size = 2;
  const Decoder dec(&m, nullptr, nullptr, o);
  ASSERT_TRUE(dec.problem().ok()) << dec.problem().text;
  // Hypothesis [1] reads [2, 1]: position 0 is (0, 1) + (0, 1) -> (-1, +1);
  // position 1 is (1, 0) + (0.841, 0.540) -> (+1, -1). Logits (-1, 1, 0)
  // and (1, -1, 0); log(e^-1 + e + 1) = 1.407606.
  Tensor out, enc = memory(3, 2);
  ASSERT_EQ(dec.decode(&out, &enc, {{1}, {}}, {0, 0}, false), 0);
  ASSERT_EQ(out.shape(), (std::vector<size_t>{2, 2, 3}));
  // These are the two positions of hypothesis [1], three units each. The logits of the empty
  // hypothesis follow them in out and are not compared.
  const float expected[] = {-1, 1, 0, 1, -1, 0};
  for (size_t i = 0; i < 6; ++i) EXPECT_NEAR(out.data()[i], expected[i], 1e-6) << i;
  // A = log p(1 | start) + log p(end | 1) = -0.407606 - 1.407606; the empty
  // hypothesis scores log p(end | start) = -1.407606. With no hot words and
  // no n-gram weight the score is a + 0.5 ctc: CTC 0 and 1 pick the first
  // (-1.815212 > -1.407606 + 0.5 * -1.0), CTC 0 and 0 the second.
  o.phone_lm_weight = 0.0f;
  // The changed weight needs a decoder of its own. Together with the hot word weight of 0 passed
  // below it selects the a + 0.5 ctc mix; either one being non-zero would select the other
  // formula.
  const Decoder mixed(&m, nullptr, nullptr, o);
  std::vector<float> ctc = {0.0f, -1.0f};
  // Neither index of the list, so the check below also shows that process wrote a result.
  size_t best = 9;
  // The decode above left enc tiled to two copies, which process would refuse, so it is built
  // afresh before each call.
  enc = memory(3, 2);
  ASSERT_EQ(mixed.process(0.0f, &enc, {{1}, {}}, ctc, 0.0f, best, false), 0);
  EXPECT_EQ(best, 0u);
  ctc = {0.0f, 0.0f};
  enc = memory(3, 2);
  ASSERT_EQ(mixed.process(0.0f, &enc, {{1}, {}}, ctc, 0.0f, best, false), 0);
  EXPECT_EQ(best, 1u);
}

// ---- Every stack of the test model against plain loops.

namespace plain {

using Matrix = std::vector<std::vector<double>>;

const float* w(const Model& m, const std::string& name) {
  EXPECT_NE(m[name], nullptr) << name;
  return m[name]->data();
}
// Computes y = W x + b for each row. Weights are stored row by row per output, so with two inputs
// output 1 uses weight[2] and weight[3]. Sums run in double, which keeps the reference more exact
// than the float code it is compared with.
Matrix linear(const Matrix& x, const float* weight, const float* bias, size_t out) {
  Matrix y(x.size(), std::vector<double>(out));
  for (size_t t = 0; t < x.size(); ++t) {
    for (size_t o = 0; o < out; ++o) {
      double s = bias[o];
      for (size_t i = 0; i < x[t].size(); ++i) s += weight[o * x[t].size() + i] * x[t][i];
      y[t][o] = s;
    }
  }
  return y;
}
// Normalises each row by itself, with the variance divided by the count and not by the count less
// one: (0, 2) has mean 1 and variance 1 and becomes (-1, +1) before gain and bias. x is a copy, so
// callers keep their unnormalised rows for the residual sum.
Matrix norm(const Model& m, const std::string& n, Matrix x) {
  const float* g = w(m, n + ".weight");
  const float* b = w(m, n + ".bias");
  for (auto& row : x) {
    double mean = 0, var = 0;
    for (double v : row) mean += v;
    mean /= row.size();
    for (double v : row) var += (v - mean) * (v - mean);
    var /= row.size();
    // The small constant under the root keeps a row of equal values from dividing by zero; such a
    // row comes out as the bias alone.
    for (size_t c = 0; c < row.size(); ++c) row[c] = (row[c] - mean) / std::sqrt(var + 1e-12) * g[c] + b[c];
  }
  return x;
}
// Heads of size dk scaled by 1 / floor(sqrt(dk)); visible(i, j) says which
// keys a query sees.
template <typename Visible>
Matrix attention(const Model& m, const std::string& a, const Matrix& q_in, const Matrix& kv, size_t heads,
                 Visible visible) {
  // Head h owns columns h * dk to h * dk + dk - 1 of the projected rows. With d = 12 and 3 heads,
  // dk is 4 and head 1 uses columns 4 to 7.
  const size_t d = q_in[0].size(), dk = d / heads;
  const Matrix q = linear(q_in, w(m, a + "linear_q.weight"), w(m, a + "linear_q.bias"), d);
  const Matrix k = linear(kv, w(m, a + "linear_k.weight"), w(m, a + "linear_k.bias"), d);
  const Matrix v = linear(kv, w(m, a + "linear_v.weight"), w(m, a + "linear_v.bias"), d);
  // The root is rounded down before it is inverted: a dk of 6 gives 1/2 and not 1/2.449. The
  // reference has to follow the decoder in this, or the logits would drift apart.
  const double scale = 1.0 / std::floor(std::sqrt(static_cast<double>(dk)));
  Matrix ctx(q.size(), std::vector<double>(d, 0.0));
  for (size_t h = 0; h < heads; ++h) {
    for (size_t i = 0; i < q.size(); ++i) {
      std::vector<double> s(k.size(), 0.0);
      // top starts below any score that can occur here and collects the largest visible one.
      // Subtracting it makes the largest exponential 1, so none can overflow.
      double top = -1e300, sum = 0.0;
      for (size_t j = 0; j < k.size(); ++j) {
        if (!visible(i, j)) continue;
        for (size_t c = 0; c < dk; ++c) s[j] += q[i][h * dk + c] * k[j][h * dk + c];
        s[j] *= scale;
        top = std::max(top, s[j]);
      }
      // Turns scores into softmax numerators and sums them in one pass; a hidden key gets 0 and
      // adds nothing to the context. Each query needs at least one visible key, or the division
      // below would be 0 / 0. The callers ensure it: position 0 is visible to every query because
      // the length is at least 1, and all frames are visible.
      for (size_t j = 0; j < k.size(); ++j) sum += visible(i, j) ? (s[j] = std::exp(s[j] - top)) : (s[j] = 0.0);
      for (size_t j = 0; j < k.size(); ++j) {
        for (size_t c = 0; c < dk; ++c) ctx[i][h * dk + c] += s[j] / sum * v[j][h * dk + c];
      }
    }
  }
  // The heads' results already lie side by side in ctx, so the output projection mixes them
  // without a separate joining step.
  return linear(ctx, w(m, a + "linear_out.weight"), w(m, a + "linear_out.bias"), d);
}
// The residual sum, done in place; y must have at least the rows and columns of x.
void add(Matrix& x, const Matrix& y) {
  for (size_t t = 0; t < x.size(); ++t) {
    for (size_t c = 0; c < x[t].size(); ++c) x[t][c] += y[t][c];
  }
}

// Logits (L, V) of one hypothesis read as ys (start symbol first, then
// tokens and end padding), `length` positions visible.
Matrix stack(const Model& m, const std::string& base, const std::vector<float>& ys, size_t length, const Matrix& mem,
             size_t heads, size_t blocks) {
  const Tensor* table = m[base + "embed.0.weight"];
  const size_t d = table->cols(), vocab = table->shape()[0];
  Matrix x(ys.size(), std::vector<double>(d));
  // Rounded down as in the attention: 3 for d = 12, and 1 for the d = 2 of the hand-worked stack.
  const double scale = std::floor(std::sqrt(static_cast<double>(d)));
  for (size_t p = 0; p < ys.size(); ++p) {
    for (size_t i = 0; i < d / 2; ++i) {
      // The angle is p / 10000^(2i/d). Pair 0 has the angle p itself, so at position 1 it adds sin
      // 1 = 0.841 and cos 1 = 0.540; later pairs turn more slowly. Columns are filled in pairs,
      // which takes d to be even.
      const double angle = p * std::exp(-static_cast<double>(2 * i) * std::log(10000.0) / d);
      x[p][2 * i] = scale * table->data()[static_cast<size_t>(ys[p]) * d + 2 * i] + std::sin(angle);
      x[p][2 * i + 1] = scale * table->data()[static_cast<size_t>(ys[p]) * d + 2 * i + 1] + std::cos(angle);
    }
  }
  for (size_t n = 0; n < blocks; ++n) {
    const std::string p = base + "decoders." + std::to_string(n) + ".";
    // The normalised rows serve as queries and keys, while the result is added to the unnormalised
    // x. A position sees itself and what came before, but no end padding: with length 2 of 4,
    // position 3 sees keys 0 and 1.
    add(x, attention(m, p + "self_attn.", norm(m, p + "norm1", x), norm(m, p + "norm1", x), heads,
                     [length](size_t i, size_t j) { return j <= i && j < length; }));
    // The memory enters as it is, without normalisation, and every position sees all its frames,
    // as the decoder's all-ones mask has it.
    add(x, attention(m, p + "src_attn.", norm(m, p + "norm2", x), mem, heads, [](size_t, size_t) { return true; }));
    const Matrix y = norm(m, p + "norm3", x);
    const size_t inner = m[p + "feed_forward.w_1.weight"]->shape()[0];
    Matrix h = linear(y, w(m, p + "feed_forward.w_1.weight"), w(m, p + "feed_forward.w_1.bias"), inner);
    // Negative values are cut to zero between the two feed-forward projections.
    for (auto& row : h) {
      for (double& v : row) v = std::max(v, 0.0);
    }
    add(x, linear(h, w(m, p + "feed_forward.w_2.weight"), w(m, p + "feed_forward.w_2.bias"), d));
  }
  // Since each block adds to an unnormalised x, one last normalisation is due before the
  // projection onto the units.
  return linear(norm(m, base + "after_norm", x), w(m, base + "output_layer.weight"), w(m, base + "output_layer.bias"),
                vocab);
}

}  // namespace plain

TEST(DecoderNetwork, StacksMatchPlainLoops) {
  const LoadedNetwork& net = network(true);
  DecoderOptions o = options_of(net);
  // The pair stacks are wanted only with a non-zero reverse weight; its size does not matter here,
  // because decode_core does no score mixing.
  o.reverse_weight = 0.3f;
  const Decoder dec(&net.weights, nullptr, nullptr, o);
  ASSERT_TRUE(dec.problem().ok()) << dec.problem().text;
  const size_t d = net.shape.output_size;
  const Hyps hyps = {{3, 4, 5}, {6}, {}};
  // The four cases touch both branches and all three directions without running every combination.
  // base is the prefix under which the plain loops find the same weights.
  const struct {
    bool word;
    Direction dir;
    const char* base;
  } cases[] = {
      {false, Direction::kSingle, "decoder."},
      {true, Direction::kSingle, "decoder_word."},
      {false, Direction::kLeft, "decoder.left_decoder."},
      {true, Direction::kRight, "decoder_word.right_decoder."},
  };
  const Tensor enc = memory(5, d);
  plain::Matrix mem(5, std::vector<double>(d));
  // Splits the flat index into frame and column: i = d + 2 is frame 1, column 2.
  for (size_t i = 0; i < 5 * d; ++i) mem[i / d][i % d] = enc.data()[i];
  for (const auto& c : cases) {
    const int64_t eos = c.word ? o.word_sos_eos : o.phone_sos_eos;
    // ys rows: start symbol, the tokens, end symbols up to L = 4.
    Tensor ys(std::vector<size_t>{1, hyps.size(), 4});
    std::vector<size_t> lengths;
    for (size_t i = 0; i < hyps.size(); ++i) {
      for (size_t j = 0; j < 4; ++j) {
        // Column 0 is the start symbol and everything past the last token the end symbol, which
        // has the same id. {6} gives eos 6 eos eos with length 2, and the empty hypothesis four
        // times eos with length 1.
        ys.data()[i * 4 + j] = j == 0 || j > hyps[i].size() ? static_cast<float>(eos) : hyps[i][j - 1];
      }
      lengths.push_back(hyps[i].size() + 1);
    }
    // Builds by hand what prepare makes for the padded path: the tiled memory and a mask of shape
    // (n, 1, T).
    Tensor memory3 = enc, mask(std::vector<size_t>{hyps.size(), 1, 5});
    Decoder::repeat(&memory3, hyps.size());
    for (size_t i = 0; i < mask.size(); ++i) mask.data()[i] = 1.0f;
    // decode_core puts the logits in place of the ids in ys, so the ids are saved here for the
    // plain loops.
    const std::vector<float> first(ys.data(), ys.data() + ys.size());
    // The memory shared by every hypothesis, untiled, gives the same logits.
    Tensor shared_ys = ys;
    ASSERT_EQ(dec.decode_core(&shared_ys, c.dir, enc, mask, lengths, c.word), 0) << c.base;
    ASSERT_EQ(dec.decode_core(&ys, c.dir, memory3, mask, lengths, c.word), 0) << c.base;
    ASSERT_EQ(shared_ys.shape(), ys.shape());
    for (size_t i = 0; i < ys.size(); ++i) ASSERT_NEAR(shared_ys.data()[i], ys.data()[i], 1e-5) << c.base;
    const size_t blocks = c.word ? net.shape.word_blocks : net.shape.phone_blocks;
    const size_t vocab = ys.shape()[2];
    for (size_t i = 0; i < hyps.size(); ++i) {
      const std::vector<float> row(first.begin() + i * 4, first.begin() + (i + 1) * 4);
      // Each hypothesis goes through the plain loops alone, with the untiled memory, so any
      // influence between rows of the batch would show as a difference.
      const plain::Matrix want = plain::stack(net.weights, c.base, row, lengths[i], mem, net.shape.heads, blocks);
      for (size_t j = 0; j < 4; ++j) {
        for (size_t v = 0; v < vocab; ++v) {
          // Positions past a hypothesis's own length are compared as well: they hold end symbols
          // that both sides decode under the same mask. The tolerance leaves room for float
          // against double sums.
          ASSERT_NEAR(ys.data()[(i * 4 + j) * vocab + v], want[j][v], 2e-4) << c.base << " " << i << " " << j;
        }
      }
    }
  }
}

// ---- Padding, tiling and masks.

TEST(Rescoring, PaddingTilingAndMasks) {
  // Not const, because padding lengthens these rows in place.
  Hyps hyps = {{1, 2, 3}, {4}, {}};
  Tensor left, right;
  // In the right tensor the rows are reversed first and padded afterwards, so {4} keeps its token
  // in front and both tensors have padding at the same places.
  ASSERT_EQ(Decoder::pad_sequence(&left, &right, hyps, -1.0f), 0);
  EXPECT_EQ(left.shape(), (std::vector<size_t>{1, 3, 3}));
  EXPECT_EQ(std::vector<float>(left.data(), left.data() + 9), (std::vector<float>{1, 2, 3, 4, -1, -1, -1, -1, -1}));
  EXPECT_EQ(std::vector<float>(right.data(), right.data() + 9), (std::vector<float>{3, 2, 1, 4, -1, -1, -1, -1, -1}));
  Hyps none;
  Tensor empty;
  ASSERT_EQ(Decoder::pad_sequence(&empty, none, 0.0f), 0);
  // An empty list is no error: it gives one batch of zero rows.
  EXPECT_EQ(empty.shape(), (std::vector<size_t>{1, 0, 0}));

  Tensor x(std::vector<size_t>{1, 2, 3});
  for (size_t i = 0; i < 6; ++i) x.data()[i] = static_cast<float>(i);
  ASSERT_EQ(Decoder::repeat(&x, 3), 0);
  EXPECT_EQ(x.shape(), (std::vector<size_t>{3, 2, 3}));
  // Three copies of the same six values lie one after the other, hence the remainder by 6.
  for (size_t i = 0; i < 18; ++i) EXPECT_EQ(x.data()[i], static_cast<float>(i % 6));
  EXPECT_EQ(Decoder::repeat(&x, 2), pev::kErrDimMismatch);  // first dimension 3, not 1

  // Lengths 1 and 3 of L = 3: the empty hypothesis sees only the start.
  const LoadedNetwork& net = network(false);
  const Decoder dec(&net.weights, nullptr, nullptr, options_of(net));
  Tensor causal, target(std::vector<size_t>{2, 1, 3});
  // One row per hypothesis with ones up to its length, 1 and 3.
  const float rows[] = {1, 0, 0, 1, 1, 1};
  std::copy(rows, rows + 6, target.data());
  ASSERT_EQ(dec.subsequent_mask(&causal, 3), 0);
  EXPECT_EQ(std::vector<float>(causal.data(), causal.data() + 9), (std::vector<float>{1, 0, 0, 1, 1, 0, 1, 1, 1}));
  // Combines the length row of each hypothesis with every row of the causal mask, widening (2, 1,
  // 3) to (2, 3, 3). Entry (n, i, j) is 1 only when j <= i and j is below the length, so the first
  // hypothesis sees column 0 from every position and the second gets the plain causal triangle.
  ASSERT_EQ(Decoder::tensor_and(&target, causal), 0);
  EXPECT_EQ(target.shape(), (std::vector<size_t>{2, 3, 3}));
  EXPECT_EQ(std::vector<float>(target.data(), target.data() + 18),
            (std::vector<float>{1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 1, 0, 1, 1, 1}));
}

// ---- The score mix and the choice.

// log-softmax of row (i, j) of logits (N, L, V), in double.
double log_prob(const Tensor& logits, size_t i, size_t j, size_t token) {
  const size_t l = logits.shape()[1], v = logits.shape()[2];
  // Logits are laid out by hypothesis, then position, then unit, so row (i, j) begins at (i * l +
  // j) * v.
  const float* row = logits.data() + (i * l + j) * v;
  double top = row[0], sum = 0.0;
  for (size_t k = 0; k < v; ++k) top = std::max(top, static_cast<double>(row[k]));
  // With the largest logit subtracted every exponent is at most 0, so the sum lies between 1 and v
  // and neither overflows nor vanishes.
  for (size_t k = 0; k < v; ++k) sum += std::exp(row[k] - top);
  return row[token] - top - std::log(sum);
}

// Attention scores of the hypotheses: their tokens and the end symbol, the
// right stack reading token j at position n - 1 - j.
std::vector<double> attention_scores(const Tensor& left, const Tensor* right, const Hyps& hyps, size_t eos, double r) {
  std::vector<double> a;
  for (size_t i = 0; i < hyps.size(); ++i) {
    const size_t n = hyps[i].size();
    // The end symbol is read at position n, the one that has consumed all n tokens; an empty
    // hypothesis has this term alone.
    double fwd = log_prob(left, i, n, eos), back = right ? log_prob(*right, i, n, eos) : 0.0;
    for (size_t j = 0; j < n; ++j) {
      fwd += log_prob(left, i, j, static_cast<size_t>(hyps[i][j]));
      if (right) back += log_prob(*right, i, n - 1 - j, static_cast<size_t>(hyps[i][j]));
    }
    // Callers without a right stack pass r = 0, which leaves the forward score unchanged.
    a.push_back((1 - r) * fwd + r * back);
  }
  return a;
}

TEST(Rescoring, TheScoreMixDecidesBetweenTwoHypotheses) {
  // With CTC scores -(a0 - a1) and 0 (a0 > a1), a mix that weighs the
  // attention score fully (a + 0.5 ctc) keeps hypothesis 0, while the mixes
  // that weigh it by 0.2 (phone: 1 - 0.5 - 0.3) or 0.5 (word: 1 - 0.2 - 0.3)
  // against the whole CTC score take hypothesis 1.
  const LoadedNetwork& net = network(false);
  const size_t d = net.shape.output_size;
  const struct {
    const char* name;
    bool word;
    float hotword_weight;
    float lm_weight;  // of the branch
    size_t best;
  } cases[] = {
      {"phone, defaults", false, 1.0f, 0.5f, 1},     {"phone, no hot words, no n-gram", false, 0.0f, 0.0f, 0},
      {"phone, no hot words", false, 0.0f, 0.5f, 1}, {"phone, hot words, no n-gram", false, 1.0f, 0.0f, 1},
      {"word, defaults", true, 1.0f, 0.2f, 1},       {"word, no hot words, no n-gram", true, 0.0f, 0.0f, 0},
  };
  for (const auto& c : cases) {
    DecoderOptions o = options_of(net);
    (c.word ? o.word_lm_weight : o.phone_lm_weight) = c.lm_weight;
    const Decoder dec(&net.weights, nullptr, nullptr, o);
    Hyps hyps = c.word ? Hyps{{2, 3}, {4, 5, 6}} : Hyps{{3, 4, 5}, {7, 8}};
    Tensor logits, enc = memory(6, d);
    ASSERT_EQ(dec.decode(&logits, &enc, hyps, {0, 0}, c.word), 0);
    const size_t eos = static_cast<size_t>(c.word ? o.word_sos_eos : o.phone_sos_eos);
    // The reference scores come from the padded path and are summed in double, so the choice made
    // by process, which runs the prefix tree, is checked against a separate calculation.
    std::vector<double> a = attention_scores(logits, nullptr, hyps, eos, 0.0);
    // Which hypothesis the model prefers is not known beforehand. Swapping hypotheses and scores
    // together establishes a0 > a1, on which every expected best in the table rests.
    if (a[0] < a[1]) {
      std::swap(hyps[0], hyps[1]);
      std::swap(a[0], a[1]);
    }
    // With g = a0 - a1, hypothesis 0 starts g behind on CTC. In the a + 0.5 ctc mix it wins by g -
    // g / 2 = g / 2. With attention weight 0.2 it gains only 0.2 g and loses by 0.8 g; with hot
    // words but no n-gram weight the share is 0.7 and it still loses by 0.3 g.
    std::vector<float> ctc = {static_cast<float>(a[1] - a[0]), 0.0f};
    size_t best = 7;
    // decode has tiled enc to two copies, so process gets a new one.
    enc = memory(6, d);
    ASSERT_EQ(dec.process(0.0f, &enc, hyps, ctc, c.hotword_weight, best, c.word), 0) << c.name;
    EXPECT_EQ(best, c.best) << c.name;
    EXPECT_EQ(enc.shape()[0], 2u) << "the caller's encoder output is tiled";
  }
}

TEST(Rescoring, ReverseWeightMixesTheRightStack) {
  const LoadedNetwork& net = network(true);
  DecoderOptions o = options_of(net);
  o.reverse_weight = 0.3f;
  const Decoder dec(&net.weights, nullptr, nullptr, o);
  ASSERT_TRUE(dec.problem().ok()) << dec.problem().text;
  const size_t d = net.shape.output_size, eos = static_cast<size_t>(o.phone_sos_eos);
  // Two hypotheses that mirror each other, one of a single token and an empty one: reading the
  // right stack in the wrong order or at the wrong position would change their scores.
  const Hyps hyps = {{3, 4, 5}, {5, 4, 3}, {9}, {10, 11}, {}};
  Tensor left, right, enc = memory(4, d);
  // The empty score list does no harm, as decode never reads it.
  ASSERT_EQ(dec.decode(&left, &right, &enc, hyps, {}, false), 0);
  const std::vector<double> a = attention_scores(left, &right, hyps, eos, 0.3);
  // Across CTC score patterns the choice is the best of 0.2 a + ctc.
  uint32_t seed = 3;
  for (int trial = 0; trial < 20; ++trial) {
    std::vector<float> ctc;
    for (size_t i = 0; i < hyps.size(); ++i) {
      // Unsigned arithmetic wraps around at 2^32 by definition, so the sequence is the same on
      // every platform and a failing trial can be repeated.
      seed = seed * 1664525u + 1013904223u;
      // The shift leaves 24 bits, which a float holds exactly; dividing by 2^20 spreads the scores
      // over the range from 0 down to just above -16.
      ctc.push_back(-static_cast<float>(seed >> 8) / 1048576.0f);
    }
    size_t want = 0;
    for (size_t i = 1; i < hyps.size(); ++i) {
      // 0.2 is the phone branch's default share, 1 - 0.5 - 0.3, applied because the hot word
      // weight below is not zero. The strict comparison settles ties as process does, in favour of
      // the earlier hypothesis.
      if (0.2 * a[i] + ctc[i] > 0.2 * a[want] + ctc[want]) want = i;
    }
    size_t best = 99;
    enc = memory(4, d);
    ASSERT_EQ(dec.process(0.3f, &enc, hyps, ctc, 1.0f, best, false), 0);
    EXPECT_EQ(best, want) << trial;
  }
  // Without a right stack a reverse weight cannot be used.
  const LoadedNetwork& single = network(false);
  const Decoder no_pairs(&single.weights, nullptr, nullptr, options_of(single));
  std::vector<float> ctc(hyps.size(), 0.0f);
  size_t best = 99;
  enc = memory(4, d);
  // A non-zero reverse weight asks for the left and right stacks, so the check for a usable stack
  // fails before any decoding.
  EXPECT_EQ(no_pairs.process(0.3f, &enc, hyps, ctc, 1.0f, best, false), pev::kErrNoResult);
  // The start value survives, which shows that a failed call leaves best alone.
  EXPECT_EQ(best, 99u);
}

TEST(Rescoring, HypothesisCountsAndTies) {
  const LoadedNetwork& net = network(false);
  // Two captures keep the warnings of the run log apart from the error log.
  CapturedLog err, run;
  const Decoder dec(&net.weights, run.logger, err.logger, options_of(net));  // beam 10
  const size_t d = net.shape.output_size;
  // The rows differ in how far process gets. The lone hypothesis returns before the encoder output
  // is tiled, and the two failing rows stop before it as well, so their first dimension stays 1.
  // In the row with equal scores the last two hypotheses are identical and share their tree nodes,
  // so the scores are exactly equal and index 1 must win; -200 takes the first one out of the
  // running.
  const struct {
    const char* name;
    Hyps hyps;
    std::vector<float> ctc;
    int code;
    size_t best;   // 99: left unwritten
    size_t tiled;  // first dimension of the encoder output afterwards
  } cases[] = {
      {"three of a beam of ten", {{3}, {4, 5}, {6, 7, 8}}, {-1, -1, -1}, 0, 99, 3},
      {"one: no decoder", {{3, 4}}, {-2}, 0, 0, 1},
      {"none", {}, {}, pev::kErrBeamSize, 99, 1},
      {"equal best scores: the earlier", {{9, 9}, {3}, {3}}, {-200, 0, 0}, 0, 1, 3},
      {"CTC scores not one per hypothesis", {{3}, {4}}, {0}, pev::kErrBadShape, 99, 1},
  };
  for (const auto& c : cases) {
    Tensor enc = memory(4, d);
    std::vector<float> ctc = c.ctc;
    size_t best = 99;
    EXPECT_EQ(dec.process(0.0f, &enc, c.hyps, ctc, 1.0f, best, false), c.code) << c.name;
    // Beside a code of 0, an expected best of 99 means that the winner is left open; the next
    // check then only asks for an index within the list.
    if (c.best != 99 || c.code != 0) EXPECT_EQ(best, c.best) << c.name;
    if (c.code == 0) EXPECT_LT(best, c.hyps.size()) << c.name;
    EXPECT_EQ(enc.shape()[0], c.tiled) << c.name;
  }
  EXPECT_NE(err.text.str().find("[nnet::decoder::process] decoder part error : -103"), std::string::npos)
      << err.text.str();
}

TEST(Rescoring, ScoresThatAreAllNaNOrMinusInfinityKeepTheFirst) {
  const LoadedNetwork& net = network(false);
  CapturedLog err, run;
  const Decoder dec(&net.weights, run.logger, err.logger, options_of(net));
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  // The mix passes both kinds on: NaN stays NaN, and -inf plus a finite attention share stays
  // -inf. Neither exceeds the start value of the search for the best, so nothing is chosen and
  // process falls back to index 0 while still returning success.
  for (const std::vector<float>& scores : {std::vector<float>{nan, nan, nan}, std::vector<float>{-inf, -inf, -inf}}) {
    std::vector<float> ctc = scores;
    Tensor enc = memory(4, net.shape.output_size);
    size_t best = 99;
    ASSERT_EQ(dec.process(0.0f, &enc, {{3}, {4}, {5}}, ctc, 1.0f, best, false), 0);
    EXPECT_EQ(best, 0u);
  }
  // The fallback is a warning in the run log, not an error.
  EXPECT_NE(run.text.str().find("no finite score among 3 hypotheses, first one kept"), std::string::npos);
}

TEST(Rescoring, TokensOutsideTheVocabularyAreRefused) {
  const LoadedNetwork& net = network(false);
  const Decoder dec(&net.weights, nullptr, nullptr, options_of(net));
  // Ids travel as floats, so the limits are made floats too. phones - 1 is the highest valid id,
  // which here is also the start/end symbol and is still accepted as a token.
  const float phones = static_cast<float>(pev::testdata::phone_units("en-US").size());
  const float words = static_cast<float>(pev::testdata::word_units("en-US").size());
  // The offending id of the word row sits in the second hypothesis, so the check has to go through
  // the whole list. The NaN row relies on the range test being written as a negation.
  const struct {
    const char* name;
    Hyps hyps;
    bool word;
    int code;
  } cases[] = {
      {"last phone unit", {{phones - 1}, {2}}, false, 0},
      {"one past the phone units", {{phones}, {2}}, false, pev::kErrAllOov},
      {"a word unit id too large for the word branch", {{2}, {words}}, true, pev::kErrAllOov},
      {"negative", {{-1}, {2}}, false, pev::kErrAllOov},
      {"not a number", {{std::numeric_limits<float>::quiet_NaN()}, {2}}, false, pev::kErrAllOov},
  };
  for (const auto& c : cases) {
    std::vector<float> ctc(c.hyps.size(), 0.0f);
    Tensor enc = memory(4, net.shape.output_size);
    size_t best = 99;
    EXPECT_EQ(dec.process(0.0f, &enc, c.hyps, ctc, 1.0f, best, c.word), c.code) << c.name;
    // Refused ids stop the call before best is written.
    if (c.code != 0) EXPECT_EQ(best, 99u) << c.name;
  }
}

TEST(Rescoring, DropoutOptionsLengthLimitAndAudioLimit) {
  const LoadedNetwork& net = network(false);
  const size_t d = net.shape.output_size;
  const Hyps hyps = {{3, 4}, {5}};
  // Decodes the same two hypotheses under changed settings. On an error the returned tensor is
  // still empty and only rc is meaningful.
  auto logits = [&](const DecoderOptions& o, int* rc) {
    const Decoder dec(&net.weights, nullptr, nullptr, o);
    Tensor out, enc = memory(4, d);
    *rc = dec.decode(&out, &enc, hyps, {0, 0}, false);
    return out;
  };
  int rc = 0;
  const Tensor base = logits(options_of(net), &rc);
  ASSERT_EQ(rc, 0);
  // The longer hypothesis has two tokens and so a target length of 3 with the start symbol. A
  // max_len of 3 refuses it and 4 lets it through: the length must stay below the limit. The
  // change functions are lambdas without captures, which is what lets them convert to plain
  // function pointers.
  const struct {
    const char* name;
    void (*change)(DecoderOptions&);
    int code;
    bool same;
  } cases[] = {
      {"self-attention dropout is not applied", [](DecoderOptions& o) { o.self_attention_dropout_rate = 0.5f; }, 0,
       true},
      {"positional dropout is not applied", [](DecoderOptions& o) { o.positional_dropout_rate = 0.5f; }, 0, true},
      {"source-attention dropout scales both attentions",
       [](DecoderOptions& o) { o.src_attention_dropout_rate = 0.5f; }, 0, false},
      {"dropout 0.1", [](DecoderOptions& o) { o.dropout_rate = 0.1f; }, 0, false},
      {"dropout 1.0", [](DecoderOptions& o) { o.dropout_rate = 1.0f; }, pev::kErrBadProbability, false},
      {"target length 3 at a limit of 3", [](DecoderOptions& o) { o.max_len = 3; }, pev::kErrTooManyFrames, false},
      {"target length 3 at a limit of 4", [](DecoderOptions& o) { o.max_len = 4; }, 0, true},
  };
  for (const auto& c : cases) {
    DecoderOptions o = options_of(net);
    c.change(o);
    const Tensor out = logits(o, &rc);
    EXPECT_EQ(rc, c.code) << c.name;
    // A failed decode has no logits to compare.
    if (rc != 0) continue;
    bool same = out.shape() == base.shape();
    // Compares for exact equality, since a setting that is not applied must not alter a single
    // bit. The loop does not run when the shapes differ, so it cannot read past the shorter
    // tensor.
    for (size_t i = 0; same && i < out.size(); ++i) same = out.data()[i] == base.data()[i];
    EXPECT_EQ(same, c.same) << c.name;
  }
  DecoderOptions o = options_of(net);
  EXPECT_TRUE(Decoder(&net.weights, nullptr, nullptr, o).rescoring_allowed(19.9));
  // The limit itself is already refused: 19.9 passes and 20.0 does not.
  EXPECT_FALSE(Decoder(&net.weights, nullptr, nullptr, o).rescoring_allowed(20.0));
}

TEST(DecoderNetwork, StacksTheSettingsNeedAreChecked) {
  const LoadedNetwork& net = network(false);
  // Unit counts of the test folder's phone and word lists.
  static const std::string phones = std::to_string(pev::testdata::phone_units("en-US").size());
  static const std::string words = std::to_string(pev::testdata::word_units("en-US").size());
  // Static, so that the lambda below can use it without a capture; a capturing lambda would not
  // convert to the function pointer in the table.
  static const int64_t word_count = static_cast<int64_t>(pev::testdata::word_units("en-US").size());
  // Each row alters the settings and leaves the model as it is, so a mismatch has to be found by
  // comparing the two. An id equal to the unit count is one past the last valid one. With three
  // word blocks asked for, blocks 0 and 1 are found and the first missing name belongs to block 2.
  const struct {
    const char* name;
    void (*change)(DecoderOptions&);
    int code;
    std::string text;
  } cases[] = {
      {"as written", [](DecoderOptions&) {}, 0, ""},
      {"a reverse weight without pairs", [](DecoderOptions& o) { o.reverse_weight = 0.3f; }, pev::kErrNoResult,
       "Model tensor missing: decoder.left_decoder.embed.0.weight"},
      {"another phone vocabulary", [](DecoderOptions& o) { ++o.phone_units; }, pev::kErrBadShape,
       "Model tensor shape error: decoder.embed.0.weight is [" + phones + ", 12], expected [" +
           std::to_string(std::stoi(phones) + 1) + ", 12]"},
      {"start/end id outside the units", [](DecoderOptions& o) { o.word_sos_eos = word_count; }, pev::kErrBadShape,
       "Network setting error: start/end id " + words + " outside the " + words + " units of decoder_word."},
      {"no word branch needs no word stack", [](DecoderOptions& o) { o.word_sos_eos = 0, o.word_units = 3; }, 0, ""},
      {"three heads for twelve", [](DecoderOptions& o) { o.attention_heads = 5; }, pev::kErrUnsupported,
       "Network setting error: decoder attention heads must divide the output size"},
      {"more word blocks than written", [](DecoderOptions& o) { o.word_num_blocks = 3; }, pev::kErrNoResult,
       "Model tensor missing: decoder_word.decoders.2.norm1.weight"},
  };
  for (const auto& c : cases) {
    DecoderOptions o = options_of(net);
    c.change(o);
    const Decoder dec(&net.weights, nullptr, nullptr, o);
    // The constructor reports through problem() and still leaves an object behind, so callers have
    // to ask before they decode.
    EXPECT_EQ(dec.problem().code, c.code) << c.name;
    EXPECT_EQ(dec.problem().text, c.text) << c.name;
  }
  // The word branch's left stack reads "decoder_word.left_decoder.decoders.0...".
  DecoderOptions o = options_of(network(true));
  o.reverse_weight = 0.5f;
  // Both word stacks of the pair model must be usable once a reverse weight is set.
  const Decoder pairs(&network(true).weights, nullptr, nullptr, o);
  EXPECT_TRUE(pairs.has_stack(true, Direction::kLeft));
  EXPECT_TRUE(pairs.has_stack(true, Direction::kRight));
}

// ---- The prefix-tree pass against each hypothesis decoded alone.

TEST(Rescoring, ThePrefixTreeHoldsEachDistinctPrefixOnce) {
  // Forward: root, 1, 1 2, 1 2 3, 1 2 4, 1 5. Reversed: root, 3, 3 2, 3 2 1,
  // 4, 4 2, 4 2 1, 5, 5 1.
  const Hyps hyps = {{1, 2, 3}, {1, 2, 4}, {1, 5}, {}};
  // 9 stands in for the start symbol and becomes the token of the root.
  const d2azer::PrefixTree left = d2azer::PrefixTree::build(hyps, 9.0f, false);
  EXPECT_EQ(left.size(), 6u);
  // Nodes are numbered in the order in which their prefixes first appear, so a parent always has a
  // lower number than its children, apart from the root, which is its own parent. Node 5 is the
  // prefix 1 5: token 5, depth 2, parent 1.
  EXPECT_EQ(left.token, (std::vector<float>{9, 1, 2, 3, 4, 5}));
  EXPECT_EQ(left.depth, (std::vector<size_t>{0, 1, 2, 3, 3, 2}));
  EXPECT_EQ(left.parent, (std::vector<size_t>{0, 0, 1, 2, 2, 1}));
  // A path lists the nodes from the root to the full hypothesis, one more than it has tokens. The
  // first two paths part only at their last node, and the empty hypothesis has just the root.
  EXPECT_EQ(left.path, (std::vector<std::vector<size_t>>{{0, 1, 2, 3}, {0, 1, 2, 4}, {0, 1, 5}, {0}}));
  const d2azer::PrefixTree right = d2azer::PrefixTree::build(hyps, 9.0f, true);
  // No two of these hypotheses end in the same token, so reversed they share only the root: 1 + 3
  // + 3 + 2 = 9.
  EXPECT_EQ(right.size(), 9u);
  EXPECT_EQ(right.path, (std::vector<std::vector<size_t>>{{0, 1, 2, 3}, {0, 4, 5, 6}, {0, 7, 8}, {0}}));
}

// Rescoring the list as one batch gives each hypothesis the score the
// padded path gives it when it is decoded alone, and the same choice. The
// tolerance covers the different summation order of products over 1 row and
// over R rows (about 1e-6 per log-probability, a few tens of terms).
TEST(Rescoring, TheBatchScoresEachHypothesisAsIfDecodedAlone) {
  constexpr double kTolerance = 1e-4;
  const struct {
    const char* name;
    Hyps hyps;
    float reverse_weight;
    bool word;
  } cases[] = {
      {"single hypothesis", {{3, 4, 5}}, 0.0f, false},
      {"shared prefixes", {{3, 4, 5, 6}, {3, 4, 5, 7}, {3, 4, 8}, {3, 9, 5, 6}, {3, 4, 5, 6, 7}}, 0.0f, false},
      {"no shared prefix", {{3, 4}, {5, 6}, {7, 8, 9}}, 0.0f, false},
      {"different lengths", {{3}, {3, 4, 5, 6, 7, 8, 9, 10}, {3, 4, 5}}, 0.0f, false},
      {"empty hypothesis", {{}, {3}, {3, 4}}, 0.0f, false},
      {"reverse weight, shared suffixes", {{3, 4, 5}, {6, 4, 5}, {4, 5}, {}, {3, 4, 6}}, 0.3f, false},
      {"reverse weight 0 on the pairs' folder", {{3, 4, 5}, {3, 4, 6}, {7}}, 0.0f, false},
      {"word branch", {{2, 3, 4}, {2, 3, 5}, {6}, {2, 3, 4, 7}}, 0.0f, true},
      {"word branch, reverse weight", {{2, 3, 4}, {5, 3, 4}, {}, {2, 3}}, 0.5f, true},
  };
  for (const auto& c : cases) {
    // Takes the model with pairs when a reverse weight needs it, and also for the row that has
    // pairs in its name, where the single stack must work although the pair stacks are present.
    const LoadedNetwork& net =
        network(c.reverse_weight != 0.0f || std::string(c.name).find("pairs") != std::string::npos);
    DecoderOptions o = options_of(net);
    o.reverse_weight = c.reverse_weight;
    const Decoder dec(&net.weights, nullptr, nullptr, o);
    o.beam_size = 1;  // a lone hypothesis is decoded
    // With any other beam, decode returns success for a single hypothesis without writing logits,
    // and there would be nothing to compare. dec was built before the change and keeps the default
    // beam.
    const Decoder alone(&net.weights, nullptr, nullptr, o);
    ASSERT_TRUE(dec.problem().ok() && alone.problem().ok()) << c.name;
    const size_t eos = static_cast<size_t>(c.word ? o.word_sos_eos : o.phone_sos_eos);
    std::vector<float> batch;
    // The list goes in with the encoder output untiled, as the tree pass requires.
    ASSERT_EQ(dec.attention_scores(c.reverse_weight, memory(7, net.shape.output_size), c.hyps, c.word, batch), 0)
        << c.name;
    ASSERT_EQ(batch.size(), c.hyps.size()) << c.name;
    std::vector<double> plain;
    for (const auto& h : c.hyps) {
      // A new encoder output for each hypothesis, so that no decode depends on what an earlier one
      // left behind.
      Tensor left, right, enc = memory(7, net.shape.output_size);
      const int rc = c.reverse_weight != 0.0f ? alone.decode(&left, &right, &enc, {h}, {0}, c.word)
                                              : alone.decode(&left, &enc, {h}, {0}, c.word);
      ASSERT_EQ(rc, 0) << c.name;
      plain.push_back(
          attention_scores(left, c.reverse_weight != 0.0f ? &right : nullptr, {h}, eos, c.reverse_weight)[0]);
    }
    for (size_t i = 0; i < plain.size(); ++i) EXPECT_NEAR(batch[i], plain[i], kTolerance) << c.name << " " << i;
    // CTC scores that leave a clear winner under the default mix
    // (attention weight 0.2 phone, 0.5 word): the plain choice is the batch's.
    const double weight = c.word ? 0.5 : 0.2;
    std::vector<float> ctc;
    // The penalty grows with the square of the index: 0, -0.05, -0.2, -0.45, -0.8.
    for (size_t i = 0; i < plain.size(); ++i) ctc.push_back(static_cast<float>(-0.05 * static_cast<double>(i * i)));
    size_t want = 0;
    for (size_t i = 1; i < plain.size(); ++i) {
      if (weight * plain[i] + ctc[i] > weight * plain[want] + ctc[want]) want = i;
    }
    for (size_t i = 0; i < plain.size(); ++i) {
      if (i != want) {
        // Requires the winner to lead by more than 1e-3. Both attention shares are below 1, so a
        // deviation of 1e-4 in the batch scores cannot overturn the choice, and a failure below
        // means a real difference.
        ASSERT_GT(weight * (plain[want] - plain[i]) + ctc[want] - ctc[i], 10 * kTolerance) << c.name << ": a near tie";
      }
    }
    Tensor enc = memory(7, net.shape.output_size);
    size_t best = 99;
    // Run on the decoder with beam 1, so that the single-hypothesis row goes through the decoder
    // pass instead of being chosen outright.
    ASSERT_EQ(alone.process(c.reverse_weight, &enc, c.hyps, ctc, 1.0f, best, c.word), 0) << c.name;
    EXPECT_EQ(best, want) << c.name;
  }
}

TEST(Rescoring, EncoderOutputsOfTheWrongShapeAreRefused) {
  const LoadedNetwork& net = network(false);
  const Decoder dec(&net.weights, nullptr, nullptr, options_of(net));
  const size_t d = net.shape.output_size;
  // The first three fail the test for three dimensions with a first dimension of 1. The last one
  // passes it, and its width is found wrong only once the stack is run, hence the different code.
  const struct {
    const char* name;
    Tensor enc;
    int code;
  } cases[] = {
      {"no tensor", Tensor(), pev::kErrDimMismatch},
      {"two dimensions", Tensor(4, d), pev::kErrDimMismatch},
      {"already tiled", Tensor(std::vector<size_t>{2, 4, d}), pev::kErrDimMismatch},
      {"another width", Tensor(std::vector<size_t>{1, 4, d + 1}), pev::kErrBadShape},
  };
  for (const auto& c : cases) {
    std::vector<float> scores;
    EXPECT_EQ(dec.attention_scores(0.0f, c.enc, {{3, 4}, {5}}, false, scores), c.code) << c.name;
    // process works on the tensor it is given, so each case hands over a copy.
    Tensor enc = c.enc;
    std::vector<float> ctc = {0, 0};
    size_t best = 99;
    EXPECT_EQ(dec.process(0.0f, &enc, {{3, 4}, {5}}, ctc, 1.0f, best, false), c.code) << c.name;
    EXPECT_EQ(best, 99u) << c.name;
  }
  // No frames: nothing to attend to, on either path.
  std::vector<float> scores;
  // Three dimensions and a first one of 1 satisfy the shape test in attention_scores, so the
  // refusal has to come from the decoding step behind it.
  const Tensor empty(std::vector<size_t>{1, 0, d});
  EXPECT_EQ(dec.attention_scores(0.0f, empty, {{3, 4}, {5}}, false, scores), pev::kErrBadShape);
  Tensor logits, enc = empty;
  EXPECT_EQ(dec.decode(&logits, &enc, {{3, 4}, {5}}, {0, 0}, false), pev::kErrBadShape);
}

}  // namespace

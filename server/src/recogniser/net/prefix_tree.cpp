// Decoding the distinct prefixes of an N-best list once each: the prefix
// tree, the self-attention of a node over its ancestors, and one stack's
// forward pass over the nodes with the encoder memory shared by all of them.
#include <cstdint>
#include <cstring>
#include <map>
#include <utility>

#include "recogniser/net/decoder.h"
#include "recogniser/net/int_sqrt.h"
#include "recogniser/net/net_log.h"
#include "recogniser/net/positional.h"
#include "tools/common/status.h"
#include "tools/ops/ops.h"

namespace d2azer {

namespace ops = vorozeruduv::nuvex;
using detail::isqrt;
using detail::log_error;

PrefixTree PrefixTree::build(const std::vector<std::vector<float>>& hyps, float start, bool reversed) {
  PrefixTree t;
  t.parent.push_back(0);
  t.depth.push_back(0);
  t.token.push_back(start);
  t.path.resize(hyps.size());
  // Children keyed by the token's bits, so that any value (NaN included)
  // has a well-defined key.
  std::map<std::pair<size_t, uint32_t>, size_t> child;
  for (size_t i = 0; i < hyps.size(); ++i) {
    const std::vector<float>& h = hyps[i];
    size_t node = 0;
    t.path[i].reserve(h.size() + 1);
    t.path[i].push_back(node);
    for (size_t j = 0; j < h.size(); ++j) {
      const float token = reversed ? h[h.size() - 1 - j] : h[j];
      uint32_t bits = 0;
      std::memcpy(&bits, &token, sizeof(bits));
      const auto found = child.emplace(std::make_pair(node, bits), t.token.size());
      if (found.second) {
        t.parent.push_back(node);
        t.depth.push_back(t.depth[node] + 1);
        t.token.push_back(token);
      }
      node = found.first->second;
      t.path[i].push_back(node);
    }
  }
  return t;
}

namespace {

// The nodes from the root down to `node`, root first.
void ancestors(const PrefixTree& tree, size_t node, std::vector<size_t>& line) {
  line.assign(tree.depth[node] + 1, 0);
  for (size_t j = line.size(); j-- > 0; node = tree.parent[node]) line[j] = node;
}

// Eight running sums, so that the products vectorise without reordering
// permission from the compiler; the order differs from a product library's
// only within float rounding.
float dot(const float* a, const float* b, size_t n) {
  float lane[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  size_t c = 0;
  for (; c + 8 <= n; c += 8) {
    for (size_t k = 0; k < 8; ++k) lane[k] += a[c + k] * b[c + k];
  }
  float s = 0.0f;
  for (; c < n; ++c) s += a[c] * b[c];
  for (float x : lane) s += x;
  return s;
}

}  // namespace

// Per node and head: scaled dot products with the keys of its ancestors and
// itself, softmax, the same attention dropout as the padded batch, and the
// weighted sum of their values; then the head merge's output projection.
int Decoder::tree_self_attention(Tensor* out, const Tensor& x, const PrefixTree& tree, size_t layer,
                                 const Attention& w) const {
  const size_t d = static_cast<size_t>(options_.output_size), h = static_cast<size_t>(options_.attention_heads);
  const size_t dk = d / h, r = tree.size();
  Tensor q, k, v;
  const char* failed = nullptr;
  int rc = ops::linear(&q, &x, w.q->weight, w.q->bias);
  if (rc != 0) failed = "linear_q";
  if (rc == 0 && (rc = ops::linear(&k, &x, w.k->weight, w.k->bias)) != 0) failed = "linear_k";
  if (rc == 0 && (rc = ops::linear(&v, &x, w.v->weight, w.v->bias)) != 0) failed = "linear_v";
  if (rc != 0)
    return log_error(err_logger_, "[nnet::decoder::forward_qkv] layer {} {} error : {}", layer, failed, rc), rc;
  const float scale = 1.0f / static_cast<float>(isqrt(dk));
  Tensor heads(std::vector<size_t>{1, r, d}), p;
  std::vector<size_t> line;
  for (size_t node = 0; node < r && rc == 0; ++node) {
    ancestors(tree, node, line);
    const size_t m = line.size();
    p.auto_resize({h, m});
    const float* qn = q.data() + node * d;
    for (size_t a = 0; a < h; ++a) {
      for (size_t j = 0; j < m; ++j)
        p.data()[a * m + j] = dot(qn + a * dk, k.data() + line[j] * d + a * dk, dk) * scale;
    }
    if ((rc = ops::softmax(&p)) == 0) rc = ops::dropout(&p, options_.src_attention_dropout_rate);
    float* ctx = heads.data() + node * d;
    for (size_t a = 0; a < h && rc == 0; ++a) {
      for (size_t c = 0; c < dk; ++c) ctx[a * dk + c] = 0.0f;
      for (size_t j = 0; j < m; ++j) {
        const float weight = p.data()[a * m + j];
        const float* vj = v.data() + line[j] * d + a * dk;
        for (size_t c = 0; c < dk; ++c) ctx[a * dk + c] += weight * vj[c];
      }
    }
  }
  if (rc == 0) rc = ops::linear(out, &heads, w.out->weight, w.out->bias);
  if (rc != 0) {
    log_error(err_logger_, "[nnet::decoder::forward_attention] layer {} tree attention error : {}", layer, rc);
  }
  return rc;
}

// x (1, R, D) scaled by the integer part of sqrt(D), plus the sinusoidal row
// of each node's depth, then dropout: the padded batch's encoding per row.
int Decoder::tree_positions(Tensor* x, const PrefixTree& tree) const {
  const size_t d = static_cast<size_t>(options_.output_size);
  size_t deepest = 0;
  for (size_t depth : tree.depth) deepest = std::max(deepest, depth);
  if (deepest + 1 >= static_cast<size_t>(options_.max_len)) {
    log_error(err_logger_, "[nnet::decoder::positional_encoding] input shape error : {}", pev::kErrTooManyFrames);
    return pev::kErrTooManyFrames;
  }
  Tensor pe;
  const char* step = "";
  int rc = sinusoid_rows(&pe, 0, deepest + 1, d, &step);
  if (rc != 0) return log_error(err_logger_, "[nnet::decoder::positional_encoding] {} error : {}", step, rc), rc;
  const float s = static_cast<float>(isqrt(d));
  for (size_t node = 0; node < tree.size(); ++node) {
    float* row = x->data() + node * d;
    const float* table = pe.data() + tree.depth[node] * d;
    for (size_t c = 0; c < d; ++c) {
      const float scaled = row[c] * s;
      row[c] = scaled + table[c];
    }
  }
  rc = ops::dropout(x, options_.dropout_rate);
  if (rc != 0) return log_error(err_logger_, "[nnet::decoder::positional_encoding] dropout for dst error : {}", rc), rc;
  return pev::kOk;
}

int Decoder::decode_tree(Tensor* logp, const PrefixTree& tree, Direction direction, const Tensor& memory,
                         bool word_branch) const {
  const Stack& s = stack(word_branch, direction);
  if (!s.present || !problem_.ok()) {
    log_error(err_logger_, "[nnet::decoder::decode] no usable {} stack : {}", s.base, pev::kErrNoResult);
    return pev::kErrNoResult;
  }
  const size_t r = tree.size(), d = static_cast<size_t>(options_.output_size);
  if (logp == nullptr || r == 0 || memory.dim() != 3 || memory.shape()[0] != 1 || memory.cols() != d) {
    log_error(err_logger_, "[nnet::decoder::decode] encoder result shape error : {}", pev::kErrBadShape);
    return pev::kErrBadShape;
  }
  Tensor x(std::vector<size_t>{1, 1, r});
  std::memcpy(x.data(), tree.token.data(), r * sizeof(float));
  int rc = ops::embedding(&x, s.embed);
  if (rc != 0) return log_error(err_logger_, "[nnet::decoder::decode] decoder embedding error : {}", rc), rc;
  x.reshape(std::vector<size_t>{1, r, d});
  if ((rc = tree_positions(&x, tree)) != 0) {
    return log_error(err_logger_, "[nnet::decoder::decode] positional encoding error : {}", rc), rc;
  }
  Tensor memory_mask(std::vector<size_t>{1, 1, memory.shape()[1]}), unused;
  ops::set_all(&memory_mask, 1.0f);
  for (size_t i = 0; i < s.layers.size(); ++i) {
    rc = transformer_decoder_layer(&x, unused, &tree, memory, memory_mask, i, s.layers[i]);
    if (rc != 0) {
      return log_error(err_logger_, "[nnet::decoder::decode] transformer decoder layer {} error : {}", i, rc), rc;
    }
  }
  rc = ops::layer_norm(&x, s.after_norm.weight, s.after_norm.bias, 1e-12f);
  if (rc != 0) return log_error(err_logger_, "[nnet::decoder::decode] layer norm(after norm) error : {}", rc), rc;
  rc = ops::linear(&x, s.output.weight, s.output.bias);
  if (rc != 0) return log_error(err_logger_, "[nnet::decoder::decode] linear(output layer) error : {}", rc), rc;
  x.reshape(std::vector<size_t>{r, x.size() / r});
  if ((rc = ops::log_softmax(&x)) != 0)
    return log_error(err_logger_, "[nnet::decoder::decode] log softmax : {}", rc), rc;
  swap(logp, &x);
  return pev::kOk;
}

}  // namespace d2azer

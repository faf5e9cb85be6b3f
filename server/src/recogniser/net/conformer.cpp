// One conformer block: macaron feed-forward half-step, relative-position
// self-attention with per-head biases, causal convolution module, second
// feed-forward half-step and final norm; in the plain form (the layer input
// holds the cached frames) and the windowed form (the session keeps the
// projected keys, values and positions of recent frames).
#include <cmath>
#include <cstring>
#include <limits>

#include "recogniser/net/encoder.h"
#include "recogniser/net/net_log.h"
#include "tools/common/status.h"
#include "tools/ops/ops.h"

namespace d2azer {

namespace ops = vorozeruduv::nuvex;
using detail::log_error;

namespace {

constexpr const char kLayer[] = "[nnet::encoder::conformer_encoder_layer] layer {} {}: {}";
constexpr const char kFeedForward[] = "[nnet::encoder::conformer_encoder_layer::positionwise_feed_forward] {}";
constexpr const char kAttention[] = "[nnet::encoder::conformer_encoder_layer::rel_position_multi_headed_attention] {}";
constexpr const char kQkvp[] =
    "[nnet::encoder::conformer_encoder_layer::rel_position_multi_headed_attention::forward_qkvp] {}";
constexpr const char kForwardAttention[] =
    "[nnet::encoder::conformer_encoder_layer::rel_position_multi_headed_attention::forward_attention] {}";
constexpr const char kConvolution[] = "[nnet::encoder::conformer_encoder_layer::convolution_module] {}";

void copy_all(Tensor* dst, const Tensor& src) {
  dst->auto_resize(src.shape());
  if (src.size() > 0) std::memcpy(dst->data(), src.data(), src.size() * sizeof(float));
}

// x * sigmoid(x), with the gate in a reused buffer.
int swish(Tensor* x, Tensor* gate) {
  copy_all(gate, *x);
  int rc = ops::sigmoid(gate);
  if (rc == 0) rc = ops::elem_mul(x, gate);
  return rc;
}

}  // namespace

int Encoder::positionwise_feed_forward(Tensor* x, const LinearWeights& w1, const LinearWeights& w2, size_t,
                                       EncoderWorkspace& work) const {
  int rc = ops::linear(&work.hidden, x, w1.weight, w1.bias);
  if (rc != 0) return log_error(err_logger_, kFeedForward, "linear error"), rc;
  rc = swish(&work.hidden, &work.gate);
  if (rc != 0) return log_error(err_logger_, kFeedForward, "swish error"), rc;
  rc = ops::dropout(&work.hidden, options_.dropout_rate);
  if (rc != 0) return log_error(err_logger_, kFeedForward, "dropout error"), rc;
  return ops::linear(x, &work.hidden, w2.weight, w2.bias);
}

// x = x + 0.5 * dropout(feed_forward(layer_norm(x))).
int Encoder::feed_forward_half(Tensor* x, const LinearWeights& norm, const LinearWeights& w1, const LinearWeights& w2,
                               const char* what, size_t layer, EncoderWorkspace& work) const {
  const detail::ScopedTime timer(detail::slot(work.profile, &EncoderProfile::feed_forward));
  copy_all(&work.residual, *x);
  const std::string name = what;
  int rc = ops::layer_norm(x, norm.weight, norm.bias, 1e-12f);
  if (rc != 0) return log_error(err_logger_, kLayer, layer, name + " layer norm error", rc), rc;
  rc = positionwise_feed_forward(x, w1, w2, layer, work);
  if (rc != 0) return log_error(err_logger_, kLayer, layer, name + " positionwise feed forward error", rc), rc;
  rc = ops::dropout(x, options_.dropout_rate);
  if (rc != 0) return log_error(err_logger_, kLayer, layer, name + " dropout error", rc), rc;
  rc = ops::scale(x, 0.5f, 0.0f);
  if (rc != 0) return log_error(err_logger_, kLayer, layer, name + " scale error", rc), rc;
  rc = ops::elem_add(x, &work.residual);
  if (rc != 0) return log_error(err_logger_, kLayer, layer, name + " elem add error", rc), rc;
  return pev::kOk;
}

int Encoder::project(Tensor* out, const Tensor& x, const LinearWeights& w, const char* what, size_t) const {
  const int rc = ops::linear(out, &x, w.weight, w.bias);
  if (rc != 0) log_error(err_logger_, kQkvp, what);
  return rc;
}

namespace {

// Head `head` of a (1, rows, D) tensor as a (rows, dk) matrix, with `bias`
// (dk values) added to every row when given.
void head_rows(Tensor* dst, const Tensor& src, size_t head, size_t dk, const float* bias) {
  const size_t rows = src.shape()[1], d = src.cols();
  dst->auto_resize(rows, dk);
  for (size_t r = 0; r < rows; ++r) {
    const float* from = src.data() + r * d + head * dk;
    float* to = dst->data() + r * dk;
    if (bias == nullptr) {
      std::memcpy(to, from, dk * sizeof(float));
    } else {
      for (size_t c = 0; c < dk; ++c) to[c] = from[c] + bias[c];
    }
  }
}

}  // namespace

// Relative-position attention of the queries q (1, Tq, D), normalised but not
// projected, over the projected keys, values and positions (1, Tk, D). Per
// head the scores are (Q + u) K^T + (Q + v) P^T, scaled by 1 / sqrt(d_k). No
// relative shift: the position term is the plain product of the biased query
// and each key frame's projected position.
int Encoder::attend(Tensor* out, const Tensor& q, Tensor* k, Tensor* v, Tensor* p, const Tensor& mask, size_t layer,
                    EncoderWorkspace& work) const {
  const ConformerWeights& w = layers_[layer];
  const size_t h = options_.attention_heads, dk = heads_ok_;
  const size_t tq = q.shape()[1], tk = k->shape()[1];
  if (p->shape()[1] != tk || v->shape()[1] != tk) {
    log_error(err_logger_, kQkvp, "positions and values must cover the keys");
    return pev::kErrBadShape;
  }
  int rc = ops::linear(&work.q, &q, w.q.weight, w.q.bias);
  if (rc != 0) return log_error(err_logger_, kQkvp, "linear q error"), rc;
  v->reshape(std::vector<size_t>{1, tk, h, dk});
  rc = ops::transpose(&work.vt, v, {0, 2, 1, 3});
  if (rc != 0) return log_error(err_logger_, kQkvp, "transpose 0213 error"), rc;
  work.scores.auto_resize({1, h, tq, tk});
  for (size_t head = 0; head < h; ++head) {
    head_rows(&work.qu, work.q, head, dk, w.pos_bias_u->data() + head * dk);
    head_rows(&work.kt, *k, head, dk, nullptr);
    rc = ops::gemm(&work.bias_scores, &work.qu, &work.kt, false, true, 1.0f, 0.0f, false);
    if (rc != 0) return log_error(err_logger_, kAttention, "matmul q_u error"), rc;
    head_rows(&work.qv, work.q, head, dk, w.pos_bias_v->data() + head * dk);
    head_rows(&work.pt, *p, head, dk, nullptr);
    // Adds the position term to the content term.
    rc = ops::gemm(&work.bias_scores, &work.qv, &work.pt, false, true, 1.0f, 1.0f, false);
    if (rc != 0) return log_error(err_logger_, kAttention, "matmul q_v error"), rc;
    std::memcpy(work.scores.data() + head * tq * tk, work.bias_scores.data(), tq * tk * sizeof(float));
  }
  // 1 / sqrt(d_k) in double precision from the integer d_k, then single.
  const float factor = static_cast<float>(1.0 / std::sqrt(static_cast<double>(dk)));
  rc = ops::scale(&work.scores, factor, 0.0f);
  if (rc != 0) return log_error(err_logger_, kAttention, "scale error"), rc;
  return forward_attention(out, mask, layer, work);
}

// Masked softmax of work.scores over the keys, weighted sum of work.vt, head
// merge and output projection into out. The mask (m0, m1, Tk) marks visible
// keys with non-zero values; it broadcasts over the heads.
int Encoder::forward_attention(Tensor* out, const Tensor& mask, size_t layer, EncoderWorkspace& work) const {
  const ConformerWeights& w = layers_[layer];
  const size_t d_model = options_.output_size;
  copy_all(&work.mask_inv, mask);
  const size_t m0 = mask.dim() > 0 ? mask.shape()[0] : 0, tk = mask.cols();
  if (m0 == 0 || tk == 0)
    return log_error(err_logger_, kForwardAttention, "first masked fill error"), pev::kErrDimMismatch;
  work.mask_inv.reshape(std::vector<size_t>{m0, 1, mask.size() / (m0 * tk), tk});
  float* m = work.mask_inv.data();
  for (size_t i = 0; i < work.mask_inv.size(); ++i) m[i] = m[i] == 0.0f ? 1.0f : 0.0f;
  int rc = ops::masked_fill(&work.scores, &work.mask_inv, std::numeric_limits<float>::lowest());
  if (rc != 0) return log_error(err_logger_, kForwardAttention, "first masked fill error"), rc;
  rc = ops::softmax(&work.scores);
  if (rc != 0) return log_error(err_logger_, kForwardAttention, "softmax error"), rc;
  rc = ops::masked_fill(&work.scores, &work.mask_inv, 0.0f);
  if (rc != 0) return log_error(err_logger_, kForwardAttention, "second masked fill error"), rc;
  rc = ops::dropout(&work.scores, options_.attention_dropout_rate);
  if (rc != 0) return log_error(err_logger_, kForwardAttention, "dropout error"), rc;
  rc = ops::matmul(&work.context, &work.scores, &work.vt);
  if (rc != 0) return log_error(err_logger_, kForwardAttention, "matmul error"), rc;
  rc = ops::transpose(&work.heads, &work.context, {0, 2, 1, 3});
  if (rc != 0) return log_error(err_logger_, kForwardAttention, "transpose error"), rc;
  work.heads.reshape(std::vector<size_t>{1, work.heads.size() / d_model, d_model});
  return ops::linear(out, &work.heads, w.out.weight, w.out.bias);
}

// Causal depthwise convolution module on x (1, d, D), normalised. The history
// of the causal convolution (the module's normalised inputs) comes from cache
// and goes to new_cache.
int Encoder::convolution_module(Tensor* x, Tensor* new_cache, const Tensor* cache, size_t layer,
                                EncoderWorkspace& work) const {
  const ConformerWeights& w = layers_[layer];
  int rc = ops::transpose(&work.ct, x, {0, 2, 1});
  if (rc != 0) return log_error(err_logger_, kConvolution, "first transpose error"), rc;
  Tensor* xt = &work.ct;
  if (options_.causal != 0) {
    if (cache != nullptr && cache->size() != 0) {
      if (cache->dim() != 3 || cache->shape()[0] != xt->shape()[0] || cache->shape()[1] != xt->shape()[1]) {
        log_error(err_logger_,
                  "[nnet::encoder::conformer_encoder_layer::convolution_module] shape error, cache[0] = {}, "
                  "x[0] = {}, cache[1] = {}, x[1] = {}",
                  cache->shape()[0], xt->shape()[0], cache->dim() > 1 ? cache->shape()[1] : 0, xt->shape()[1]);
        return pev::kErrBadShape;
      }
      rc = ops::concat(&work.cc, cache, xt, 2);
      if (rc != 0) return log_error(err_logger_, kConvolution, "concat error"), rc;
      xt = &work.cc;
    } else {
      rc = ops::padding(xt, {lorder_}, 0.0f);
      if (rc != 0) return log_error(err_logger_, kConvolution, "padding error"), rc;
    }
    const size_t channels = xt->shape()[1], len = xt->shape()[2];
    if (lorder_ >= len) {
      log_error(err_logger_,
                "[nnet::encoder::conformer_encoder_layer::convolution_module] shape error, x[2] = {}, lorder = {}", len,
                lorder_);
      return pev::kErrRankMismatch;
    }
    new_cache->auto_resize({1, channels, lorder_});
    for (size_t c = 0; c < channels; ++c) {
      std::memcpy(new_cache->data() + c * lorder_, xt->data() + c * len + len - lorder_, lorder_ * sizeof(float));
    }
  } else {
    new_cache->auto_resize({1, options_.output_size, 0});
  }
  rc = ops::conv1d(xt, w.pointwise_conv1.weight, 1, w.pointwise_conv1.bias, 0);
  if (rc != 0) return log_error(err_logger_, kConvolution, "first pointwise conv1d error"), rc;
  rc = ops::glu(xt);
  if (rc != 0) return log_error(err_logger_, kConvolution, "glu error"), rc;
  if (options_.causal == 0) {
    const size_t pad = lorder_ / 2;  // (K - 1) / 2 on each side
    ops::padding(xt, {pad, pad}, 0.0f);
  }
  rc = ops::conv1d(xt, w.depthwise_conv.weight, 1, w.depthwise_conv.bias, 0);
  if (rc != 0) return log_error(err_logger_, kConvolution, "depthwise conv1d error"), rc;
  rc = ops::transpose(&work.conv, xt, {0, 2, 1});
  if (rc != 0) return log_error(err_logger_, kConvolution, "transpose error, after depthwise conv1d"), rc;
  rc = ops::layer_norm(&work.conv, w.conv_norm.weight, w.conv_norm.bias, 0.001f);
  if (rc != 0) return log_error(err_logger_, kConvolution, "layer_norm error, after depthwise conv1d"), rc;
  rc = swish(&work.conv, &work.gate);
  if (rc != 0) return log_error(err_logger_, kConvolution, "swish error, after depthwise conv1d"), rc;
  rc = ops::transpose(xt, &work.conv, {0, 2, 1});
  if (rc != 0) return log_error(err_logger_, kConvolution, "transpose error, before second pointwise conv1d"), rc;
  rc = ops::conv1d(xt, w.pointwise_conv2.weight, 1, w.pointwise_conv2.bias, 0);
  if (rc != 0) return log_error(err_logger_, kConvolution, "second pointwise conv1d error"), rc;
  return ops::transpose(x, xt, {0, 2, 1});
}

// Steps after the attention: convolution module, second feed-forward
// half-step and final norm, on the chunk's rows x (1, d, D).
int Encoder::block_tail(Tensor* x, Tensor* new_cnn_cache, const Tensor* cnn_cache, size_t layer,
                        EncoderWorkspace& work) const {
  const ConformerWeights& w = layers_[layer];
  int rc = 0;
  {
    const detail::ScopedTime timer(detail::slot(work.profile, &EncoderProfile::convolution));
    copy_all(&work.residual, *x);
    rc = ops::layer_norm(x, w.norm_conv.weight, w.norm_conv.bias, 1e-12f);
    if (rc != 0) return log_error(err_logger_, kLayer, layer, "convolution module layer norm error", rc), rc;
    rc = convolution_module(x, new_cnn_cache, cnn_cache, layer, work);
    if (rc != 0) return log_error(err_logger_, kLayer, layer, "convolution_module error", rc), rc;
    rc = ops::dropout(x, options_.dropout_rate);
    if (rc != 0) return log_error(err_logger_, kLayer, layer, "convolution module dropout error", rc), rc;
    rc = ops::elem_add(x, &work.residual);
    if (rc != 0) return log_error(err_logger_, kLayer, layer, "convolution module elem add error", rc), rc;
  }
  rc = feed_forward_half(x, w.norm_ff, w.ff_1, w.ff_2, "feed forward module", layer, work);
  if (rc != 0) return rc;
  rc = ops::layer_norm(x, w.norm_final.weight, w.norm_final.bias, 1e-12f);
  if (rc != 0) return log_error(err_logger_, kLayer, layer, "final layer norm error", rc), rc;
  return pev::kOk;
}

// Checks a layer's output cache against its input x (1, T, D) and gives the
// chunk's frame count d; then cuts x, pos_emb and mask to the last
// context_chunks * d frames when T is longer.
int Encoder::intercept(Tensor* x, Tensor* mask, Tensor* pos_emb, const Tensor& output_cache, size_t layer,
                       size_t* d) const {
  const std::vector<size_t>& c = output_cache.shape();
  const size_t t = x->shape()[1];
  if (c.size() != 3 || c[0] != x->shape()[0]) {
    log_error(err_logger_,
              "[nnet::encoder::conformer_encoder_layer] layer {} shape error, attn_cache->shape[0] = {}, "
              "xs->shape()[0] = {}: {}",
              layer, c.empty() ? 0 : c[0], x->shape()[0], pev::kErrBadShape);
    return pev::kErrBadShape;
  }
  if (c[2] != options_.output_size) {
    log_error(err_logger_,
              "[nnet::encoder::conformer_encoder_layer] layer {} shape error, attn_cache->shape[2] = {}, "
              "output_size_ = {}: {}",
              layer, c[2], options_.output_size, pev::kErrRankMismatch);
    return pev::kErrRankMismatch;
  }
  if (c[1] >= t) {
    log_error(err_logger_,
              "[nnet::encoder::conformer_encoder_layer] layer {} shape error, attn_cache->shape[1] = {}, "
              "xs->shape()[1] = {}: {}",
              layer, c[1], t, pev::kErrCacheLength);
    return pev::kErrCacheLength;
  }
  *d = t - c[1];
  const size_t keep = options_.context_chunks * *d;
  if (t <= keep) return pev::kOk;
  detail::keep_last_rows(x, keep);
  if (pos_emb->size() != 0 && pos_emb->shape()[1] > keep) detail::keep_last_rows(pos_emb, keep);
  if (mask->cols() > keep) {
    std::memmove(mask->data(), mask->data() + mask->cols() - keep, keep * sizeof(float));
    mask->reshape(std::vector<size_t>{1, 1, keep});
  }
  detail::log_debug(logger_, "Intercept strategy triggered");
  detail::log_debug(logger_, "The original length is {}, and the length after intercept is {}", t, keep);
  return pev::kOk;
}

int Encoder::conformer_encoder_layer(Tensor* x, Tensor* new_cnn_cache, Tensor* mask, Tensor* pos_emb,
                                     const Tensor* output_cache, const Tensor* cnn_cache, const size_t& layer,
                                     EncoderWorkspace& work) const {
  if (layer >= layers_.size() || x == nullptr || x->dim() != 3 || mask == nullptr || pos_emb == nullptr ||
      new_cnn_cache == nullptr) {
    log_error(err_logger_, kLayer, layer, "input error", pev::kErrBadShape);
    return pev::kErrBadShape;
  }
  const ConformerWeights& w = layers_[layer];
  const size_t d_model = options_.output_size;
  const bool cached = output_cache != nullptr && output_cache->size() != 0;
  size_t d = x->shape()[1];
  int rc = cached ? intercept(x, mask, pos_emb, *output_cache, layer, &d) : pev::kOk;
  if (rc != 0) return rc;
  const size_t t = x->shape()[1];
  rc = feed_forward_half(x, w.norm_ff_macaron, w.ff_macaron_1, w.ff_macaron_2, "macaron", layer, work);
  if (rc != 0) return rc;
  // Attention: the chunk's frames query every frame of x.
  detail::copy_rows_into(&work.attn_residual, *x, t - d, d, {1, d, d_model});
  rc = ops::layer_norm(x, w.norm_mha.weight, w.norm_mha.bias, 1e-12f);
  if (rc == 0 && cached) detail::copy_rows_into(&work.rows, *x, t - d, d, {1, d, d_model});
  const Tensor& q = cached ? work.rows : *x;
  if (rc == 0) rc = project(&work.k, *x, w.k, "linear k error", layer);
  if (rc == 0) rc = project(&work.v, *x, w.v, "linear v error", layer);
  if (rc == 0) rc = project(&work.p, *pos_emb, LinearWeights{w.pos, nullptr}, "linear error", layer);
  if (rc == 0) rc = attend(&work.att, q, &work.k, &work.v, &work.p, *mask, layer, work);
  if (rc != 0) return log_error(err_logger_, kLayer, layer, "rel_position_multi_headed_attention error", rc), rc;
  rc = ops::dropout(&work.att, options_.dropout_rate);
  if (rc != 0) return log_error(err_logger_, kLayer, layer, "self attention dropout error", rc), rc;
  rc = ops::elem_add(x, &work.attn_residual, &work.att);
  if (rc != 0) return log_error(err_logger_, kLayer, layer, "self attention elem add", rc), rc;
  rc = block_tail(x, new_cnn_cache, cnn_cache, layer, work);
  if (rc != 0) return rc;
  if (cached) {
    rc = ops::concat(x, output_cache, x, 1);
    if (rc != 0) return log_error(err_logger_, kLayer, layer, "concat error", rc), rc;
  }
  return pev::kOk;
}

// ---- Windowed form -----------------------------------------------------------

// Window rows [first, t_cached) of layer i, computed from the layer's input
// rows in the caches: macaron step, attention norm, key and value
// projections; positions from pe_window, whose row 0 is frame pe_first.
int Encoder::rebuild_window(size_t i, size_t first, size_t t_cached, const Tensor& pe_window, size_t pe_first,
                            EncoderState& state) const {
  const ConformerWeights& w = layers_[i];
  const size_t d_model = options_.output_size, n = t_cached - first;
  EncoderWorkspace& work = state.work_;
  LayerWindow& win = state.windows_[i];
  win.first = first;
  win.keys.size() = win.values.size() = win.positions.size() = 0;
  if (n == 0) return pev::kOk;
  const Tensor& source = i == 0 ? state.caches_.subsampling_cache : state.caches_.output_caches[i - 1];
  detail::copy_rows_into(&work.rows, source, first, n, {1, n, d_model});
  int rc = feed_forward_half(&work.rows, w.norm_ff_macaron, w.ff_macaron_1, w.ff_macaron_2, "macaron", i, work);
  if (rc != 0) return rc;
  const detail::ScopedTime timer(detail::slot(work.profile, &EncoderProfile::attention));
  rc = ops::layer_norm(&work.rows, w.norm_mha.weight, w.norm_mha.bias, 1e-12f);
  if (rc != 0) return log_error(err_logger_, kLayer, i, "self attention layer norm error", rc), rc;
  if ((rc = project(&win.keys, work.rows, w.k, "linear k error", i)) != 0) return rc;
  if ((rc = project(&win.values, work.rows, w.v, "linear v error", i)) != 0) return rc;
  detail::copy_rows_into(&work.pe_new, pe_window, first - pe_first, n, {1, n, d_model});
  return project(&win.positions, work.pe_new, LinearWeights{w.pos, nullptr}, "linear error", i);
}

// Layer i on the chunk's input rows (1, d, D): the chunk's own position-wise
// work, the window of the last `window` frames from the session's rows, and
// the chunk's output rows into work.new_rows[i].
// Self-attention of the chunk's rows work.x (1, d, D), after the macaron
// step, over the last `window` frames: the chunk's keys, values and
// positions join the layer's window, and x becomes x + attention.
int Encoder::attention_windowed(size_t i, size_t t_cached, size_t window, const Tensor& pe_window,
                                EncoderState& state) const {
  const ConformerWeights& w = layers_[i];
  EncoderWorkspace& work = state.work_;
  LayerWindow& win = state.windows_[i];
  const detail::ScopedTime timer(detail::slot(work.profile, &EncoderProfile::attention));
  const size_t d_model = options_.output_size, d = work.x.shape()[1], t = t_cached + d;
  copy_all(&work.attn_residual, work.x);
  int rc = ops::layer_norm(&work.x, w.norm_mha.weight, w.norm_mha.bias, 1e-12f);
  if (rc != 0) return log_error(err_logger_, kLayer, i, "self attention layer norm error", rc), rc;
  detail::copy_rows_into(&work.pe_new, pe_window, window - d, d, {1, d, d_model});
  if (rc == 0) rc = project(&work.kn, work.x, w.k, "linear k error", i);
  if (rc == 0) rc = project(&work.vn, work.x, w.v, "linear v error", i);
  if (rc == 0) rc = project(&work.pn, work.pe_new, LinearWeights{w.pos, nullptr}, "linear error", i);
  if (rc == 0) {
    detail::append_rows(&win.keys, work.kn, d_model);
    detail::append_rows(&win.values, work.vn, d_model);
    detail::append_rows(&win.positions, work.pn, d_model);
    const size_t skip = win.rows() - window;
    detail::copy_rows_into(&work.k, win.keys, skip, window, {1, window, d_model});
    detail::copy_rows_into(&work.v, win.values, skip, window, {1, window, d_model});
    detail::copy_rows_into(&work.p, win.positions, skip, window, {1, window, d_model});
    work.mask.auto_resize({1, 1, window});
    rc = ops::set_all(&work.mask, 1.0f);
  }
  if (rc == 0 && window < t) {
    detail::log_debug(logger_, "Intercept strategy triggered");
    detail::log_debug(logger_, "The original length is {}, and the length after intercept is {}", t, window);
  }
  if (rc == 0) rc = attend(&work.att, work.x, &work.k, &work.v, &work.p, work.mask, i, work);
  if (rc != 0) return log_error(err_logger_, kLayer, i, "rel_position_multi_headed_attention error", rc), rc;
  rc = ops::dropout(&work.att, options_.dropout_rate);
  if (rc != 0) return log_error(err_logger_, kLayer, i, "self attention dropout error", rc), rc;
  rc = ops::elem_add(&work.x, &work.attn_residual, &work.att);
  if (rc != 0) return log_error(err_logger_, kLayer, i, "self attention elem add", rc), rc;
  return pev::kOk;
}

// Layer i on the chunk's input rows (1, d, D): the window of earlier frames
// (rebuilt from the caches when it does not fit), the chunk's own
// position-wise work and attention, the block's tail, and the chunk's
// output rows into work.new_rows[i].
int Encoder::layer_windowed(size_t i, const Tensor& input, size_t t_cached, size_t window, const Tensor& pe_window,
                            EncoderState& state) const {
  const ConformerWeights& w = layers_[i];
  EncoderWorkspace& work = state.work_;
  LayerWindow& win = state.windows_[i];
  const size_t t = t_cached + input.shape()[1], first = t - window;
  int rc = 0;
  if (win.rows() == 0 || win.first > first || win.first + win.rows() != t_cached) {
    rc = rebuild_window(i, first, t_cached, pe_window, first, state);
    if (rc != 0) return log_error(err_logger_, kLayer, i, "rel_position_multi_headed_attention error", rc), rc;
  }
  copy_all(&work.x, input);
  rc = feed_forward_half(&work.x, w.norm_ff_macaron, w.ff_macaron_1, w.ff_macaron_2, "macaron", i, work);
  if (rc != 0) return rc;
  rc = attention_windowed(i, t_cached, window, pe_window, state);
  if (rc != 0) return rc;
  const Tensor empty;
  const Tensor* cnn = state.caches_.cnn_caches.empty() ? &empty : &state.caches_.cnn_caches[i];
  rc = block_tail(&work.x, &work.new_cnn[i], cnn, i, work);
  if (rc != 0) return rc;
  copy_all(&work.new_rows[i], work.x);
  // Keep the rows the next chunk's window needs.
  const size_t keep = std::min(state.keep_rows_, win.rows());
  detail::keep_last_rows(&win.keys, keep);
  detail::keep_last_rows(&win.values, keep);
  detail::keep_last_rows(&win.positions, keep);
  win.first = t - keep;
  return pev::kOk;
}

}  // namespace d2azer

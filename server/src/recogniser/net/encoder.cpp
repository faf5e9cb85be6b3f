// Encoder set-up, input checks, the convolutional front end, the positional
// embedding and the two forms of encode.
#include "recogniser/net/encoder.h"

#include <cmath>
#include <cstring>

#include "recogniser/net/net_log.h"
#include "recogniser/net/positional.h"
#include "tools/common/status.h"
#include "tools/ops/ops.h"

namespace d2azer {

namespace ops = vorozeruduv::nuvex;
using detail::log_error;

// The size is set to zero explicitly because the encoder recognises an empty cache by size() and
// not by its shape.
void EncoderCaches::clear() {
  subsampling_cache.reshape(std::vector<size_t>{});
  subsampling_cache.size() = 0;
  output_caches.clear();
  cnn_caches.clear();
}

// Prepares the state for a new utterance. The scratch tensors in work_ are left alone, since they
// carry nothing from one chunk to the next that encode relies on.
void EncoderState::reset() {
  caches_.clear();
  windows_.clear();
  normed_.reshape(std::vector<size_t>{});
  normed_.size() = 0;
  keep_rows_ = 0;
}

// Counts reserved capacity and not the rows in use, so the figure covers buffers that are
// currently empty. Only float storage is included, not the vectors and shapes around it. A tensor
// added to the workspace must be added to this list too.
size_t EncoderState::memory_bytes() const {
  size_t floats = caches_.subsampling_cache.capacity() + normed_.capacity();
  for (const Tensor& t : caches_.output_caches) floats += t.capacity();
  for (const Tensor& t : caches_.cnn_caches) floats += t.capacity();
  for (const LayerWindow& w : windows_) floats += w.keys.capacity() + w.values.capacity() + w.positions.capacity();
  const EncoderWorkspace& k = work_;
  for (const Tensor* t : {&k.x,        &k.residual,    &k.attn_residual,
                          &k.hidden,   &k.gate,        &k.q,
                          &k.k,        &k.v,           &k.p,
                          &k.kn,       &k.vn,          &k.pn,
                          &k.pe_new,   &k.qu,          &k.qv,
                          &k.kt,       &k.vt,          &k.pt,
                          &k.scores,   &k.bias_scores, &k.context,
                          &k.heads,    &k.att,         &k.mask,
                          &k.mask_inv, &k.ct,          &k.cc,
                          &k.conv,     &k.pos,         &k.rows}) {
    floats += t->capacity();
  }
  for (const Tensor& t : k.new_rows) floats += t.capacity();
  for (const Tensor& t : k.new_cnn) floats += t.capacity();
  return floats * sizeof(float);
}

// Construction does not stop on a bad model or setting: the problem is stored, and check_input
// returns its code on each encode call.
Encoder::Encoder(const Model* model, pev::Logger log, pev::Logger err_log, const EncoderOptions& options)
    : model_(model), logger_(std::move(log)), err_logger_(std::move(err_log)), options_(options) {
  WeightTable table(model);
  resolve(table);
  problem_ = table.problem();
}

void Encoder::resolve(WeightTable& table) {
  const EncoderOptions& o = options_;
  const size_t d = o.output_size, h = o.attention_heads;
  // A reference into the table, so setting errors and tensor lookup errors end up in the same
  // record that the constructor copies.
  NetProblem& p = table.problem();
  const std::string setting = pev::msg::kNetworkSetting;
  if (o.subsampling != 4 && o.subsampling != 6 && o.subsampling != 8) {
    p.set(pev::kErrUnsupported, setting + "encoder subsampling " + std::to_string(o.subsampling) + " not supported");
  }
  // Sinusoidal positions pair a sine with a cosine, which needs an even width.
  if (d < 2 || d % 2 != 0) p.set(pev::kErrUnsupported, setting + "encoder output size must be even");
  if (h == 0 || d % h != 0) {
    p.set(pev::kErrUnsupported, setting + "encoder attention heads must divide the output size");
  }
  if (o.max_len == 0 || o.context_chunks == 0 || o.input_dim == 0) {
    p.set(pev::kErrUnsupported, setting + "encoder length limit, context and input width must be positive");
  }
  // Holds the width of one head, for example 256 / 4 = 64, or 0 when the heads do not divide D.
  // The test is repeated because the errors above do not leave the function, and a zero head count
  // must not reach the division.
  heads_ok_ = (h != 0 && d % h == 0) ? d / h : 0;
  resolve_embed(table);
  // Every block uses the depthwise kernel width of block 0.
  layers_.assign(o.num_blocks, ConformerWeights());
  // Block 0 fills this in and the later blocks are checked against it, so the loop has to start at
  // block 0 and run in order.
  size_t kernel = 0;
  for (size_t i = 0; i < o.num_blocks; ++i) resolve_layer(table, i, &kernel);
  // A causal convolution of width k looks at k - 1 earlier frames: a kernel of 15 gives 14.
  lorder_ = kernel > 0 ? kernel - 1 : 0;
  // Equal padding of (k - 1) / 2 on both sides keeps the frame count only when k is odd.
  if (o.causal == 0 && kernel > 0 && kernel % 2 == 0) {
    p.set(pev::kErrUnsupported, setting + "a non-causal convolution needs an odd kernel width");
  }
  // Looked up only when the norm is switched on, so a model without these tensors is still usable;
  // final_norm tests the same flag before touching the pointers.
  if (o.after_norm) {
    after_norm_.weight = table.get("encoder.after_norm.weight", {d});
    after_norm_.bias = table.get("encoder.after_norm.bias", {d});
  }
}

// Front end: the convolutions and strides of the subsampling kind, and the
// projection of their channels times the remaining feature width.
void Encoder::resolve_embed(WeightTable& table) {
  const EncoderOptions& o = options_;
  const char* conv_names[] = {"encoder.embed.conv.0", "encoder.embed.conv.2", "encoder.embed.conv.4"};
  // An unsupported kind leaves the strides empty. That ends this method early and is also what
  // check_input tests for.
  embed_.strides = o.subsampling == 8   ? std::vector<size_t>{2, 2, 2}
                   : o.subsampling == 6 ? std::vector<size_t>{2, 3}
                   : o.subsampling == 4 ? std::vector<size_t>{2, 2}
                                        : std::vector<size_t>{};
  embed_.name = o.subsampling == 8   ? "conv2d_subsampling8"
                : o.subsampling == 6 ? "conv2d_subsampling6"
                                     : "conv2d_subsampling4";
  if (embed_.strides.empty()) return;
  // Follows the channel count and feature width through the unpadded convolutions to learn the
  // projection's input size. With 80 features, kernels of 3 and strides 2 and 2, the width goes
  // 80, 39, 19, so 256 channels would need a projection input of 256 * 19 = 4864.
  size_t channels = 1, width = o.input_dim;
  for (size_t c = 0; c < embed_.strides.size(); ++c) {
    LinearWeights w;
    w.weight = table.get(std::string(conv_names[c]) + ".weight", {kAnySize, channels, kAnySize, kAnySize});
    if (w.weight != nullptr) {
      const size_t out = w.weight->shape()[0], kw = w.weight->shape()[3];
      w.bias = table.get(std::string(conv_names[c]) + ".bias", {out});
      // An input narrower than the kernel gives 0 instead of wrapping the unsigned subtraction,
      // and the width then stays 0 through the remaining convolutions.
      width = width < kw ? 0 : (width - kw) / embed_.strides[c] + 1;
      channels = out;
    }
    // Pushed even when the weight was not found, so that convs and strides keep matching indices.
    embed_.convs.push_back(w);
  }
  if (width == 0) {
    table.problem().set(pev::kErrUnsupported, std::string(pev::msg::kNetworkSetting) +
                                                  "encoder input width too small for the subsampling convolutions");
  }
  // The projection has a different tensor name for kind 4 than for kinds 6 and 8.
  const std::string proj = o.subsampling == 4 ? "encoder.embed.out.0" : "encoder.embed.linear";
  embed_.projection.weight = table.get(proj + ".weight", {o.output_size, channels * width});
  embed_.projection.bias = table.get(proj + ".bias", {o.output_size});
}

// Looks up the tensors of block i and checks their shapes. kernel is written by block 0 and read
// by the others.
void Encoder::resolve_layer(WeightTable& table, size_t i, size_t* kernel) {
  const size_t d = options_.output_size, h = options_.attention_heads, dk = heads_ok_;
  const std::string n = "encoder.encoders." + std::to_string(i);
  ConformerWeights& w = layers_[i];
  auto norm = [&](const std::string& name) {
    return LinearWeights{table.get(name + ".weight", {d}), table.get(name + ".bias", {d})};
  };
  auto linear = [&](const std::string& name, size_t out, size_t in) {
    return LinearWeights{table.get(name + ".weight", {out, in}), table.get(name + ".bias", {out})};
  };
  // The inner width is free: it is taken from the first weight and then required of that layer's
  // bias and of the second layer.
  auto feed_forward = [&](const std::string& name, LinearWeights& w1, LinearWeights& w2) {
    w1.weight = table.get(name + ".w_1.weight", {kAnySize, d});
    const size_t inner = w1.weight != nullptr ? w1.weight->shape()[0] : kAnySize;
    w1.bias = table.get(name + ".w_1.bias", {inner});
    w2 = linear(name + ".w_2", d, inner);
  };
  w.norm_ff_macaron = norm(n + ".norm_ff_macaron");
  feed_forward(n + ".feed_forward_macaron", w.ff_macaron_1, w.ff_macaron_2);
  w.norm_mha = norm(n + ".norm_mha");
  w.q = linear(n + ".self_attn.linear_q", d, d);
  w.k = linear(n + ".self_attn.linear_k", d, d);
  w.v = linear(n + ".self_attn.linear_v", d, d);
  // The position projection has a weight only, so it is a bare tensor and not a LinearWeights.
  w.pos = table.get(n + ".self_attn.linear_pos.weight", {d, d});
  w.pos_bias_u = table.get(n + ".self_attn.pos_bias_u", {h, dk});
  w.pos_bias_v = table.get(n + ".self_attn.pos_bias_v", {h, dk});
  w.out = linear(n + ".self_attn.linear_out", d, d);
  w.norm_conv = norm(n + ".norm_conv");
  // This convolution puts out 2D channels while the depthwise one takes D: the doubled channels
  // are the two halves of a gated unit.
  w.pointwise_conv1.weight = table.get(n + ".conv_module.pointwise_conv1.weight", {2 * d, d, 1});
  w.pointwise_conv1.bias = table.get(n + ".conv_module.pointwise_conv1.bias", {2 * d});
  // One input channel per filter, which is what makes the convolution depthwise. Only block 0 may
  // have any kernel width.
  w.depthwise_conv.weight = table.get(n + ".conv_module.depthwise_conv.weight", {d, 1, i == 0 ? kAnySize : *kernel});
  if (i == 0 && w.depthwise_conv.weight != nullptr) *kernel = w.depthwise_conv.weight->shape()[2];
  w.depthwise_conv.bias = table.get(n + ".conv_module.depthwise_conv.bias", {d});
  w.conv_norm = norm(n + ".conv_module.norm");
  w.pointwise_conv2.weight = table.get(n + ".conv_module.pointwise_conv2.weight", {d, d, 1});
  w.pointwise_conv2.bias = table.get(n + ".conv_module.pointwise_conv2.bias", {d});
  w.norm_ff = norm(n + ".norm_ff");
  feed_forward(n + ".feed_forward", w.ff_1, w.ff_2);
  w.norm_final = norm(n + ".norm_final");
}

// Shared by both forms of encode and run before the input or a cache is changed, so a refusal here
// leaves the caller's data as it was.
int Encoder::check_input(const Tensor* chunk_xs, const Tensor* subsampling_cache,
                         const std::vector<Tensor>& output_caches, const std::vector<Tensor>& cnn_caches) const {
  if (chunk_xs == nullptr || chunk_xs->size() == 0) {
    log_error(err_logger_, "[nnet::encoder][input] chunk_xs is empty");
    return pev::kErrUnsupported;
  }
  if (chunk_xs->shape()[0] != 1) {
    log_error(err_logger_, "[nnet::encoder][input] chunk_xs shape[0] is not 1");
    return pev::kErrDimMismatch;
  }
  if (chunk_xs->dim() != 3) {
    log_error(err_logger_, "[nnet::encoder][input] chunk_xs dim is not 3");
    return pev::kErrDimMismatch;
  }
  // Cached front-end frames without the matching layer outputs cannot be continued, so the two
  // kinds of cache have to be passed on together.
  if (subsampling_cache != nullptr && subsampling_cache->size() != 0 && output_caches.empty()) {
    log_error(err_logger_, "[nnet::encoder][input] elayers_output_cache is empty");
    return pev::kErrNoLayerCache;
  }
  const size_t blocks = options_.num_blocks;
  // Each cache vector is either empty, as for the first chunk, or holds one tensor per block,
  // because encode indexes it by block number.
  if ((!output_caches.empty() && output_caches.size() != blocks) ||
      (!cnn_caches.empty() && cnn_caches.size() != blocks)) {
    log_error(err_logger_, "[nnet::encoder][input] cache vectors hold {} and {} tensors for {} layers",
              output_caches.size(), cnn_caches.size(), blocks);
    return pev::kErrBadShape;
  }
  if (embed_.strides.empty()) {
    log_error(err_logger_, "[nnet::encoder][input] subsampling {} not supported", options_.subsampling);
    return pev::kErrUnsupported;
  }
  // Must pass before the weights are used, since a failed lookup can leave a null pointer behind.
  if (!problem_.ok()) {
    log_error(err_logger_, "[nnet::encoder] {}", problem_.text);
    return problem_.code;
  }
  return pev::kOk;
}

// The front end on xs (1, F, input_dim): convolutions with ReLU, then the
// projection to D, the scale by sqrt(D) and the cache in front.
int Encoder::subsample(Tensor* xs, Tensor* subsampling_cache, EncoderWorkspace& work) const {
  const char* name = embed_.name;
  static const char* const kConv[] = {"first", "second", "third"};
  const size_t frames = xs->shape()[1], width = xs->shape()[2];
  // Adds a channel dimension of 1 for the two-dimensional convolutions. Time shrinks like the
  // width: with kernels of 3 and strides 2 and 2, 67 frames become 33 and then 16.
  xs->reshape(std::vector<size_t>{1, 1, frames, width});
  int rc = 0;
  for (size_t c = 0; c < embed_.convs.size(); ++c) {
    rc = ops::conv2d(xs, embed_.convs[c].weight, embed_.strides[c], embed_.convs[c].bias, 0);
    if (rc != 0) return log_error(err_logger_, "[nnet::encoder::{}] {} conv2d error", name, kConv[c]), rc;
    rc = ops::relu(xs);
    if (rc != 0) return log_error(err_logger_, "[nnet::encoder::{}] {} relu error", name, kConv[c]), rc;
  }
  // Moves time ahead of the channels, from (1, C, T, W) to (1, T, C, W), so that the reshape below
  // joins the channels and widths of one frame and does not mix frames.
  rc = ops::transpose(&work.x, xs, {0, 2, 1, 3});
  if (rc != 0) return log_error(err_logger_, "[nnet::encoder::{}] transpose error", name), rc;
  const std::vector<size_t>& s = work.x.shape();
  work.x.reshape(std::vector<size_t>{1, s[1], s[2] * s[3]});
  rc = ops::linear(xs, &work.x, embed_.projection.weight, embed_.projection.bias);
  if (rc != 0) return log_error(err_logger_, "[nnet::encoder::{}] linear error", name), rc;
  // For D = 256 the factor is 16.
  const float factor = static_cast<float>(std::sqrt(static_cast<double>(options_.output_size)));
  rc = ops::scale(xs, factor, 0.0f);
  if (rc != 0) return log_error(err_logger_, "[nnet::encoder::{}] scale error", name), rc;
  rc = ops::dropout(xs, options_.dropout_rate);
  if (rc != 0) return log_error(err_logger_, "[nnet::encoder::{}] dropout error", name), rc;
  // Joined after projection and scaling because the cached frames have already been through both.
  // The cache goes first to keep time order; the windowed form passes null and gets only the new
  // frames back.
  if (subsampling_cache != nullptr && subsampling_cache->size() != 0) {
    rc = ops::concat(xs, subsampling_cache, xs, 1);
    if (rc != 0) return log_error(err_logger_, "[nnet::encoder::{}] concat error", name), rc;
  }
  return pev::kOk;
}

// The convolutions and strides come from embed_, so the configured kind decides what runs, here
// and in the two methods below.
int Encoder::conv2d_subsampling4(Tensor* xs, Tensor* subsampling_cache) const {
  EncoderWorkspace work;
  return subsample(xs, subsampling_cache, work);
}
int Encoder::conv2d_subsampling6(Tensor* xs, Tensor* subsampling_cache) const {
  EncoderWorkspace work;
  return subsample(xs, subsampling_cache, work);
}
int Encoder::conv2d_subsampling8(Tensor* xs, Tensor* subsampling_cache) const {
  EncoderWorkspace work;
  return subsample(xs, subsampling_cache, work);
}

// Fills pe with the rows for positions first to first + count - 1. On failure, step names the
// operation that went wrong, for the log.
int Encoder::positional_embedding(Tensor* pe, size_t first, size_t count) const {
  const char* step = "";
  int rc = sinusoid_rows(pe, first, count, options_.output_size, &step);
  if (rc != 0) return log_error(err_logger_, "[nnet::encoder] {} for positional embedding error", step), rc;
  rc = ops::dropout(pe, options_.dropout_rate);
  if (rc != 0) return log_error(err_logger_, "[nnet::encoder] dropout for positional embedding error"), rc;
  return pev::kOk;
}

// Does nothing and succeeds when the norm is switched off, so callers need not test the option.
int Encoder::final_norm(Tensor* x) const {
  if (!options_.after_norm) return pev::kOk;
  const int rc = ops::layer_norm(x, after_norm_.weight, after_norm_.bias, 1e-12f);
  if (rc != 0) log_error(err_logger_, "[nnet::encoder] layer norm error");
  return rc;
}

// Uses a scratch workspace of its own for a single call; encode calls the other overload so that
// its layers share one.
int Encoder::conformer_encoder_layer(Tensor* x, Tensor* new_cnn_cache, Tensor* mask, Tensor* pos_emb,
                                     const Tensor* output_cache, const Tensor* cnn_cache, const size_t& layer) const {
  EncoderWorkspace work;
  return conformer_encoder_layer(x, new_cnn_cache, mask, pos_emb, output_cache, cnn_cache, layer, work);
}

// Runs the layers over the cached and new frames together, with a mask that hides none of them, so
// the cost of a chunk grows with the utterance. chunk_xs returns the output for all frames so far.
int Encoder::encode(Tensor* chunk_xs, Tensor* subsampling_cache, std::vector<Tensor>& output_caches,
                    std::vector<Tensor>& cnn_caches) const {
  int rc = check_input(chunk_xs, subsampling_cache, output_caches, cnn_caches);
  if (rc != 0) return rc;
  EncoderWorkspace work;
  rc = subsample(chunk_xs, subsampling_cache, work);
  if (rc != 0) return log_error(err_logger_, "[nnet::encoder] {} error", embed_.name), rc;
  const size_t t = chunk_xs->shape()[1];
  // t includes the cached frames, so the limit applies to the whole utterance: with max_len 5000,
  // at most 4999 frames pass.
  if (t >= options_.max_len) {
    log_error(err_logger_, "[nnet::encoder] exceed the length limit");
    return pev::kErrTooManyFrames;
  }
  Tensor pe;
  rc = positional_embedding(&pe, 0, t);
  if (rc != 0) return rc;
  // Copied now because the layers overwrite chunk_xs in place; the cache must hold the front end's
  // output.
  if (subsampling_cache != nullptr) *subsampling_cache = *chunk_xs;
  Tensor mask(std::vector<size_t>{1, 1, t});
  rc = ops::set_all(&mask, 1.0f);
  if (rc != 0) return log_error(err_logger_, "[nnet::encoder] set all for masks error"), rc;
  std::vector<Tensor> new_outputs, new_cnn;
  const Tensor empty;
  for (size_t i = 0; i < options_.num_blocks; ++i) {
    // An empty tensor tells the layer that there is no earlier context.
    const Tensor* oc = output_caches.empty() ? &empty : &output_caches[i];
    const Tensor* cc = cnn_caches.empty() ? &empty : &cnn_caches[i];
    Tensor next_cnn;
    rc = conformer_encoder_layer(chunk_xs, &next_cnn, &mask, &pe, oc, cc, i, work);
    if (rc != 0) return log_error(err_logger_, "[nnet::encoder] conformer encoder layer error"), rc;
    // A copy, since chunk_xs goes on as the next layer's input.
    new_outputs.push_back(*chunk_xs);
    new_cnn.push_back(std::move(next_cnn));
  }
  // The layer caches are replaced only once the last layer has succeeded. They hold values from
  // before the final norm, which is applied to chunk_xs alone.
  output_caches.swap(new_outputs);
  cnn_caches.swap(new_cnn);
  return final_norm(chunk_xs);
}

// ---- Windowed form -----------------------------------------------------------

int Encoder::encode(Tensor* chunk_xs, EncoderState& state) const {
  // Computes only the new frames in each layer and takes earlier context from the state, with
  // attention limited to a window of recent chunks.
  EncoderCaches& caches = state.caches_;
  int rc = check_input(chunk_xs, &caches.subsampling_cache, caches.output_caches, caches.cnn_caches);
  if (rc != 0) return rc;
  const size_t d_model = options_.output_size, blocks = options_.num_blocks;
  const size_t t_cached = caches.subsampling_cache.size() == 0 ? 0 : caches.subsampling_cache.shape()[1];
  // Each layer must have cached as many frames as the front end, otherwise new rows would be
  // appended at the wrong time position.
  for (const Tensor& oc : caches.output_caches) {
    if (oc.dim() != 3 || oc.shape()[1] != t_cached) {
      log_error(err_logger_, "[nnet::encoder][input] layer caches do not match the subsampling cache");
      return pev::kErrCacheLength;
    }
  }
  EncoderWorkspace& work = state.work_;
  const detail::ScopedTime total(detail::slot(work.profile, &EncoderProfile::total));
  {
    const detail::ScopedTime timer(detail::slot(work.profile, &EncoderProfile::subsampling));
    rc = subsample(chunk_xs, nullptr, work);
  }
  if (rc != 0) return log_error(err_logger_, "[nnet::encoder] {} error", embed_.name), rc;
  // Here d counts the new frames; the model width is d_model.
  const size_t d = chunk_xs->shape()[1], t = t_cached + d;
  if (t >= options_.max_len) {
    log_error(err_logger_, "[nnet::encoder] exceed the length limit");
    return pev::kErrTooManyFrames;
  }
  // Frames the attention of this chunk sees: the last context_chunks chunks
  // once the utterance is longer than that.
  const size_t window = (t_cached > 0 && t > options_.context_chunks * d) ? options_.context_chunks * d : t;
  // Positions are absolute, so the rows start at the window's first frame: 80 - 64 = 16 in that
  // example.
  rc = positional_embedding(&work.pos, t - window, window);
  if (rc != 0) return rc;
  // From here on a failing layer leaves this cache longer than the layer caches, and the checks
  // above refuse further chunks until the state is reset.
  detail::append_rows(&caches.subsampling_cache, *chunk_xs, d_model);
  if (state.windows_.size() != blocks) state.windows_.assign(blocks, LayerWindow());
  // The earlier frames a later chunk of this size can need, 3 * 16 = 48 for four chunks of
  // context. Taking the maximum stops a short chunk from lowering it.
  state.keep_rows_ = std::max(state.keep_rows_, (options_.context_chunks - 1) * d);
  work.new_rows.resize(blocks);
  work.new_cnn.resize(blocks);
  const Tensor* input = chunk_xs;
  for (size_t i = 0; i < blocks; ++i) {
    rc = layer_windowed(i, *input, t_cached, window, work.pos, state);
    if (rc != 0) {
      // The windows may hold rows of a chunk that is not committed.
      state.windows_.clear();
      return log_error(err_logger_, "[nnet::encoder] conformer encoder layer error"), rc;
    }
    // The next layer reads just the new rows of this one.
    input = &work.new_rows[i];
  }
  if (caches.output_caches.empty()) {
    caches.output_caches.assign(blocks, Tensor());
    caches.cnn_caches.assign(blocks, Tensor());
  }
  // Commits the chunk after all layers have succeeded. The swap hands the old convolution cache to
  // the workspace, where its buffer can be used again.
  for (size_t i = 0; i < blocks; ++i) {
    detail::append_rows(&caches.output_caches[i], work.new_rows[i], d_model);
    std::swap(caches.cnn_caches[i], work.new_cnn[i]);
  }
  return normed_output(chunk_xs, state);
}

// chunk_xs = the final-normalised output of every frame so far. Rows already
// normalised by earlier chunks are kept; the norm works row by row.
int Encoder::normed_output(Tensor* chunk_xs, EncoderState& state) const {
  const size_t d_model = options_.output_size;
  // Without blocks the front end's frames are themselves the encoder output.
  const Tensor& last = options_.num_blocks == 0 ? state.caches_.subsampling_cache : state.caches_.output_caches.back();
  const size_t t = last.shape()[1];
  size_t have = state.normed_.size() == 0 ? 0 : state.normed_.shape()[1];
  // More normalised rows than frames means they cannot belong to this output, so all of it is
  // normalised again.
  if (have > t) {
    state.normed_.size() = 0;
    have = 0;
  }
  Tensor& fresh = state.work_.rows;
  // Only rows not yet normalised are copied, leaving the layer cache unnormalised: with 64 of 80
  // done, rows 64 to 79.
  detail::copy_rows_into(&fresh, last, have, t - have, {1, t - have, d_model});
  const int rc = final_norm(&fresh);
  if (rc != 0) {
    // Dropping the kept rows makes the next call rebuild them from the layer cache.
    state.normed_.size() = 0;
    return rc;
  }
  detail::append_rows(&state.normed_, fresh, d_model);
  // The caller gets a copy, so changing chunk_xs does not disturb the rows kept for the next
  // chunk.
  detail::copy_rows_into(chunk_xs, state.normed_, 0, t, {1, t, d_model});
  return pev::kOk;
}

}  // namespace d2azer

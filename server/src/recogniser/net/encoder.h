// Streaming conformer encoder: convolutional subsampling of filterbank
// frames, then conformer blocks (macaron feed-forward, relative-position
// self-attention, causal depthwise convolution module, feed-forward, final
// norm) that see a cache of their own earlier outputs, then a final norm.
//
// One encoder serves every session of a language and is only read after
// construction. Everything an utterance leaves for its next chunk lives in
// the caller's EncoderState (or in the three caches of the plain form).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/logging.h"
#include "recogniser/net/weights.h"
#include "tools/nuvex/tensor.h"

namespace d2azer {

using vorozeruduv::nuvex::Model;
using vorozeruduv::nuvex::Tensor;

// Encoder settings. The defaults are those of the option keys.
struct EncoderOptions {
  int causal = 1;                       // non-zero: causal convolution with a history cache
  size_t subsampling = 4;               // 4, 6 or 8
  float attention_dropout_rate = 0.0f;  // dropout on the attention weights (inference: scale by 1 - rate)
  size_t attention_heads = 4;           // H; must divide output_size
  float dropout_rate = 0.0f;            // every other dropout point, the positional embedding's included
  size_t num_blocks = 12;               // conformer blocks
  size_t max_len = 5000;                // subsampled frames per utterance must stay below this
  size_t output_size = 256;             // D, even
  size_t context_chunks = 6;            // attention context in chunks: cache-forward-size + 1
  size_t input_dim = 80;                // feature columns of a chunk
  bool after_norm = true;               // final "encoder.after_norm" (the classifier's encoder has none)
};

struct LinearWeights {
  const Tensor* weight = nullptr;
  const Tensor* bias = nullptr;
};

// Weights of one conformer block.
struct ConformerWeights {
  LinearWeights norm_ff_macaron, norm_mha, norm_conv, norm_ff, norm_final, conv_norm;
  LinearWeights ff_macaron_1, ff_macaron_2, ff_1, ff_2;
  LinearWeights q, k, v, out;
  const Tensor* pos = nullptr;
  const Tensor* pos_bias_u = nullptr;
  const Tensor* pos_bias_v = nullptr;
  LinearWeights pointwise_conv1, depthwise_conv, pointwise_conv2;
};

// Time spent per kind of step, accumulated over encode calls when a state is
// given a profile (benchmarks); seconds.
struct EncoderProfile {
  double subsampling = 0.0;   // convolutional front end
  double attention = 0.0;     // attention norm, projections, windows and attention
  double convolution = 0.0;   // convolution module with its norm and residual
  double feed_forward = 0.0;  // both feed-forward half-steps
  double total = 0.0;         // whole encode calls
};

// Scratch tensors of one encoder call, reused from chunk to chunk.
struct EncoderWorkspace {
  EncoderProfile* profile = nullptr;                // not owned; null: no timing
  Tensor x, residual, attn_residual, hidden, gate;  // activations, residuals, feed-forward rows, swish gate
  Tensor q, k, v, p, kn, vn, pn, pe_new;            // attention inputs: window rows and the chunk's own rows
  Tensor qu, qv, kt, vt, pt;                        // per-head queries (biased), keys, values, positions
  Tensor scores, bias_scores, context, heads, att, mask, mask_inv;
  Tensor ct, cc, conv;           // convolution module
  Tensor pos, rows;              // positional rows of the window; rows being rebuilt or normalised
  std::vector<Tensor> new_rows;  // per layer: the chunk's output rows
  std::vector<Tensor> new_cnn;   // per layer: the next convolution cache
};

// Caches an utterance's chunks leave for the next one; empty at its start.
struct EncoderCaches {
  Tensor subsampling_cache;           // (1, T, D): every subsampled frame so far
  std::vector<Tensor> output_caches;  // per layer (1, T, D): the layer's output for every frame so far
  std::vector<Tensor> cnn_caches;     // per layer (1, D, lorder): the convolution module's history

  void clear();
};

// Projected keys, values and positions of a layer's most recent frames:
// position-wise results that never change once computed, kept so that each
// chunk projects only its own frames.
struct LayerWindow {
  Tensor keys, values, positions;  // (1, rows, D) for frames [first, first + rows)
  size_t first = 0;
  size_t rows() const { return keys.size() == 0 ? 0 : keys.shape()[1]; }
};

// Everything one session's utterance keeps in the encoder: the caches, the
// layer windows, the normalised output so far and the scratch tensors. The
// windows and the normalised output are derived from the caches and are
// rebuilt from them whenever they do not match.
class EncoderState {
 public:
  // Start of an utterance: every cache and window empty.
  void reset();
  // Accumulates the time of the following encode calls into `profile`
  // (null stops it).
  void set_profile(EncoderProfile* profile) { work_.profile = profile; }

  const EncoderCaches& caches() const { return caches_; }
  // Bytes the state holds (caches, windows, normalised output, scratch).
  size_t memory_bytes() const;
  // Subsampled frames of the utterance so far.
  size_t frames() const { return caches_.subsampling_cache.size() == 0 ? 0 : caches_.subsampling_cache.shape()[1]; }

 private:
  friend class Encoder;
  EncoderCaches caches_;
  std::vector<LayerWindow> windows_;
  Tensor normed_;         // (1, rows, D): final-normalised output rows so far
  size_t keep_rows_ = 0;  // window rows kept after a chunk
  EncoderWorkspace work_;
};

class Encoder {
 public:
  // Resolves and checks every weight the settings need; problem() tells the
  // first one missing or misshapen, or a setting that cannot work.
  Encoder(const Model* model, pev::Logger log, pev::Logger err_log, const EncoderOptions& options);

  const NetProblem& problem() const { return problem_; }
  const EncoderOptions& options() const { return options_; }
  // History length of the causal convolution: depthwise kernel width - 1.
  size_t lorder() const { return lorder_; }

  // Encodes one chunk (1, F, input_dim) of normalised features with the
  // session's state. chunk_xs becomes (1, T, D): the encoder frames of the
  // whole utterance so far, the chunk's frames last. 0 or a negative code.
  int encode(Tensor* chunk_xs, EncoderState& state) const;

  // The same with plain caches: each layer recomputes the position-wise parts
  // of the frames it attends to. With empty caches it is one pass over the
  // whole input in which every frame attends to every other.
  int encode(Tensor* chunk_xs, Tensor* subsampling_cache, std::vector<Tensor>& output_caches,
             std::vector<Tensor>& cnn_caches) const;

  // Convolutional front end: (1, F, input_dim) becomes (1, T', D) subsampled
  // frames, with the cache (when not empty) put in front.
  int conv2d_subsampling4(Tensor* xs, Tensor* subsampling_cache) const;
  int conv2d_subsampling6(Tensor* xs, Tensor* subsampling_cache) const;
  int conv2d_subsampling8(Tensor* xs, Tensor* subsampling_cache) const;

  // One conformer block over x (1, T, D) whose first T_c frames are the
  // layer's output cache (1, T_c, D) when it is not empty; the attention of
  // a cached chunk sees its last context_chunks chunks. mask (1, 1, T) or
  // (1, T, T) and pos_emb (1, T, D) may be shortened in place; x becomes
  // (1, T_c + d, D): the cache followed by the chunk's output.
  int conformer_encoder_layer(Tensor* x, Tensor* new_cnn_cache, Tensor* mask, Tensor* pos_emb,
                              const Tensor* output_cache, const Tensor* cnn_cache, const size_t& layer,
                              EncoderWorkspace& work) const;
  int conformer_encoder_layer(Tensor* x, Tensor* new_cnn_cache, Tensor* mask, Tensor* pos_emb,
                              const Tensor* output_cache, const Tensor* cnn_cache, const size_t& layer) const;

  // Positional embedding rows [first, first + count) with the embedding's
  // dropout applied: (1, count, D).
  int positional_embedding(Tensor* pe, size_t first, size_t count) const;

 private:
  struct Subsampling {
    std::vector<LinearWeights> convs;
    std::vector<size_t> strides;
    LinearWeights projection;
    const char* name = "";
  };

  void resolve(WeightTable& table);
  void resolve_embed(WeightTable& table);
  void resolve_layer(WeightTable& table, size_t i, size_t* kernel);
  int intercept(Tensor* x, Tensor* mask, Tensor* pos_emb, const Tensor& output_cache, size_t layer, size_t* d) const;
  int subsample(Tensor* xs, Tensor* subsampling_cache, EncoderWorkspace& work) const;
  int check_input(const Tensor* chunk_xs, const Tensor* subsampling_cache, const std::vector<Tensor>& output_caches,
                  const std::vector<Tensor>& cnn_caches) const;
  int final_norm(Tensor* x) const;

  // Block pieces shared by the plain and the windowed forms.
  int feed_forward_half(Tensor* x, const LinearWeights& norm, const LinearWeights& w1, const LinearWeights& w2,
                        const char* what, size_t layer, EncoderWorkspace& work) const;
  int positionwise_feed_forward(Tensor* x, const LinearWeights& w1, const LinearWeights& w2, size_t layer,
                                EncoderWorkspace& work) const;
  int attend(Tensor* out, const Tensor& q, Tensor* k, Tensor* v, Tensor* p, const Tensor& mask, size_t layer,
             EncoderWorkspace& work) const;
  int forward_attention(Tensor* out, const Tensor& scores_mask, size_t layer, EncoderWorkspace& work) const;
  int convolution_module(Tensor* x, Tensor* new_cache, const Tensor* cache, size_t layer, EncoderWorkspace& work) const;
  int block_tail(Tensor* x, Tensor* new_cnn_cache, const Tensor* cnn_cache, size_t layer, EncoderWorkspace& work) const;
  int project(Tensor* out, const Tensor& x, const LinearWeights& w, const char* what, size_t layer) const;

  // Windowed form.
  int layer_windowed(size_t i, const Tensor& input, size_t t_cached, size_t window, const Tensor& pe_window,
                     EncoderState& state) const;
  int attention_windowed(size_t i, size_t t_cached, size_t window, const Tensor& pe_window, EncoderState& state) const;
  int rebuild_window(size_t i, size_t first, size_t t_cached, const Tensor& pe_window, size_t pe_first,
                     EncoderState& state) const;
  int normed_output(Tensor* chunk_xs, EncoderState& state) const;

  const Model* model_;
  pev::Logger logger_;
  pev::Logger err_logger_;
  EncoderOptions options_;
  NetProblem problem_;
  Subsampling embed_;
  std::vector<ConformerWeights> layers_;
  LinearWeights after_norm_;
  size_t lorder_ = 0;
  size_t heads_ok_ = 0;  // d_k when the heads divide D, else 0
};

}  // namespace d2azer

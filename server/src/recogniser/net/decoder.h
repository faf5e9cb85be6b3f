// Transformer attention decoder of the recogniser and the attention
// rescoring of a branch's N-best list. The decoder never searches: it scores
// whole hypotheses, all of them as one batch, against the encoder output.
//
// Weights: a phone branch under "decoder." and a word branch under
// "decoder_word.", each a single left-to-right stack or a pair of stacks
// under "left_decoder" and "right_decoder" (used when rescoring mixes in the
// right-to-left direction). One decoder serves every session of a language
// and is only read after construction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/logging.h"
#include "recogniser/net/encoder.h"
#include "recogniser/net/weights.h"

namespace d2azer {

// Decoder settings. The defaults are those of the option keys.
struct DecoderOptions {
  int64_t beam_size = 10;                    // hypotheses the search leaves
  int64_t attention_heads = 4;               // H; must divide output_size
  float dropout_rate = 0.0f;                 // positional encoding, residual branches, feed-forward
  int64_t phone_num_blocks = 3;              // layers per phone stack
  int64_t word_num_blocks = 5;               // layers per word stack
  float positional_dropout_rate = 0.0f;      // held, not applied
  float self_attention_dropout_rate = 0.0f;  // held, not applied
  float src_attention_dropout_rate = 0.0f;   // attention-weight dropout of both attentions
  int64_t max_len = 5000;                    // target length limit of the positional encoding
  int64_t output_size = 256;                 // D
  int64_t phone_sos_eos = 0;                 // start and end id of the phone branch
  int64_t word_sos_eos = 0;                  // start and end id of the word branch; 0: no word branch
  float ctc_weight = 0.3f;                   // score mixing
  float reverse_weight = 0.0f;               // non-zero: the left/right stacks must exist
  float phone_lm_weight = 0.5f;              // score mixing, phone branch
  float word_lm_weight = 0.2f;               // score mixing, word branch
  int64_t max_audio_seconds = 20;            // rescoring runs on audio shorter than this
  size_t phone_units = 0;                    // unit list sizes the stacks must match (0: not checked)
  size_t word_units = 0;
};

// Which stack of a branch: the single one, or one of the pair.
enum class Direction { kSingle = 0, kLeft = 1, kRight = 2 };

// The distinct prefixes of an N-best list. With a causal self-attention a
// decoder row depends only on the tokens up to it, so hypotheses that share a
// prefix share its rows: each node is decoded once. Node 0 holds the start
// symbol; every other node extends its parent's prefix by `token`, at
// position `depth`. path[i][j] is the node of hypothesis i after its first j
// tokens (j = 0 .. its length), read right to left when `reversed`.
struct PrefixTree {
  std::vector<size_t> parent;
  std::vector<size_t> depth;
  std::vector<float> token;
  std::vector<std::vector<size_t>> path;

  static PrefixTree build(const std::vector<std::vector<float>>& hyps, float start, bool reversed);
  size_t size() const { return token.size(); }
};

class Decoder {
 public:
  // Resolves and checks the stacks the settings need: the phone branch's
  // single stack always, the word branch's when it has a start/end id, the
  // pairs when reverse_weight is not 0; a pair of a used branch present in
  // the model is resolved (and checked) in any case. problem() tells the first missing or
  // misshapen tensor or unusable setting.
  Decoder(const Model* model, pev::Logger log, pev::Logger err_log, const DecoderOptions& options);

  const NetProblem& problem() const { return problem_; }
  const DecoderOptions& options() const { return options_; }
  bool has_stack(bool word_branch, Direction direction) const;
  // Whether an utterance of this length may be rescored (decoder-max-len).
  bool rescoring_allowed(double audio_seconds) const {
    return audio_seconds < static_cast<double>(options_.max_audio_seconds);
  }

  // Picks the final hypothesis of one branch: the distinct prefixes of the
  // N-best list (unit ids as float, best first) run as one batch through the
  // decoder against the encoder output (1, T, D), projected once for all
  // hypotheses; the caller's tensor is tiled to (N, T, D) in place; each
  // hypothesis's token log-probabilities (end symbol included, optionally
  // mixed with the right-to-left stack by reverse_weight) are mixed with its
  // CTC score and `best` receives the index of the best. A single hypothesis
  // is chosen without a decoder pass (unless the beam is 1). 0, or a
  // negative code with `best` unwritten.
  int process(float reverse_weight, Tensor* encoder_out, std::vector<std::vector<float>> hyps,
              std::vector<float>& ctc_scores, float hotword_weight, size_t& best, bool word_branch) const;

  // The attention score of every hypothesis, in single precision: its token
  // log-probabilities and the end symbol's, summed in order (with a reverse
  // weight r: (1 - r) times that sum plus r times the right stack's, which
  // reads the hypothesis reversed). The encoder output (1, T, D) is left as
  // it is. 0, or a negative code.
  int attention_scores(float reverse_weight, const Tensor& encoder_out, const std::vector<std::vector<float>>& hyps,
                       bool word_branch, std::vector<float>& scores) const;

  // The padded batch of every full hypothesis, the reference for the
  // prefix-tree pass. Logits (N, L, V) of the single stack, L = longest
  // hypothesis + 1.
  int decode(Tensor* out, Tensor* encoder_out, std::vector<std::vector<float>> hyps,
             const std::vector<float>& ctc_scores, bool word_branch) const;
  // Logits of the left stack and of the right stack, which reads each
  // hypothesis reversed.
  int decode(Tensor* left, Tensor* right, Tensor* encoder_out, std::vector<std::vector<float>> hyps,
             const std::vector<float>& ctc_scores, bool word_branch) const;

  // out (1, N, Lmax): the hypotheses padded with `pad` at their ends (the
  // list is padded in place). An empty list gives (1, 0, 0).
  static int pad_sequence(Tensor* out, std::vector<std::vector<float>>& hyps, float pad);
  // The same, and right (1, N, Lmax) with each hypothesis reversed.
  static int pad_sequence(Tensor* left, Tensor* right, std::vector<std::vector<float>>& hyps, float pad);
  // Tiles a tensor whose first dimension is 1 n times along it.
  static int repeat(Tensor* x, size_t n);

  // One stack's forward pass: ys (1, N, L) of token ids (start symbol in
  // column 0) becomes logits (N, L, V); lengths[i] = tokens of hypothesis
  // i + 1 are its visible target positions. The memory is (N, T, D), or
  // (1, T, D) shared by every hypothesis.
  int decode_core(Tensor* ys, Direction direction, const Tensor& memory, const Tensor& memory_mask,
                  const std::vector<size_t>& lengths, bool word_branch) const;

  // (1, L, L) lower-triangular causal mask.
  int subsequent_mask(Tensor* out, size_t length) const;
  // target (N, 1, L) becomes (N, L, L): each row the target row AND the
  // causal mask's row.
  static int tensor_and(Tensor* target, const Tensor& causal);
  // x (N, L, D) scaled by the integer part of sqrt(D), plus the sinusoidal
  // table, then dropout.
  int positional_encoding(Tensor* x) const;

 private:
  struct LayerWeights {
    LinearWeights norm1, norm2, norm3;
    LinearWeights self_q, self_k, self_v, self_out, src_q, src_k, src_v, src_out, ff_1, ff_2;
  };
  struct Stack {
    bool present = false;
    std::string base;  // name prefix, for messages
    const Tensor* embed = nullptr;
    std::vector<LayerWeights> layers;
    LinearWeights after_norm, output;
    size_t vocab = 0;
  };
  struct Attention {
    const LinearWeights* q;
    const LinearWeights* k;
    const LinearWeights* v;
    const LinearWeights* out;
  };

  void resolve_stack(WeightTable& table, bool word_branch, Direction direction, bool required);
  const Stack& stack(bool word_branch, Direction direction) const;
  int check_tokens(const std::vector<std::vector<float>>& hyps, bool word_branch, Direction direction) const;
  int prepare(Tensor* encoder_out, size_t n, Tensor* memory_mask) const;
  int decoder_embedding(Tensor* ys, const Tensor* table) const;
  int multi_headed_attention(Tensor* out, const Tensor& query, const Tensor& key, const Tensor& value,
                             const Tensor& mask, size_t layer, const Attention& w) const;
  int positionwise_feed_forward(Tensor* x, const LayerWeights& w, size_t layer) const;
  // One stack's forward pass over the nodes of a prefix tree: logp (R, V)
  // holds the log-probabilities of the unit after each node's prefix. The
  // memory is (1, T, D); the tree is one that build() made.
  int decode_tree(Tensor* logp, const PrefixTree& tree, Direction direction, const Tensor& memory,
                  bool word_branch) const;

  // Self-attention of the prefix-tree nodes x (1, R, D): each node attends
  // to its ancestors and itself.
  int tree_self_attention(Tensor* out, const Tensor& x, const PrefixTree& tree, size_t layer, const Attention& w) const;
  // With a tree the self-attention follows it and tgt_mask is unused.
  int transformer_decoder_layer(Tensor* x, const Tensor& tgt_mask, const PrefixTree* tree, const Tensor& memory,
                                const Tensor& memory_mask, size_t layer, const LayerWeights& w) const;
  int tree_positions(Tensor* x, const PrefixTree& tree) const;

  // Attention score of hypothesis i from the log-probabilities of its
  // prefix-tree nodes (right: the tree of the reversed hypotheses).
  static float hypothesis_score(const Tensor& left, const PrefixTree& left_tree, const Tensor* right,
                                const PrefixTree* right_tree, size_t i, const std::vector<float>& hyp,
                                float reverse_weight, int64_t eos);

  const Model* model_;
  pev::Logger logger_;
  pev::Logger err_logger_;
  DecoderOptions options_;
  NetProblem problem_;
  Stack stacks_[2][3];  // [word branch][direction]
};

}  // namespace d2azer

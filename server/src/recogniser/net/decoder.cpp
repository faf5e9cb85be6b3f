// Decoder set-up and the network of one stack: embedding, positional
// encoding, masks, multi-head self and source attention, feed-forward, the
// pre-norm decoder layer and the forward pass.
#include "recogniser/net/decoder.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "recogniser/net/int_sqrt.h"
#include "recogniser/net/net_log.h"
#include "recogniser/net/positional.h"
#include "tools/common/status.h"
#include "tools/ops/ops.h"

namespace d2azer {

namespace ops = vorozeruduv::nuvex;
using detail::isqrt;
using detail::log_error;

namespace {

// Loads the weights of up to six decoder stacks, two branches by three directions, and runs a
// batch of token sequences through the one the caller picks. Construction checks the options and
// looks up the tensors, gathering faults in one status; has_stack and decode_core both consult it,
// so a fault in one stack disables the others too. decode_core turns (1, N, L) token ids into
// masks, then (N, L, D) vectors, passes them through the layers and ends with unnormalised scores
// per vocabulary unit. Failures come back as non-zero codes, logged again at the outer levels so
// the log shows the path. The Direction value is the index into both this table and the stacks.
const char* const kDirectionName[] = {"", "left_decoder", "right_decoder"};

}  // namespace

Decoder::Decoder(const Model* model, pev::Logger log, pev::Logger err_log, const DecoderOptions& options)
    : model_(model), logger_(std::move(log)), err_logger_(std::move(err_log)), options_(options) {
  // Option checks and tensor lookups report to the same table problem. A bad option does not end
  // construction, so resolve_stack still runs and has to cope with sizes of zero or less.
  WeightTable table(model);
  const DecoderOptions& o = options_;
  const std::string setting = pev::msg::kNetworkSetting;
  if (o.output_size < 2 || o.output_size % 2 != 0) {
    table.problem().set(pev::kErrUnsupported, setting + "decoder output size must be even");
  }
  // The heads split D evenly: 256 with 4 heads gives 64 values per head. A remainder would make
  // the reshapes in multi_headed_attention lose or misplace values.
  if (o.attention_heads <= 0 || o.output_size % std::max<int64_t>(o.attention_heads, 1) != 0) {
    table.problem().set(pev::kErrUnsupported, setting + "decoder attention heads must divide the output size");
  }
  if (o.max_len <= 0 || o.phone_num_blocks < 0 || o.word_num_blocks < 0) {
    table.problem().set(pev::kErrUnsupported, setting + "decoder length limit and block counts");
  }
  for (int word = 0; word < 2; ++word) {
    for (int dir = 0; dir < 3; ++dir) {
      const std::string name = kDirectionName[dir];
      // The single direction has an empty name and adds no extra part: "decoder." for it,
      // "decoder.left_decoder." for the left one, "decoder_word.right_decoder." for the right one
      // of the word branch.
      stacks_[word][dir].base = std::string(word ? "decoder_word." : "decoder.") + (name.empty() ? "" : name + ".");
    }
  }
  // A non-zero reverse weight makes the left and right stacks mandatory. With zero they are still
  // loaded when the model has them, but their absence is no error.
  const bool pairs = o.reverse_weight != 0.0f;
  resolve_stack(table, false, Direction::kSingle, true);
  resolve_stack(table, false, Direction::kLeft, pairs);
  resolve_stack(table, false, Direction::kRight, pairs);
  // Without a start/end id there is no word branch to resolve.
  if (o.word_sos_eos != 0) {
    resolve_stack(table, true, Direction::kSingle, true);
    resolve_stack(table, true, Direction::kLeft, pairs);
    resolve_stack(table, true, Direction::kRight, pairs);
  }
  // The table is local to the constructor, so its status is copied out here, after the last lookup
  // that could add to it.
  problem_ = table.problem();
}

// Fills one stack by tensor name and expected shape. Sizes the options leave open are read from a
// tensor already found and then demanded of those that depend on it, which fixes the lookup order:
// embedding before output layer, first feed-forward weight before its bias and the second weight.
void Decoder::resolve_stack(WeightTable& table, bool word_branch, Direction direction, bool required) {
  Stack& s = stacks_[word_branch ? 1 : 0][static_cast<int>(direction)];
  // The embedding stands for the whole optional stack: without it the stack stays unresolved, but
  // once it is found the remaining tensors are looked up as for a required stack.
  if (!required && !table.has(s.base + "embed.0.weight")) return;
  const size_t d = options_.output_size > 0 ? static_cast<size_t>(options_.output_size) : 0;
  const size_t units = word_branch ? options_.word_units : options_.phone_units;
  // With units set to 0 any number of rows is accepted, and the vocabulary size then comes from
  // the tensor itself.
  s.embed = table.get(s.base + "embed.0.weight", {units == 0 ? kAnySize : units, d});
  s.vocab = s.embed != nullptr ? s.embed->shape()[0] : units;
  const int64_t blocks = word_branch ? options_.word_num_blocks : options_.phone_num_blocks;
  s.layers.assign(blocks > 0 ? static_cast<size_t>(blocks) : 0, LayerWeights());
  // An input size of 0 selects the one-dimensional weight of a layer norm: (256, 0) asks for a
  // weight of shape (256), while (256, 2048) asks for a (256, 2048) matrix. The bias has the
  // output size in both cases.
  auto pair = [&](const std::string& name, size_t out, size_t in) {
    if (in == 0) return LinearWeights{table.get(name + ".weight", {out}), table.get(name + ".bias", {out})};
    return LinearWeights{table.get(name + ".weight", {out, in}), table.get(name + ".bias", {out})};
  };
  for (size_t n = 0; n < s.layers.size(); ++n) {
    const std::string p = s.base + "decoders." + std::to_string(n) + ".";
    LayerWeights& w = s.layers[n];
    w.norm1 = pair(p + "norm1", d, 0);
    w.norm2 = pair(p + "norm2", d, 0);
    w.norm3 = pair(p + "norm3", d, 0);
    w.self_q = pair(p + "self_attn.linear_q", d, d);
    w.self_k = pair(p + "self_attn.linear_k", d, d);
    w.self_v = pair(p + "self_attn.linear_v", d, d);
    w.self_out = pair(p + "self_attn.linear_out", d, d);
    w.src_q = pair(p + "src_attn.linear_q", d, d);
    w.src_k = pair(p + "src_attn.linear_k", d, d);
    w.src_v = pair(p + "src_attn.linear_v", d, d);
    w.src_out = pair(p + "src_attn.linear_out", d, d);
    // The inner width is no option. A (2048, 256) weight here sets it to 2048, so the bias must
    // have 2048 values and w_2 must be (256, 2048).
    w.ff_1.weight = table.get(p + "feed_forward.w_1.weight", {kAnySize, d});
    const size_t inner = w.ff_1.weight != nullptr ? w.ff_1.weight->shape()[0] : kAnySize;
    w.ff_1.bias = table.get(p + "feed_forward.w_1.bias", {inner});
    w.ff_2 = pair(p + "feed_forward.w_2", d, inner);
  }
  s.after_norm = pair(s.base + "after_norm", d, 0);
  s.output = pair(s.base + "output_layer", s.vocab == 0 ? kAnySize : s.vocab, d);
  const int64_t eos = word_branch ? options_.word_sos_eos : options_.phone_sos_eos;
  // The id has to name a row of the embedding: with 5000 units, 0 to 4999 pass and 5000 is
  // refused. An unknown vocabulary size of 0 skips the check.
  if (s.vocab > 0 && (eos < 0 || static_cast<size_t>(eos) >= s.vocab)) {
    table.problem().set(pev::kErrBadShape, std::string(pev::msg::kNetworkSetting) + "start/end id " +
                                               std::to_string(eos) + " outside the " + std::to_string(s.vocab) +
                                               " units of " + s.base);
  }
  // Set even when a lookup above recorded a problem, so this flag alone does not mean the stack is
  // usable; readers must test problem_ as well.
  s.present = true;
}

const Decoder::Stack& Decoder::stack(bool word_branch, Direction direction) const {
  return stacks_[word_branch ? 1 : 0][static_cast<int>(direction)];
}

bool Decoder::has_stack(bool word_branch, Direction direction) const {
  return problem_.ok() && stack(word_branch, direction).present;
}

// Looks up the ids, held as floats in (1, N, L), one hypothesis at a time and gathers the vectors
// in (N, L, D). ys is swapped only after the last row succeeds, so a failure leaves the ids
// intact.
int Decoder::decoder_embedding(Tensor* ys, const Tensor* table) const {
  const size_t n = ys->shape()[1], l = ys->shape()[2], dt = table->cols();
  Tensor out(std::vector<size_t>{n, l, dt});
  Tensor row;
  for (size_t i = 0; i < n; ++i) {
    // ops::embedding replaces the ids in row with their vectors, so the shape has to be set back
    // to L ids before the next hypothesis is copied in.
    row.auto_resize({1, 1, l});
    std::memcpy(row.data(), ys->data() + i * l, l * sizeof(float));
    const int rc = ops::embedding(&row, table);
    if (rc != 0) return log_error(err_logger_, "[nnet::decoder::decoder_embedding] embedding error : {}", rc), rc;
    std::memcpy(out.data() + i * l * dt, row.data(), l * dt * sizeof(float));
  }
  swap(ys, &out);
  return pev::kOk;
}

// Computes x * isqrt(D) + positions in place. The position rows depend only on L and D, so the N
// hypotheses share one set.
int Decoder::positional_encoding(Tensor* x) const {
  const size_t l = x->shape()[1], d = static_cast<size_t>(options_.output_size);
  // The limit itself is refused: with max_len 5000 the longest accepted sequence has 4999 tokens.
  if (l >= static_cast<size_t>(options_.max_len)) {
    log_error(err_logger_, "[nnet::decoder::positional_encoding] input shape error : {}", pev::kErrTooManyFrames);
    return pev::kErrTooManyFrames;
  }
  Tensor pe;
  const char* step = "";
  int rc = sinusoid_rows(&pe, 0, l, d, &step);
  if (rc != 0) return log_error(err_logger_, "[nnet::decoder::positional_encoding] {} error : {}", step, rc), rc;
  // The integer part of sqrt(D): 16 for 256, 22 for 512.
  rc = ops::scale(x, static_cast<float>(isqrt(d)), 0.0f);
  if (rc != 0) return log_error(err_logger_, "[nnet::decoder::positional_encoding] scale for dst error : {}", rc), rc;
  rc = ops::elem_add(x, &pe);
  if (rc != 0) {
    return log_error(err_logger_, "[nnet::decoder::positional_encoding] elem add for dst error : {}", rc), rc;
  }
  rc = ops::dropout(x, options_.dropout_rate);
  if (rc != 0) return log_error(err_logger_, "[nnet::decoder::positional_encoding] dropout for dst error : {}", rc), rc;
  return pev::kOk;
}

// Builds a (1, L, L) mask in which row r shows columns 0 to r. For L = 3 the rows are 1 0 0, 1 1 0
// and 1 1 1. The matrix stays two-dimensional until tril has run and only then gains the leading
// dimension.
int Decoder::subsequent_mask(Tensor* out, size_t length) const {
  out->resize(length, length);
  int rc = ops::set_all(out, 1.0f);
  if (rc != 0) return log_error(err_logger_, "[nnet::decoder::subsequent_mask] set_all error : {}", rc), rc;
  rc = ops::tril(out);
  out->reshape(std::vector<size_t>{1, length, length});
  return rc;
}

// Widens the padding masks (N, 1, L) to (N, L, L) by repeating the row of each hypothesis L times,
// then combines them with the causal mask. With L = 3 and a length of 2, the padding row 1 1 0
// gives 1 0 0, 1 1 0 and 1 1 0. The target is left unchanged when the causal mask does not consist
// of whole L by L blocks.
int Decoder::tensor_and(Tensor* target, const Tensor& causal) {
  const size_t n = target->shape()[0], l = target->cols();
  const size_t block = l * l;
  if (causal.size() == 0 || block == 0 || causal.size() % block != 0) return pev::kErrBadShape;
  const size_t blocks = causal.size() / block;
  Tensor wide(std::vector<size_t>{n, l, l});
  for (size_t i = 0; i < n; ++i) {
    for (size_t r = 0; r < l; ++r)
      std::memcpy(wide.data() + (i * l + r) * l, target->data() + i * l, l * sizeof(float));
    // The modulo lets one causal block serve the whole batch: with a single block, i % 1 is 0 for
    // each hypothesis.
    const float* c = causal.data() + (i % blocks) * block;
    float* w = wide.data() + i * block;
    // Equal and non-zero is a logical AND only while both masks use the same value, here 1, for
    // visible positions.
    for (size_t j = 0; j < block; ++j) w[j] = (w[j] == c[j] && w[j] != 0.0f) ? w[j] : 0.0f;
  }
  swap(target, &wide);
  return pev::kOk;
}

// Scaled dot-product attention with the heads as a separate dimension. Queries become (U, H, Tq,
// dk) and keys (Uk, H, dk, Tk), so one matmul gives scores (U, H, Tq, Tk); the weighted values are
// then merged back to (U, Tq, D) and projected into out. The mask is (m0, m1, Tk), non-zero where
// a key is visible.
int Decoder::multi_headed_attention(Tensor* out, const Tensor& query, const Tensor& key, const Tensor& value,
                                    const Tensor& mask, size_t layer, const Attention& w) const {
  const size_t d = static_cast<size_t>(options_.output_size), h = static_cast<size_t>(options_.attention_heads);
  // Keys and values keep their own batch size: a memory shared by every
  // hypothesis (first dimension 1) is projected once and broadcast.
  const size_t dk = d / h, u = query.shape()[0], uk = key.shape()[0], uv = value.shape()[0];
  Tensor q, k, v, qt, kt, vt, scores;
  const char* failed = nullptr;
  int rc = ops::linear(&q, &query, w.q->weight, w.q->bias);
  if (rc != 0) failed = "linear_q";
  if (rc == 0) {
    // The sequence length is derived from the size: 2 hypotheses of 7 tokens with D = 256 hold
    // 3584 values, and 3584 / 512 = 7.
    q.reshape(std::vector<size_t>{u, q.size() / (u * d), h, dk});
    if ((rc = ops::transpose(&qt, &q, {0, 2, 1, 3})) != 0) failed = "transpose query";
  }
  if (rc == 0 && (rc = ops::linear(&k, &key, w.k->weight, w.k->bias)) != 0) failed = "linear_k";
  if (rc == 0) {
    k.reshape(std::vector<size_t>{uk, k.size() / (uk * d), h, dk});
    // Unlike queries and values, the keys end with (dk, Tk). They are thus already transposed for
    // the product with the queries.
    if ((rc = ops::transpose(&kt, &k, {0, 2, 3, 1})) != 0) failed = "transpose key";
  }
  if (rc == 0 && (rc = ops::linear(&v, &value, w.v->weight, w.v->bias)) != 0) failed = "linear_v";
  if (rc == 0) {
    v.reshape(std::vector<size_t>{uv, v.size() / (uv * d), h, dk});
    if ((rc = ops::transpose(&vt, &v, {0, 2, 1, 3})) != 0) failed = "transpose value";
  }
  if (rc != 0) {
    log_error(err_logger_, "[nnet::decoder::forward_qkv] layer {} {} error : {}", layer, failed, rc);
    log_error(err_logger_, "[nnet::decoder::multi_headed_attention] layer {} forward_qkv error : {}", layer, rc);
    return rc;
  }
  rc = ops::matmul(&scores, &qt, &kt);
  if (rc != 0) {
    return log_error(err_logger_, "[nnet::decoder::multi_headed_attention] layer {} matmul error : {}", layer, rc), rc;
  }
  // 1 / the integer part of sqrt(D / H): 1/8 for 256 and 4 heads.
  rc = ops::scale(&scores, 1.0f / static_cast<float>(isqrt(dk)), 0.0f);
  if (rc != 0) {
    return log_error(err_logger_, "[nnet::decoder::multi_headed_attention] layer {} scale error : {}", layer, rc), rc;
  }
  // Masked softmax, weighted sum, head merge and output projection.
  const char* step = nullptr;
  // The inversion below writes to this copy, because the caller passes the same mask to the
  // following layers.
  Tensor inv(mask);
  const size_t m0 = mask.dim() > 0 ? mask.shape()[0] : 0, m2 = mask.cols();
  // m0 and m2 are divisors in the reshape below, so zero has to be ruled out first.
  if (m0 == 0 || m2 == 0 || key.dim() != 3 || key.shape()[1] == 0) {
    // No key to attend to (an encoder output without frames).
    log_error(err_logger_, "[nnet::decoder::forward_attention] layer {} empty keys or mask : {}", layer,
              pev::kErrBadShape);
    return pev::kErrBadShape;
  }
  // Adds a head dimension of 1 for broadcasting: a self-attention mask (3, 5, 5) becomes (3, 1, 5,
  // 5), and a memory mask (1, 1, 40) becomes (1, 1, 1, 40), which also covers all query positions.
  inv.reshape(std::vector<size_t>{m0, 1, mask.size() / (m0 * m2), m2});
  for (size_t i = 0; i < inv.size(); ++i) inv.data()[i] = inv.data()[i] == 0.0f ? 1.0f : 0.0f;
  Tensor context, heads;
  // Hidden keys get the lowest finite float before the softmax, so they lose to any visible key
  // without bringing infinities into the scores.
  if ((rc = ops::masked_fill(&scores, &inv, std::numeric_limits<float>::lowest())) != 0) step = "first masked_fill";
  if (rc == 0 && (rc = ops::softmax(&scores)) != 0) step = "softmax";
  // Clears what the softmax left on hidden keys. This matters for a row with no visible key, such
  // as one of a hypothesis of length 0, whose weights would otherwise still be spread over hidden
  // positions.
  if (rc == 0 && (rc = ops::masked_fill(&scores, &inv, 0.0f)) != 0) step = "second masked_fill";
  if (rc == 0 && (rc = ops::dropout(&scores, options_.src_attention_dropout_rate)) != 0) step = "dropout";
  if (rc == 0 && (rc = ops::matmul(&context, &scores, &vt)) != 0) step = "matmul";
  if (rc == 0 && (rc = ops::transpose(&heads, &context, {0, 2, 1, 3})) != 0) step = "transpose";
  if (rc == 0) {
    // The batch size is that of the query, so keys and values may have a first dimension of 1 but
    // not a larger one than the query.
    heads.reshape(std::vector<size_t>{u, heads.size() / (u * d), d});
    if ((rc = ops::linear(out, &heads, w.out->weight, w.out->bias)) != 0) step = "linear";
  }
  if (rc != 0) {
    log_error(err_logger_, "[nnet::decoder::forward_attention] layer {} {} error : {}", layer, step, rc);
    log_error(err_logger_, "[nnet::decoder::multi_headed_attention] layer {} forward_attention error : {}", layer, rc);
  }
  return rc;
}

// Widens D to the inner size, applies relu and projects back to D. It works in place on x, unlike
// the attention methods, which write to a separate tensor; the caller relies on this difference.
int Decoder::positionwise_feed_forward(Tensor* x, const LayerWeights& w, size_t layer) const {
  const char* step = nullptr;
  int rc = ops::linear(x, w.ff_1.weight, w.ff_1.bias);
  if (rc != 0) step = "first linear";
  if (rc == 0 && (rc = ops::relu(x)) != 0) step = "relu";
  if (rc == 0 && (rc = ops::dropout(x, options_.dropout_rate)) != 0) step = "dropout";
  if (rc == 0 && (rc = ops::linear(x, w.ff_2.weight, w.ff_2.bias)) != 0) step = "second linear";
  if (rc != 0)
    log_error(err_logger_, "[nnet::decoder::positionwise_feed_forward] layer {} {} error : {}", layer, step, rc);
  return rc;
}

// Pre-norm layer: x += dropout(self_attention(norm1(x))), then the same with
// source attention over the memory and with the feed-forward block.
int Decoder::transformer_decoder_layer(Tensor* x, const Tensor& tgt_mask, const PrefixTree* tree, const Tensor& memory,
                                       const Tensor& memory_mask, size_t layer, const LayerWeights& w) const {
  const Attention self{&w.self_q, &w.self_k, &w.self_v, &w.self_out};
  const Attention src{&w.src_q, &w.src_k, &w.src_v, &w.src_out};
  const char* step = nullptr;
  Tensor residual, att;
  int rc = 0;
  for (int part = 0; part < 3 && rc == 0; ++part) {
    // The norm below overwrites x, so the unnormalised input is kept here for the addition at the
    // end of the part.
    residual = *x;
    const LinearWeights& norm = part == 0 ? w.norm1 : part == 1 ? w.norm2 : w.norm3;
    static const char* const kNorm[] = {"layer norm1", "layer norm2", "layer norm3"};
    static const char* const kBody[] = {"self attention", "src attention", "feed forward"};
    static const char* const kDrop[] = {"dropout for self attention", "dropout for src attention",
                                        "dropout for feed forward"};
    static const char* const kAdd[] = {"elem add after self attention", "elem add after src attention",
                                       "elem add after feed forward"};
    if ((rc = ops::layer_norm(x, norm.weight, norm.bias, 1e-12f)) != 0) {
      step = kNorm[part];
      break;
    }
    // With a prefix tree, self-attention takes its visibility from the tree and tgt_mask is not
    // read. Source attention and feed-forward are the same in both cases.
    if (part == 0 && tree != nullptr) {
      rc = tree_self_attention(&att, *x, *tree, layer, self);
    } else if (part == 0) {
      rc = multi_headed_attention(&att, *x, *x, *x, tgt_mask, layer, self);
    } else if (part == 1) {
      rc = multi_headed_attention(&att, *x, memory, memory, memory_mask, layer, src);
    } else {
      rc = positionwise_feed_forward(x, w, layer);
    }
    if (rc != 0) {
      step = kBody[part];
      break;
    }
    // Attention left its result in att, while the feed-forward part already has it in x. Swapping
    // in part 2 would bring back a stale attention tensor.
    if (part < 2) swap(x, &att);
    if ((rc = ops::dropout(x, options_.dropout_rate)) != 0) step = kDrop[part];
    if (rc == 0 && (rc = ops::elem_add(x, &residual)) != 0) step = kAdd[part];
  }
  if (rc != 0) {
    log_error(err_logger_, "[nnet::decoder::transformer_decoder_layer] layer {} {} error : {}", layer, step, rc);
  }
  return rc;
}

// Runs the whole network without a prefix tree. On success ys changes from ids (1, N, L) to scores
// (N, L, vocabulary), with no softmax applied; on failure it may hold an intermediate result.
int Decoder::decode_core(Tensor* ys, Direction direction, const Tensor& memory, const Tensor& memory_mask,
                         const std::vector<size_t>& lengths, bool word_branch) const {
  const Stack& s = stack(word_branch, direction);
  if (!s.present || !problem_.ok()) {
    log_error(err_logger_, "[nnet::decoder::decode] no usable {} stack : {}", s.base, pev::kErrNoResult);
    return pev::kErrNoResult;
  }
  // One length per hypothesis is required, since the padding loop below indexes lengths by
  // hypothesis.
  if (ys->dim() != 3 || ys->shape()[0] != 1 || lengths.size() != ys->shape()[1]) {
    log_error(err_logger_, "[nnet::decoder::decode] token tensor error : {}", pev::kErrBadShape);
    return pev::kErrBadShape;
  }
  const size_t n = ys->shape()[1], l = ys->shape()[2];
  Tensor tgt(std::vector<size_t>{n, 1, l});
  int rc = ops::set_all(&tgt, 1.0f);
  if (rc != 0) return log_error(err_logger_, "[nnet::decoder::decode] set all to tgt mask error : {}", rc), rc;
  // Hides the padding after each hypothesis: lengths 3 and 5 with L = 5 give 1 1 1 0 0 and 1 1 1 1
  // 1. A length above L simply hides nothing.
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = lengths[i]; j < l; ++j) tgt.data()[i * l + j] = 0.0f;
  }
  Tensor causal;
  rc = subsequent_mask(&causal, l);
  if (rc != 0) return log_error(err_logger_, "[nnet::decoder::decode] generate subsequent mask error : {}", rc), rc;
  rc = tensor_and(&tgt, causal);
  if (rc != 0) {
    return log_error(err_logger_, "[nnet::decoder::decode] tensor add for tgt mask and sub mask error : {}", rc), rc;
  }
  // From here ys holds vectors in the shape (N, L, D), so n and l had to be read from the id
  // tensor beforehand.
  rc = decoder_embedding(ys, s.embed);
  if (rc != 0) return log_error(err_logger_, "[nnet::decoder::decode] decoder embedding error : {}", rc), rc;
  rc = positional_encoding(ys);
  if (rc != 0) return log_error(err_logger_, "[nnet::decoder::decode] positional encoding error : {}", rc), rc;
  for (size_t i = 0; i < s.layers.size(); ++i) {
    rc = transformer_decoder_layer(ys, tgt, nullptr, memory, memory_mask, i, s.layers[i]);
    if (rc != 0) {
      return log_error(err_logger_, "[nnet::decoder::decode] transformer decoder layer {} error : {}", i, rc), rc;
    }
  }
  // The pre-norm layers end with a residual sum that is not normalised, so the output projection
  // needs this extra norm.
  rc = ops::layer_norm(ys, s.after_norm.weight, s.after_norm.bias, 1e-12f);
  if (rc != 0) return log_error(err_logger_, "[nnet::decoder::decode] layer norm(after norm) error : {}", rc), rc;
  rc = ops::linear(ys, s.output.weight, s.output.bias);
  if (rc != 0) return log_error(err_logger_, "[nnet::decoder::decode] linear(output layer) error : {}", rc), rc;
  return pev::kOk;
}

}  // namespace d2azer

// Attention rescoring of a branch's N-best list: the padded batch (padding,
// tiling, one or two stacks) and the prefix-tree pass with the score mix.
#include <cmath>
#include <cstring>
#include <limits>

#include "recogniser/net/decoder.h"
#include "recogniser/net/net_log.h"
#include "tools/common/status.h"
#include "tools/ops/ops.h"

namespace d2azer {

namespace ops = vorozeruduv::nuvex;
using detail::log_error;

// Pads hyps itself, not a copy, so the caller's rows come back grown to the longest length. With
// pad -1, {1, 2, 3}, {4}, {} become 1 2 3, 4 -1 -1 and -1 -1 -1 in a tensor of shape (1, 3, 3); an
// empty list gives (1, 0, 0).
int Decoder::pad_sequence(Tensor* out, std::vector<std::vector<float>>& hyps, float pad) {
  size_t longest = 0;
  for (const auto& h : hyps) longest = std::max(longest, h.size());
  for (auto& h : hyps) h.resize(longest, pad);
  out->auto_resize({1, hyps.size(), longest});
  for (size_t i = 0; i < hyps.size(); ++i) {
    // With nothing to copy the vectors may hold null pointers, which memcpy must not be given even
    // for zero bytes.
    if (longest > 0) std::memcpy(out->data() + i * longest, hyps[i].data(), longest * sizeof(float));
  }
  return pev::kOk;
}

int Decoder::pad_sequence(Tensor* left, Tensor* right, std::vector<std::vector<float>>& hyps, float pad) {
  std::vector<std::vector<float>> reversed(hyps.size());
  // The reversed rows must be taken before the left call pads hyps in place; afterwards {4} would
  // reverse to -1 -1 4 instead of starting with its token.
  for (size_t i = 0; i < hyps.size(); ++i) reversed[i].assign(hyps[i].rbegin(), hyps[i].rend());
  pad_sequence(left, hyps, pad);
  return pad_sequence(right, reversed, pad);
}

// Refuses a null tensor, one without dimensions and one whose first dimension is not 1. A tensor
// already tiled to two or more copies therefore cannot be tiled again, and callers need a fresh
// one for each pass.
int Decoder::repeat(Tensor* x, size_t n) {
  if (x == nullptr || x->dim() == 0 || x->shape()[0] != 1) return pev::kErrDimMismatch;
  const size_t item = x->size();
  std::vector<size_t> shape = x->shape();
  shape[0] = n;
  Tensor tiled(shape);
  for (size_t i = 0; i < n; ++i) {
    if (item > 0) std::memcpy(tiled.data() + i * item, x->data(), item * sizeof(float));
  }
  // The copies are read from x up to here, so it is replaced only once the tiled tensor is
  // complete.
  swap(x, &tiled);
  return pev::kOk;
}

// Token ids must name rows of the stack's vocabulary: they index the
// embedding table and the scores.
int Decoder::check_tokens(const std::vector<std::vector<float>>& hyps, bool word_branch, Direction direction) const {
  if (!has_stack(word_branch, direction)) {
    log_error(err_logger_, "[nnet::decoder::decode] no usable {} stack : {}", stack(word_branch, direction).base,
              pev::kErrNoResult);
    return pev::kErrNoResult;
  }
  const size_t vocab = stack(word_branch, direction).vocab;
  for (const auto& h : hyps) {
    for (float id : h) {
      // The range test is written as a negation so that NaN, for which both comparisons are false,
      // is refused too. With 5 units, id 4 passes and id 5 does not.
      if (!(id >= 0.0f && id < static_cast<float>(vocab))) {
        log_error(err_logger_, "[nnet::decoder::decode] token id {} outside the {} units of the branch : {}", id, vocab,
                  pev::kErrAllOov);
        return pev::kErrAllOov;
      }
    }
  }
  return pev::kOk;
}

// Tiles the encoder output over the n hypotheses and builds the all-ones
// memory mask (n, 1, T).
int Decoder::prepare(Tensor* encoder_out, size_t n, Tensor* memory_mask) const {
  // The conditional keeps repeat from seeing a tensor without exactly three dimensions; repeat
  // then insists on a first dimension of 1.
  int rc = encoder_out == nullptr || encoder_out->dim() != 3 ? pev::kErrDimMismatch : repeat(encoder_out, n);
  if (rc != 0) return log_error(err_logger_, "[nnet::decoder::decode] repeat encoder result error : {}", rc), rc;
  // Tiling changed the first dimension alone, so index 1 is still the frame count T.
  memory_mask->auto_resize({n, 1, encoder_out->shape()[1]});
  rc = ops::set_all(memory_mask, 1.0f);
  if (rc != 0) return log_error(err_logger_, "[nnet::decoder::decode] set all to encoder mask error : {}", rc), rc;
  return pev::kOk;
}

// The list is taken by value because padding alters it, and the unnamed score argument is not
// read. On success out holds logits (N, L, V), with L one more than the longest hypothesis. For a
// lone hypothesis with a beam other than 1 the call returns success and leaves out as it was.
int Decoder::decode(Tensor* out, Tensor* encoder_out, std::vector<std::vector<float>> hyps, const std::vector<float>&,
                    bool word_branch) const {
  const size_t n = hyps.size();
  // Every list of two or more hypotheses is rescored, whether or not the
  // search filled its beam; a single one needs no decoder unless the beam is 1.
  if (n == 0) return pev::kErrBeamSize;
  if (n == 1 && options_.beam_size != 1) return pev::kOk;
  int rc = check_tokens(hyps, word_branch, Direction::kSingle);
  if (rc != 0) return rc;
  const int64_t eos = word_branch ? options_.word_sos_eos : options_.phone_sos_eos;
  std::vector<size_t> lengths;
  // Lengths count the start symbol as well, and must be taken before pad_sequence makes every row
  // equally long.
  for (const auto& h : hyps) lengths.push_back(h.size() + 1);
  Tensor ys, mask;
  pad_sequence(&ys, hyps, -1.0f);
  // Start and end share one id. With eos 2 the hypothesis [1] is read as [2, 1], and an empty one
  // beside it as [2, 2] once the padding is replaced.
  rc = ops::padding(&ys, {1}, static_cast<float>(eos));
  if (rc != 0) return log_error(err_logger_, "[nnet::decoder::decode] add sos error : {}", rc), rc;
  for (size_t i = 0; i < ys.size(); ++i) {
    // check_tokens has refused negative ids, so a -1 found here can only be padding.
    if (ys.data()[i] == -1.0f) ys.data()[i] = static_cast<float>(eos);
  }
  // Every hypothesis attends to the same encoder output: the stack projects
  // it once. The caller's tensor is still tiled.
  const Tensor shared = encoder_out != nullptr ? *encoder_out : Tensor();
  // prepare replaces the caller's tensor with the tiled one, so the untiled copy has to exist by
  // now. A null encoder_out made that copy empty and is refused here.
  if ((rc = prepare(encoder_out, n, &mask)) != 0) return rc;
  rc = decode_core(&ys, Direction::kSingle, shared, mask, lengths, word_branch);
  if (rc == 0) swap(out, &ys);
  return rc;
}

// The same steps as the single-stack decode, run on the hypotheses as given and reversed: [3, 4,
// 5] goes to the left stack and [5, 4, 3] to the right. Reversing keeps the length, so one set of
// lengths and one memory mask serve both passes.
int Decoder::decode(Tensor* left, Tensor* right, Tensor* encoder_out, std::vector<std::vector<float>> hyps,
                    const std::vector<float>&, bool word_branch) const {
  const size_t n = hyps.size();
  if (n == 0) return pev::kErrBeamSize;
  if (n == 1 && options_.beam_size != 1) return pev::kOk;
  int rc = check_tokens(hyps, word_branch, Direction::kLeft);
  if (rc == 0) rc = check_tokens(hyps, word_branch, Direction::kRight);
  if (rc != 0) return rc;
  const int64_t eos = word_branch ? options_.word_sos_eos : options_.phone_sos_eos;
  std::vector<size_t> lengths;
  for (const auto& h : hyps) lengths.push_back(h.size() + 1);
  Tensor l, r, mask;
  pad_sequence(&l, &r, hyps, -1.0f);
  rc = ops::padding(&l, {1}, static_cast<float>(eos));
  if (rc == 0) rc = ops::padding(&r, {1}, static_cast<float>(eos));
  if (rc != 0) return log_error(err_logger_, "[nnet::decoder::decode] add sos error : {}", rc), rc;
  // Both have their padding at the same places.
  for (size_t i = 0; i < l.size(); ++i) {
    if (l.data()[i] == -1.0f) l.data()[i] = r.data()[i] = static_cast<float>(eos);
  }
  const Tensor shared = encoder_out != nullptr ? *encoder_out : Tensor();
  if ((rc = prepare(encoder_out, n, &mask)) != 0) return rc;
  rc = decode_core(&l, Direction::kLeft, shared, mask, lengths, word_branch);
  if (rc != 0) return log_error(err_logger_, "[nnet::decoder::decode] left decode error : {}", rc), rc;
  rc = decode_core(&r, Direction::kRight, shared, mask, lengths, word_branch);
  if (rc != 0) return log_error(err_logger_, "[nnet::decoder::decode] right decode error : {}", rc), rc;
  // Both outputs are written only after both passes have succeeded, so a failure on the right
  // leaves left untouched too.
  swap(left, &l);
  swap(right, &r);
  return pev::kOk;
}

// Attention score of hypothesis i: its token log-probabilities in order,
// then the end symbol after the last token; with a reverse weight mixed with
// the right stack, which reads token j after the n - 1 - j tokens that follow
// it.
float Decoder::hypothesis_score(const Tensor& left, const PrefixTree& left_tree, const Tensor* right,
                                const PrefixTree* right_tree, size_t i, const std::vector<float>& hyp, float r,
                                int64_t eos) {
  // path[i] has n + 1 nodes beginning with the root, and node lp[j] has read j tokens, so its row
  // predicts token j. For [1, 2, 3] with path 0 1 2 3, token 1 is read at node 0, token 3 at node
  // 2 and the end symbol at node 3.
  const size_t v = left.cols(), n = hyp.size(), e = static_cast<size_t>(eos);
  auto at = [v](const Tensor& t, size_t node, size_t token) { return t.data()[node * v + token]; };
  const std::vector<size_t>& lp = left_tree.path[i];
  float a = 0.0f;
  for (size_t j = 0; j < n; ++j) a += at(left, lp[j], static_cast<size_t>(hyp[j]));
  a += at(left, lp[n], e);
  float b = 0.0f;
  if (r != 0.0f && right != nullptr && right_tree != nullptr) {
    const std::vector<size_t>& rp = right_tree->path[i];
    // For n = 3 the first token is read at rp[2], after the last two, and the last token at the
    // root rp[0].
    for (size_t j = 0; j < n; ++j) b += at(*right, rp[n - 1 - j], static_cast<size_t>(hyp[j]));
    b += at(*right, rp[n], e);
  }
  return (1.0f - r) * a + r * b;
}

int Decoder::attention_scores(float r, const Tensor& encoder_out, const std::vector<std::vector<float>>& hyps,
                              bool word_branch, std::vector<float>& scores) const {
  // Without a reverse weight the branch's single stack does the scoring; otherwise the left and
  // right pair does, and both are checked before any decoding starts.
  const Direction first = r != 0.0f ? Direction::kLeft : Direction::kSingle;
  int rc = check_tokens(hyps, word_branch, first);
  if (rc == 0 && r != 0.0f) rc = check_tokens(hyps, word_branch, Direction::kRight);
  if (rc != 0) return rc;
  if (encoder_out.dim() != 3 || encoder_out.shape()[0] != 1) {
    log_error(err_logger_, "[nnet::decoder::decode] repeat encoder result error : {}", pev::kErrDimMismatch);
    return pev::kErrDimMismatch;
  }
  const int64_t eos = word_branch ? options_.word_sos_eos : options_.phone_sos_eos;
  const PrefixTree left = PrefixTree::build(hyps, static_cast<float>(eos), false);
  PrefixTree right;
  Tensor lt, rt;
  rc = decode_tree(&lt, left, first, encoder_out, word_branch);
  if (rc != 0 && r != 0.0f) log_error(err_logger_, "[nnet::decoder::decode] left decode error : {}", rc);
  if (rc == 0 && r != 0.0f) {
    // Built from the reversed hypotheses, so here common endings share nodes where the left tree
    // shares common beginnings.
    right = PrefixTree::build(hyps, static_cast<float>(eos), true);
    rc = decode_tree(&rt, right, Direction::kRight, encoder_out, word_branch);
    if (rc != 0) log_error(err_logger_, "[nnet::decoder::decode] right decode error : {}", rc);
  }
  if (rc != 0) return rc;
  // scores is first touched here, after every pass has succeeded, and keeps its old content on an
  // error.
  scores.resize(hyps.size());
  for (size_t i = 0; i < hyps.size(); ++i) {
    scores[i] = hypothesis_score(lt, left, r != 0.0f ? &rt : nullptr, r != 0.0f ? &right : nullptr, i, hyps[i], r, eos);
  }
  return pev::kOk;
}

// Writes best only on success, either as 0 for a lone hypothesis or from the mixed scores.
int Decoder::process(float reverse_weight, Tensor* encoder_out, std::vector<std::vector<float>> hyps,
                     std::vector<float>& ctc_scores, float hotword_weight, size_t& best, bool word_branch) const {
  const float m = word_branch ? options_.word_lm_weight : options_.phone_lm_weight;
  const float r = reverse_weight, h = hotword_weight, c = options_.ctc_weight;
  // The count check comes first: an empty list with scores is a bad shape, and an empty list
  // without scores a beam size error.
  int rc = ctc_scores.size() == hyps.size() ? pev::kOk : pev::kErrBadShape;
  if (rc == 0 && hyps.empty()) rc = pev::kErrBeamSize;
  // A single hypothesis is chosen without a decoder pass unless the beam is 1.
  const bool alone = hyps.size() == 1 && options_.beam_size != 1;
  std::vector<float> attention;
  const Tensor none;
  if (rc == 0 && !alone) rc = attention_scores(r, encoder_out ? *encoder_out : none, hyps, word_branch, attention);
  // The caller's encoder output ends tiled over the list, as the padded
  // batch leaves it.
  Tensor unused;
  // Must follow attention_scores, which accepts only an encoder output with a first dimension of
  // 1.
  if (rc == 0 && !alone) rc = prepare(encoder_out, hyps.size(), &unused);
  if (rc != 0) return log_error(err_logger_, "[nnet::decoder::process] decoder part error : {}", rc), rc;
  if (alone) {
    best = 0;
    return pev::kOk;
  }
  float best_score = std::numeric_limits<float>::lowest();
  bool chosen = false;
  for (size_t i = 0; i < hyps.size(); ++i) {
    const float a = attention[i];
    float score;
    if (h == 0.0f && m == 0.0f) {
      // Reached only when both weights are zero; the CTC share is then a fixed half and ctc_weight
      // plays no part. An attention score of -2 and a CTC score of -4 give -4.
      score = static_cast<float>(static_cast<double>(a) + 0.5 * static_cast<double>(ctc_scores[i]));
    } else {
      // Here the CTC score counts in full and the attention score by what the two weights leave: 1
      // - 0.5 - 0.3 = 0.2. The hot word weight only selects this branch; its size does not enter
      // the score.
      const float weight = (1.0f - m) - c;
      const float product = a * weight;
      score = product + ctc_scores[i];
    }
    // The strict comparison keeps the earlier of two equal scores. It is false for NaN, and for
    // -inf against the lowest finite float, so such scores are never chosen.
    if (score > best_score) {
      best_score = score;
      best = i;
      chosen = true;
    }
  }
  if (!chosen) {
    // Every score NaN or -inf: keep the search's own best.
    best = 0;
    if (logger_)
      logger_->warn("[nnet::decoder::process] no finite score among {} hypotheses, first one kept", hyps.size());
  }
  return pev::kOk;
}

}  // namespace d2azer

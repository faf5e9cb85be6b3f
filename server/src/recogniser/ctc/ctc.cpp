/*
 * Turns encoder output into N-best prefixes. CTC::process checks the tensor, project maps the
 * frames past state.consumed to unit log-probabilities, and search passes them row by row to a
 * FrameSearch and publishes the lists at the end. These methods are const: what changes during a
 * search lives in the caller's CtcState, whose work buffers are reused from call to call. The
 * consumed count moves only after the projection has succeeded, so a failed chunk is taken up
 * again by the next call.
 */
#include "recogniser/ctc/ctc.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "core/lang.h"
#include "recogniser/ctc/search.h"
#include "tools/common/status.h"
#include "tools/ops/ops.h"

namespace d2azer {

namespace nv = vorozeruduv::nuvex;

// Copies values unchecked; the CTC constructor runs validate() on them.
CtcOptions CtcOptions::from_option(const pev::Option& o) {
  CtcOptions c;
  c.beam_size = o.model_beam_size;
  c.skip_frame_threshold = o.ctc_skip_frame_threshold;
  c.ctc_weight = o.model_ctc_weight;
  c.phoneme_ctc_weight = o.model_phoneme_ctc_weight;
  c.phone_lm_weight = o.phone_lm_weight;
  c.phoneme_lm_weight = o.phone_phoneme_lm_weight;
  c.word_lm_weight = o.word_lm_weight;
  // The braces fill HotwordBoost by position, so this order must follow its declaration: plus_1,
  // plus_2, mul_1, mul_2.
  c.phone_hotword = {o.phone_hotwords_plus_1, o.phone_hotwords_plus_2, o.phone_hotwords_mul_1, o.phone_hotwords_mul_2};
  c.phoneme_hotword = {o.phone_phoneme_hotwords_plus_1, o.phone_phoneme_hotwords_plus_2, o.phone_phoneme_hotwords_mul_1,
                       o.phone_phoneme_hotwords_mul_2};
  c.word_hotword = {o.word_hotwords_plus_1, o.word_hotwords_plus_2, o.word_hotwords_mul_1, o.word_hotwords_mul_2};
  return c;
}

// The beam is later cast to size_t, where -1 would become the largest possible width.
std::vector<std::string> CtcOptions::validate() {
  std::vector<std::string> fixes;
  if (beam_size < 1) {
    fixes.push_back("model-beam-size " + std::to_string(beam_size) + " is below 1; using 10");
    beam_size = 10;
  }
  return fixes;
}

// When neither value ranks ahead, the lower id wins: (3, -1.0) comes before (5, -1.0). Distinct
// ids therefore never tie, which keeps the order repeatable.
bool topkCompare(const std::pair<int, float>& a, const std::pair<int, float>& b) {
  if (PrefixScoreCompare(a.second, b.second)) return true;
  return !PrefixScoreCompare(b.second, a.second) && a.first < b.first;
}

void CtcState::reset(const MNode* root, const std::vector<uint64_t>* ids) {
  consumed = 0;
  posteriors = nv::Tensor();
  // The lists' storage goes back to the pools for the next utterance.
  for (Prefix& p : nbest) work.prefix_pool.push_back(std::move(p));
  for (std::vector<int>& t : nbest_times) work.times_pool.push_back(std::move(t));
  // The elements were moved from above, so only empty shells are dropped here.
  nbest.clear();
  nbest_scores.clear();
  nbest_times.clear();
  time_step = 0;
  trie_root = root;
  root_ids = ids;
  // The root pointer is only borrowed, so a rebuilt trie needs another reset before the next
  // search. The language-model binding in work survives, which spares a rebuild per utterance.
  beam.seed(root);
}

CTC::CTC(const nv::Model* model, const NgramModels* ngram_models, const std::vector<std::string>* phone_units,
         const std::vector<std::string>* word_units, CtcOptions options, pev::Logger info_logger,
         pev::Logger error_logger)
    : model_(model),
      ngram_models_(ngram_models != nullptr ? *ngram_models : NgramModels()),
      phone_units_(phone_units),
      word_units_(word_units),
      options_(std::move(options)),
      info_logger_(std::move(info_logger)),
      error_logger_(std::move(error_logger)) {
  for (const std::string& fix : options_.validate()) {
    if (error_logger_) error_logger_->error("[nnet::ctc] {}", fix);
  }
  // Kept as a logarithm because projected frames are log-probabilities: 0.99 becomes about
  // -0.01005.
  log_skip_threshold_ = std::log(options_.skip_frame_threshold);
}

// With k = 2 and the frame {-1, -3, -0.5}, the list is ids {0, 1} after two units; unit 2 beats
// -3, moves unit 0 down a place and leaves {2, 0}. Both output arrays need room for the lowered k.
void CTC::topk(float* scores, int* ids, int& k, const float* frame, size_t n) {
  // A negative k is raised to 0 before the unsigned cast, which would otherwise make it huge.
  k = static_cast<int>(std::min<size_t>(static_cast<size_t>(std::max(k, 0)), n));
  if (k == 0) return;
  // Insertion into a sorted list of k. Once the list is full a unit must
  // beat its last number outright (a later index loses a tie, NaN never
  // wins), so most units fail one comparison.
  int filled = 0;
  for (size_t i = 0; i < n; ++i) {
    const std::pair<int, float> cand(static_cast<int>(i), frame[i]);
    // A comparison with a NaN in the last place is false for every number, so in that case
    // topkCompare decides whether the unit gets in.
    if (filled == k && !(frame[i] > scores[k - 1]) &&
        (!std::isnan(scores[k - 1]) || !topkCompare(cand, {ids[k - 1], scores[k - 1]}))) {
      continue;
    }
    // A full list starts at its last slot, which overwrites the entry that drops out.
    int j = filled < k ? filled++ : k - 1;
    for (; j > 0 && topkCompare(cand, {ids[j - 1], scores[j - 1]}); --j) {
      ids[j] = ids[j - 1];
      scores[j] = scores[j - 1];
    }
    ids[j] = cand.first;
    scores[j] = cand.second;
  }
}

int CTC::project(const nv::Tensor& encoder_out, size_t first, CtcState& state, bool word_branch) const {
  CtcWork& w = state.work;
  // The subtraction is unsigned; process has already made sure that first does not exceed the
  // frame count.
  const size_t n = encoder_out.shape()[1] - first, dim = encoder_out.shape()[2];
  w.frames.auto_resize({1, n, dim});
  // With a batch of one the frames lie row after row: for first = 10 and 16 frames of width 256,
  // six rows are copied from float 2560 on.
  std::memcpy(w.frames.data(), encoder_out.data() + first * dim, n * dim * sizeof(float));
  const nv::Tensor* weight = model_ ? (*model_)[word_branch ? "ctc_word.ctc_lo.weight" : "ctc.ctc_lo.weight"] : nullptr;
  const nv::Tensor* bias = model_ ? (*model_)[word_branch ? "ctc_word.ctc_lo.bias" : "ctc.ctc_lo.bias"] : nullptr;
  int rc = nv::linear(&w.logits, &w.frames, weight, bias);
  // An empty projection must fail here, since search would reject zero units only after consumed
  // had moved.
  if (rc == 0 && w.logits.cols() == 0) rc = pev::kErrBadShape;
  if (rc != 0) {
    if (error_logger_) error_logger_->error("[nnet::ctc] projection error {}", rc);
    return rc;
  }
  if (!word_branch) {
    // Posteriors in a buffer kept from call to call.
    w.probs.auto_resize(w.logits.shape());
    // The copy has to be taken before log_softmax overwrites the logits in place.
    std::memcpy(w.probs.data(), w.logits.data(), w.logits.size() * sizeof(float));
  }
  if (!word_branch && (rc = nv::softmax(&w.probs)) != 0) {
    if (error_logger_) error_logger_->error("[nnet::ctc] softmax error");
    return rc;
  }
  if ((rc = nv::log_softmax(&w.logits)) != 0) {
    if (error_logger_) error_logger_->error("[nnet::ctc] log_softmax error");
    return rc;
  }
  if (word_branch) return 0;
  // The last step that can fail: the posterior store grows only together
  // with the consumed count.
  if (state.posteriors.size() == 0) {
    state.posteriors = w.probs;
  } else if ((rc = nv::concat(&state.posteriors, &w.probs, 1)) != 0) {
    // Axis 1 is the frame axis: [1, 10, V] and [1, 6, V] join to [1, 16, V].
    if (error_logger_) error_logger_->error("[nnet::ctc] concat error");
    return rc;
  }
  return 0;
}

namespace {

// CTC::lm_weight makes the same test; the two must agree, or the boosts and the n-gram weight
// would follow different modes.
bool zh_phoneme(const std::string& lang, const std::string& mode) {
  return mode == "phoneme" && pev::util::Lang::normalize(lang) == pev::kZhTag;
}

}  // namespace

int CTC::process(const nv::Tensor* encoder_out, CtcState& state, const CtcCall& call) const {
  // The tensor holds the utterance from its first frame, not just the new chunk: with consumed at
  // 32 and 48 frames given, 16 are searched. A shorter tensor than before would wrap the
  // subtraction below.
  if (encoder_out == nullptr || encoder_out->dim() != 3 || encoder_out->shape()[0] != 1 ||
      state.consumed > encoder_out->shape()[1]) {
    if (error_logger_) error_logger_->error("[nnet::ctc] encoder output does not fit the search state");
    return pev::kErrBadShape;
  }
  const size_t total = encoder_out->shape()[1];
  const size_t n = total - state.consumed;
  // Without new frames the earlier N-best lists stay as they are.
  if (n == 0) return 0;
  const int rc = project(*encoder_out, state.consumed, state, call.word_branch);
  if (rc != 0) return rc;
  state.consumed = total;
  const nv::Tensor& lp = state.work.logits;
  return search(lp.data(), n, lp.cols(), state, call);
}

BranchParams CTC::branch_params(const CtcCall& call) const {
  const bool zh = zh_phoneme(call.lang, call.mode);
  BranchParams bp;
  bp.beam = static_cast<size_t>(options_.beam_size);
  bp.log_skip_threshold = log_skip_threshold_;
  bp.ctc_weight = zh ? options_.phoneme_ctc_weight : options_.ctc_weight;
  bp.lm_weight = lm_weight(call.lang, call.mode, call.word_branch);
  // Null when no model applies, in which case search leaves out the n-gram binding.
  bp.lm = language_model(call.lm_key, bp.lm_weight);
  bp.word_branch = call.word_branch;
  // A zero (or non-finite) weight means no hot words: the boosts divide by it.
  const float hw = call.hotwords_weight;
  bp.hotwords = call.hotwords && hw != 0.0f && std::isfinite(hw);
  if (bp.hotwords) {
    const HotwordBoost& b =
        call.word_branch ? options_.word_hotword : (zh ? options_.phoneme_hotword : options_.phone_hotword);
    // Log-probabilities are negative, so a smaller factor raises them. With weight 2, plus 1 and
    // mul 0.5 become 2 and 0.25, and a unit at -4 scores -4 * 0.25 + 2 = 1.
    bp.plus_1 = b.plus_1 * hw;
    bp.plus_2 = b.plus_2 * hw;
    bp.mul_1 = b.mul_1 / hw;
    bp.mul_2 = b.mul_2 / hw;
  }
  return bp;
}

int CTC::search(const float* log_probs, size_t frames, size_t units, CtcState& state, const CtcCall& call) const {
  if (frames == 0) return 0;
  if (log_probs == nullptr || units == 0) return pev::kErrBadShape;
  const BranchParams bp = branch_params(call);
  // Language-model contexts belong to one model; another model starts over.
  CtcWork& w = state.work;
  if (bp.lm != nullptr && w.lm != bp.lm) {
    for (size_t i = 0; i < state.beam.size(); ++i) state.beam[i].lm = LmContext();
    w.lm = bp.lm;
  }
  // Must precede the frames: an unbound lookup scores 0. Repeating it per call is cheap, as an
  // unchanged binding is kept.
  if (bp.lm != nullptr) bind_units(*bp.lm, call.word_branch, w.lm_lookup);
  FrameSearch step(*this, bp, state);
  for (size_t i = 0; i < frames; ++i) {
    step.run(log_probs + i * units, units);
    // Lives in the state, so frame times go on counting across chunks.
    ++state.time_step;
  }
  step.publish();
  return 0;
}

}  // namespace d2azer

// CTC prefix beam search. The recogniser has two output branches over one
// encoder: phones and word pieces. For each new encoder chunk the driver
// calls `CTC::process` once per branch: the new frames are projected to unit
// log-probabilities and the search advances frame by frame, adding the
// weighted n-gram gain of each extension and boosting units that follow the
// session's hot-word phrases. Afterwards the caller reads the N-best
// prefixes with their scores and per-unit frame times.
//
// One `CTC` per language, built at start-up and shared read-only by every
// session; each session keeps one `CtcState` per branch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/logging.h"
#include "core/option.h"
#include "ngram/ngram.h"
#include "recogniser/ctc/beam.h"
#include "recogniser/hotwords/hotwords.h"
#include "tools/nuvex/tensor.h"

namespace d2azer {

// Hot-word boosts of one branch. With the call's hot-word weight w a unit
// continuing a phrase gets mul / w times its log-probability plus plus * w;
// `_1` applies to a phrase's first unit, `_2` to the following ones.
struct HotwordBoost {
  float plus_1 = 1.0f;
  float plus_2 = 1.0f;
  float mul_1 = 0.5f;
  float mul_2 = 0.5f;
};

// Settings of the search, copied once from the language's options.
struct CtcOptions {
  int64_t beam_size = 10;                              // model-beam-size: prefixes kept per frame (at least 1)
  float skip_frame_threshold = 0.99f;                  // ctc-skip_frame-threshold: a frame whose blank probability
                                                       // exceeds it only extends the blank paths
  float ctc_weight = 0.3f;                             // model-ctc-weight: scale of non-blank log-probabilities
  float phoneme_ctc_weight = 0.3f;                     // model-phoneme-ctc-weight: the same in Mandarin "phoneme" mode
  float phone_lm_weight = 0.5f;                        // phone-lm-weight: n-gram gain of the phone branch
  float phoneme_lm_weight = 0.5f;                      // phone-phoneme-lm-weight: the same in Mandarin "phoneme" mode
  float word_lm_weight = 0.2f;                         // word-lm-weight: n-gram gain of the word branch
  HotwordBoost phone_hotword{1.0f, 1.0f, 0.5f, 0.5f};  // phone-hotwords-plus-1 ... -mul-2
  HotwordBoost phoneme_hotword{1.0f, 1.0f, 0.8f, 0.8f};  // phone-phoneme-hotwords-plus-1 ... -mul-2
  HotwordBoost word_hotword{1.0f, 2.0f, 0.5f, 0.3f};     // word-hotwords-plus-1 ... -mul-2

  static CtcOptions from_option(const pev::Option& option);
  // Replaces a value the search cannot work with (a beam below 1) by its
  // default; returns one line per replacement.
  std::vector<std::string> validate();
};

// What the driver tells the search about one call.
struct CtcCall {
  std::string lm_key = "default";  // n-gram model of the branch; "default": none
  bool hotwords = false;           // use-phone-hotwords / use-word-hotwords
  float hotwords_weight = 1.0f;    // hotwords-weight; 0 turns the hot words off
  std::string lang;                // language tag
  std::string mode;                // evaluation mode
  bool word_branch = false;        // false: phone branch
};

// Language-model lookups of one branch of one session: the word ids of the
// branch's units under one n-gram model (a unit's text split at spaces,
// empty tokens skipped; a unit outside the list is the unknown word), and a
// memo of model steps, since a surviving prefix is extended by the same
// units frame after frame.
class LmLookup {
 public:
  void bind(const lm::ngram::Model& model, const std::vector<std::string>& units);
  bool bound_to(const lm::ngram::Model& model, const std::vector<std::string>& units) const;
  const lm::ngram::WordIndex* begin(size_t unit) const;
  const lm::ngram::WordIndex* end(size_t unit) const;
  // log10 P(word | in) under the bound model and the state after it; the
  // same as the model's FullScore.
  float step(const lm::ngram::State& in, lm::ngram::WordIndex word, lm::ngram::State& out);
  // The bound model, or null.
  const lm::ngram::Model* model() const { return model_; }

 private:
  struct Step {
    lm::ngram::State in, out;
    lm::ngram::WordIndex word = 0;
    float prob = 0.0f;
    bool used = false;
  };
  const lm::ngram::Model* model_ = nullptr;
  const std::vector<std::string>* units_ = nullptr;
  size_t units_size_ = 0;
  std::vector<uint32_t> offsets_;  // tokens of unit u: ids_[offsets_[u] .. offsets_[u + 1])
  std::vector<lm::ngram::WordIndex> ids_;
  lm::ngram::WordIndex unknown_ = 0;
  std::vector<Step> steps_;  // direct-mapped by (state, word)
};

// Work space of one branch's search, reused from call to call.
struct CtcWork {
  vorozeruduv::nuvex::Tensor frames;  // the new encoder frames
  vorozeruduv::nuvex::Tensor logits;  // their unit log-probabilities
  vorozeruduv::nuvex::Tensor probs;   // phone branch: their posteriors
  NextBeam next;                      // the beam being built for the next frame
  Beam spare;                         // storage the kept prefixes are copied into
  std::vector<float> top_scores;
  std::vector<int> top_ids;
  std::vector<std::pair<int, float>> candidates;
  std::vector<uint32_t> order;
  std::vector<float> totals;
  LmLookup lm_lookup;
  // Storage of earlier N-best lists, reused after a reset.
  std::vector<Prefix> prefix_pool;
  std::vector<std::vector<int>> times_pool;
  const lm::ngram::Model* lm = nullptr;  // model the beam's language-model contexts belong to
};

// Search state of one branch of one session.
struct CtcState {
  uint64_t consumed = 0;                            // encoder frames already searched
  vorozeruduv::nuvex::Tensor posteriors;            // phone branch: softmax of every searched frame, [1, frames, V]
  Beam beam;                                        // surviving prefixes
  std::vector<Prefix> nbest;                        // after the last frame, best first
  std::vector<float> nbest_scores;                  // their total scores
  std::vector<std::vector<int>> nbest_times;        // their units' frames (one per unit)
  int time_step = 0;                                // absolute index of the next frame
  const MNode* trie_root = nullptr;                 // the branch's hot-word trie (not owned)
  const std::vector<uint64_t>* root_ids = nullptr;  // unit ids of the root's children, in child order
  CtcWork work;

  CtcState() { reset(nullptr, nullptr); }
  // Start of an utterance: everything emptied, both counters 0, the beam
  // holding the empty prefix at the trie root.
  void reset(const MNode* root, const std::vector<uint64_t>* ids);
};

// Ranking of top-k candidates (unit id, log-probability): true when a's
// value is larger; NaN ranks lowest and equal values keep id order.
bool topkCompare(const std::pair<int, float>& a, const std::pair<int, float>& b);

struct BranchParams;

class CTC {
 public:
  using NgramModels = std::map<std::string, lm::ngram::QuantArrayTrieModel*>;

  // Keeps pointers to the weights and the unit lists, and a copy of the
  // named n-gram models (none owned; all outlive the object), and validates
  // the options. The copy is the search's own: what happens to the map it
  // was taken from afterwards does not reach the search.
  CTC(const vorozeruduv::nuvex::Model* model, const NgramModels* ngram_models,
      const std::vector<std::string>* phone_units, const std::vector<std::string>* word_units, CtcOptions options,
      pev::Logger info_logger, pev::Logger error_logger);

  // Searches the frames of `encoder_out` ([1, T, D]) after `state.consumed`.
  // Returns 0, or the code of the step that failed; on failure nothing of
  // the state changes, so the frames are searched by the next call.
  int process(const vorozeruduv::nuvex::Tensor* encoder_out, CtcState& state, const CtcCall& call) const;

  // Searches `frames` rows of natural log-probabilities over `units` units
  // (log_probs[f * units + u]) from the state's time step on: the part of
  // `process` after the projection. 0, or kErrBadShape without rows or units.
  int search(const float* log_probs, size_t frames, size_t units, CtcState& state, const CtcCall& call) const;

  // The k largest of frame[0..n) and their indices, largest first (k is
  // lowered to n; NaN ranks lowest; equal values keep index order).
  static void topk(float* scores, int* ids, int& k, const float* frame, size_t n);

  // Natural-log n-gram score of `prefix` under the model `lookup` is bound
  // to (bind_units; an unbound lookup scores 0 and caches nothing). A scored
  // `cache` is returned as is; otherwise it is filled, from `parent` (the
  // cache of the prefix without its last unit) when that is scored, else
  // from the begin-of-sentence state over every unit. With `add_eos` the end
  // of sentence is added to the result (never to the cache).
  float score(const Prefix& prefix, bool add_eos, const LmContext* parent, LmContext& cache, LmLookup& lookup) const;
  // Fills `cache` (when not scored) for a scored `parent`'s prefix followed
  // by `unit`, with one model step per token of the unit, and returns its
  // natural-log score: `score` for a prefix whose parent is cached.
  float score_extension(const LmContext& parent, float unit, LmContext& cache, LmLookup& lookup) const;

  // Perplexity of a space-separated text under the keyed model: 10 to the
  // minus mean base-10 probability of its known words and the end of
  // sentence. Unknown words are reported on standard error and skipped. 0
  // for an empty text, and when no model applies (key "default", a zero
  // weight or a key naming no model). The encoder output and frame count
  // take no part.
  float get_grammer_rscore(const vorozeruduv::nuvex::Tensor* encoder_out, size_t frames, const std::string& text,
                           const std::string& key, const std::string& lang, const std::string& mode,
                           bool word_branch) const;

  // Binds `lookup` to the branch's unit list under `lm` (rebuilt only when
  // either differs from the last binding).
  void bind_units(const lm::ngram::Model& lm, bool word_branch, LmLookup& lookup) const;

  const CtcOptions& options() const { return options_; }

  static constexpr float kLn10 = 2.3025851f;

 private:
  int project(const vorozeruduv::nuvex::Tensor& encoder_out, size_t first, CtcState& state, bool word_branch) const;
  BranchParams branch_params(const CtcCall& call) const;
  const lm::ngram::Model* language_model(const std::string& key, float weight) const;
  float lm_weight(const std::string& lang, const std::string& mode, bool word_branch) const;

  const vorozeruduv::nuvex::Model* model_;
  const NgramModels ngram_models_;
  const std::vector<std::string>* phone_units_;
  const std::vector<std::string>* word_units_;
  CtcOptions options_;
  float log_skip_threshold_;
  pev::Logger info_logger_;
  pev::Logger error_logger_;
};

}  // namespace d2azer

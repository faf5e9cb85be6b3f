// One frame of the prefix beam search (internal to the search library).
#pragma once

#include <cstddef>

#include "recogniser/ctc/ctc.h"

namespace d2azer {

// Settings of one branch for one call.
struct BranchParams {
  size_t beam = 1;                       // B
  float log_skip_threshold = 0.0f;       // ln of the blank-skip probability
  float ctc_weight = 1.0f;               // scale of non-blank log-probabilities
  const lm::ngram::Model* lm = nullptr;  // null: no language-model gain
  float lm_weight = 0.0f;                // lambda
  bool hotwords = false;                 // hot words on (and a non-zero weight)
  float plus_1 = 0.0f, plus_2 = 0.0f;    // boosts already scaled by the weight
  float mul_1 = 1.0f, mul_2 = 1.0f;
  bool word_branch = false;
};

// What the hot-word step decides for one non-blank candidate.
struct HotStep {
  enum Bonus { kKeep, kCommit, kDiscard };
  float prob;         // the (possibly boosted) log-probability
  bool in_hotword;    // the extension is inside a phrase
  const MNode* node;  // its trie position
  Bonus bonus;        // what becomes of the bonuses gathered so far
};

// Working copies of a prefix's four path scores for one candidate.
struct Paths {
  float blank, nonblank, base_blank, base_nonblank;
};

class FrameSearch {
 public:
  FrameSearch(const CTC& ctc, const BranchParams& params, CtcState& state) : ctc_(ctc), bp_(params), st_(state) {}

  // Advances the beam by one frame of log-probabilities lp[0..units) at the
  // state's time step.
  void run(const float* lp, size_t units);
  // Rebuilds the N-best lists from the beam (best first).
  void publish();

 private:
  void blank_frame();
  void select_top();
  void expand();
  void collect_candidates(const BeamEntry& e);
  void extend(uint32_t i, int c, float p, float lm_q, float d_parent);
  void add_blank(uint32_t i, const Paths& w, float p);
  void stay_in_unit(uint32_t i, const Paths& w, float boosted, float p, float d_parent);
  HotStep hotword_step(const PathScore& s, int c, float p) const;
  const MNode* root_child(int c) const;
  void prune();
  void repair_times(BeamEntry& e) const;

  const CTC& ctc_;
  const BranchParams& bp_;
  CtcState& st_;
  const float* lp_ = nullptr;
  size_t units_ = 0;
  float b0_ = 0.0f;
  int k_ = 0;  // top candidates this frame
};

}  // namespace d2azer

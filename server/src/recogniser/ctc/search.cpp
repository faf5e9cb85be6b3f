#include "recogniser/ctc/search.h"

#include <algorithm>
#include <numeric>

namespace d2azer {

namespace {

// Boosted log-probability of a phrase unit; frames where blank is likely
// (b0 >= -2) get no boost.
float boost(float mul, float plus, float p, float b0) { return b0 < -2.0f ? mul * p + plus : p; }

float best_viterbi(const PrefixScore& s) { return std::max(s.viterbi_blank_score, s.viterbi_nonblank_score); }

void append_time(std::vector<int>& times, const std::vector<int>& from, int t) {
  copy_grow(times, from);
  times.push_back(t);
}

}  // namespace

void FrameSearch::run(const float* lp, size_t units) {
  lp_ = lp;
  units_ = units;
  b0_ = lp[0];
  st_.work.next.clear();
  if (b0_ > bp_.log_skip_threshold) {
    blank_frame();
  } else {
    select_top();
    expand();
  }
  prune();
}

// Every prefix only takes the blank.
void FrameSearch::blank_frame() {
  Beam& next = st_.work.next;
  for (size_t i = 0; i < st_.beam.size(); ++i) {
    const BeamEntry& e = st_.beam[i];
    BeamEntry& x = next.same(e);
    PrefixScore& xs = x.score;
    xs.blank_score = LogAdd(xs.blank_score, LogAdd(b0_ + e.score.blank_score, b0_ + e.score.nonblank_score));
    xs.base_blank_score =
        LogAdd(xs.base_blank_score, LogAdd(b0_ + e.score.base_blank_score, b0_ + e.score.base_nonblank_score));
    xs.in_hotword = e.score.in_hotword;
    xs.hotword_node = e.score.hotword_node;
    xs.viterbi_blank_score = b0_ + best_viterbi(e.score);
    copy_grow(xs.blank_times, e.score.best_times());
  }
}

// The frame's top candidates: B with hot words (they add trie children per
// prefix), else 2B + 1 with blank always among them.
void FrameSearch::select_top() {
  CtcWork& w = st_.work;
  k_ = static_cast<int>(bp_.hotwords ? bp_.beam : 2 * bp_.beam + 1);
  w.top_scores.resize(static_cast<size_t>(k_));
  w.top_ids.resize(static_cast<size_t>(k_));
  CTC::topk(w.top_scores.data(), w.top_ids.data(), k_, lp_, units_);
  if (bp_.hotwords || k_ < 2) return;
  const auto last = w.top_ids.begin() + (k_ - 1);
  if (std::find(w.top_ids.begin(), last, 0) != last) return;
  w.top_ids[k_ - 1] = w.top_ids[k_ - 2];
  w.top_scores[k_ - 1] = w.top_scores[k_ - 2];
  w.top_ids[k_ - 2] = 0;
  w.top_scores[k_ - 2] = b0_;
}

void FrameSearch::collect_candidates(const BeamEntry& e) {
  std::vector<std::pair<int, float>>& cands = st_.work.candidates;
  cands.clear();
  for (int i = 0; i < k_; ++i) cands.emplace_back(st_.work.top_ids[i], st_.work.top_scores[i]);
  if (bp_.hotwords) {
    // Units continuing a phrase from the prefix's trie position, clamped to
    // the unit range.
    if (e.score.hotword_node != nullptr) {
      for (const MNode* child : e.score.hotword_node->children) {
        const int c = static_cast<int>(std::min<uint64_t>(child->id, units_ - 1));
        cands.emplace_back(c, lp_[c]);
      }
    }
    return;
  }
  if (e.prefix.empty() || cands.empty()) return;
  // The last unit must be a candidate so that its path can go on.
  const float u = e.prefix.back();
  if (!(u >= 0.0f && u < static_cast<float>(units_))) return;
  for (const auto& c : cands) {
    if (static_cast<float>(c.first) == u) return;
  }
  const int ui = static_cast<int>(u);
  cands.back() = {ui, lp_[ui]};
}

void FrameSearch::expand() {
  for (size_t i = 0; i < st_.beam.size(); ++i) {
    BeamEntry& e = st_.beam[i];
    float lm_q = 0.0f, d_parent = 0.0f;
    if (bp_.lm != nullptr) {
      lm_q = lm_score(e, nullptr);
      if (!e.prefix.empty()) d_parent = bp_.lm_weight * (lm_q - e.lm.parent_log10_score * CTC::kLn10);
    }
    collect_candidates(e);
    for (const auto& cand : st_.work.candidates) {
      if (bp_.hotwords && cand.first == 0 && bp_.word_branch && b0_ < -5.0f) continue;
      extend(e, cand.first, cand.second, lm_q, d_parent);
    }
  }
}

float FrameSearch::lm_score(BeamEntry& target, const BeamEntry* parent) const {
  return ctc_.score(*bp_.lm, target.prefix, false, parent != nullptr ? &parent->lm : nullptr, target.lm,
                    st_.work.words);
}

const MNode* FrameSearch::root_child(int c) const {
  if (st_.trie_root == nullptr || st_.root_ids == nullptr) return nullptr;
  const std::vector<uint64_t>& ids = *st_.root_ids;
  const auto& children = st_.trie_root->children;
  for (size_t j = 0; j < ids.size() && j < children.size(); ++j) {
    if (ids[j] == static_cast<uint64_t>(c)) return children[j];
  }
  return nullptr;
}

HotStep FrameSearch::hotword_step(const BeamEntry& e, int c, float p) const {
  const PrefixScore& s = e.score;
  const MNode* root = st_.trie_root;
  auto done = [](const MNode* k) { return k->end && k->children.empty(); };
  const MNode* in_phrase = s.in_hotword && s.hotword_node != nullptr ? s.hotword_node->child(c) : nullptr;
  if (in_phrase != nullptr) {
    const float boosted = boost(bp_.mul_2, bp_.plus_2, p, b0_);
    if (!in_phrase->end) return {boosted, true, in_phrase, HotStep::kKeep};
    if (in_phrase->children.empty()) return {boosted, false, root, HotStep::kCommit};
    return {boosted, true, in_phrase, HotStep::kCommit};
  }
  const MNode* first = root_child(c);
  const HotStep::Bonus gathered = s.in_hotword ? HotStep::kDiscard : HotStep::kCommit;
  if (first != nullptr) {
    const float boosted = boost(bp_.mul_1, bp_.plus_1, p, b0_);
    if (done(first)) return {boosted, false, root, gathered};
    return {boosted, true, first, gathered};
  }
  if (s.in_hotword) return {p, false, root, HotStep::kDiscard};
  return {p, false, s.hotword_node, HotStep::kKeep};
}

void FrameSearch::extend(BeamEntry& e, int c, float p, float lm_q, float d_parent) {
  const PrefixScore& es = e.score;
  Paths w{es.blank_score, es.nonblank_score, es.base_blank_score, es.base_nonblank_score};
  HotStep hs{p, es.in_hotword, es.hotword_node, HotStep::kKeep};
  if (bp_.hotwords && c != 0) {
    hs = hotword_step(e, c, p);
    if (hs.bonus == HotStep::kCommit) {
      w.base_blank = w.blank;
      w.base_nonblank = w.nonblank;
    } else if (hs.bonus == HotStep::kDiscard) {
      w.blank = w.base_blank;
      w.nonblank = w.base_nonblank;
    }
  }
  if (c == 0) {
    add_blank(e, w, p);
    return;
  }
  const float u = static_cast<float>(c);
  const bool repeat = !e.prefix.empty() && e.prefix.back() == u;
  if (repeat) stay_in_unit(e, w, hs.prob, p, d_parent);
  BeamEntry& z = st_.work.next.extended(e, u);
  const float d_new = bp_.lm != nullptr ? bp_.lm_weight * (lm_score(z, &e) - lm_q) : 0.0f;
  const float pw = hs.prob * bp_.ctc_weight, bw = p * bp_.ctc_weight;
  PrefixScore& zs = z.score;
  if (repeat) {
    // A second copy of the unit needs a blank in between.
    zs.nonblank_score = LogAdd(zs.nonblank_score, w.blank + pw + d_new);
    zs.base_nonblank_score = LogAdd(zs.base_nonblank_score, w.base_blank + bw + d_new);
  } else {
    zs.nonblank_score = LogAdd(zs.nonblank_score, LogAdd(w.blank + pw + d_new, w.nonblank + pw + d_new));
    zs.base_nonblank_score =
        LogAdd(zs.base_nonblank_score, LogAdd(w.base_blank + bw + d_new, w.base_nonblank + bw + d_new));
  }
  zs.in_hotword = hs.in_hotword;
  zs.hotword_node = hs.node;
  const float from = repeat ? es.viterbi_blank_score : best_viterbi(es);
  if (zs.viterbi_nonblank_score < from + p) {
    zs.viterbi_nonblank_score = from + p;
    zs.current_unit_prob = p;
    append_time(zs.nonblank_times, repeat ? es.blank_times : es.best_times(), st_.time_step);
  }
}

// Blank extends the prefix's paths; blank log-probabilities are not scaled.
void FrameSearch::add_blank(const BeamEntry& e, const Paths& w, float p) {
  const PrefixScore& es = e.score;
  PrefixScore& x = st_.work.next.same(e).score;
  x.blank_score = LogAdd(x.blank_score, LogAdd(w.blank + p, w.nonblank + p));
  x.base_blank_score = LogAdd(x.base_blank_score, LogAdd(w.base_blank + p, w.base_nonblank + p));
  x.in_hotword = es.in_hotword;
  x.hotword_node = es.hotword_node;
  x.viterbi_blank_score = best_viterbi(es) + p;
  copy_grow(x.blank_times, es.best_times());
}

// The path stays in the prefix's last unit. Its time moves to this frame
// when the unit is likelier here than at its recorded frame.
void FrameSearch::stay_in_unit(const BeamEntry& e, const Paths& w, float boosted, float p, float d_parent) {
  const PrefixScore& es = e.score;
  PrefixScore& x = st_.work.next.same(e).score;
  x.nonblank_score = LogAdd(x.nonblank_score, w.nonblank + boosted * bp_.ctc_weight + d_parent);
  x.base_nonblank_score = LogAdd(x.base_nonblank_score, w.base_nonblank + p * bp_.ctc_weight + d_parent);
  x.in_hotword = es.in_hotword;
  x.hotword_node = es.hotword_node;
  if (!(x.viterbi_nonblank_score < es.viterbi_nonblank_score + p)) return;
  x.viterbi_nonblank_score = es.viterbi_nonblank_score + p;
  copy_grow(x.nonblank_times, es.nonblank_times);
  x.current_unit_prob = es.current_unit_prob;
  if (es.current_unit_prob < p && !x.nonblank_times.empty()) {
    x.current_unit_prob = p;
    x.nonblank_times.back() = st_.time_step;
  }
}

// Every kept prefix has one time per unit. Only an entry whose best path
// has no finite score can lack them: it takes the other side's times, or
// this frame for the missing units.
void FrameSearch::repair_times(BeamEntry& e) const {
  PrefixScore& s = e.score;
  std::vector<int>& best = s.blank_side_best() ? s.blank_times : s.nonblank_times;
  if (best.size() == e.prefix.size()) return;
  const std::vector<int>& other = s.blank_side_best() ? s.nonblank_times : s.blank_times;
  if (other.size() == e.prefix.size()) {
    copy_grow(best, other);
  } else {
    best.resize(e.prefix.size(), st_.time_step);
  }
}

void FrameSearch::prune() {
  CtcWork& w = st_.work;
  const size_t n = w.next.size();
  w.totals.resize(n);
  w.order.resize(n);
  for (size_t i = 0; i < n; ++i) w.totals[i] = w.next[i].score.total();
  std::iota(w.order.begin(), w.order.end(), 0u);
  // Total order: score (NaN last), then the order of creation.
  auto better = [&w](uint32_t a, uint32_t b) {
    if (PrefixScoreCompare(w.totals[a], w.totals[b])) return true;
    return !PrefixScoreCompare(w.totals[b], w.totals[a]) && a < b;
  };
  const size_t keep = std::min(bp_.beam, n);
  if (keep < n) std::nth_element(w.order.begin(), w.order.begin() + keep, w.order.end(), better);
  std::sort(w.order.begin(), w.order.begin() + keep, better);
  st_.beam.take(w.next, w.order, keep);
  for (size_t i = 0; i < keep; ++i) repair_times(st_.beam[i]);
}

void FrameSearch::publish() {
  const size_t keep = st_.beam.size();
  st_.nbest.resize(keep);
  st_.nbest_scores.resize(keep);
  st_.nbest_times.resize(keep);
  for (size_t i = 0; i < keep; ++i) {
    const BeamEntry& e = st_.beam[i];
    copy_grow(st_.nbest[i], e.prefix);
    st_.nbest_scores[i] = e.score.total();
    copy_grow(st_.nbest_times[i], e.score.best_times());
  }
}

}  // namespace d2azer

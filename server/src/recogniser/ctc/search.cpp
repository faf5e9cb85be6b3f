/*
 * Advances a CTC prefix beam by one frame of log-probabilities, with optional phrase boosts and an
 * n-gram gain, and copies the finished beam out as N-best lists. Each frame fills a next beam from
 * the current one, by blank alone or by trying candidate units on every prefix, then keeps the
 * best entries. Times are not copied during scoring: an entry records which current prefix and
 * side they come from, and pruning resolves this before the beams change places. Frames must be
 * run in order, and publishing reads whatever beam the last one left.
 */
#include "recogniser/ctc/search.h"

#include <algorithm>
#include <numeric>

namespace d2azer {

namespace {

// Boosted log-probability of a phrase unit; frames where blank is likely
// (b0 >= -2) get no boost.
float boost(float mul, float plus, float p, float b0) { return b0 < -2.0f ? mul * p + plus : p; }

float best_viterbi(const PathScore& s) { return std::max(s.viterbi_blank_score, s.viterbi_nonblank_score); }

// The times of current entry `i`'s best side.
TimesSource best_times(uint32_t i, const PathScore& s, TimesSource::Op op) { return {i, s.blank_side_best(), op}; }

}  // namespace

void FrameSearch::run(const float* lp, size_t units) {
  lp_ = lp;
  units_ = units;
  b0_ = lp[0];
  st_.work.next.start(st_.beam);
  // With a threshold of ln 0.95 = -0.051, a frame whose blank has probability 0.98 (-0.020) skips
  // the candidate search. With ln 1 = 0 no log-probability lies above it, so every frame is
  // expanded.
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
  NextBeam& next = st_.work.next;
  for (uint32_t i = 0; i < st_.beam.size(); ++i) {
    const PathScore& e = st_.beam[i].score;
    NextEntry& x = next.same(i);
    PathScore& xs = x.score;
    xs.blank_score = LogAdd(xs.blank_score, LogAdd(b0_ + e.blank_score, b0_ + e.nonblank_score));
    xs.base_blank_score = LogAdd(xs.base_blank_score, LogAdd(b0_ + e.base_blank_score, b0_ + e.base_nonblank_score));
    // A blank does not move through the trie, so a half-finished phrase stays open across blanks.
    xs.in_hotword = e.in_hotword;
    xs.hotword_node = e.hotword_node;
    xs.viterbi_blank_score = b0_ + best_viterbi(e);
    x.blank_times = best_times(i, e, TimesSource::kCopy);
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
  // The search leaves out the last slot, so a blank found there is moved forward too. It must not
  // stay last because collect_candidates may overwrite that slot. With B = 2, ids 3 1 4 2 5 become
  // 3 1 4 0 2: blank takes the last but one place and the weakest unit drops out.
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
  // Written as a negated range so that a NaN unit is rejected as well, before the cast to an
  // index.
  if (!(u >= 0.0f && u < static_cast<float>(units_))) return;
  for (const auto& c : cands) {
    if (static_cast<float>(c.first) == u) return;
  }
  const int ui = static_cast<int>(u);
  cands.back() = {ui, lp_[ui]};
}

void FrameSearch::expand() {
  for (uint32_t i = 0; i < st_.beam.size(); ++i) {
    BeamEntry& e = st_.beam[i];
    float lm_q = 0.0f, d_parent = 0.0f;
    if (bp_.lm != nullptr) {
      lm_q = ctc_.score(e.prefix, false, nullptr, e.lm, st_.work.lm_lookup);
      // The language-model gain of the prefix's last unit, added again for each frame the path
      // stays in that unit. The parent score is in base 10 and lm_q in natural log, hence kLn10.
      // With weight 0.5 and a last unit of -0.2 in base 10, it is 0.5 * 2.3026 * -0.2 = -0.23.
      if (!e.prefix.empty()) d_parent = bp_.lm_weight * (lm_q - e.lm.parent_log10_score * CTC::kLn10);
    }
    collect_candidates(e);
    for (const auto& cand : st_.work.candidates) {
      if (bp_.hotwords && cand.first == 0 && bp_.word_branch && b0_ < -5.0f) continue;
      extend(i, cand.first, cand.second, lm_q, d_parent);
    }
  }
}

const MNode* FrameSearch::root_child(int c) const {
  if (st_.trie_root == nullptr || st_.root_ids == nullptr) return nullptr;
  const std::vector<uint64_t>& ids = *st_.root_ids;
  const auto& children = st_.trie_root->children;
  // root_ids runs parallel to the root's children, so the index found in one is used in the other;
  // the shorter length bounds both.
  for (size_t j = 0; j < ids.size() && j < children.size(); ++j) {
    if (ids[j] == static_cast<uint64_t>(c)) return children[j];
  }
  return nullptr;
}

// Tries to continue the open phrase first, then to start a new one, then falls back to the plain
// probability. A completed phrase that has longer forms commits its bonuses but stays open; one
// without children returns to the root. Leaving an open phrase before its next unit discards what
// was gathered since the last commit.
HotStep FrameSearch::hotword_step(const PathScore& s, int c, float p) const {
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

void FrameSearch::extend(uint32_t i, int c, float p, float lm_q, float d_parent) {
  const BeamEntry& e = st_.beam[i];
  const PathScore& es = e.score;
  Paths w{es.blank_score, es.nonblank_score, es.base_blank_score, es.base_nonblank_score};
  HotStep hs{p, es.in_hotword, es.hotword_node, HotStep::kKeep};
  if (bp_.hotwords && c != 0) {
    hs = hotword_step(es, c, p);
    // The base scores are what a broken phrase falls back to. With blank -3 and base_blank -5, a
    // commit raises the base to -3, while a discard lowers blank to -5. Only the working copies
    // change, as other candidates still need the entry's own scores.
    if (hs.bonus == HotStep::kCommit) {
      w.base_blank = w.blank;
      w.base_nonblank = w.nonblank;
    } else if (hs.bonus == HotStep::kDiscard) {
      w.blank = w.base_blank;
      w.nonblank = w.base_nonblank;
    }
  }
  if (c == 0) {
    add_blank(i, w, p);
    return;
  }
  const float u = static_cast<float>(c);
  const bool repeat = !e.prefix.empty() && e.prefix.back() == u;
  if (repeat) stay_in_unit(i, w, hs.prob, p, d_parent);
  NextEntry& z = st_.work.next.extended(i, u);
  // score_extension builds on e.lm, so expand must have scored the prefix first. Subtracting lm_q
  // leaves only what the new unit adds.
  const float d_new =
      bp_.lm != nullptr ? bp_.lm_weight * (ctc_.score_extension(e.lm, u, z.lm, st_.work.lm_lookup) - lm_q) : 0.0f;
  // The base scores take the unboosted probability, so this unit's own boost stays revocable until
  // a later commit.
  const float pw = hs.prob * bp_.ctc_weight, bw = p * bp_.ctc_weight;
  PathScore& zs = z.score;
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
  // The Viterbi scores use the raw probability, without boost, scale or language-model gain. A
  // repeated unit may only come from the blank side, as in the sums above.
  const float from = repeat ? es.viterbi_blank_score : best_viterbi(es);
  if (zs.viterbi_nonblank_score < from + p) {
    zs.viterbi_nonblank_score = from + p;
    zs.current_unit_prob = p;
    z.nonblank_times = repeat ? TimesSource{i, true, TimesSource::kAppend} : best_times(i, es, TimesSource::kAppend);
  }
}

// Blank extends the prefix's paths; blank log-probabilities are not scaled.
void FrameSearch::add_blank(uint32_t i, const Paths& w, float p) {
  const PathScore& es = st_.beam[i].score;
  NextEntry& x = st_.work.next.same(i);
  PathScore& xs = x.score;
  xs.blank_score = LogAdd(xs.blank_score, LogAdd(w.blank + p, w.nonblank + p));
  xs.base_blank_score = LogAdd(xs.base_blank_score, LogAdd(w.base_blank + p, w.base_nonblank + p));
  xs.in_hotword = es.in_hotword;
  xs.hotword_node = es.hotword_node;
  // Plain assignment is enough: the blank side of an entry is fed only by the same prefix.
  xs.viterbi_blank_score = best_viterbi(es) + p;
  x.blank_times = best_times(i, es, TimesSource::kCopy);
}

// The path stays in the prefix's last unit. Its time moves to this frame
// when the unit is likelier here than at its recorded frame.
void FrameSearch::stay_in_unit(uint32_t i, const Paths& w, float boosted, float p, float d_parent) {
  const PathScore& es = st_.beam[i].score;
  NextEntry& x = st_.work.next.same(i);
  PathScore& xs = x.score;
  // Only paths already ending in the unit can stay in it; after a blank the same unit would be a
  // second copy.
  xs.nonblank_score = LogAdd(xs.nonblank_score, w.nonblank + boosted * bp_.ctc_weight + d_parent);
  xs.base_nonblank_score = LogAdd(xs.base_nonblank_score, w.base_nonblank + p * bp_.ctc_weight + d_parent);
  xs.in_hotword = es.in_hotword;
  xs.hotword_node = es.hotword_node;
  // Score, unit probability and times are replaced together or not at all, so they keep describing
  // one path.
  if (!(xs.viterbi_nonblank_score < es.viterbi_nonblank_score + p)) return;
  xs.viterbi_nonblank_score = es.viterbi_nonblank_score + p;
  // A unit recorded at -1.2 moves to this frame if it scores -0.5 here, but keeps its time at
  // -2.0.
  const bool moves = es.current_unit_prob < p;
  xs.current_unit_prob = moves ? p : es.current_unit_prob;
  x.nonblank_times = {i, false, moves ? TimesSource::kMoveLast : TimesSource::kCopy};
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
  // Partitioning first means only the kept entries need a full sort.
  if (keep < n) std::nth_element(w.order.begin(), w.order.begin() + keep, w.order.end(), better);
  std::sort(w.order.begin(), w.order.begin() + keep, better);
  // Must come before the swap, because the recorded time sources are indices into the current
  // beam.
  w.spare.take(w.next, st_.beam, w.order, keep, st_.time_step);
  std::swap(st_.beam, w.spare);
  for (size_t i = 0; i < keep; ++i) repair_times(st_.beam[i]);
}

namespace {

// Grows `list` to n elements, taking storage from `pool` first.
template <class T>
void grow_from(std::vector<T>& list, std::vector<T>& pool, size_t n) {
  while (list.size() < n && !pool.empty()) {
    list.push_back(std::move(pool.back()));
    pool.pop_back();
  }
  // Also cuts a list that is longer than n; the elements removed do not go back to the pool.
  list.resize(n);
}

}  // namespace

// Index i means the same prefix in all three lists, in the best-first order that prune left.
void FrameSearch::publish() {
  const size_t keep = st_.beam.size();
  grow_from(st_.nbest, st_.work.prefix_pool, keep);
  grow_from(st_.nbest_times, st_.work.times_pool, keep);
  st_.nbest_scores.resize(keep);
  for (size_t i = 0; i < keep; ++i) {
    const BeamEntry& e = st_.beam[i];
    copy_grow(st_.nbest[i], e.prefix);
    st_.nbest_scores[i] = e.score.total();
    copy_grow(st_.nbest_times[i], e.score.best_times());
  }
}

}  // namespace d2azer

// The prefix beam search on synthetic posteriors: exactness against a brute
// force sum over every alignment, pruning, blank and repeat rules, Viterbi
// times, hot words, failures and degenerate inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <set>

#include "recogniser/ctc/ctc_session.h"
#include "recogniser/ctc/tests/ctc_rig.h"
#include "tools/common/status.h"

namespace d2azer {
namespace testing {
namespace {

namespace nv = vorozeruduv::nuvex;
using Units = std::vector<int>;

// What every alignment of a prefix adds up to.
struct Truth {
  double prob = 0.0;                                       // sum over alignments
  double best = -std::numeric_limits<double>::infinity();  // log of the likeliest alignment
  std::vector<int> times;                                  // its units' frames: the likeliest frame of each unit's run
};

// Enumerates all units^frames alignments, collapses each (repeats merged,
// blanks dropped) and sums their probabilities per prefix.
std::map<Units, Truth> brute_force(const Posteriors& rows) {
  const size_t frames = rows.size(), units = rows[0].size();
  std::map<Units, Truth> truth;
  std::vector<size_t> label(frames, 0);
  while (true) {
    double logp = 0.0;
    Units prefix;
    std::vector<int> times;
    double run_best = 0.0;
    for (size_t t = 0; t < frames; ++t) {
      const double p = rows[t][label[t]];
      logp += std::log(p);
      if (label[t] == 0) continue;
      if (t > 0 && label[t] == label[t - 1]) {
        if (p > run_best) {
          run_best = p;
          times.back() = static_cast<int>(t);
        }
        continue;
      }
      prefix.push_back(static_cast<int>(label[t]));
      times.push_back(static_cast<int>(t));
      run_best = p;
    }
    Truth& tr = truth[prefix];
    tr.prob += std::exp(logp);
    if (logp > tr.best) {
      tr.best = logp;
      tr.times = times;
    }
    size_t t = 0;
    while (t < frames && ++label[t] == units) label[t++] = 0;
    if (t == frames) break;
  }
  return truth;
}

struct ExactCase {
  const char* name;
  size_t units;
  size_t frames;
  unsigned seed;
  int64_t beam;  // at least the number of prefixes, so nothing is pruned
};

// With a beam that keeps every prefix the search is exact: each prefix's
// total is the sum over its alignments, its Viterbi score and times those
// of its likeliest alignment. Chunked feeding gives the same result.
TEST(CtcSearch, ExactAgainstBruteForce) {
  const ExactCase cases[] = {
      {"one label, six frames", 2, 6, 3, 8},
      {"two labels, five frames", 3, 5, 1, 64},
      {"three labels, four frames", 4, 4, 2, 128},
  };
  for (const ExactCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Posteriors rows = pev::testdata::random_posteriors(c.frames, c.units, c.seed);
    const std::map<Units, Truth> truth = brute_force(rows);
    Rig rig(c.units, exact_options(c.beam));
    CtcState state;
    ASSERT_EQ(rig.run(rows, state), 0);
    // Prefixes no alignment reaches (a repeat straight after its unit) may
    // fill the rest of the beam with a score of log 0 (-FLT_MAX), below all.
    size_t reachable = 0;
    while (reachable < state.nbest.size() && state.nbest_scores[reachable] > -1e30f) ++reachable;
    ASSERT_EQ(reachable, truth.size());
    expect_times_fit(state);
    for (size_t i = 0; i < reachable; ++i) {
      const Units key(state.nbest[i].begin(), state.nbest[i].end());
      ASSERT_EQ(truth.count(key), 1u);
      EXPECT_NEAR(state.nbest_scores[i], std::log(truth.at(key).prob), 2e-4) << i;
      if (i > 0) EXPECT_GE(state.nbest_scores[i - 1], state.nbest_scores[i]);
      const BeamEntry* e = state.beam.find(state.nbest[i]);
      ASSERT_NE(e, nullptr);
      EXPECT_NEAR(e->score.best_viterbi(), truth.at(key).best, 2e-4) << i;
      EXPECT_EQ(state.nbest_times[i], truth.at(key).times) << i;
    }
    CtcState chunked;
    ASSERT_EQ(rig.run(rows, chunked, CtcCall(), 2), 0);
    EXPECT_EQ(chunked.nbest, state.nbest);
    EXPECT_EQ(chunked.nbest_scores, state.nbest_scores);
    EXPECT_EQ(chunked.nbest_times, state.nbest_times);
    EXPECT_EQ(chunked.time_step, static_cast<int>(c.frames));
    EXPECT_EQ(chunked.consumed, c.frames);
  }
}

// Two frames of (blank 0.4, a 0.35, b 0.25). Prefix probabilities by hand:
// "" 0.4^2 = 0.16; "a" = a a + a - + - a = 0.1225 + 0.14 + 0.14 = 0.4025;
// "b" = 0.0625 + 0.1 + 0.1 = 0.2625. Beam 1 keeps "" after the first frame
// and never finds "a"; beam 2 drops "b" after the first frame, so its second
// frame only reaches "b" through "" (0.4 * 0.25 = 0.1), below "".
TEST(CtcSearch, PruningAtSmallBeams) {
  const Posteriors rows = {{0.4f, 0.35f, 0.25f}, {0.4f, 0.35f, 0.25f}};
  struct Case {
    int64_t beam;
    std::vector<Prefix> nbest;
    std::vector<double> probs;
  } const cases[] = {
      {1, {{}}, {0.16}},
      {2, {{1}, {}}, {0.4025, 0.16}},
      {3, {{1}, {2}, {}}, {0.4025, 0.2625, 0.16}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.beam);
    Rig rig(3, exact_options(c.beam));
    CtcState state;
    ASSERT_EQ(rig.run(rows, state), 0);
    EXPECT_EQ(state.nbest, c.nbest);
    ASSERT_EQ(state.nbest_scores.size(), c.probs.size());
    for (size_t i = 0; i < c.probs.size(); ++i) EXPECT_NEAR(state.nbest_scores[i], std::log(c.probs[i]), 1e-5);
  }
}

// Units are blank (0), a (1), b (2); the likeliest path is plain to see.
TEST(CtcSearch, BlankRepeatAndTimes) {
  struct Case {
    const char* name;
    Posteriors rows;
    Prefix best;
    std::vector<int> times;
  } const cases[] = {
      {"adjacent repeat collapses; time at the likelier frame",
       {{0.05f, 0.6f, 0.35f}, {0.05f, 0.9f, 0.05f}, {0.9f, 0.05f, 0.05f}},
       {1},
       {1}},
      {"adjacent repeat keeps an earlier, likelier frame",
       {{0.05f, 0.9f, 0.05f}, {0.05f, 0.6f, 0.35f}, {0.9f, 0.05f, 0.05f}},
       {1},
       {0}},
      {"repeat after a blank is a second unit",
       {{0.05f, 0.9f, 0.05f}, {0.9f, 0.05f, 0.05f}, {0.05f, 0.9f, 0.05f}},
       {1, 1},
       {0, 2}},
      {"two units", {{0.05f, 0.9f, 0.05f}, {0.05f, 0.05f, 0.9f}}, {1, 2}, {0, 1}},
      {"skipped blank frame between repeats",
       {{0.05f, 0.9f, 0.05f}, {0.996f, 0.002f, 0.002f}, {0.05f, 0.9f, 0.05f}},
       {1, 1},
       {0, 2}},
  };
  CtcOptions options = exact_options(8);
  options.skip_frame_threshold = 0.99f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(3, options);
    CtcState state;
    ASSERT_EQ(rig.run(c.rows, state), 0);
    ASSERT_FALSE(state.nbest.empty());
    EXPECT_EQ(state.nbest[0], c.best);
    EXPECT_EQ(state.nbest_times[0], c.times);
    expect_times_fit(state);
  }
}

std::set<Prefix> prefixes(const CtcState& state) { return std::set<Prefix>(state.nbest.begin(), state.nbest.end()); }

// A frame whose blank probability exceeds the threshold only lengthens blank
// paths: the prefixes stay, their best side becomes blank, time advances.
TEST(CtcSearch, SkippedFrameKeepsThePrefixes) {
  CtcOptions options = exact_options(8);
  options.skip_frame_threshold = 0.99f;
  Rig rig(3, options);
  const Posteriors first = {{0.2f, 0.5f, 0.3f}};
  CtcState state;
  ASSERT_EQ(rig.run(first, state), 0);
  const std::set<Prefix> before = prefixes(state);
  Posteriors both = first;
  both.push_back({0.995f, 0.0025f, 0.0025f});
  ASSERT_EQ(rig.run(both, state), 0);
  EXPECT_EQ(prefixes(state), before);
  EXPECT_EQ(state.time_step, 2);
  for (size_t i = 0; i < state.beam.size(); ++i) {
    const PrefixScore& s = state.beam[i].score;
    EXPECT_EQ(s.nonblank_score, -FLT_MAX);
    EXPECT_TRUE(s.blank_side_best());
  }
}

TEST(CtcSearch, CallWithoutNewFramesChangesNothing) {
  Rig rig(3);
  const Posteriors rows = pev::testdata::random_posteriors(3, 3, 7);
  const nv::Tensor frames = pev::testdata::log_frames(rows);
  CtcState state;
  ASSERT_EQ(rig.ctc.process(&frames, state, CtcCall()), 0);
  const std::vector<Prefix> nbest = state.nbest;
  const std::vector<float> scores = state.nbest_scores;
  ASSERT_EQ(rig.ctc.process(&frames, state, CtcCall()), 0);
  EXPECT_EQ(state.nbest, nbest);
  EXPECT_EQ(state.nbest_scores, scores);
  EXPECT_EQ(state.time_step, 3);
  EXPECT_EQ(state.posteriors.shape(), (std::vector<size_t>{1, 3, 3}));
}

// The phone branch keeps the posteriors of every searched frame; the word
// branch keeps none.
TEST(CtcSearch, PosteriorStore) {
  Rig rig(4);
  const Posteriors rows = pev::testdata::random_posteriors(5, 4, 11);
  CtcState phone, word;
  ASSERT_EQ(rig.run(rows, phone, CtcCall(), 2), 0);
  CtcCall word_call;
  word_call.word_branch = true;
  ASSERT_EQ(rig.run(rows, word, word_call), 0);
  ASSERT_EQ(phone.posteriors.shape(), (std::vector<size_t>{1, 5, 4}));
  for (size_t f = 0; f < 5; ++f) {
    for (size_t u = 0; u < 4; ++u) EXPECT_NEAR(phone.posteriors.data()[f * 4 + u], rows[f][u], 1e-6);
  }
  EXPECT_EQ(word.posteriors.size(), 0u);
  EXPECT_EQ(word.nbest, phone.nbest);
}

TEST(CtcSearch, TopK) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<float> frame;
    int k;
    std::vector<int> ids;
  } const cases[] = {
      {"largest first", {0.1f, 0.5f, 0.3f, 0.2f}, 2, {1, 2}},
      {"k lowered to the frame length", {0.1f, 0.5f}, 5, {1, 0}},
      {"equal values in index order", {0.2f, 0.4f, 0.4f, 0.4f}, 3, {1, 2, 3}},
      {"NaN ranks lowest", {nan, 0.1f, nan, -1.0f}, 3, {1, 3, 0}},
      {"minus infinity", {-INFINITY, -INFINITY, 0.0f}, 2, {2, 0}},
      {"k of zero", {0.1f}, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> scores(static_cast<size_t>(std::max(c.k, 1)));
    std::vector<int> ids(scores.size());
    int k = c.k;
    CTC::topk(scores.data(), ids.data(), k, c.frame.data(), c.frame.size());
    ASSERT_EQ(k, static_cast<int>(c.ids.size()));
    EXPECT_EQ(std::vector<int>(ids.begin(), ids.begin() + k), c.ids);
  }
}

// Hot-word tries over units blank, x (1), y (2), z (3).
struct HotwordRig {
  explicit HotwordRig(const hotwords::PhraseLists& phrases, int64_t beam = 16) : rig(4, exact_options(beam)) {
    session.set_phone_hotwords(phrases, {{"x", "1"}, {"y", "2"}, {"z", "3"}}, nullptr);
  }
  CtcCall call(float weight = 1.0f) const {
    CtcCall c;
    c.hotwords = true;
    c.hotwords_weight = weight;
    return c;
  }
  Rig rig;
  CtcSession session;
};

// One frame where y (0.48) beats x (0.42) and blank is unlikely
// (ln 0.05 < -2). With the hot word x its log-probability becomes
// 0.5 ln 0.42 + 1 = 0.566 and x wins. A hot-word weight of 0 is the same as
// no hot words.
TEST(CtcHotwords, BoostedWordWinsAndZeroWeightMeansNone) {
  const Posteriors rows = {{0.05f, 0.42f, 0.48f, 0.05f}};
  HotwordRig h({{"x"}});
  CtcState off;
  ASSERT_EQ(h.rig.run(rows, off), 0);
  EXPECT_EQ(off.nbest[0], (Prefix{2}));
  ASSERT_EQ(h.rig.run(rows, h.session.phone, h.call()), 0);
  EXPECT_EQ(h.session.phone.nbest[0], (Prefix{1}));
  // x is both a top candidate and a trie child: each listing adds a path.
  EXPECT_NEAR(h.session.phone.nbest_scores[0], 0.5f * std::log(0.42f) + 1.0f + std::log(2.0f), 1e-5);

  h.session.reset();
  ASSERT_EQ(h.rig.run(rows, h.session.phone, h.call(0.0f)), 0);
  EXPECT_EQ(h.session.phone.nbest, off.nbest);
  EXPECT_EQ(h.session.phone.nbest_scores, off.nbest_scores);
  for (float bad : {std::numeric_limits<float>::quiet_NaN(), INFINITY}) {
    h.session.reset();
    ASSERT_EQ(h.rig.run(rows, h.session.phone, h.call(bad)), 0);
    EXPECT_EQ(h.session.phone.nbest_scores, off.nbest_scores);
  }
}

// The phrase "x y": completing it keeps its bonuses, leaving it half-way for
// z restores the unboosted scores, and the trie position follows each path.
TEST(CtcHotwords, PhraseCompletedOrAbandoned) {
  HotwordRig h({{"x y"}});
  const Posteriors rows = {{0.05f, 0.85f, 0.05f, 0.05f}, {0.05f, 0.05f, 0.5f, 0.4f}};
  ASSERT_EQ(h.rig.run(rows, h.session.phone, h.call()), 0);
  const MNode* x_node = h.session.phone_tree().root->children.at(0);
  const BeamEntry* x = h.session.phone.beam.find({1});
  const BeamEntry* xy = h.session.phone.beam.find({1, 2});
  const BeamEntry* xz = h.session.phone.beam.find({1, 3});
  ASSERT_TRUE(x && xy && xz);
  EXPECT_TRUE(x->score.in_hotword);
  EXPECT_EQ(x->score.hotword_node, x_node);
  EXPECT_FALSE(xy->score.in_hotword);
  EXPECT_EQ(xy->score.hotword_node, h.session.phone_tree().root);
  EXPECT_GT(xy->score.nonblank_score, xy->score.base_nonblank_score);
  EXPECT_FALSE(xz->score.in_hotword);
  EXPECT_EQ(xz->score.hotword_node, h.session.phone_tree().root);
  EXPECT_EQ(xz->score.nonblank_score, xz->score.base_nonblank_score);
}

// With blank at 0.3 (ln 0.3 >= -2) nothing is boosted, yet the prefix moves
// into the phrase.
TEST(CtcHotwords, NoBoostWhenBlankIsLikely) {
  HotwordRig h({{"x y"}});
  ASSERT_EQ(h.rig.run({{0.3f, 0.6f, 0.05f, 0.05f}}, h.session.phone, h.call()), 0);
  const BeamEntry* x = h.session.phone.beam.find({1});
  ASSERT_NE(x, nullptr);
  EXPECT_TRUE(x->score.in_hotword);
  EXPECT_EQ(x->score.nonblank_score, x->score.base_nonblank_score);
  EXPECT_NEAR(x->score.nonblank_score, std::log(0.6f) + std::log(2.0f), 1e-6);  // listed twice: top and child
}

// Word branch with hot words: at a frame with ln blank < -5 no prefix takes
// the blank, so the empty prefix disappears; the phone branch keeps it.
TEST(CtcHotwords, WordBranchSkipsBlankWhenUnlikely) {
  HotwordRig h({});
  const Posteriors rows = {{0.002f, 0.996f, 0.001f, 0.001f}};
  CtcCall word = h.call();
  word.word_branch = true;
  ASSERT_EQ(h.rig.run(rows, h.session.word, word), 0);
  EXPECT_EQ(h.session.word.beam.find({}), nullptr);
  ASSERT_EQ(h.rig.run(rows, h.session.phone, h.call()), 0);
  EXPECT_NE(h.session.phone.beam.find({}), nullptr);
}

// Tiny models: fewer units than the beam, trie ids beyond the unit range,
// a blank-only vocabulary. The search stays in range and well defined.
TEST(CtcSearch, VocabularySmallerThanTheBeam) {
  Rig rig(3, exact_options(10));
  CtcSession session;
  session.set_phone_hotwords({{"big x", "x big"}}, {{"x", "1"}, {"big", "7"}}, nullptr);
  CtcCall hot;
  hot.hotwords = true;
  const Posteriors rows = pev::testdata::random_posteriors(12, 3, 5);
  ASSERT_EQ(rig.run(rows, session.phone, hot), 0);
  EXPECT_FALSE(session.phone.nbest.empty());
  EXPECT_LE(session.phone.nbest.size(), 10u);
  expect_times_fit(session.phone);
  for (const Prefix& p : session.phone.nbest) {
    for (float u : p) EXPECT_TRUE(u == 1.0f || u == 2.0f);
  }

  for (int64_t beam : {1, 4}) {
    Rig blank_only(1, exact_options(beam));
    CtcState state;
    ASSERT_EQ(blank_only.run({{1.0f}, {1.0f}}, state), 0);
    EXPECT_EQ(state.nbest, std::vector<Prefix>{Prefix{}});
  }
}

// Posteriors of NaN or exactly zero: no crash, a best prefix exists, and
// every prefix has one time per unit; the search goes on afterwards.
TEST(CtcSearch, NanAndZeroProbabilities) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<std::vector<float>> logits = {
      {nan, nan, nan}, {-INFINITY, 0.0f, -INFINITY}, {0.0f, -INFINITY, -INFINITY}, {-INFINITY, -INFINITY, 0.0f}};
  for (bool hot : {false, true}) {
    SCOPED_TRACE(hot);
    Rig rig(3, exact_options(2));
    CtcState state;
    CtcCall call;
    call.hotwords = hot;
    nv::Tensor frames(std::vector<size_t>{1, logits.size(), 3});
    for (size_t f = 0; f < logits.size(); ++f) std::copy(logits[f].begin(), logits[f].end(), frames.data() + f * 3);
    ASSERT_EQ(rig.ctc.process(&frames, state, call), 0);
    EXPECT_FALSE(state.nbest.empty());
    expect_times_fit(state);
    Posteriors more(logits.size(), std::vector<float>(3, 0.0f));
    more.push_back({0.1f, 0.8f, 0.1f});
    nv::Tensor next = pev::testdata::log_frames(more);
    std::copy(frames.data(), frames.data() + frames.size(), next.data());
    ASSERT_EQ(rig.ctc.process(&next, state, call), 0);
    EXPECT_FALSE(state.nbest.empty());
    expect_times_fit(state);
  }
}

void expect_untouched(const CtcState& state) {
  EXPECT_EQ(state.consumed, 0u);
  EXPECT_EQ(state.time_step, 0);
  EXPECT_TRUE(state.nbest.empty());
  ASSERT_EQ(state.beam.size(), 1u);
  EXPECT_TRUE(state.beam[0].prefix.empty());
}

// A failing step leaves the state as it was, so the frames are searched once
// the cause is gone.
TEST(CtcSearch, FailuresLeaveTheStateUnchanged) {
  Rig rig(3);
  const Posteriors rows = pev::testdata::random_posteriors(4, 3, 9);
  const nv::Tensor good = pev::testdata::log_frames(rows);
  CtcState reference;
  ASSERT_EQ(rig.ctc.process(&good, reference, CtcCall()), 0);

  nv::Tensor flat(std::vector<size_t>{4, 3}), batch(std::vector<size_t>{2, 4, 3}), wide(std::vector<size_t>{1, 4, 5});
  struct Case {
    const char* name;
    const nv::Tensor* input;
    int code;
  } const cases[] = {{"no tensor", nullptr, pev::kErrBadShape},
                     {"two dimensions", &flat, pev::kErrBadShape},
                     {"batch of two", &batch, pev::kErrBadShape},
                     {"width differs from the projection", &wide, pev::kErrBadShape}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CtcState state;
    EXPECT_EQ(rig.ctc.process(c.input, state, CtcCall()), c.code);
    expect_untouched(state);
  }

  // Posterior store of another width: the concatenation fails.
  CtcState state;
  state.posteriors = nv::Tensor(std::vector<size_t>{1, 1, 5});
  EXPECT_NE(rig.ctc.process(&good, state, CtcCall()), 0);
  expect_untouched(state);
  EXPECT_EQ(state.posteriors.shape(), (std::vector<size_t>{1, 1, 5}));
  state.posteriors = nv::Tensor();
  ASSERT_EQ(rig.ctc.process(&good, state, CtcCall()), 0);
  EXPECT_EQ(state.nbest, reference.nbest);
  EXPECT_EQ(state.nbest_scores, reference.nbest_scores);

  // More frames consumed than the encoder output holds.
  state.consumed = 9;
  EXPECT_EQ(rig.ctc.process(&good, state, CtcCall()), pev::kErrBadShape);
  EXPECT_EQ(state.consumed, 9u);

  // Weights without the word head.
  nv::Model phone_only;
  pev::testdata::add_identity_ctc_heads(phone_only, 3, true);
  const CTC ctc(&phone_only, nullptr, &rig.names, &rig.names, exact_options(16), nullptr, nullptr);
  CtcCall word;
  word.word_branch = true;
  CtcState word_state;
  EXPECT_EQ(ctc.process(&good, word_state, word), pev::kErrBadShape);
  expect_untouched(word_state);
}

}  // namespace
}  // namespace testing
}  // namespace d2azer

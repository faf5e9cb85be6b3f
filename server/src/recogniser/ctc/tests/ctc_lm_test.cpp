// N-gram scoring of prefixes, the language-model gain inside the search and
// the perplexity of a text, against hand computations from a tiny ARPA file.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>

#include <spdlog/common.h>

#include "recogniser/ctc/tests/ctc_rig.h"
#include "testkit/log_capture.h"

namespace d2azer {
namespace testing {
namespace {

namespace ng = lm::ngram;

// Base-10 log-probabilities and back-off weights used by the hand
// computations below.
const char kArpa[] =
    "\\data\\\n"
    "ngram 1=6\nngram 2=5\nngram 3=1\n\n"
    "\\1-grams:\n"
    "-1.0\t<unk>\n"
    "-99\t<s>\t-0.5\n"
    "-0.8\t</s>\n"
    "-0.6\ta\t-0.3\n"
    "-0.7\tb\t-0.2\n"
    "-0.9\tc\t-0.1\n\n"
    "\\2-grams:\n"
    "-0.2\t<s> a\t-0.4\n"
    "0.0\t<s> c\t-0.05\n"
    "-0.3\ta b\t-0.25\n"
    "-0.4\tb c\n"
    "-0.5\tb </s>\n\n"
    "\\3-grams:\n"
    "-0.1\t<s> a b\n\n"
    "\\end\\\n";

std::unique_ptr<ng::Model> load(const std::string& name, const std::string& text) {
  const std::string path = ::testing::TempDir() + name;
  std::ofstream(path) << text;
  std::unique_ptr<ng::Model> model;
  std::string error;
  EXPECT_EQ(ng::Model::open(path, model, &error), pev::kOk) << error;
  return model;
}

// Units: blank, a, b, c, and "zz", which the model does not know.
const std::vector<std::string> kUnits = {"<blank>", "a", "b", "c", "zz"};

struct LmRig {
  LmRig()
      : model(load("tiny.arpa", kArpa)),
        models{{"tiny", model.get()}},
        rig(5, exact_options(16), &models, kUnits, run_log.logger()) {
    rig.ctc.bind_units(*model, false, words);
  }
  // Natural-log score of a prefix from nothing cached (no remembered model
  // steps either).
  float fresh(const Prefix& p, bool eos = false) const {
    LmLookup lookup;
    rig.ctc.bind_units(*model, false, lookup);
    LmContext cache;
    return rig.ctc.score(p, eos, nullptr, cache, lookup);
  }
  pev::testdata::LogRecorder run_log;  // the search's run logger
  std::unique_ptr<ng::Model> model;
  CTC::NgramModels models;
  Rig rig;
  LmLookup words;
};

struct ScoreCase {
  const char* name;
  Prefix prefix;
  bool eos;
  double log10;  // by hand from the ARPA lines
};

TEST(CtcLanguageModel, PrefixScoresByHand) {
  const ScoreCase cases[] = {
      {"empty prefix", {}, false, 0.0},
      {"bigram after <s>", {1}, false, -0.2},
      {"trigram", {1, 2}, false, -0.2 - 0.1},
      {"back-off one order: bow(a b) + p(c | b)", {1, 2, 3}, false, -0.3 - 0.25 - 0.4},
      {"back-off two orders: bow(a b) + bow(b) + p(a)", {1, 2, 1}, false, -0.3 - 0.25 - 0.2 - 0.6},
      {"unigram after <s>: bow(<s>) + p(b)", {2}, false, -0.5 - 0.7},
      {"unit unknown to the model scores as <unk>", {4}, false, -0.5 - 1.0},
      {"unit outside the unit list scores as <unk>", {9}, false, -0.5 - 1.0},
      {"probability one", {3}, false, 0.0},
      {"after a zero score: p(a) + bow(c) + bow(<s> c)", {3, 1}, false, -0.6 - 0.1 - 0.05},
      {"end of sentence: bow(a b) + p(</s> | b)", {1, 2}, true, -0.3 - 0.25 - 0.5},
      {"end of sentence alone: bow(<s>) + p(</s>)", {}, true, -0.5 - 0.8},
  };
  LmRig r;
  for (const ScoreCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(r.fresh(c.prefix, c.eos), c.log10 * 2.302585093, 1e-5);
  }
}

// Scoring from a cached parent takes one model step and gives what scoring
// from scratch gives, also when the parent's score is exactly 0 (a
// probability of one is a real context, not "nothing cached"). Remembered
// model steps give the model's own values.
TEST(CtcLanguageModel, CachedParentGivesTheFreshScore) {
  LmRig r;
  LmLookup unbound;
  LmContext nothing;
  EXPECT_EQ(r.rig.ctc.score({1}, false, nullptr, nothing, unbound), 0.0f);
  EXPECT_FALSE(nothing.scored);
  const std::vector<Prefix> chains = {{1, 2, 3, 1}, {3, 1, 2}, {4, 2, 4}};
  for (const Prefix& chain : chains) {
    LmContext parent;
    r.rig.ctc.score({}, false, nullptr, parent, r.words);
    for (size_t n = 1; n <= chain.size(); ++n) {
      const Prefix p(chain.begin(), chain.begin() + static_cast<long>(n));
      LmContext cache;
      const float cached = r.rig.ctc.score(p, false, &parent, cache, r.words);
      EXPECT_EQ(cached, r.fresh(p)) << n;
      EXPECT_EQ(cache.parent_log10_score, parent.log10_score) << n;
      // A scored cache is returned as is; the end of sentence is added on top.
      EXPECT_EQ(r.rig.ctc.score(p, false, nullptr, cache, r.words), cached);
      EXPECT_EQ(r.rig.ctc.score(p, true, nullptr, cache, r.words), r.fresh(p, true));
      parent = cache;
    }
  }
}

Posteriors two_frames() { return {{0.1f, 0.6f, 0.1f, 0.1f, 0.1f}, {0.1f, 0.6f, 0.1f, 0.1f, 0.1f}}; }

// Phone branch, lambda 0.5, unscaled acoustics. The gain of "a" after <s> is
// g = 0.5 * ln10 * (-0.2). One frame: "a" scores ln 0.6 + g. Two frames:
// "a" gathers a a (both frames add the gain of its last unit: 2 ln 0.6 + 2g),
// a - (ln 0.06 + g) and - a (ln 0.06 + g).
TEST(CtcLanguageModel, GainInTheSearch) {
  LmRig r;
  CtcCall call;
  call.lm_key = "tiny";
  const double g = 0.5 * 2.302585093 * -0.2;
  CtcState one;
  ASSERT_EQ(r.rig.run({two_frames()[0]}, one, call), 0);
  ASSERT_EQ(one.nbest[0], (Prefix{1}));
  EXPECT_NEAR(one.nbest_scores[0], std::log(0.6) + g, 1e-5);
  CtcState two;
  ASSERT_EQ(r.rig.run(two_frames(), two, call), 0);
  ASSERT_EQ(two.nbest[0], (Prefix{1}));
  EXPECT_NEAR(two.nbest_scores[0], std::log(0.36 * std::exp(2 * g) + 0.12 * std::exp(g)), 1e-5);
}

// Every kept prefix carries the model's score and state, equal to a fresh
// computation; a second model makes the search start its contexts over.
TEST(CtcLanguageModel, SearchCachesMatchFreshScores) {
  LmRig r;
  const auto other = load(
      "other.arpa", "\\data\\\nngram 1=5\n\n\\1-grams:\n-1\t<unk>\n-1\t<s>\n-1\t</s>\n-0.3\ta\n-0.6\tb\n\n\\end\\\n");
  // The search keeps the models it was built with: a rig over both.
  r.models["other"] = other.get();
  const Rig rig(5, exact_options(16), &r.models, kUnits);
  const Posteriors rows = pev::testdata::random_posteriors(8, 5, 21);
  CtcState state;
  CtcCall call;
  call.lm_key = "tiny";
  ASSERT_EQ(rig.run(rows, state, call, 3), 0);
  for (const char* key : {"tiny", "other"}) {
    SCOPED_TRACE(key);
    call.lm_key = key;
    Posteriors more = rows;
    more.insert(more.end(), rows.begin(), rows.begin() + 2);
    if (std::string(key) == "other") ASSERT_EQ(rig.run(more, state, call), 0);
    const ng::Model& lm = *r.models.at(key);
    LmLookup words;
    rig.ctc.bind_units(lm, false, words);
    ASSERT_GT(state.beam.size(), 1u);
    for (size_t i = 0; i < state.beam.size(); ++i) {
      const BeamEntry& e = state.beam[i];
      ASSERT_TRUE(e.lm.scored);
      LmContext fresh;
      rig.ctc.score(e.prefix, false, nullptr, fresh, words);
      EXPECT_EQ(e.lm.log10_score, fresh.log10_score);
      EXPECT_EQ(e.lm.parent_log10_score, fresh.parent_log10_score);
      EXPECT_TRUE(e.lm.state == fresh.state);
    }
  }
}

// The search reads the models it was built with, never the map it was
// handed: a map that changes or goes afterwards (a load or release of
// another language on another thread) reaches no search.
TEST(CtcLanguageModel, TheSearchKeepsTheModelsItWasBuiltWith) {
  const auto tiny = load("kept.arpa", kArpa);
  const auto other = load(
      "swapped.arpa", "\\data\\\nngram 1=5\n\n\\1-grams:\n-1\t<unk>\n-1\t<s>\n-1\t</s>\n-3\ta\n-0.1\tb\n\n\\end\\\n");
  auto models = std::make_unique<CTC::NgramModels>(CTC::NgramModels{{"tiny", tiny.get()}});
  const Rig rig(5, exact_options(16), models.get(), kUnits);
  const Posteriors rows = pev::testdata::random_posteriors(6, 5, 9);
  CtcCall call;
  call.lm_key = "tiny";
  CtcState before;
  ASSERT_EQ(rig.run(rows, before, call), 0);
  ASSERT_TRUE(before.beam[0].lm.scored);
  const auto same_as_before = [&](const char* what) {
    SCOPED_TRACE(what);
    CtcState state;
    ASSERT_EQ(rig.run(rows, state, call), 0);
    EXPECT_EQ(state.nbest, before.nbest);
    EXPECT_EQ(state.nbest_scores, before.nbest_scores);
  };
  (*models)["tiny"] = other.get();
  same_as_before("the name now holds another model");
  models->clear();
  same_as_before("the name is gone");
  models.reset();
  same_as_before("the map is gone");
}

// No gain, and no context computed, with lambda 0, key "default" or a key
// naming no model: the search then equals one without a model.
TEST(CtcLanguageModel, NoModelNoGain) {
  LmRig plain;
  const Posteriors rows = pev::testdata::random_posteriors(6, 5, 4);
  CtcState reference;
  ASSERT_EQ(plain.rig.run(rows, reference), 0);
  CtcOptions zero = exact_options(16);
  zero.phone_lm_weight = 0.0f;
  struct Case {
    const char* name;
    CtcOptions options;
    const char* key;
  } const cases[] = {{"weight 0", zero, "tiny"},
                     {"key default", exact_options(16), "default"},
                     {"key naming no model", exact_options(16), "missing"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Rig rig(5, c.options, &plain.models, kUnits);
    CtcState state;
    CtcCall call;
    call.lm_key = c.key;
    ASSERT_EQ(rig.run(rows, state, call), 0);
    EXPECT_EQ(state.nbest, reference.nbest);
    EXPECT_EQ(state.nbest_scores, reference.nbest_scores);
    for (size_t i = 0; i < state.beam.size(); ++i) EXPECT_FALSE(state.beam[i].lm.scored);
  }
}

// Perplexity 10^(-(sum + eos) / (words + 1)) over the known words.
TEST(CtcLanguageModel, GrammarPerplexity) {
  LmRig r;
  struct Case {
    const char* name;
    std::string text;
    std::string key;
    double expected;
    std::vector<std::string> skipped;  // reported as warnings on the run logger
  } const cases[] = {
      // a b c: -0.2 - 0.1 - 0.65; then </s> after "b c": p(</s>) + bow(c) = -0.9.
      {"known text", "a b c", "tiny", std::pow(10.0, (0.95 + 0.9) / 4), {}},
      // qq is skipped: a b = -0.3, </s> after "a b" = -0.75.
      {"unknown word skipped", "a qq b", "tiny", std::pow(10.0, 1.05 / 3), {"qq"}},
      {"runs of spaces", "  a   b ", "tiny", std::pow(10.0, 1.05 / 3), {}},
      // Only </s> after <s>: bow(<s>) + p(</s>) = -1.3.
      {"all words unknown", "qq rr", "tiny", std::pow(10.0, 1.3), {"qq", "rr"}},
      {"empty text", "", "tiny", 0.0, {}},
      {"key default", "a b", "default", 0.0, {}},
      {"key naming no model", "qq", "missing", 0.0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(r.rig.ctc.get_grammer_rscore(nullptr, 0, c.text, c.key, "en-US", "qa", false), c.expected, 1e-4);
    std::vector<pev::testdata::LogLine> expected;
    for (const std::string& w : c.skipped)
      expected.push_back({spdlog::level::warn, "Word not found in vocabulary: " + w});
    EXPECT_EQ(r.run_log.take_lines(), expected);
  }
  CtcOptions zero = exact_options(16);
  zero.word_lm_weight = 0.0f;
  const Rig no_word_weight(5, zero, &r.models, kUnits);
  EXPECT_EQ(no_word_weight.ctc.get_grammer_rscore(nullptr, 0, "a b", "tiny", "en-US", "qa", true), 0.0f);
  EXPECT_GT(no_word_weight.ctc.get_grammer_rscore(nullptr, 0, "a b", "tiny", "en-US", "qa", false), 0.0f);
}

}  // namespace
}  // namespace testing
}  // namespace d2azer

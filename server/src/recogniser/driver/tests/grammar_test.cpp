// Answer grammar score with a scripted language model and punctuation:
// the curve, the answer count rules, the sentence-wise score and when the
// pass computes it.
#include <gtest/gtest.h>

#include <cmath>

#include "recogniser/driver/tests/scripted.h"

namespace d2azer {
namespace {

using scripted::Rig;
using scripted::words_of;

// The expected scores fit three pieces: 100 up to a perplexity of 20, then a loss of 0.6 per unit
// down to 40 at 120 (20.5 gives 100 - 0.3 = 99.7), then 4800 divided by the perplexity (240 gives
// 20). Infinity and NaN must both score 0, and a negative value counts as the best.
TEST(GrammarCurve, Table) {
  const struct {
    float perplexity;
    float score;
  } cases[] = {
      {0.0f, 100.0f},  {20.0f, 100.0f}, {20.5f, 99.7f},   {70.0f, 70.0f}, {120.0f, 40.0f},
      {240.0f, 20.0f}, {4800.0f, 1.0f}, {INFINITY, 0.0f}, {NAN, 0.0f},    {-5.0f, 100.0f},
  };
  for (const auto& c : cases) EXPECT_FLOAT_EQ(Process::grammar_curve(c.perplexity), c.score) << c.perplexity;
}

// A list of `n` answer words cycling through `distinct` labels.
std::vector<pev::WordInfo> answers(size_t n, size_t distinct) {
  std::vector<std::string> labels;
  // The modulo needs `distinct` to be at least 1 whenever `n` is not 0; the row without answers
  // passes 0 and 1 and gets an empty list.
  for (size_t i = 0; i < n; ++i) labels.push_back("w" + std::to_string(i % distinct));
  return words_of(labels);
}

// The rules go by distinct labels, not entries: nine copies of one label score 100 without asking
// the model, and 15 entries with 14 labels miss the bonus. With 15 labels, 70 becomes 77, while
// 100 stays capped at 100.
TEST(GrammarScore, AnswerCountsAndTheWholeText) {
  const struct {
    const char* name;
    size_t entries, distinct;
    float perplexity;
    float score;
    size_t lm_calls;
  } cases[] = {
      {"no answer", 0, 1, 70.0f, 0.0f, 0},
      {"one answer, however often", 9, 1, 70.0f, 100.0f, 0},
      {"two answers", 6, 2, 70.0f, 70.0f, 1},
      {"15 distinct answers: a tenth more", 15, 15, 70.0f, 77.0f, 1},
      {"15 distinct answers: at most 100", 15, 15, 20.0f, 100.0f, 1},
      {"14 distinct answers", 15, 14, 70.0f, 70.0f, 1},
  };
  for (const auto& c : cases) {
    Rig rig("en-US", true);
    rig.reset("qa");
    Process& p = *rig.driver;
    p.model_name_ = "en-US";
    const float perplexity = c.perplexity;
    rig.search->perplexity = [perplexity](const std::string&) { return perplexity; };
    p.committed_word_result_ = "hello world";
    p.answer_grammar_score(answers(c.entries, c.distinct));
    EXPECT_FLOAT_EQ(p.grammar_score_, c.score) << c.name;
    EXPECT_EQ(rig.search->grammar_texts.size(), c.lm_calls) << c.name;
    if (c.lm_calls == 1) EXPECT_EQ(rig.search->grammar_texts[0], "< hello world >") << c.name;
    // The stored text gets its markers even in the rows that never reach the model.
    EXPECT_EQ(p.committed_word_result_, "< hello world >") << c.name;
  }
}

TEST(GrammarScore, LongAnswersAreScoredSentenceBySentence) {
  // The punctuated text loses the sub-word marks; each sentence is mapped
  // back onto the stored text, which keeps them.
  const struct {
    const char* name;
    const char* committed;
    const char* punctuated;
    std::vector<std::string> scored;
    float score;
  } cases[] = {
      {"two sentences, no final mark",
       "hello world good morning",
       "Hello world. good morning",
       {"<  hello world >", "<  good morning >"},
       45.0f},
      {"sub-word pieces",
       "he@@ llo world good morning",
       "hello world? good morning!",
       {"<  he@@ llo world >", "<  good morning >"},
       45.0f},
      {"an end mark after an empty sentence", "hello world", "hello world..", {"<  hello world >", "<  >"}, 45.0f},
      {"no sentence at all", "hello", "", {}, 0.0f},
  };
  for (const auto& c : cases) {
    Rig rig("en-US", true);
    rig.reset("retell");
    Process& p = *rig.driver;
    rig.post->answer = c.punctuated;
    // Perplexity 70 for the first text scored, 240 for the others.
    rig.search->perplexity = [&rig](const std::string&) {
      // On the curve 70 scores 70 and 240 scores 20, so two scored texts average to 45. The empty
      // sentence "<  >" counts as one of them and pulls the mean down.
      return rig.search->grammar_texts.size() == 1 ? 70.0f : 240.0f;
    };
    p.committed_word_result_ = c.committed;
    p.answer_grammar_score(answers(20, 2));
    EXPECT_EQ(rig.search->grammar_texts, c.scored) << c.name;
    EXPECT_FLOAT_EQ(p.grammar_score_, c.score) << c.name;
  }
}

TEST(GrammarScore, ComputedOnTheLastPacketOfEnglishAnswerModes) {
  const struct {
    const char* lang;
    const char* mode;
    bool scored;
  } cases[] = {{"en-US", "qa", true},          {"en-US", "retell", true},  {"en-US", "topic", true},
               {"en-US", "extchoice", true},   {"en-US", "choice", false}, {"en-US", "sentence", false},
               {"zh-cmn-Hans-CN", "qa", false}};
  for (const auto& c : cases) {
    Rig rig(c.lang, true);
    rig.reset(c.mode);
    Process& p = *rig.driver;
    p.last_word_result_ = "<he@@ llo> ";
    p.committed_word_result_ = "good ";
    std::vector<pev::WordInfo> words = answers(4, 2);
    EXPECT_EQ(p.process(words, "asr", {}, false, 0), 0);
    // Committing and scoring both wait for the last packet, so this first pass must leave the
    // model unasked.
    EXPECT_TRUE(rig.search->grammar_texts.empty());
    EXPECT_EQ(p.process(words, "asr", {}, true, 0), 0);
    // The last words are committed (without markers) before scoring.
    EXPECT_EQ(rig.search->grammar_texts.size(), c.scored ? 1u : 0u) << c.lang << " " << c.mode;
    // Three blanks stand before the end mark: one ends the last words, one is added by the commit
    // and one comes with the closing marker.
    if (c.scored) EXPECT_EQ(rig.search->grammar_texts[0], "< good he@@ llo   >");
    // Checked for the unscored rows too, since the commit depends on the last packet and not on
    // language or mode.
    EXPECT_EQ(p.last_word_result_, "");
  }
}

}  // namespace
}  // namespace d2azer

// Hit scoring of answers, keywords and choices through the real lattice
// alignment of the recogniser.
#include "evaluation/tests/fixture.h"
#include "recogniser/align/aligner.h"

namespace pev {
namespace {

using eval_test::english;
using eval_test::OtherLanguage;
using eval_test::take;
using nlohmann::json;

// Hit ratios worked by hand: every reference token aligned normal counts a
// hit; inserted positions at a word's ends are skipped, inserted positions
// inside it are not counted.
TEST(HitScoreTest, RatioOverAlignedPositions) {
  struct Case {
    const char* name;
    HotwordUnits units;
    std::vector<std::string> tokens;
    float ratio;
  } cases[] = {
      {"all heard", {{"k ae t"}}, {"k", "ae", "t"}, 1.0f},
      {"one of two phones", {{"k ae"}}, {"k"}, 0.5f},
      {"insert, normal, delete, insert: the outer inserts are skipped", {{"a b"}}, {"x", "a", "y"}, 0.5f},
      {"alternatives: the best path is taken",
       {{"t ah m ey t ow", "t ah m aa t ow"}},
       {"t", "ah", "m", "aa", "t", "ow"},
       1.0f},
      {"two words", {{"k ae t"}, {"s ae t"}}, {"k", "ae", "t", "s", "ae", "t"}, 1.0f},
      {"words without phones are left out", {{""}, {"k ae t"}}, {"k", "ae", "t"}, 1.0f},
      {"nothing to align gives 0", {{""}}, {"k"}, 0.0f},
      {"nothing heard", {{"k ae"}}, {}, 0.0f},
  };
  Process p(english().eval());
  p.reset(take("qa"));
  const d2azer::Aligner aligner;
  for (Case& c : cases) EXPECT_FLOAT_EQ(p.from_d2azer_align(aligner, c.units, c.tokens), c.ratio) << c.name;
}

TEST(HitScoreTest, AnswersKeywordsAndChoicesByMode) {
  const d2azer::Aligner aligner;
  const std::vector<std::string> recognised = {"yes"};
  RecognitionView view;
  view.aligner = &aligner;
  view.words = &recognised;
  {
    Process p(english().eval());
    p.reset(take("qa"), json{{"mode", "qa"}, {"answer", json::array({{{"text", "yes"}}, {{"text", "no"}}})}});
    ASSERT_EQ(p.answers().size(), 2u);
    HotwordUnits units;
    p.process_word_hotwords(units, p.answers()[0].words);
    p.get_hit_score(view, units[0][0]);  // the answer's own phones were heard
    EXPECT_FLOAT_EQ(p.answers()[0].phone_hit_ratio, 1.0f);
    EXPECT_LT(p.answers()[1].phone_hit_ratio, 1.0f);
  }
  {
    Process p(english().eval());
    p.reset(take("choice"), json{{"mode", "choice"}, {"answer", json::array({{{"point", 1}, {"text", "red"}}})}});
    HotwordUnits units;
    p.process_word_hotwords(units, p.points().point_list[0].words);
    p.get_hit_score(view, units[0][0]);
    EXPECT_FLOAT_EQ(p.points().point_list[0].phone_hit_ratio, 1.0f);
  }
  {
    Process p(english().eval());
    p.reset(take("qa"), json{{"mode", "qa"}, {"answer", json::array({{{"text", "yes"}}})}});
    p.get_hit_score(view, "");  // nothing recognised: no ratio changes
    EXPECT_EQ(p.answers()[0].phone_hit_ratio, 0.0f);
    p.reset(take("topic"), json{{"mode", "topic"}, {"answer", json::array({{{"text", "yes"}}})}});
    p.get_hit_score(view, "y eh s");  // topic has no hit scoring
    EXPECT_EQ(p.answers()[0].phone_hit_ratio, 0.0f);
  }
  OtherLanguage zh("zh-cmn-Hans-CN");
  Process q(zh.eval());
  q.reset(take("qa"), json{{"mode", "qa"}, {"answer", json::array({{{"text", "a"}}})}});
  q.get_hit_score(view, "a");  // English only
  EXPECT_EQ(q.answers()[0].phone_hit_ratio, 0.0f);
}

// More recognised words than recognised phones: the words are the tokens.
TEST(HitScoreTest, LongerWordListReplacesThePhones) {
  const d2azer::Aligner aligner;
  const std::vector<std::string> recognised = {"a", "b", "c"};
  RecognitionView view{&aligner, &recognised, nullptr};
  Process p(english().eval());
  p.reset(take("qa"), json{{"mode", "qa"}, {"answer", json::array({{{"text", "yes"}}})}});
  p.answers()[0].words[0].ref_phoneme = "a b c";
  p.get_hit_score(view, "x y");
  EXPECT_FLOAT_EQ(p.answers()[0].phone_hit_ratio, 1.0f);
}

}  // namespace
}  // namespace pev

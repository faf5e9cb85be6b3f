// Sessions of one language search at the same time against one shared CTC
// object, weight model and n-gram model; each gets what it gets alone.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <thread>

#include "recogniser/ctc/ctc_session.h"
#include "recogniser/ctc/tests/ctc_rig.h"

namespace d2azer {
namespace testing {
namespace {

// Owned copies of one branch's n-best lists, which outlive the session they came from. Equality is
// exact, floats included: a score that differs in its last bit counts as a different result.
struct Result {
  std::vector<Prefix> nbest;
  std::vector<float> scores;
  std::vector<std::vector<int>> times;
  bool operator==(const Result& o) const { return nbest == o.nbest && scores == o.scores && times == o.times; }
};

// One utterance of one session: both branches, hot words and language model
// on, fed in chunks of 8 frames.
std::pair<Result, Result> utterance(const Rig& rig, const Posteriors& rows) {
  CtcSession session;
  hotwords::UnitMap units;
  // Index 0, the blank, stays out of the map. Each other name maps to its own index as text, so
  // names[3] maps to "3".
  for (size_t u = 1; u < rig.names.size(); ++u) units[rig.names[u]] = std::to_string(u);
  std::vector<pev::WordInfo> words(2);
  words[0].label = "u3";
  words[1].label = "u6";
  session.set_hotwords("zh-cmn-Hans-CN", words, {{"u3 u5 u7"}, {"u2 u4", "u9"}}, {}, units, units, nullptr);
  CtcCall call;
  call.lm_key = "shared";
  call.hotwords = true;
  // EXPECT and not ASSERT, because a fatal assertion can only return from a void function. With
  // 120 frames, chunks of 8 make 15 search calls per branch.
  EXPECT_EQ(rig.run(rows, session.phone, call, 8), 0);
  call.word_branch = true;
  EXPECT_EQ(rig.run(rows, session.word, call, 8), 0);
  return {{session.phone.nbest, session.phone.nbest_scores, session.phone.nbest_times},
          {session.word.nbest, session.word.nbest_scores, session.word.nbest_times}};
}

TEST(CtcThreads, ConcurrentSessionsEqualSingleThreadedRuns) {
  const size_t units = 12;
  // The header count must match the entries below: for 12 units it is 14, the three special tokens
  // plus u1 to u11.
  std::string arpa =
      "\\data\\\nngram 1=" + std::to_string(units + 2) + "\n\n\\1-grams:\n-1\t<unk>\n-1\t<s>\n-1\t</s>\n";
  for (size_t u = 1; u < units; ++u)
    arpa += "-" + std::to_string(0.5 + 0.1 * static_cast<double>(u)) + "\tu" + std::to_string(u) + "\n";
  arpa += "\n\\end\\\n";
  const std::string path = ::testing::TempDir() + "shared.arpa";
  std::ofstream(path) << arpa;
  std::unique_ptr<lm::ngram::Model> lm;
  ASSERT_EQ(lm::ngram::Model::open(path, lm), pev::kOk);
  // The map holds a bare pointer, so lm is declared before it and before the rig and is destroyed
  // after both.
  const CTC::NgramModels models = {{"shared", lm.get()}};
  CtcOptions options;
  options.beam_size = 6;
  const Rig rig(units, options, &models);

  const Posteriors first = pev::testdata::peaky_posteriors(120, units, 1, 0.4);
  const Posteriors second = pev::testdata::peaky_posteriors(120, units, 2, 0.4);
  const auto alone_first = utterance(rig, first);
  const auto alone_second = utterance(rig, second);
  std::pair<Result, Result> together_first, together_second;
  // Each thread writes only its own result pair, and the pairs are read after both joins, so only
  // the const rig and what it points to are shared.
  std::thread a([&] { together_first = utterance(rig, first); });
  std::thread b([&] { together_second = utterance(rig, second); });
  a.join();
  b.join();
  EXPECT_TRUE(together_first == alone_first);
  EXPECT_TRUE(together_second == alone_second);
  // Two empty results would also compare equal, so this makes sure the search found something.
  EXPECT_FALSE(alone_first.first.nbest.empty());
}

}  // namespace
}  // namespace testing
}  // namespace d2azer

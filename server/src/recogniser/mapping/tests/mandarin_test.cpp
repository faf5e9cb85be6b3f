// Mandarin passes: the elective mapping (each answer aligned on its own),
// recite through the recite alignment, and the tone and r-colouring records.
#include <gtest/gtest.h>

#include "recogniser/mapping/tests/pass_fixture.h"

namespace d2azer {
namespace {

using namespace testing_mapping;
using mapping::phones_of;

[[maybe_unused]] constexpr int N = pev::kErrNormal, I = pev::kErrInsert, D = pev::kErrDelete, R = pev::kErrReplace,
                               OOV = pev::kErrOov;

pev::WordInfo zh(const std::string& label, const std::string& pinyin, const std::string& phones, bool end = false) {
  pev::WordInfo w = DriverState::zh_word(label, pinyin, phones);
  w.answer_end = end;
  return w;
}

struct Elective : Pass {
  Elective() : Pass(spec("zh-cmn-Hans-CN")) {}
};

// Two answers of two words; the first was read. Each answer is aligned with
// all heard phones on its own: the first comes out normal with the heard
// times, the second is not normal.
TEST(ZhElective, EachAnswerAlignedAlone) {
  Elective p;
  p.state.reference(
      {zh("你", "ni", "n i3"), zh("好", "hao", "h ao3", true), zh("西", "xi", "x i1"), zh("安", "an", "a1", true)},
      {{"n i3"}, {"h ao3"}, {"x i1"}, {"a1"}}, "elective");
  p.state.hear_utterance(heard({"n", "i3", "h", "ao3"}));
  ASSERT_EQ(p.run(true), 0);
  ASSERT_EQ(p.words.size(), 4u);
  EXPECT_EQ(types_of(p.words)[0], N);
  EXPECT_EQ(types_of(p.words)[1], N);
  EXPECT_EQ(phone_labels(p.words[1]), (Strings{"h", "ao"}));
  EXPECT_EQ(phones_of(p.words[1])[1].start_time, 300);
  EXPECT_EQ(p.words[1].tone.reference, 3);
  EXPECT_FALSE(p.words[2].err_type == N && p.words[3].err_type == N);
}

// A word without phones inside an answer takes no span: the word after it
// reads its own phones.
TEST(ZhElective, EmptyEntryInsideAnAnswer) {
  Elective p;
  p.state.reference({zh("你", "ni", "n i3"), zh("，", "", ""), zh("好", "hao", "h ao3", true)},
                    {{"n i3"}, {""}, {"h ao3"}}, "elective");
  p.state.hear_utterance(heard({"n", "i3", "h", "ao3"}));
  ASSERT_EQ(p.run(true), 0);
  EXPECT_EQ(labels_of(p.words), (Strings{"你", "", "好"}));
  EXPECT_EQ(types_of(p.words), (std::vector<int>{N, OOV, N}));
  EXPECT_EQ(phone_labels(p.words[2]), (Strings{"h", "ao"}));
}

// Words after the last answer end are never aligned; a word list shorter
// than the hot-word lists stops the grouping at its end.
TEST(ZhElective, WordsOutsideAClosedAnswer) {
  Elective p;
  p.state.reference({zh("你", "ni", "n i3", true), zh("好", "hao", "h ao3")}, {{"n i3"}, {"h ao3"}}, "elective");
  p.state.hear_utterance(heard({"n", "i3", "h", "ao3"}));
  ASSERT_EQ(p.run(true), 0);
  // The one-word answer is aligned with every heard phone: the rest are
  // insertions in it.
  EXPECT_EQ(phone_labels(p.words[0]), (Strings{"n", "i", "h", "ao"}));
  EXPECT_EQ(phone_types(p.words[0]), (std::vector<int>{N, N, I, I}));
  EXPECT_EQ(p.words[0].err_type, N);
  EXPECT_EQ(p.words[1].label, "好");
  EXPECT_TRUE(phones_of(p.words[1]).empty());

  p.d().hotwords_.push_back({"a1"});
  ASSERT_EQ(p.run(true), 0);
  EXPECT_EQ(p.words.size(), 2u);
}

// A word of only inserted phones is typed inserted and split into an
// inserted and a deleted word; a word whose phones were all deleted shows
// "***" with its label kept as the base label.
TEST(ZhElective, InsertedAndDeletedWords) {
  Elective p;
  p.state.reference({zh("嗯", "", "", true)}, {{}}, "elective");
  p.state.hear_utterance(heard({"n", "i3"}));
  ASSERT_EQ(p.run(true), 0);
  ASSERT_EQ(p.words.size(), 2u);
  EXPECT_EQ(types_of(p.words), (std::vector<int>{I, D}));
  EXPECT_EQ(p.words[0].ref_label, "***");
  EXPECT_EQ(phone_types(p.words[0]), (std::vector<int>{I, I}));

  p.state.reference({zh("好", "hao", "h ao3", true)}, {{"h ao3"}}, "elective");
  p.state.hear_utterance({});
  ASSERT_EQ(p.run(true), 0);
  EXPECT_EQ(p.words[0].label, "***");
  EXPECT_EQ(p.words[0].raw_label, "好");
  EXPECT_EQ(p.words[0].err_type, D);
}

// Mandarin recite runs the recite alignment; a word without phones takes its
// own list's span, so the words after it read theirs.
TEST(ZhRecite, WordsPairedWithTheirReadingLists) {
  Pass p(spec("zh-cmn-Hans-CN"));
  p.state.reference({zh("你", "ni", "n i3"), zh("，", "", ""), zh("好", "hao", "h ao3")}, {{"n i3"}, {""}, {"h ao3"}},
                    "recite");
  p.state.hear_utterance(heard({"n", "i3", "h", "ao3"}));
  ASSERT_EQ(p.run(true), 0);
  EXPECT_EQ(types_of(p.words), (std::vector<int>{N, OOV, N}));
  EXPECT_EQ(phone_labels(p.words[0]), (Strings{"n", "i"}));
  EXPECT_EQ(phone_labels(p.words[2]), (Strings{"h", "ao"}));
  EXPECT_EQ(phones_of(p.words[2])[0].start_time, 200);
  // The final pass keeps its own words; the recite store is filled.
  EXPECT_EQ(p.d().recite_result_.size(), 3u);
}

// A heard index that falls outside the time lists gives no time and no
// score instead of a read past the lists.
TEST(ZhRecite, HeardIndexOutsideTheTimeLists) {
  Pass p(spec("zh-cmn-Hans-CN"));
  p.state.reference({zh("你", "ni", "n i3"), zh("好", "hao", "h ao3")}, {{"n i3"}, {"h ao3"}}, "recite");
  p.state.hear_utterance(heard({"n", "i3", "h", "ao3"}));
  p.d().phone_times_all_.resize(2);
  p.d().all_timestamp_.resize(2);
  // Offset 2 - 4 = -2: the heard phones 0 and 1 fall before the lists.
  ASSERT_EQ(p.run(true), 0);
  const auto times = [](const pev::WordInfo& w) {
    std::vector<std::pair<int, int>> out;
    for (const auto& ph : phones_of(w)) out.emplace_back(ph.start_time, ph.end_time);
    return out;
  };
  EXPECT_EQ(times(p.words[0]), (std::vector<std::pair<int, int>>{{0, 0}, {0, 0}}));
  EXPECT_EQ(times(p.words[1]), (std::vector<std::pair<int, int>>{{0, 100}, {100, 200}}));
}

}  // namespace
}  // namespace d2azer

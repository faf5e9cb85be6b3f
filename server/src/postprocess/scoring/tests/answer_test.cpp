// Answer matching (hit ratio, word order, distractors) and the answer-mode
// rules: choice ties and miss threshold, the qa raise, the extchoice pass
// mark, distractors, personal places, key points and elective passages in
// both languages.
#include <gtest/gtest.h>

#include "postprocess/scoring/tests/scoring_fixture.h"
#include "recogniser/align/aligner.h"
#include "testkit/records.h"
#include "tools/common/status.h"

namespace pev {
namespace {

using scoring_test::Tables;
using testkit::phone;
using Words = std::vector<WordInfo>;

// Reference or recognised words without phones.
Words words_of(const std::vector<std::string>& texts) {
  Words out;
  for (const std::string& t : texts) out.push_back(testkit::holder_word(t, {}, 0));
  return out;
}

// A recognised word with one phone k at the given gwpp (-2.0 is the
// threshold, looseness 20: -1.25 scores 50, -0.9375 scores 62.5).
WordInfo said(const std::string& text, int i, float gwpp = -1.25f) {
  PhoneInfo p = phone("k", 20 * i, 20 * i + 10, 0);
  p.gwpp_ = gwpp;
  return testkit::holder_word(text, {p}, 0);
}

AnswerInfo answer(const std::vector<std::string>& texts, float phone_hit = 0.0f) {
  AnswerInfo a;
  a.words = words_of(texts);
  a.phone_hit_ratio = phone_hit;
  return a;
}

class AnswerMatching : public ::testing::Test {
 protected:
  void SetUp() override {
    Option& o = t.option;
    o.stemmer = t.write("stem.txt", "dogs\tdog\n");
    o.stopwords = t.write("stop.txt", "the\t0.2\n");
    o.synonym = t.write("syn.txt", "big\tlarge\n");
    o.sent_phone_gop_file = t.write("gop.txt", "k\t-2\n");
    o.word_phone_gop_file = o.advanced_phone_gop_file = o.sent_phone_gop_file;
    o.sent_phone_duration_file = t.write("dur.txt", "k 0.1 0.01\n");
    o.word_phone_duration_file = o.advanced_phone_duration_file = o.sent_phone_duration_file;
    o.personal_place_weight_file = t.write("places.txt", "london\n");
    t.build();
  }

  float ratio(const std::vector<Words>& candidates, const Words& recognised, int& index) {
    return t.scorer->calc_1best_hit_ratio(aligner, candidates, recognised, index);
  }

  Tables t;
  d2azer::Aligner aligner{"en-US", nullptr, nullptr, nullptr};
};

TEST_F(AnswerMatching, HitRatioCases) {
  const struct {
    const char* name;
    const char* mode;
    std::vector<std::vector<std::string>> candidates;
    std::vector<std::string> recognised;
    float ratio;
    int index;
  } cases[] = {
      {"equal after lower case and stem", "qa", {{"Dogs"}}, {"dog"}, 1.0f, 0},
      {"a repeated answer word needs two matches", "qa", {{"cat", "cat"}}, {"cat"}, 0.5f, 0},
      {"twice said, fully matched", "qa", {{"cat", "cat"}}, {"cat", "cat"}, 1.0f, 0},
      {"stopword weighs 0.2 on both sides", "qa", {{"the", "cat"}}, {"cat"}, 1.0f / 1.2f, 0},
      {"synonym counts fully", "qa", {{"big"}}, {"large"}, 1.0f, 0},
      {"a similar word adds its similarity", "qa", {{"cat"}}, {"cart"}, 1.0f / (10.0f / 3 + 1), 0},
      {"the same text twice: the first keeps the index", "qa", {{"dog"}, {"dog"}}, {"dog"}, 1.0f, 0},
      {"the better candidate wins", "qa", {{"dog"}, {"cat"}}, {"cat"}, 1.0f, 1},
      {"nothing matched: no index", "qa", {{"dog"}, {}}, {"zebra"}, 0.0f, -1},
      {"choice: 4 of 8 words", "choice", {{"a", "b", "c", "d"}}, {"a", "b", "c", "d", "e", "f", "g", "h"}, 0.5f, 0},
      {"choice: no stemming", "choice", {{"dogs"}}, {"dog"}, 1.0f / (10.0f / 4 + 1), 0},
  };
  for (const auto& c : cases) {
    t.scorer->set_mode(c.mode);
    std::vector<Words> candidates;
    for (const auto& texts : c.candidates) candidates.push_back(words_of(texts));
    int index = 7;
    EXPECT_NEAR(ratio(candidates, words_of(c.recognised), index), c.ratio, 1e-5) << c.name;
    EXPECT_EQ(index, c.index) << c.name;
  }
}

TEST_F(AnswerMatching, OutOfVocabularyWordsMatchNothing) {
  t.scorer->set_mode("qa");
  Words recognised = words_of({"cat"});
  recognised[0].err_type = kErrOov;
  int index = 0;
  EXPECT_EQ(ratio({words_of({"cat"})}, recognised, index), 0.0f);
  EXPECT_EQ(index, -1);
}

// A word given with its phones scores the alignment of its phones with all
// recognised phones: normal labels over the labels that are not insertions,
// between the first and the last of those.
TEST_F(AnswerMatching, PhoneLevelWords) {
  t.scorer->set_mode("qa");
  const struct {
    const char* name;
    const char* phones;                   // the answer word's pronunciation
    std::vector<std::string> recognised;  // phones of the recognised words
    float score;
  } cases[] = {
      {"insert, normal, normal, insert", "k ae", {"x", "k", "ae", "y"}, 1.0f},
      {"two inserts together inside the span", "k t", {"k", "x", "y", "t"}, 0.0f},
      {"stress and syllable marks are dropped", "'k - ae", {"k", "ae"}, 1.0f},
      {"best of the alternatives", "z z|k ae", {"k", "ae"}, 1.0f},
  };
  for (const auto& c : cases) {
    Words candidate = words_of({"word"});
    candidate[0].ref_phoneme = c.phones;
    std::vector<PhoneInfo> phones;
    for (const std::string& p : c.recognised) phones.push_back(phone(p, 0, 1, 0));
    int index = -1;
    EXPECT_NEAR(ratio({candidate}, {testkit::holder_word("heard", phones, 0)}, index), c.score, 1e-6) << c.name;
  }
}

TEST_F(AnswerMatching, WordOrderAndDistractors) {
  const struct {
    const char* answer;
    const char* recognised;
    float similarity;
  } order[] = {{"a b c", "c b a", 1.0f / 3},  {"a b c", "b", 1.0f}, {"a b c", "", 1.0f},
               {"a b c", "a b c", 1.0f},      {"b", "a b c", 1.0f}, {"dogs run", "run dog", 0.5f},
               {"x y z", "z y x y", 1.0f / 3}};
  for (const auto& c : order) {
    EXPECT_NEAR(t.scorer->calc_sent_similarity(c.answer, c.recognised), c.similarity, 1e-6)
        << c.answer << " / " << c.recognised;
  }
  const Words heard = words_of({"it", "WHAT", "is", "red"});
  EXPECT_TRUE(t.scorer->hit_distractor_refs({"blue sky", "What is it?"}, heard));
  EXPECT_FALSE(t.scorer->hit_distractor_refs({"what is blue"}, heard));
  EXPECT_FALSE(t.scorer->hit_distractor_refs({"", "  "}, heard));
  // Full-width marks are ignored as the ASCII ones are.
  EXPECT_TRUE(t.scorer->hit_distractor_refs({"What is it？"}, heard));
  EXPECT_TRUE(t.scorer->hit_distractor_refs({"what， is it！"}, heard));
}

// An answer word written with a full-width mark is the word without it.
TEST_F(AnswerMatching, FullWidthMarksInAnswers) {
  int index = -1;
  EXPECT_EQ(ratio({words_of({"red", "apples。"})}, words_of({"red", "apples"}), index), 1.0f);
  EXPECT_EQ(index, 0);
}

struct Pass {
  int rc = 0;
  ChapInfo chapter;
  AudioInfo audio;
  Points points;
};

class AnswerModes : public AnswerMatching {
 protected:
  Pass run(const std::string& mode, const Words& recognised, std::vector<AnswerInfo> answers,
           const std::vector<AnswerInfo>& keywords = {}, Points points = Points(),
           const std::vector<std::string>& distractors = {}, bool raise = true) {
    Pass p;
    p.chapter.reset();
    p.chapter.sentences[0].words = recognised;
    p.points = std::move(points);
    const std::atomic<bool> running{true};
    const std::vector<int16_t> samples(100 * 160, 1000);
    p.rc = t.scorer->process(&running, p.chapter, p.audio, samples, mode, 20, answers, keywords, p.points, distractors,
                             aligner, raise, 400);
    return p;
  }
};

Points options(const std::vector<std::pair<std::string, int>>& list, float phone_hit = 0.0f) {
  Points p;
  for (const auto& o : list) {
    PointInfo info;
    info.words = words_of({o.first});
    info.text = o.first;
    info.point = o.second;
    info.phone_hit_ratio = phone_hit;
    p.point_list.push_back(info);
  }
  return p;
}

TEST_F(AnswerModes, ChoiceRules) {
  // Nothing said that matches: no hit, every score 0.
  Pass p = run("choice", {said("zebra", 0)}, {}, {}, options({{"cat", 1}, {"dog", 0}}));
  EXPECT_EQ(p.points.index, -1);
  const SentInfo& none = p.chapter.sentences[0];
  EXPECT_EQ(none.score + none.accuracy + none.fluency + none.integrity, 0.0f);
  // A tie between a right and a wrong option goes to the wrong one.
  p = run("choice", {said("cat", 0)}, {}, {}, options({{"cat", 1}, {"cat", 0}}));
  EXPECT_EQ(p.points.index, 1);
  EXPECT_EQ(p.chapter.sentences[0].score, 0.0f);
  // The right option said: binary pass mark gives 100.
  p = run("choice", {said("cat", 0)}, {}, {}, options({{"cat", 1}, {"dog", 0}}));
  EXPECT_EQ(p.points.index, 0);
  EXPECT_FLOAT_EQ(p.points.point_list[0].score, 1.0f);
  EXPECT_EQ(p.chapter.sentences[0].score, 100.0f);
  // A right option reached only at the miss threshold (0.2 x 0.5 = 0.1) does not count.
  p = run("choice", {said("zebra", 0)}, {}, {}, options({{"cat", 1}}, 0.2f));
  EXPECT_EQ(p.points.index, -1);
  EXPECT_FLOAT_EQ(p.points.point_list[0].score, 0.1f);
}

// Fluency 100 (durations at their means). Hit ratio h gives integrity 100h
// and accuracy A x h; English qa raises an accuracy of at most 50 by 30 when
// the integrity is above 80; overall 0.9 I + 0.05 (A + F).
TEST_F(AnswerModes, QaRaise) {
  const struct {
    const char* name;
    const char* heard;
    float gwpp;       // accuracy 50 or 62.5 before the hit ratio
    float phone_hit;  // the answer's phone-level hit score (used when no word matched)
    float integrity, accuracy, overall;
  } cases[] = {
      {"full hit, accuracy exactly 50: raised", "cat", -1.25f, 0.0f, 100, 80, 99},
      {"integrity exactly 80: not raised", "dog", -1.25f, 0.8f, 80, 40, 79},
      {"integrity 90, accuracy 45: raised", "dog", -1.25f, 0.9f, 90, 75, 89.75f},
      {"accuracy 62.5 x 0.9 above 50: not raised", "dog", -0.9375f, 0.9f, 90, 56.25f, 88.8125f},
  };
  for (const auto& c : cases) {
    const Pass p = run("qa", {said(c.heard, 0, c.gwpp)}, {answer({"cat"}, c.phone_hit)});
    const SentInfo& s = p.chapter.sentences[0];
    EXPECT_EQ(p.rc, kOk) << c.name;
    EXPECT_NEAR(s.integrity, c.integrity, 1e-4) << c.name;
    EXPECT_NEAR(s.accuracy, c.accuracy, 1e-4) << c.name;
    EXPECT_NEAR(s.fluency, 100.0f, 1e-4) << c.name;
    EXPECT_NEAR(s.score, c.overall, 1e-3) << c.name;
    EXPECT_EQ(p.chapter.sentences.size(), 2u) << c.name;  // the copy of the first sentence
  }
}

// Keyword "london" heard only at the phone level (0.4, weighted to 0.2),
// doubled to 0.4 when it is a personal place; the qa mix 0.8 k + 0.2 h.
TEST_F(AnswerModes, PersonalPlaceKeywordsCountDouble) {
  const struct {
    const char* keyword;
    float integrity;
  } cases[] = {{"london", 32.0f}, {"paris", 16.0f}};
  for (const auto& c : cases) {
    const Pass p = run("qa", {said("cat", 0)}, {answer({"dog"})}, {answer({c.keyword}, 0.4f)});
    EXPECT_NEAR(p.chapter.sentences[0].integrity, c.integrity, 1e-4) << c.keyword;
  }
}

TEST_F(AnswerModes, ExtchoicePassMarkAndDistractors) {
  const struct {
    const char* name;
    const char* mode;
    float overall;
    bool raise;
    bool distractor;
    float result;
  } cases[] = {
      {"exactly the pass mark, raise allowed", "extchoice", 60.0f, true, false, 100.0f},
      {"exactly the pass mark, no raise", "extchoice", 60.0f, false, false, 60.0f},
      {"below the pass mark", "extchoice", 59.9f, true, false, 0.0f},
      {"qa distractor said", "qa", 70.0f, true, true, 0.0f},
      {"qa without distractor", "qa", 70.0f, true, false, 70.0f},
  };
  for (const auto& c : cases) {
    t.scorer->set_mode(c.mode);
    SentInfo s;
    s.words = words_of({"what", "is", "it"});
    s.score = c.overall;
    Points points;
    t.scorer->after_overall(aligner, s, {c.distractor ? "What is it?" : "where is it"}, points, c.raise);
    EXPECT_FLOAT_EQ(s.score, c.result) << c.name;
  }
}

TEST_F(AnswerModes, TopicKeyPoints) {
  Points points = options({{"cat", 0}, {"dog", 0}});
  const Pass p = run("topic", {said("cat", 0)}, {answer({"cat"})}, {}, points);
  EXPECT_FLOAT_EQ(p.points.point_list[0].score, 100.0f);
  EXPECT_FLOAT_EQ(p.points.point_list[1].score, 0.0f);
}

TEST_F(AnswerModes, EnglishElective) {
  // The second passage was read: the words are rebuilt from it.
  Pass p = run("elective", {said("a", 0), said("dog", 1)}, {answer({"the", "cat"}), answer({"a", "big", "dog"})});
  EXPECT_EQ(p.rc, kOk);
  EXPECT_EQ(p.points.index, 1);
  const Words& words = p.chapter.sentences[0].words;
  ASSERT_EQ(words.size(), 3u);
  EXPECT_EQ(words[0].err_type, kErrNormal);
  EXPECT_EQ(words[1].err_type, kErrDelete);
  EXPECT_EQ(words[1].label, "big");
  EXPECT_EQ(words[2].ref_label, "dog");
  // Times run forward: the deleted word sits where the cursor was.
  EXPECT_EQ(words[1].start_time, words[0].end_time);
  EXPECT_LE(words[1].end_time, words[2].start_time);

  // Nothing read: the first passage, every word deleted, overall 0.
  p = run("elective", {said("zebra", 0)}, {answer({"the", "cat"}), answer({"a", "dog"})});
  EXPECT_EQ(p.points.index, -1);
  const SentInfo& s = p.chapter.sentences[0];
  ASSERT_EQ(s.words.size(), 2u);
  EXPECT_EQ(s.words[0].err_type, kErrDelete);
  EXPECT_EQ(s.words[0].raw_label, "the");
  EXPECT_EQ(s.score, 0.0f);
}

// A deleted elective word found in the dictionary shows the phones of its
// longest pronunciation.
TEST(AnswerModesDictionary, DeletedElectiveWordsTakeTheLongestPronunciation) {
  Tables t;
  t.dictionary({{"cat", {{"k ae t", "1 2 3"}, {"'k ae t s", "1 2 3 3"}}}});
  t.build();
  const d2azer::Aligner aligner("en-US", nullptr, nullptr, nullptr);
  ChapInfo chapter;
  chapter.reset();
  chapter.sentences[0].words = words_of({"zebra"});
  AudioInfo audio;
  Points points;
  std::vector<AnswerInfo> answers = {answer({"cat"})};
  const std::atomic<bool> running{true};
  t.scorer->process(&running, chapter, audio, std::vector<int16_t>(1600, 100), "elective", 20, answers, {}, points, {},
                    aligner, true, 400);
  const WordInfo& w = chapter.sentences[0].words.at(0);
  EXPECT_EQ(w.err_type, kErrDelete);
  std::vector<std::string> phones;
  for (const PhoneInfo& p : w.syllables[0].phones) phones.push_back(p.ref_label);
  EXPECT_EQ(phones, (std::vector<std::string>{"k", "ae", "t", "s"}));
}

// Three passages read in turn, segment means 0.05, 0.3 and 0.3: the second
// wins (the first of equal means) and every point gets its segment's score.
TEST(AnswerModesMandarin, ElectiveSegments) {
  Tables t("zh-cmn-Hans-CN");
  t.option.sent_phone_gop_file = t.write("gop.txt", "a\t-1\n");
  t.build();
  const d2azer::Aligner aligner("zh-cmn-Hans-CN", nullptr, nullptr, nullptr);
  const auto segment_word = [](int i, float gwpp) {
    PhoneInfo p = phone("a", 20 * i, 20 * i + 10, 0);
    p.gwpp_ = gwpp;  // threshold -1: 100 - 80 r
    WordInfo w = testkit::zh_word("啊", "a", -1, {p}, 0);
    w.answer_end = true;
    return w;
  };
  ChapInfo chapter;
  chapter.reset();
  chapter.sentences[0].words = {segment_word(0, -1.249375f), segment_word(1, -1.24625f), segment_word(2, -1.24625f)};
  chapter.sentences[0].wave_time = 1234;
  AudioInfo audio;
  Points points;
  std::vector<AnswerInfo> answers = {answer({"一"}), answer({"二"}), answer({"三"})};
  const std::atomic<bool> running{true};
  EXPECT_EQ(t.scorer->process(&running, chapter, audio, std::vector<int16_t>(100 * 160, 500), "elective", 20, answers,
                              {}, points, {}, aligner, true, 400),
            kOk);
  EXPECT_EQ(points.index, 1);
  ASSERT_EQ(points.point_list.size(), 3u);
  EXPECT_GT(points.point_list[1].score, points.point_list[0].score);
  EXPECT_FLOAT_EQ(points.point_list[1].score, points.point_list[2].score);
  ASSERT_EQ(chapter.sentences.size(), 2u);  // the result and its copy
  EXPECT_EQ(chapter.sentences[0].words.size(), 1u);
  EXPECT_EQ(chapter.sentences[0].start_time, 20);
  EXPECT_EQ(chapter.sentences[0].wave_time, 1234);
  EXPECT_EQ(chapter.start_time, 20);
}

// No passage read well enough (every segment's mean phone score is 0, below
// elective-score-threshold 0.1): the result is the chapter's second sentence
// when there is one, else an empty one, with the first answer's words
// deleted; either way it keeps the take's length.
TEST(AnswerModesMandarin, ElectiveWithoutAPassageKeepsTheTakeLength) {
  Tables t("zh-cmn-Hans-CN");
  t.option.sent_phone_gop_file = t.write("gop.txt", "a\t-1\n");
  t.build();
  const d2azer::Aligner aligner("zh-cmn-Hans-CN", nullptr, nullptr, nullptr);
  const struct {
    const char* name;
    bool second_sentence;
  } cases[] = {{"one sentence", false}, {"a second sentence", true}};
  for (const auto& c : cases) {
    ChapInfo chapter;
    chapter.reset();
    WordInfo w = testkit::zh_word("啊", "a", -1, {phone("a", 0, 10, 0, kErrDelete)}, 0);
    w.err_type = kErrDelete;  // nothing heard: phn 0
    w.answer_end = true;
    chapter.sentences[0].words = {w};
    chapter.sentences[0].wave_time = 3500;
    if (c.second_sentence) chapter.sentences.push_back(SentInfo());
    AudioInfo audio;
    Points points;
    std::vector<AnswerInfo> answers = {answer({"一", "二"})};
    const std::atomic<bool> running{true};
    ASSERT_EQ(t.scorer->process(&running, chapter, audio, std::vector<int16_t>(100 * 160, 500), "elective", 20, answers,
                                {}, points, {}, aligner, true, 400),
              kOk)
        << c.name;
    EXPECT_EQ(points.index, -1) << c.name;
    ASSERT_EQ(chapter.sentences.size(), 2u) << c.name;  // the result and its copy
    for (const SentInfo& s : chapter.sentences) {
      EXPECT_EQ(s.wave_time, 3500) << c.name;
      ASSERT_EQ(s.words.size(), 2u) << c.name;
      EXPECT_EQ(s.words[0].err_type, kErrDelete) << c.name;
    }
  }
}

// Mandarin answer modes but elective match the characters heard ("你",
// "好", phones at gwpp 0: accuracy 100) as English ones match words. Before,
// they were left unscored (overall 0, no answer, option or key point hit).
class AnswerModesMandarinPass : public ::testing::Test {
 protected:
  void SetUp() override {
    t.option.advanced_phone_gop_file = t.write("gop.txt", "a\t-1\n");
    t.build();
  }
  Pass run(const std::string& mode, std::vector<AnswerInfo> answers, const std::vector<AnswerInfo>& keywords,
           Points points, const std::vector<std::string>& distractors) {
    Pass p;
    p.chapter.reset();
    for (int i = 0; i < 2; ++i) {
      PhoneInfo ph = phone("a", 30 + 20 * i, 40 + 20 * i, 0);
      ph.gwpp_ = 0.0f;
      p.chapter.sentences[0].words.push_back(testkit::zh_word(i == 0 ? "你" : "好", "a", -1, {ph}, 0));
      p.chapter.sentences[0].words.back().start_time = 30 + 20 * i;
      p.chapter.sentences[0].words.back().end_time = 40 + 20 * i;
    }
    p.points = std::move(points);
    const std::atomic<bool> running{true};
    p.rc = t.scorer->process(&running, p.chapter, p.audio, std::vector<int16_t>(100 * 160, 500), mode, 20, answers,
                             keywords, p.points, distractors, aligner, true, 400);
    return p;
  }
  Tables t{"zh-cmn-Hans-CN"};
  d2azer::Aligner aligner{"zh-cmn-Hans-CN", nullptr, nullptr, nullptr};
};

// A Mandarin free answer: the answer said gives integrity 100 (hit ratio 1)
// and accuracy 100; another answer hits nothing. The sentence spans the
// characters heard.
TEST_F(AnswerModesMandarinPass, QaMatchesTheCharactersSaid) {
  const struct {
    const char* name;
    std::vector<std::string> answer;
    float integrity, accuracy;
  } cases[] = {{"the answer said", {"你", "好"}, 100, 100}, {"another answer", {"中", "国"}, 0, 0}};
  for (const auto& c : cases) {
    const Pass p = run("qa", {answer(c.answer)}, {}, Points(), {});
    ASSERT_EQ(p.rc, kOk) << c.name;
    const SentInfo& s = p.chapter.sentences[0];
    EXPECT_NEAR(s.integrity, c.integrity, 1e-4) << c.name;
    EXPECT_NEAR(s.accuracy, c.accuracy, 1e-4) << c.name;
    EXPECT_EQ(s.start_time, 30) << c.name;
    EXPECT_EQ(s.end_time, 60) << c.name;
    EXPECT_EQ(p.chapter.sentences.size(), 2u) << c.name;  // the copy of the first sentence
  }
}

// Options of characters: the option said matches both characters heard
// (ratio 1); an option of which one character was heard matches half (0.5).
Points zh_options(const std::vector<std::pair<std::vector<std::string>, int>>& list) {
  Points p;
  for (const auto& o : list) {
    PointInfo info;
    info.words = words_of(o.first);
    info.point = o.second;
    p.point_list.push_back(info);
  }
  return p;
}

TEST_F(AnswerModesMandarinPass, ChoiceHitsTheOptionSaid) {
  const struct {
    const char* name;
    std::vector<std::pair<std::vector<std::string>, int>> options;
    int index;
    float ratio;    // of the hit option
    float overall;  // binary pass rule: 100 for a right option hit, else 0
  } cases[] = {{"the right option said", {{{"我", "们"}, 0}, {{"你", "好"}, 1}}, 1, 1.0f, 100.0f},
               {"a wrong option said", {{{"你", "好"}, 0}, {{"我", "们"}, 1}}, 0, 1.0f, 0.0f},
               {"half a wrong option said", {{{"我", "好"}, 0}, {{"我", "们"}, 1}}, 0, 0.5f, 0.0f},
               {"no option said", {{{"我", "们"}, 1}, {{"中", "国"}, 0}}, -1, 0.0f, 0.0f}};
  for (const auto& c : cases) {
    const Pass p = run("choice", {}, {}, zh_options(c.options), {});
    EXPECT_EQ(p.rc, kOk) << c.name;
    EXPECT_EQ(p.points.index, c.index) << c.name;
    if (c.index >= 0) EXPECT_FLOAT_EQ(p.points.point_list[static_cast<size_t>(c.index)].score, c.ratio) << c.name;
    EXPECT_EQ(p.chapter.sentences[0].score, c.overall) << c.name;
  }
}

// Key points are scored on the characters heard: "好" fully, "们" not.
TEST_F(AnswerModesMandarinPass, TopicAndRetellScoreTheKeyPoints) {
  for (const char* mode : {"topic", "retell"}) {
    const Pass p = run(mode, {answer({"你", "好"})}, {}, options({{"好", 0}, {"们", 0}}), {});
    ASSERT_EQ(p.points.point_list.size(), 2u) << mode;
    EXPECT_FLOAT_EQ(p.points.point_list[0].score, 100.0f) << mode;
    EXPECT_FLOAT_EQ(p.points.point_list[1].score, 0.0f) << mode;
    EXPECT_FLOAT_EQ(p.chapter.sentences[0].integrity, 100.0f) << mode;
  }
}

// extchoice: keyword and answer heard give integrity 100 and the pass mark
// raises it to 100; a distractor whose characters were heard in a row takes
// the distractor bias (100) off first, so it ends below the pass mark.
TEST_F(AnswerModesMandarinPass, ExtchoiceKeywordAndDistractor) {
  const struct {
    const char* name;
    std::string distractor;
    float overall;
  } cases[] = {{"no distractor said", " 我们 ", 100.0f},
               {"the distractor said", " 你好 ", 0.0f},
               {"its characters apart are not it", " 好你 ", 100.0f}};
  for (const auto& c : cases) {
    const Pass p = run("extchoice", {answer({"你", "好"})}, {answer({"你", "好"})}, Points(), {c.distractor});
    EXPECT_FLOAT_EQ(p.chapter.sentences[0].integrity, 100.0f) << c.name;
    EXPECT_EQ(p.chapter.sentences[0].score, c.overall) << c.name;
  }
}

// Mandarin text has no blanks: a distractor is said when its characters
// follow one another among the labels heard (blanks and ASCII punctuation
// of either side left out; an unheard "***" label is passed over).
TEST(AnswerMatchingMandarin, DistractorCharactersInARow) {
  const Words heard = words_of({"我", "***", "爱", "中国", "人"});
  const struct {
    const char* distractor;
    bool said;
  } cases[] = {{" 我爱 ", true}, {"爱中", true},  {"中国人!", true}, {"我 爱 中", true},
               {"爱我", false},  {"我们", false}, {"", false},       {" , ", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(post::EvalType::mandarin_distractor_said({c.distractor}, heard), c.said) << c.distractor;
  }
}

TEST(AnswerModesRunFlag, ClearedFlagReportsNoResult) {
  Tables t;
  t.build();
  const d2azer::Aligner aligner("en-US", nullptr, nullptr, nullptr);
  ChapInfo chapter;
  chapter.reset();
  chapter.sentences[0].words = words_of({"cat"});
  AudioInfo audio;
  Points points;
  std::vector<AnswerInfo> answers = {answer({"cat"})};
  const std::atomic<bool> stopped{false};
  EXPECT_EQ(t.scorer->process(&stopped, chapter, audio, {}, "qa", 20, answers, {}, points, {}, aligner, true, 400),
            kErrNoResult);
  EXPECT_EQ(chapter.sentences.size(), 1u);
}

}  // namespace
}  // namespace pev

// Read-aloud score computation against hand-computed values: phone
// accuracy rules, weight tables, fluency and durations, pauses, penalties,
// rejection, integrity, Mandarin tone confidence and the overall score.
#include <gtest/gtest.h>

#include "postprocess/scoring/tests/scoring_fixture.h"
#include "testkit/records.h"

namespace pev {
namespace {

using scoring_test::Tables;
using testkit::phone;
using testkit::syllable;

constexpr int kLooseness4 = 20;  // looseness 4: trunc(3.75 x 0 + 20)

const char kRisingCalibration[] = "-1 20\n0 30\n1 40\n2 50\n3 55\n4 60\n5 65\n6 70\n7 75\n8 80\n9 90\n";

// Tables of the English cases: GOP -2.0 for every phone used, durations
// g 0.1 s and ow 0.2 s (variance 0.01), the rising calibration table.
void english_tables(Tables& t) {
  t.option.sent_phone_gop_file = t.write("sg.txt", "g\t-2.0\now\t-2.0\nk\t-2.0\nae\t-2.0\nt\t-2.0\n");
  t.option.word_phone_gop_file = t.option.sent_phone_gop_file;
  t.option.advanced_phone_gop_file = t.option.sent_phone_gop_file;
  t.option.sent_phone_duration_file = t.write("sd.txt", "g 0.1 0.01\now 0.2 0.01\nk 0.1 0.01\nae 0.1 0.01\n");
  t.option.word_phone_duration_file = t.option.sent_phone_duration_file;
  t.option.sent_overall_update = t.write("cal.txt", kRisingCalibration);
  t.option.word_overall_update = t.option.sent_overall_update;
  t.option.phoneme_overall_update = t.option.sent_overall_update;
  t.option.word_gwpp_weight_file = t.write("ww.txt", "hello\t60\t0.5\n");
}

PhoneInfo scored(const std::string& ref, int start, int end, float gwpp, int err = kErrNormal) {
  PhoneInfo p = phone(ref, start, end, 0, err);
  p.gwpp_ = gwpp;
  return p;
}

SentInfo one_word(const WordInfo& w) {
  SentInfo s;
  s.words = {w};
  return s;
}

// "go" read at the table durations, phones at -1.0 and -0.4 against -2.0:
// phone accuracies 60 and 84 (looseness 20), accuracy 72, fluency 100,
// overall 0.144 x 100 + 0.856 x 72 = 76.032, calibrated between T[7] = 75
// and T[8] = 80: (1.032 / 5 + 8) x 10 = 82.064.
TEST(Scores, EnglishSentenceHandWorked) {
  Tables t;
  english_tables(t);
  t.build();
  t.scorer->set_mode("sentence");
  SentInfo s =
      one_word(testkit::en_word("go", {syllable({scored("g", 0, 10, -1.0f), scored("ow", 10, 30, -0.4f)})}, 0));
  t.scorer->calc_every_score(s, kLooseness4, true, false, 400);
  const WordInfo& w = s.words[0];
  EXPECT_FLOAT_EQ(w.syllables[1].phones[0].score, 60.0f);
  EXPECT_FLOAT_EQ(w.syllables[1].phones[1].score, 84.0f);
  EXPECT_FLOAT_EQ(w.accuracy, 72.0f);
  EXPECT_FLOAT_EQ(w.fluency, 100.0f);
  EXPECT_NEAR(w.score, 76.032f, 1e-4);
  EXPECT_FLOAT_EQ(s.accuracy, 72.0f);
  EXPECT_FLOAT_EQ(s.fluency, 100.0f);
  EXPECT_FLOAT_EQ(s.integrity, 100.0f);
  EXPECT_FLOAT_EQ(s.speed, 1.0f);
  EXPECT_EQ(w.syllables[1].phones[0].contour_pos, 100);
  t.scorer->update_score(s);
  EXPECT_NEAR(s.score, 82.064f, 1e-3);
  EXPECT_NEAR(s.words[0].score, 82.064f, 1e-3);  // one English word takes the overall
}

TEST(Scores, PhoneAccuracyRules) {
  const struct {
    const char* name;
    const char* mode;
    const char* lang;
    float gwpp;  // against the threshold -2.0
    float score;
  } cases[] = {
      {"graded, r = 0.8: 100 - 64", "sentence", "en-US", -1.6f, 36.0f},
      {"graded, r = 0.5: linear 100 - 80 x 0.5", "sentence", "en-US", -1.0f, 60.0f},
      {"graded, r = 1: the looseness score", "sentence", "en-US", -2.0f, 20.0f},
      {"graded, r = 0", "sentence", "en-US", 0.0f, 100.0f},
      {"graded, r = 1.25: clamped to 0", "sentence", "en-US", -2.5f, 0.0f},
      {"blended, g = 0: 0.8 x 100 + 0.2 x 100", "chapter", "en-US", 0.0f, 100.0f},
      {"blended, g = -0.5: linear 80, hyperbola 80", "chapter", "en-US", -0.5f, 80.0f},
      {"blended, g = -1: linear 60, line 80 + 40 x -0.5", "chapter", "en-US", -1.0f, 60.0f},
      {"Japanese uses the blended rule", "sentence", "ja-JP", -0.5f, 80.0f},
      {"Mandarin uses the graded rule", "sentence", "zh-cmn-Hans-CN", -1.6f, 36.0f},
      {"other languages score 0", "sentence", "ko-KR", -1.0f, 0.0f},
  };
  for (const auto& c : cases) {
    Tables t(c.lang);
    english_tables(t);
    t.build();
    t.scorer->set_mode(c.mode);
    const PhoneInfo p = scored("g", 0, 10, c.gwpp);
    SentInfo s = one_word(std::string(c.lang) == "en-US" ? testkit::en_word("x", {syllable({p})}, 0)
                                                         : testkit::holder_word("x", {p}, 0));
    t.scorer->calc_acc_score(s, kLooseness4, false, false);
    const WordInfo& w = s.words[0];
    EXPECT_NEAR(w.syllables.back().phones[0].score, c.score, 1e-3) << c.name;
  }
}

// A phone the GOP table lacks has threshold 0: any goodness below 0 gives
// r = -inf and full marks, and a phone heard with certainty (goodness 0)
// scores full marks too (0 / 0 used to make it 0, and the phone deleted).
TEST(Scores, PhoneMissingFromTheGopTable) {
  const struct {
    const char* name;
    const char* mode;
    const char* lang;
    float gwpp;
  } cases[] = {
      {"Mandarin sentence, heard with certainty", "sentence", "zh-cmn-Hans-CN", 0.0f},
      {"Mandarin phoneme, heard with certainty", "phoneme", "zh-cmn-Hans-CN", 0.0f},
      {"Mandarin sentence, heard nearly certainly", "sentence", "zh-cmn-Hans-CN", -6e-8f},
      {"English sentence, heard with certainty", "sentence", "en-US", 0.0f},
      {"English chapter, heard with certainty", "chapter", "en-US", 0.0f},
  };
  for (const auto& c : cases) {
    Tables t(c.lang);
    english_tables(t);
    t.build();
    t.scorer->set_mode(c.mode);
    const PhoneInfo p = scored("vn", 0, 10, c.gwpp);  // no row of the tables
    SentInfo s = one_word(std::string(c.lang) == "en-US" ? testkit::en_word("x", {syllable({p})}, 0)
                                                         : testkit::holder_word("x", {p}, 0));
    t.scorer->calc_acc_score(s, kLooseness4, false, false);
    const PhoneInfo& scored_phone = s.words[0].syllables.back().phones[0];
    EXPECT_NEAR(scored_phone.score, 100.0f, 1e-3) << c.name;
    EXPECT_EQ(scored_phone.err_type, kErrNormal) << c.name;
    EXPECT_NEAR(s.words[0].accuracy, 100.0f, 1e-3) << c.name;
  }
}

// The word gwpp weight table: hello (limit 60, step 0.5). A phone at r = 0.8
// scores 36 < 60, takes the step (-1.6 + 0.5 = -1.1, r = 0.55) and scores
// 56; with its unlinked mark set it keeps its gwpp.
TEST(Scores, EnglishWeightTable) {
  const struct {
    const char* name;
    const char* word;
    bool unlinked;
    float score;
    float gwpp;
  } cases[] = {{"listed word below its limit", "hello", false, 56.0f, -1.1f},
               {"listed, case of the label ignored", "Hello", false, 56.0f, -1.1f},
               {"unlinked mark keeps the gwpp", "hello", true, 36.0f, -1.6f},
               {"word not listed", "help", false, 36.0f, -1.6f}};
  for (const auto& c : cases) {
    Tables t;
    english_tables(t);
    t.build();
    t.scorer->set_mode("sentence");
    PhoneInfo p = scored("g", 0, 10, -1.6f);
    p.link_raised = c.unlinked;
    SentInfo s = one_word(testkit::en_word(c.word, {syllable({p})}, 0));
    t.scorer->calc_acc_score(s, kLooseness4, false, false);
    EXPECT_NEAR(s.words[0].syllables[1].phones[0].score, c.score, 1e-4) << c.name;
    EXPECT_NEAR(s.words[0].syllables[1].phones[0].gwpp_, c.gwpp, 1e-6) << c.name;
  }
}

TEST(Scores, LongPhonesAreCutTo45Frames) {
  Tables t;
  english_tables(t);
  t.build();
  t.scorer->set_mode("sentence");
  // A 50-frame phone inside a syllable loses its start; the last of three
  // phones lasting 500 frames ends 45 frames after its start.
  SentInfo s = one_word(testkit::en_word(
      "cat", {syllable({scored("k", 0, 50, -1), scored("ae", 50, 60, -1), scored("t", 60, 560, -1)})}, 0));
  t.scorer->calc_flu_score(s);
  const std::vector<PhoneInfo>& p = s.words[0].syllables[1].phones;
  EXPECT_EQ(p[0].start_time, 5);
  EXPECT_EQ(p[0].end_time, 50);
  EXPECT_EQ(p[2].start_time, 60);
  EXPECT_EQ(p[2].end_time, 105);
  // k 0.45 s against 0.1: a = 3.5 x 0.66093057, 100 x 0.1^(a^2) is 0; ae at
  // its mean: 100.
  EXPECT_EQ(p[0].contour_pos, 0);
  EXPECT_EQ(p[1].contour_pos, 100);
}

TEST(Scores, EmptySentence) {
  Tables t;
  t.build();
  t.scorer->set_mode("sentence");
  SentInfo s;
  t.scorer->calc_every_score(s, kLooseness4, true, false, 400);
  EXPECT_TRUE(std::isnan(s.speed));
  EXPECT_EQ(s.fluency, 0.0f);
  EXPECT_EQ(s.accuracy, 0.0f);
  EXPECT_EQ(s.integrity, 0.0f);
}

TEST(Scores, PausePass) {
  Tables t;
  t.build();
  t.scorer->set_mode("sentence");
  SentInfo s;
  WordInfo a = testkit::holder_word("a", {}, 0), oov = a, b = a, c = a;
  a.end_time = 100;
  oov.err_type = kErrOov;
  oov.start_time = 105;
  oov.end_time = 139;
  b.start_time = 140;  // 400 ms after a: exactly the threshold
  b.end_time = 150;
  c.start_time = 160;  // 100 ms after b
  c.pause_duration = 7;
  s.words = {a, oov, b, c};
  t.scorer->calc_every_score(s, kLooseness4, true, false, 400);
  EXPECT_EQ(s.pause_count, 1);
  EXPECT_EQ(s.words[0].pause_duration, 400);
  EXPECT_EQ(s.words[0].pause_flag, 1);
  EXPECT_EQ(s.words[2].pause_duration, 100);
  EXPECT_EQ(s.words[2].pause_flag, 0);
  EXPECT_EQ(s.words[3].pause_duration, 7);  // the last word keeps its values
}

// Phones normal, insert, insert, normal and a deleted one: accuracy
// (60 + 60) / 3 = 40, insertion run 2 costs 10.
TEST(Scores, EnglishInsertionRun) {
  const struct {
    const char* mode;
    bool exempt;
    float accuracy;
  } cases[] = {{"word", false, 30.0f},
               {"sentence", false, 30.0f},
               {"chapter", false, 30.0f},
               {"wordcheck", false, 40.0f},
               {"word", true, 40.0f}};
  for (const auto& c : cases) {
    Tables t;
    english_tables(t);
    t.build();
    t.scorer->set_mode(c.mode);
    WordInfo w = testkit::en_word(
        "cat",
        {syllable({scored("k", 0, 10, -1), scored("ae", 10, 20, -1, kErrInsert), scored("ae", 20, 30, -1, kErrInsert),
                   scored("k", 30, 40, -1), scored("t", 40, 50, -1, kErrDelete)})},
        0);
    w.matched = c.exempt;
    SentInfo s = one_word(w);
    t.scorer->calc_acc_score(s, kLooseness4, false, false);
    EXPECT_FLOAT_EQ(s.words[0].accuracy, c.accuracy) << c.mode << (c.exempt ? " exempt" : "");
  }
}

// Four words, two deleted, the normal ones each with a deleted phone and a
// single normal phone: the sentence is rejected.
TEST(Scores, EnglishRejection) {
  Tables t;
  english_tables(t);
  t.build();
  t.scorer->set_mode("sentence");
  const auto weak = [](const std::string& text) {
    WordInfo w = testkit::en_word(text, {syllable({scored("k", 0, 10, -1), scored("t", 10, 20, -1, kErrDelete)})}, 0);
    return w;
  };
  WordInfo gone = weak("gone");
  gone.err_type = kErrDelete;
  SentInfo s;
  s.words = {weak("a"), gone, weak("b"), gone};
  t.scorer->calc_acc_score(s, kLooseness4, false, false);
  EXPECT_EQ(s.accuracy, 0.0f);
  for (const WordInfo& w : s.words) {
    EXPECT_EQ(w.err_type, kErrDelete);
    EXPECT_EQ(w.label, "***");
  }
  // A normal word with two normal phones shows it was said: no rejection.
  s.words = {weak("a"), gone, weak("b"), gone};
  s.words[0].syllables[1].phones[1].err_type = kErrNormal;
  t.scorer->calc_acc_score(s, kLooseness4, false, false);
  EXPECT_EQ(s.words[0].err_type, kErrNormal);
}

TEST(Scores, IntegrityByThreshold) {
  const struct {
    const char* mode;
    bool by_phone;
    float word, sentence;
  } cases[] = {
      {"sentence", false, 50.0f, 100.0f},  // phones 60 and 36 against 40; accuracy 48 >= 40
      {"word", false, 50.0f, 0.0f},        // against 55: phone 60 only; accuracy 48 < 55
      {"sentence", true, 0.0f, 0.0f},      // every integrity 0
  };
  for (const auto& c : cases) {
    Tables t;
    english_tables(t);
    t.option.calculate_integrity_by_phone = c.by_phone;
    t.build();
    t.scorer->set_mode(c.mode);
    SentInfo s = one_word(testkit::en_word("cat", {syllable({phone("k", 0, 10, 60), phone("t", 10, 20, 36)})}, 0));
    s.words[0].accuracy = 48.0f;
    t.scorer->calc_inte_score(s);
    EXPECT_FLOAT_EQ(s.words[0].integrity, c.word) << c.mode;
    EXPECT_FLOAT_EQ(s.integrity, c.sentence) << c.mode;
  }
}

TEST(Scores, OneEnglishWordWithInsertionsInsideIsScaled) {
  Tables t;
  t.build();
  t.scorer->set_mode("word");
  WordInfo w = testkit::holder_word(
      "cat",
      {phone("k", 0, 1, 0), phone("x", 1, 2, 0, kErrInsert), phone("y", 2, 3, 0, kErrInsert), phone("t", 3, 4, 0)}, 0);
  testkit::set_scores(w, 80, 80, 80, 80);
  SentInfo s = one_word(w);
  t.scorer->update_word_score(s, false);
  EXPECT_FLOAT_EQ(s.words[0].score, 60.0f);
  EXPECT_FLOAT_EQ(s.accuracy, 60.0f);
  EXPECT_FLOAT_EQ(s.integrity, 60.0f);
  t.scorer->update_word_score(s, true);  // partial: nothing
  EXPECT_FLOAT_EQ(s.words[0].score, 60.0f);
}

TEST(Scores, FluencyPenalties) {
  Tables t;
  t.build();
  t.scorer->set_mode("chapter");
  SentInfo s;
  WordInfo inner = testkit::en_word(
      "b", {syllable({phone("x", 0, 1, 0, kErrInsert), phone("b", 1, 2, 0), phone("y", 2, 3, 0, kErrInsert)})}, 0);
  inner.fluency = 50;
  WordInfo a = testkit::en_word("a", {syllable({phone("a", 0, 1, 0)})}, 0), ins = a;
  ins.err_type = kErrInsert;
  s.words = {a, inner, a, ins};
  s.fluency = 80;
  s.accuracy = 50;
  t.scorer->after_score_flu(s);
  // normal 3, inserted 1: 80 x (1 - 1 / 8) = 70.
  EXPECT_FLOAT_EQ(s.fluency, 70.0f);
  EXPECT_FLOAT_EQ(s.words[1].fluency, 40.0f);  // two inserted edge phones
}

TEST(Scores, EnglishZeroAccuracyResetsTheSentence) {
  Tables t;
  t.build();
  t.scorer->set_mode("sentence");
  WordInfo w = testkit::en_word("cat", {syllable({phone("k", 0, 1, 50)})}, 50);
  w.syllables[1].lexcial_stress.reference = 1;
  w.syllables[1].lexcial_stress.detection[0] = 1;
  SentInfo s = one_word(w);
  s.fluency = 80;
  s.accuracy = 0;
  t.scorer->after_score_flu(s);
  const WordInfo& r = s.words[0];
  EXPECT_EQ(s.fluency, 0.0f);
  EXPECT_EQ(r.err_type, kErrDelete);
  EXPECT_EQ(r.label, "***");
  EXPECT_EQ(r.score, 0.0f);
  EXPECT_EQ(r.syllables[1].lexcial_stress.detection[0], 0);
  EXPECT_EQ(r.syllables[1].phones[0].label, "***");
}

// Mandarin word "ni" (phones n and i3 at -1.0 against -2.0: 60 each; tone 3
// at -2.0 in the sentence tone table, confidence -1.0: 100 - 80 / 2 = 60).
struct ToneCase {
  const char* name;
  bool weight_table;
  int tone;
  bool converted;
  float confidence;
  float score;
};

TEST(Scores, MandarinToneConfidenceAndWeights) {
  const ToneCase cases[] = {
      {"confidence from the tone table", false, 3, false, 60.0f, 60.0f},
      // Listed: limits 50 < 60; t = -2 + -1 = -3 gives 100 - 120 -> 0;
      // score (2 x 60 + 0) / 3.
      {"word tone weight", true, 3, false, 0.0f, 40.0f},
      {"tone outside the table keeps its confidence", false, 7, false, -1.0f, (120.0f - 1.0f) / 3.0f},
      {"converted earlier: confidence stays", false, 3, true, -1.0f, (120.0f - 1.0f) / 3.0f},
  };
  for (const ToneCase& c : cases) {
    Tables t("zh-cmn-Hans-CN");
    t.option.sent_phone_gop_file = t.write("sg.txt", "n\t-2.0\ni3\t-2.0\n");
    t.option.sent_tone_gop_file = t.write("tg.txt", "0\t-1\n1\t-1\n2\t-1\n3\t-2\n4\t-1\n");
    if (c.weight_table) t.option.word_tone_gwpp_weight_file = t.write("tw.txt", "ni33\t50\t50\t-2.0\n");
    t.build();
    t.scorer->set_mode("sentence");
    WordInfo w = testkit::zh_word("你", "ni", c.tone, {scored("n", 0, 10, -1), scored("i3", 10, 20, -1)}, 0);
    w.tone.confidence = -1.0f;
    w.acc_mark = c.converted;
    const int values[5] = {10, 20, 30, 5, 40};
    std::copy(values, values + 5, w.tone.detection);
    SentInfo s = one_word(w);
    t.scorer->calc_acc_score(s, kLooseness4, false, false);
    const WordInfo& r = s.words[0];
    EXPECT_FLOAT_EQ(r.phn, 60.0f) << c.name;
    EXPECT_NEAR(r.tone.confidence, c.confidence, 1e-4) << c.name;
    EXPECT_NEAR(r.score, c.score, 1e-4) << c.name;
    EXPECT_TRUE(r.acc_mark) << c.name;
    // The weighted case moves the largest per-tone value to tone 3.
    const std::vector<int> detection(r.tone.detection, r.tone.detection + 5);
    const std::vector<int> moved = {10, 20, 30, 40, 5}, kept = {10, 20, 30, 5, 40};
    EXPECT_EQ(detection, c.weight_table ? moved : kept) << c.name;
  }
}

// Sense missed, elongation kept: one miss in two checks takes 50 from the
// last phone: phn (60 + 10) / 2.
TEST(Scores, MandarinRhythmPenalty) {
  Tables t("zh-cmn-Hans-CN");
  t.option.sent_phone_gop_file = t.write("sg.txt", "n\t-2.0\ni3\t-2.0\n");
  t.build();
  t.scorer->set_mode("sentence");
  WordInfo w = testkit::zh_word("你", "ni", -1, {scored("n", 0, 10, -1), scored("i3", 10, 20, -1)}, 0);
  w.sense.reference = 1;
  w.sense.detection[0] = 0;
  w.extend.reference = 0;
  w.extend.detection[0] = 0;
  SentInfo s = one_word(w);
  t.scorer->calc_acc_score(s, kLooseness4, true, false);
  EXPECT_FLOAT_EQ(s.words[0].syllables[0].phones[1].score, 10.0f);
  EXPECT_FLOAT_EQ(s.words[0].phn, 35.0f);
  EXPECT_NE(t.logs.run_lines().find("rhythm : 1/2"), std::string::npos);
}

TEST(Scores, OverallExtremesAndMandarinWithoutWords) {
  Tables t;
  english_tables(t);
  t.build();
  t.scorer->set_mode("word");
  SentInfo s = one_word(testkit::en_word("go", {syllable({phone("g", 0, 10, 70)})}, 70));
  testkit::set_scores(s, 0, 100, 100, 100);
  t.scorer->update_score(s);
  EXPECT_EQ(s.score, 100.0f);
  EXPECT_EQ(s.words[0].accuracy, 100.0f);
  EXPECT_EQ(s.words[0].syllables[1].phones[0].score, 100.0f);

  t.scorer->set_mode("phoneme");
  testkit::set_scores(s, 0, 45, 10, 10);
  t.scorer->update_score(s);
  EXPECT_NEAR(s.score, 25.0f, 1e-4);  // overall = accuracy 45, calibrated
  EXPECT_NEAR(s.accuracy, 25.0f, 1e-4);

  Tables zh("zh-cmn-Hans-CN");
  zh.build();
  zh.scorer->set_mode("sentence");
  SentInfo empty;
  zh.scorer->update_score(empty);
  EXPECT_EQ(empty.score, 0.0f);
}

}  // namespace
}  // namespace pev

// Every evaluation mode in English, Mandarin, Japanese and another language:
// which GOP and duration tables score a phone, which accuracy rule applies,
// how the overall mixes, and which calibration tables apply.
#include <gtest/gtest.h>

#include "postprocess/scoring/tests/scoring_fixture.h"
#include "testkit/records.h"

namespace pev {
namespace {

using scoring_test::Tables;
using testkit::phone;

const char* const kLangs[] = {"en-US", "zh-cmn-Hans-CN", "ja-JP", "ko-KR"};

// Calibration table that divides by f: T[-1] = 0, T[k] = (k + 1) x 10 x f.
std::string dividing_table(float f) {
  std::string text = "-1 0\n";
  for (int k = 0; k <= 9; ++k) text += std::to_string(k) + " " + std::to_string((k + 1) * 10 * f) + "\n";
  return text;
}

// GOP thresholds: word table -1, sentence -2, advanced -4. Durations of
// "g": word 0.10 s, sentence 0.08 s, advanced 0.09 s. Calibration tables
// dividing by distinct factors.
void mode_tables(Tables& t) {
  Option& o = t.option;
  o.word_phone_gop_file = t.write("wg.txt", "g\t-1\n");
  o.sent_phone_gop_file = t.write("sg.txt", "g\t-2\n");
  o.advanced_phone_gop_file = t.write("ag.txt", "g\t-4\n");
  o.word_phone_duration_file = t.write("wd.txt", "g 0.10 0.01\n");
  o.sent_phone_duration_file = t.write("sd.txt", "g 0.08 0.01\n");
  o.advanced_phone_duration_file = t.write("ad.txt", "g 0.09 0.01\n");
  const struct {
    std::string Option::*key;
    float factor;
  } tables[] = {{&Option::phoneme_overall_update, 2},
                {&Option::word_overall_update, 3},
                {&Option::sent_overall_update, 4},
                {&Option::chap_overall_update, 5},
                {&Option::qa_fluency_update, 6},
                {&Option::qa_accuracy_update, 8},
                {&Option::qa_integrity_update, 10},
                {&Option::qa_overall_update, 7},
                {&Option::advanced_fluency_update, 1.6f},
                {&Option::advanced_accuracy_update, 3.2f},
                {&Option::advanced_integrity_update, 12.5f},
                {&Option::advanced_overall_update, 2.5f},
                {&Option::sent_fluency_update, 9},
                {&Option::chap_accuracy_update, 9}};
  int n = 0;
  for (const auto& x : tables) o.*x.key = t.write("cal" + std::to_string(n++) + ".txt", dividing_table(x.factor));
}

WordInfo word_of(const std::string& lang, const PhoneInfo& p) {
  return lang == "en-US" ? testkit::en_word("x", {testkit::syllable({p})}, 0) : testkit::holder_word("x", {p}, 0);
}

// Phone "g" at gwpp -1.0, looseness score 20: graded 20 / 60 / 80 against
// -1 / -2 / -4; blended 20 / 60 / 78.2857 (0.8 x 80 + 0.2 x (80 - 60 / 3.5
// x 0.5)). Duration of 0.1 s: 100 / 93 / 98 against 0.10 / 0.08 / 0.09 s.
struct TableRow {
  const char* mode;
  float phone[4];  // English, Mandarin, Japanese, other
  int duration[4];
};

TEST(ModeMatrix, GopAndDurationTablesAndAccuracyRule) {
  const float kBlendedAdvanced = 78.285714f;
  const TableRow rows[] = {
      {"phoneme", {20, 20, 20, 0}, {100, 100, 100, 100}},
      {"word", {20, 20, 20, 0}, {100, 100, 100, 100}},
      {"sentence", {60, 60, 60, 0}, {93, 93, 93, 93}},
      {"chapter", {60, 60, 60, 0}, {93, 93, 93, 93}},
      {"wordcheck", {60, 60, 60, 0}, {93, 93, 93, 93}},
      {"sentencecheck", {60, 60, 60, 0}, {93, 93, 93, 93}},
      {"wordspell", {60, 60, 60, 0}, {93, 93, 93, 93}},
      {"poem", {80, 60, kBlendedAdvanced, 0}, {98, 93, 98, 98}},
      {"recite", {60, 60, kBlendedAdvanced, 0}, {93, 93, 98, 98}},
      {"elective", {80, 60, kBlendedAdvanced, 0}, {98, 93, 98, 98}},
      {"freedom", {80, 80, kBlendedAdvanced, 0}, {98, 98, 98, 98}},
      {"qa", {80, 80, kBlendedAdvanced, 0}, {98, 98, 98, 98}},
      {"topic", {80, 80, kBlendedAdvanced, 0}, {98, 98, 98, 98}},
      {"retell", {80, 80, kBlendedAdvanced, 0}, {98, 98, 98, 98}},
      {"choice", {80, 80, kBlendedAdvanced, 0}, {98, 98, 98, 98}},
      {"extchoice", {80, 80, kBlendedAdvanced, 0}, {98, 98, 98, 98}},
  };
  for (int l = 0; l < 4; ++l) {
    Tables t(kLangs[l]);
    mode_tables(t);
    t.build();
    for (const TableRow& row : rows) {
      SCOPED_TRACE(std::string(kLangs[l]) + " " + row.mode);
      t.scorer->set_mode(row.mode);
      PhoneInfo p = phone("g", 0, 10, 0);
      p.gwpp_ = -1.0f;
      SentInfo s;
      s.words = {word_of(kLangs[l], p)};
      t.scorer->calc_flu_score(s);
      t.scorer->calc_acc_score(s, 20, false, false);
      const PhoneInfo& scored = s.words[0].syllables.back().phones[0];
      EXPECT_NEAR(scored.score, row.phone[l], 1e-3);
      EXPECT_EQ(scored.contour_pos, row.duration[l]);
    }
  }
}

// An English word whose one phone scores 0 (gwpp far below the threshold):
// it is deleted in the reading modes and kept as it was in "phoneme",
// "sentencecheck" and "wordspell" (a spelled letter is typed by what was
// heard, which the mapping decides, not by its score).
TEST(ModeMatrix, EnglishWordsScoringZero) {
  const struct {
    const char* mode;
    int err_type;
    const char* label;
  } rows[] = {{"sentence", kErrDelete, "***"},
              {"word", kErrDelete, "***"},
              {"phoneme", kErrNormal, "x"},
              {"sentencecheck", kErrNormal, "x"},
              {"wordspell", kErrNormal, "x"}};
  Tables t("en-US");
  mode_tables(t);
  t.build();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.mode);
    t.scorer->set_mode(row.mode);
    PhoneInfo p = phone("g", 0, 10, 0);
    p.gwpp_ = -100.0f;
    SentInfo s;
    s.words = {word_of("en-US", p)};
    t.scorer->calc_flu_score(s);
    t.scorer->calc_acc_score(s, 20, false, false);
    EXPECT_NEAR(s.words[0].score, 0.0f, 1e-6);
    EXPECT_EQ(s.words[0].err_type, row.err_type);
    EXPECT_EQ(s.words[0].label, row.label);
  }
}

// Accuracy 60, fluency 80, integrity 50, one word scoring 70, overall 33
// before: the mix is A (English phoneme), 0.06 x 80 + 0.94 x 60 = 61.2
// (English word and wordcheck, Japanese word), 0.12 x 80 + 0.88 x 60 = 62.4
// (other English and Japanese modes), the word mean 70 (Mandarin), or the
// overall left at 33 (other languages); then the mode's tables divide it.
struct OverallRow {
  const char* mode;
  float overall[4];                    // English, Mandarin, Japanese, other
  float fluency, accuracy, integrity;  // the same in every language (English phoneme: accuracy = overall)
};

TEST(ModeMatrix, OverallMixAndCalibration) {
  const OverallRow rows[] = {
      {"phoneme", {30, 35, 31.2f, 16.5f}, 80, 60, 50},        {"word", {20.4f, 70.0f / 3, 20.4f, 11}, 80, 60, 50},
      {"sentence", {15.6f, 17.5f, 15.6f, 8.25f}, 80, 60, 50}, {"chapter", {12.48f, 14, 12.48f, 6.6f}, 80, 60, 50},
      {"poem", {12.48f, 14, 12.48f, 6.6f}, 80, 60, 50},       {"recite", {12.48f, 14, 12.48f, 6.6f}, 80, 60, 50},
      {"qa", {62.4f, 70, 62.4f, 33}, 80.0f / 6, 7.5f, 5},     {"topic", {62.4f, 70, 62.4f, 33}, 50, 18.75f, 4},
      {"retell", {62.4f, 70, 62.4f, 33}, 50, 18.75f, 4},      {"freedom", {24.96f, 28, 24.96f, 13.2f}, 50, 18.75f, 4},
      {"wordcheck", {61.2f, 70, 62.4f, 33}, 80, 60, 50},      {"sentencecheck", {62.4f, 70, 62.4f, 33}, 80, 60, 50},
      {"wordspell", {62.4f, 70, 62.4f, 33}, 80, 60, 50},      {"choice", {62.4f, 70, 62.4f, 33}, 80, 60, 50},
      {"extchoice", {62.4f, 70, 62.4f, 33}, 80, 60, 50},      {"elective", {62.4f, 70, 62.4f, 33}, 80, 60, 50},
  };
  for (int l = 0; l < 4; ++l) {
    Tables t(kLangs[l]);
    mode_tables(t);
    t.build();
    for (const OverallRow& row : rows) {
      SCOPED_TRACE(std::string(kLangs[l]) + " " + row.mode);
      t.scorer->set_mode(row.mode);
      SentInfo s;
      s.words = {word_of(kLangs[l], phone("g", 0, 10, 70))};
      s.words[0].score = 70;
      testkit::set_scores(s, 33, 60, 80, 50);
      t.scorer->update_score(s);
      EXPECT_NEAR(s.score, row.overall[l], 1e-3);
      EXPECT_NEAR(s.fluency, row.fluency, 1e-3);
      const bool english_phoneme = l == 0 && std::string(row.mode) == "phoneme";
      EXPECT_NEAR(s.accuracy, english_phoneme ? row.overall[l] : row.accuracy, 1e-3);
      EXPECT_NEAR(s.integrity, row.integrity, 1e-3);
      // One English word takes the sentence's overall; other languages keep it.
      EXPECT_NEAR(s.words[0].score, l == 0 ? row.overall[l] : 70.0f, 1e-3);
    }
  }
}

}  // namespace
}  // namespace pev

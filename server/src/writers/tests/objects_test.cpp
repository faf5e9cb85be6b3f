// Phoneme and syllable objects, the stress counter and key-point
// confidences.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "testkit/records.h"
#include "writers/writers.h"

namespace {

using nlohmann::json;
using pev::PhoneInfo;
using pev::testkit::phone;
using pev::testkit::syllable;

const std::string kEn = "en-US";
const std::string kZh = "zh-cmn-Hans-CN";
const std::string kJa = "ja-JP";

json phoneme(const PhoneInfo& p, unsigned long scale, const std::string& lang, double precision = 0.0) {
  json out = json::object();
  pev::to_json(out, p, scale, 0, 1.0f, lang, precision, "IPA88");
  return out;
}

json syllable_object(const pev::SyllableInfo& s, const std::string& lang, float ratio = 1.0f) {
  json out = json::object();
  pev::to_json(out, s, 100, 1000, ratio, lang, 0.0, "KK");
  return out;
}

TEST(PhonemeObject, LowScoreShowsTheHeardSubstitute) {
  struct Case {
    const char* name;
    float score;
    unsigned long scale;
    const char* substitute;
    const char* expected;
  };
  // Threshold (scale x 60 / 4) / 25: 60 for scale 100, 6 for 10, 0 for 1.
  const Case cases[] = {
      {"below_sixty", 59.9f, 100, "ih", "ih"},           {"at_sixty", 60.0f, 100, "ih", "iy"},
      {"no_substitute", 10.0f, 100, "", "iy"},           {"scale_ten_below_six", 59.0f, 10, "ih", "ih"},
      {"scale_one_threshold_zero", 0.0f, 1, "ih", "iy"},
  };
  for (const Case& c : cases) {
    PhoneInfo p = phone("iy", 1, 5, c.score);
    p.hyp_label = c.substitute;
    EXPECT_EQ(phoneme(p, c.scale, kEn)["hypothesis"], c.expected) << c.name;
  }
}

TEST(PhonemeObject, LanguageKeys) {
  PhoneInfo p = phone("ow", 2, 7, 80.0f);
  p.phid = "2";
  p.ph2alpha = "o";
  p.stress_mark = 1;
  EXPECT_EQ(phoneme(p, 100, kEn).dump(),
            R"({"endTime":70,"hypothesis":"ow","ph2alpha":"o","phid":"2","phoneme":"ow","pron":"əʊ","score":80.0,)"
            R"("startTime":20,"stressMark":1})");
  // Mandarin initial and final: irphone and the tone vowel position.
  EXPECT_EQ(phoneme(phone("zh", 0, 3, 80.0f), 100, kZh).dump(),
            R"({"endTime":30,"hypothesis":"zh","irphone":0,"phoneme":"zh","score":80.0,"startTime":0,"toneIndex":0})");
  EXPECT_EQ(phoneme(phone("iao", 3, 9, 72.5f), 100, kZh).dump(),
            R"({"endTime":90,"hypothesis":"iao","irphone":1,"phoneme":"iao","score":72.5,"startTime":30,)"
            R"("toneIndex":1})");
  // Japanese: katakana and the mora pitch.
  PhoneInfo kana = phone("か", 0, 2, 80.0f);
  kana.tone = 1;
  EXPECT_EQ(phoneme(kana, 100, kJa).dump(),
            R"({"endTime":20,"hypothesis":"か","phoneme":"か","pron":"カ","score":80.0,"startTime":0,"tone":1})");
}

TEST(SyllableObject, MandarinRespellingAndToneIndexShift) {
  // j + ve: the final shows ue; its index 1 within ve plus the length of j.
  json jve = syllable_object(syllable({phone("j", 0, 3, 80), phone("ve", 3, 9, 80)}), kZh);
  EXPECT_EQ(jve["phonemes"][1]["phoneme"], "ue");
  EXPECT_EQ(jve["phonemes"][1]["toneIndex"], 2);
  EXPECT_TRUE(jve["phonemes"][1]["toneIndex"].is_number_unsigned());
  EXPECT_EQ(jve.size(), 1u);  // a Mandarin syllable object has "phonemes" only
  // l + v: no respelling after l; toneIndex 0 within v plus 1.
  json lv = syllable_object(syllable({phone("l", 0, 3, 80), phone("v", 3, 9, 80)}), kZh);
  EXPECT_EQ(lv["phonemes"][1]["phoneme"], "v");
  EXPECT_EQ(lv["phonemes"][1]["toneIndex"], 1);
  // Three written phones: every toneIndex 0.
  json three = syllable_object(syllable({phone("zh", 0, 3, 80), phone("u", 3, 5, 80), phone("ang", 5, 9, 80)}), kZh);
  for (const json& o : three["phonemes"]) EXPECT_EQ(o["toneIndex"], 0);
  // Without phones nothing is written.
  EXPECT_TRUE(syllable_object(syllable({}), kZh).empty());
}

TEST(SyllableObject, EnglishWrittenPhonesAndRawMean) {
  // h (80), eh inserted, l replaced (40): two objects, mean 60 of the raw
  // scores, end from l; with the inserted phone last, end from it.
  json hl = syllable_object(syllable({phone("hh", 10, 14, 80), phone("eh", 14, 18, 90, pev::kErrInsert),
                                      phone("l", 18, 25, 40, pev::kErrReplace)}),
                            kEn);
  EXPECT_EQ(hl["phonemes"].size(), 2u);
  EXPECT_EQ(hl["syllable"], "hh_l");
  EXPECT_EQ(hl["prons"], "h_l");
  EXPECT_EQ(hl["score"], 60.0);
  EXPECT_EQ(hl["startTime"], 1100u);  // offset 1000 + 10 x 10
  EXPECT_EQ(hl["endTime"], 1250u);
  json last_inserted = syllable_object(
      syllable({phone("hh", 10, 14, 80), phone("l", 18, 25, 40), phone("eh", 25, 30, 90, pev::kErrInsert)}), kEn);
  EXPECT_EQ(last_inserted["endTime"], 1300u);
  // Ratio 0.5: the mean 60 is presented once: 60 x (1 - 0.5 x 15/45) = 50.
  json strict = syllable_object(syllable({phone("hh", 10, 14, 80), phone("l", 18, 25, 40)}), kEn, 0.5f);
  EXPECT_NEAR(strict["score"].get<double>(), 50.0, 1e-4);
}

TEST(SyllableObject, EnglishStressScore) {
  struct Case {
    const char* name;
    int reference;
    int detected;
    float score;
    int stress_ref;
    int stress_score;
  };
  // Scale 100, ratio 1: the scaled score is the raw mean.
  const Case cases[] = {
      {"agree_above_one", 1, 1, 80.0f, 1, 1},
      {"agree_at_one", 1, 1, 1.0f, 1, 0},
      {"disagree", 1, 0, 80.0f, 1, 0},
      {"no_reference", -1, 1, 80.0f, 0, 0},
      {"no_reference_no_detection", -1, -1, 80.0f, 0, 1},  // -1 equals -1
  };
  for (const Case& c : cases) {
    pev::SyllableInfo s = syllable({phone("ah", 0, 4, c.score)});
    s.lexcial_stress.reference = c.reference;
    s.lexcial_stress.detection[0] = c.detected;
    json o = syllable_object(s, kEn);
    EXPECT_EQ(o["stressRef"], c.stress_ref) << c.name;
    EXPECT_EQ(o["stressScore"], c.stress_score) << c.name;
  }
}

TEST(SyllableObject, WithoutPhones) {
  pev::SyllableInfo s = syllable({});
  s.phoneme_offset = 3;
  s.spell = "ing";
  EXPECT_EQ(syllable_object(s, kEn).dump(),
            R"({"endTime":0,"phonemeOffset":3,"phonemes":[],"score":0.0,"spell":"ing","startTime":0,)"
            R"("stressRef":0,"stressScore":1,"syllable":""})");
  EXPECT_EQ(syllable_object(s, kJa).dump(), R"({"phonemes":[]})");
  EXPECT_TRUE(syllable_object(s, "ko-KR").empty());
  // All phones left out: "phonemes" [] and a score of 0, not a NaN.
  json skipped = syllable_object(syllable({phone("***", 0, 2, 80), phone("ah", 2, 4, 80, pev::kErrOov)}), kEn);
  EXPECT_EQ(skipped["score"], 0.0);
  EXPECT_EQ(skipped["syllable"], "");
  EXPECT_EQ(skipped["prons"], "");
}

TEST(CountSyllableStressSize, CountsStressedSyllableObjects) {
  json none = json::array();
  EXPECT_EQ(pev::count_syllable_stress_size(none), 0);
  json words = json::parse(R"([{"syllables":[{"stressRef":1},{"stressRef":0}]},
                                {"syllables":[{"stressRef":1}]}, {"score":1.0}])");
  EXPECT_EQ(pev::count_syllable_stress_size(words), 2);
}

std::vector<int> confidences(const std::vector<float>& scores, int index) {
  pev::Points points;
  for (float s : scores) {
    pev::PointInfo p;
    p.score = s;
    points.point_list.push_back(p);
  }
  points.index = index;
  std::vector<int> out;
  pev::calc_points_confidence(out, points);
  return out;
}

TEST(CalcPointsConfidence, SoftmaxPercentages) {
  // Equal scores share equally; the last entry makes the sum 100.
  EXPECT_EQ(confidences({80, 80}, 0), (std::vector<int>{50, 50}));
  EXPECT_EQ(confidences({80}, 0), (std::vector<int>{100}));
  EXPECT_EQ(confidences({80, 70, 90}, -1), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(confidences({}, 0), (std::vector<int>{}));
  // Scores 1 and 0: e / (e + 1) = 0.731 -> 73, the last 27.
  EXPECT_EQ(confidences({1, 0}, 0), (std::vector<int>{73, 27}));
  // Equal thirds: 33, 33 and 34.
  EXPECT_EQ(confidences({5, 5, 5}, 1), (std::vector<int>{33, 33, 34}));
}

TEST(CalcPointsConfidence, ScoresThatAreNotNumbers) {
  const float nan = std::nanf("");
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_EQ(confidences({80, nan}, 0), (std::vector<int>{100, 0}));
  EXPECT_EQ(confidences({inf, 80, 80}, 0), (std::vector<int>{0, 50, 50}));
  EXPECT_EQ(confidences({nan, -inf}, 0), (std::vector<int>{0, 0}));
}

}  // namespace

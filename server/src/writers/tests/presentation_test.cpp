// Score presentation, rounding and the shared document blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "testkit/records.h"
#include "writers/presentation.h"

namespace {

using nlohmann::json;
using pev::testkit::phone;

struct PrecisionCase {
  const char* name;
  double precision;
  float score;
  float expected;
};

// The rounding examples of the presentation rules, and a few more at the
// digit boundaries (the six-decimal text of the float decides).
TEST(ChangeScoreByPrecision, RoundsThroughTheSixDecimalText) {
  const PrecisionCase cases[] = {
      {"one_half_up", 1, 85.5f, 86.0f},
      {"one_below_half", 1, 85.49f, 85.0f},
      {"tenth_keeps_digit", 0.1, 85.149f, 85.1f},
      {"tenth_carries", 0.1, 85.96f, 86.0f},
      {"tenth_next_digit", 0.1, 85.15f, 85.2f},  // "85.150002": second digit 5
      {"tenth_to_hundred", 0.1, 99.96f, 100.0f},
      {"half_below_quarter", 0.5, 85.24f, 85.0f},
      {"half_to_half", 0.5, 85.3f, 85.5f},
      {"half_at_fifty_rounds_up", 0.5, 85.5f, 86.0f},
      {"quarter_twenty", 0.25, 85.2f, 85.0f},
      {"quarter_twenty_one_text_twenty", 0.25, 85.21f, 85.0f},  // "85.209999"
      {"quarter_twenty_two", 0.25, 85.22f, 85.25f},
      {"quarter_thirty", 0.25, 85.3f, 85.5f},
      {"quarter_seventy_five", 0.25, 85.75f, 85.75f},
      {"quarter_seventy_six", 0.25, 85.76f, 86.0f},
      {"nine_carry_grows_integer", 1, 99.5f, 100.0f},
      {"zero", 0.5, 0.0f, 0.0f},
  };
  for (const PrecisionCase& c : cases) {
    EXPECT_FLOAT_EQ(pev::change_score_by_precision(c.score, c.precision), c.expected) << c.name;
  }
}

TEST(ChangeScoreByPrecision, OtherStepsAndTextsWithoutDotLeaveTheScore) {
  for (double p : {0.3, 0.05, 2.0, 0.0, -1.0, 0.2}) {
    EXPECT_FLOAT_EQ(pev::change_score_by_precision(85.37f, p), 85.37f) << p;
  }
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_EQ(pev::change_score_by_precision(inf, 1.0), inf);
  EXPECT_TRUE(std::isnan(pev::change_score_by_precision(std::nanf(""), 1.0)));
  // The integer part of the largest float has 39 digits; rounding keeps it.
  const float big = std::numeric_limits<float>::max();
  EXPECT_EQ(pev::change_score_by_precision(big, 1.0), big);
  // A negative text keeps its sign on the integer part: "-0.300000" with
  // precision 0.5 gives "-0.5".
  EXPECT_FLOAT_EQ(pev::change_score_by_precision(-0.3f, 0.5), -0.5f);
}

struct RatioCase {
  float raw;
  float ratio;
  float expected;  // transformed and clamped, before scaling
};

// Hand values: k = (ratio > 1 ? 0.4 ratio + 0.6 : ratio) - 1, so ratio 0.5
// gives -0.5, 0.8 gives -0.2, 1 gives 0, 1.5 gives 0.2 and 2 gives 0.4. The
// factor is 1 + k (s/45)^2 up to 45, 1 + k (s-45)/45 below 75, 1 + k (90-s)/15
// below 90 and 1 + k ((100-s)/10)^3 from 90 on.
TEST(ChangeScoreByRatio, BandEdgesForEachRatio) {
  const RatioCase cases[] = {
      // s = 0: factor 1.
      {0, 0.5f, 0},
      {0, 0.8f, 0},
      {0, 1, 0},
      {0, 1.5f, 0},
      {0, 2, 0},
      // s = 45: full 1 + k.
      {45, 0.5f, 22.5f},
      {45, 0.8f, 36},
      {45, 1, 45},
      {45, 1.5f, 54},
      {45, 2, 63},
      // s = 45.01: 1 + k * 0.01/45, almost no change.
      {45.01f, 0.5f, 45.005f},
      {45.01f, 0.8f, 45.008f},
      {45.01f, 1, 45.01f},
      {45.01f, 1.5f, 45.012f},
      {45.01f, 2, 45.014f},
      // s = 74.9: 1 + k * 29.9/45 = 1 + 0.66444 k.
      {74.9f, 0.5f, 50.0167f},
      {74.9f, 0.8f, 64.9466f},
      {74.9f, 1, 74.9f},
      {74.9f, 1.5f, 84.8534f},
      {74.9f, 2, 94.8068f},
      // s = 75: 1 + k * 15/15; ratio 2 gives 105, clamped.
      {75, 0.5f, 37.5f},
      {75, 0.8f, 60},
      {75, 1, 75},
      {75, 1.5f, 90},
      {75, 2, 100},
      // s = 89.99: 1 + k * 0.01/15.
      {89.99f, 0.5f, 89.96f},
      {89.99f, 0.8f, 89.978f},
      {89.99f, 1, 89.99f},
      {89.99f, 1.5f, 90.002f},
      {89.99f, 2, 90.014f},
      // s = 90: 1 + k * 1; 108 and 126 are clamped.
      {90, 0.5f, 45},
      {90, 0.8f, 72},
      {90, 1, 90},
      {90, 1.5f, 100},
      {90, 2, 100},
      // s = 95: 1 + k * 0.125.
      {95, 0.5f, 89.0625f},
      {95, 0.8f, 92.625f},
      {95, 1, 95},
      {95, 1.5f, 97.375f},
      {95, 2, 99.75f},
      // s = 100: 1 + k * 0.
      {100, 0.5f, 100},
      {100, 0.8f, 100},
      {100, 1, 100},
      {100, 1.5f, 100},
      {100, 2, 100},
      // Values inside the bands from the writers' own examples.
      {40, 1.5f, 46.3210f},
      {40, 0.8f, 33.679f},
      {60, 0.8f, 56},
      {80, 0.8f, 69.333f},
      {46, 2, 46.409f},
  };
  for (const RatioCase& c : cases) {
    EXPECT_NEAR(pev::change_score_by_ratio(c.raw, c.ratio), c.expected, 0.001) << c.raw << " at ratio " << c.ratio;
  }
}

TEST(ChangeScoreByRatio, NotANumberNegativeAndAboveHundred) {
  EXPECT_EQ(pev::change_score_by_ratio(std::nanf(""), 1.0f), 0.0f);
  EXPECT_EQ(pev::change_score_by_ratio(std::nanf(""), 2.0f), 0.0f);
  EXPECT_EQ(pev::change_score_by_ratio(-5.0f, 1.0f), 0.0f);
  EXPECT_EQ(pev::change_score_by_ratio(-5.0f, 0.5f), 0.0f);
  EXPECT_EQ(pev::change_score_by_ratio(120.0f, 1.0f), 100.0f);  // clamped
  // Ratio 2: the cubic factor of 120 is 1 + 0.4 (-2)^3 = -2.2, so 0.
  EXPECT_EQ(pev::change_score_by_ratio(120.0f, 2.0f), 0.0f);
  // Within 0.000001 of the limits the value snaps to them.
  EXPECT_EQ(pev::change_score_by_ratio(0.0000005f, 1.0f), 0.0f);
  EXPECT_EQ(pev::change_score_by_ratio(99.9999995f, 1.0f), 100.0f);
}

TEST(PresentScore, ScaleAndPrecisionAfterTheTransform) {
  // Ratio 2 turns 45 into 63 and 46 into about 46.41; precision 1.
  EXPECT_FLOAT_EQ(pev::present_score(45, 2, 100, 1), 63.0f);
  EXPECT_FLOAT_EQ(pev::present_score(46, 2, 100, 1), 46.0f);
  // Scale 10, precision 0.5: 87 -> 8.7 -> two digits 70 -> 9.0.
  EXPECT_FLOAT_EQ(pev::present_score(87, 1, 10, 0.5), 9.0f);
  // Scale 1, precision 1: 87 -> 0.87 -> 1.
  EXPECT_FLOAT_EQ(pev::present_score(87, 1, 1, 1), 1.0f);
  // A precision outside the four steps leaves only the scaling.
  EXPECT_FLOAT_EQ(pev::present_score(87, 1, 10, 0.3), 8.7f);
  // Not a number, negative and 120 at ratio 1: 0, 0 and the full mark.
  EXPECT_FLOAT_EQ(pev::present_score(std::nanf(""), 1, 100, 1), 0.0f);
  EXPECT_FLOAT_EQ(pev::present_score(-3, 1, 100, 1), 0.0f);
  EXPECT_FLOAT_EQ(pev::present_score(120, 1, 50, 1), 50.0f);
  // Ratio 1.5, scale 50, precision 0.5: 80 -> 80 (1 + 0.2 * 10/15) = 90.667
  // -> 45.333 -> "45.333332", two digits 33 -> 45.5; 72.5 -> 72.5 (1 + 0.2 *
  // 27.5/45) = 81.361 -> 40.681 -> two digits 68 -> 41.0.
  EXPECT_FLOAT_EQ(pev::present_score(80, 1.5f, 50, 0.5), 45.5f);
  EXPECT_FLOAT_EQ(pev::present_score(72.5f, 1.5f, 50, 0.5), 41.0f);
}

TEST(PresentScore, SerialisesTheWidenedFloat) {
  json j;
  j["a"] = static_cast<double>(pev::present_score(85.1f, 1, 100, 0));
  j["b"] = static_cast<double>(pev::present_score(85.5f, 1, 100, 0));
  j["c"] = static_cast<double>(pev::present_score(72.3f, 1, 100, 0));
  j["d"] = static_cast<double>(pev::present_score(86.0f, 1, 100, 1));
  EXPECT_EQ(j.dump(), R"({"a":85.0999984741211,"b":85.5,"c":72.30000305175781,"d":86.0})");
}

// A sentence of words whose only real syllable holds one phone lasting
// `ms` milliseconds (the holder is skipped for English).
pev::SentInfo words_lasting(const std::vector<int>& ms) {
  std::vector<pev::WordInfo> words;
  int t = 0;
  for (int d : ms) {
    words.push_back(pev::testkit::en_word("w", {pev::testkit::syllable({phone("ah", t, t + d / 10, 80)})}, 80));
    t += d / 10;
  }
  return pev::testkit::sentence(words, "", "", 80);
}

struct WpmCase {
  const char* name;
  std::vector<int> durations_ms;
  const char* lang;
  const char* mode;
  int expected;
};

TEST(GetWpm, TrimmedMeanAndWholeSentenceRate) {
  const WpmCase cases[] = {
      // Three valid words: mean 500 ms -> 60000 / 500.
      {"three_words", {400, 500, 600}, "en-US", "sentence", 120},
      // Four words: 100 and 2000 dropped, (400 + 500) / 2 = 450 -> 133.
      {"four_words_trimmed", {100, 400, 500, 2000}, "en-US", "sentence", 133},
      // One word of 100 ms: 600 per minute, capped at 500.
      {"cap", {100}, "en-US", "word", 500},
      // English advanced mode: total 1500 ms over 3 words scoring above 0.1.
      {"english_advanced_whole_sentence", {400, 500, 600}, "en-US", "qa", 120},
      // English recite is not advanced for English: the trimmed mean.
      {"english_recite_trimmed", {100, 400, 500, 2000}, "en-US", "recite", 133},
  };
  for (const WpmCase& c : cases) {
    EXPECT_EQ(pev::get_wpm(words_lasting(c.durations_ms), c.lang, c.mode), c.expected) << c.name;
  }
}

TEST(GetWpm, WordsThatDoNotCount) {
  pev::SentInfo s = words_lasting({400, 500, 600});
  // A deleted or out-of-vocabulary word, or one with a spoiled phone, is not
  // valid: the two words left give (400 + 600) / 2 = 500 -> 120.
  s.words[1].err_type = pev::kErrDelete;
  EXPECT_EQ(pev::get_wpm(s, "en-US", "sentence"), 120);
  s.words[1].err_type = pev::kErrNormal;
  s.words[1].syllables[1].phones[0].score = 0.05f;
  EXPECT_EQ(pev::get_wpm(s, "en-US", "sentence"), 120);
  pev::SentInfo only_deleted = words_lasting({400});
  only_deleted.words[0].err_type = pev::kErrDelete;
  EXPECT_EQ(pev::get_wpm(only_deleted, "en-US", "sentence"), 0);
  EXPECT_EQ(pev::get_wpm(pev::SentInfo(), "en-US", "sentence"), 0);
  EXPECT_EQ(pev::get_wpm(pev::SentInfo(), "en-US", "qa"), 0);
}

TEST(GetWpm, WholeSentenceRateCountsOnlyScoredWords) {
  // Mandarin "freedom": 1500 ms over the words; the one scoring 0.05 adds its
  // duration but is not counted: 1500 / 2 = 750 -> 80.
  pev::SentInfo s = words_lasting({400, 500, 600});
  s.words[2].score = 0.05f;
  EXPECT_EQ(pev::get_wpm(s, "zh-cmn-Hans-CN", "freedom"), 80);
  // The comparison is in double: a stored 0.1 is 0.10000000149 and counts.
  s.words[2].score = 0.1f;
  EXPECT_EQ(pev::get_wpm(s, "zh-cmn-Hans-CN", "freedom"), 120);
  // No word above 0.1: the total itself divides, 60000 / 1500 = 40.
  for (pev::WordInfo& w : s.words) w.score = 0.0f;
  EXPECT_EQ(pev::get_wpm(s, "zh-cmn-Hans-CN", "freedom"), 40);
}

TEST(GetWpm, OtherLanguagesExamineTheHolder) {
  // Mandarin "sentence": the holder (element 0) holds the phones, so each
  // word counts its phones once there and once in element 1 of this English
  // shaped fixture: 800 ms per word -> 75.
  EXPECT_EQ(pev::get_wpm(words_lasting({400, 400}), "zh-cmn-Hans-CN", "sentence"), 75);
}

TEST(GetSentFluency, SpeedCodesAndPresentedOverall) {
  struct SpeedCase {
    float speed;
    int code;
  };
  const SpeedCase cases[] = {{0.89f, 2}, {0.9f, 1}, {1.0f, 1}, {1.3f, 1}, {1.31f, 0}, {std::nanf(""), 1}};
  for (const SpeedCase& c : cases) {
    pev::SentInfo s;
    s.speed = c.speed;
    s.pause_count = 3;
    s.fluency = 72.5f;
    json out = json::object();
    pev::get_sent_fluency(out, s, 100, 1.0f, 1.0);
    EXPECT_EQ(out.dump(), R"({"overall":73.0,"pause":3,"speed":)" + std::to_string(c.code) + "}") << c.speed;
  }
}

TEST(AudioInfoAndPause, Blocks) {
  pev::AudioInfo info;
  info.snr = 32.5f;
  info.clip = 0.25f;
  info.volume = 80.0f;
  info.tip_id = "90003";
  json doc = {{"overall", 1.0}};
  pev::to_json(doc, info);
  // Raw floats, no presentation; the document's other keys stay.
  EXPECT_EQ(doc.dump(), R"({"audioInfo":{"clip":0.25,"snr":32.5,"tipId":"90003","volume":80.0},"overall":1.0})");
  json fresh = json::object();
  pev::to_json(fresh, pev::AudioInfo());
  EXPECT_EQ(fresh.dump(), R"({"audioInfo":{"clip":0.0,"snr":0.0,"tipId":"00000","volume":0.0}})");

  pev::WordInfo w;
  w.pause_flag = 1;
  w.pause_duration = 450;
  json pause = json::object();
  pev::get_pause(w, pause);
  EXPECT_EQ(pause.dump(), R"({"duration":450,"type":1})");
}

}  // namespace

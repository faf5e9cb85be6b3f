#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "recogniser/align/aligner.h"

namespace d2azer {
namespace {

// One posterior row over named units; the unit map gives each its column.
struct Row {
  std::map<std::string, std::string> unit_map;
  std::vector<float> values;

  void add(const std::string& unit, float p) {
    unit_map[unit] = std::to_string(values.size());
    values.push_back(p);
  }
};

std::vector<float> score(const Aligner& a, const Row& row, const std::string& phone, uint64_t offset = 0) {
  std::vector<float> out(kCtcScoreSize, 99.0f);
  a.get_ctc_score(row.values.data(), row.values.size(), offset, phone, out.data());
  return out;
}

std::vector<float> changed(const Aligner& a, const Row& row, const std::string& phone) {
  std::vector<float> out(kCtcScoreSize, 99.0f);
  a.change_ctc_score(row.values.data(), row.values.size(), 0, phone, out);
  return out;
}

void expect_record(const std::vector<float>& got, const std::vector<float>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-5) << "slot " << i;
}

// Tone probabilities 0.1, 0.6, 0.2, 0.1, 0 of "ang": shares 10/60/20/10/0,
// sum 1 so slot 5 is ln 1 = 0, and the own tone 2 gives ln 0.2.
TEST(CtcScore, ToneSharesOfAFinal) {
  Row row;
  const float p[5] = {0.1f, 0.6f, 0.2f, 0.1f, 0.0f};
  for (int i = 0; i < 5; ++i) row.add("ang" + std::to_string(i), p[i]);
  const Aligner zh("zh-cmn-Hans-CN", nullptr, nullptr, &row.unit_map);
  expect_record(score(zh, row, "ang2"), {10, 60, 20, 10, 0, 0.0f, std::log(0.2f)});
  // Tone 5 is no tone of the table: slot 6 is -10 whatever the posteriors.
  expect_record(score(zh, row, "ang5"), {10, 60, 20, 10, 0, 0.0f, -10});
  // A final none of whose tone units exists.
  expect_record(score(zh, row, "ong1"), {0, 0, 0, 0, 0, -10, -10});
  // The empty phone: tone 0 of an empty base.
  expect_record(score(zh, row, ""), {0, 0, 0, 0, 0, -10, -10});
}

// "ar3": the plain score sums ar<t> and arr<t>; the tone-1 variant sums a<t>
// and ar<t> and scores tone 1 as the own tone.
TEST(CtcScore, ErhuaFinalsInBothOperations) {
  Row row;
  for (int t = 0; t < 5; ++t) {
    row.add("a" + std::to_string(t), 0.01f * static_cast<float>(t + 1));   // .01 .02 .03 .04 .05
    row.add("ar" + std::to_string(t), 0.02f * static_cast<float>(t + 1));  // .02 .04 .06 .08 .10
    row.add("arr" + std::to_string(t), 0.04f);                             // .04 each
  }
  const Aligner zh("zh-cmn-Hans-CN", nullptr, nullptr, &row.unit_map);
  // ar+arr per tone: .06 .08 .10 .12 .14, sum .50, own tone 3 = .12.
  expect_record(score(zh, row, "ar3"), {12, 16, 20, 24, 28, std::log(0.5f), std::log(0.12f / 0.5f)});
  // a+ar per tone: .03 .06 .09 .12 .15, sum .45, tone 1 = .06.
  expect_record(changed(zh, row, "ar3"),
                {100.0f / 15, 200.0f / 15, 20, 400.0f / 15, 500.0f / 15, std::log(0.45f), std::log(0.06f / 0.45f)});
}

TEST(CtcScore, SingleUnitCases) {
  Row row;
  row.add("ah", 0.5f);
  row.add("zh", 0.25f);
  row.add("a1", 0.2f);
  const Aligner en("en-US", nullptr, nullptr, &row.unit_map);
  const Aligner ja("ja-JP", nullptr, nullptr, &row.unit_map);
  const Aligner zh("zh-cmn-Hans-CN", nullptr, nullptr, &row.unit_map);
  expect_record(score(en, row, "ah"), {0, 0, 0, 0, 0, std::log(0.5f), 0});
  expect_record(score(en, row, "uw"), {0, 0, 0, 0, 0, -10, 0});
  expect_record(score(zh, row, "zh"), {0, 0, 0, 0, 0, std::log(0.25f), 0});
  // Japanese: single unit in the plain score, the tone path in the variant.
  expect_record(score(ja, row, "a1"), {0, 0, 0, 0, 0, std::log(0.2f), 0});
  expect_record(changed(ja, row, "a1"), {0, 100, 0, 0, 0, std::log(0.2f), 0});
}

TEST(CtcScore, ReadsOutsideThePosteriorsCountAsZero) {
  Row row;
  row.add("ah", 0.5f);
  const Aligner en("en-US", nullptr, nullptr, &row.unit_map);
  expect_record(score(en, row, "ah", 1), {0, 0, 0, 0, 0, -10, 0});
  expect_record(score(en, row, "ah", ~0ULL), {0, 0, 0, 0, 0, -10, 0});
  // A short output vector is filled as far as it goes and never grows.
  std::vector<float> short_out(3, 7.0f);
  en.change_ctc_score(row.values.data(), row.values.size(), 0, "ah", short_out);
  EXPECT_EQ(short_out, (std::vector<float>{0, 0, 0}));
}

TEST(ToneHelpers, Table) {
  struct Case {
    const char* phone;
    const char* removed;     // remove_tone
    const char* not_recite;  // erase_tone_not_recite
    const char* erased;      // erase_tone
  };
  const Case cases[] = {
      {"ang2", "ang", "ang", "ang2"},
      {"ang5", "ang", "ang5", "ang"},
      {"uar5", "uar", "uar5", "ua"},
      {"uar1", "uar", "uar", "uar1"},
      {"hua", "hua", "hua", "hu"},
      {"ar9", "ar", "ar9", "a"},
      {"", "", "", ""},
      {"a12", "a1", "a1", "a12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phone);
    EXPECT_EQ(Aligner::remove_tone(c.phone), c.removed);
    EXPECT_EQ(Aligner::erase_tone_not_recite(c.phone), c.not_recite);
    std::string s = c.phone;
    Aligner::erase_tone(s);
    EXPECT_EQ(s, c.erased);
  }
}

TEST(ToneHelpers, SameVowel) {
  EXPECT_TRUE(Aligner::is_same_vowel("e", "er", "zh"));
  EXPECT_FALSE(Aligner::is_same_vowel("e", "er", ""));
  EXPECT_FALSE(Aligner::is_same_vowel("a", "er", "zh"));
  EXPECT_TRUE(Aligner::is_same_vowel("ar", "a", ""));
  EXPECT_TRUE(Aligner::is_same_vowel("a", "ar", "x"));
  EXPECT_FALSE(Aligner::is_same_vowel("ai", "a", ""));
}

}  // namespace
}  // namespace d2azer

// Score calibration, the freedom upper-case rewriting, the weighted edit
// distance and the word similarity.
#include <gtest/gtest.h>

#include <random>

#include "postprocess/scoring/edit_distance.h"
#include "postprocess/scoring/tests/scoring_fixture.h"
#include "testkit/records.h"

namespace pev {
namespace {

using scoring_test::Tables;

// The rising table of the calibration edge cases: -1: 20, 0: 30, 1: 40,
// 2: 50, 3: 55 ... 8: 80, 9: 90.
std::unordered_map<int, float> rising_table() {
  return {{-1, 20}, {0, 30}, {1, 40}, {2, 50}, {3, 55}, {4, 60}, {5, 65}, {6, 70}, {7, 75}, {8, 80}, {9, 90}};
}

// The scorer reads the table as thresholds. Key -1 is a floor, and key k from 0 to 9 is the raw
// score that earns (k + 1) x 10, capped at 100. Between two keys the result is interpolated. The
// floor cuts rather than bends: 20 gives 0, while 25 already lies on the line from the origin to
// T[0] and gives 8.33.
TEST(Calibration, HandWorkedPoints) {
  Tables s;
  s.build();
  const struct {
    const char* name;
    float raw;
    float calibrated;
  } cases[] = {
      {"below the floor", 15, 0},
      {"at the floor", 20, 0},
      {"origin line to T[0]: 25 x 10 / 30", 25, 25.0f * 10.0f / 30.0f},
      {"at T[0]", 30, 10},
      {"between T[1] and T[2]: (5 / 10 + 2) x 10", 45, 25},
      {"between T[7] and T[8]: (2.5 / 5 + 8) x 10", 77.5f, 85},
      {"at T[8]", 80, 90},
      {"at T[9]", 90, 100},
      {"above T[9]", 120, 100},
  };
  const auto table = rising_table();
  for (const auto& c : cases) {
    // update() overwrites its first argument, so each case passes a copy and leaves the const
    // entry alone.
    float v = c.raw;
    s.scorer->update(v, &table);
    EXPECT_NEAR(v, c.calibrated, 1e-4) << c.name;
  }
}

// With T[0] at 0 the first stretch has no usable slope of its own, so one line runs from the
// origin to T[2] = 50, which is worth 30. Raw 25 therefore gives 25 x 30 / 50 = 15. Above T[2] the
// normal interpolation returns: 52.5 lies halfway between 50 and 55 and gives (0.5 + 3) x 10 = 35.
TEST(Calibration, ZeroFirstThresholdRunsTheOriginLineToT2) {
  Tables s;
  s.build();
  auto table = rising_table();
  table[0] = 0.0f;
  // The value is far out of order on purpose: a calibration that used it as a bound would move the
  // expected points.
  table[1] = 1e9f;  // never consulted
  const struct { float raw, calibrated; } cases[] = {{25, 15}, {50, 30}, {52.5f, 35}, {77.5f, 85}};
  for (const auto& c : cases) {
    float v = c.raw;
    s.scorer->update(v, &table);
    EXPECT_NEAR(v, c.calibrated, 1e-4) << c.raw;
  }
}

// A table that can't be used must leave the raw score, not produce a 0. The value 42 shows this,
// because the full table would turn it into (2 / 10 + 2) x 10 = 22.
TEST(Calibration, EmptyOrIncompleteTablesLeaveTheScore) {
  Tables s;
  s.build();
  const std::unordered_map<int, float> empty;
  auto no_nine = rising_table();
  // Key 9 is needed whatever the score is, yet the floor is tested before it: 10 still becomes 0
  // although the rest of the calibration is skipped.
  no_nine.erase(9);
  auto no_five = rising_table();
  // A missing middle key matters only to scores beside it. 62 lies between T[4] = 60 and the
  // absent T[5], so it stays, while 45 needs only T[1] and T[2].
  no_five.erase(5);
  const struct {
    const char* name;
    const std::unordered_map<int, float>* table;
    float raw;
    float calibrated;
  } cases[] = {
      {"empty", &empty, 42, 42},
      {"null", nullptr, 42, 42},
      {"no key 9", &no_nine, 42, 42},
      {"no key 9, below the floor still 0", &no_nine, 10, 0},
      {"no key 5 where the score needs it", &no_five, 62, 62},
      {"no key 5 elsewhere", &no_five, 45, 25},
  };
  for (const auto& c : cases) {
    float v = c.raw;
    s.scorer->update(v, c.table);
    EXPECT_FLOAT_EQ(v, c.calibrated) << c.name;
  }
  // The log is searched once after the loop, so this shows that the message was written, not which
  // case wrote it.
  EXPECT_NE(s.logs.run_lines().find("[post::process] overall threshold is empty"), std::string::npos);
}

// Over random rising tables with T[0] above 0 the map is monotone, within
// 0..100, and maps T[k] to (k + 1) x 10.
TEST(Calibration, RisingTablesGiveAMonotoneMapOntoTheScale) {
  Tables s;
  s.build();
  // The fixed seed repeats the same tables on each run, so a failing round number can be
  // reproduced.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> step(0.5f, 12.0f);
  for (int round = 0; round < 50; ++round) {
    std::unordered_map<int, float> t;
    // The start value and each step are at least 0.5, so T[0] is at least 1.5 and neighbouring
    // keys never coincide. This keeps the rounds away from the zero-threshold rule and from
    // interpolation over an empty interval.
    float v = step(rng);
    for (int k = -1; k <= 9; ++k) t[k] = v += step(rng);
    for (int k = 0; k <= 8; ++k) {
      float at = t[k];
      s.scorer->update(at, &t);
      EXPECT_NEAR(at, (k + 1) * 10.0f, 1e-3) << "round " << round << " key " << k;
    }
    // Lower than any legal result, so the first comparison of the sweep passes.
    float previous = -1.0f;
    // The sweep begins below the floor and ends past T[9] to include both flat ends. A step of
    // 0.25 is exact in binary, so the raw values don't drift.
    for (float raw = -10.0f; raw <= t[9] + 10.0f; raw += 0.25f) {
      float c = raw;
      s.scorer->update(c, &t);
      // The small slack absorbs float rounding where two segments meet. ASSERT ends the test at
      // the first break instead of reporting every later sample.
      ASSERT_GE(c, previous - 1e-4f) << "round " << round << " raw " << raw;
      ASSERT_GE(c, 0.0f);
      ASSERT_LE(c, 100.0f);
      previous = c;
    }
  }
}

SentInfo words_of(const std::vector<std::string>& refs) {
  SentInfo s;
  for (const std::string& r : refs) {
    WordInfo w;
    w.ref_label = r;
    w.label = r;
    s.words.push_back(w);
  }
  return s;
}

std::vector<std::string> refs_of(const SentInfo& s) {
  std::vector<std::string> out;
  for (const WordInfo& w : s.words) out.push_back(w.ref_label);
  return out;
}

// Both a table and a separate key list are passed because the list sets the order of the
// rewriting. The map itself sorts "new york" before "new york city", which would let the shorter
// key take its words first.
TEST(FreedomRewrite, Cases) {
  const std::map<std::string, std::string> table = {
      {"new york city", "New York City"}, {"new york", "New York"}, {"york", "York"}, {"ok", "OK A"}};
  const std::vector<std::string> keys = {"new york city", "new york", "york", "ok"};
  const struct {
    const char* name;
    std::vector<std::string> refs;
    std::vector<std::string> rewritten;
  } cases[] = {
      {"longest key first; shorter keys no longer match",
       {"new", "york", "city", "is", "big"},
       {"New", "York", "City", "is", "big"}},
      {"punctuation around a word stays", {"I", "love", "york,"}, {"I", "love", "York,"}},
      {"first occurrence inside a longer word: key skipped",
       {"yorkshire", "and", "york"},
       {"yorkshire", "and", "york"}},
      {"a key whose replacement has more words changes no word", {"ok", "then"}, {"ok", "then"}},
      {"a word of punctuation only keeps its text", {"york", "..."}, {"York", "..."}},
  };
  for (const auto& c : cases) {
    Tables s;
    s.build();
    SentInfo sentence = words_of(c.refs);
    s.scorer->update(sentence, &table, &keys);
    EXPECT_EQ(refs_of(sentence), c.rewritten) << c.name;
  }
}

// The sentence s is shared by all three calls, so each expectation also relies on the earlier
// calls having left it unchanged.
TEST(FreedomRewrite, OnlyEnglishAndOnlyWithATable) {
  const std::map<std::string, std::string> table = {{"york", "York"}};
  const std::vector<std::string> keys = {"york"};
  Tables zh("zh-cmn-Hans-CN");
  zh.build();
  SentInfo s = words_of({"york"});
  zh.scorer->update(s, &table, &keys);
  EXPECT_EQ(refs_of(s), std::vector<std::string>{"york"});
  Tables en;
  en.build();
  const std::map<std::string, std::string> empty;
  en.scorer->update(s, &empty, &keys);
  EXPECT_EQ(refs_of(s), std::vector<std::string>{"york"});
  EXPECT_NE(en.logs.run_lines().find("[post::process] freedom toupper is empty"), std::string::npos);
  const std::map<std::string, std::string> capital = {{"York", "YORK"}};
  const std::vector<std::string> capital_keys = {"York"};
  en.scorer->update(s, &capital, &capital_keys);
  EXPECT_EQ(refs_of(s), std::vector<std::string>{"york"});  // the search text is lower case
}

// Runs the distance on two strings and returns the trace as plain integers up to and including the
// end marker; the distance comes back through d. A null cost selects the default costs.
std::vector<int> trace_of(const std::string& a, const std::string& b, const edit_distance_cost* cost, float& d) {
  // The longest trace deletes all of a and inserts all of b, plus one end marker. Filling the
  // buffer with kOpEnd also guarantees that the loop below finds an end.
  std::vector<Op_Type> trace(a.size() + b.size() + 1, kOpEnd);
  d = CTEditDistance<char>::edit_distance(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()),
                                          cost, trace.data());
  std::vector<int> out;
  for (Op_Type op : trace) {
    out.push_back(op);
    if (op == kOpEnd) break;
  }
  return out;
}

// The codes can be read from the cases: 0 is a match, 1 consumes a character of the second text, 2
// one of the first, 4 is a transposition and 5 ends the trace.
TEST(EditDistance, DistancesAndTraces) {
  // The last cost is the transposition. At 1 it beats the deletion plus insertion (20) that "ab"
  // to "ba" needs with the default costs.
  const edit_distance_cost swap_cost = {0, 10, 10, 10000, 1};
  const struct {
    const char* name;
    const char* a;
    const char* b;
    const edit_distance_cost* cost;
    float distance;
    std::vector<int> trace;
  } cases[] = {
      {"identical", "cat", "cat", nullptr, 0, {0, 0, 0, 5}},
      {"one substitution costs a deletion and an insertion", "cat", "cut", nullptr, 20, {0, 1, 2, 0, 5}},
      {"no transposition with the default cost", "ab", "ba", nullptr, 20, {1, 0, 2, 5}},
      {"empty second text", "abc", "", nullptr, 30, {2, 2, 2, 5}},
      {"empty first text", "", "ab", nullptr, 20, {1, 1, 5}},
      {"transposition at cell (3, 3)", "xab", "xba", &swap_cost, 1, {0, 4, 5}},
  };
  for (const auto& c : cases) {
    float d = 0;
    // trace_of() also fills d, so this line must stay ahead of the distance check.
    EXPECT_EQ(trace_of(c.a, c.b, c.cost, d), c.trace) << c.name;
    EXPECT_FLOAT_EQ(d, c.distance) << c.name;
  }
  EXPECT_FLOAT_EQ(CTEditDistance<char>::edit_distance("ab", 2, "ba", 2, nullptr, nullptr), 20.0f);
  // A negative length is answered with -1, which callers must tell apart from a real distance.
  EXPECT_FLOAT_EQ(CTEditDistance<char>::edit_distance("ab", -1, "ba", 2, nullptr, nullptr), -1.0f);
}

// Similarity is 1 / (distance / length + 1), so equal texts give 1. An empty text on either side
// gives 0 without using the formula, which would divide by a zero length or return a small
// positive value.
TEST(EditDistance, WordSimilarity) {
  Tables s;
  s.build();
  const struct {
    const char* a;
    const char* b;
    float similarity;
  } cases[] = {{"cat", "cut", 0.1304348f},  // 1 / (20 / 3 + 1)
               {"cat", "cat", 1.0f},
               {"", "cat", 0.0f},
               {"cat", "", 0.0f},
               {"ab", "ba", 1.0f / (20.0f / 2 + 1)}};
  for (const auto& c : cases) EXPECT_NEAR(s.scorer->calc_words_similarity(c.a, c.b), c.similarity, 1e-6) << c.a;
  // Texts too long for the working tables have no distance: similarity 0,
  // never above 1.
  const std::string long_a(3000, 'a'), long_b(3000, 'b');
  // Putting a distance of -1 into the formula would give 1 / (1 - 1 / 3000), just above 1, so the
  // failure has to be caught before the division.
  EXPECT_FLOAT_EQ(s.scorer->calc_words_similarity(long_a, long_b), 0.0f);
}

}  // namespace
}  // namespace pev

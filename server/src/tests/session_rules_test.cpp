// Rules of the final result on written documents: tips, grammar score,
// empty freedom results and the reference phoneme string.
#include <gtest/gtest.h>

#include <spdlog/common.h>

#include "session_rules.h"
#include "testkit/log_capture.h"

namespace {

using nlohmann::json;

// Builds the smallest final document the tip rules work on: a score, a hypothesis and the tip
// already set. Grammar tests reuse it for its tip.
json with_tip(const char* tip, double overall, const char* hypothesis = "hello") {
  return {{"result", {{"overall", overall}, {"hypothesis", hypothesis}, {"audioInfo", {{"tipId", tip}}}}}};
}

// The document must already hold the whole path: operator[] on a const json does not create
// missing keys.
std::string tip(const json& out) { return out["result"]["audioInfo"]["tipId"]; }

// Each row gives the tip before and after the rule. In "sentence", English changes "00000" to
// "90006" at score 60 but not at 85, and keeps a tip set earlier; "freedom" replaces even "90001"
// at 95. The rows do not pin the exact score limit between 60 and 85.
TEST(SessionRulesTest, ProfanityTip) {
  struct Case {
    const char* name;
    std::string lang, mode;
    int verdict;
    const char* tip_before;
    double overall;
    const char* hypothesis;
    std::vector<std::string> places;
    const char* tip_after;
  } cases[] = {
      {"no verdict", "en-US", "sentence", 0, "00000", 60, "x", {}, "00000"},
      {"English, good score stays", "en-US", "sentence", 1, "00000", 85, "x", {}, "00000"},
      {"English, low score", "en-US", "sentence", 1, "00000", 60, "x", {}, "90006"},
      {"volume tip is kept", "en-US", "sentence", 1, "90003", 60, "x", {}, "90003"},
      {"another problem tip is kept", "en-US", "sentence", 1, "90005", 60, "x", {}, "90005"},
      {"freedom whatever the score", "en-US", "freedom", 1, "90001", 95, "x", {}, "90006"},
      {"a personal place in a free answer",
       "en-US",
       "freedom",
       1,
       "00000",
       95,
       "I live in LONDON",
       {"london"},
       "00000"},
      {"a place with capitals is never found",
       "en-US",
       "freedom",
       1,
       "00000",
       95,
       "I live in London",
       {"London"},
       "90006"},
      {"Mandarin whatever the score", "zh-cmn-Hans-CN", "sentence", 1, "00000", 99, "x", {}, "90006"},
      {"other languages", "ja-JP", "sentence", 1, "00000", 10, "x", {}, "00000"},
  };
  for (const Case& c : cases) {
    // The rule writes into the document, so each row starts from a fresh one.
    json out = with_tip(c.tip_before, c.overall, c.hypothesis);
    pev::profanity_tip(out, c.lang, c.mode, c.verdict, c.places);
    EXPECT_EQ(tip(out), c.tip_after) << c.name;
  }
}

// The calls on the first document build on each other, so their order matters: nothing heard gives
// "90002", no speech then overrides it with "90007", and a repeated no-hypothesis call must not
// set it back.
TEST(SessionRulesTest, NoHypothesisAndNoSpeechTips) {
  json out = with_tip("00000", 0, "***");
  // No logger is needed here because the document is complete and there is nothing to report.
  pev::no_hypothesis_tip(out, "word", nullptr);
  EXPECT_EQ(tip(out), "90002");
  pev::no_speech_tip(out, true);
  EXPECT_EQ(tip(out), "90007");
  pev::no_hypothesis_tip(out, "word", nullptr);
  EXPECT_EQ(tip(out), "90007");  // kept
  json sentence = with_tip("00000", 0, "");
  pev::no_hypothesis_tip(sentence, "sentence", nullptr);
  EXPECT_EQ(tip(sentence), "00000");  // only word and freedom
  json bare = json::object();
  pev::no_speech_tip(bare, true);
  EXPECT_EQ(tip(bare), "90007");  // created on the way
}

// Documents the no-hypothesis rule cannot read are left as they are and
// reported on the error logger.
TEST(SessionRulesTest, NoHypothesisTipOnIncompleteDocuments) {
  // The hypothesis is checked before the audio information: an empty document lacks both, yet only
  // this message is expected.
  const std::string no_text = "json_output[\"result\"][\"hypothesis\"] does not exist or is not a string.";
  const std::string no_info = "json_output[\"result\"][\"audioInfo\"] does not exist or is not an object.";
  const struct {
    const char* name;
    json doc;
    std::string mode;
    std::string reported;  // "" for nothing
  } cases[] = {
      {"no result", json::object(), "word", no_text},
      {"result not an object", {{"result", 3}}, "freedom", no_text},
      {"no hypothesis", {{"result", {{"audioInfo", {{"tipId", "00000"}}}}}}, "word", no_text},
      {"hypothesis not a text", {{"result", {{"hypothesis", 7}, {"audioInfo", json::object()}}}}, "word", no_text},
      {"heard nothing, no audio info", {{"result", {{"hypothesis", "***"}}}}, "word", no_info},
      {"heard nothing, audio info not an object",
       {{"result", {{"hypothesis", ""}, {"audioInfo", "x"}}}},
       "freedom",
       no_info},
      // Heard something: the audio information is never looked at.
      {"heard something", {{"result", {{"hypothesis", "hello"}}}}, "word", ""},
      {"other modes read nothing", json::object(), "sentence", ""},
  };
  pev::testdata::LogRecorder err("err");
  for (const auto& c : cases) {
    // The rule gets a copy, so the row's own document stays as the reference for the unchanged
    // check.
    json doc = c.doc;
    pev::no_hypothesis_tip(doc, c.mode, err.logger());
    EXPECT_EQ(doc, c.doc) << c.name;
    std::vector<pev::testdata::LogLine> expected;
    if (!c.reported.empty()) expected.push_back({spdlog::level::err, c.reported});
    // The recorder is shared by all rows, so take_lines has to hand over the lines and leave none
    // for the next row. Comparing whole lists also catches extra lines, and a row with no message
    // expects an empty list.
    EXPECT_EQ(err.take_lines(), expected) << c.name;
  }
}

// Hand-worked: grammar score 90 at scale 80 and precision 1 is 72.0.
TEST(SessionRulesTest, GrammarScore) {
  // The score is grammar times scale over 100, rounded to a multiple of the precision: 77.3 at
  // scale 100 and precision 0.5 becomes 77.5. A "90006" tip gives a written 0, which differs from
  // the modes and languages where the key is absent and the row's value is not read.
  struct Case {
    const char* name;
    std::string lang, mode, tip;
    float grammar;
    int scale;
    double precision;
    bool written;
    double value;
  } cases[] = {
      {"90 x 80 / 100 at precision 1", "en-US", "qa", "00000", 90.0f, 80, 1.0, true, 72.0},
      {"precision 0.5", "en-US", "retell", "00000", 77.3f, 100, 0.5, true, 77.5},
      {"profanity tip gives 0", "en-US", "topic", "90006", 90.0f, 100, 1.0, true, 0.0},
      {"read-aloud modes have none", "en-US", "sentence", "00000", 90.0f, 100, 1.0, false, 0},
      {"Mandarin has none", "zh-cmn-Hans-CN", "qa", "00000", 90.0f, 100, 1.0, false, 0},
  };
  for (const Case& c : cases) {
    json out = with_tip(c.tip.c_str(), 50);
    pev::grammar_score(out, c.lang, c.mode, c.grammar, c.scale, c.precision);
    // contains() is used because operator[] on this non-const document would insert the missing
    // key as null.
    EXPECT_EQ(out["result"].contains("grammar"), c.written) << c.name;
    if (c.written) EXPECT_DOUBLE_EQ(out["result"]["grammar"].get<double>(), c.value) << c.name;
  }
}

TEST(SessionRulesTest, EmptyFreedomResults) {
  json short_en = {{"refText", "kept"}};
  pev::empty_freedom_result(short_en, "en-US", true, 1500, false);
  // The rule fills in the document it is given, so a field set beforehand survives.
  EXPECT_EQ(short_en["refText"], "kept");
  EXPECT_EQ(short_en["wpm"], 0);
  EXPECT_EQ(short_en["waveTime"], 1500u);
  // The empty result still holds one sentence with one "***" word, whose syllables are an empty
  // array and not a missing key.
  ASSERT_EQ(short_en["sentenceInfo"].size(), 1u);
  EXPECT_EQ(short_en["sentenceInfo"][0]["wordInfo"][0]["hypothesis"], "***");
  EXPECT_EQ(short_en["sentenceInfo"][0]["wordInfo"][0]["syllables"], json::array());
  json full_zh = json::object();
  pev::empty_freedom_result(full_zh, "zh-cmn-Hans-CN", false, 800, true);
  EXPECT_EQ(full_zh["phn"], 0.0);
  EXPECT_EQ(full_zh["pinyin"], "***");
  EXPECT_EQ(full_zh["audioInfo"]["tipId"], "90002");
  // Mandarin lists its placeholder under "characters", not "wordInfo". This is a reference into
  // full_zh, so the document must not be changed while it is in use.
  const json& ch = full_zh["sentenceInfo"][0]["characters"][0];
  EXPECT_EQ(ch["toneSoundLike"], -1);
  // The outer parentheses keep the commas inside the braces from being read as extra macro
  // arguments.
  EXPECT_EQ(ch["pause"], (json{{"duration", 0}, {"type", 0}}));
  EXPECT_FALSE(ch.contains("phonemes"));
  json other = json::object();
  pev::empty_freedom_result(other, "ja-JP", false, 800, true);
  // Only English and Mandarin get a placeholder here; for Japanese the document stays an empty
  // object.
  EXPECT_TRUE(other.empty());
}

// The phonemes are joined by single blanks with none at the end. A document without a phoneme list
// still gets the key, as an empty string.
TEST(SessionRulesTest, ReferencePhonemeString) {
  json three = {{"phonemes", json::array({{{"phoneme", "hh"}}, {{"phoneme", "ax"}}, {{"phoneme", "l"}}})}};
  pev::reference_phoneme_string(three);
  EXPECT_EQ(three["refPhonemes"], "hh ax l");
  json none = json::object();
  pev::reference_phoneme_string(none);
  EXPECT_EQ(none["refPhonemes"], "");
}

}  // namespace

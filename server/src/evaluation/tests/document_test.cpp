// Rewrites of written result documents: the failed result over low-scored
// English documents and the per-language clean-up of the final result.
#include "evaluation/tests/fixture.h"

namespace pev {
namespace {

using eval_test::english;
using eval_test::OtherLanguage;
using eval_test::take;
using eval_test::word_of;
using nlohmann::json;

// words_text(3) gives "w0 w1 w2"; the number of words is what selects the score threshold.
std::string words_text(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += (i ? " w" : "w") + std::to_string(i);
  return s;
}

// Every score starts above zero, so a field that the failed result misses shows up. Word 0 is
// "oov" and the others are "normal", which lets a test see that only the latter turn into
// "delete".
json sentence_doc(int words, double overall) {
  json doc = {{"refText", words_text(words)},
              {"overall", overall},
              {"accuracy", 80.0},
              {"integrity", 90.0},
              {"fluency", {{"overall", 70.0}}}};
  doc["wordInfo"] = json::array();
  for (int i = 0; i < words; ++i) {
    doc["wordInfo"].push_back(
        {{"score", 50.0},
         {"hypothesis", "w"},
         {"type", i == 0 ? "oov" : "normal"},
         {"syllables", json::array({{{"phonemes", json::array({{{"score", 9.0}, {"hypothesis", "p"}}})}}})}});
  }
  return doc;
}

// The thresholds: scale x 40 / 100 up to ten reference words, scale / 5 from
// eleven on (integer arithmetic).
TEST(ScoreChangeTest, ThresholdsByScaleAndLength) {
  // The comparison is strict: at scale 100 and ten words, 39.5 fails and 40.0 stays. For scale 50
  // the thresholds are 50 x 40 / 100 = 20 and 50 / 5 = 10. An overall of 25 at scale 100 would
  // fail with ten words but stays with eleven.
  struct Case {
    const char* name;
    int scale;
    int words;
    double overall;
    bool changed;
  } cases[] = {
      {"scale 100, 10 words, 39.5 is below 40", 100, 10, 39.5, true},
      {"scale 100, 10 words, 40 is not", 100, 10, 40.0, false},
      {"scale 100, 11 words, 25 is not below 20", 100, 11, 25.0, false},
      {"scale 100, 11 words, 19 is", 100, 11, 19.0, true},
      {"scale 50, 10 words: threshold 20", 50, 10, 19.9, true},
      {"scale 50, 10 words, 20 stays", 50, 10, 20.0, false},
      {"scale 50, 11 words: threshold 10", 50, 11, 9.0, true},
      {"scale 50, 11 words, 10 stays", 50, 11, 10.0, false},
  };
  for (Case& c : cases) {
    Process p(english().eval());
    // The mode has to be set before change_score, whose rewrite depends on it.
    p.reset(take("sentence"));
    json doc = sentence_doc(c.words, c.overall);
    // Comparing against a full copy catches a change to any field, not just overall, in the cases
    // that must stay as they are.
    const json before = doc;
    p.change_score(doc, c.scale);
    EXPECT_EQ(doc != before, c.changed) << c.name;
    if (c.changed) EXPECT_EQ(doc["overall"], 0.0) << c.name;
  }
}

TEST(ScoreChangeTest, SentenceFailedResultShape) {
  Process p(english().eval());
  p.reset(take("sentence"));
  // Three words at scale 100 give a threshold of 40, so 10.0 fails.
  json doc = sentence_doc(3, 10.0);
  p.change_score(doc, 100);
  EXPECT_EQ(doc["accuracy"], 0.0);
  EXPECT_EQ(doc["integrity"], 0.0);
  EXPECT_EQ(doc["fluency"]["overall"], 0.0);
  // The input has no rhythm, so change_score must add it. Json equality treats 0 and 0.0 as the
  // same, so these checks fix the value and not the number type.
  EXPECT_EQ(doc["rhythm"], (json{{"overall", 0.0}, {"sense", 0}, {"stress", 0}, {"tone", 0}}));
  EXPECT_EQ(doc["wordInfo"][0]["type"], "oov");  // keeps its type
  EXPECT_EQ(doc["wordInfo"][0]["score"], 0.0);
  EXPECT_EQ(doc["wordInfo"][1]["type"], "delete");
  EXPECT_EQ(doc["wordInfo"][1]["hypothesis"], "***");
  // Comparing the whole object also shows that the phoneme stays in the list and gains no other
  // key.
  EXPECT_EQ(doc["wordInfo"][1]["syllables"][0]["phonemes"][0], (json{{"hypothesis", "***"}, {"score", 0.0}}));
}

TEST(ScoreChangeTest, ChapterFluencyAndOtherModes) {
  Process p(english().eval());
  p.reset(take("chapter"));
  // Fluency is a plain number here and an object in the next chapter document, because the failed
  // result keeps the shape it finds.
  json doc = {
      {"refText", "a b"},
      {"overall", 1.0},
      {"fluency", 55.0},
      {"sentenceInfo",
       json::array(
           {{{"score", 9.0}, {"fluency", {{"overall", 3.0}}}, {"wordInfo", json::array({{{"type", "normal"}}})}}})}};
  p.change_score(doc, 100);
  EXPECT_EQ(doc["fluency"], 0.0);  // a number becomes 0.0
  EXPECT_EQ(doc["sentenceInfo"][0]["hypothesis"], "***");
  EXPECT_EQ(doc["sentenceInfo"][0]["wordInfo"][0]["type"], "delete");
  // The input object has only overall, so pause and speed must be added.
  json object_fluency = {{"refText", "a"}, {"overall", 1.0}, {"fluency", {{"overall", 3.0}}}};
  p.change_score(object_fluency, 100);
  EXPECT_EQ(object_fluency["fluency"], (json{{"overall", 0}, {"pause", 0}, {"speed", 0}}));
  p.reset(take("qa"));
  // An overall of 1.0 is far below the threshold, so an unchanged document shows that the mode
  // stops the rewrite, not the score.
  json qa = {{"refText", "a"}, {"overall", 1.0}};
  p.change_score(qa, 100);
  EXPECT_EQ(qa, (json{{"refText", "a"}, {"overall", 1.0}}));
  // Without overall there is no score to compare, and the check must not create the key.
  json no_overall = {{"refText", "a"}};
  p.reset(take("word"));
  p.change_score(no_overall, 100);
  EXPECT_EQ(no_overall, (json{{"refText", "a"}}));
}

json entry(const char* type, const char* hyp) { return {{"type", type}, {"hypothesis", hyp}}; }

TEST(RewriteTest, EnglishWordAndPhonemeModes) {
  // The field kept is the list expected after the rewrite, and hypothesis is the expected joined
  // text. A deleted "***" stays in the list but is not joined, while a repeat counts as heard, so
  // "aa" and "b" give "aa b".
  struct Case {
    const char* name;
    std::string mode;
    const char* list;
    json entries;
    json kept;
    json hypothesis;
  } cases[] = {
      {"word: inserts leave, deletes stay, normals joined", "word", "wordInfo",
       json::array({entry("insert", "x"), entry("delete", "***"), entry("normal", "a"), entry("normal", "b")}),
       json::array({entry("delete", "***"), entry("normal", "a"), entry("normal", "b")}), "a b"},
      {"word: nothing heard keeps the writer's hypothesis", "word", "wordInfo",
       json::array({entry("insert", "x"), entry("delete", "***")}), json::array({entry("delete", "***")}), "writer"},
      {"phoneme: two normal entries joined whole", "phoneme", "phonemes",
       json::array({entry("normal", "aa"), entry("repeat", "b")}),
       json::array({entry("normal", "aa"), entry("repeat", "b")}), "aa b"},
  };
  for (Case& c : cases) {
    Process p(english().eval());
    p.reset(take(c.mode));
    // The list's key depends on the mode. The preset "writer" tells an untouched hypothesis from a
    // rebuilt one.
    json doc = {{"hypothesis", "writer"}, {c.list, c.entries}};
    p.rewrite_document(doc, nullptr);
    EXPECT_EQ(doc[c.list], c.kept) << c.name;
    EXPECT_EQ(doc["hypothesis"], c.hypothesis) << c.name;
  }
}

TEST(RewriteTest, EnglishWordcheckTypes) {
  Process p(english().eval());
  p.reset(take("wordcheck"));
  // The outcome depends on hypothesis against phoneme. A deleted k over k loses its hypothesis, t
  // over d and ae over eh become replacements, and t over t stays normal. The joined text
  // therefore comes from entries 1, 2 and 3.
  json doc = {{"phonemes", json::array({{{"type", "delete"}, {"hypothesis", "k"}, {"phoneme", "k"}},
                                        {{"type", "delete"}, {"hypothesis", "t"}, {"phoneme", "d"}},
                                        {{"type", "normal"}, {"hypothesis", "ae"}, {"phoneme", "eh"}},
                                        {{"type", "normal"}, {"hypothesis", "t"}, {"phoneme", "t"}},
                                        {{"type", "delete"}, {"hypothesis", "***"}, {"phoneme", "s"}}})}};
  p.rewrite_document(doc, nullptr);
  const json& ph = doc["phonemes"];
  EXPECT_EQ(ph[0]["hypothesis"], "***");
  EXPECT_EQ(ph[1]["type"], "replace");
  EXPECT_EQ(ph[2]["type"], "replace");
  EXPECT_EQ(ph[3]["type"], "normal");
  EXPECT_EQ(doc["hypothesis"], "t ae t");
}

TEST(RewriteTest, EnglishChapterSentencesAndCheckModes) {
  Process p(english().eval());
  p.reset(take("chapter"));
  // The three sentences hold an insert to drop, nothing heard, and a replacement. The second keeps
  // its own "kept", but that text does not enter the document's hypothesis, which joins only "a"
  // and "b".
  json doc = {
      {"sentenceInfo", json::array({{{"wordInfo", json::array({entry("normal", "a"), entry("insert", "x")})}},
                                    {{"hypothesis", "kept"}, {"wordInfo", json::array({entry("delete", "***")})}},
                                    {{"wordInfo", json::array({entry("replace", "b")})}}})}};
  p.rewrite_document(doc, nullptr);
  EXPECT_EQ(doc["sentenceInfo"][0]["hypothesis"], "a");
  EXPECT_EQ(doc["sentenceInfo"][0]["wordInfo"].size(), 1u);
  EXPECT_EQ(doc["sentenceInfo"][1]["hypothesis"], "kept");
  EXPECT_EQ(doc["hypothesis"], "a b");
  p.reset(take("sentencecheck"));
  // In this mode inserts stay in the list and are joined. The oov entry and "***" are skipped,
  // while a delete with a real hypothesis, "d", is joined too.
  json check = {{"wordInfo",
                 json::array({entry("insert", "x"), entry("delete", "***"), entry("oov", "o"), entry("delete", "d")})}};
  p.rewrite_document(check, nullptr);
  EXPECT_EQ(check["hypothesis"], "x d");
  EXPECT_EQ(check["wordInfo"].size(), 4u);
  p.reset(take("recite"));
  // Unlike sentencecheck, recite leaves the inserted "x" out of the text; the repeated "a" is
  // joined a second time.
  json recite = {{"wordInfo", json::array({entry("insert", "x"), entry("normal", "a"), entry("repeat", "a")})}};
  p.rewrite_document(recite, nullptr);
  EXPECT_EQ(recite["hypothesis"], "a a");
}

// A word with two or more syllables whose syllables after the holder hold
// three or more clearly heard phones clears the profanity flag.
TEST(RewriteTest, ProfanityFlagAndScoreChange) {
  auto syllables_word = [](int third_type) {
    WordInfo w = word_of("hello", kErrNormal, {});
    SyllableInfo a, b;
    a.phones = {testkit::phone("hh", 0, 1, 0), testkit::phone("ah", 1, 2, 0)};
    b.phones = {testkit::phone("l", 2, 3, 0), testkit::phone("ow", 3, 4, 0, third_type)};
    // The first syllable is an empty holder, and the four phones sit in the two after it. The
    // parameter sets the type of the last phone, the only difference between the two records.
    w.syllables = {SyllableInfo(), a, b};
    return w;
  };
  struct Case {
    const char* name;
    int third_type;
    int flag_after;
    bool failed;
  } cases[] = {
      {"clearly heard syllables clear the flag", kErrNormal, 0, false},
      {"an inserted phone keeps it: the low score fails", kErrInsert, 1, true},
  };
  for (Case& c : cases) {
    Process p(english().eval());
    p.reset(take("sentence"));
    // The document is the same in both cases, so the flag's outcome can only come from these
    // words.
    p.words() = {syllables_word(c.third_type), word_of("a", kErrNormal, {}), word_of("b", kErrNormal, {})};
    json doc = sentence_doc(3, 10.0);
    int flag = 1;
    p.rewrite_document(doc, &flag);
    EXPECT_EQ(flag, c.flag_after) << c.name;
    // A flag still set leads to the failed result, and overall drops from 10.0 to 0.0. Once the
    // flag is cleared, the same low score is left alone.
    EXPECT_EQ(doc["overall"] == 0.0, c.failed) << c.name;
  }
}

TEST(RewriteTest, MandarinDropsInsertedCharacters) {
  // Declared before p, so it is destroyed after the Process built from its eval().
  OtherLanguage zh("zh-cmn-Hans-CN");
  Process p(zh.eval());
  p.reset(take("poem"));
  // Unlike the English modes above, the hypothesis is not rebuilt: "h" stays although the list
  // shrinks to "a".
  json doc = {
      {"hypothesis", "h"},
      {"sentenceInfo", json::array({{{"characters", json::array({entry("insert", "x"), entry("normal", "a")})}}})}};
  p.rewrite_document(doc, nullptr);
  EXPECT_EQ(doc["sentenceInfo"][0]["characters"], json::array({entry("normal", "a")}));
  EXPECT_EQ(doc["hypothesis"], "h");
  p.reset(take("word"));
  // Starts as an empty object, since a default json value would be null.
  json none = json::object();
  p.rewrite_document(none, nullptr);
  EXPECT_EQ(none, (json{{"characters", json::array()}}));  // a missing list is read as empty
}

}  // namespace
}  // namespace pev

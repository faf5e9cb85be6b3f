// Reference content and labels: text clean-up, token replacement, synonym
// variants, choices, key points, distractors, pronunciations, the reset of
// the take's records and refused content.
#include <fstream>

#include "evaluation/tests/fixture.h"
#include "tools/common/status.h"

namespace pev {
namespace {

using eval_test::english;
using eval_test::labels;
using eval_test::take;
using nlohmann::json;

// The tests change settings on the object english() returns, and those settings outlive a single
// test. The fixture puts them back to empty, so the tests can run in any order or alone.
class ReferenceTest : public ::testing::Test {
 protected:
  // Runs before each test rather than after it, so a test also starts from empty settings when an
  // earlier one stopped at a failed ASSERT.
  void SetUp() override {
    english().advanced_replace.clear();
    english().stopwords().clear();
    english().resources.option.advanced_synonym_substitution_file.clear();
  }
  // Each line holds two synonyms with a tab between them. The stream is a temporary that closes at
  // the end of its statement, so the text is on disk before the path is returned. The file name is
  // fixed: a second call overwrites the first file.
  std::string write_synonyms(const std::string& text) {
    const std::string path = ::testing::TempDir() + "synonyms.txt";
    std::ofstream(path) << text;
    return path;
  }
};

// The escape texts are two characters, a backslash and a letter, hence the doubled backslashes in
// the literals. Stripping works from the end and repeats: "abc\\n\\t" loses its t pair, then its n
// pair, and leaves "abc". A text whose first character is a backslash is left whole, even if it
// ends in such a pair.
TEST_F(ReferenceTest, TextCleanUpStripsTrailingEscapeTexts) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"backslash n at the end goes", "abc\\n", "abc"},
      {"several escape texts go one after the other", "abc\\n\\t", "abc"},
      {"backslash r goes too", "yes\\r", "yes"},
      {"another letter stays", "abc\\x", "abc\\x"},
      {"a text that begins with a backslash is never stripped", "\\abc\\n", "\\abc\\n"},
      {"a lone escape text begins with its backslash", "\\n", "\\n"},
      {"real control characters are not escape texts", "abc\n", "abc\n"},
  };
  Process p(english().eval());
  for (Case& c : cases) {
    // The method edits its argument in place, so each case works on a copy and keeps its input as
    // written.
    std::string text = c.in;
    p.special_string_process(text);
    EXPECT_EQ(text, c.out) << c.name;
  }
}

TEST_F(ReferenceTest, TokenReplacementTouchesWholeTokensOnly) {
  // The map is set before eval() is called below, so that the Process is built from resources that
  // already hold it.
  english().advanced_replace = {{"world", "World"}, {"colour", "color"}};
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"token after a comma", "Hello,world", "Hello,World"},
      {"longer word untouched", "worldwide", "worldwide"},
      {"runs of blanks stay as they were", "hello   world", "hello   World"},
      {"separators split tokens", "world.colour!world?", "World.color!World?"},
      {"a multi-byte dash does not separate", "world\xe2\x80\x94world", "world\xe2\x80\x94world"},
      {"empty text", "", ""},
  };
  Process p(english().eval());
  for (Case& c : cases) {
    std::string text = c.in;
    p.update_advanced_reftext(text);
    EXPECT_EQ(text, c.out) << c.name;
  }
}

// The words heard pass the replace map as answers do: a word the map holds,
// a Mandarin run of characters whose text it holds, one piece per word.
TEST_F(ReferenceTest, WordsHeardPassTheReplaceMap) {
  // Makes one word per text, each 10 long and starting where the one before ended, with a single
  // phone. "***" becomes a deleted word. The even spacing lets the checks below tell from a time
  // which word it came from.
  auto heard = [](const std::vector<std::string>& texts) {
    std::vector<WordInfo> out;
    int t = 0;
    for (const std::string& s : texts) {
      WordInfo w = eval_test::word_of(s, s == "***" ? kErrDelete : kErrNormal, {testkit::phone("p", t, t + 10, 0.0f)});
      w.label = s;
      w.start_time = t;
      w.end_time = t + 10;
      t += 10;
      out.push_back(std::move(w));
    }
    return out;
  };
  // The "***" entry is there as a trap: the map holds it, yet a word not heard must not be turned
  // into "x". "gonna" covers a replacement with more words than it replaces.
  english().advanced_replace = {{"colour", "color"}, {"gonna", "going to"}, {"***", "x"}};
  Process en(english().eval());
  std::vector<WordInfo> words = heard({"i", "gonna", "paint", "colour", "***"});
  en.replace_heard_words(words);
  // Five words become six, because "going to" is split at its blank and each piece needs a word of
  // its own.
  EXPECT_EQ(labels(words), (std::vector<std::string>{"i", "going", "to", "paint", "color", "***"}));
  // The added word holds the text only, at the end of the word it came from.
  EXPECT_TRUE(words[2].syllables.at(0).phones.empty());
  // "gonna" is the second word and spans 10 to 20, so the piece added after it starts at 20 and
  // takes no time from "paint".
  EXPECT_EQ(words[2].start_time, 20);

  eval_test::OtherLanguage zh("zh-cmn-Hans-CN");
  // The resources hold only a pointer to this map. It is declared before the Process so that it is
  // destroyed after it.
  const std::unordered_map<std::string, std::string> map = {{"中国", "中华"}, {"北京", "京"}};
  EvalResources r = zh.eval();
  r.advanced_replace = &map;
  Process p(r);
  // Mandarin output has one character per word whatever the input's cut: the single word 中国 comes
  // back as 中 and 华. When the replacement is shorter, as 北京 to 京, two words shrink to one. The
  // "***" between 中 and 国 keeps them from being read as one run.
  struct Case {
    const char* name;
    std::vector<std::string> in, out;
  } cases[] = {
      {"characters said one by one", {"我", "中", "国"}, {"我", "中", "华"}},
      {"a word of two characters", {"中国", "人"}, {"中", "华", "人"}},
      {"a run longer than its replacement", {"北", "京", "人"}, {"京", "人"}},
      {"a deleted word breaks a run", {"中", "***", "国"}, {"中", "***", "国"}},
  };
  for (const Case& c : cases) {
    std::vector<WordInfo> w = heard(c.in);
    p.replace_heard_words(w);
    EXPECT_EQ(labels(w), c.out) << c.name;
  }
  // The joined word holds both words' phones and ends where the last ended.
  std::vector<WordInfo> joined = heard({"北", "京"});
  p.replace_heard_words(joined);
  // The size is asserted, not just expected, because the next checks index the first word.
  ASSERT_EQ(joined.size(), 1u);
  EXPECT_EQ(joined[0].syllables.at(0).phones.size(), 2u);
  EXPECT_EQ(joined[0].end_time, 20);
}

// Mandarin answers pass the replace map by the rule of the words heard: a
// run of characters whose text the map holds, wherever it stands (an answer
// written without blanks is one token, which used to be replaced only whole:
// 你好中国 kept 中国 while the words heard became 中华). Blanks and marks end a
// run as they stand between words heard.
TEST_F(ReferenceTest, MandarinAnswersPassTheMapAsTheWordsHeard) {
  eval_test::OtherLanguage zh("zh-cmn-Hans-CN");
  // 中国 is also the beginning of 中国人, so the two entries compete. The longer one has to win: 我是中国人
  // gives 我是国人, where the shorter one would have given 我是中华人.
  const std::unordered_map<std::string, std::string> map = {{"中国", "中华"}, {"北京", "京"}, {"中国人", "国人"}};
  EvalResources r = zh.eval();
  r.advanced_replace = &map;
  Process p(r);
  // Nothing but the characters themselves decides a match here. A blank or a full-width mark
  // inside 中国 breaks it, while the same mark before or after it does no harm.
  struct Case {
    const char* name;
    std::string in, out;
  } cases[] = {
      {"inside a text without blanks", "你好中国", "你好中华"},
      {"before a full-width mark", "中国。", "中华。"},
      {"after a full-width mark", "，中国", "，中华"},
      {"the longest run first", "我是中国人", "我是国人"},
      {"a run shorter than the text", "北京大学", "京大学"},
      {"a mark between the characters", "中。国", "中。国"},
      {"a blank between the characters", "中 国", "中 国"},
      {"twice", "中国中国", "中华中华"},
      {"empty text", "", ""},
  };
  for (const Case& c : cases) {
    std::string text = c.in;
    p.update_advanced_reftext(text);
    EXPECT_EQ(text, c.out) << c.name;
  }
  // An answer said as written is heard as it is written after the map: the
  // words heard, one character each, take the answer's characters.
  for (const char* written : {"你好中国", "我是中国人", "北京大学"}) {
    std::vector<std::string> chars;
    // Cuts the answer into characters, which gives one heard word per character, as if the speaker
    // had said exactly what is written.
    vorozeruduv::common::Utf8Spliter().split_char(written, chars, "");
    std::vector<WordInfo> words;
    for (const std::string& ch : chars) {
      // All words share the times 0 to 10, since only their labels are compared.
      WordInfo w = eval_test::word_of(ch, kErrNormal, {testkit::phone("p", 0, 10, 0.0f)});
      w.label = ch;
      words.push_back(std::move(w));
    }
    p.replace_heard_words(words);
    std::string answer = written, heard;
    p.update_advanced_reftext(answer);
    // The labels are joined without blanks because the written answers have none.
    for (const std::string& l : labels(words)) heard += l;
    EXPECT_EQ(heard, answer) << written;
  }
}

TEST_F(ReferenceTest, SynonymFileGivesPairsBothWaysAndSkipsMalformedLines) {
  Process p(english().eval());
  // The middle line has no tab and is skipped without stopping the load, so the third line still
  // counts. "big" stands in two lines but is listed once, in the place where it was first seen.
  p.load_synonym_substitution_files(write_synonyms("big\tlarge\nbroken line\nbig\tgreat\n"));
  ASSERT_EQ(p.synonym_words(), (std::vector<std::string>{"big", "large", "great"}));
  auto range = p.synonyms().equal_range("big");
  std::vector<std::string> of_big;
  for (auto it = range.first; it != range.second; ++it) of_big.push_back(it->second);
  // The synonyms of one word must come back in the order of the file's lines, since the order of
  // the variants is built on it.
  EXPECT_EQ(of_big, (std::vector<std::string>{"large", "great"}));
  // The reverse pair: "large" leads back to "big" although the file only has it in the second
  // column.
  EXPECT_EQ(p.synonyms().count("large"), 1u);
  // A file that cannot be opened leaves both records empty. The pairs of the load before must not
  // survive it.
  p.load_synonym_substitution_files(::testing::TempDir() + "no_such_file.txt");
  EXPECT_TRUE(p.synonyms().empty());
  EXPECT_TRUE(p.synonym_words().empty());
}

// Answers of an English "qa" take widen by whole-word synonym matches only.
TEST_F(ReferenceTest, SynonymVariantsOfWholeWords) {
  // Set before the loop because each case builds its Process from a new eval(). The file is the
  // same for all cases, so the missing variant under "elective" comes from the mode alone.
  english().resources.option.advanced_synonym_substitution_file = write_synonyms("big\tlarge\n");
  struct Case {
    const char* name;
    std::string mode;
    std::string answer;
    std::vector<std::vector<std::string>> answers;
  } cases[] = {
      {"a big house gains a large house", "qa", "a big house", {{"a", "big", "house"}, {"a", "large", "house"}}},
      {"bigger is no whole-word match", "qa", "bigger house", {{"bigger", "house"}}},
      {"choice-like modes without variants", "elective", "a big house", {{"a", "big", "house"}}},
  };
  for (Case& c : cases) {
    Process p(english().eval());
    // This form of reset takes the answers as JSON and builds the variants right away; the words
    // of answers() can be read without any further call.
    p.reset(take(c.mode), json{{"mode", c.mode}, {"answer", json::array({{{"text", c.answer}}})}});
    std::vector<std::vector<std::string>> got;
    for (const AnswerInfo& a : p.answers()) got.push_back(labels(a.words));
    EXPECT_EQ(got, c.answers) << c.name;
  }
}

// Multi-word synonyms, several hits in one answer and the file's order of
// the variants; a word's first occurrence decides whether it stands whole.
TEST_F(ReferenceTest, SynonymVariantsFollowTheFileOrder) {
  // The file names big, then "a lot", then house, while the answer has "a lot" first. The expected
  // variants follow the file: large, many, home. Each one changes a single hit in the original
  // answer, so three hits give three variants and no combinations such as "many of large house".
  english().resources.option.advanced_synonym_substitution_file =
      write_synonyms("big\tlarge\na lot\tmany\nhouse\thome\n");
  struct Case {
    const char* name;
    std::string answer;
    std::vector<std::vector<std::string>> answers;
  } cases[] = {
      {"three hits give three variants in file order",
       "a lot of big house",
       {{"a", "lot", "of", "big", "house"},
        {"a", "lot", "of", "large", "house"},
        {"many", "of", "big", "house"},
        {"a", "lot", "of", "big", "home"}}},
      {"a phrase needs all its words", "a lotus", {{"a", "lotus"}}},
      {"the first occurrence inside a longer word hides a later whole one", "houses house", {{"houses", "house"}}},
      {"no synonym at all", "red car", {{"red", "car"}}},
  };
  for (Case& c : cases) {
    Process p(english().eval());
    p.reset(take("qa"), json{{"mode", "qa"}, {"answer", json::array({{{"text", c.answer}}})}});
    std::vector<std::vector<std::string>> got;
    for (const AnswerInfo& a : p.answers()) got.push_back(labels(a.words));
    EXPECT_EQ(got, c.answers) << c.name;
  }
}

// Size bounds of a reset's texts: the first key above its bound is named.
TEST_F(ReferenceTest, TextLimitsNameTheKeyAboveItsBound) {
  // Builds a list of `count` entries with `bytes` letters each, so a case can reach the bound on
  // entries and the bound on bytes separately.
  auto answers = [](size_t count, size_t bytes) {
    json list = json::array();
    for (size_t i = 0; i < count; ++i) list.push_back({{"text", std::string(bytes, 'a')}});
    return list;
  };
  // Bounds are inclusive: a text exactly at its limit passes and one more byte is refused. In the
  // shared case the answer takes half of the byte bound and fits; the point then takes half plus
  // one, which breaks the bound, so "point" is the key named.
  struct Case {
    const char* name;
    std::string mode;
    json params;
    std::string key;  // empty: accepted
  } cases[] = {
      {"a word at its bound", "word", {{"refText", std::string(kMaxWordReferenceBytes, 'a')}}, ""},
      {"a word one byte above", "word", {{"refText", std::string(kMaxWordReferenceBytes + 1, 'a')}}, "refText"},
      {"a sentence above its bound",
       "sentence",
       {{"refText", std::string(kMaxSentenceReferenceBytes + 1, 'a')}},
       "refText"},
      {"a chapter at its bound", "chapter", {{"refText", std::string(kMaxReferenceBytes, 'a')}}, ""},
      {"a chapter above", "chapter", {{"refText", std::string(kMaxReferenceBytes + 1, 'a')}}, "refText"},
      {"answers at both bounds", "qa", {{"answer", answers(kMaxListEntries, kMaxListBytes / kMaxListEntries)}}, ""},
      {"one answer too many", "qa", {{"answer", answers(kMaxListEntries + 1, 1)}}, "answer"},
      {"one answer of ten megabytes", "qa", {{"answer", answers(1, 10u << 20)}}, "answer"},
      {"lists share one byte bound",
       "topic",
       {{"answer", answers(1, kMaxListBytes / 2)}, {"point", answers(1, kMaxListBytes / 2 + 1)}},
       "point"},
      {"strings nested in entries count",
       "qa",
       {{"keyword", json::array({{{"text", {std::string(kMaxListBytes + 1, 'k')}}}})}},
       "keyword"},
      {"pronunciations are bounded too",
       "sentence",
       {{"pronunciation", answers(kMaxListEntries + 1, 1)}},
       "pronunciation"},
      {"a key of another type is left to the reset", "qa", {{"answer", "not a list"}, {"refText", 5}}, ""},
  };
  for (Case& c : cases) {
    // The check needs only the mode and the parameters, with no Process or take. An empty message
    // means that everything fits.
    const std::string message = text_limit_breach(c.mode, c.params);
    if (c.key.empty()) {
      EXPECT_EQ(message, "") << c.name;
    } else {
      // rfind with position 0 can only match at the very start, so this tests a prefix. The
      // figures after it differ by case, and the full wording is checked once below.
      EXPECT_EQ(message.rfind("The input text exceeds the maximum length limit: \"" + c.key + "\"", 0), 0u)
          << c.name << ": " << message;
    }
  }
  EXPECT_EQ(too_long_message("answer", 101, 100, "entries"),
            "The input text exceeds the maximum length limit: \"answer\" holds 101 entries, at most 100.");
}

TEST_F(ReferenceTest, KeyPointVariantsFollowTheirPoint) {
  english().resources.option.advanced_synonym_substitution_file = write_synonyms("big\tlarge\n");
  Process p(english().eval());
  p.reset(take("topic"),
          json{{"mode", "topic"}, {"point", json::array({{{"text", "a big house"}}, {{"text", "red"}}})}});
  // A variant stands directly after the point it came from, ahead of the next point. The flag is
  // what tells it from a point the caller gave, so the position of "red" in the list, 2, is not
  // its position in the request.
  const auto& list = p.points().point_list;
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].text, "a big house");
  EXPECT_FALSE(list[0].is_variant);
  EXPECT_EQ(list[1].text, "a large house");
  EXPECT_TRUE(list[1].is_variant);
  EXPECT_EQ(list[2].text, "red");
  EXPECT_FALSE(list[2].is_variant);
  // Loading the points picks none of them: the index stays at -1, the value a reset gives it.
  EXPECT_EQ(p.points().index, -1);
}

// Choices with unusable entries are dropped first, and only then is it checked whether one is
// right. In the last case the choice with point 1 goes because its text is a number; the one left
// has 0, becomes the first and is raised to 1.
TEST_F(ReferenceTest, ChoicesMarkTheFirstWhenNoneIsRight) {
  struct Case {
    const char* name;
    json answers;
    std::vector<int> points;
  } cases[] = {
      {"points 0 and 0: the first becomes right",
       json::array({{{"point", 0}, {"text", "yes"}}, {{"point", 0}, {"text", "no"}}}),
       {1, 0}},
      {"points 0 and 2 stay", json::array({{{"point", 0}, {"text", "yes"}}, {{"point", 2}, {"text", "no"}}}), {0, 2}},
      {"a point that is no integer skips its choice",
       json::array(
           {{{"point", "2"}, {"text", "yes"}}, {{"point", 1.5}, {"text", "red"}}, {{"point", 3}, {"text", "no"}}}),
       {3}},
      {"a text that is no string skips its choice",
       json::array({{{"point", 1}, {"text", 5}}, {{"point", 0}, {"text", "no"}}}),
       {1}},
  };
  for (Case& c : cases) {
    Process p(english().eval());
    p.reset(take("choice"), json{{"mode", "choice"}, {"answer", c.answers}});
    std::vector<int> got;
    for (const PointInfo& pi : p.points().point_list) got.push_back(pi.point);
    EXPECT_EQ(got, c.points) << c.name;
    // In this mode the "answer" list fills the points and not the answers, so code that reads
    // answers() finds nothing.
    EXPECT_TRUE(p.answers().empty()) << c.name;
  }
}

TEST_F(ReferenceTest, DistractorsAreFramedAndEmptyOnesDropped) {
  english().advanced_replace = {{"colour", "color"}};
  Process p(english().eval());
  p.reset(
      take("extchoice"),
      json{{"mode", "extchoice"},
           {"answer", json::array({{{"text", "yes"}}})},
           {"keyword", json::array({{{"text", "red"}}})},
           {"distractor", json::array({{{"text", "no"}}, {{"text", ""}}, {{"text", "colour\\n"}}, {{"nope", 1}}})}});
  // Each distractor gets a blank on both sides. The third one passes both the clean-up and the
  // replace map: it loses its trailing escape text and "colour" becomes "color". The entry with an
  // empty text and the one without a "text" key leave nothing behind, not even two blanks.
  EXPECT_EQ(p.distractors(), (std::vector<std::string>{" no ", " color "}));
  ASSERT_EQ(p.keywords().size(), 1u);
  EXPECT_EQ(labels(p.keywords()[0].words), (std::vector<std::string>{"red"}));
}

TEST_F(ReferenceTest, AnswerWordsJoinTheReferenceListExceptStopwords) {
  // The stopwords are lower case while the answer says "The", so the match is made on the
  // lower-cased words. Recite needs each word of the text in its place and therefore keeps "the".
  english().stopwords() = {{"the", 1.0f}, {"a", 1.0f}};
  struct Case {
    const char* name;
    std::string mode;
    std::vector<std::string> reference;
  } cases[] = {
      {"qa leaves stopwords out", "qa", {"cat", "sat"}},
      {"recite keeps them", "recite", {"the", "cat", "sat"}},
  };
  for (Case& c : cases) {
    Process p(english().eval());
    p.reset(take(c.mode), json{{"mode", c.mode}, {"answer", json::array({{{"text", "The cat sat"}}})}});
    EXPECT_EQ(labels(p.words()), c.reference) << c.name;
  }
}

TEST_F(ReferenceTest, ResetClearsTheTakesRecords) {
  Process p(english().eval());
  p.reset(take("qa"), json{{"mode", "qa"}, {"answer", json::array({{{"text", "yes"}}})}});
  // Values a fresh take never has are written by hand, so that the checks after the second reset
  // can tell a cleared record from one that was simply never filled.
  p.audio_info().tip_id = "90004";
  p.audio_info().snr = 12.0f;
  p.points().index = 2;
  // Makes sure there is something to clear; with no answers here, the check after the next reset
  // would prove nothing.
  ASSERT_FALSE(p.answers().empty());
  TakeConfig config = take("sentence");
  config.enable_fluency_dict = true;
  p.reset(config);
  EXPECT_TRUE(p.answers().empty());
  EXPECT_TRUE(p.words().empty());
  EXPECT_EQ(p.points().index, -1);
  EXPECT_EQ(p.audio_info().tip_id, "00000");
  EXPECT_EQ(p.audio_info().snr, 0.0f);
  // The plain form of reset takes the flag over from the config as given, which is the contrast to
  // the answer form below.
  EXPECT_TRUE(p.config().enable_fluency_dict);
  // The answer form never compares and never uses the fluency dictionary.
  nlohmann::json ref = {{"a", 1}};
  config.comparison = true;
  config.comparison_ref = &ref;
  // The same config now goes in with a request beside it. That alone switches off comparison and
  // the fluency dictionary and drops the pointer to the reference, whatever the config asked for.
  p.reset(config, json{{"mode", "qa"}});
  EXPECT_FALSE(p.config().comparison);
  EXPECT_EQ(p.config().comparison_ref, nullptr);
  EXPECT_FALSE(p.config().enable_fluency_dict);
}

// Both ways of reading content, preprocess() and parse_content(), must answer these inputs with
// the same error code. For text that is not JSON this also means that no parse exception gets out,
// since one would fail the test.
TEST_F(ReferenceTest, ContentWithoutStringRefTextIsRefused) {
  struct Case {
    const char* name;
    std::string content;
  } cases[] = {
      {"not JSON", "{refText"},
      {"an array", "[1,2]"},
      {"no refText", "{\"mode\":\"sentence\"}"},
      {"refText a number", "{\"refText\":5}"},
  };
  for (Case& c : cases) {
    Process p(english().eval());
    p.reset(take("sentence"));
    EXPECT_EQ(p.preprocess(c.content), kErrBadInput) << c.name;
    // A second reset, so that parse_content() starts from a new take and not from what the refused
    // preprocess() call left.
    p.reset(take("qa"));
    EXPECT_EQ(p.parse_content(c.content), kErrBadInput) << c.name;
  }
}

TEST_F(ReferenceTest, PronunciationsWithoutTextOrPhonemesAreSkipped) {
  Process p(english().eval());
  p.reset(take("word"));
  // Of the four entries one has no phonemes, one has no text and one is a bare number. Each is
  // skipped by itself, so the complete entry at the end still reaches the word "hello".
  const json content = {
      {"refText", "hello"},
      {"pronunciation",
       json::array(
           {{{"text", "hello"}}, {{"phonemes", "hh ah"}}, 7, {{"text", "hello"}, {"phonemes", "hh eh l ow"}}})}};
  ASSERT_EQ(p.preprocess(content.dump()), kOk);
  ASSERT_EQ(p.words().size(), 1u);
  EXPECT_EQ(p.words()[0].ref_phoneme, "hh eh l ow");
}

// A token of two or more bytes that starts with an apostrophe joins the word
// before it and lends it its reference phones; a lone apostrophe does not.
TEST_F(ReferenceTest, ParseContentJoinsApostropheTokens) {
  eval_test::OtherLanguage other("ja-JP");
  Process p(other.eval());
  p.reset(take("qa"));
  // Six tokens become four words. 's and 'll both join "it", one after the other, and the word
  // ends up with the reference phones of the last one joined, /'ll/. The lone apostrophe is one
  // byte long and stays a word.
  ASSERT_EQ(p.parse_content(json{{"refText", "it 's 'll the ' cat"}}.dump()), kOk);
  std::vector<std::string> got;
  // Puts the three fields into one string, so a single comparison covers the text, the label and
  // the phones of each word.
  for (const WordInfo& w : p.words()) got.push_back(w.raw_text + "|" + w.label + "|" + w.ref_phoneme);
  EXPECT_EQ(got, (std::vector<std::string>{"it's'll|it's'll|/'ll/", "the|the|/the/", "'|'|/'/", "cat|cat|/cat/"}));
}

TEST_F(ReferenceTest, PreprocessFillsTheReferenceWords) {
  Process p(english().eval());
  p.reset(take("sentence"));
  ASSERT_EQ(p.preprocess(json{{"refText", "Hello world"}}.dump()), kOk);
  // The labels are lower case although the reference text begins with a capital.
  EXPECT_EQ(labels(p.words()), (std::vector<std::string>{"hello", "world"}));
  p.reset(take("sentence"));
  // An empty text is a string and so passes the type check, but it gives no words to score. The
  // test asks only that it is refused, not with which code.
  EXPECT_NE(p.preprocess(json{{"refText", ""}}.dump()), kOk);
}

}  // namespace
}  // namespace pev

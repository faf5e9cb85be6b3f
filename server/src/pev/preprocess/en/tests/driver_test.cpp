// The English driver end to end: reference text -> reference word list.
#include <algorithm>
#include <thread>

#include "pev/readers/numbers.h"
#include "testkit/en_test_fixture.h"
#include "testkit/log_capture.h"
#include "tools/common/status.h"

namespace pev {
namespace pre {
namespace {

using testing_en::labels;
using testing_en::phones_of;
using testing_en::raw_texts;
using testing_en::resources;
using testing_en::run;
using Strings = std::vector<std::string>;

TEST(EnDriver, EveryModeGivesWords) {
  struct Case {
    std::string mode;
    std::string text;
    Strings labels;
  };
  const std::vector<Case> cases = {
      {"phoneme", "hh ax l ow", {"hh", "ax", "l", "ow"}},
      {"word", "Hello", {"hello"}},
      {"sentence", "Hello, world.", {"hello", "world"}},
      {"chapter", "Hello world. Is it?", {"hello", "world", "is", "it"}},
      {"wordcheck", "Hello", {"hello"}},
      {"sentencecheck", "Hello world", {"hello", "world"}},
      {"wordspell", "Cat!", {"c", "a", "t"}},
      {"recite", "Hello world", {"hello", "world"}},
      {"qa", "Hello world", {"hello", "world"}},
      {"topic", "Hello world", {"hello", "world"}},
      {"retell", "Hello world", {"hello", "world"}},
      {"choice", "Hello world", {"hello", "world"}},
      {"extchoice", "Hello world", {"hello", "world"}},
      {"elective", "Hello world", {"hello", "world"}},
      {"freedom", "Hello world", {"hello", "world"}},
  };
  for (const auto& c : cases) {
    const auto r = run(c.text, c.mode);
    EXPECT_EQ(r.status, 0) << c.mode;
    EXPECT_EQ(labels(r.words), c.labels) << c.mode;
    for (const auto& w : r.words) {
      // The shown word is the label; the reference label is the token as written.
      EXPECT_EQ(w.ref_text, w.label) << c.mode;
      EXPECT_EQ(w.ref_label, w.raw_text) << c.mode;
    }
  }
}

TEST(EnDriver, WrittenTextsPositionsAndProsody) {
  const auto r = run("Hello, world.", "sentence");
  ASSERT_EQ(r.words.size(), 2u);
  EXPECT_EQ(raw_texts(r.words), (Strings{"Hello,", "world."}));
  EXPECT_EQ(r.words[0].start_index, 0);
  EXPECT_EQ(r.words[0].end_index, 4);
  EXPECT_EQ(r.words[1].start_index, 7);
  EXPECT_EQ(r.words[1].end_index, 11);
  EXPECT_EQ(r.words[0].sense.reference, 1);
  EXPECT_EQ(r.words[0].tone.reference, -1);
  EXPECT_EQ(r.words[1].tone.reference, 0);
  EXPECT_EQ(r.words[1].sense.reference, -1);  // no break after the last word
  EXPECT_TRUE(r.words[1].sense.has_reference);
  EXPECT_FALSE(r.words[0].sent_end);
  EXPECT_TRUE(r.words[1].sent_end);

  const auto q = run("Is it?", "sentence");
  ASSERT_EQ(q.words.size(), 2u);
  EXPECT_EQ(q.words[1].tone.reference, 1);

  const auto hi = run("Hi! Bye.", "sentence");
  ASSERT_EQ(hi.words.size(), 2u);
  EXPECT_EQ(hi.words[0].sense.reference, 1);
  EXPECT_EQ(hi.words[0].tone.reference, -1);
  EXPECT_TRUE(hi.words[0].sent_end);
}

TEST(EnDriver, Tokens) {
  struct Case {
    std::string text;
    Strings raw;
  };
  const std::vector<Case> cases = {
      {"It costs 1,000 dollars", {"It", "costs", "1,000", "dollars"}},
      {"a,b", {"a,", "b"}},
      {"5km/h", {"5km/h"}},
      {"10μm", {"10μm"}},
      {"1,000.5", {"1,000.5"}},
      {"1,000. 5", {"1,000.", "5"}},
      {"word !", {"word !"}},
      {"don't stop", {"don't", "stop"}},
  };
  for (const auto& c : cases) {
    const auto r = run(c.text, "word");
    EXPECT_EQ(r.status, 0) << c.text;
    EXPECT_EQ(raw_texts(r.words), c.raw) << c.text;
  }
}

TEST(EnDriver, HyphenatedWords) {
  const auto r = run("well-known", "sentence");
  ASSERT_EQ(r.words.size(), 1u);
  EXPECT_EQ(r.words[0].ref_phoneme, phones_of("well") + " " + phones_of("known"));
  EXPECT_EQ(r.words[0].err_type, 0);

  const auto digits = run("415-2671", "sentence");
  ASSERT_EQ(digits.words.size(), 1u);
  ASSERT_FALSE(digits.words[0].candidates.empty());
  EXPECT_EQ(digits.words[0].candidates[0], (Strings{"four", "one", "five", "two", "six", "seven", "one"}));
  EXPECT_FALSE(digits.words[0].ref_phoneme.empty());
}

TEST(EnDriver, RomanNumeralsKeepTheirCase) {
  // After a word that numbers things the numeral is a count first, after a
  // name an ordinal.
  const auto r = run("Chapter II", "sentence");
  ASSERT_EQ(r.words.size(), 2u);
  EXPECT_EQ(r.words[1].label, "II");
  EXPECT_EQ(r.words[1].candidates, (std::vector<Strings>{{"two"}, {"the", "second"}, {"i", "i"}}));
  const auto name = run("Henry VIII", "sentence");
  ASSERT_EQ(name.words.size(), 2u);
  EXPECT_EQ(name.words[1].label, "VIII");
  EXPECT_EQ(name.words[1].candidates, (std::vector<Strings>{{"the", "eighth"}, {"eight"}, {"v", "i", "i", "i"}}));
}

TEST(EnDriver, DaysBeforeAndAfterMonths) {
  const auto after = run("June 1", "sentence");
  ASSERT_EQ(after.words.size(), 2u);
  EXPECT_EQ(after.words[1].candidates, (std::vector<Strings>{{"first"}, {"the", "first"}}));

  const auto before = run("1 June", "sentence");
  ASSERT_EQ(before.words.size(), 2u);
  EXPECT_EQ(before.words[0].candidates, (std::vector<Strings>{{"the", "first", "of"}}));
}

TEST(EnDriver, NumbersGetTheReadersReadings) {
  const auto r = run("1990", "sentence");
  ASSERT_EQ(r.words.size(), 1u);
  std::vector<Strings> expected;
  for (const auto& alt : resources().pre->number_to_string("1990")) {
    std::vector<std::string> reading;
    vorozeruduv::common::split(alt, reading, " ", true);
    if (!reading.empty()) expected.push_back(reading);
  }
  ASSERT_FALSE(expected.empty());
  // Then the other ways they are said ("nineteen hundred and ninety", "one
  // nine nine oh").
  for (size_t k = 0, count = expected.size(); k < count; ++k) {
    for (const auto& variant : en_num::spoken_variants(expected[k])) expected.push_back(variant);
  }
  EXPECT_EQ(r.words[0].candidates, expected);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.words[0].err_type, 5);
}

TEST(EnDriver, DottedAbbreviationsSplit) {
  // The letters of an initialism are said in one go: no fall, no pause and
  // no sentence end between them.
  const auto r = run("U.S.", "sentence");
  ASSERT_EQ(r.words.size(), 2u);
  EXPECT_EQ(labels(r.words), (Strings{"u", "s"}));
  EXPECT_EQ(raw_texts(r.words), (Strings{"U.", "S."}));
  EXPECT_EQ(r.words[0].tone.reference, -1);
  EXPECT_EQ(r.words[0].sense.reference, -1);
  EXPECT_FALSE(r.words[0].sent_end);
  EXPECT_TRUE(r.words[1].sent_end);
  // Words run together at a stop keep the stop's fall, pause and end.
  const auto joined = run("home.Then it", "sentence");
  ASSERT_EQ(labels(joined.words), (Strings{"home", "then", "it"}));
  EXPECT_EQ(joined.words[0].tone.reference, 0);
  EXPECT_EQ(joined.words[0].sense.reference, 1);
  EXPECT_TRUE(joined.words[0].sent_end);
}

TEST(EnDriver, Annotations) {
  const auto r = run("hello(s:1, z:hh ax l ow) world", "sentence");
  ASSERT_EQ(r.words.size(), 2u);
  EXPECT_EQ(r.words[0].label, "hello");
  EXPECT_EQ(r.words[0].raw_text, "hello");
  EXPECT_EQ(r.words[0].stress.reference, 1);
  EXPECT_EQ(r.words[0].ref_phoneme, "hh ax l ow");
  EXPECT_EQ(r.words[1].start_index, 25);
  EXPECT_EQ(r.words[1].end_index, 29);

  // Phones that are no phones reject the annotation; the word is read as written.
  const auto rejected = run("hello(z:qq) world", "sentence");
  ASSERT_EQ(rejected.words.size(), 2u);
  EXPECT_EQ(rejected.words[0].label, "hello");
  EXPECT_EQ(rejected.words[0].raw_text, "hello");
  EXPECT_EQ(rejected.words[0].err_type, 0);
  EXPECT_TRUE(rejected.words[0].ref_phoneme.empty());
}

TEST(EnDriver, AnnotationsChangeNoWordButTheirOwn) {
  // An annotation after a blank has no word of its own: it is tried on the
  // word before it, and when rejected that word stays exactly as it was.
  struct Case {
    std::string text;
    Strings labels;
    Strings raw;
    Strings phones;
    std::vector<int> stress;
  };
  const std::vector<Case> cases = {
      // Used to end in a segmentation fault: the rejected stray annotation
      // removed "hello", then the last word of the empty list was read.
      {"hello(z:qq) (z:qq)", {"hello"}, {"hello"}, {""}, {-1}},
      // Used to drop "hello" and give "two" the text "(z:qq)".
      {"one two hello(z:qq) (z:qq) three",
       {"one", "two", "hello", "three"},
       {"one", "two", "hello", "three"},
       {"", "", "", ""},
       {-1, -1, -1, -1}},
      {"hi (z:qq) world", {"hi", "world"}, {"hi", "world"}, {"", ""}, {-1, -1}},
      {"hi (z:qq, s:1) world", {"hi", "world"}, {"hi", "world"}, {"", ""}, {-1, -1}},
      // An accepted one after a blank applies to the word before it.
      {"hi (z:hh ay, s:1) world", {"hi", "world"}, {"hi", "world"}, {"hh ay", ""}, {1, -1}},
      // A word's own rejected annotation: the word is read as written.
      {"hi hello(z:qq, s:1) world", {"hi", "hello", "world"}, {"hi", "hello", "world"}, {"", "", ""}, {-1, -1, -1}},
  };
  for (const auto& c : cases) {
    const auto r = run(c.text, "sentence");
    EXPECT_EQ(r.status, 0) << c.text;
    EXPECT_EQ(labels(r.words), c.labels) << c.text;
    EXPECT_EQ(raw_texts(r.words), c.raw) << c.text;
    Strings phones;
    std::vector<int> stress;
    for (const auto& w : r.words) {
      phones.push_back(w.ref_phoneme);
      stress.push_back(w.stress.reference);
    }
    EXPECT_EQ(phones, c.phones) << c.text;
    EXPECT_EQ(stress, c.stress) << c.text;
  }
}

TEST(EnDriver, UserPronunciations) {
  Pronunciations pron;
  pron["tomato"] = {false, "t ax 'm ey t ow|t ax 'm aa t ow"};
  pron["potato"] = {true, "/pəˈteɪtoʊ/"};
  pron["hello"] = {false, "hh xx"};
  const auto r = run("tomato potato hello(z:hh ax l ow)", "sentence", pron);
  ASSERT_EQ(r.words.size(), 3u);
  EXPECT_EQ(r.words[0].ref_phoneme, "t ax 'm ey t ow|t ax 'm aa t ow");
  EXPECT_TRUE(r.words[0].user_pron);
  EXPECT_EQ(r.words[1].ref_phoneme, "p ax 't ey t ow");
  EXPECT_EQ(r.words[2].ref_phoneme, "hh ax l ow");  // already given by its annotation
}

TEST(EnDriver, ContractionsAndClitics) {
  const auto r = run("Tom's cat", "sentence");
  ASSERT_EQ(r.status, 0);
  ASSERT_EQ(r.words.size(), 2u);
  EXPECT_EQ(r.words[0].label, "tom's");
  EXPECT_EQ(r.words[0].raw_text, "Tom's");
  EXPECT_EQ(r.words[0].abbreviations_index, 0);
  EXPECT_EQ(r.words[0].ref_phoneme, phones_of("tom") + " z");
  EXPECT_EQ(r.words[0].err_type, 0);
  EXPECT_FALSE(r.words[0].oov);
}

TEST(EnDriver, EmptyAndUnusableTexts) {
  struct Case {
    std::string text;
    std::string mode;
    int status;
  };
  const std::vector<Case> cases = {
      {"", "sentence", pev::kErrNotReady},
      {"    ", "sentence", pev::kErrNotReady},
      {"?!", "sentence", pev::kErrNotReady},
      {"... , !", "word", pev::kErrNotReady},
      {"blorp glorp", "sentence", pev::kErrAllOov},
      {"xyz", "phoneme", pev::kErrAllOov},
      {std::string("\xff\xfe hello"), "sentence", pev::kErrNotReady},
      {std::string(200000, 'a'), "sentence", pev::kErrTooLong},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.text, c.mode).status, c.status) << c.text.substr(0, 20);
}

TEST(EnDriver, InvalidUtf8IsReportedToTheLoggerNotPrinted) {
  pev::testdata::ToolkitLogCapture log;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(run("\xff\xfe hello", "sentence").status, pev::kErrNotReady);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  const std::vector<std::string> reported = log.take();
  EXPECT_FALSE(reported.empty());
  for (const auto& m : reported) EXPECT_EQ(m, "Invalid UTF-8 encoding detected");
}

TEST(EnDriver, UnitSymbolAfterANumberIsAWord) {
  // "%" is read aloud; it is not punctuation.
  const auto r = run("It is 50 %", "sentence");
  ASSERT_EQ(r.status, 0);
  ASSERT_EQ(r.words.size(), 4u);
  EXPECT_EQ(r.words[3].label, "%");
  EXPECT_EQ(r.words[3].start_index, 9);
  EXPECT_FALSE(r.words[3].candidates.empty());
}

TEST(EnDriver, UnknownWordsGetSubWordUnits) {
  const auto r = run("hello zzqux", "sentence");
  ASSERT_EQ(r.status, 0);
  ASSERT_EQ(r.words.size(), 2u);
  EXPECT_EQ(r.words[1].fake_pron, 1);
  EXPECT_EQ(r.words[1].ref_phoneme, "z z k w ax k s");
}

TEST(EnDriver, PhonemeModeNotations) {
  struct Case {
    std::string text;
    std::string notation;
    Strings labels;
    std::vector<int> errors;
  };
  const std::vector<Case> cases = {
      {"hh ax l ow", "CMU", {"hh", "ax", "l", "ow"}, {0, 0, 0, 0}},
      {"hh xx", "CMU", {"hh", "s"}, {0, 5}},
      {"/ˈhɛloʊ/", "KK", {"hh", "eh", "l", "ow"}, {0, 0, 0, 0}},
      {"h ə l əʊ", "IPA88", {"hh", "ax", "l", "ow"}, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    const auto r = run(c.text, "phoneme", {}, {}, c.notation);
    EXPECT_EQ(r.status, 0) << c.text;
    EXPECT_EQ(labels(r.words), c.labels) << c.text;
    std::vector<int> errors;
    for (const auto& w : r.words) errors.push_back(w.err_type);
    EXPECT_EQ(errors, c.errors) << c.text;
  }
}

TEST(EnDriver, PhonemeModePunctuationJoinsThePhoneBefore) {
  const auto r = run("hh ax l ow ,", "phoneme");
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(labels(r.words), (Strings{"hh", "ax", "l", "ow"}));
  EXPECT_EQ(r.words.back().raw_text, "ow ,");
}

TEST(EnDriver, WordspellSpellsCapitalsToo) {
  const auto r = run("Cat!", "wordspell");
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(labels(r.words), (Strings{"c", "a", "t"}));
  EXPECT_EQ(raw_texts(r.words), (Strings{"C", "a", "t!"}));

  const auto two = run("\"Hi there", "wordspell");
  EXPECT_EQ(labels(two.words), (Strings{"h", "i"}));
  EXPECT_EQ(raw_texts(two.words), (Strings{"\"H", "i"}));
}

TEST(EnDriver, ReciteReadsSpokenFormsAndCompoundsWordByWord) {
  const auto compound = run("well-known", "recite");
  ASSERT_EQ(compound.status, 0);
  ASSERT_EQ(labels(compound.words), (Strings{"well", "known"}));
  EXPECT_TRUE(compound.words[0].span_start);
  EXPECT_EQ(compound.words[0].span_size, 2);
  EXPECT_EQ(raw_texts(compound.words), (Strings{"well-known", "well-known"}));
  // The group head carries the token and the index range of its words.
  EXPECT_EQ(compound.words[0].group_text, "well-known");
  EXPECT_EQ(compound.words[0].group_first, 0);
  EXPECT_EQ(compound.words[0].group_last, 1);
  EXPECT_EQ(compound.words[1].group_first, -1);

  const auto number = run("Hi 1990.", "recite");
  ASSERT_EQ(number.status, 0);
  std::vector<Strings> readings;
  for (const auto& alt : resources().pre->number_to_string("1990")) {
    Strings reading;
    vorozeruduv::common::split(alt, reading, " ", true);
    if (!reading.empty()) readings.push_back(reading);
  }
  ASSERT_FALSE(readings.empty());
  const Strings shortest = *std::min_element(readings.begin(), readings.end(),
                                             [](const Strings& a, const Strings& b) { return a.size() < b.size(); });
  ASSERT_EQ(number.words.size(), 1 + shortest.size());
  EXPECT_EQ(number.words[1].label, shortest[0]);
  EXPECT_EQ(number.words[1].raw_text, "1990.");
  EXPECT_TRUE(number.words[1].from_reading);
  EXPECT_EQ(number.words[1].start_index, 3);
  EXPECT_EQ(number.words[1].group_text, "1990");
  EXPECT_EQ(number.words[1].group_first, 1);
  EXPECT_EQ(number.words[1].group_last, static_cast<int>(shortest.size()));
  // The sentence ends after the last word of the spoken form.
  EXPECT_TRUE(number.words.back().sent_end);
}

TEST(EnDriver, ClauseSignsEndClausesInChapters) {
  const auto r = run("So, then we go", "chapter", {}, {","});
  ASSERT_GE(r.words.size(), 2u);
  EXPECT_TRUE(r.words[0].sent_end);
  EXPECT_FALSE(r.words[1].sent_end);
}

TEST(EnDriver, SymbolOffUsesTheWrittenWord) {
  const auto r = run("Hello, world.", "sentence", {}, {}, "CMU", 0);
  ASSERT_EQ(r.words.size(), 2u);
  EXPECT_EQ(r.words[0].ref_text, "Hello");
  EXPECT_EQ(r.words[1].ref_text, "world");
  EXPECT_EQ(r.words[0].ref_label, "Hello,");
  EXPECT_EQ(r.words[1].ref_label, "world.");
}

TEST(EnDriver, UnlocatedWordDoesNotShiftLaterWords) {
  std::vector<pev::WordInfo> words(3);
  words[0].norm_text = "hello";
  words[1].norm_text = "nowhere";
  words[2].norm_text = "world";
  resources().pre->locate_words(words, "hello big world");
  EXPECT_EQ(words[0].start_index, 0);
  EXPECT_EQ(words[0].end_index, 4);
  EXPECT_EQ(words[1].start_index, -1);
  EXPECT_EQ(words[1].end_index, -1);
  EXPECT_EQ(words[2].start_index, 10);
  EXPECT_EQ(words[2].end_index, 14);
}

TEST(EnDriver, PositionsCountCharactersNotBytes) {
  const auto r = run("café hello", "sentence");
  ASSERT_EQ(r.words.size(), 2u);
  EXPECT_EQ(r.words[1].start_index, 5);
  EXPECT_EQ(r.words[1].end_index, 9);
}

TEST(EnDriver, SessionsShareOnePreprocessor) {
  const std::string text = "Hello, world. Tom's cat costs $5 on June 1; well-known zzqux!";
  const auto expected = run(text, "chapter");
  ASSERT_EQ(expected.status, 0);
  std::vector<std::vector<pev::WordInfo>> results(4);
  std::vector<std::thread> threads;
  for (auto& result : results) {
    threads.emplace_back([&text, &result] {
      for (int i = 0; i < 20; ++i) result = run(text, "chapter").words;
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& result : results) {
    ASSERT_EQ(labels(result), labels(expected.words));
    for (size_t i = 0; i < result.size(); ++i) {
      EXPECT_EQ(result[i].ref_phoneme, expected.words[i].ref_phoneme);
      EXPECT_EQ(result[i].start_index, expected.words[i].start_index);
    }
  }
}

// Real sentences whose words used to lose a part: accented letters cut a
// word in pieces, a numeric date was no word at all, a decade was read in
// seconds, letters after a number were taken for a unit, and a number after
// a hyphen went missing. Each word keeps all its parts: `includes` lists
// readings the word must have, `excludes` readings it must not have.
TEST(EnDriver, RealSentencesKeepEveryPartOfTheirWords) {
  struct Word {
    size_t index;
    std::vector<Strings> includes;
    std::vector<Strings> excludes;
  };
  struct Case {
    std::string name;
    std::string text;
    Strings labels;
    Strings raw;
    std::vector<Word> read;
  };
  const std::vector<Case> cases = {
      // "café" is the dictionary word "cafe"; "naïve" is read with the
      // sub-word units of "naive" (data/pre_bpe.txt).
      {"accented_letters", "The café is naïve.", {"the", "cafe", "is", "naive"}, {"The", "café", "is", "naïve."}, {}},
      {"combining_accent", "cafe\xcc\x81 is", {"cafe", "is"}, {"cafe\xcc\x81", "is"}, {}},
      {"typographic_apostrophe", "Don’t stop", {"don't", "stop"}, {"Don’t", "stop"}, {}},
      // Month first (United States) and day first (Britain) are both
      // possible when the first two numbers can be months.
      {"date_with_slashes",
       "On 5/12/2020 we met.",
       {"on", "5/12/2020", "we", "met"},
       {"On", "5/12/2020", "we", "met."},
       {{1,
         {{"may", "twelfth", "twenty", "twenty"},
          {"the", "fifth", "of", "december", "twenty", "twenty"},
          {"december", "the", "fifth", "two", "thousand", "and", "twenty"}},
         {}}}},
      // 25 is no month: only the fifth of December.
      {"date_day_first",
       "25/12/2020",
       {"25/12/2020"},
       {"25/12/2020"},
       {{0,
         {{"the", "twenty", "fifth", "of", "december", "twenty", "twenty"}},
         {{"twenty", "five", "divide", "twelve"}}}}},
      {"date_year_first",
       "2020-12-05",
       {"2020-12-05"},
       {"2020-12-05"},
       {{0, {{"december", "fifth", "twenty", "twenty"}, {"the", "fifth", "of", "december", "twenty", "twenty"}}, {}}}},
      {"date_with_dots",
       "5.12.2020",
       {"5.12.2020"},
       {"5.12.2020"},
       {{0, {{"the", "fifth", "of", "december", "twenty", "twenty"}}, {}}}},
      {"decade",
       "The 1990s",
       {"the", "1990s"},
       {"The", "1990s"},
       {{1, {{"nineteen", "nineties"}}, {{"one", "thousand", "nine", "hundred", "and", "ninety", "seconds"}}}}},
      {"decade_with_apostrophe", "1960’s", {"1960's"}, {"1960’s"}, {{0, {{"nineteen", "sixties"}}, {}}}},
      {"short_decade", "the 90s", {"the", "90s"}, {"the", "90s"}, {{1, {{"nineties"}}, {}}}},
      {"century", "the 1800s", {"the", "1800s"}, {"the", "1800s"}, {{1, {{"eighteen", "hundreds"}}, {}}}},
      {"round_plural", "100s", {"100s"}, {"100s"}, {{0, {{"hundreds"}}, {{"one", "hundred", "seconds"}}}}},
      {"unit", "5kg", {"5kg"}, {"5kg"}, {{0, {{"five", "kilograms"}}, {}}}},
      {"unit_apart", "10 s", {"10", "s"}, {"10", "s"}, {{1, {{"seconds"}}, {}}}},
      {"capitalised_unit", "100W", {"100w"}, {"100W"}, {{0, {{"one", "hundred", "watts"}}, {}}}},
      {"letters_no_unit",
       "5G 3D 4K",
       {"5g", "3d", "4k"},
       {"5G", "3D", "4K"},
       {{0, {{"five", "g"}}, {{"five", "grams"}}},
        {1, {{"three", "d"}}, {{"three", "days"}}},
        {2, {{"four", "thousand"}, {"four", "k"}}, {{"four", "kelvin"}}}}},
      // "covid" is read with sub-word units, "19" as a number.
      {"decade_after_hyphen", "mid-1990s", {"mid-1990s"}, {"mid-1990s"}, {{0, {{"mid", "nineteen", "nineties"}}, {}}}},
      {"time_with_am",
       "at 10:30am",
       {"at", "10:30am"},
       {"at", "10:30am"},
       {{1, {{"ten", "thirty", "a", "m"}, {"half", "past", "ten", "a", "m"}}, {}}}},
      {"currency_with_short_scale",
       "$5m",
       {"$5m"},
       {"$5m"},
       {{0, {{"five", "million", "dollars"}}, {{"five", "meters"}}}}},
      {"word_and_number_joined", "COVID19", {"covid19"}, {"COVID19"}, {{0, {{"covid", "nineteen"}}, {}}}},
      {"word_hyphen_number",
       "COVID-19 and F-16",
       {"covid-19", "and", "f-16"},
       {"COVID-19", "and", "F-16"},
       {{0, {{"covid", "nineteen"}}, {}}, {2, {{"f", "sixteen"}}, {}}}},
  };
  for (const auto& c : cases) {
    const auto r = run(c.text, "sentence");
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(labels(r.words), c.labels) << c.name;
    EXPECT_EQ(raw_texts(r.words), c.raw) << c.name;
    for (const auto& w : r.words) {
      // Every word of these sentences can be said: none is out of vocabulary.
      EXPECT_EQ(w.err_type, 0) << c.name << ": " << w.label;
      EXPECT_FALSE(w.ref_phoneme.empty() && phones_of(w.label).empty()) << c.name << ": " << w.label;
    }
    for (const auto& w : c.read) {
      ASSERT_LT(w.index, r.words.size()) << c.name;
      const auto& got = r.words[w.index].candidates;
      for (const auto& reading : w.includes) {
        EXPECT_NE(std::find(got.begin(), got.end(), reading), got.end()) << c.name << ": " << reading.front();
      }
      for (const auto& reading : w.excludes) {
        EXPECT_EQ(std::find(got.begin(), got.end(), reading), got.end()) << c.name << ": " << reading.front();
      }
    }
  }
}

TEST(EnDriver, ManyReadingsKeepPronunciationsOfEach) {
  // "5/12/2020" has twelve readings: the word keeps a bounded number of
  // pronunciations, with readings of both dates among them (the full
  // dictionary, with several pronunciations per word, is tested too).
  const auto r = run("5/12/2020", "sentence");
  ASSERT_EQ(r.words.size(), 1u);
  std::vector<std::string> alternatives;
  vorozeruduv::common::split(r.words[0].ref_phoneme, alternatives, "|", true);
  EXPECT_LE(alternatives.size(), 64u);
  const std::string may = phones_of("may");
  const std::string december = phones_of("december");
  ASSERT_FALSE(may.empty());
  ASSERT_FALSE(december.empty());
  auto starts = [&](const std::string& head) {
    return std::any_of(alternatives.begin(), alternatives.end(),
                       [&](const std::string& a) { return a.compare(0, head.size(), head) == 0; });
  };
  EXPECT_TRUE(starts(may + " "));
  EXPECT_TRUE(starts(december + " "));
  EXPECT_TRUE(starts(phones_of("the") + " " + phones_of("fifth") + " " + phones_of("of") + " " + december));
}

TEST(EnDriver, AccentedWordsAreNeverSplit) {
  // The first word of "wordspell" is spelled with its base letters.
  const auto spelled = run("Café", "wordspell");
  ASSERT_EQ(spelled.status, 0);
  EXPECT_EQ(labels(spelled.words), (Strings{"c", "a", "f", "e"}));
  EXPECT_EQ(raw_texts(spelled.words), (Strings{"C", "a", "f", "é"}));
  // Positions count the accented letter as one character.
  const auto located = run("naïve café", "sentence");
  ASSERT_EQ(located.words.size(), 2u);
  EXPECT_EQ(located.words[0].start_index, 0);
  EXPECT_EQ(located.words[0].end_index, 4);
  EXPECT_EQ(located.words[1].start_index, 6);
  EXPECT_EQ(located.words[1].end_index, 9);
  // A word of another alphabet stays one word, without phones of part of it.
  const auto greek = run("hello Αθήνα", "sentence");
  ASSERT_EQ(greek.words.size(), 2u);
  EXPECT_EQ(greek.words[1].raw_text, "Αθήνα");
  EXPECT_EQ(greek.words[1].err_type, 5);
  EXPECT_TRUE(greek.words[1].ref_phoneme.empty());
}

TEST(EnDriver, SubWordUnitsNeverGivePartOfAWord) {
  // "qux" has phones; "b", "l", "r", "p" have none, not even letter by
  // letter: the word gets no phones instead of those of "qux" alone.
  const auto r = run("hello blorpqux", "sentence");
  ASSERT_EQ(r.words.size(), 2u);
  EXPECT_TRUE(r.words[1].ref_phoneme.empty());
  EXPECT_EQ(r.words[1].err_type, 5);
  // Units without phones of their own are read letter by letter.
  const auto letters = run("hello naive", "sentence");
  ASSERT_EQ(letters.words.size(), 2u);
  EXPECT_EQ(letters.words[1].ref_phoneme, "n aa iy v ax");
}

// Full-width letters, digits and signs, as an input method types them in
// full-width mode, read as the ASCII text they stand for, with the places
// of the text as written.
TEST(EnDriver, FullWidthFormsReadAsAscii) {
  const struct {
    const char* text;
    const char* ascii;
  } cases[] = {
      {"I like ＡＢＣ books.", "I like ABC books."},
      {"hello　world", "hello world"},  // the ideographic space
      {"ｈｅｌｌｏ，ｗｏｒｌｄ！", "hello,world!"},
      {"It costs ＄５", "It costs $5"},
  };
  for (const auto& c : cases) {
    const auto full = run(c.text, "sentence");
    const auto ascii = run(c.ascii, "sentence");
    ASSERT_EQ(full.status, 0) << c.text;
    EXPECT_EQ(labels(full.words), labels(ascii.words)) << c.text;
    EXPECT_EQ(raw_texts(full.words), raw_texts(ascii.words)) << c.text;
    ASSERT_EQ(full.words.size(), ascii.words.size()) << c.text;
    for (size_t i = 0; i < full.words.size(); ++i) {
      EXPECT_EQ(full.words[i].ref_phoneme, ascii.words[i].ref_phoneme) << c.text;
      EXPECT_EQ(full.words[i].start_index, ascii.words[i].start_index) << c.text;
    }
  }
  const auto r = run("I like ＡＢＣ books.", "sentence");
  ASSERT_GE(r.words.size(), 3u);
  EXPECT_EQ(r.words.front().label, "I");
  EXPECT_EQ(r.words.back().label, "books");
  EXPECT_GT(r.words.size(), 3u) << "ABC is read, not dropped";
}

}  // namespace
}  // namespace pre
}  // namespace pev

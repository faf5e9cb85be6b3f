// Spoken forms through the whole driver: which reader a token reaches, and
// what the word list carries afterwards.
#include "testkit/en_test_fixture.h"

namespace pev {
namespace pre {
namespace {

using testing_en::labels;
using testing_en::phones_of;
using testing_en::raw_texts;
using testing_en::run;
using Strings = std::vector<std::string>;
using Readings = std::vector<Strings>;

TEST(EnSpokenForms, ReaderChosenForEachToken) {
  const struct {
    const char* text;
    size_t index;  // the word whose readings are checked
    const char* label;
    Readings readings;
  } cases[] = {
      {"45 June", 0, "45", {{"forty", "five"}, {"four", "five"}}},
      {"June 21st", 1, "21st", {{"twenty", "first"}, {"the", "twenty", "first"}}},
      {"3rd", 0, "3rd", {{"third"}, {"the", "third"}}},
      {"45th", 0, "45th", {{"forty", "fifth"}}},
      {"10:30", 0, "10:30", {{"ten", "thirty"}, {"half", "past", "ten"}, {"thirty", "past", "ten"}}},
      {"Ⅱ", 0, "Ⅱ", {{"the", "second"}, {"two"}, {"i", "i"}}},
      {"1,000", 0, "1,000", {{"one", "thousand"}, {"a", "thousand"}}},
      {"1,000.5", 0, "1,000.5", {{"one", "thousand", "point", "five"}, {"a", "thousand", "point", "five"}}},
      {"3/4",
       0,
       "3/4",
       {{"three", "quarters"}, {"three", "fourths"}, {"three", "over", "four"}, {"three", "divided", "by", "four"}}},
      {"$5", 0, "$5", {{"five", "dollars"}}},
      {"5km", 0, "5km", {{"five", "kilometers"}, {"five", "k", "m"}}},
      {"Jan.", 0, "jan.", {{"january"}}},
      {"555-0123",
       0,
       "555-0123",
       {{"five", "five", "five", "zero", "one", "two", "three"},
        {"five", "five", "five", "oh", "one", "two", "three"}}},
      // Grouped thousands after a currency sign: one amount with its currency.
      {"It costs $1,000.", 2, "$1,000", {{"one", "thousand", "dollars"}, {"a", "thousand", "dollars"}}},
      {"$1,000.50",
       0,
       "$1,000.50",
       {{"one", "thousand", "dollars", "and", "fifty", "cents"},
        {"one", "thousand", "dollars", "fifty", "cents"},
        {"one", "thousand", "dollars", "fifty"},
        {"one", "thousand", "point", "five", "zero", "dollars"},
        {"a", "thousand", "dollars", "and", "fifty", "cents"},
        {"a", "thousand", "dollars", "fifty", "cents"},
        {"a", "thousand", "dollars", "fifty"},
        {"a", "thousand", "point", "five", "zero", "dollars"}}},
      // A scale word after an amount: the currency is said after the scale.
      {"€1.5 million", 0, "€1.5", {{"one", "point", "five"}}},
      {"€1.5 million", 1, "million", {{"million", "euros"}}},
      {"$5 billion", 1, "billion", {{"billion", "dollars"}}},
      // Ordinals above one hundred.
      {"101st", 0, "101st", {{"one", "hundred", "first"}, {"one", "hundred", "and", "first"}}},
      {"111th", 0, "111th", {{"one", "hundred", "eleventh"}, {"one", "hundred", "and", "eleventh"}}},
      // A number inside a hyphenated word is said as a number.
      {"34-year-old", 0, "34-year-old", {{"thirty", "four", "year", "old"}, {"three", "four", "year", "old"}}},
      {"a 2.5-litre", 1, "2.5-litre", {{"two", "point", "five", "litre"}}},
      {"21st-century", 0, "21st-century", {{"twenty", "first", "century"}}},
  };
  for (const auto& c : cases) {
    const auto r = run(c.text, "sentence");
    ASSERT_GT(r.words.size(), c.index) << c.text;
    EXPECT_EQ(r.words[c.index].label, c.label) << c.text;
    EXPECT_EQ(r.words[c.index].candidates, c.readings) << c.text;
    EXPECT_EQ(r.words[c.index].has_candidates, !c.readings.empty()) << c.text;
  }
}

TEST(EnSpokenForms, PartsOfHyphenatedWordsHaveDictionaryPhones) {
  // "34" is said "thirty four" or "three four": the phones of those words,
  // not a stand-in for the digits.
  const auto r = run("a 34-year-old", "sentence");
  ASSERT_EQ(r.status, 0);
  ASSERT_EQ(r.words.size(), 2u);
  const std::string tail = " " + phones_of("year") + " " + phones_of("old");
  EXPECT_EQ(r.words[1].ref_phoneme, phones_of("thirty") + " " + phones_of("four") + tail + "|" + phones_of("three") +
                                        " " + phones_of("four") + tail);
  EXPECT_EQ(r.words[1].err_type, 0);
  EXPECT_FALSE(r.words[1].oov);
}

TEST(EnSpokenForms, WordsWhosePhonesCannotBeMadeAreNotKnown) {
  // One part, or one word of every reading, has no dictionary phones: the
  // word is left to the reference check, which finds it out of vocabulary
  // (or made up of sub-word units), never known with a stand-in phone.
  for (const char* text : {"well-blorp", "34-blorp", "blorp-well"}) {
    const auto r = run(std::string("hello ") + text, "sentence");
    ASSERT_EQ(r.words.size(), 2u) << text;
    const pev::WordInfo& w = r.words[1];
    EXPECT_TRUE(w.oov) << text;
    EXPECT_NE(w.fake_pron, 0) << text;
    EXPECT_EQ(w.ref_phoneme.find(phones_of("well")), std::string::npos) << text << ": " << w.ref_phoneme;
  }
}

TEST(EnSpokenForms, DecimalPointIsNoSentenceEnd) {
  const auto r = run("It is 3.5, then stop.", "sentence");
  ASSERT_EQ(labels(r.words), (Strings{"it", "is", "3.5", "then", "stop"}));
  EXPECT_FALSE(r.words[2].sent_end);
  EXPECT_EQ(r.words[2].sense.reference, 1);  // the comma still marks a break
  EXPECT_EQ(r.words[2].tone.reference, -1);
  EXPECT_TRUE(r.words[4].sent_end);
}

TEST(EnSpokenForms, DottedAbbreviationKeepsItsTrailingPunctuation) {
  const auto r = run("the U.S., then", "sentence");
  EXPECT_EQ(labels(r.words), (Strings{"the", "u", "s", "then"}));
  EXPECT_EQ(raw_texts(r.words), (Strings{"the", "U.", "S.,", "then"}));
  ASSERT_EQ(r.words.size(), 4u);
  EXPECT_EQ(r.words[1].tone.reference, 0);
  EXPECT_EQ(r.words[1].sense.reference, 1);
  EXPECT_EQ(r.words[2].sense.reference, 1);  // the comma after the abbreviation
  EXPECT_EQ(r.words[2].start_index, 6);
  EXPECT_EQ(r.words[3].start_index, 10);
}

TEST(EnSpokenForms, AnnotationIsSkippedWhenLocatingTheNextWord) {
  // "eh" also occurs inside the annotation; it is found after it.
  const auto r = run("said(z:s eh d) eh", "sentence");
  ASSERT_EQ(r.words.size(), 2u);
  EXPECT_EQ(r.words[0].ref_phoneme, "s eh d");
  EXPECT_EQ(r.words[0].start_index, 0);
  EXPECT_EQ(r.words[0].end_index, 3);
  EXPECT_EQ(r.words[1].start_index, 15);
  EXPECT_EQ(r.words[1].end_index, 16);
}

TEST(EnSpokenForms, ReciteSplitsTheShortestReading) {
  const auto r = run("1990 June", "recite");
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(labels(r.words), (Strings{"nineteen", "ninety", "june"}));
  EXPECT_EQ(raw_texts(r.words), (Strings{"1990", "ninety", "June"}));
  EXPECT_EQ(r.words[0].norm_text, "1990");
  EXPECT_TRUE(r.words[0].from_reading);
  EXPECT_EQ(r.words[0].start_index, 0);
  EXPECT_EQ(r.words[0].end_index, 3);
  // The reading's first word carries the phones of every reading of the
  // token (it used to carry none and expect its own word's), the later
  // word none.
  Strings readings;
  vorozeruduv::common::split(r.words[0].ref_phoneme, readings, "|", true);
  EXPECT_EQ(readings.size(), r.words[0].candidates.size()) << r.words[0].ref_phoneme;
  EXPECT_TRUE(r.words[1].ref_phoneme.empty());
  EXPECT_FALSE(r.words[1].from_reading);
}

}  // namespace
}  // namespace pre
}  // namespace pev

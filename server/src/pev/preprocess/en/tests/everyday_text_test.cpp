// Readings of everyday text: real sentences of learners' material, each
// read as a speaker says it (clock times, ranges, small amounts of money,
// recited numbers, abbreviations, acronyms, contractions, signs and words of
// other scripts), on the small dictionary of data/words.txt.
#include <algorithm>
#include <cstdint>

#include "testkit/en_test_fixture.h"
#include "tools/common/status.h"

namespace pev {
namespace pre {
namespace {

using testing_en::labels;
using testing_en::phones_of;
using testing_en::raw_texts;
using testing_en::run;
using Strings = std::vector<std::string>;
using Readings = std::vector<Strings>;

// The readings a word of a sentence gets, in the order the readers give them.
struct Read {
  size_t index;
  Readings readings;
};

struct Sentence {
  const char* name;
  const char* text;
  Strings labels;
  std::vector<Read> read;
};

void expect_sentences(const std::vector<Sentence>& cases, const std::string& mode = "sentence") {
  for (const auto& c : cases) {
    const auto r = run(c.text, mode);
    EXPECT_EQ(r.status, 0) << c.name;
    ASSERT_EQ(labels(r.words), c.labels) << c.name;
    for (const auto& w : c.read) EXPECT_EQ(r.words[w.index].candidates, w.readings) << c.name << ": " << w.index;
  }
}

// Phones of a reading made of dictionary words (their first variants).
std::string first_phones(const Strings& words) {
  std::string out;
  for (const auto& w : words) {
    const std::string all = phones_of(w);
    out += (out.empty() ? "" : " ") + all.substr(0, all.find('|'));
  }
  return out;
}

bool has_alternative(const std::string& ref_phoneme, const std::string& phones) {
  Strings alternatives;
  vorozeruduv::common::split(ref_phoneme, alternatives, "|", true);
  return std::find(alternatives.begin(), alternatives.end(), phones) != alternatives.end();
}

TEST(EnEverydayText, ClockTimesWithMinutesBelowTen) {
  expect_sentences({
      {"minutes 05",
       "It starts at 9:05.",
       {"it", "starts", "at", "9:05"},
       {{3, {{"nine", "oh", "five"}, {"five", "past", "nine"}}}}},
      {"minutes 01",
       "Wake me at 7:01",
       {"wake", "me", "at", "7:01"},
       {{3, {{"seven", "oh", "one"}, {"one", "past", "seven"}}}}},
      {"afternoon",
       "The bus left at 13:09",
       {"the", "bus", "left", "at", "13:09"},
       {{4, {{"thirteen", "oh", "nine"}, {"nine", "past", "thirteen"}}}}},
      {"with pm",
       "Call at 4:08pm",
       {"call", "at", "4:08pm"},
       {{2, {{"four", "oh", "eight", "p", "m"}, {"eight", "past", "four", "p", "m"}}}}},
      {"minutes 10 keep their number",
       "Come at 9:10",
       {"come", "at", "9:10"},
       {{2, {{"nine", "ten"}, {"ten", "past", "nine"}}}}},
  });
  // The phones of "oh" are expected where it is said.
  const auto r = run("It is 9:05", "sentence");
  ASSERT_EQ(r.words.size(), 3u);
  EXPECT_TRUE(has_alternative(r.words[2].ref_phoneme, first_phones({"nine", "oh", "five"}))) << r.words[2].ref_phoneme;
}

TEST(EnEverydayText, RangesAreSaidWithTo) {
  expect_sentences({
      {"pages", "Read pages 10-20 tonight.", {"read", "pages", "10-20", "tonight"}, {{2, {{"ten", "to", "twenty"}}}}},
      {"tablets", "Take 2-3 tablets.", {"take", "2-3", "tablets"}, {{1, {{"two", "to", "three"}}}}},
      {"years",
       "He lived there 1990-1995.",
       {"he", "lived", "there", "1990-1995"},
       {{3,
         {{"nineteen", "ninety", "to", "nineteen", "ninety", "five"},
          {"one", "thousand", "nine", "hundred", "and", "ninety", "to", "one", "thousand", "nine", "hundred", "and",
           "ninety", "five"},
          // Said the American way: no "and", and in hundreds.
          {"one", "thousand", "nine", "hundred", "ninety", "to", "one", "thousand", "nine", "hundred", "ninety",
           "five"},
          {"nineteen", "hundred", "and", "ninety", "to", "nineteen", "hundred", "and", "ninety", "five"},
          {"nineteen", "hundred", "ninety", "to", "nineteen", "hundred", "ninety", "five"}}}}},
      // The en dash joins the range into one word.
      {"years with an en dash",
       "From 1990–1995 it grew.",
       {"from", "1990–1995", "it", "grew"},
       {{1,
         {{"nineteen", "ninety", "to", "nineteen", "ninety", "five"},
          {"one", "thousand", "nine", "hundred", "and", "ninety", "to", "one", "thousand", "nine", "hundred", "and",
           "ninety", "five"},
          // Said the American way: no "and", and in hundreds.
          {"one", "thousand", "nine", "hundred", "ninety", "to", "one", "thousand", "nine", "hundred", "ninety",
           "five"},
          {"nineteen", "hundred", "and", "ninety", "to", "nineteen", "hundred", "and", "ninety", "five"},
          {"nineteen", "hundred", "ninety", "to", "nineteen", "hundred", "ninety", "five"}}}}},
      {"percent",
       "Prices rose 10-20%.",
       {"prices", "rose", "10-20%"},
       {{2, {{"ten", "to", "twenty", "percent"}, {"ten", "percent", "to", "twenty", "percent"}}}}},
      {"dollars",
       "It costs $10-$20.",
       {"it", "costs", "$10-$20"},
       {{2, {{"ten", "to", "twenty", "dollars"}, {"ten", "dollars", "to", "twenty", "dollars"}}}}},
      {"grouped thousands",
       "It is 1,000-2,000 now",
       {"it", "is", "1,000-2,000", "now"},
       {{2, {{"one", "thousand", "to", "two", "thousand"}, {"a", "thousand", "to", "two", "thousand"}}}}},
      {"ordinals", "Read the 1st-3rd pages", {"read", "the", "1st-3rd", "pages"}, {{2, {{"first", "to", "third"}}}}},
      {"clock times",
       "Open 9:00-17:00",
       {"open", "9:00-17:00"},
       {{1,
         {{"nine", "to", "seventeen"},
          {"nine", "o'clock", "to", "seventeen"},
          {"nine", "to", "seventeen", "o'clock"},
          {"nine", "o'clock", "to", "seventeen", "o'clock"}}}}},
      // A dash with blanks: the first number takes the "to".
      {"spaced dash",
       "pages 10 – 20",
       {"pages", "10", "20"},
       {{1, {{"ten", "to"}}}, {2, {{"twenty"}, {"two", "zero"}}}}},
      // Digits are what is said in a telephone number; a zero also "oh".
      {"telephone",
       "Call 415-2671 now.",
       {"call", "415-2671", "now"},
       {{1, {{"four", "one", "five", "two", "six", "seven", "one"}}}}},
      {"telephone with zero",
       "Call 555-0123.",
       {"call", "555-0123"},
       {{1,
         {{"five", "five", "five", "zero", "one", "two", "three"},
          {"five", "five", "five", "oh", "one", "two", "three"}}}}},
  });
  // The range has the phones of its words: "ten to twenty".
  const auto r = run("pages 10-20", "sentence");
  ASSERT_EQ(r.words.size(), 2u);
  EXPECT_EQ(r.words[1].ref_phoneme, phones_of("ten") + " " + phones_of("to") + " " + phones_of("twenty"));
  EXPECT_EQ(r.words[1].err_type, 0);
}

TEST(EnEverydayText, AmountsUnderADollar) {
  expect_sentences({
      {"cents",
       "It costs $0.99.",
       {"it", "costs", "$0.99"},
       {{2,
         {{"ninety", "nine", "cents"},
          {"zero", "point", "nine", "nine", "dollar"},
          {"point", "nine", "nine", "dollar"}}}}},
      {"cents without the zero",
       "Only $.99 today",
       {"only", "$.99", "today"},
       {{1, {{"ninety", "nine", "cents"}, {"point", "nine", "nine", "dollar"}}}}},
      {"one cent",
       "It is $0.01",
       {"it", "is", "$0.01"},
       {{2,
         {{"one", "cent"},
          {"zero", "point", "zero", "one", "dollar"},
          {"zero", "point", "oh", "one", "dollar"},
          {"point", "zero", "one", "dollar"},
          {"point", "oh", "one", "dollar"}}}}},
      {"cent sign", "Gum is 50¢ here.", {"gum", "is", "50¢", "here"}, {{2, {{"fifty", "cents"}}}}},
      {"pence",
       "A stamp is £0.50.",
       {"a", "stamp", "is", "£0.50"},
       {{3,
         {{"fifty", "pence"},
          {"fifty", "p"},
          {"zero", "point", "five", "zero", "pound"},
          {"point", "five", "zero", "pound"}}}}},
      // Above a dollar the dollars and cents are named; "point fifty" is no
      // way to say them.
      {"dollars and cents",
       "It is $5.50",
       {"it", "is", "$5.50"},
       {{2,
         {{"five", "dollars", "and", "fifty", "cents"},
          {"five", "dollars", "fifty", "cents"},
          {"five", "dollars", "fifty"},
          {"five", "fifty"},
          {"five", "point", "five", "zero", "dollars"}}}}},
  });
  const auto r = run("It costs $0.99", "sentence");
  ASSERT_EQ(r.words.size(), 3u);
  EXPECT_TRUE(has_alternative(r.words[2].ref_phoneme, first_phones({"ninety", "nine", "cents"})))
      << r.words[2].ref_phoneme;
}

TEST(EnEverydayText, ReciteKeepsTheReadingASpeakerSays) {
  // Recite shows a token as its reading with the fewest words, every word
  // of it a dictionary word (never "twenty O one" or "five point fifty
  // dollars"), and accepts every such reading: the reading's first word
  // carries the phones of all of them, the usual one among them (it used to
  // accept the usual reading alone).
  const struct {
    const char* name;
    const char* text;
    Strings labels;
    size_t token;  // the reading's first word, or SIZE_MAX when no token is read
    Strings usual;
  } cases[] = {
      {"year of the 2000s", "in 2001", {"in", "two", "thousand", "one"}, 1, {"two", "thousand", "and", "one"}},
      {"year", "in 1990", {"in", "nineteen", "ninety"}, 1, {"nineteen", "ninety"}},
      {"dollars and cents",
       "It is $5.50",
       {"it", "is", "five", "fifty"},
       2,
       {"five", "dollars", "and", "fifty", "cents"}},
      {"under a dollar", "It is $0.99", {"it", "is", "ninety", "nine", "cents"}, 2, {"ninety", "nine", "cents"}},
      {"clock time", "at 9:05", {"at", "nine", "oh", "five"}, 1, {"nine", "oh", "five"}},
      {"range", "pages 10-20", {"pages", "ten", "to", "twenty"}, 1, {"ten", "to", "twenty"}},
      // Common spoken forms are accepted too; the shown reading is still the
      // one with the fewest words, the usual one first among equals.
      {"a sign said minus", "It is -5", {"it", "is", "negative", "five"}, 2, {"minus", "five"}},
      {"a decimal below one", "It is 0.5", {"it", "is", "point", "five"}, 2, {"zero", "point", "five"}},
      {"only zeros after the point", "It is 2.0", {"it", "is", "two", "point", "zero"}, 2, {"two", "point", "oh"}},
      {"three digits in pairs", "Room 370", {"room", "three", "seventy"}, 1, {"three", "hundred", "and", "seventy"}},
      {"May before a day", "It is May 3", {"it", "is", "may", "third"}, 3, {"the", "third"}},
      // The pronoun is said as a word, not as a numeral.
      {"pronoun I", "I said it", {"i", "said", "it"}, SIZE_MAX, {}},
  };
  for (const auto& c : cases) {
    const auto r = run(c.text, "recite");
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(labels(r.words), c.labels) << c.name;
    for (const auto& w : r.words) {
      EXPECT_EQ(w.err_type, 0) << c.name << ": " << w.label;
      EXPECT_FALSE(w.oov) << c.name << ": " << w.label;
    }
    if (c.token == SIZE_MAX) continue;
    ASSERT_LT(c.token, r.words.size()) << c.name;
    const pev::WordInfo& head = r.words[c.token];
    EXPECT_TRUE(head.from_reading) << c.name;
    EXPECT_TRUE(has_alternative(head.ref_phoneme, first_phones(c.usual))) << c.name << ": " << head.ref_phoneme;
    // The later words of the reading carry no phones of their own.
    for (size_t k = c.token + 1; k < r.words.size(); ++k) EXPECT_TRUE(r.words[k].ref_phoneme.empty()) << c.name;
  }
}

TEST(EnEverydayText, AbbreviationsKeepTheirStop) {
  struct Marks {
    size_t index;
    bool sent_end;
    int tone;
    int sense;
  };
  const struct {
    const char* name;
    const char* text;
    Strings labels;
    std::vector<Marks> marks;
    std::vector<Read> read;
  } cases[] = {
      {"street and mount inside a sentence",
       "We live on Main St. near Mt. Everest.",
       {"we", "live", "on", "main", "st", "near", "mt", "everest"},
       {{4, false, -1, -1}, {6, false, -1, -1}, {7, true, 0, -1}},
       {{4, {{"street"}, {"saint"}}}, {6, {{"mount"}}}}},
      {"street before a new sentence",
       "I live on Main St. Then we go.",
       {"I", "live", "on", "main", "st", "then", "we", "go"},
       {{4, true, 0, 1}, {7, true, 0, -1}},
       {{4, {{"street"}, {"saint"}}}}},
      {"street last", "I live on Main St.", {"I", "live", "on", "main", "st"}, {{4, true, 0, -1}}, {}},
      {"saint",
       "We met at St. Paul's",
       {"we", "met", "at", "st", "paul's"},
       {{3, false, -1, -1}},
       {{3, {{"saint"}, {"street"}}}}},
      {"titles before a capital",
       "Mr. Brown met Dr. Smith.",
       {"mr", "brown", "met", "dr", "smith"},
       {{0, false, -1, -1}, {3, false, -1, -1}, {4, true, 0, -1}},
       {{0, {{"mister"}}}, {3, {{"doctor"}, {"drive"}}}}},
      // The comma after the stop still marks a break.
      {"a comma after the stop",
       "We met on Main St., then left",
       {"we", "met", "on", "main", "st", "then", "left"},
       {{4, false, -1, 1}},
       {}},
      // A stop that is not an abbreviation's still ends the sentence.
      {"plain stop", "We met. Then left", {"we", "met", "then", "left"}, {{1, true, 0, 1}}, {}},
  };
  for (const auto& c : cases) {
    const auto r = run(c.text, "chapter");
    ASSERT_EQ(labels(r.words), c.labels) << c.name;
    for (const auto& m : c.marks) {
      const pev::WordInfo& w = r.words[m.index];
      EXPECT_EQ(w.sent_end, m.sent_end) << c.name << ": " << w.label;
      EXPECT_EQ(w.tone.reference, m.tone) << c.name << ": " << w.label;
      EXPECT_EQ(w.sense.reference, m.sense) << c.name << ": " << w.label;
    }
    for (const auto& w : c.read) EXPECT_EQ(r.words[w.index].candidates, w.readings) << c.name << ": " << w.index;
  }
}

TEST(EnEverydayText, AcronymsAreSpelled) {
  expect_sentences({
      {"capitals", "Join WWF today", {"join", "wwf", "today"}, {{1, {{"w", "w", "f"}}}}},
      {"no vowel", "Type www first", {"type", "www", "first"}, {{1, {{"w", "w", "w"}}}}},
      {"said as a word too", "Read the FAQ", {"read", "the", "faq"}, {{2, {{"f", "a", "q"}}}}},
      {"plural", "Read the FAQs", {"read", "the", "faqs"}, {{2, {{"f", "a", "q's"}}}}},
      {"possessive", "The FAQ's end", {"the", "faq's", "end"}, {{1, {{"f", "a", "q"}}}}},
      {"part of an address", "Type www.hello.com", {"type", "www", "hello", "com"}, {{1, {{"w", "w", "w"}}}}},
  });
  // "WWF": the letters' phones. "FAQ" is also said as a word: its sub-word
  // units (here the letters' units, data/pre_bpe.txt) are a further
  // pronunciation.
  const auto wwf = run("WWF", "sentence");
  ASSERT_EQ(wwf.words.size(), 1u);
  EXPECT_EQ(wwf.words[0].ref_phoneme, first_phones({"w", "w", "f"}));
  EXPECT_FALSE(wwf.words[0].oov);
  const auto possessive = run("The FAQ's end", "sentence");
  ASSERT_EQ(possessive.words.size(), 3u);
  EXPECT_TRUE(has_alternative(possessive.words[1].ref_phoneme, first_phones({"f", "a", "q"}) + " z"))
      << possessive.words[1].ref_phoneme;
}

TEST(EnEverydayText, DoubleContractionsKeepTheirMiddle) {
  // "they'd've" is "they" + "'d" + "'ve": "dh ey d ax v"; "couldn't've" is
  // "could" + "n't" + "'ve": "k uh d ax n t ax v" (a weak vowel before a
  // clitic after a consonant).
  const struct {
    const char* text;
    std::string phones;
  } cases[] = {
      {"they'd've", phones_of("they") + " d ax v"},
      {"couldn't've", phones_of("could") + " ax n t ax v"},
      {"couldn't", phones_of("could") + " ax n t"},
  };
  for (const auto& c : cases) {
    const auto r = run(std::string("we ") + c.text + " known", "sentence");
    ASSERT_EQ(r.words.size(), 3u) << c.text;
    EXPECT_EQ(r.words[1].label, c.text);
    EXPECT_EQ(r.words[1].ref_phoneme, c.phones) << c.text;
    EXPECT_EQ(r.words[1].err_type, 0) << c.text;
  }
}

// A clitic "'s" (possessive, plural or "is") takes the voice of the sound
// before it: "s" after a voiceless consonant ("stop's", "Smith's"), "ih z"
// after a sibilant ("brush's"), "z" after any other sound ("Tom's", "he's").
// A final "t s" or "d z" is one phone, as the dictionary writes it ("cat's"
// and "it's" end in "ts", "world's" in "dz").
TEST(EnEverydayText, CliticSTakesTheVoiceOfItsStem) {
  const struct {
    const char* text;
    std::string phones;
  } cases[] = {
      {"stop's", phones_of("stop") + " s"},      {"smith's", phones_of("smith") + " s"},
      {"cat's", phones_of("cat") + "s"},         {"it's", phones_of("it") + "s"},
      {"brush's", phones_of("brush") + " ih z"}, {"tom's", phones_of("tom") + " z"},
      {"he's", phones_of("he") + " z"},          {"world's", phones_of("world") + "z"},
  };
  for (const auto& c : cases) {
    const auto r = run(std::string("we ") + c.text + " known", "sentence");
    ASSERT_EQ(r.words.size(), 3u) << c.text;
    EXPECT_EQ(r.words[1].ref_phoneme, c.phones) << c.text;
    EXPECT_EQ(r.words[1].err_type, 0) << c.text;
  }
}

TEST(EnEverydayText, SignsGoWithTheirWord) {
  expect_sentences({
      {"decimal without its zero", "It is .5 of it", {"it", "is", ".5", "of", "it"}, {{2, {{"point", "five"}}}}},
      {"ampersand alone", "Tom & Jerry", {"tom", "and", "jerry"}, {}},
      {"ampersand between letters", "Q&A time", {"q&a", "time"}, {{0, {{"q", "and", "a"}}}}},
      {"ampersand in a name", "AT&T said", {"at&t", "said"}, {{0, {{"a", "t", "and", "t"}}}}},
      {"elided word", "Get 'em all", {"get", "'em", "all"}, {}},
      {"decade without its century",
       "the '90s",
       {"the", "90s"},
       {{1, {{"nineties"}, {"ninety", "seconds"}, {"ninety", "s"}}}}},
      {"signs of a sum", "2 + 2 = 4", {"2", "plus", "2", "equals", "4"}, {}},
      {"number sign", "Room #1 now", {"room", "1", "now"}, {{1, {{"number", "one"}, {"one"}}}}},
      {"about", "It is ~5 now", {"it", "is", "5", "now"}, {{2, {{"about", "five"}, {"five"}}}}},
  });
  // The sign is written with its word, and the word before keeps its own
  // punctuation: "is" gets no stop from the point of ".5".
  const auto r = run("It is .5 of it", "sentence");
  ASSERT_EQ(r.words.size(), 5u);
  EXPECT_EQ(raw_texts(r.words), (Strings{"It", "is", ".5", "of", "it"}));
  EXPECT_FALSE(r.words[1].sent_end);
  EXPECT_EQ(r.words[1].tone.reference, -1);
  const auto amp = run("Tom & Jerry", "sentence");
  ASSERT_EQ(amp.words.size(), 3u);
  EXPECT_EQ(raw_texts(amp.words), (Strings{"Tom", "&", "Jerry"}));
  EXPECT_EQ(amp.words[1].start_index, 4);
  const auto elided = run("Get 'em all", "sentence");
  EXPECT_EQ(raw_texts(elided.words), (Strings{"Get", "'em", "all"}));
}

// Numbers and signs the way a speaker says them, one row per class: a plus
// sign is said with its number, the American forms follow the readers' own
// (no "and" after "hundred", a four-digit number in hundreds), a zero
// among digits is also "oh", a Roman numeral beyond X after a name is an
// ordinal and after a word that numbers things a count, and "No." before a
// number is "number".
TEST(EnEverydayText, NumbersAndSignsAsSaid) {
  expect_sentences({
      {"plus sign", "Add +3 now", {"add", "+3", "now"}, {{1, {{"plus", "three"}}}}},
      {"hundreds without and",
       "We have 125 cats",
       {"we", "have", "125", "cats"},
       {{2,
         {{"one", "hundred", "and", "twenty", "five"},
          {"one", "twenty", "five"},
          {"one", "two", "five"},
          {"one", "hundred", "twenty", "five"},
          {"a", "hundred", "and", "twenty", "five"},
          {"a", "hundred", "twenty", "five"}}}}},
      {"grouped thousands in hundreds",
       "We sold 1,500 units",
       {"we", "sold", "1,500", "units"},
       {{2, {{"one", "thousand", "five", "hundred"}, {"fifteen", "hundred"}}}}},
      {"a code with zeros",
       "Dial 0800 now",
       {"dial", "0800", "now"},
       {{1, {{"zero", "eight", "zero", "zero"}, {"oh", "eight", "oh", "oh"}}}}},
      {"a numeral after a name",
       "It is Louis XIV",
       {"it", "is", "louis", "xiv"},
       {{3, {{"the", "fourteenth"}, {"fourteen"}, {"x", "i", "v"}}}}},
      {"a numeral after a word that numbers things",
       "Read Chapter XIV now",
       {"read", "chapter", "xiv", "now"},
       {{2, {{"fourteen"}, {"the", "fourteenth"}, {"x", "i", "v"}}}}},
      {"number sign word", "See No. 5 here", {"see", "no", "5", "here"}, {{1, {{"number"}}}, {2, {{"five"}}}}},
  });
}

// Common spoken forms of numbers, one row per class, each after the
// readers' own: a sign said "minus" where "negative" is, a decimal below
// one without its zero, zeros after the point said "oh", three digits said
// in pairs, "a" for a leading "one" before the number's only scale word
// ("a hundred", "a thousand dollars"), and "May" before or after a day
// number read as the month unless it can be the verb there.
TEST(EnEverydayText, CommonSpokenFormsOfNumbers) {
  expect_sentences({
      {"a sign said minus",
       "It is -5 now",
       {"it", "is", "-5", "now"},
       {{2, {{"negative", "five"}, {"minus", "five"}}}}},
      {"a sign before a decimal below one",
       "It is -0.5 now",
       {"it", "is", "-0.5", "now"},
       {{2,
         {{"negative", "zero", "point", "five"},
          {"negative", "point", "five"},
          {"minus", "zero", "point", "five"},
          {"minus", "point", "five"}}}}},
      {"a decimal below one",
       "It is 0.5 now",
       {"it", "is", "0.5", "now"},
       {{2, {{"zero", "point", "five"}, {"point", "five"}}}}},
      {"only zeros after the point",
       "It is 2.0 now",
       {"it", "is", "2.0", "now"},
       {{2, {{"two", "point", "zero"}, {"two", "point", "oh"}}}}},
      {"three digits in pairs",
       "Room 221 now",
       {"room", "221", "now"},
       {{1,
         {{"two", "hundred", "and", "twenty", "one"},
          {"two", "twenty", "one"},
          {"two", "two", "one"},
          {"two", "hundred", "twenty", "one"}}}}},
      {"three digits ending in a round ten",
       "Room 370 now",
       {"room", "370", "now"},
       {{1,
         {{"three", "hundred", "and", "seventy"},
          {"three", "seventy"},
          {"three", "seven", "zero"},
          {"three", "hundred", "seventy"},
          {"three", "seven", "oh"}}}}},
      {"a zero in the middle stays with the digits",
       "Room 305 now",
       {"room", "305", "now"},
       {{1,
         {{"three", "hundred", "and", "five"},
          {"three", "zero", "five"},
          {"three", "hundred", "five"},
          {"three", "oh", "five"}}}}},
      {"a hundred",
       "We have 100 now",
       {"we", "have", "100", "now"},
       {{2, {{"one", "hundred"}, {"one", "zero", "zero"}, {"a", "hundred"}, {"one", "oh", "oh"}}}}},
      {"a thousand dollars",
       "It costs $1,000 now",
       {"it", "costs", "$1,000", "now"},
       {{2, {{"one", "thousand", "dollars"}, {"a", "thousand", "dollars"}}}}},
      {"a hundred and fifty",
       "We have 150 now",
       {"we", "have", "150", "now"},
       {{2,
         {{"one", "hundred", "and", "fifty"},
          {"one", "fifty"},
          {"one", "five", "zero"},
          {"one", "hundred", "fifty"},
          {"a", "hundred", "and", "fifty"},
          {"a", "hundred", "fifty"},
          {"one", "five", "oh"}}}}},
      {"another month before a day", "It is June 3", {"it", "is", "june", "3"}, {{3, {{"third"}, {"the", "third"}}}}},
      {"May before a day", "It is May 3", {"it", "is", "may", "3"}, {{3, {{"third"}, {"the", "third"}}}}},
      {"May after a day", "It is 3 May", {"it", "is", "3", "may"}, {{2, {{"the", "third", "of"}}}}},
      {"May opening a sentence",
       "May 3 is the day",
       {"may", "3", "is", "the", "day"},
       {{1, {{"third"}, {"the", "third"}}}}},
      {"may after a word that begins a date",
       "We met on may 3",
       {"we", "met", "on", "may", "3"},
       {{4, {{"third"}, {"the", "third"}}}}},
      {"may before a day and a year",
       "We met may 3, 2020",
       {"we", "met", "may", "3", "2020"},
       {{3, {{"third"}, {"the", "third"}}}}},
      // The verb: a number after it is a count.
      {"the verb opening a question", "May 3 of us go?", {"may", "3", "of", "us", "go"}, {{1, {{"three"}}}}},
      {"the verb after its subject", "The 3 may go", {"the", "3", "may", "go"}, {{1, {{"three"}}}}},
      {"the verb before a count", "You may 3 times", {"you", "may", "3", "times"}, {{2, {{"three"}}}}},
      {"the verb and a mark between", "We may, 3 of us", {"we", "may", "3", "of", "us"}, {{2, {{"three"}}}}},
  });
}

// Chapter sentences end at the end of a sentence only: not after the
// initials of a name, "No." before a number or a stop inside a name.
TEST(EnEverydayText, SentencesEndWhereASentenceEnds) {
  const struct {
    const char* name;
    const char* text;
    Strings labels;
    std::vector<size_t> ends;
  } cases[] = {
      {"initials of a name", "I met J. K. Rowling today.", {"I", "met", "j", "k", "rowling", "today"}, {5}},
      {"No. before a number", "No. 5 is mine.", {"no", "5", "is", "mine"}, {3}},
      {"a stop inside a name", "I use Node.js daily.", {"I", "use", "node", "js", "daily"}, {4}},
  };
  for (const auto& c : cases) {
    const auto r = run(c.text, "chapter");
    EXPECT_EQ(labels(r.words), c.labels) << c.name;
    if (labels(r.words) != c.labels) continue;
    for (size_t k = 0; k < r.words.size(); ++k) {
      const bool end = std::find(c.ends.begin(), c.ends.end(), k) != c.ends.end();
      EXPECT_EQ(r.words[k].sent_end, end) << c.name << ": " << r.words[k].label;
    }
  }
}

TEST(EnEverydayText, WordsOfOtherScriptsAreKeptOutOfVocabulary) {
  // Each word of another script is a word of its own, out of vocabulary;
  // its punctuation (the Arabic comma, the danda) stays with it.
  const auto r = run("He said привет, مرحبا، नमस्ते। שלום and 你好 to me", "sentence");
  ASSERT_EQ(labels(r.words), (Strings{"he", "said", "привет", "مرحبا", "नमस्ते", "שלום", "and", "你好", "to", "me"}));
  for (size_t k : {2u, 3u, 4u, 5u, 7u}) {
    EXPECT_EQ(r.words[k].err_type, 5) << r.words[k].label;
    EXPECT_TRUE(r.words[k].oov) << r.words[k].label;
  }
  for (size_t k : {0u, 1u, 6u, 8u, 9u}) EXPECT_EQ(r.words[k].err_type, 0) << r.words[k].label;
  EXPECT_EQ(r.words[3].raw_text, "مرحبا،");
  EXPECT_EQ(r.words[4].raw_text, "नमस्ते।");
  // A text of such words only is all out of vocabulary, not empty.
  EXPECT_EQ(run("नमस्ते", "sentence").status, pev::kErrAllOov);
}

}  // namespace
}  // namespace pre
}  // namespace pev

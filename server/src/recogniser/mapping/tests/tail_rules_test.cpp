// The tail's word repairs, the repeat detection and the finishing steps,
// each on the small examples of their rules.
#include <gtest/gtest.h>

#include "recogniser/mapping/rules.h"
#include "recogniser/mapping/tests/records.h"

namespace d2azer {
namespace {

using mapping::phones_of;
using testing_mapping::ph;
using testing_mapping::phone_labels;
using testing_mapping::phone_refs;
using testing_mapping::phone_types;
using testing_mapping::word;
using Strings = std::vector<std::string>;

constexpr int N = pev::kErrNormal, I = pev::kErrInsert, D = pev::kErrDelete, R = pev::kErrReplace;

TEST(TailRules, DeletedWordsShowStarsAndKeepTheirLabel) {
  std::vector<pev::WordInfo> words = {word("cat", {}, D), word("***", {}, D), word("dog", {}, N)};
  words[1].raw_label = "the";
  mapping::mark_deleted_words(words);
  EXPECT_EQ(testing_mapping::labels_of(words), (Strings{"***", "***", "dog"}));
  EXPECT_EQ(words[0].raw_label, "cat");
  EXPECT_EQ(words[1].raw_label, "the");
  EXPECT_EQ(words[2].raw_label, "");
}

// Deleted phones of an unheard word take the phones of its last accepted
// reading in order; extra deleted phones are dropped, extra reading phones
// are unused.
TEST(TailRules, DeletedPhonesTakeTheLastHotWordReading) {
  struct Case {
    const char* name;
    std::vector<pev::PhoneInfo> phones;
    int word_type;
    Strings readings;
    Strings expected_refs;
  };
  const Case cases[] = {
      {"three deleted, reading of two",
       {ph("a", "***", D), ph("***", "x", I), ph("b", "***", D), ph("c", "***", D)},
       D,
       {"q", "m n"},
       {"m", "***", "n"}},
      {"two deleted, reading of three", {ph("a", "***", D), ph("b", "***", D)}, D, {"m n o"}, {"m", "n"}},
      {"a normal phone left: unchanged", {ph("a", "a", N), ph("b", "***", D)}, D, {"m n"}, {"a", "b"}},
      {"word not deleted: unchanged", {ph("a", "***", D)}, R, {"m"}, {"a"}},
      {"empty last reading: unchanged", {ph("a", "***", D)}, D, {"m", ""}, {"a"}},
  };
  for (const Case& c : cases) {
    std::vector<pev::WordInfo> words = {word("w", c.phones, c.word_type)};
    mapping::repair_deleted_phones(words, {c.readings});
    EXPECT_EQ(phone_refs(words[0]), c.expected_refs) << c.name;
  }
}

TEST(TailRules, RegroupMergesCompoundParts) {
  pev::WordInfo head = word("well", {ph("w", "***", D), ph("eh", "***", D)}, D);
  head.span_start = true;
  head.span_size = 2;
  head.group_text = "well-known";
  head.ref_label = "well-known,";
  head.ref_text = "well";  // the first part's own text
  head.start_index = 2;    // "a well-known, b": the token at characters 2-11
  head.end_index = 11;
  head.start_time = 100;
  std::vector<pev::WordInfo> words = {word("a", {ph("ax", "ax")}), head, word("known", {ph("n", "***", D)}, D),
                                      word("b", {ph("b", "b")})};
  mapping::regroup_expanded_words(words);
  ASSERT_EQ(words.size(), 3u);
  const pev::WordInfo& m = words[1];
  EXPECT_EQ(m.label, "***");
  EXPECT_EQ(m.raw_label, "well-known");
  EXPECT_EQ(m.err_type, D);
  EXPECT_EQ(m.ref_label, "well-known,");
  // The merged word shows the token's text and place, not its first part's.
  EXPECT_EQ(m.ref_text, "well-known");
  EXPECT_EQ(m.start_index, 2);
  EXPECT_EQ(m.end_index, 11);
  EXPECT_TRUE(m.span_start);
  EXPECT_EQ(m.start_time, 0);
  EXPECT_EQ(m.end_time, 0);
  EXPECT_EQ(phone_refs(m), (Strings{"w", "eh", "n"}));

  // One normal part makes the merged word normal, labelled with the token.
  words = {head, word("known", {ph("n", "n")}, N)};
  mapping::regroup_expanded_words(words);
  ASSERT_EQ(words.size(), 1u);
  EXPECT_EQ(words[0].label, "well-known");
  EXPECT_EQ(words[0].err_type, N);
}

TEST(TailRules, RegroupMergesSpokenForms) {
  // A token read aloud as three words, the middle one said right.
  pev::WordInfo first = word("twenty", {ph("t", "***", D)}, D);
  first.from_reading = true;
  first.candidates = {{"one", "two", "three"}};
  first.group_text = "123";
  first.ref_text = "one";  // the first spoken word's own text
  first.start_index = 4;   // "say 123 x": the token at characters 4-6
  first.end_index = 6;
  first.start_time = 100;
  first.end_time = 300;
  pev::WordInfo second = word("two", {ph("t", "t")}, N);
  second.start_time = 300;
  second.end_time = 700;
  pev::WordInfo third = word("three", {ph("th", "th")}, R);
  third.start_time = 700;
  third.end_time = 650;
  std::vector<pev::WordInfo> words = {first, second, third, word("x", {})};
  mapping::regroup_expanded_words(words);
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(words[0].label, "123");
  EXPECT_EQ(words[0].ref_text, "123");
  EXPECT_EQ(words[0].start_index, 4);
  EXPECT_EQ(words[0].end_index, 6);
  EXPECT_EQ(words[0].err_type, N);
  EXPECT_EQ(words[0].start_time, 100);
  EXPECT_EQ(words[0].end_time, 700);
  EXPECT_EQ(phone_refs(words[0]), (Strings{"t", "t", "th"}));

  // A best label set on the word wins over the token text.
  first.hyp_label = "twenty three";
  words = {first, second, third};
  mapping::regroup_expanded_words(words);
  EXPECT_EQ(words[0].label, "twenty three");
}

// Group marks that name no words move on by one word instead of looping; an
// empty first reading leaves an empty word.
TEST(TailRules, RegroupMovesOnOverEmptyGroups) {
  pev::WordInfo zero = word("a", {ph("ax", "ax")});
  zero.span_start = true;
  zero.span_size = 0;
  pev::WordInfo no_reading = word("b", {ph("b", "b")});
  no_reading.from_reading = true;
  pev::WordInfo empty_reading = word("c", {ph("k", "k")});
  empty_reading.from_reading = true;
  empty_reading.candidates = {{}};
  std::vector<pev::WordInfo> words = {zero, no_reading, empty_reading, word("d", {ph("d", "d")})};
  mapping::regroup_expanded_words(words);
  EXPECT_EQ(testing_mapping::labels_of(words), (Strings{"a", "b", "", "d"}));
  EXPECT_TRUE(phones_of(words[2]).empty());
}

// Words of heard phones; a word's phones are normal unless listed.
pev::WordInfo heard_word(const std::string& label, const Strings& phones, int err = N) {
  std::vector<pev::PhoneInfo> out;
  for (const std::string& p : phones) out.push_back(ph(p, p));
  return word(label, out, err);
}

TEST(Repeats, WordsSaidMoreOftenThanWritten) {
  // "i like apples" with "like" said twice.
  std::vector<pev::WordInfo> words = {heard_word("i", {"ay"}), heard_word("like", {"l", "ay", "k"}),
                                      heard_word("apples", {"ae", "p", "ax", "l", "z"})};
  mapping::detect_repeats(words, {"ay", "l", "ay", "k", "l", "ay", "k", "ae", "p", "ax", "l", "z"});
  EXPECT_FALSE(words[0].repeated);
  EXPECT_TRUE(words[1].repeated);
  EXPECT_FALSE(words[2].repeated);

  // "the cat and the dog": the written twice and said twice.
  words = {heard_word("the", {"dh", "ax"}), heard_word("cat", {"k", "ae", "t"}), heard_word("and", {"ax", "n", "d"}),
           heard_word("the", {"dh", "ax"}), heard_word("dog", {"d", "ao", "g"})};
  mapping::detect_repeats(words, {"dh", "ax", "k", "ae", "t", "ax", "n", "d", "dh", "ax", "d", "ao", "g"});
  for (const auto& w : words) EXPECT_FALSE(w.repeated) << w.label;

  // A word that is not normal is never marked.
  words = {heard_word("like", {"l", "ay", "k"}, R)};
  mapping::detect_repeats(words, {"l", "ay", "k", "l", "ay", "k"});
  EXPECT_FALSE(words[0].repeated);

  // "two thousand one a day", the uw of "two" heard as ow: the ax of "a" is
  // said once; the ax inside the word heard with a phone wrong is that
  // word's (it used to count as a second "a").
  pev::WordInfo token = heard_word("2001", {"t", "uw", "th", "aw", "z", "ax", "n", "d", "w", "ah", "n"});
  phones_of(token)[1] = ph("uw", "ow", R);
  words = {token, heard_word("a", {"ax"}), heard_word("day", {"d", "ey"})};
  mapping::detect_repeats(words, {"t", "ow", "th", "aw", "z", "ax", "n", "d", "w", "ah", "n", "ax", "d", "ey"});
  for (const auto& w : words) EXPECT_FALSE(w.repeated) << w.label;
  // Said twice, it is still a repeat.
  words = {token, heard_word("a", {"ax"}), heard_word("day", {"d", "ey"})};
  mapping::detect_repeats(words, {"t", "ow", "th", "aw", "z", "ax", "n", "d", "w", "ah", "n", "ax", "ax", "d", "ey"});
  EXPECT_TRUE(words[1].repeated);

  // "we go. you like it. we go." with the last sentence said twice: the
  // alignment marked its words; the "we go" read once before is not marked
  // for the extra saying (the first word of a sequence used to be marked
  // wherever it stood).
  words = {heard_word("we", {"w", "iy"}),        heard_word("go", {"g", "ow"}), heard_word("you", {"y", "uw"}),
           heard_word("like", {"l", "ay", "k"}), heard_word("it", {"ih", "t"}), heard_word("we", {"w", "iy"}),
           heard_word("go", {"g", "ow"})};
  words[5].repeated = words[6].repeated = true;
  mapping::detect_repeats(
      words, {"w", "iy", "g", "ow", "y", "uw", "l", "ay", "k", "ih", "t", "w", "iy", "g", "ow", "w", "iy", "g", "ow"});
  for (size_t i = 0; i < 5; ++i) EXPECT_FALSE(words[i].repeated) << words[i].label;
  // One marked said twice where the take holds its sequence once more than
  // the text: the other one is not marked as well.
  words = {heard_word("like", {"l", "ay", "k"}), heard_word("it", {"ih", "t"}), heard_word("like", {"l", "ay", "k"})};
  words[2].repeated = true;
  mapping::detect_repeats(words, {"l", "ay", "k", "ih", "t", "l", "ay", "k", "l", "ay", "k"});
  EXPECT_FALSE(words[0].repeated);
  EXPECT_TRUE(words[2].repeated);

  // Phoneme takes of "g ng", "s ts" and "r dr" (the shorter phone first in
  // the reference, so it is counted first): a phone that ends a longer phone
  // is not heard again (g, s and r used to be marked repeated).
  for (const Strings& pair : {Strings{"g", "ng"}, Strings{"s", "ts"}, Strings{"r", "dr"}}) {
    words = {heard_word(pair[0], {pair[0]}), heard_word(pair[1], {pair[1]})};
    mapping::detect_repeats(words, pair);
    for (const auto& w : words) EXPECT_FALSE(w.repeated) << w.label;
  }
}

TEST(Finishing, RepeatedWordKeepsItsBetterPhoneAndNormalTimes) {
  pev::WordInfo like = word("like", {ph("***", "l", I, -0.2f, 100, 150), ph("l", "l", N, -1.5f, 300, 350),
                                     ph("ay", "ay", N, -0.5f, 350, 450), ph("k", "***", D, -10.0f)});
  like.repeated = true;
  like.start_time = 100;
  like.end_time = 500;
  std::vector<pev::WordInfo> words = {like};
  mapping::finish_repeated_words(words);
  EXPECT_FLOAT_EQ(phones_of(words[0])[1].gwpp_, -0.2f);
  EXPECT_FLOAT_EQ(phones_of(words[0])[2].gwpp_, -0.5f);
  EXPECT_EQ(words[0].start_time, 300);
  EXPECT_EQ(words[0].end_time, 450);
}

TEST(Finishing, MandarinPhonemeWordsBecomeOnePhone) {
  pev::WordInfo w = word(
      "ba", {ph("***", "x", I, -4.0f, 10, 20), ph("b", "b", N, -1.0f, 20, 40), ph("a1", "a", N, -1.0f, 40, 90)}, R);
  w.from_reading = true;
  w.ref_label = "八";
  w.raw_label = "ba1";
  pev::WordInfo bare = word("pa", {});
  bare.from_reading = true;
  std::vector<pev::WordInfo> words = {w, bare, word("keep", {ph("k", "k"), ph("p", "p")})};
  mapping::finish_zh_phoneme_words(words);
  ASSERT_EQ(phones_of(words[0]).size(), 1u);
  const pev::PhoneInfo& one = phones_of(words[0])[0];
  EXPECT_EQ(one.start_time, 20);
  EXPECT_EQ(one.end_time, 90);
  EXPECT_EQ(one.err_type, R);
  EXPECT_FLOAT_EQ(one.gwpp_, -2.0f);  // (-4 - 1 - 1) / 3, the inserted phone included
  EXPECT_EQ(one.label, "ba");
  EXPECT_EQ(one.ref_label, "八");
  EXPECT_EQ(one.raw_label, "ba1");
  // A word without phones gets a finite score: that of a phone never heard.
  ASSERT_EQ(phones_of(words[1]).size(), 1u);
  EXPECT_FLOAT_EQ(phones_of(words[1])[0].gwpp_, -10.0f);
  EXPECT_EQ(phones_of(words[2]).size(), 2u);
}

TEST(Finishing, MandarinReciteCharactersWithSeveralReadings) {
  // 长: chang2 or zh ang3; read as its second reading.
  pev::WordInfo w = word("长", {ph("zh", "zh"), ph("ang", "ang"), ph("x", "***", D)}, R);
  w.tone.reference = 3;
  std::vector<pev::WordInfo> words = {w};
  mapping::finish_zh_recite_readings(words, {{"ch ang2", "zh ang3"}});
  EXPECT_EQ(words[0].err_type, N);
  EXPECT_EQ(phone_labels(words[0]), (Strings{"zh", "ang"}));

  // Read wrongly: the first reading's phones, deleted, and its tone.
  w.tone.reference = 1;
  words = {w};
  mapping::finish_zh_recite_readings(words, {{"ch ang2", "zh ang3"}});
  EXPECT_EQ(words[0].err_type, R);
  EXPECT_EQ(phone_refs(words[0]), (Strings{"ch", "ang"}));
  EXPECT_EQ(phone_labels(words[0]), (Strings{"***", "***"}));
  EXPECT_EQ(phone_types(words[0]), (std::vector<int>{D, D}));
  EXPECT_FLOAT_EQ(phones_of(words[0])[1].gwpp_, -10.0f);
  EXPECT_EQ(words[0].tone.reference, 2);
}

TEST(Finishing, EndOfLongMandarinReadings) {
  // Twelve words: the last three each a deleted initial and a normal final
  // (type replace), the ninth fully heard.
  std::vector<pev::WordInfo> words;
  for (int i = 0; i < 9; ++i) words.push_back(word("z", {ph("z", "z"), ph("i4", "i")}));
  for (int i = 0; i < 3; ++i) {
    words.push_back(word("x", {ph("x", "***", D, -10.0f), ph("i4", "i", N, -1.0f)}, R));
    for (int& d : words.back().tone.detection) d = 20;
  }
  std::vector<pev::WordInfo> nine(words.begin() + 3, words.end());
  nine.resize(9);
  mapping::finish_zh_long_reading_end(nine);
  EXPECT_EQ(phone_labels(nine[8]), (Strings{"***", "i"}));

  mapping::finish_zh_long_reading_end(words);
  for (size_t k : {10u, 11u}) {
    EXPECT_EQ(phone_labels(words[k]), (Strings{"***", "***"})) << k;
    EXPECT_EQ(phone_types(words[k]), (std::vector<int>{D, D})) << k;
    EXPECT_FLOAT_EQ(phones_of(words[k])[1].gwpp_, -10.0f);
    EXPECT_EQ(words[k].tone.detection[0], 0);
  }
  EXPECT_EQ(phone_labels(words[9]), (Strings{"***", "i"}));
  EXPECT_EQ(words[9].tone.detection[0], 20);
}

TEST(Finishing, ForcedScores) {
  mapping::ForceTable table;
  table["cat"] = {{"k ae t", "k ah t", -0.5f}, {"k ae t", "k eh t", -3.0f}};
  // The heard phones match the second line: phones scored at most -3 take
  // it and are accepted; better ones keep theirs; the word becomes normal.
  pev::WordInfo w = word(
      "cat", {ph("k", "k", N, -4.0f), ph("ae", "eh", R, -2.0f), ph("t", "t", N, -5.0f), ph("***", "***", I, -9.0f)}, R);
  std::vector<pev::WordInfo> words = {w};
  mapping::apply_forced_scores(words, table);
  EXPECT_EQ(words[0].err_type, N);
  EXPECT_EQ(phone_labels(words[0]), (Strings{"k", "eh", "t", "***"}));
  EXPECT_EQ(phone_types(words[0]), (std::vector<int>{N, R, N, I}));
  EXPECT_FLOAT_EQ(phones_of(words[0])[0].gwpp_, -3.0f);
  EXPECT_FLOAT_EQ(phones_of(words[0])[1].gwpp_, -2.0f);
  EXPECT_FLOAT_EQ(phones_of(words[0])[2].gwpp_, -3.0f);

  // No matching line: unchanged. A deleted word is looked up by its base label.
  w = word("***", {ph("k", "k"), ph("ae", "aa", R)}, R);
  w.raw_label = "cat";
  words = {w};
  mapping::apply_forced_scores(words, table);
  EXPECT_EQ(words[0].err_type, R);
  w = word("***", {ph("k", "k", N, -1.0f), ph("ae", "ah", R, -1.0f), ph("t", "t", N, -1.0f)}, R);
  w.raw_label = "cat";
  words = {w};
  mapping::apply_forced_scores(words, table);
  EXPECT_EQ(words[0].err_type, N);
  EXPECT_EQ(phone_labels(words[0]), (Strings{"k", "ae", "t"}));
  EXPECT_FLOAT_EQ(phones_of(words[0])[1].gwpp_, -0.5f);
}

TEST(Finishing, EnglishVowelPairs) {
  pev::WordInfo w = word("hear", {ph("hh", "hh", N, -1.0f), ph("ih", "iy", R, -3.0f), ph("ax", "ah", R, -2.0f)}, R);
  mapping::phones_of(w)[1].hyp_label = "iy";
  std::vector<pev::WordInfo> words = {w};
  mapping::finish_en_vowel_pairs(words);
  EXPECT_EQ(phone_labels(words[0]), (Strings{"hh", "ih", "ax"}));
  EXPECT_EQ(phone_types(words[0]), (std::vector<int>{N, N, N}));
  EXPECT_FLOAT_EQ(phones_of(words[0])[1].gwpp_, -0.3f);
  EXPECT_FLOAT_EQ(phones_of(words[0])[2].gwpp_, -0.2f);
  EXPECT_EQ(phones_of(words[0])[1].hyp_label, "");

  phones_of(w)[2] = ph("ax", "***", D, -10.0f);
  words = {w};
  mapping::finish_en_vowel_pairs(words);
  EXPECT_EQ(phone_labels(words[0]), (Strings{"hh", "iy", "***"}));
}

}  // namespace
}  // namespace d2azer

// English syllable alignment and the pronunciation matching it relies on,
// over a hand-made dictionary whose entries are written out below.
#include <gtest/gtest.h>

#include "postprocess/scoring/tests/scoring_fixture.h"
#include "testkit/records.h"
#include "tools/common/status.h"

namespace pev {
namespace {

using scoring_test::count_lines;
using scoring_test::Tables;
using testkit::phone;
using Strings = std::vector<std::string>;

// Entries: (phone string, letter indexes), in dictionary order.
const dict_tool::Lexicon kLexicon = {
    {"hello", {{"hh ax - 'l ow", "1 2 3_4 5"}, {"hh eh - 'l ow", "1 2 3_4 5"}}},
    {"base", {{"'b ey s", "1 2 3"}}},
    {"ball", {{"'b ao l", "1 2 3_4"}}},
    {"baseball", {{"'b ey s - ,b ao l", "1 2 3_4 5 6 7_8"}}},
    {"asda", {{"'ae s - d ax", "1 2 3 4"}}},
    {"asdb", {{"'ae s - 'd ax", "1 2 3 4"}}},
    {"cat", {{"k ae t", "1 2 3"}}},
    {"cot", {{"'k aa t", "1 2 5"}}},
    {"cut", {{"'k ah t", "1 2"}}},
    {"re", {{"'r iy", "1 2"}}},
    {"do", {{"'d uw", "1 2"}}},
    {"redo", {{"'r iy - ,d uw", "1 2 3 4"}}},
};

// Each test gets its own Tables, so its log text starts empty and a line count in one test cannot
// pick up lines from another.
class SyllableAlignment : public ::testing::Test {
 protected:
  void SetUp() override {
    // The dictionary comes first, because build hands the packet pointers to the options and to
    // the dictionary as they stand. The 1 is the accent written into the dictionary; the aligned
    // words are expected to carry the same value.
    tables.dictionary(kLexicon, 1);
    tables.build();
  }
  const PostPacket& packet() { return *tables.packet; }
  Tables tables;
};

// A word heard as said: its holder holds one normal phone per reference phone.
WordInfo heard(const std::string& text, const Strings& phones) {
  // The phones lie end to end, 10 time units each, so three phones span 0 to 30. An empty list
  // gives a word whose holder has no phones, which is enough for tests that pass the reference
  // phones as a string.
  std::vector<PhoneInfo> list;
  int t = 0;
  for (const std::string& p : phones) {
    list.push_back(phone(p, t, t + 10, 80));
    t += 10;
  }
  return testkit::holder_word(text, list, 80);
}

// The phone is made with an empty text and gets its label afterwards, so what was heard is filled
// in while the phone stands for nothing in the reference.
PhoneInfo inserted(const std::string& label) {
  PhoneInfo p = phone("", 0, 5, 0, kErrInsert);
  p.label = label;
  return p;
}

// A flat copy of the syllable fields the tests compare. The three lists run in parallel, one entry
// per phone. A stress of -1 means none was set, 1 comes from a ' mark and 2 from a , mark. The
// offset counts the phones of the earlier syllables where the alignment fills it, and is 0
// otherwise.
struct SyllableView {
  Strings phones;
  Strings phid;
  Strings letters;
  std::string spell;
  int stress;
  int offset;
};

std::vector<SyllableView> real_syllables(const WordInfo& w) {
  std::vector<SyllableView> out;
  // Syllable 0 is the holder with all phones of the word, so the real ones start at 1. A word with
  // only a holder, or with no syllables, gives an empty result.
  for (size_t s = 1; s < w.syllables.size(); ++s) {
    // The initialisers follow the field order of SyllableView: three empty lists for the loop
    // below to fill, then spelling, stress and offset. Reordering the fields would break this.
    SyllableView v{
        {}, {}, {}, w.syllables[s].spell, w.syllables[s].lexcial_stress.reference, w.syllables[s].phoneme_offset};
    for (const PhoneInfo& p : w.syllables[s].phones) {
      v.phones.push_back(p.label);
      v.phid.push_back(p.phid);
      v.letters.push_back(p.ph2alpha);
    }
    out.push_back(v);
  }
  return out;
}

void expect_syllables(const WordInfo& w, const std::vector<SyllableView>& expected) {
  const std::vector<SyllableView> got = real_syllables(w);
  // The sizes must agree before the loop, which indexes both lists by the same i. A mismatch
  // leaves this helper only; the calling test goes on.
  ASSERT_EQ(got.size(), expected.size()) << w.label;
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE("syllable " + std::to_string(i + 1));
    EXPECT_EQ(got[i].phones, expected[i].phones);
    EXPECT_EQ(got[i].phid, expected[i].phid);
    EXPECT_EQ(got[i].letters, expected[i].letters);
    EXPECT_EQ(got[i].spell, expected[i].spell);
    EXPECT_EQ(got[i].stress, expected[i].stress);
    EXPECT_EQ(got[i].offset, expected[i].offset);
  }
}

// Correction makes the markers cover the whole word without gaps: the first starts at letter 1,
// each runs up to the letter before the next marker, and the last runs to the end. For "abcdefg",
// 1 2 6 becomes 1, 2_5, 6_7. A marker that is not a number leaves the list unchanged.
TEST(PronunciationMatching, CornerMarkersAndLegalIndexes) {
  const struct {
    Strings tokens;
    const char* word;
    Strings corrected;
  } corners[] = {{{"2", "4"}, "abcde", {"1_3", "4_5"}},
                 {{"1", "2_3"}, "abc", {"1", "2_3"}},
                 {{"3"}, "a", {"1"}},
                 {{"3"}, "abc", {"1_3"}},
                 {{"1", "2", "6"}, "abcdefg", {"1", "2_5", "6_7"}},
                 {{"2", "x"}, "abc", {"2", "x"}}};
  for (const auto& c : corners) {
    EXPECT_EQ(PostPacket::corrected_corner_markers(c.tokens, c.word), c.corrected) << c.word;
  }
  // For the four letters of "abcd" a single index may be at most 4, but a range may end one past
  // the word: 3_5 is legal and 3_6 is not. Reversed ranges, three-part ranges and non-numbers are
  // refused, while gaps such as 1 then 4 and an empty list are accepted.
  const struct {
    Strings tokens;
    bool legal;
  } legal[] = {{{}, true},       {{"3_5"}, true},    {{"3_6"}, false}, {{"5"}, false},
               {{"4_3"}, false}, {{"1", "4"}, true}, {{"x"}, false},   {{"1_2_3"}, false}};
  for (const auto& c : legal) {
    EXPECT_EQ(PostPacket::is_legal_index("abcd", c.tokens), c.legal) << ::testing::PrintToString(c.tokens);
  }
}

TEST(PronunciationMatching, SamePhonesVowelsAndCandidates) {
  EXPECT_TRUE(PostPacket::is_same_phone("a  b ", "a b"));
  EXPECT_FALSE(PostPacket::is_same_phone("a b", "a b c"));
  EXPECT_TRUE(PostPacket::is_same_phone("", "  "));
  EXPECT_TRUE(PostPacket::has_mulity_vowel("hh ax l ow"));
  EXPECT_FALSE(PostPacket::has_mulity_vowel("k ae t"));
  Strings candidates;
  // Each candidate joins one alternative from every part and records after "index:" which one it
  // took. "a b d e" therefore ends in 0 1: the first alternative of part one and the second of
  // part two.
  PostPacket::generate_refphoneme({{"a b"}, {"c", "d e"}}, candidates);
  EXPECT_EQ(candidates, (Strings{"a b c | index:0 0", "a b d e | index:0 1"}));
}

TEST(PronunciationMatching, SyllableSpellingsFromIndexLists) {
  WordInfo w = testkit::en_word("baseball", {testkit::syllable({}), testkit::syllable({})}, 0);
  // Each index list covers one syllable, and its first and last letters cut the spelling: 1 to 4
  // gives "base", 5 to 8 gives "ball".
  PostPacket::change_syllabel_spell(w, {{"1", "2", "3_4"}, {"5", "6", "7_8"}}, "baseball");
  EXPECT_EQ(w.syllables[1].spell, "base");
  EXPECT_EQ(w.syllables[2].spell, "ball");
  // Three real syllables now face two index lists. With unequal counts nothing is rewritten, so
  // the first syllable keeps "base" instead of becoming "abc".
  w.syllables.push_back(testkit::syllable({}));
  PostPacket::change_syllabel_spell(w, {{"1", "2", "3"}, {"4"}}, "abcd");
  EXPECT_EQ(w.syllables[1].spell, "base");
}

TEST(PronunciationMatching, CorrectSyllablesSplitsAtTheChunks) {
  WordInfo w = heard("baseball", {"b", "ey", "s", "b", "ao", "l"});
  // The inserted phone sits right on the boundary, after the third reference phone. It does not
  // count towards the chunk sizes of 3 and 3 and stays with the syllable before it. The split
  // moves phones only: letters, spelling, stress and offset keep their unset values.
  w.syllables[0].phones.insert(w.syllables[0].phones.begin() + 3, inserted("ax"));
  PostPacket::correct_syllables(w, "'b ey s - ,b ao l");
  expect_syllables(w, {{{"b", "ey", "s", "ax"}, {"", "", "", ""}, {"", "", "", ""}, "", -1, 0},
                       {{"b", "ao", "l"}, {"", "", ""}, {"", "", ""}, "", -1, 0}});
  // As many real syllables as chunks: nothing changes.
  w.syllables[1].spell = "kept";
  PostPacket::correct_syllables(w, "a - b");
  EXPECT_EQ(w.syllables[1].spell, "kept");
}

TEST_F(SyllableAlignment, SyllabicateFindsTheFittingEntry) {
  const struct {
    const char* name;
    WordInfo word;
    std::vector<unsigned> sizes;
    const char* index;
    int stressed;
  } cases[] = {
      {"second entry of hello", heard("hello", {"hh", "eh", "l", "ow"}), {2, 2}, "1 2 3_4 5", 1},
      {"no stress mark: stressed 0 once the first syllable is complete",
       heard("cat", {"k", "ae", "t"}),
       {3},
       "1 2 3",
       0},
      {"no entry fits", heard("cat", {"k", "ae"}), {}, "", -1},
  };
  for (const auto& c : cases) {
    // The outputs start afresh for each case, so the word that no entry fits shows that they are
    // left alone: no sizes, no index text and -1. For "hello" the stressed value 1 is a zero-based
    // syllable number, as the mark stands before the l of the second syllable.
    std::vector<unsigned> sizes;
    std::string index;
    int stressed = -1;
    packet().syllabicate_word(c.word, sizes, index, stressed);
    EXPECT_EQ(sizes, c.sizes) << c.name;
    EXPECT_EQ(index, c.index) << c.name;
    EXPECT_EQ(stressed, c.stressed) << c.name;
  }
}

TEST_F(SyllableAlignment, NeedDoAlignJoinsThePartsPronunciations) {
  SyllableTokens index, letters;
  std::string spelling = "untouched";
  WordInfo composed = heard("baseball", {});
  composed.fake_pron = 3;
  ASSERT_TRUE(packet().need_do_align(composed, "b ey s b ao l", index, letters, spelling));
  // Letter positions count through the whole word, not from the start of each syllable: the second
  // b is 5, and the final ll is 7_8.
  EXPECT_EQ(index, (SyllableTokens{{"1", "2", "3_4"}, {"5", "6", "7_8"}}));
  EXPECT_EQ(letters, (SyllableTokens{{"b", "a", "se"}, {"b", "a", "ll"}}));
  EXPECT_EQ(spelling, "baseball");

  // The hyphen takes up position 3, so "do" starts at 4, and the e before it stretches to 2_3.
  WordInfo hyphen = heard("re-do", {});
  ASSERT_TRUE(packet().need_do_align(hyphen, "r iy d uw", index, letters, spelling));
  // The hyphen joins the first part as a gap letter.
  EXPECT_EQ(index, (SyllableTokens{{"1", "2_3"}, {"4", "5"}}));
  EXPECT_EQ(letters, (SyllableTokens{{"r", "e-"}, {"d", "o"}}));
  EXPECT_EQ(spelling, "re-do");

  const struct {
    const char* name;
    const char* word;
    int code;
    const char* ref;
  } refused[] = {{"not in the word set, no hyphen, not composed", "zebra", 0, "z iy b r ax"},
                 {"no combination gives the reference", "re-do", 0, "r iy d ow"},
                 {"a part outside the dictionary", "re-zz", 0, "r iy z"}};
  for (const auto& c : refused) {
    // The spelling is set again before each refusal to show that a false result leaves it as it
    // was.
    spelling = "untouched";
    WordInfo w = heard(c.word, {});
    w.fake_pron = c.code;
    EXPECT_FALSE(packet().need_do_align(w, c.ref, index, letters, spelling)) << c.name;
    EXPECT_EQ(spelling, "untouched") << c.name;
  }
}

// A hyphenated word of many parts with several pronunciations each: the
// search stays quick and finds the combination the full enumeration finds
// first.
TEST(PronunciationMatching, ManyPartsFindTheFirstCombination) {
  dict_tool::Lexicon lexicon;
  Strings parts;
  std::string ref, word;
  // Three pronunciations for each of 12 parts make 3^12 = 531441 combinations, so a search that
  // builds them all before comparing would be slow. The choices also begin alike, so a shorter one
  // can fit the start of the reference and still be wrong later on.
  for (int i = 0; i < 12; ++i) {
    const std::string part(1, static_cast<char>('a' + i));
    lexicon[part] = {{"'k ae", "1 1"}, {"'k ae t", "1 1 1"}, {"'k ae t s", "1 1 1 1"}};
    word += (i ? "-" : "") + part;
  }
  for (int i = 0; i < 12; ++i) ref += std::string(i ? " " : "") + (i == 11 ? "k ae t s" : "k ae");
  Tables tables;
  tables.dictionary(lexicon);
  tables.build();
  SyllableTokens index, letters;
  std::string spelling;
  WordInfo w = heard(word, {});
  ASSERT_TRUE(tables.packet->need_do_align(w, ref, index, letters, spelling));
  ASSERT_EQ(index.size(), 12u);
  EXPECT_EQ(index.back().size(), 4u);  // the last part took its third pronunciation
  // The extra k cannot be placed, since each pronunciation needs an ae after its k. This makes the
  // search fail only at the very end of the reference, where trying every combination would cost
  // the most.
  EXPECT_FALSE(tables.packet->need_do_align(w, ref + " k", index, letters, spelling));
}

// With no entry to follow, the nth phone takes the nth letter. Surplus phones repeat the last
// letter, so the fourth phone of "abc" gets 3 again, and when phones run short the last one takes
// the remaining letters, 2_3. One such word is enough to give the whole sentence the
// out-of-vocabulary status.
TEST_F(SyllableAlignment, OutOfVocabularyWordsTakeLettersByPosition) {
  SentInfo s;
  s.words = {heard("abc", {"ae", "b", "k", "k"}), heard("abc", {"ae", "b"})};
  s.words[1].err_type = kErrOov;
  EXPECT_EQ(packet().align_syl(s), kErrWordOutOfVocabulary);
  // The only real syllable is a copy of the holder (whose stress reference
  // the record sets to 1).
  expect_syllables(s.words[0], {{{"ae", "b", "k", "k"}, {"1", "2", "3", "3"}, {"a", "b", "c", "c"}, "", 1, 0}});
  expect_syllables(s.words[1], {{{"ae", "b"}, {"1", "2_3"}, {"a", "bc"}, "", 1, 0}});
}

TEST_F(SyllableAlignment, DictionaryWordsTakeTheMatchingEntry) {
  SentInfo s;
  s.words = {heard("hello", {"hh", "ax", "l", "ow"}), heard("hello", {"hh", "eh", "l", "ow"})};
  EXPECT_EQ(packet().align_syl(s), kOk);
  for (const WordInfo& w : s.words) {
    // The two entries of "hello" differ only in the second phone, so its label is read back from
    // the holder and one expectation serves both words. The second syllable has offset 2 because
    // two phones precede it.
    expect_syllables(w, {{{"hh", w.syllables[0].phones[1].label}, {"1", "2"}, {"h", "e"}, "he", -1, 0},
                         {{"l", "ow"}, {"3_4", "5"}, {"ll", "o"}, "llo", 1, 2}});
    EXPECT_EQ(w.syllables[2].phones[0].stress_mark, 1);
    EXPECT_EQ(w.accent, 1);
  }
  // Aligning the same record again gives the same syllables, not a second set.
  packet().align_syl(s);
  EXPECT_EQ(s.words[0].syllables.size(), 3u);
}

TEST_F(SyllableAlignment, SClusterTurnsTheStopVoiceless) {
  const struct {
    const char* name;
    const char* word;
    const char* heard_as;  // label of the phone aligned to d
    const char* ref;
    const char* label;
  } cases[] = {{"d heard as written", "asda", "d", "t", "t"},
               {"d heard as another phone", "asda", "k", "t", "k"},
               {"stressed d is left alone", "asdb", "d", "d", "d"}};
  for (const auto& c : cases) {
    SentInfo s;
    s.words = {heard(c.word, {"ae", "s", "d", "ax"})};
    // Only what was heard changes; the reference phone stays d, so the dictionary entry still
    // matches and the word still splits. After s, an unstressed reference d becomes t, and the
    // heard label follows only if it was d as well: a heard k stays k.
    s.words[0].syllables[0].phones[2].label = c.heard_as;
    packet().align_syl(s);
    ASSERT_EQ(s.words[0].syllables.size(), 3u) << c.name;
    const PhoneInfo& d = s.words[0].syllables[2].phones[0];
    EXPECT_EQ(d.ref_label, c.ref) << c.name;
    EXPECT_EQ(d.label, c.label) << c.name;
  }
}

TEST_F(SyllableAlignment, GivenPronunciations) {
  SentInfo s;
  WordInfo about = heard("about", {"ax", "b", "aw", "t"});
  // The insert lies between the two syllables and ends up at the start of the second one. This
  // differs from correct_syllables, which leaves an insert at the boundary with the syllable
  // before it.
  about.syllables[0].phones.insert(about.syllables[0].phones.begin() + 1, inserted("hh"));
  about.ref_phoneme = "ax - 'b aw t";
  WordInfo baseball = heard("baseball", {"b", "ey", "s", "b", "ao", "l"});
  baseball.ref_phoneme = "'b ey s - ,b ao l";
  WordInfo one = heard("cat", {"k", "ae", "t"});
  one.ref_phoneme = "k ae t";
  one.raw_label = "Cat";
  WordInfo unmatched = heard("kat", {"k", "ae", "t"});
  // A bar separates alternatives. The first has aa where the word has ae, and the second has four
  // phones instead of three, so neither fits and the first is used for its sizes alone: one phone,
  // then two.
  unmatched.ref_phoneme = "k - aa t|k ae ae t";
  s.words = {about, baseball, one, unmatched};
  packet().align_syl(s);
  // Not in the word set: the token split alone, no letters.
  expect_syllables(s.words[0], {{{"ax"}, {""}, {""}, "", -1, 0},
                                {{"hh", "b", "aw", "t"}, {"", "", "", ""}, {"", "", "", ""}, "", 1, 0}});
  // A dictionary word: rebuilt with letters and stress from the pronunciation.
  expect_syllables(s.words[1], {{{"b", "ey", "s"}, {"1", "2", "3_4"}, {"b", "a", "se"}, "base", 1, 0},
                                {{"b", "ao", "l"}, {"5", "6", "7_8"}, {"b", "a", "ll"}, "ball", 2, 3}});
  EXPECT_EQ(s.words[1].syllables[1].phones[0].stress_mark, 1);
  EXPECT_EQ(s.words[1].syllables[2].phones[0].stress_mark, 2);
  // One syllable: its spelling is the written form.
  ASSERT_EQ(s.words[2].syllables.size(), 2u);
  EXPECT_EQ(s.words[2].syllables[1].spell, "Cat");
  // No alternative matches: the first one splits the phones.
  ASSERT_EQ(s.words[3].syllables.size(), 3u);
  EXPECT_EQ(s.words[3].syllables[2].phones.size(), 2u);
}

TEST_F(SyllableAlignment, DictionaryDataThatDoesNotFitLeavesTheWord) {
  SentInfo s;
  // "cot" has three letters but an index of 5, and "cut" has three phones but two indexes. The
  // first keeps index 5 in phid while its letter is cut to t; for the second, the third phone
  // starts over at index 1.
  s.words = {heard("cot", {"k", "aa", "t"}), heard("cut", {"k", "ah", "t"})};
  packet().align_syl(s);
  // A letter index past the word is cut to its last letter and logged.
  expect_syllables(s.words[0], {{{"k", "aa", "t"}, {"1", "2", "5"}, {"c", "o", "t"}, "", -1, 0}});
  EXPECT_EQ(count_lines(tables.logs.err_lines(), "[post::align_syl] dict word cot, dict : 1 2 5 OOB"), 1);
  // Too few letter indexes for the phone ranges: the range split leaves the
  // word; the matching entry then splits it, its indexes taken in turn.
  // Its spellings ("cutc") differ from the word, so the spelling is cut at
  // the last index, 1.
  expect_syllables(s.words[1], {{{"k", "ah", "t"}, {"1", "2_3", "1"}, {"c", "ut", "c"}, "c", 1, 0}});
}

TEST(SyllableAlignmentLanguages, MandarinStringsAndOtherLanguagesUntouched) {
  Tables zh("zh-cmn-Hans-CN");
  zh.build();
  SentInfo s;
  WordInfo w = testkit::zh_word("你", "ni", 3, {phone("n", 0, 5, 80), phone("i", 5, 10, 80)}, 80);
  // The insert has no place in either Mandarin string: both hold n and i alone, and the reference
  // string adds the tone number to its last phone.
  w.syllables[0].phones.push_back(inserted("a"));
  s.words = {w};
  EXPECT_EQ(zh.packet->align_syl(s), kOk);
  EXPECT_EQ(s.words[0].chn_label, "n i");
  EXPECT_EQ(s.words[0].chn_ref_label, "n i3");

  Tables ja("ja-JP");
  ja.build();
  SentInfo other;
  other.words = {heard("abc", {"a", "b"})};
  EXPECT_EQ(ja.packet->align_syl(other), kOk);
  // Only the holder is left and its phones have no letter index, so the word passed through
  // without being split.
  EXPECT_EQ(other.words[0].syllables.size(), 1u);
  EXPECT_TRUE(other.words[0].syllables[0].phones[0].phid.empty());
}

}  // namespace
}  // namespace pev

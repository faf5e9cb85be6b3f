// The reference check on hand-made word lists.
#include <fstream>

#include "testkit/en_test_fixture.h"

#include "tools/common/status.h"

namespace pev {
namespace pre {
namespace {

using testing_en::resources;

std::vector<pev::WordInfo> words_of(const std::vector<std::string>& labels) {
  std::vector<pev::WordInfo> words;
  for (const auto& l : labels) {
    pev::WordInfo w;
    w.label = l;
    w.raw_text = l;
    words.push_back(w);
  }
  return words;
}

// Phones of a dictionary word, as the check combines them.
std::vector<std::string> phones_of(const std::string& word) {
  std::vector<pev::syllable> variants;
  std::vector<std::string> out;
  if (resources().dict.get_syllable(variants, word)) {
    for (const auto& v : variants) out.push_back(v.phones);
  }
  return out;
}

int check(std::vector<pev::WordInfo>& words, const std::string& mode) {
  return resources().pre->check(words, mode, &resources().dict);
}

TEST(EnCheck, EmptyListInEveryMode) {
  for (const char* mode : {"phoneme", "word", "sentence", "chapter", "recite"}) {
    std::vector<pev::WordInfo> words;
    EXPECT_EQ(check(words, mode), pev::kErrNotReady) << mode;
  }
}

TEST(EnCheck, PhonemeModeReplacesNonPhones) {
  auto words = words_of({"aa", "xyz"});
  ASSERT_EQ(check(words, "phoneme"), 0);
  EXPECT_EQ(words[0].label, "aa");
  EXPECT_EQ(words[0].err_type, 0);
  EXPECT_EQ(words[1].label, "s");
  EXPECT_EQ(words[1].raw_text, "s");
  EXPECT_EQ(words[1].backup_text, "xyz");
  EXPECT_EQ(words[1].err_type, 5);
  EXPECT_TRUE(words[1].oov);

  auto only_bad = words_of({"xyz"});
  EXPECT_EQ(check(only_bad, "phoneme"), pev::kErrAllOov);
}

TEST(EnCheck, CompoundOfTwoDictionaryWords) {
  auto words = words_of({"toothbrush", "hello"});
  ASSERT_EQ(check(words, "word"), 0);
  const EnPreProcess& pre = *resources().pre;
  EXPECT_EQ(words[0].ref_phoneme, pre.generate_refphoneme({phones_of("tooth"), phones_of("brush")}));
  EXPECT_EQ(words[0].fake_pron, 3);
  EXPECT_EQ(words[0].err_type, 0);
  EXPECT_FALSE(words[0].oov);
  EXPECT_EQ(words[1].fake_pron, 0);  // a headword is left alone
  EXPECT_TRUE(words[1].ref_phoneme.empty());
}

TEST(EnCheck, CommonWordSplitWinsOverLongerLeftHalf) {
  // "ant"+"hill" has the longer left half, "an"+"thill" are common words.
  auto words = words_of({"anthill"});
  ASSERT_EQ(check(words, "word"), 0);
  const EnPreProcess& pre = *resources().pre;
  EXPECT_EQ(words[0].ref_phoneme, pre.generate_refphoneme({phones_of("an"), phones_of("thill")}));
}

TEST(EnCheck, WordsThatAreNeverCompounds) {
  // A digit, a hyphen, a non-ASCII letter, or fewer than three letters.
  for (const char* label : {"tooth3brush", "tooth-brush", "toothbrushé", "aa"}) {
    auto words = words_of({label, "hello"});
    ASSERT_EQ(check(words, "word"), 0) << label;
    EXPECT_NE(words[0].fake_pron, 3) << label;
  }
}

TEST(EnCheck, CliticOnAHeadwordHasPhonesAndIsNotOov) {
  auto words = words_of({"tom's"});
  words[0].abbreviations_index = 0;
  ASSERT_EQ(check(words, "sentence"), 0);
  std::string expected;
  for (const auto& p : phones_of("tom")) expected += (expected.empty() ? "" : "|") + p + " z";
  EXPECT_EQ(words[0].ref_phoneme, expected);
  EXPECT_EQ(words[0].err_type, 0);
  EXPECT_FALSE(words[0].oov);
  EXPECT_EQ(words[0].fake_pron, 0);
}

TEST(EnCheck, PossessiveIsItsStemFollowedByTheClitic) {
  // Full dictionaries list "'s" (said "eh s", as the letter) and "s" as
  // headwords. A possessive the dictionary lacks is its stem followed by
  // the clitic's sound, never the stem and the headword "'s": " s" after a
  // voiceless consonant, " ih z" after a sibilant.
  const std::string word_list = ::testing::TempDir() + "possessive_words.txt";
  const std::string dict_file = ::testing::TempDir() + "possessive_dict.txt";
  std::ofstream(word_list) << "'S  EH1 S\nS  EH1 S\nLAPTOP  L AE1 P T AA2 P\nTOOTH  T UW1 TH\nBRUSH  B R AH1 SH\n";
  pev::dict_tool::BuildOptions options;
  pev::dict_tool::BuildReport report;
  ASSERT_EQ(pev::dict_tool::build_dictionary(word_list, dict_file, options, report), 0);
  testing_en::EnResources r(::testing::TempDir(), dict_file);
  ASSERT_TRUE(r.dict_ok);
  auto phones = [&](const std::string& w) {
    std::vector<pev::syllable> variants;
    EXPECT_TRUE(r.dict.get_syllable(variants, w)) << w;
    return variants.empty() ? std::string() : variants[0].phones;
  };
  struct Case {
    std::string text;
    std::string ref_phoneme;
    int fake_pron;  // 0 stem from the dictionary, 3 stem of two words, 1 sub-word units
  };
  const std::vector<Case> cases = {
      {"laptop's", phones("laptop") + " s", 0},
      {"toothbrush's", phones("tooth") + " " + phones("brush") + " ih z", 3},
      // zz@@ and qux are units of the pre-BPE table of the test data.
      {"zzqux's", "z z k w ax k s ih z", 1},
  };
  for (const auto& c : cases) {
    std::vector<pev::WordInfo> words;
    ASSERT_EQ(r.pre->process(words, c.text, "sentence", &r.dict, {}, {}, "CMU", 1), 0) << c.text;
    ASSERT_EQ(words.size(), 1u) << c.text;
    EXPECT_EQ(words[0].abbreviations_index, 0) << c.text;
    EXPECT_EQ(words[0].ref_phoneme, c.ref_phoneme) << c.text;
    EXPECT_EQ(words[0].fake_pron, c.fake_pron) << c.text;
    EXPECT_EQ(words[0].err_type, 0) << c.text;
  }
}

TEST(EnCheck, SubWordUnits) {
  auto words = words_of({"zzqux", "blorp", "hello"});
  ASSERT_EQ(check(words, "word"), 0);
  // zz@@ and qux are units with table entries.
  EXPECT_EQ(words[0].ref_phoneme, "z z k w ax k s");
  EXPECT_EQ(words[0].fake_pron, 1);
  EXPECT_EQ(words[0].err_type, 0);
  EXPECT_TRUE(words[0].oov);
  EXPECT_TRUE(words[1].ref_phoneme.empty());
  EXPECT_EQ(words[1].fake_pron, 2);
  EXPECT_EQ(words[1].err_type, 5);
  EXPECT_TRUE(words[1].oov);
}

// The check marks exactly the words it leaves without reference phones
// (the recogniser builds no hot words for them); a mark from an earlier
// check is judged anew.
TEST(EnCheck, WordsWithoutPhonesAreMarked) {
  auto words = words_of({"zzqux", "blorp", "hello"});
  ASSERT_FALSE(phones_of("hello").empty());
  words[2].ref_phoneme = phones_of("hello").front();  // as parsing leaves a dictionary word
  words[2].no_ref_phones = true;
  ASSERT_EQ(check(words, "word"), 0);
  EXPECT_FALSE(words[0].no_ref_phones);  // sub-word phones
  EXPECT_TRUE(words[1].no_ref_phones);   // no phones at all
  EXPECT_FALSE(words[2].no_ref_phones);
}

TEST(EnCheck, AllUnknownWords) {
  auto words = words_of({"blorp", "glorp"});
  EXPECT_EQ(check(words, "sentence"), pev::kErrAllOov);
}

TEST(EnCheck, FinalToneOfSentenceModes) {
  struct Case {
    std::vector<std::string> labels;
    std::string mode;
    int tone;
  };
  const std::vector<Case> cases = {
      {{"hello", "world"}, "sentence", 1},
      {{"hello", "world"}, "sentencecheck", 1},
      {{"hello", "world"}, "word", -1},
      {{"hello", "blorp"}, "sentence", -1},
  };
  for (const auto& c : cases) {
    auto words = words_of(c.labels);
    ASSERT_EQ(check(words, c.mode), 0);
    EXPECT_EQ(words.back().tone.reference, c.tone) << c.mode << " " << c.labels.back();
  }
  auto falling = words_of({"hello", "world"});
  falling.back().tone.reference = 0;
  ASSERT_EQ(check(falling, "sentence"), 0);
  EXPECT_EQ(falling.back().tone.reference, 0);
}

}  // namespace
}  // namespace pre
}  // namespace pev

/*
 * Checks the English dictionary builder in two stages: first its conversion steps on literal
 * input, then complete dictionaries that are written to the temporary directory and read back
 * through ZipDict. The round-trip tests share a fixture whose build() has to run before its report
 * or dictionary is used. Two tests go further than lookups: one reads the raw lines of the file to
 * check their hash order, and one builds from an in-memory list holding two words with equal
 * hashes.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pev/dict/zipdict.h"
#include "testkit/dict_builder.h"

namespace {

using pev::dict_tool::BuildOptions;
using pev::dict_tool::BuildReport;
using pev::dict_tool::Pronunciation;

// Splits on runs of whitespace. Empty text gives an empty vector, which the tests below use as a
// pronunciation without phones.
std::vector<std::string> tokens(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  std::string t;
  while (in >> t) out.push_back(t);
  return out;
}

// Without PEV_SOURCE_DIR the path is relative, so the tests then have to run three directory
// levels below the one that holds server/.
std::string fixture_path() {
  const char* src = std::getenv("PEV_SOURCE_DIR");
  return std::string(src ? src : "../../..") + "/server/src/testkit/tests/words.txt";
}

// One row of the conversion table: the input phones, the two options that change the result, and
// the expected string with its stress marks and syllable boundaries.
struct ConvertCase {
  const char* arpabet;
  bool merge_clusters;
  bool rhotic;
  const char* expected;
};

TEST(DictBuilderConvert, SyllablesStressAndPhoneMapping) {
  const ConvertCase cases[] = {
      {"HH AH0 L OW1", true, true, "hh ax - 'l ow"},  // schwa, stress on the onset of its syllable
      {"K AE1 T", true, true, "'k ae t"},             // one syllable keeps its mark
      {"T R IY1", true, true, "'tr iy"},              // onset t+r joined
      {"T R IY1", false, true, "'t r iy"},
      {"K AE1 T S", true, true, "'k ae ts"},  // coda t+s joined
      {"B EH1 D Z", true, true, "'b eh dz"},
      {"HH IY1 R", true, true, "'hh ir"},  // coda r joins the vowel
      {"HH IY1 R", true, false, "'hh iy r"},
      {"V EH1 R IY0", true, true, "'v eh - r iy"},  // r opening the next syllable stays r
      {"F EH1 R L IY0", true, true, "'f ar - l iy"},
      {"P UH1 R", true, true, "'p ur"},
      {"EH1 K S T R AH0", true, true, "'eh k - s tr ax"},  // maximal legal onset s t r
      {"AH0 B AW1 T", true, true, "ax - 'b aw t"},
      {"T AH0 M EY1 T OW2", true, true, "t ax - 'm ey - ,t ow"},  // secondary stress
      {"N AH1 TH IH0 NG", true, true, "'n ah - th ih ng"},        // ng never opens a syllable
      {"S T R IY1 T", true, true, "'s tr iy t"},
  };
  for (const auto& c : cases) {
    BuildOptions options;
    options.merge_clusters = c.merge_clusters;
    options.rhotic_vowels = c.rhotic;
    Pronunciation p;
    std::string error;
    // ASSERT rather than EXPECT: after a failed conversion there is no result worth comparing, so
    // the test stops at that row.
    ASSERT_TRUE(pev::dict_tool::convert_arpabet(tokens(c.arpabet), options, p, error)) << c.arpabet << " " << error;
    EXPECT_EQ(p.phones, c.expected) << c.arpabet;
    // The plain list is the string without marks and boundaries.
    std::string plain;
    // Derives the plain phones from the expected string, so the table states each result once: "ax
    // - 'b aw t" loses the boundary and the stress mark and becomes "ax b aw t".
    for (const auto& t : tokens(c.expected)) {
      if (t == "-") continue;
      plain += (plain.empty() ? "" : " ") + (t[0] == '\'' || t[0] == ',' ? t.substr(1) : t);
    }
    std::string joined;
    for (const auto& t : p.plain) joined += (joined.empty() ? "" : " ") + t;
    EXPECT_EQ(joined, plain) << c.arpabet;
  }
}

TEST(DictBuilderConvert, RejectsUnknownPhonesAndEmptyPronunciations) {
  // The rows cover an unknown phone (Q), a stress digit outside the accepted ones (IY3), a digit
  // on a consonant (T5) and no phones. Each has to fail and also leave an error text.
  for (const char* bad : {"K Q T", "IY3", "K AE1 T5", ""}) {
    Pronunciation p;
    std::string error;
    EXPECT_FALSE(pev::dict_tool::convert_arpabet(tokens(bad), BuildOptions(), p, error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
}

// The result has one entry per phone, giving 1-based letter positions; a_b is a run of letters. In
// "knight", n takes 1_2 (kn), ay takes 3_5 (igh) and t takes 6. A position may repeat when one
// letter spells two phones, as x does in "box". An empty word still gives its phone position 1,
// and no phones give no entries.
TEST(DictBuilderSpelling, AlignsLettersWithPhones) {
  const struct {
    const char* word;
    const char* phones;
    const char* expected;
  } cases[] = {
      {"cat", "k ae t", "1 2 3"},           {"box", "b aa k s", "1 2 3 3"},  // x spells two phones
      {"knight", "n ay t", "1_2 3_5 6"},                                     // silent k and gh
      {"use", "y uw z", "1 1 2_3"},                                          // u spells y uw, the final e is silent
      {"hello", "hh ax l ow", "1 2 3_4 5"}, {"through", "th r uw", "1_2 3 4_7"}, {"", "ax", "1"}, {"a", "", ""},
  };
  for (const auto& c : cases) {
    std::string got;
    for (const auto& t : pev::dict_tool::align_spelling(c.word, tokens(c.phones))) got += (got.empty() ? "" : " ") + t;
    EXPECT_EQ(got, c.expected) << c.word;
  }
}

TEST(DictBuilderSpelling, EveryLetterIsCoveredInOrder) {
  // Far more letters than one phone's run can hold: the last phone takes the rest.
  const auto t = pev::dict_tool::align_spelling("aaaaaaaaaaaa", {"ax"});
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0], "1_12");
}

TEST(DictBuilderWords, HeadwordsAreLowerCaseWithoutVariantNumbers) {
  // Only a number in parentheses counts as a variant suffix, so "(2)" is dropped while "(Y)" stays
  // part of the word.
  EXPECT_EQ(pev::dict_tool::headword_of("HELLO(2)"), "hello");
  EXPECT_EQ(pev::dict_tool::headword_of("A"), "a");
  EXPECT_EQ(pev::dict_tool::headword_of("'BOUT"), "'bout");
  EXPECT_EQ(pev::dict_tool::headword_of("X(Y)"), "x(y)");
  // The literal is split because a hex escape takes as many hex digits as follow: "\x01b" would be
  // one character, not a control character and a b. The control character makes the whole headword
  // empty.
  EXPECT_EQ(pev::dict_tool::headword_of(std::string("a\x01"
                                                    "b")),
            "");
}

// Builds a dictionary from the word list fixture and loads it with the ordinary reader, so a test
// sees what a lookup would return.
class DictRoundTrip : public ::testing::Test {
 protected:
  // Returns void because the ASSERT macros leave the enclosing function with a plain return. Each
  // call writes to the same path, replacing the file of an earlier test.
  void build(const BuildOptions& options) {
    path_ = ::testing::TempDir() + "pev_dict_round_trip.txt";
    ASSERT_EQ(pev::dict_tool::build_dictionary(fixture_path(), path_, options, report_), 0);
    ASSERT_EQ(dict_.init(path_), 0);
  }
  std::string path_;
  BuildReport report_;
  pev::dict::ZipDict dict_;
};

TEST_F(DictRoundTrip, LookupsGiveTheConvertedPronunciationsInInputOrder) {
  build(BuildOptions());
  EXPECT_EQ(report_.words, 12u);
  // A repeated pronunciation is counted but not stored, which is why "hello" has two variants
  // below and not three.
  EXPECT_EQ(report_.duplicates, 1u);  // HELLO(3) repeats HELLO
  EXPECT_EQ(report_.skipped, 1u);     // BROKEN holds an unknown phone
  EXPECT_FALSE(dict_.find("broken"));

  const struct {
    const char* word;
    std::vector<std::pair<std::string, std::string>> variants;  // phones, spelling
  } cases[] = {
      {"hello", {{"hh ax - 'l ow", "1 2 3_4 5"}, {"hh eh - 'l ow", "1 2 3_4 5"}}},
      {"a", {{"ax", "1"}, {"'ey", "1"}}},
      {"box", {{"'b aa k s", "1 2 3 3"}}},
      {"tomato", {{"t ax - 'm ey - ,t ow", "1 2 3 4 5 6"}, {"t ax - 'm aa - ,t ow", "1 2 3 4 5 6"}}},
      {"spieth", {{"'s p iy th", "1 2 3_4 5_6"}}},  // trailing comment ignored
  };
  for (const auto& c : cases) {
    std::vector<pev::syllable> got;
    ASSERT_TRUE(dict_.get_syllable(got, c.word)) << c.word;
    // The sizes must match before the loop indexes the expected variants by position.
    ASSERT_EQ(got.size(), c.variants.size()) << c.word;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].phones, c.variants[i].first) << c.word;
      EXPECT_EQ(got[i].spelling, c.variants[i].second) << c.word;
      EXPECT_EQ(got[i].accent, 0) << c.word;
    }
  }
}

TEST_F(DictRoundTrip, AccentTagAndInfoLineAreWritten) {
  BuildOptions options;
  options.accent = 1;
  options.info = "fixture dictionary";
  build(options);
  EXPECT_EQ(dict_.get_info(), "fixture dictionary");
  std::vector<pev::syllable> got;
  ASSERT_TRUE(dict_.get_syllable(got, "use"));
  // "use" has two variants, so the loop shows that the accent reaches more than the first one.
  ASSERT_EQ(got.size(), 2u);
  for (const auto& v : got) EXPECT_EQ(v.accent, 1);
}

TEST_F(DictRoundTrip, WordLinesAreInAscendingHashOrder) {
  build(BuildOptions());
  std::ifstream in(path_);
  std::string line;
  // Four lines come before the first word line; the ordering check starts after them.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(static_cast<bool>(std::getline(in, line)));
  uint32_t previous = 0;
  size_t lines = 0;
  while (std::getline(in, line)) {
    const std::string head = line.substr(0, line.find('\t'));
    const uint32_t h = pev::dict::headword_hash(head);
    // The first word has no predecessor, and comparing it with the initial 0 would wrongly fail a
    // hash of 0. The comparison is strict, so two lines with the same hash fail as well.
    if (lines > 0) {
      EXPECT_LT(previous, h) << head;
    }
    previous = h;
    ++lines;
  }
  EXPECT_EQ(lines, 12u);
}

TEST(DictBuilderCollisions, CollidingHeadwordsKeepTheirOwnPronunciations) {
  // These two words have the same 32-bit hash.
  ASSERT_EQ(pev::dict::headword_hash("glbvs"), pev::dict::headword_hash("yacxa"));
  std::istringstream list("YACXA  Y AE1 K\nGLBVS  G L IH1 B\nGLBVS(2)  G L AA1 B\n");
  pev::dict_tool::Lexicon lexicon;
  BuildReport report;
  pev::dict_tool::read_word_list(list, BuildOptions(), lexicon, report);
  const std::string path = ::testing::TempDir() + "pev_dict_collision.txt";
  {
    // The inner scope closes the stream, so the data is flushed to disk before the dictionary is
    // opened.
    std::ofstream out(path, std::ios::binary);
    ASSERT_EQ(pev::dict_tool::write_dictionary(out, lexicon, BuildOptions(), report), 0);
  }
  // Two words sharing one hash count as one collision; the second variant of GLBVS adds none.
  EXPECT_EQ(report.hash_collisions, 1u);
  pev::dict::ZipDict dict;
  ASSERT_EQ(dict.init(path), 0);
  const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
      {"glbvs", {"'g l ih b", "'g l aa b"}},
      {"yacxa", {"'y ae k"}},
  };
  // Both words must be found under the shared hash without receiving the other's phones, and the
  // two variants of "glbvs" must keep their input order.
  for (const auto& word : expected) {
    std::vector<pev::syllable> got;
    ASSERT_TRUE(dict.get_syllable(got, word.first));
    std::vector<std::string> phones;
    for (const auto& v : got) phones.push_back(v.phones);
    EXPECT_EQ(phones, word.second) << word.first;
  }
}

// The output path is writable, so the error code can be traced to the input.
TEST(DictBuilderFiles, MissingInputIsReported) {
  BuildReport report;
  EXPECT_EQ(pev::dict_tool::build_dictionary("/nonexistent/words.txt", ::testing::TempDir() + "x.txt", BuildOptions(),
                                             report),
            pev::kErrFileMissing);
}

}  // namespace

// The score adjustment tables: line rules of the three readers and the
// messages of the file loaders.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "recogniser/driver/score_tables.h"
#include "recogniser/driver/tests/scripted.h"

namespace d2azer {
namespace {

using scripted::CapturedLog;

// Sends literal text through read_table_lines, so the parser tests below work on numbered lines
// rather than on hand-built TableLine values.
std::vector<TableLine> lines_of(const std::string& text) {
  std::istringstream in(text);
  return read_table_lines(in);
}

// Binary mode keeps the bytes exactly as given, with no newline translation. The stream is a
// temporary that closes at the end of its statement, so the text is flushed before a loader opens
// the returned path.
std::string write_file(const std::string& name, const std::string& text) {
  const std::string path = ::testing::TempDir() + name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

TEST(TableLines, TrimmedAndNumberedWithoutEmptyLines) {
  const auto lines = lines_of(" ah\tax\t0.8 \r\n\n\t\nih\tiy\t0.7");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].number, 1u);
  EXPECT_EQ(lines[0].text, "ah\tax\t0.8");
  EXPECT_EQ(lines[1].number, 4u);
  EXPECT_EQ(lines[1].text, "ih\tiy\t0.7");
}

// The result is the number of characters used, and 0 means no number at the start. An exponent
// counts when digits follow it: "1e2x" uses 3 characters and gives 100, while "1e" uses 1 and
// gives 1. Leading blanks are not skipped, and "0x10" stops after its zero.
TEST(LeadingDecimal, Table) {
  const struct {
    const char* text;
    size_t length;
    float value;
  } cases[] = {
      {"0.8", 3, 0.8f},    {"-0.3", 4, -0.3f}, {"+2", 2, 2.0f},     {".5", 2, 0.5f},  {"5.", 2, 5.0f},
      {"1e2x", 3, 100.0f}, {"1e", 1, 1.0f},    {"0.4abc", 3, 0.4f}, {"abc", 0, 0.0f}, {"-", 0, 0.0f},
      {".", 0, 0.0f},      {"-.e3", 0, 0.0f},  {"", 0, 0.0f},       {" 1", 0, 0.0f},  {"0x10", 1, 0.0f},
  };
  for (const auto& c : cases) {
    // Starting from -99 proves that the value is written even when nothing is read; a start value
    // of 0 would hide a missing write in the zero-length cases.
    float v = -99.0f;
    EXPECT_EQ(leading_decimal(c.text, v), c.length) << c.text;
    EXPECT_FLOAT_EQ(v, c.value) << c.text;
  }
}

TEST(CtcWeights, ThreeFieldLinesLaterPairsOverwrite) {
  std::vector<std::pair<size_t, std::string>> bad;
  CtcWeightTable t;
  parse_ctc_weights(lines_of("ah\tax\t0.8\nih\tiy\t0.7\nah\tax\t0.9\nah\tax\n"
                             "ah\tax\t0.1\textra\nah\t\tax\t0.25\nae\teh\tx0.5\nae\teh\tnan\n"),
                    t, [&bad](size_t line, const std::string& why) { bad.emplace_back(line, why); });
  ASSERT_EQ(t.count("ah"), 1u);
  // Line 6's empty field is dropped before counting: a third entry of ah/ax.
  EXPECT_FLOAT_EQ(t["ah"]["ax"], 0.25f);
  EXPECT_FLOAT_EQ(t["ih"]["iy"], 0.7f);
  // A rejected weight must not leave an empty outer entry behind, so the key is absent altogether.
  // This check uses count because indexing the map would create the key.
  EXPECT_EQ(t.count("ae"), 0u);
  // Only the weights that are not numbers are reported, each with its line.
  ASSERT_EQ(bad.size(), 2u);
  EXPECT_EQ(bad[0].first, 7u);
  EXPECT_EQ(bad[1].first, 8u);
  // The reason quotes the offending field, which lets a reader find it in the table.
  EXPECT_NE(bad[0].second.find("x0.5"), std::string::npos);
}

TEST(SimilarPhones, OneEntryPerLineInFileOrder) {
  SimilarPhoneTable t;
  parse_similar_phones(lines_of("ah\tax\t0.8\nah\taa\t0.5\nah\tax\t0.3\ner\n"), t, nullptr);
  ASSERT_EQ(t["ah"].size(), 3u);
  EXPECT_FLOAT_EQ(t["ah"][0].at("ax"), 0.8f);
  EXPECT_FLOAT_EQ(t["ah"][1].at("aa"), 0.5f);
  EXPECT_FLOAT_EQ(t["ah"][2].at("ax"), 0.3f);
  EXPECT_EQ(t.count("er"), 0u);
}

TEST(ForceScores, FieldsTidiedAndScoresReadFromTheirStart) {
  ForceScoreTable t;
  parse_force_scores(lines_of("water\tw ao t er\tw ao d er\t-0.3\n"
                              "better\t b eh t  er \tb eh d   er\t0.4x\n"
                              "water\tw ao t er\tw aa t er\tabc\n"
                              "water\tw ao t er\n"
                              "big\tb ih g\tb ih k\t1e999\n"),
                     t);
  // Of the four "water" lines the two-field one is dropped. The one scored "abc" stays, with score
  // 0, so an unreadable score does not remove an entry here as it does in the weight table.
  ASSERT_EQ(t["water"].size(), 2u);
  EXPECT_EQ(t["water"][0].ref_phones, "w ao t er");
  EXPECT_EQ(t["water"][0].rec_phones, "w ao d er");
  EXPECT_FLOAT_EQ(t["water"][0].score, -0.3f);
  EXPECT_FLOAT_EQ(t["water"][1].score, 0.0f);  // no number at the start
  ASSERT_EQ(t["better"].size(), 1u);
  // The field began with a blank, ended with one and had two blanks before "er"; the outer ones
  // are trimmed and the inner pair becomes one.
  EXPECT_EQ(t["better"][0].ref_phones, "b eh t er");
  // One pass of double-blank replacement: three blanks leave two.
  EXPECT_EQ(t["better"][0].rec_phones, "b eh d  er");
  EXPECT_FLOAT_EQ(t["better"][0].score, 0.4f);
  EXPECT_FLOAT_EQ(t["big"][0].score, 0.0f);  // too large for a float
}

// All loaders write to one captured log, and the final comparison covers its whole text.
// Reordering the calls or adding a message therefore changes the expected string.
TEST(TableFiles, MissingEmptyAndMalformedFilesAreLoggedByPath) {
  CapturedLog err("tables");
  // This file exists but holds only blank lines, so it yields no table lines and gets the same
  // message as a file that cannot be opened.
  const std::string empty = write_file("empty_table.txt", "\n \n\t\n");
  const std::string missing = ::testing::TempDir() + "no_such_table.txt";
  const std::string malformed = write_file("malformed_table.txt", "ah\tax\t0.8\nah\tih\tlow\n");

  CtcWeightTable weights;
  load_asr_ctc_weight_file("", weights, err.logger);
  EXPECT_EQ(err.text.str(), "");  // no path: no table, no message
  load_asr_ctc_weight_file(missing, weights, err.logger);
  load_asr_ctc_weight_file(empty, weights, err.logger);
  SimilarPhoneTable similar;
  load_asr_er_ctc_weight_file(missing, similar, err.logger);
  ForceScoreTable forced;
  load_word_phone_force_score_file(missing, forced, err.logger);
  load_asr_ctc_weight_file(malformed, weights, err.logger);

  const std::string expected = "[post::load_asr_ctc_weight_file] error open file : " + missing + "\n" +
                               "[post::load_asr_ctc_weight_file] error open file : " + empty + "\n" +
                               "[post::load_asr_er_ctc_weight_file] error open file : " + missing + "\n" +
                               "[post::load_word_phone_force_score_file] error open file : " + missing + "\n" +
                               "[post::load_asr_ctc_weight_file] " + malformed +
                               " line 2 skipped: weight is not a number: low\n";
  EXPECT_EQ(err.text.str(), expected);
  EXPECT_TRUE(similar.empty());
  EXPECT_TRUE(forced.empty());
  ASSERT_EQ(weights.size(), 1u);
  EXPECT_EQ(weights["ah"].size(), 1u);
}

}  // namespace
}  // namespace d2azer

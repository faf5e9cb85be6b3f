// Scoring table files: accepted and skipped lines per format, and what the
// packet loads, logs and creates per language.
#include <gtest/gtest.h>

#include "postprocess/scoring/table_files.h"
#include "postprocess/scoring/tests/scoring_fixture.h"

namespace pev {
namespace {

using scoring_test::count_lines;
using scoring_test::Tables;
using scoring_test::without_detector_lines;

// Blanks, TABs and carriage returns go from both ends of a line, while the TAB inside "a\tb" stays
// as a separator. With the second argument true, lines that are empty after trimming are kept, so
// positions match the file; the final newline adds no extra entry.
TEST(TableLines, TrimsDropsEmptyAndReadsNothingFromAMissingFile) {
  Tables s;
  const std::string path = s.write("lines.txt", "  a\tb \r\n\n \t\r\nc\n");
  EXPECT_EQ(tables::read_table_lines(path), (std::vector<std::string>{"a\tb", "c"}));
  EXPECT_EQ(tables::read_table_lines(path, true), (std::vector<std::string>{"a\tb", "", "", "c"}));
  EXPECT_TRUE(tables::read_table_lines(s.write("empty.txt", "")).empty());
  EXPECT_TRUE(tables::read_table_lines("/nonexistent/table.txt").empty());
}

// Text after the number is ignored and blanks before it are allowed, but a field that starts with
// no number is refused. So is a value outside the type's range: 1e99 does not fit a float, nor
// 99999999999 an int.
TEST(TableLines, NumbersTakeTheLeadingNumberOrSkipTheLine) {
  const struct {
    const char* field;
    bool ok;
    float value;
  } cases[] = {{"-2.5", true, -2.5f}, {"0.08abc", true, 0.08f}, {"abc", false, 0},
               {"", false, 0},        {"1e99", false, 0},       {"  3", true, 3.0f}};
  for (const auto& c : cases) {
    float v = 0.0f;
    // The value is compared only after a success, so these cases promise nothing about what a
    // refused field leaves in the output.
    EXPECT_EQ(tables::leading_float(c.field, v), c.ok) << c.field;
    if (c.ok) EXPECT_FLOAT_EQ(v, c.value) << c.field;
  }
  int i = 0;
  EXPECT_TRUE(tables::leading_int("-1x", i));
  EXPECT_EQ(i, -1);
  EXPECT_FALSE(tables::leading_int("x1", i));
  EXPECT_FALSE(tables::leading_int("99999999999", i));
}

TEST(TableFormats, GopLinesOfTwoTabFields) {
  Tables s;
  tables::GopTable t;
  // A line needs exactly two fields once empty ones are dropped, and a malformed line is skipped
  // without failing the load. Of the seven lines three keys remain, because "aa" appears twice and
  // its later value, -1.0, wins.
  ASSERT_TRUE(tables::load_gop_table(s.write("gop.txt",
                                             "aa\t\t-2.0\n"     // two TABs: two fields
                                             "ae -2.0\n"        // a blank is no separator: one field
                                             "ah\t-1\textra\n"  // three fields
                                             "ao\tabc\n"        // no number
                                             "ax\t-3.5x\n"      // leading number taken
                                             "\taw\t-0.5\t\n"   // separators at the ends give no field
                                             "aa\t-1.0\n"),     // repeated key: last line
                                     t));
  EXPECT_EQ(t, (tables::GopTable{{"aa", -1.0f}, {"ax", -3.5f}, {"aw", -0.5f}}));
  // A file with nothing but blank lines counts as having no lines and gives false, just as an
  // empty one would.
  EXPECT_FALSE(tables::load_gop_table(s.write("blank.txt", "\n  \n"), t));
}

TEST(TableFormats, WeightLinesOfThreeTabFields) {
  Tables s;
  tables::WeightTable t;
  // The field count must be exactly three: "world" has two and "x" has four, so both are dropped.
  // The blanks around the "good" line are trimmed before it is split.
  ASSERT_TRUE(
      tables::load_weight_table(s.write("w.txt", "hello\t60\t0.5\nworld\t60\n  good\t70\t0.3  \nx\t1\t2\t3\n"), t));
  EXPECT_EQ(t, (tables::WeightTable{{"hello", {60.0f, 0.5f}}, {"good", {70.0f, 0.3f}}}));
}

TEST(TableFormats, DurationLinesOfThreeOrMoreBlankFields) {
  Tables s;
  PhoneDurationTable t;
  // Here blanks separate the fields and a run of them counts as one, so the "ao" line is valid. A
  // TAB does not separate, which makes the "ah" line a single field. Further fields after the
  // variance are ignored, unlike in the weight table.
  ASSERT_TRUE(tables::load_duration_table(
      s.write("d.txt", "aa 0.08 0.0009 extra\nae 0.08\nah\t0.08\t0.0009\nao  0.1   0.002\n"), t));
  ASSERT_EQ(t.size(), 2u);
  EXPECT_FLOAT_EQ(t.at("aa").mean, 0.08f);
  EXPECT_FLOAT_EQ(t.at("aa").variance, 0.0009f);
  EXPECT_FLOAT_EQ(t.at("ao").mean, 0.1f);
  EXPECT_FLOAT_EQ(t.at("ao").variance, 0.002f);
}

TEST(TableFormats, ToneGopIndexesInsideTheKeptLines) {
  Tables s;
  std::vector<float> t;
  // Five kept lines give five entries; index 5 lies outside and is ignored.
  ASSERT_TRUE(tables::load_tone_gop_table(s.write("t.txt", "1\t2.0\n2\t3.0\n3\t4.0\n4\t5.0\n5\t6.0\n"), t));
  EXPECT_EQ(t, (std::vector<float>{0.0f, 2.0f, 3.0f, 4.0f, 5.0f}));
  // Lines of the wrong shape still count as kept lines.
  ASSERT_TRUE(tables::load_tone_gop_table(s.write("t2.txt", "x\t1.0\n0 1.0\n-1\t7.0\n1\t9.0\n"), t));
  EXPECT_EQ(t, (std::vector<float>{0.0f, 9.0f, 0.0f, 0.0f}));
  // A missing file empties the vector as well as returning false, so values from an earlier load
  // do not survive.
  EXPECT_FALSE(tables::load_tone_gop_table("/nonexistent", t));
  EXPECT_TRUE(t.empty());
}

TEST(TableFormats, CalibrationLinesOfTwoBlankFields) {
  Tables s;
  tables::CalibrationTable t;
  // Exactly two fields separated by blanks are needed, with a whole number as the key. This drops
  // the TAB line, the three-field line and the x line, and of the two lines for 2 the later value
  // 55 stays.
  ASSERT_TRUE(tables::load_calibration_table(s.write("c.txt", "-1 20\n0\t30\n1 40 5\n2 50\n2 55\nx 3\n"), t));
  EXPECT_EQ(t, (tables::CalibrationTable{{-1, 20.0f}, {2, 55.0f}}));
  // Every line TAB-separated: the table stays empty although the file has lines.
  tables::CalibrationTable tabbed;
  // The result tells whether the file had lines, not whether any of them was usable. A caller that
  // needs entries has to look at the table itself.
  EXPECT_TRUE(tables::load_calibration_table(s.write("c2.txt", "-1\t20\n0\t30\n"), tabbed));
  EXPECT_TRUE(tabbed.empty());
}

TEST(TableFormats, ToneWeightLinesOfFourTabFields) {
  Tables s;
  // The old entry shows that a successful load replaces the table instead of adding to it. The
  // three numbers are kept as text joined by blanks, exactly as written: "-1" does not turn into
  // "-1.0".
  std::map<std::string, std::string> t{{"old", "1 2 3"}};
  ASSERT_TRUE(
      tables::load_tone_weight_table(s.write("tw.txt", "ni33\t50\t50\t-2.0\nma11\t1\t2\nni33\t40\t40\t-1\n"), t));
  EXPECT_EQ(t, (std::map<std::string, std::string>{{"ni33", "40 40 -1"}}));
  // A file without lines leaves the table as it was.
  EXPECT_FALSE(tables::load_tone_weight_table("/nonexistent", t));
  EXPECT_EQ(t.size(), 1u);
}

TEST(TableFormats, FreedomKeysLongestFirstAndRepeatedKeysStay) {
  Tables s;
  std::map<std::string, std::string> t;
  std::vector<std::string> keys;
  // Keys are ordered by length so that a walk through the list meets "new york city" before "new
  // york" and "york", which it contains. The repeated "york" stays in the list twice, while the
  // map has one entry for it with the later value; hence four keys but three entries.
  ASSERT_TRUE(tables::load_freedom_table(
      s.write("f.txt", "york\tYork\nnew york city\tNew York City\nnew york\tNew York\nyork\tYORK\nbad line\n"), t,
      keys));
  EXPECT_EQ(keys, (std::vector<std::string>{"new york city", "new york", "york", "york"}));
  EXPECT_EQ(t.at("york"), "YORK");
  EXPECT_EQ(t.size(), 3u);
}

TEST(TableFormats, EnglishWordLists) {
  Tables s;
  std::unordered_map<std::string, std::vector<std::string>> synonyms;
  // Lines with the same first word append to one list, in file order and with duplicates kept, so
  // "large" appears twice. A word with no synonyms after it gets no entry.
  ASSERT_TRUE(tables::load_synonym_table(s.write("s.txt", "big\tlarge\nbig\thuge\tlarge\nsolo\n"), synonyms));
  EXPECT_EQ(synonyms.at("big"), (std::vector<std::string>{"large", "huge", "large"}));
  EXPECT_EQ(synonyms.count("solo"), 0u);
  std::unordered_map<std::string, float> stop;
  // Both the TAB and the number are required: "a 0.2" is a single field, and "an" has no readable
  // value.
  ASSERT_TRUE(tables::load_stopword_table(s.write("sw.txt", "the\t0.2\na 0.2\nan\tx\n"), stop));
  EXPECT_EQ(stop, (std::unordered_map<std::string, float>{{"the", 0.2f}}));
  std::unordered_map<std::string, std::string> stems;
  // A stem line has exactly two fields, so the third field on the "dogs" line drops it.
  ASSERT_TRUE(tables::load_stemmer_table(s.write("st.txt", "jumps\tjump\ndogs\tdog\textra\n"), stems));
  EXPECT_EQ(stems, (std::unordered_map<std::string, std::string>{{"jumps", "jump"}}));
  std::vector<std::string> places;
  ASSERT_TRUE(tables::load_line_list(s.write("p.txt", " beijing \n\nnew york\n"), places));
  EXPECT_EQ(places, (std::vector<std::string>{"beijing", "new york"}));
}

TEST(TableFormats, DictionaryWordsSkipTheHeaderAndShortLines) {
  Tables s;
  // The first four lines have three fields just like word lines, so their shape alone would not
  // keep them out. After them, a line needs at least three TAB fields: "world" has two and is
  // skipped, while "big" with four is kept. The word is trimmed of its blanks.
  std::unordered_set<std::string> words;
  tables::read_dictionary_words(
      s.write("d.txt", "info\tx\ty\n2\ta\tb\nsym\tx\ty\nsym\tx\ty\n hello \tc\td\nworld\tc\n\nbig\tc\td\te\n"), words);
  EXPECT_EQ(words, (std::unordered_set<std::string>{"hello", "big"}));
}

// Option with every table of the packet named, in a scratch folder.
void name_every_table(Tables& s) {
  // To be called before build, because the packet reads its tables while it is being constructed.
  // A test that wants one table missing overwrites that option between the two calls.
  Option& o = s.option;
  // The 18 calibration options share one file of three valid lines, so each of those tables should
  // come out with three entries.
  const std::string cal = s.write("cal.txt", "-1 20\n0 30\n9 90\n");
  for (std::string* key :
       {&o.phoneme_overall_update, &o.word_overall_update, &o.sent_overall_update, &o.sent_fluency_update,
        &o.sent_accuracy_update, &o.sent_integrity_update, &o.chap_overall_update, &o.chap_fluency_update,
        &o.chap_accuracy_update, &o.chap_integrity_update, &o.qa_overall_update, &o.qa_fluency_update,
        &o.qa_accuracy_update, &o.qa_integrity_update, &o.advanced_overall_update, &o.advanced_fluency_update,
        &o.advanced_accuracy_update, &o.advanced_integrity_update}) {
    *key = cal;
  }
  o.word_gwpp_weight_file = s.write("ww.txt", "hello\t60\t0.5\n");
  o.chn_phoneme_weight_file = s.write("cw.txt", "ba1\t60\t0.5\n");
  o.personal_place_weight_file = s.write("pp.txt", "beijing\n");
  // The values differ between the word, sentence and advanced tables, so a path wired to the wrong
  // table shows up as a wrong number and not just as a matching size.
  o.word_phone_gop_file = s.write("wg.txt", "aa\t-1.5\n");
  o.sent_phone_gop_file = s.write("sg.txt", "aa\t-2\n");
  o.advanced_phone_gop_file = s.write("ag.txt", "aa\t-2.5\n");
  o.word_tone_gop_file = s.write("wt.txt", "0\t-1\n");
  o.sent_tone_gop_file = s.write("st.txt", "0\t-2\n");
  o.word_phone_duration_file = s.write("wd.txt", "aa 0.1 0.01\n");
  o.sent_phone_duration_file = s.write("sd.txt", "aa 0.08 0.009\n");
  o.advanced_phone_duration_file = s.write("ad.txt", "aa 0.09 0.001\n");
  o.word_tone_gwpp_weight_file = s.write("tw.txt", "ni33\t1\t2\t3\n");
  o.advanced_toupper_freedom_file = s.write("fr.txt", "york\tYork\n");
  o.synonym = s.write("syn.txt", "big\tlarge\n");
  o.stopwords = s.write("stop.txt", "the\t0.2\n");
  o.stemmer = s.write("stem.txt", "dogs\tdog\n");
  o.common_word_path = s.write("common.txt", "the\n\nbig\n");
}

TEST(Packet, NothingNamedLoadsEmptyAndEnglishLogsItsThreeWordLists) {
  Tables s;
  const PostPacket& p = s.build();
  EXPECT_TRUE(p.word_phone_gop.empty() && p.sent_phone_duration.empty() && p.qa_overall_update.empty() &&
              p.synonyms.empty() && p.common_words.empty() && p.dict_words.empty());
  // The detectors write lines of their own about classifier files, which would blur the count.
  // With a total of three and one match for each loader below, no other table can have logged an
  // error.
  const std::string err = without_detector_lines(s.logs.err_lines());
  EXPECT_EQ(count_lines(err, "error open file"), 3) << err;
  EXPECT_EQ(count_lines(err, "[post::load_word_synonym] error open file : \n"), 1);
  EXPECT_EQ(count_lines(err, "[post::load_word_stopwords] error open file : \n"), 1);
  EXPECT_EQ(count_lines(err, "[post::load_word_stemmer] error open file : \n"), 1);
}

TEST(Packet, EveryTableLoadsWithItsContent) {
  Tables s;
  name_every_table(s);
  const PostPacket& p = s.build();
  EXPECT_EQ(without_detector_lines(s.logs.err_lines()), "");
  EXPECT_EQ(p.word_gwpp_weight.size(), 1u);
  EXPECT_EQ(p.chn_phoneme_weight.size(), 1u);
  EXPECT_EQ(p.personal_place_words, std::vector<std::string>{"beijing"});
  EXPECT_FLOAT_EQ(p.advanced_phone_gop.at("aa"), -2.5f);
  EXPECT_FLOAT_EQ(p.sent_phone_duration.at("aa").mean, 0.08f);
  // The single line has index 0, the one slot a one-line table has, so its value is kept.
  EXPECT_EQ(p.sent_tone_gop, std::vector<float>{-2.0f});
  EXPECT_EQ(p.word_tone_weight.at("ni33"), "1 2 3");
  EXPECT_EQ(p.advanced_integrity_update.size(), 3u);
  EXPECT_EQ(p.freedom_toupper_keys, std::vector<std::string>{"york"});
  // The common word list keeps its blank line as an empty entry, whereas the place list drops such
  // lines.
  EXPECT_EQ(p.common_words, (std::vector<std::string>{"the", "", "big"}));
  // The file lists "large" under "big", so asking in this order needs the look-up in the reverse
  // direction.
  EXPECT_TRUE(p.are_synonym("large", "big"));
  EXPECT_FLOAT_EQ(p.stopwords.at("the"), 0.2f);
  EXPECT_EQ(p.stemmer.at("dogs"), "dog");
}

// A missing or empty file costs one error line naming its path and empties
// its own table only: later tables of the same loader still load.
TEST(Packet, EachMissingTableCostsOneLineAndOnlyItsOwnTable) {
  // A pointer to member lets each row name the option it breaks. Tone weights and word overall log
  // under the same step text, so the path at the end of the line is what tells them apart.
  const struct {
    const char* name;
    std::string Option::*key;
    const char* step;
  } cases[] = {
      {"word gwpp weights", &Option::word_gwpp_weight_file, "[post::load_word_gwpp_weight]"},
      {"word phone gop", &Option::word_phone_gop_file, "[post::load_word_phone_gop]"},
      {"word tone gop", &Option::word_tone_gop_file, "[post::load_tone_gop]"},
      {"word durations", &Option::word_phone_duration_file, "[post::word_load_phone_duration]"},
      {"sentence durations", &Option::sent_phone_duration_file, "[post::sent_load_phone_duration]"},
      {"word overall", &Option::word_overall_update, "[post::load_update::word_overall_update]"},
      {"tone weights", &Option::word_tone_gwpp_weight_file, "[post::load_update::word_overall_update]"},
      {"freedom", &Option::advanced_toupper_freedom_file, "[post::load_update::advanced_freedom_toupper_file_]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh set of tables and logs for each row keeps the error count at one; with shared logs
    // the lines of earlier rows would add up.
    Tables s;
    name_every_table(s);
    s.option.*c.key = "/nonexistent/" + std::string(c.name);
    const PostPacket& p = s.build();
    const std::string err = without_detector_lines(s.logs.err_lines());
    EXPECT_EQ(count_lines(err, "error open file"), 1) << err;
    EXPECT_EQ(count_lines(err, std::string(c.step) + " error open file : /nonexistent/" + c.name), 1) << err;
    // None of the rows breaks these five tables, so their sizes must stay the same in every case.
    // They show that a failed load does not stop the loading of the tables after it.
    EXPECT_EQ(p.chn_phoneme_weight.size(), 1u);
    EXPECT_EQ(p.advanced_phone_gop.size(), 1u);
    EXPECT_EQ(p.sent_tone_gop.size(), 1u);
    EXPECT_EQ(p.advanced_phone_duration.size(), 1u);
    EXPECT_EQ(p.advanced_integrity_update.size(), 3u);
  }
}

// A place list that does not exist is passed over silently, but one that exists and holds only
// blank lines is reported. That report carries the step text of the word weight loader.
TEST(Packet, PersonalPlaceListIsSkippedWhenMissingAndLoggedWhenEmpty) {
  Tables missing;
  missing.option.personal_place_weight_file = "/nonexistent/places.txt";
  missing.build();
  EXPECT_EQ(count_lines(missing.logs.err_lines(), "places"), 0);
  Tables empty;
  empty.option.personal_place_weight_file = empty.write("places.txt", "\n \n");
  empty.build();
  EXPECT_EQ(count_lines(empty.logs.err_lines(), "[post::load_word_gwpp_weight] error open file : "), 1);
}

TEST(Packet, SynonymsAreExactAndNotTransitive) {
  Tables s;
  s.option.synonym = s.write("syn.txt", "big\tlarge\nbig\thuge\n");
  const PostPacket& p = s.build();
  // Words match only when one is listed directly under the other: "large" and "huge" share "big"
  // but are not synonyms of each other. Equal words count as synonyms even when the table does not
  // know them, and case matters.
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {{"big", "large", true}, {"large", "big", true}, {"huge", "big", true}, {"large", "huge", false},
               {"Big", "big", false},  {"cat", "cat", true},   {"cat", "dog", false}};
  for (const auto& c : cases) EXPECT_EQ(p.are_synonym(c.a, c.b), c.same) << c.a << " / " << c.b;
  // Several of the words asked about are not keys, and a look-up that created missing entries
  // would make the table grow beyond "big".
  EXPECT_EQ(p.synonyms.size(), 1u);  // look-ups add nothing
}

TEST(Packet, DetectorsPerLanguage) {
  const struct {
    const char* lang;
    int detectors;
  } cases[] = {{"en-US", 6}, {"zh-cmn-Hans-CN", 3}, {"ja-JP", 0}, {"ko-KR", 0}};
  for (const auto& c : cases) {
    Tables s(c.lang);
    const PostPacket& p = s.build();
    // Each !! turns a detector pointer into 0 or 1, so the sum counts those that were created. For
    // Mandarin the count of three and the three pointers checked below together mean that the
    // other five are null.
    const int n = !!p.tone + !!p.zh_tone + !!p.word_stress + !!p.sent_stress + !!p.lexical_stress + !!p.sense +
                  !!p.linking + !!p.extend;
    EXPECT_EQ(n, c.detectors) << c.lang;
    EXPECT_EQ(p.english(), std::string(c.lang) == "en-US");
    if (std::string(c.lang) == "zh-cmn-Hans-CN") EXPECT_TRUE(p.zh_tone && p.sense && p.extend);
  }
}

}  // namespace
}  // namespace pev

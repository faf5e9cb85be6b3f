// Behaviour that differs from a literal reading of the writing rules where
// that reading would write wrong values, read outside a record, overflow or
// throw.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testkit/records.h"
#include "writers/tests/fixtures.h"
#include "writers/writer_util.h"
#include "writers/writers.h"

namespace writers_test {
namespace {

using nlohmann::json;
using pev::testkit::phone;

const std::string kEn = "en-US";
const std::string kZh = "zh-cmn-Hans-CN";

// Syllable scores are the rounded mean of the phones' presented values; the
// strictness transform and the scaling are not applied a second time.
// Ratio 0.5, scale 50, no rounding: 80 -> 80 (1 - 0.5 x 10/15) x 0.5 =
// 26.667 and 60 -> 60 (1 - 0.5 x 15/45) x 0.5 = 25, mean 25.833 (a second
// pass would give about 10.8). Ratio 1, scale 100: the plain mean 70.
TEST(SyllableScores, PresentedOnce) {
  const pev::SyllableInfo s = pev::testkit::syllable({phone("ah", 0, 2, 80), phone("t", 2, 4, 60)});
  struct Writer {
    const char* name;
    void (*write)(json&, const pev::SyllableInfo&, unsigned long, float);
  };
  const Writer writers[] = {
      {"sentence_check", [](json& o, const pev::SyllableInfo& y, unsigned long scale,
                            float ratio) { pev::to_sent_check_json(o, y, scale, 0, ratio, "en-US", 0.0, "CMU"); }},
      {"elective_detail", [](json& o, const pev::SyllableInfo& y, unsigned long scale,
                             float ratio) { pev::to_elective_json(o, y, scale, 0, ratio, "en-US", true, 0.0, "CMU"); }},
      {"english_recite", [](json& o, const pev::SyllableInfo& y, unsigned long scale,
                            float ratio) { pev::to_en_recite_json(o, y, scale, 0, ratio, "en-US", true, 0.0, "CMU"); }},
  };
  for (const Writer& w : writers) {
    json strict = json::object();
    w.write(strict, s, 50, 0.5f);
    EXPECT_NEAR(strict["phonemes"][0]["score"].get<double>(), 26.6667, 1e-3) << w.name;
    EXPECT_NEAR(strict["phonemes"][1]["score"].get<double>(), 25.0, 1e-3) << w.name;
    EXPECT_NEAR(strict["score"].get<double>(), 25.8333, 1e-3) << w.name;
    json plain = json::object();
    w.write(plain, s, 100, 1.0f);
    EXPECT_EQ(plain["score"], 70.0) << w.name;
  }
}

// A character whose tone nothing measured (every share 0: its final is no
// unit of the model) sounded like no tone: -1, as a character not heard (the
// largest of five zeros used to name tone 0). A share above 0 names its tone;
// of equal shares the lower tone.
TEST(ToneSoundLike, NoEvidenceIsNoTone) {
  const struct {
    const char* name;
    int detection[5];
    int index;
  } cases[] = {
      {"no evidence", {0, 0, 0, 0, 0}, -1}, {"never measured", {-1, -1, -1, -1, -1}, -1},
      {"tone 4", {0, 0, 0, 0, 100}, 4},     {"tone 0", {100, 0, 0, 0, 0}, 0},
      {"a tie", {0, 40, 40, 20, 0}, 1},
  };
  for (const auto& c : cases) {
    pev::ProsodicInfo tone;
    std::copy(c.detection, c.detection + 5, tone.detection);
    EXPECT_EQ(pev::writer::max_detection_index(tone), c.index) << c.name;
  }
}

// Mandarin phoneme times of the sentence check are milliseconds with the
// offset, unsigned, like every other time.
TEST(SentenceCheckMandarinPhones, TimesInMilliseconds) {
  const pev::SyllableInfo s = pev::testkit::syllable({phone("m", 12, 30, 80), phone("a", 30, 41, 80)});
  json out = json::object();
  pev::to_sent_check_json(out, s, 100, 1500, 1.0f, kZh, 1.0, "KK");
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0]["startTime"], 1620u);
  EXPECT_EQ(out[0]["endTime"], 1800u);
  EXPECT_TRUE(out[0]["startTime"].is_number_unsigned());
  EXPECT_EQ(out[1]["endTime"], 1910u);
}

// The merged "hitPoint" entry keeps the key point's own text, whatever JSON
// would escape in it.
TEST(HitPointText, KeepsTheTextItself) {
  const std::string text = "say \"hi\" \\ now\n\tthen é";
  pev::Points points;
  points.point_list.resize(2);
  points.point_list[0].text = text;
  points.point_list[0].score = 40;
  points.point_list[1].text = "variant";
  points.point_list[1].score = 70;
  points.point_list[1].is_variant = true;
  json out = json::object();
  pev::to_advanced_json(out, en_sentence(), 100, 0, 1.0f, points, kEn, 1.0);
  ASSERT_EQ(out["hitPoint"].size(), 1u);
  EXPECT_EQ(out["hitPoint"][0]["text"].get<std::string>(), text);
  EXPECT_EQ(out["hitPoint"][0]["score"], 70.0);
}

pev::SentInfo one_word_go() {
  pev::PhoneInfo g = phone("g", 0, 3, 80);
  g.contour_pos = 80;
  pev::PhoneInfo ow = phone("ow", 3, 5, 80);
  ow.contour_pos = 60;
  pev::SentInfo s =
      pev::testkit::sentence({pev::testkit::en_word("go", {pev::testkit::syllable({g, ow})}, 80)}, "go", "go", 80);
  s.pitch_contour = {10, 20, 30, 40, 50};
  s.volume_contour = {5, 5, 5, 5, 5};
  return s;
}

json with_reference(const json& reference, pev::SentInfo s) {
  json out = json::object();
  pev::to_comparison_json(out, reference, s, 80.0f, 100, 1.0f, kEn, 0.0);
  return out;
}

// A reference without the shape the writer itself produces is treated as
// absent: the document is the one written without a reference.
TEST(ComparisonReference, MalformedReferencesAreAbsent) {
  const std::string good_details = R"("details":[{"startIndex":0,"endIndex":2,"len":[1,1],"refText":"go"}])";
  const std::string contours = R"("speed":{"ref":[1,2]},"pitch":{"ref":[1,2]},"volume":{"ref":[1,2]})";
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"array", "[1,2]"},
      {"null", "null"},
      {"no_details", "{" + contours + "}"},
      {"details_not_array", R"({"details":{},)" + contours + "}"},
      {"no_len", R"({"details":[{"startIndex":0,"endIndex":2,"refText":"go"}],)" + contours + "}"},
      {"negative_len", R"({"details":[{"startIndex":0,"endIndex":2,"len":[1,-1],"refText":"go"}],)" + contours + "}"},
      {"float_len", R"({"details":[{"startIndex":0,"endIndex":2,"len":[1.5],"refText":"go"}],)" + contours + "}"},
      {"start_after_end", R"({"details":[{"startIndex":2,"endIndex":1,"len":[1],"refText":"go"}],)" + contours + "}"},
      {"end_past_speed", R"({"details":[{"startIndex":0,"endIndex":3,"len":[1],"refText":"go"}],)" + contours + "}"},
      {"negative_start", R"({"details":[{"startIndex":-1,"endIndex":1,"len":[1],"refText":"go"}],)" + contours + "}"},
      {"index_as_text", R"({"details":[{"startIndex":"0","endIndex":1,"len":[1],"refText":"go"}],)" + contours + "}"},
      {"ref_text_number", R"({"details":[{"startIndex":0,"endIndex":1,"len":[1],"refText":7}],)" + contours + "}"},
      {"speed_without_ref", "{" + good_details + R"(,"speed":{},"pitch":{"ref":[1,2]},"volume":{"ref":[1,2]}})"},
      {"pitch_of_texts", "{" + good_details + R"(,"speed":{"ref":[1,2]},"pitch":{"ref":["a"]},"volume":{"ref":[1]}})"},
      {"no_volume", "{" + good_details + R"(,"speed":{"ref":[1,2]},"pitch":{"ref":[1,2]}})"},
      {"detail_not_object", R"({"details":[3],)" + contours + "}"},
  };
  json plain = json::object();
  pev::to_comparison_json(plain, one_word_go(), 100, 1.0f, kEn, 0.0);
  for (const auto& c : cases) {
    EXPECT_EQ(with_reference(json::parse(c.text), one_word_go()), plain) << c.name;
  }
}

TEST(ComparisonReference, SegmentsStayWithinTheirDetail) {
  // Frame counts far beyond the detail: the segment is cut at n = 2 frames
  // while it is built.
  const json huge = json::parse(R"({"details":[{"startIndex":0,"endIndex":2,"len":[4000000000,4000000000],
      "refText":"go"}],"speed":{"ref":[1,2]},"pitch":{"ref":[1,2]},"volume":{"ref":[1,2]}})");
  const json out = with_reference(huge, one_word_go());
  EXPECT_EQ(out["comparisonResult"]["speed"]["sim"], json::array({80, 80}));
  EXPECT_EQ(out["comparisonResult"]["pitch"]["sim"], json::array({10, 20}));

  // A reading contour shorter than the reference timeline repeats its last
  // value.
  pev::SentInfo short_pitch = one_word_go();
  short_pitch.pitch_contour = {7};
  const json three = json::parse(R"({"details":[{"startIndex":0,"endIndex":3,"len":[3],"refText":"go"}],
      "speed":{"ref":[1,2,3]},"pitch":{"ref":[1,2,3]},"volume":{"ref":[1,2,3]}})");
  EXPECT_EQ(with_reference(three, short_pitch)["comparisonResult"]["pitch"]["sim"], json::array({7, 7, 7}));

  // A word that gives no frame at all (no phones after the holder) is zeros
  // in every contour, not values of the reading.
  pev::SentInfo no_phones = one_word_go();
  no_phones.words[0].syllables.resize(1);
  const json result = with_reference(three, no_phones)["comparisonResult"];
  for (const char* key : {"speed", "pitch", "volume"}) EXPECT_EQ(result[key]["sim"], json::array({0, 0, 0})) << key;

  // Details beyond the words add zeros and are copied. (The first detail
  // gives g one frame: it rises straight to ow's 60.)
  const json two = json::parse(R"({"details":[{"startIndex":0,"endIndex":1,"len":[1],"refText":"go"},
      {"startIndex":1,"endIndex":3,"len":[2],"refText":"on"}],
      "speed":{"ref":[1,2,3]},"pitch":{"ref":[1,2,3]},"volume":{"ref":[1,2,3]}})");
  const json extra = with_reference(two, one_word_go())["comparisonResult"];
  EXPECT_EQ(extra["speed"]["sim"], json::array({60, 0, 0}));
  EXPECT_EQ(extra["details"][1], json::parse(R"({"endIndex":3,"refText":"on","startIndex":1})"));
}

// The similarity sums run in 64 bits: values of 100000 square to 10^10,
// beyond 32 bits; equal contours still correlate fully (0.2 x 100 + 0.8 x 80).
TEST(ComparisonReference, SimilaritySumsDoNotOverflow) {
  pev::PhoneInfo low = phone("g", 0, 1, 80);
  low.contour_pos = 0;
  pev::PhoneInfo high = phone("ow", 1, 2, 80, pev::kErrDelete);  // no rise into a deleted phone
  high.contour_pos = 100000;
  pev::SentInfo s =
      pev::testkit::sentence({pev::testkit::en_word("go", {pev::testkit::syllable({low, high})}, 80)}, "", "", 80);
  s.pitch_contour = {0, 100000};
  s.volume_contour = {3, 3};
  const json reference = json::parse(R"({"details":[{"startIndex":0,"endIndex":2,"len":[1,1],"refText":"go"}],
      "speed":{"ref":[0,100000]},"pitch":{"ref":[0,100000]},"volume":{"ref":[3,3]}})");
  const json out = with_reference(reference, s)["comparisonResult"];
  EXPECT_EQ(out["speed"]["sim"], json::array({0, 100000}));
  EXPECT_NEAR(out["speed"]["score"].get<double>(), 84.0, 1e-4);
  EXPECT_NEAR(out["pitch"]["score"].get<double>(), 84.0, 1e-4);
  EXPECT_EQ(out["volume"]["score"], 100.0);
}

// Repetition entries pair heard tokens with the phone they came from, so an
// inserted phone whose label holds two tokens cannot shift the pairing past
// the end of the phone list.
TEST(Repetition, TokensStayWithTheirPhones) {
  pev::PhoneInfo again = phone("***", 24, 36, 60.0f, pev::kErrInsert);
  again.label = "m a";
  pev::PhoneInfo empty = phone("***", 36, 38, 50.0f, pev::kErrInsert);
  empty.label = "";
  pev::WordInfo w =
      pev::testkit::zh_word("妈", "ma", 1, {phone("m", 12, 15, 80), phone("a", 15, 24, 80), again, empty}, 80);
  w.err_type = pev::kErrRepeat;
  pev::SentInfo s = pev::testkit::sentence({w}, "妈", "ma ma", 80);
  json out = json::object();
  pev::to_word_check_json(out, s, 100, 0, 1.0f, kZh, 0.0, "KK");
  const json& entries = out["characters"][0]["repetition"];
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["startTime"], 240u);
  EXPECT_EQ(entries[0]["endTime"], 360u);
  EXPECT_EQ(entries[0]["overall"], 60.0);
}

// The phoneme-mode hypothesis is built from the entries' compact JSON text;
// a label that is not UTF-8 is written with replacement characters there
// instead of throwing.
TEST(PhonemeModeHypothesis, InvalidUtf8DoesNotThrow) {
  pev::WordInfo w = pev::testkit::holder_word("iy", {phone("iy", 0, 5, 80)}, 80);
  w.syllables[0].phones[0].label = "\xff\xfe";
  pev::SentInfo s = pev::testkit::sentence({w}, "iy", "iy", 80);
  json out = json::object();
  EXPECT_NO_THROW(pev::to_phoneme_json(out, s, 100, 0, 1.0f, kEn, 1.0, "KK", ""));
  EXPECT_EQ(out["hypothesis"], "\xef\xbf\xbd\xef\xbf\xbd");
}

// A partial word of free speech whose segment is still being spoken has no
// shown text yet (the recogniser gives it when the segment ends): it shows
// the word heard, in the entry and in the English text, instead of an empty
// text beside a score. A word with a shown text keeps it; a word heard as
// nothing ("***") stays empty.
TEST(FreedomPartial, WordsOfTheSegmentBeingSpokenShowTheWordHeard) {
  auto word = [](const std::string& heard, const std::string& shown) {
    pev::WordInfo w = pev::testkit::holder_word(heard, {}, 80.0f);
    w.ref_text = shown;
    return w;
  };
  struct Case {
    const char* name;
    std::vector<pev::WordInfo> words;
    std::vector<std::string> entries;
    std::string text;
  } cases[] = {
      {"the segment being spoken", {word("hello", ""), word("world", "")}, {"Hello", "world"}, "Hello world"},
      {"after the segment's end",
       {word("hello", "Hello,"), word("world", "world.")},
       {"Hello,", "world."},
       "Hello, world."},
      {"a word heard as nothing", {word("***", ""), word("world", "")}, {"", "world"}, "World"},
  };
  for (const Case& c : cases) {
    json out = json::object();
    pev::to_freedom_partial_json(out, pev::testkit::sentence(c.words, "", "", 80.0f), 100, 0, 1.0f, kEn, 0.0);
    std::vector<std::string> entries;
    for (const json& e : out["wordInfo"]) entries.push_back(e.value("hypothesis", "?"));
    EXPECT_EQ(entries, c.entries) << c.name;
    EXPECT_EQ(out.value("hypothesis", "?"), c.text) << c.name;
  }
}

}  // namespace
}  // namespace writers_test

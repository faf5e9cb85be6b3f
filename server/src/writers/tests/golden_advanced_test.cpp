// Golden documents of the poem, recite, freedom, elective, answer, partial,
// wordspell and comparison writers, the audio block and the unknown-word
// list.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "testkit/records.h"
#include "writers/tests/fixtures.h"
#include "writers/writers.h"

namespace writers_test {
namespace {

using nlohmann::json;
using pev::testkit::phone;

void expect_golden(const json& doc, const char* file) { EXPECT_EQ(doc.dump(), golden(file)) << file; }

// poem_zh: the sentence object joins the references and the labels of 你 and
// 好; its characters carry tone, prosody pairs (no references: 0 0) and
// pinyin; wpm 461 as in sentence mode; the chapter rhythm over sentence 1
// without er: 0.4 x 76.25 + 0.2 x 300 = 90.5.
// poem_en: no language branch in the document, English labels joined
// without a blank ("goodapple"); the sentence object holds "fluency" and
// "refText" only; the rhythm is Mandarin-only, so {}. wpm: "poem" is an
// advanced mode in English: (120 + 140 ms) / 2 words above 0.1 -> 461.
TEST(GoldenDocuments, PoemMode) {
  const Session v;
  for (const auto& c : {std::make_pair("poem_zh", zh_sentence()), std::make_pair("poem_en", en_sentence())}) {
    const std::string lang = std::string(c.first) == "poem_zh" ? "zh-cmn-Hans-CN" : "en-US";
    json out = json::object();
    pev::to_poem_json(out, chapter_of(c.second), v.scale, v.time_offset, v.ratio, lang, false, v.precision,
                      v.dict_type);
    expect_golden(out, c.first);
  }
}

json recite_doc(pev::SentInfo s, const std::string& lang, bool phonemes, bool fluency_dict) {
  const Session v;
  json out = json::object();
  pev::to_recite_json(out, s, v.scale, v.time_offset, v.ratio, lang, phonemes, fluency_dict, v.precision, v.dict_type);
  return out;
}

// recite_en (phonemes on): word objects with the syllable detail objects
// (spelling fill "1" and the first letter; syllable scores the rounded mean
// of the phones' presented values: 80 and 72.5), liaison good-apple type 0
// linked; English recite is not an advanced mode: wpm 461 by the trimmed
// mean.
// recite_zh and recite_zh_fluency: characters as in poem plus fluency,
// accuracy, integrity and pause; rhythm without "er"; "fluency" a number
// without enable_fluency_dict and the object with it.
TEST(GoldenDocuments, ReciteMode) {
  expect_golden(recite_doc(en_sentence(), "en-US", true, false), "recite_en");
  expect_golden(recite_doc(zh_sentence(), "zh-cmn-Hans-CN", false, false), "recite_zh");
  expect_golden(recite_doc(zh_sentence(), "zh-cmn-Hans-CN", false, true), "recite_zh_fluency");
  expect_golden(recite_doc(ja_sentence(), "ko-KR", true, true), "recite_other");
}

json freedom_doc(const pev::SentInfo& s, const std::string& lang) {
  const Session v;
  json out = json::object();
  pev::to_freedom_json(out, chapter_of(s), v.scale, v.time_offset, v.ratio, lang, v.precision, true, v.dict_type);
  return out;
}

// freedom_en (phonemes on): the recognised text "good apple" capitalises the
// first word entry ("Good") and the sentence hypothesis; syllable entries
// from the real syllables; wpm by the whole-sentence rate (advanced mode):
// 260 ms over 2 words -> 461.
// freedom_zh (phonemes on): phone entries with "irphone"; the tone index of a
// final after an initial is not shifted in this mode (i and ao stay 0);
// pinyin and phn from sentence 0; "hypothesis" is sentence 0's text.
// freedom_other: no sentence objects, no hypothesis, wpm 0 / 1 = 0.
TEST(GoldenDocuments, FreedomMode) {
  expect_golden(freedom_doc(en_sentence(), "en-US"), "freedom_en");
  expect_golden(freedom_doc(zh_sentence(), "zh-cmn-Hans-CN"), "freedom_zh");
  expect_golden(freedom_doc(ja_sentence(), "ko-KR"), "freedom_other");
}

pev::Points points_of(const std::vector<std::pair<std::string, float>>& list, int index) {
  pev::Points points;
  for (const auto& item : list) {
    pev::PointInfo p;
    p.text = item.first;
    p.score = item.second;
    points.point_list.push_back(p);
  }
  points.index = index;
  return points;
}

json elective_doc(pev::SentInfo s, const std::string& lang, const pev::Points& points, bool phonemes) {
  const Session v;
  json out = json::object();
  pev::to_elective_json(out, s, v.scale, v.time_offset, v.ratio, points, lang, phonemes, v.precision, v.dict_type);
  return out;
}

// elective_en (phonemes on): word objects without "accuracy"; syllable detail
// objects as in recite; wpm by the whole-sentence rate (advanced mode).
// elective_zh (phonemes on, point 0 hit, scores 80 and 80): confidences 50
// and 50; rhythm without er weighting 90.5; the characters' phone lists are
// those of sentence mode.
// elective_zh_nohit (index -1, three points): every "toneScore" and the
// rhythm values but "er" are the integer 0; confidences all 0.
// elective_other: only the common keys and "index".
TEST(GoldenDocuments, ElectiveMode) {
  const pev::Points two = points_of({{"one", 80.0f}, {"two", 80.0f}}, 0);
  expect_golden(elective_doc(en_sentence(), "en-US", two, true), "elective_en");
  expect_golden(elective_doc(zh_sentence(), "zh-cmn-Hans-CN", two, true), "elective_zh");
  const pev::Points three = points_of({{"a", 80.0f}, {"b", 70.0f}, {"c", 60.0f}}, -1);
  expect_golden(elective_doc(zh_sentence(), "zh-cmn-Hans-CN", three, false), "elective_zh_nohit");
  expect_golden(elective_doc(ja_sentence(), "ko-KR", two, false), "elective_other");
}

// Choice, qa and topic documents share their head: presented scores, times,
// wave time and the whole-sentence wpm of English advanced modes (461).
// topic_en: points A (40), two variants of A (70, 55) and B (90): A's entry
// takes the best of its run, 70; the text keeps its quotes and backslash.
TEST(GoldenDocuments, AnswerModes) {
  const Session v;
  const pev::SentInfo s = en_sentence();
  json choice = json::object();
  pev::to_choice_json(choice, s, v.scale, v.time_offset, v.ratio, points_of({{"a", 0}, {"b", 0}}, 1), "en-US",
                      v.precision);
  expect_golden(choice, "choice_en");
  json no_hit = json::object();
  pev::to_choice_json(no_hit, s, v.scale, v.time_offset, v.ratio, points_of({{"a", 0}}, -1), "en-US", v.precision);
  expect_golden(no_hit, "choice_en_nohit");
  json qa = json::object();
  pev::to_qa_json(qa, s, v.scale, v.time_offset, v.ratio, "en-US", v.precision);
  expect_golden(qa, "qa_en");

  pev::Points points =
      points_of({{"say \"hi\" \\ bye", 40}, {"say hello", 70}, {"say hey", 55}, {"thank you", 90}}, -1);
  points.point_list[1].is_variant = points.point_list[2].is_variant = true;
  json topic = json::object();
  pev::to_advanced_json(topic, s, v.scale, v.time_offset, v.ratio, points, "en-US", v.precision);
  expect_golden(topic, "topic_en");
}

// Answer, keyword and key-point words with generated (1) or missing (2)
// pronunciations, listed once each, in that order; 0 and 3 are not listed.
TEST(GoldenDocuments, UnknownWordList) {
  auto word = [](const std::string& label, int fake_pron) {
    pev::WordInfo w;
    w.label = label;
    w.fake_pron = fake_pron;
    return w;
  };
  pev::AnswerInfo answer;
  answer.words = {word("the", 0), word("zorb", 1), word("cupcake", 3)};
  pev::AnswerInfo keyword;
  keyword.words = {word("zorb", 2), word("blick", 2)};
  pev::Points points;
  points.point_list.resize(1);
  points.point_list[0].words = {word("blick", 1), word("Zorb", 0)};
  std::vector<std::string> list;
  pev::get_oov_words({answer}, {keyword}, points, list);
  expect_golden(json{{"fakePron", list}}, "oov_words");
}

TEST(GoldenDocuments, AudioInformation) {
  pev::AudioInfo info;
  info.snr = 32.5f;
  info.clip = 0.25f;
  info.volume = 80.0f;
  info.tip_id = "90003";
  json out = json::object();
  pev::to_json(out, info);
  expect_golden(out, "audio_info");
}

// partial_sentence: both words normal, joined with blanks and trimmed; every
// entry with "fakePron" (English sentence mode) and "index".
// partial_recite: a first word heard with an empty label leaves a leading
// blank, which English recite keeps (only the last blank is dropped).
// partial_wordspell: the first letter (80 > 1) shows its display text "c";
// the deleted one "***" stays out of the hypothesis; letter times carry no
// offset (frame x 10).
// partial_freedom: "hello" ends a sentence, so "world" starts with a capital;
// the first entry is capitalised after the text took "hello"; the English
// text is capitalised as a whole.
TEST(GoldenDocuments, PartialResults) {
  const Session v;
  json sentence = json::object();
  pev::to_partial_json(sentence, en_sentence(), v.scale, v.time_offset, v.ratio, "en-US", "sentence", v.precision);
  expect_golden(sentence, "partial_sentence");

  // partial_sentence_widened: a score of 85.1 without rounding is the float
  // nearest to 85.1 widened to double: 85.0999984741211.
  pev::SentInfo widened = en_sentence();
  widened.words[0].score = 85.1f;
  json widened_doc = json::object();
  pev::to_partial_json(widened_doc, widened, v.scale, v.time_offset, v.ratio, "en-US", "sentence", 0.0);
  expect_golden(widened_doc, "partial_sentence_widened");

  pev::SentInfo recite = en_sentence();
  pev::WordInfo silent = pev::testkit::en_word("the", {}, 80.0f);
  silent.label.clear();
  recite.words.insert(recite.words.begin(), silent);
  json recite_doc = json::object();
  pev::to_partial_json(recite_doc, recite, v.scale, v.time_offset, v.ratio, "en-US", "recite", v.precision);
  expect_golden(recite_doc, "partial_recite");

  pev::WordInfo c = pev::testkit::holder_word("see", {}, 80.0f);
  c.raw_label = "c";
  c.ref_text = "c";
  c.start_time = 12;
  c.end_time = 20;
  pev::WordInfo t = pev::testkit::holder_word("***", {}, 0.5f);
  t.err_type = pev::kErrDelete;
  t.ref_text = "t";
  t.start_time = 20;
  t.end_time = 30;
  json spell = json::object();
  pev::to_partial_json(spell, pev::testkit::sentence({c, t}, "ct", "see", 80.0f), v.scale, v.time_offset, v.ratio,
                       "en-US", "wordspell", v.precision);
  expect_golden(spell, "partial_wordspell");

  pev::WordInfo hello = pev::testkit::holder_word("hello", {}, 80.0f);
  hello.sent_end = true;
  pev::WordInfo world = pev::testkit::holder_word("world", {}, 72.5f);
  json freedom = json::object();
  pev::to_freedom_partial_json(freedom, pev::testkit::sentence({hello, world}, "", "", 80.0f), v.scale, v.time_offset,
                               v.ratio, "en-US", v.precision);
  expect_golden(freedom, "partial_freedom");
}

// Letters c ("see", 80), w ("double", 60), an inserted a (30) and a deleted
// t (85): the entries map the names to letters; the deleted letter adds "t"
// to the reference and 85 to the sum and is listed as deleted with "***";
// the inserted one adds 30 to the sum but not to the count:
// (80 + 60 + 30 + 85) / 3 = 85.
TEST(GoldenDocuments, WordspellMode) {
  auto letter = [](const std::string& label, const std::string& ref, float score, int start, int end, int err) {
    pev::WordInfo w = pev::testkit::holder_word(label, {}, score);
    w.ref_label = ref;
    w.ref_text = err == pev::kErrInsert ? "" : ref;
    w.err_type = err;
    w.start_time = start;
    w.end_time = end;
    return w;
  };
  pev::SentInfo s = pev::testkit::sentence(
      {letter("see", "c", 80, 10, 20, pev::kErrNormal), letter("double", "w", 60, 20, 30, pev::kErrNormal),
       letter("a", "***", 30, 30, 35, pev::kErrInsert), letter("***", "t", 85, 35, 40, pev::kErrDelete)},
      "cwt", "see double a", 80.0f);
  s.wave_time = 1000;
  const Session v;
  json out = json::object();
  pev::to_word_spell_json(out, s, v.scale, v.time_offset, v.ratio, "en-US", v.precision, v.dict_type);
  expect_golden(out, "wordspell_en");
}

// One normal word "go" with phones lasting 3 and 2 frames, duration scores 80
// and 60: the first phone rises to the next one's score, int(80 - 20 j / 3)
// = 73, 66, 60; the second holds 60, 60. Pitch and volume are the sentence's
// own contours.
pev::SentInfo comparison_sentence() {
  pev::PhoneInfo g = phone("g", 0, 3, 80);
  g.contour_pos = 80;
  pev::PhoneInfo ow = phone("ow", 3, 5, 80);
  ow.contour_pos = 60;
  pev::SentInfo s =
      pev::testkit::sentence({pev::testkit::en_word("go", {pev::testkit::syllable({g, ow})}, 80)}, "go", "go", 80.0f);
  s.pitch_contour = {10, 20, 30, 40, 50};
  s.volume_contour = {5, 5, 5, 5, 5};
  return s;
}

// With a reference whose phones last 2 and 3 frames: the reading's speed on
// that timeline is 70, 60 | 60, 60, 60. Against the speed reference 90 80 70
// 60 50: means 70 and 62, covariance 200, variances 1000 and 80, correlation
// 100 x 200 / sqrt(80000) = 70.7107; raw 0.2 x 70.7107 + 0.8 x 80 = 78.142,
// rounded to quarters 78.0. Pitch equals its reference: 0.2 x 100 + 64 = 84.
// The constant volume against a constant reference: 100.
TEST(GoldenDocuments, ComparisonResult) {
  const Session v;
  json plain = json::object();
  pev::to_comparison_json(plain, comparison_sentence(), v.scale, v.ratio, "en-US", v.precision);
  expect_golden(plain, "comparison");

  const json reference = json::parse(R"({"details":[{"startIndex":0,"endIndex":5,"len":[2,3],"refText":"go"}],
      "speed":{"ref":[90,80,70,60,50]},"pitch":{"ref":[10,20,30,40,50]},"volume":{"ref":[5,5,5,5,5]}})");
  pev::SentInfo s = comparison_sentence();
  json compared = json::object();
  pev::to_comparison_json(compared, reference, s, 80.0f, v.scale, v.ratio, "en-US", v.precision);
  expect_golden(compared, "comparison_ref");
}

}  // namespace
}  // namespace writers_test

// Golden documents of the sentence, word, phoneme and chapter modes.
//
// Every golden file was written by hand from the writing rules; the notes
// beside each case derive the values that are not copied from the fixture
// (see fixtures.h for the records).
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "testkit/records.h"
#include "writers/tests/fixtures.h"
#include "writers/writers.h"

namespace writers_test {
namespace {

using nlohmann::json;

struct GoldenCase {
  const char* file;
  std::function<json()> write;
};

void expect_goldens(const std::vector<GoldenCase>& cases) {
  for (const GoldenCase& c : cases) {
    const json doc = c.write();
    EXPECT_EQ(doc.dump(), golden(c.file)) << c.file;
  }
}

json sentence_doc(pev::SentInfo s, const std::string& lang, bool phonemes) {
  const Session v;
  json out = json::object();
  pev::to_sent_json(out, s, v.scale, v.time_offset, v.ratio, lang, phonemes, v.precision, v.dict_type);
  return out;
}

// sentence_en:
// - times: 1500 + 10 x 12 = 1620 and 1500 + 10 x 40 = 1900, every phone alike;
// - wpm: good's real syllable lasts 30 + 50 + 40 = 120 ms, apple's
//   40 + 30 + 30 + 40 = 140 ms; mean 130 -> 60000 / 130 = 461;
// - rhythm: stress 1/1 = 100, sense 0/1 = 0, no tone verdict counted but
//   apple's (0 = 0) -> 100; overall 0.5 x 0 + 0.25 x 100 + 0.25 x 100 = 50;
// - letter marks: no phone has a phid, so every phone gets "1" and the first
//   letter of its word; notation KK: g -> ɡ, uh -> ʊ, ae -> æ, ax -> ə;
// - syllable "stressScore": the "ple" and "good" syllables have no lexical
//   stress reference (-1) and no detection (-1): equal, and the score is
//   above 1, so 1 with "stressRef" 0;
// - liaison: good ends in d (frames 20-24), apple starts with ae (26-30):
//   a non-vowel before a vowel, type 0, linked as 30 - 20 <= 25 frames; the
//   last word gets the empty liaison.
// sentence_zh (phonemes on):
// - rawPinyin: the tone vowel of ni is i ("i3" -> ǐ), of hao the a ("a3" -> ǎ);
// - toneSoundLike: the largest detection is the fourth (index 3) for both;
// - toneIndex: i and ao have their vowel at 0, plus 1 for the initial before;
// - phn and toneScore: (80 + 72.5) / 2 = 76.25, kept by quarter rounding;
// - rhythm with er weighting: tone 76.25 and no reference in any dimension,
//   so every rate is 100; overall 0.4 x 76.25 + 0.3 x 100 + 0.3 x 100 = 90.5.
// sentence_ja (phonemes on): accent 1 makes the first mora high and the
// second low; katakana in "pron"; wpm 60000 / (80 + 100 ms) = 333.
// sentence_other: common keys only and "hypothesis" null.
TEST(GoldenDocuments, SentenceMode) {
  expect_goldens({
      {"sentence_en", [] { return sentence_doc(en_sentence(), "en-US", false); }},
      {"sentence_zh", [] { return sentence_doc(zh_sentence(), "zh-cmn-Hans-CN", true); }},
      {"sentence_ja", [] { return sentence_doc(ja_sentence(), "ja-JP", true); }},
      {"sentence_other", [] { return sentence_doc(ja_sentence(), "ko-KR", true); }},
  });
}

json word_doc(pev::SentInfo s, const std::string& lang) {
  const Session v;
  json out = json::object();
  pev::to_json(out, s, v.scale, v.time_offset, v.ratio, lang, v.precision, v.dict_type);
  return out;
}

// word_en: the syllable objects are those of sentence mode. "stress": two
// word objects, one syllable with "stressRef" 1 ("ap") and its "stressScore"
// 1: 1 / 1 x 100 x 100 / 100 = 100. No "pause", "liaison", "fluency" or
// "integrity" in word objects of this mode.
// word_zh: the holder syllable object writes only "phonemes" (two phones, so
// the tone indexes stay); phn and toneScore (80 + 72.5) / 2 = 76.25 over the
// two words that are neither inserted nor out of vocabulary.
// word_ja: accent 1 sets the pitch flags 1 and 0; no fluency or integrity.
TEST(GoldenDocuments, WordMode) {
  expect_goldens({
      {"word_en", [] { return word_doc(en_sentence(), "en-US"); }},
      {"word_zh", [] { return word_doc(zh_sentence(), "zh-cmn-Hans-CN"); }},
      {"word_ja", [] { return word_doc(ja_sentence(), "ja-JP"); }},
      {"word_other", [] { return word_doc(ja_sentence(), "ko-KR"); }},
  });
}

// Two English phoneme items, "iy" (80, frames 12-20) and "ow" (72.5, frames
// 22-30) whose phone scored 0.05 and was heard as "aw"; the item's shown text
// "o|oʊ" holds a "|".
pev::SentInfo en_phoneme_items() {
  using pev::testkit::phone;
  pev::WordInfo iy = pev::testkit::holder_word("iy", {phone("iy", 12, 20, 80)}, 80.0f);
  pev::WordInfo ow = pev::testkit::holder_word("ow", {phone("ow", 22, 30, 0.05f)}, 72.5f);
  ow.syllables[0].phones[0].hyp_label = "aw";
  ow.ref_text = "o|oʊ";
  pev::SentInfo s = pev::testkit::sentence({iy, ow}, "iy ow", "iy ow", 80.0f);
  pev::testkit::set_scores(s, 80.0f, 72.5f, 80.0f, 72.5f);
  s.wave_time = 1000;
  return s;
}

// Mandarin items "ma" (tone 1, 80) and "xve" (x + ve, tone 2, 72.5) with an
// inserted item (phn 10) between them.
pev::SentInfo zh_phoneme_items() {
  using pev::testkit::phone;
  pev::WordInfo ma = pev::testkit::zh_word("ma", "ma", 1, {phone("m", 12, 15, 80), phone("a", 15, 24, 80)}, 80.0f);
  ma.ref_text = "ma ";
  pev::WordInfo extra = pev::testkit::zh_word("e", "e", 0, {phone("e", 24, 26, 10, pev::kErrInsert)}, 10.0f);
  extra.err_type = pev::kErrInsert;
  pev::WordInfo xue =
      pev::testkit::zh_word("xve", "xve", 2, {phone("x", 26, 30, 72.5f), phone("ve", 30, 40, 72.5f)}, 72.5f);
  const int ma_tones[5] = {70, 10, 10, 5, 5};
  const int xue_tones[5] = {10, 60, 20, 5, 5};
  for (int i = 0; i < 5; ++i) {
    ma.tone.detection[i] = ma_tones[i];
    xue.tone.detection[i] = xue_tones[i];
  }
  ma.phn = ma.tone.confidence = 80.0f;
  xue.phn = xue.tone.confidence = 72.5f;
  extra.phn = 10.0f;
  pev::SentInfo s = pev::testkit::sentence({ma, extra, xue}, "ma xve", "ma e xue", 80.0f);
  pev::testkit::set_scores(s, 80.0f, 72.5f, 80.0f, 72.5f);
  s.wave_time = 1000;
  return s;
}

json phoneme_doc(const pev::SentInfo& s, const std::string& lang) {
  const Session v;
  json out = json::object();
  pev::to_phoneme_json(out, s, v.scale, v.time_offset, v.ratio, lang, v.precision, v.dict_type, "");
  return out;
}

// phoneme_en: "refText" of the second entry holds "|" and the reference
// text has two pieces for two items, so it becomes "ow"; its target phone
// scored 0.05 < 0.1 with a substitute on a normal item: "hypothesis" "aw" and
// "type" "delete". The document hypothesis joins the entries' "iy aw".
// phoneme_zh: the inserted item has no entry and its phn stays out; the
// final after x is shown ue; "refText" "ma " loses its trailing blank and
// "xve" is written "xue"; fluency is a plain presented float.
TEST(GoldenDocuments, PhonemeMode) {
  expect_goldens({
      {"phoneme_en", [] { return phoneme_doc(en_phoneme_items(), "en-US"); }},
      {"phoneme_zh", [] { return phoneme_doc(zh_phoneme_items(), "zh-cmn-Hans-CN"); }},
      {"phoneme_other", [] { return phoneme_doc(ja_sentence(), "ko-KR"); }},
  });
}

json chapter_doc(const pev::SentInfo& s, const std::string& lang, bool flags_on) {
  const Session v;
  pev::ChapInfo c = chapter_of(s);
  json out = json::object();
  pev::to_json(out, c, v.scale, v.time_offset, v.ratio, lang, flags_on, flags_on, flags_on, v.precision, v.dict_type);
  return out;
}

// chapter_en (phonemes, fluency object and rhythm on) and chapter_en_plain
// (all off): sentence 0 holds the fixture's words; one sentence object
// follows. "wpm" is that sentence's 461 over one sentence (unsigned). The
// document rhythm is the mean of the one sentence's rhythm (50, 0, 100, 100);
// word objects carry syllables and rhythm only with the flags.
// chapter_zh (phonemes on): characters are the sentence-mode character
// objects; the sentence object's "refText" joins the references "你" "好";
// rhythm over the words of sentence 1 with er weighting: 90.5 as in sentence
// mode.
// chapter_ja: "fluency" is always the object; the character objects lose
// "accuracy", "fluency" and "integrity".
// chapter_other: "hypothesis" null; the sentence object holds "refText" only.
TEST(GoldenDocuments, ChapterMode) {
  expect_goldens({
      {"chapter_en", [] { return chapter_doc(en_sentence(), "en-US", true); }},
      {"chapter_en_plain", [] { return chapter_doc(en_sentence(), "en-US", false); }},
      {"chapter_zh",
       [] {
         const Session v;
         pev::ChapInfo c = chapter_of(zh_sentence());
         json out = json::object();
         pev::to_json(out, c, v.scale, v.time_offset, v.ratio, "zh-cmn-Hans-CN", true, false, false, v.precision,
                      v.dict_type);
         return out;
       }},
      {"chapter_ja", [] { return chapter_doc(ja_sentence(), "ja-JP", false); }},
      {"chapter_other", [] { return chapter_doc(ja_sentence(), "ko-KR", false); }},
  });
}

}  // namespace
}  // namespace writers_test

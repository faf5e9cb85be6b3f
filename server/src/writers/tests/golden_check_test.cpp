// Golden documents of the word-check and sentence-check modes.
#include <gtest/gtest.h>

#include <string>

#include "testkit/records.h"
#include "writers/tests/fixtures.h"
#include "writers/writers.h"

namespace writers_test {
namespace {

using nlohmann::json;
using pev::testkit::phone;
using pev::testkit::syllable;

void sentence_values(pev::SentInfo& s) {
  pev::testkit::set_scores(s, 80.0f, 72.5f, 80.0f, 72.5f);
  s.pause_count = 1;
  s.wave_time = 1000;
}

// "apple" checked: ae 72.5, p 50 heard as b, ax and l 72.5, then an inserted
// phone heard as t (score 30) at the end of the second syllable.
pev::SentInfo en_check_word() {
  pev::SyllableInfo ap = syllable({phone("ae", 26, 30, 72.5f), phone("p", 30, 33, 50.0f)});
  ap.spell = "ap";
  ap.lexcial_stress.reference = 1;
  ap.lexcial_stress.detection[0] = 1;
  ap.phones[1].hyp_label = "b";
  pev::SyllableInfo ple =
      syllable({phone("ax", 33, 36, 72.5f), phone("l", 36, 40, 72.5f), phone("***", 40, 42, 30.0f, pev::kErrInsert)});
  ple.spell = "ple";
  ple.phoneme_offset = 2;
  ple.phones[2].label = "t";
  pev::WordInfo apple = pev::testkit::en_word("apple", {ap, ple}, 72.5f);
  apple.accent = 1;
  pev::SentInfo s = pev::testkit::sentence({apple}, "ae p ax l", "ae b ax l t", 80.0f);
  sentence_values(s);
  return s;
}

// "妈" (ma, tone 1, 80) heard with an inserted h before and an inserted n
// after its phones m (80) and a (72.5).
pev::SentInfo zh_check_word() {
  pev::PhoneInfo h = phone("***", 10, 12, 0.0f, pev::kErrInsert);
  h.label = "h";
  pev::PhoneInfo n = phone("***", 24, 26, 0.0f, pev::kErrInsert);
  n.label = "n";
  pev::WordInfo ma =
      pev::testkit::zh_word("妈", "ma", 1, {h, phone("m", 12, 15, 80), phone("a", 15, 24, 72.5f), n}, 80);
  ma.phn = ma.tone.confidence = 80.0f;
  const int detection[5] = {60, 20, 10, 5, 5};
  for (int i = 0; i < 5; ++i) ma.tone.detection[i] = detection[i];
  ma.start_index = 0;
  ma.end_index = 1;
  pev::SentInfo s = pev::testkit::sentence({ma}, "妈", "h m a n", 80.0f);
  sentence_values(s);
  return s;
}

// "妈" read twice: m a, then m and a again as inserted phones (72.5 each).
pev::SentInfo zh_repeated_word() {
  pev::PhoneInfo m2 = phone("***", 24, 27, 72.5f, pev::kErrInsert);
  m2.label = "m";
  pev::PhoneInfo a2 = phone("***", 27, 36, 72.5f, pev::kErrInsert);
  a2.label = "a";
  pev::WordInfo ma = pev::testkit::zh_word("妈", "ma", 1, {phone("m", 12, 15, 80), phone("a", 15, 24, 80), m2, a2}, 80);
  ma.err_type = pev::kErrRepeat;
  ma.phn = ma.tone.confidence = 80.0f;
  const int detection[5] = {60, 20, 10, 5, 5};
  for (int i = 0; i < 5; ++i) ma.tone.detection[i] = detection[i];
  ma.end_index = 1;
  pev::SentInfo s = pev::testkit::sentence({ma}, "妈", "ma ma", 80.0f);
  sentence_values(s);
  return s;
}

json word_check_doc(pev::SentInfo s, const std::string& lang) {
  const Session v;
  json out = json::object();
  pev::to_word_check_json(out, s, v.scale, v.time_offset, v.ratio, lang, v.precision, v.dict_type);
  return out;
}

// wordcheck_en: p presents 50 < 60 (60 % of 100) with a substitute: its
// hypothesis is b. The inserted phone shows "***" letter marks; its "***"
// reference stays out of "refPhonemes" (rebuilt as "ae p ax l") and of the
// phonetics. Syllable "ap": mean of 72.5 and 50 = 61.25; syllable "ple"
// counts ax and l but ends with the inserted phone (frame 42 -> 1920). Stress:
// the first syllable with "stressRef" 1 has "stressScore" 1: the full mark.
// wpm: 40 + 30 + 30 + 40 + 20 ms (inserted phones count) = 160 -> 375.
// wordcheck_zh: the inserted h and n fold into m ("preInsert") and a
// ("postInsert"), both typed "insert"; a's tone index 0 + 1 for the initial.
// The word's phones from the first to the last regular one are clean, but
// insertions sit at both ends: get_type_with_score gives "insert" and the
// overall stays. toneSoundLike: the first detection (60) is the largest.
// wpm: 20 + 30 + 90 + 20 ms = 160 -> 375.
// wordcheck_zh_repeat: heard tokens "* * m a" hold the reference "m a" at
// positions 2-3: one repetition from frame 24 to 36, mean 72.5. Type
// "repeat" (no correction). wpm: 240 ms -> 250.
TEST(GoldenDocuments, WordCheckMode) {
  auto zh = [](pev::SentInfo s) { return word_check_doc(std::move(s), "zh-cmn-Hans-CN"); };
  const std::pair<const char*, json> cases[] = {
      {"wordcheck_en", word_check_doc(en_check_word(), "en-US")},
      {"wordcheck_zh", zh(zh_check_word())},
      {"wordcheck_zh_repeat", zh(zh_repeated_word())},
      {"wordcheck_other", word_check_doc(ja_sentence(), "ko-KR")},
  };
  for (const auto& c : cases) EXPECT_EQ(c.second.dump(), golden(c.first)) << c.first;
}

// "Good um apple ZORB": good as in the fixture, an inserted "um" (30), apple
// replaced with a raw score of 0, and "zorb" out of vocabulary (fake_pron 2).
pev::SentInfo en_check_sentence() {
  pev::SentInfo base = en_sentence();
  pev::WordInfo um = pev::testkit::holder_word("um", {phone("***", 24, 26, 30.0f, pev::kErrInsert)}, 30.0f);
  um.err_type = pev::kErrInsert;
  um.ref_text.clear();
  pev::WordInfo apple = base.words[1];
  apple.err_type = pev::kErrReplace;
  apple.score = 0.0f;
  pev::WordInfo zorb = pev::testkit::en_word("zorb", {}, 0.0f);
  zorb.err_type = pev::kErrOov;
  zorb.oov = true;
  zorb.fake_pron = 2;
  zorb.start_time = 42;
  zorb.end_time = 50;
  zorb.start_index = 11;
  zorb.end_index = 15;
  pev::SentInfo s =
      pev::testkit::sentence({base.words[0], um, apple, zorb}, "good apple zorb", "Good um apple ZORB", 80);
  sentence_values(s);
  return s;
}

// "妈好": 妈 with an inserted h before m and a heard as e; 好 as in the
// fixture.
pev::SentInfo zh_check_sentence() {
  pev::SentInfo base = zh_sentence();
  pev::PhoneInfo h = phone("***", 10, 12, 0.0f, pev::kErrInsert);
  h.label = "h";
  pev::PhoneInfo a = phone("a", 15, 24, 72.5f);
  a.hyp_label = "e";
  pev::WordInfo ma = pev::testkit::zh_word("妈", "ma", 1, {h, phone("m", 12, 15, 80), a}, 80);
  ma.phn = ma.tone.confidence = 80.0f;
  const int detection[5] = {60, 20, 10, 5, 5};
  for (int i = 0; i < 5; ++i) ma.tone.detection[i] = detection[i];
  ma.end_index = 1;
  pev::SentInfo s = pev::testkit::sentence({ma, base.words[1]}, "妈好", "妈好", 80.0f);
  sentence_values(s);
  return s;
}

json sent_check_doc(pev::SentInfo s, const std::string& lang) {
  const Session v;
  json out = json::object();
  pev::to_sent_check_json(out, s, v.scale, v.time_offset, v.ratio, lang, v.precision, v.dict_type);
  return out;
}

// sentcheck_en: the inserted and the out-of-vocabulary word carry the
// placeholder syllable; the inserted one has no rhythm, syllables, phonetics
// or indexes; the unknown word's phonetics skip the placeholder's empty
// phoneme and all its rhythm scores are 0. Apple presents a score of 0 as a
// replaced word: "fluency" 0.0. Liaison: every boundary touches the inserted
// word, except apple-zorb, where zorb is unknown (type -1). Syllable scores:
// the mean of the phones' presented values (80 and 72.5), rounded once.
// Hypothesis: "Good um apple ZORB" lower-cased word by word. wpm: the valid
// words good (120 ms), um (no real syllable: 0 ms) and apple (140 ms) give
// 260 / 3 = 86 ms -> 697, capped at 500. Rhythm as in sentence mode (50).
// sentcheck_zh: 妈's inserted h folds into m ("insert"); a keeps "replace"
// (heard as e, nothing after it), so the character's type is "replace".
// Phone times are milliseconds with the offset: m from frame 12 -> 1620.
// phn and toneScore (80 + 72.5) / 2; wpm 60000 / 140 = 428; rhythm without
// er weighting: 0.4 x 76.25 + 0.2 x 300 = 90.5.
// sentcheck_other: common keys and an empty rhythm object.
TEST(GoldenDocuments, SentenceCheckMode) {
  const std::pair<const char*, json> cases[] = {
      {"sentcheck_en", sent_check_doc(en_check_sentence(), "en-US")},
      {"sentcheck_zh", sent_check_doc(zh_check_sentence(), "zh-cmn-Hans-CN")},
      {"sentcheck_other", sent_check_doc(ja_sentence(), "ko-KR")},
  };
  for (const auto& c : cases) EXPECT_EQ(c.second.dump(), golden(c.first)) << c.first;
}

// sentcheck_en_strict: "good" alone under ratio 1.5 (k' = 0.2), scale 50 and
// precision 0.5. A score of 80 becomes 80 (1 + 0.2 x 10/15) = 90.667, times
// 0.5 = 45.333 ("45.333332": two digits 33 -> 45.5); 72.5 becomes 72.5 (1 +
// 0.2 x 27.5/45) = 81.361 -> 40.681 -> 41.0. The syllable score is the mean of
// its phones' values 45.333, rounded once: 45.5 (presenting it again would
// give 22.5). Rhythm rates of 100 present as 100 x 0.5 = 50. wpm: 120 ms ->
// 500.
TEST(GoldenDocuments, SentenceCheckUnderStrictnessAndScale) {
  pev::SentInfo s = pev::testkit::sentence({en_sentence().words[0]}, "good", "good", 80.0f);
  sentence_values(s);
  json out = json::object();
  pev::to_sent_check_json(out, s, 50, 1500, 1.5f, "en-US", 0.5, "KK");
  EXPECT_EQ(out.dump(), golden("sentcheck_en_strict"));
}

}  // namespace
}  // namespace writers_test

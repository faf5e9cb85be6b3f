/*
 * Pins the defaults, reset, copying and JSON form of the nested result records: chapters,
 * sentences, words, syllables and phones. The reset cases fill a record with values unlike its
 * defaults, call reset() and check which fields return to the default and which survive. The JSON
 * cases convert a record through nlohmann::json and fix its key names, key counts and value
 * sources, so a change to the dump shows up here. Each test builds its own records, so the order
 * of the tests does not matter.
 */
#include "core/record.h"

#include <gtest/gtest.h>

namespace {

// A cleared verdict has -1 as its reference and in each detection slot, and a confidence of 1.
// has_reference is not checked here, because it is false in a new word but survives reset();
// callers check it themselves.
void expect_clear_verdict(const pev::ProsodicInfo& p) {
  EXPECT_EQ(p.reference, -1);
  for (int d : p.detection) EXPECT_EQ(d, -1);
  EXPECT_FLOAT_EQ(p.confidence, 1.0f);
}

TEST(WordInfo, NewWordHoldsOneDefaultSyllable) {
  pev::WordInfo w;
  ASSERT_EQ(w.syllables.size(), 1u);
  EXPECT_EQ(w.syllables[0].lexcial_stress.reference, 1);
  EXPECT_FALSE(w.syllables[0].lexcial_stress.has_reference);
  EXPECT_TRUE(w.syllables[0].phones.empty());
  EXPECT_FLOAT_EQ(w.gwpp, -10.0f);
  EXPECT_EQ(w.merge_status, -1);
  EXPECT_EQ(w.abbreviations_index, -1);
  // zh_tone is checked on the record itself, since the JSON dump has no key for it.
  for (const pev::ProsodicInfo* p : {&w.stress, &w.tone, &w.zh_tone, &w.linking, &w.sense, &w.er, &w.extend}) {
    expect_clear_verdict(*p);
    EXPECT_FALSE(p->has_reference);
  }
  EXPECT_FLOAT_EQ(pev::PhoneInfo().gwpp_, -10.0f);
}

TEST(WordInfo, ResetKeepsPreprocessingFieldsAndClearsTheRest) {
  pev::WordInfo w;
  w.oov = true;
  w.start_index = 3;
  w.end_index = 7;
  w.fake_pron = 2;
  w.span_start = true;
  w.span_size = 4;
  // The flag and the list part ways at reset: has_candidates stays true while candidates is
  // emptied.
  w.has_candidates = true;
  w.candidates = {{"a", "b"}};
  w.tone.reference = 1;
  w.tone.has_reference = true;
  // One slot in the middle is enough to show that reset() goes through the whole detection array.
  w.tone.detection[2] = 40;
  w.tone.confidence = 0.3f;
  w.gwpp = 3.0f;
  w.label = "hello";
  w.ref_text = "Hello";
  w.start_time = 10;
  w.err_type = pev::kErrReplace;
  w.merge_status = 2;
  w.matched = true;
  // Three syllables must shrink to one default syllable, not to none.
  w.syllables.resize(3);

  w.reset();

  EXPECT_TRUE(w.oov);
  EXPECT_EQ(w.start_index, 3);
  EXPECT_EQ(w.end_index, 7);
  EXPECT_EQ(w.fake_pron, 2);
  EXPECT_TRUE(w.span_start);
  EXPECT_EQ(w.span_size, 4);
  EXPECT_TRUE(w.has_candidates);
  EXPECT_TRUE(w.candidates.empty());
  EXPECT_TRUE(w.tone.has_reference);
  // Reference 1, detection[2] 40 and confidence 0.3 are back at -1, -1 and 1, while has_reference
  // above is still true.
  expect_clear_verdict(w.tone);
  EXPECT_FLOAT_EQ(w.gwpp, -10.0f);
  EXPECT_TRUE(w.label.empty());
  EXPECT_TRUE(w.ref_text.empty());
  EXPECT_EQ(w.start_time, 0);
  EXPECT_EQ(w.err_type, 0);
  EXPECT_EQ(w.merge_status, -1);
  EXPECT_FALSE(w.matched);
  ASSERT_EQ(w.syllables.size(), 1u);
  EXPECT_EQ(w.syllables[0].lexcial_stress.reference, 1);
}

// The text front end's own fields: a word reused for another token must not
// carry the previous token's text or marks; copies keep them; the debug dump
// does not show them.
TEST(WordInfo, FrontEndFieldsAreClearedCopiedAndNotDumped) {
  pev::WordInfo w;
  w.label = "tom";
  w.norm_text = "Tom's";
  w.backup_text = "tom's";
  w.raw_text = "Tom's,";
  w.alt_label = "thomas";
  w.user_pron = true;
  w.from_reading = true;
  w.syllable_closed = true;
  w.tone_given = true;
  w.no_ref_phones = true;

  // The copy is taken before the reset below, while each front-end field still holds a value.
  const pev::WordInfo copy = w;
  EXPECT_EQ(copy.norm_text, "Tom's");
  EXPECT_EQ(copy.backup_text, "tom's");
  EXPECT_EQ(copy.raw_text, "Tom's,");
  EXPECT_EQ(copy.alt_label, "thomas");
  EXPECT_TRUE(copy.user_pron && copy.from_reading && copy.syllable_closed && copy.tone_given && copy.no_ref_phones);

  pev::WordInfo plain;
  plain.label = "tom";
  // The two words agree in their label and differ only in the front-end fields, so equal dumps
  // show that none of those fields reaches the JSON.
  EXPECT_EQ(nlohmann::json(w), nlohmann::json(plain));

  w.reset();
  EXPECT_TRUE(w.norm_text.empty());
  EXPECT_TRUE(w.backup_text.empty());
  EXPECT_TRUE(w.raw_text.empty());
  EXPECT_TRUE(w.alt_label.empty());
  EXPECT_FALSE(w.user_pron);
  EXPECT_FALSE(w.from_reading);
  EXPECT_FALSE(w.syllable_closed);
  EXPECT_FALSE(w.tone_given);
  EXPECT_FALSE(w.no_ref_phones);
  // Nothing of the old token is left: the reset word dumps like a new one.
  EXPECT_EQ(nlohmann::json(w), nlohmann::json(pev::WordInfo()));
}

// Grouping fields describe the reference text and survive a reset like the
// span fields; the result mapping's own marks do not; none is dumped.
TEST(WordInfo, GroupFieldsAreKeptAndMappingMarksClearedByReset) {
  pev::WordInfo w;
  w.group_first = 4;
  w.group_last = 6;
  w.group_text = "well-known";
  w.recite_start = 1230;
  w.repeated = true;

  // Compared before the reset, while the five fields still hold their values; after it, the
  // cleared ones could not show whether they are dumped.
  EXPECT_EQ(nlohmann::json(w), nlohmann::json(pev::WordInfo()));

  w.reset();
  EXPECT_EQ(w.group_first, 4);
  EXPECT_EQ(w.group_last, 6);
  EXPECT_EQ(w.group_text, "well-known");
  EXPECT_EQ(w.recite_start, 0u);
  EXPECT_FALSE(w.repeated);
}

TEST(WordInfo, CopyIsIndependent) {
  pev::WordInfo a;
  a.syllables.assign(2, pev::SyllableInfo());
  for (auto& s : a.syllables) s.phones.assign(3, pev::PhoneInfo());
  a.syllables[1].phones[2].label = "k";
  // The two edits below work at different depths, one on a phone's label and one on a whole phone
  // list, so a copy that shared either level would change a as well.
  pev::WordInfo b = a;
  b.syllables[1].phones[2].label = "t";
  b.syllables[0].phones.clear();
  EXPECT_EQ(a.syllables[1].phones[2].label, "k");
  EXPECT_EQ(a.syllables[0].phones.size(), 3u);
}

TEST(ChapInfo, ResetLeavesOneFreshSentence) {
  pev::ChapInfo c;
  c.sentences.resize(3);
  // The first sentence is the one filled, because a reset that merely shrank the list to one
  // element would keep it with its two words and its fluency of 50.
  c.sentences[0].words.resize(2);
  c.sentences[0].fluency = 50.0f;
  c.score = 9.0f;
  c.label = "x";
  c.reset();
  ASSERT_EQ(c.sentences.size(), 1u);
  const pev::SentInfo fresh;
  EXPECT_EQ(c.sentences[0].words.size(), fresh.words.size());
  EXPECT_EQ(c.sentences[0].fluency, fresh.fluency);
  EXPECT_EQ(c.sentences[0].wave_time, fresh.wave_time);
  EXPECT_TRUE(c.sentences[0].pitch_contour.empty());
  EXPECT_EQ(c.score, 0.0f);
  EXPECT_TRUE(c.label.empty());
}

TEST(SentInfo, ResetReleasesContours) {
  pev::SentInfo s;
  s.pitch_contour.assign(100, 1);
  s.volume_contour.assign(100, 1);
  s.words.resize(4);
  s.pause_count = 3;
  s.reset();
  EXPECT_TRUE(s.words.empty());
  // capacity() is tested and not size(), since clear() alone would empty the vector but keep its
  // room for 100 values.
  EXPECT_EQ(s.pitch_contour.capacity(), 0u);
  EXPECT_EQ(s.volume_contour.capacity(), 0u);
  EXPECT_EQ(s.pause_count, 0);
}

// Codes 0 to 5 and 7 have names of their own. Code 6 and the codes tried outside 0 to 7, negative
// ones included, all give "unknown", so an unexpected code still dumps as text.
TEST(RecordJson, ErrTypeNames) {
  const struct {
    int code;
    const char* name;
  } cases[] = {{0, "normal"},  {1, "insert"}, {2, "delete"},  {3, "replace"}, {4, "wrong"},    {5, "oov"},
               {6, "unknown"}, {7, "repeat"}, {8, "unknown"}, {9, "unknown"}, {-3, "unknown"}, {-1, "unknown"}};
  for (const auto& c : cases) {
    pev::PhoneInfo p;
    p.err_type = c.code;
    nlohmann::json j = p;
    EXPECT_EQ(j["err_type"], c.name) << c.code;
  }
}

TEST(RecordJson, NewWordDump) {
  nlohmann::json j = pev::WordInfo();
  // A field added to or removed from the word's dump changes this count.
  EXPECT_EQ(j.size(), 26u);
  EXPECT_EQ(j["err_type"], "normal");
  EXPECT_DOUBLE_EQ(j["gwpp"].get<double>(), -10.0);
  EXPECT_EQ(j["merge_status"], -1);
  EXPECT_EQ(j["abbreviations_index"], -1);
  for (const char* key : {"stress", "tone", "linking", "sense", "er", "extend"}) {
    const nlohmann::json& p = j[key];
    EXPECT_EQ(p["reference"], -1) << key;
    EXPECT_EQ(p["detection"], nlohmann::json({-1, -1, -1, -1, -1})) << key;
    EXPECT_DOUBLE_EQ(p["confidence"].get<double>(), 1.0) << key;
  }
  EXPECT_FALSE(j.contains("zh_tone"));
  ASSERT_EQ(j["syllables"].size(), 1u);
  EXPECT_EQ(j["syllables"][0]["lexcial_stress"]["reference"], 1);
  EXPECT_TRUE(j["syllables"][0]["phones"].empty());
  // Sorted keys: first and last of the dump.
  EXPECT_EQ(j.begin().key(), "abbreviations_index");
  // nlohmann::json keeps object keys sorted, so a dumped "zh_tone" would come after "tone" and
  // fail here too.
  EXPECT_EQ((--j.end()).key(), "tone");
  EXPECT_EQ(j.dump().find(' '), std::string::npos);
}

// In a word's dump the "ref_label" key carries ref_text, while in a phone's dump it carries
// ref_label. Both fields are set to different texts here, so a swapped source is noticed.
TEST(RecordJson, RefLabelSourceDiffersForWordsAndPhones) {
  pev::WordInfo w;
  w.ref_label = "token";
  w.ref_text = "shown";
  pev::PhoneInfo p;
  p.ref_label = "ah";
  p.ref_text = "other";
  w.syllables[0].phones.push_back(p);
  nlohmann::json j = w;
  EXPECT_EQ(j["ref_label"], "shown");
  EXPECT_EQ(j["syllables"][0]["phones"][0]["ref_label"], "ah");
  EXPECT_EQ(j["syllables"][0]["phones"][0].size(), 7u);
}

}  // namespace

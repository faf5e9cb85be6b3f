// Empty records, spans, letter marks, liaison, stress rules and the record
// fields the writers may change.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testkit/records.h"
#include "writers/tests/fixtures.h"
#include "writers/writers.h"

namespace writers_test {
namespace {

using nlohmann::json;
using pev::testkit::phone;

const std::string kEn = "en-US";
const std::string kZh = "zh-cmn-Hans-CN";

// What each writer writes for a sentence without words, per language: the
// empty lists and fallbacks the writing rules name.
TEST(EmptyRecords, EveryWriterWritesItsFallbacks) {
  // path is a JSON pointer, so a row can reach a nested field such as /comparisonResult/details.
  // value fixes the JSON type as well as the content: 0.0 asks for a floating-point number and 0
  // for an integer, so the two are not interchangeable in a row.
  struct Expectation {
    const char* writer;
    const char* lang;
    const char* path;  // JSON pointer
    json value;
  };
  // The fallback for one field depends on both writer and language: sentencecheck gives "" as the
  // en-US hypothesis but "***" for zh-cmn-Hans-CN. A row's writer must equal a name in
  // document_writers(), since the loop below checks a row only where the two match.
  const Expectation expectations[] = {
      {"sentence", "en-US", "/wordInfo", json::array()},
      {"sentence", "en-US", "/rearTone", "fall"},
      {"sentence", "en-US", "/hypothesis", "***"},
      {"sentence", "en-US", "/rhythm", json::parse(R"({"overall":0.0,"sense":0.0,"stress":0.0,"tone":0.0})")},
      {"sentence", "zh-cmn-Hans-CN", "/characters", json::array()},
      {"sentence", "zh-cmn-Hans-CN", "/pinyin", ""},
      {"sentence", "zh-cmn-Hans-CN", "/phn", 0.0},
      {"sentence", "zh-cmn-Hans-CN", "/toneScore", 0.0},
      {"sentence", "zh-cmn-Hans-CN", "/hypothesis", "***"},
      {"word", "en-US", "/wordInfo", json::array()},
      {"word", "en-US", "/stress", 0.0},
      {"word", "zh-cmn-Hans-CN", "/phn", 0.0},
      {"phoneme", "en-US", "/phonemes", json::array()},
      {"phoneme", "en-US", "/hypothesis", ""},  // never "***" in this mode
      {"phoneme", "zh-cmn-Hans-CN", "/syllables", json::array()},
      {"chapter", "en-US", "/sentenceInfo", json::array()},
      {"chapter", "en-US", "/wpm", 0},
      {"chapter", "en-US", "/rhythm", json::parse(R"({"overall":null,"sense":null,"stress":null,"tone":null})")},
      {"chapter", "zh-cmn-Hans-CN", "/phn", 0.0},
      {"wordcheck", "en-US", "/type", "delete"},
      {"wordcheck", "en-US", "/syllables", json::array()},
      {"wordcheck", "en-US", "/phonemes", json::array()},
      {"wordcheck", "en-US", "/stress", 0.0},
      {"wordcheck", "en-US", "/phonetics", json::parse(R"({"prons":"","syllables":""})")},
      {"wordcheck", "zh-cmn-Hans-CN", "/characters",
       json::parse(R"([{"hypothesis":"***","phonemes":[],"repetition":[],"toneSoundLike":-1}])")},
      {"wordcheck", "zh-cmn-Hans-CN", "/toneScore", 0.0},
      {"sentencecheck", "en-US", "/wordInfo", json::array()},
      {"sentencecheck", "en-US", "/hypothesis", ""},
      {"sentencecheck", "zh-cmn-Hans-CN", "/phn", 0.0},
      {"sentencecheck", "zh-cmn-Hans-CN", "/hypothesis", "***"},
      {"poem", "zh-cmn-Hans-CN", "/sentenceInfo", json::array()},
      {"poem", "zh-cmn-Hans-CN", "/hypothesis", "***"},
      {"poem", "zh-cmn-Hans-CN", "/wpm", 0},
      {"freedom", "en-US", "/sentenceInfo", json::array()},
      {"freedom", "en-US", "/hypothesis", "***"},
      {"freedom", "zh-cmn-Hans-CN", "/phn", 0.0},
      {"elective", "en-US", "/overall", 0.0},
      {"elective", "en-US", "/fluency", 0.0},
      {"elective", "en-US", "/wordInfo", json::array()},
      {"recite", "zh-cmn-Hans-CN", "/characters", json::array()},
      {"recite", "zh-cmn-Hans-CN", "/hypothesis", "***"},
      {"recite", "en-US", "/hypothesis", "***"},
      {"partial", "en-US", "/hypothesis", ""},
      {"partial", "en-US", "/wordInfo", json::array()},
      {"freedom_partial", "ja-JP", "/wordInfo", json::array()},
      {"wordspell", "en-US", "/confidence", 0.0},
      {"wordspell", "en-US", "/hypothesis", "***"},
      {"wordspell", "en-US", "/refText", ""},
      {"comparison", "en-US", "/comparisonResult/details", json::array()},
  };
  for (const Expectation& e : expectations) {
    for (const DocumentWriter& w : document_writers()) {
      if (std::string(w.name) != e.writer) continue;
      // Each row gets a new record, because the writers take it by non-const reference and may
      // change it. With the score at 80, the 0.0 expected for elective's /overall has to come from
      // the missing words and not from a zero score.
      pev::SentInfo empty;
      empty.score = 80.0f;
      const json doc = w.write(empty, e.lang);
      const json::json_pointer at(e.path);
      // doc is const, so doc[at] cannot create a missing value and the path must exist before it
      // is read. A failed ASSERT leaves the whole test, so the rows after it are not checked in
      // that run.
      ASSERT_TRUE(doc.contains(at)) << e.writer << " " << e.lang << " " << e.path;
      EXPECT_EQ(doc[at], e.value) << e.writer << " " << e.lang << " " << e.path;
      // nlohmann compares numbers by value across types, so 0 == 0.0 holds and the line above
      // would accept either. The type check tells the integer 0 of wpm from the floating-point 0.0
      // of stress.
      EXPECT_EQ(doc[at].type(), e.value.type()) << e.writer << " " << e.lang << " " << e.path;
    }
  }
}

// The record has a reference label but no words. Mandarin falls back to that label, English writes
// an empty string, and Japanese leaves the key out altogether, which a client sees differently
// from an empty value.
TEST(EmptyRecords, FreedomPartialHypothesisByLanguage) {
  const Session v;
  pev::SentInfo s;
  s.ref_label = "你好";
  for (const auto& c : {std::make_pair("en-US", json("")), std::make_pair("zh-cmn-Hans-CN", json("你好"))}) {
    json out = json::object();
    pev::to_freedom_partial_json(out, s, v.scale, v.time_offset, v.ratio, c.first, v.precision);
    EXPECT_EQ(out["hypothesis"], c.second) << c.first;
  }
  json other = json::object();
  pev::to_freedom_partial_json(other, s, v.scale, v.time_offset, v.ratio, "ja-JP", v.precision);
  EXPECT_FALSE(other.contains("hypothesis"));
}

// Only the writers named here may change a record, and only these fields:
// letter marks of English phones, pitch flags of Japanese morae, and empty
// comparison contours filled with zeros.
TEST(RecordChanges, OnlyLetterMarksPitchFlagsAndZeroContours) {
  // Takes the tree by value, so the caller's tree keeps its fields. Only the three phone fields
  // that may change are removed; a change to another field in the tree, such as a word score,
  // still shows up as a difference. Erasing a key that is absent does nothing.
  auto strip = [](json tree) {
    for (json& w : tree["words"]) {
      for (json& s : w["syllables"]) {
        for (json& p : s["phones"]) {
          p.erase("phid");
          p.erase("ph2alpha");
          p.erase("tone");
        }
      }
    }
    return tree;
  };
  for (const DocumentWriter& w : document_writers()) {
    for (const auto& fixture : {std::make_pair(kEn, en_sentence()), std::make_pair(kZh, zh_sentence()),
                                std::make_pair(std::string("ja-JP"), ja_sentence())}) {
      // Work on a copy, so that marks set by one writer cannot reach the next. The snapshot has to
      // be taken before the call, as the writer changes s in place.
      pev::SentInfo s = fixture.second;
      const json before = pev::testkit::record_tree(s);
      w.write(s, fixture.first);
      json after = pev::testkit::record_tree(s);
      // Objects of this json type keep their keys sorted, so equal trees dump to equal text.
      // Comparing text also catches a number that changed its type but not its value.
      EXPECT_EQ(strip(after).dump(), strip(before).dump()) << w.name << " " << fixture.first;
    }
  }
}

TEST(RecordChanges, TheAllowedChangesHappen) {
  const Session v;
  pev::SentInfo en = en_sentence();
  json out = json::object();
  pev::to_sent_json(out, en, v.scale, v.time_offset, v.ratio, kEn, false, v.precision, v.dict_type);
  EXPECT_EQ(en.words[0].syllables[1].phones[0].phid, "1");
  // "l" is the second phone of "ple", yet its mark is "a": the letter comes from the spelling of
  // the whole word "apple", not from the syllable. Index 0 of syllables is the holder, so "ple" is
  // at index 2.
  EXPECT_EQ(en.words[1].syllables[2].phones[1].ph2alpha, "a");
  EXPECT_TRUE(en.words[0].syllables[0].phones[0].phid.empty());  // the holder is not marked

  pev::SentInfo ja = ja_sentence();
  out = json::object();
  pev::to_sent_json(out, ja, v.scale, v.time_offset, v.ratio, "ja-JP", false, v.precision, v.dict_type);
  // The Japanese phones sit directly in the holder, syllables[0], unlike the English ones checked
  // above. The ref_tone "1" of the fixture gives flag 1 to the first mora and 0 to the second.
  EXPECT_EQ(ja.words[0].syllables[0].phones[0].tone, 1);
  EXPECT_EQ(ja.words[0].syllables[0].phones[1].tone, 0);

  // The comparison writer with a reference fills empty contours with 50
  // zeros per word before it takes values from them.
  pev::SentInfo bare = en_sentence();
  // This overload takes the reference document as an extra argument. The one detail covers both
  // words of the record, from index 0 up to but not including 2.
  const json reference = json::parse(R"({"details":[{"startIndex":0,"endIndex":2,"len":[1,1],"refText":"good"}],
      "speed":{"ref":[1,2]},"pitch":{"ref":[1,2]},"volume":{"ref":[1,2]}})");
  out = json::object();
  pev::to_comparison_json(out, reference, bare, 80.0f, v.scale, v.ratio, kEn, v.precision);
  // Two words at 50 zeros each make 100 entries. The zeros are written into the record itself, so
  // they are still there after the call.
  EXPECT_EQ(bare.pitch_contour, std::vector<int>(100, 0));
  EXPECT_EQ(bare.volume_contour, std::vector<int>(100, 0));
}

// label goes into the word's label and display into raw_label. An empty display stands for a word
// that has no separate display spelling.
struct SpellingCase {
  const char* name;
  const char* label;
  const char* display;
  const char* expected;
};

// Letter marks of phones without one: "1" and the first letter (a digit 1-9
// or an ASCII letter) of the spelling, else the whole spelling.
TEST(LetterMarks, SpellingAndFirstLetter) {
  // In "0zone" the first character is a 0, which is outside 1-9, so the mark is the whole
  // spelling; "7up" passes the same rule and gives "7". In the last row the sentence writer
  // prefers the label "a-b" over "cab" and gives "a", where sentence check gives "c" for the same
  // word further down.
  const SpellingCase cases[] = {
      {"hyphen_in_label", "well-known", "", "w"}, {"hyphen_in_display", "xray", "x-ray", "x"},
      {"leading_zero", "0zone", "", "0zone"},     {"leading_apostrophe", "'tis", "", "'tis"},
      {"leading_digit", "7up", "", "7"},          {"hyphen_only_in_label_uses_label", "a-b", "cab", "a"},
  };
  const Session v;
  for (const SpellingCase& c : cases) {
    // en_word puts the given syllable after the holder, so the phone under test is at
    // syllables[1].phones[0]. The writer overload used here takes the word itself and needs no
    // sentence around it.
    pev::WordInfo w = pev::testkit::en_word(c.label, {pev::testkit::syllable({phone("ah", 0, 2, 80)})}, 80);
    w.raw_label = c.display;
    json out = json::object();
    pev::to_sent_json(out, w, v.scale, v.time_offset, v.ratio, kEn, false, v.precision, v.dict_type);
    EXPECT_EQ(w.syllables[1].phones[0].phid, "1") << c.name;
    EXPECT_EQ(w.syllables[1].phones[0].ph2alpha, c.expected) << c.name;
  }
  // Sentence check takes the display spelling first: "cab" -> c.
  pev::SentInfo s = pev::testkit::sentence(
      {pev::testkit::en_word("a-b", {pev::testkit::syllable({phone("ah", 0, 2, 80)})}, 80)}, "", "", 80);
  s.words[0].raw_label = "cab";
  json out = json::object();
  pev::to_sent_check_json(out, s, v.scale, v.time_offset, v.ratio, kEn, v.precision, v.dict_type);
  EXPECT_EQ(s.words[0].syllables[1].phones[0].ph2alpha, "c");
}

TEST(LetterMarks, SetMarksStayAndInsertedWordsTakeNone) {
  const Session v;
  pev::WordInfo marked = pev::testkit::en_word("cat", {pev::testkit::syllable({phone("k", 0, 2, 80)})}, 80);
  marked.syllables[1].phones[0].phid = "1";
  marked.syllables[1].phones[0].ph2alpha = "c";
  // The copy still carries ph2alpha "c" after phid is cleared. That is why the check at the end
  // reads phid to see that an inserted word got no new mark.
  pev::WordInfo inserted = marked;
  inserted.syllables[1].phones[0].phid.clear();
  inserted.err_type = pev::kErrInsert;
  // The list holds pointers because an initializer list of words would copy them, and the marks
  // would then be written to the copies instead of the two locals checked below.
  for (pev::WordInfo* w : {&marked, &inserted}) {
    json out = json::object();
    pev::to_sent_json(out, *w, v.scale, v.time_offset, v.ratio, kEn, false, v.precision, v.dict_type);
  }
  EXPECT_EQ(marked.syllables[1].phones[0].ph2alpha, "c");
  EXPECT_TRUE(inserted.syllables[1].phones[0].phid.empty());
}

TEST(Liaison, LastWordAndWordsNextToInsertions) {
  const Session v;
  // A word without a link still gets the full liaison object. linkableType is -1 in that case; 0
  // is a real link type, as the last check shows, and must not be read as "none".
  const json empty = json::parse(R"({"linkable":0,"linked":0,"linkableType":-1})");
  pev::SentInfo s = en_sentence();
  json doc = json::object();
  pev::to_sent_json(doc, s, v.scale, v.time_offset, v.ratio, kEn, false, v.precision, v.dict_type);
  // "apple" is the last word, so there is no next word it could link to. The link between two
  // words is stored on the first of them.
  EXPECT_EQ(doc["wordInfo"][1]["liaison"], empty);
  // Sentence check and recite: a boundary next to an inserted word does not
  // link; sentence mode still links it.
  s.words[1].err_type = pev::kErrInsert;
  for (const char* mode : {"sentencecheck", "recite", "sentence"}) {
    json out = json::object();
    // Each mode starts from the same record, because the writers may set letter marks in the one
    // they are given.
    pev::SentInfo copy = s;
    if (std::string(mode) == "sentencecheck") {
      pev::to_sent_check_json(out, copy, v.scale, v.time_offset, v.ratio, kEn, v.precision, v.dict_type);
    } else if (std::string(mode) == "recite") {
      pev::to_recite_json(out, copy, v.scale, v.time_offset, v.ratio, kEn, false, false, v.precision, v.dict_type);
    } else {
      pev::to_sent_json(out, copy, v.scale, v.time_offset, v.ratio, kEn, false, v.precision, v.dict_type);
    }
    const bool links = std::string(mode) == "sentence";
    // The inserted word is at index 1, so the boundary in question belongs to word 0. Only the
    // sentence writer reports it as linkable, with type 0.
    EXPECT_EQ(out["wordInfo"][0]["liaison"]["linkableType"], links ? 0 : -1) << mode;
  }
}

// Span skipping of the Mandarin hypothesis: the labels of the words a span
// covers are passed over (inserted words uncounted), never past the end.
TEST(Spans, MergedHypothesisAndJoinedReference) {
  // err_types lines up with the labels B, C and D; the span word A is not in it.
  struct Case {
    const char* name;
    int span_size;
    std::vector<int> err_types;  // of the words after the span word
    const char* hypothesis;
    const char* reference;
  };
  // With size 2 the hypothesis passes over B and C and gives "AD", while the reference leaves out
  // one word fewer and gives "ACD". If B is inserted it is passed over without counting, so C and
  // D use up the count and only "A" is left. Sizes 0 and -5 give the same result as 1, and 1000
  // stops at the last word.
  const Case cases[] = {
      {"size_two_skips_two", 2, {0, 0, 0}, "AD", "ACD"},  {"size_one_skips_one", 1, {0, 0, 0}, "ACD", "ABCD"},
      {"inserted_not_counted", 2, {1, 0, 0}, "A", "ACD"}, {"count_beyond_the_end", 1000, {0, 0, 0}, "A", "A"},
      {"count_below_one", 0, {0, 0, 0}, "ACD", "ABCD"},   {"negative_count", -5, {0, 0, 0}, "ACD", "ABCD"},
  };
  const Session v;
  for (const Case& c : cases) {
    std::vector<pev::WordInfo> words = {pev::testkit::zh_word("A", "a", 1, {phone("a", 0, 2, 80)}, 80)};
    const char* labels[] = {"B", "C", "D"};
    for (size_t i = 0; i < 3; ++i) {
      words.push_back(pev::testkit::zh_word(labels[i], "a", 1, {phone("a", 0, 2, 80)}, 80));
      words.back().err_type = c.err_types[i];
    }
    words[0].span_start = true;
    words[0].span_size = c.span_size;
    // Both sentence labels are empty, so the expected hypothesis and reference can only come from
    // joining the word labels.
    pev::SentInfo s = pev::testkit::sentence(words, "", "", 80);
    json sentence_doc = json::object();
    pev::to_sent_json(sentence_doc, s, v.scale, v.time_offset, v.ratio, kZh, false, v.precision, v.dict_type);
    EXPECT_EQ(sentence_doc["hypothesis"], c.hypothesis) << c.name;
    json poem_sentence = json::object();
    pev::to_poem_json(poem_sentence, s, v.scale, v.time_offset, v.ratio, kZh, false, v.precision, v.dict_type);
    EXPECT_EQ(poem_sentence["hypothesis"], c.hypothesis) << c.name;
    EXPECT_EQ(poem_sentence["refText"], c.reference) << c.name;
  }
}

TEST(WordModeStress, SingleAndSeveralWords) {
  const Session v;
  // The record is passed by value, so the cases below can change and reuse theirs after a call.
  // The precision is 0.0 instead of the session's, and the 200 / 3 case needs at least three
  // decimals to come through.
  auto stress_of = [&](pev::SentInfo s) {
    json out = json::object();
    pev::to_json(out, s, v.scale, v.time_offset, v.ratio, kEn, 0.0, v.dict_type);
    return out["stress"].get<double>();
  };
  // One word without a stressed syllable: by the overall against 40 % of the
  // full mark.
  pev::SentInfo one = en_sentence();
  // What remains is "good", whose stress reference is set on the word and not on its syllable, so
  // it counts as having no stressed syllable. The limit is inclusive: 39.5 gives 0 and 40 gives
  // 100.
  one.words.erase(one.words.begin() + 1);
  one.score = 39.5f;
  EXPECT_EQ(stress_of(one), 0.0);
  one.score = 40.0f;
  EXPECT_EQ(stress_of(one), 100.0);
  // One word whose first stressed syllable was not detected: 0.
  pev::SentInfo apple = en_sentence();
  apple.words.erase(apple.words.begin());
  // "ap" has reference 1, so a detection of 2 does not match and the only stressed syllable counts
  // as missed, whatever the word's score is.
  apple.words[0].syllables[1].lexcial_stress.detection[0] = 2;
  EXPECT_EQ(stress_of(apple), 0.0);
  // Two words with three stressed syllables, two of them right: 200 / 3.
  pev::SentInfo two = en_sentence();
  two.words[0].syllables[1].lexcial_stress.reference = 1;
  two.words[0].syllables[1].lexcial_stress.detection[0] = 1;
  // "ple" becomes the third stressed syllable but its detection is not set to match. The syllable
  // of "good" and "ap" are the two that are right.
  two.words[1].syllables[2].lexcial_stress.reference = 1;
  EXPECT_NEAR(stress_of(two), 66.6667, 1e-3);
  // No stressed syllable in two words: the share of words scoring 40 or more.
  pev::SentInfo none = en_sentence();
  // Setting the reference to -1 takes away the only stressed syllable. The word scores then
  // decide: "good" has 80 and passes, "apple" has 39 and does not, so the result is 1 of 2, or 50.
  none.words[1].syllables[1].lexcial_stress.reference = -1;
  none.words[1].score = 39.0f;
  EXPECT_EQ(stress_of(none), 50.0);
}

TEST(GetTypeWithScore, CorrectionsFromThePhones) {
  struct Case {
    const char* name;
    int err_type;
    std::vector<int> phone_errs;
    std::vector<float> phone_scores;
    int substitute_at;  // phone with a heard substitute, -1 none
    const char* type;
    float score;  // from a raw 80
  };
  // Low regular phones win over the other findings: they give "delete" and 0 even beside a
  // substitute or an inserted end phone with a score of 80. An inserted phone between regular ones
  // halves 80 to 40, but at either end it only sets "insert" and keeps the score. Deleted and oov
  // words get score 0 with an empty type.
  const Case cases[] = {
      {"clean", 0, {0, 0}, {80, 80}, -1, "", 80},
      {"middle_substitute_halves", 0, {0, 0, 0}, {80, 80, 80}, 1, "replace", 40},
      {"substitute_and_all_low", 0, {0, 0, 0}, {0.5f, 0.5f, 0.5f}, 1, "delete", 0},
      {"inserted_inside_halves", 0, {0, 1, 0}, {80, 80, 80}, -1, "replace", 40},
      {"inserted_at_the_ends", 0, {1, 0, 0, 1}, {80, 80, 80, 80}, -1, "insert", 80},
      {"replace_with_inserted_end", 3, {0, 0, 1}, {80, 80, 80}, -1, "insert", 80},
      {"inserted_end_and_low", 3, {0, 0, 1}, {0.5f, 0.5f, 80}, -1, "delete", 0},
      {"repeat_low", 7, {0, 0}, {0.5f, 0.5f}, -1, "delete", 0},
      {"repeat_fine", 7, {0, 1}, {80, 80}, -1, "", 80},
      {"no_regular_phone", 0, {1, 1}, {80, 80}, -1, "delete", 0},
      {"no_phone", 0, {}, {}, -1, "delete", 0},
      {"deleted_word", 2, {0}, {80}, -1, "", 0},
      {"oov_word", 5, {0}, {80}, -1, "", 0},
  };
  for (const Case& c : cases) {
    std::vector<pev::PhoneInfo> phones;
    for (size_t i = 0; i < c.phone_errs.size(); ++i)
      phones.push_back(phone("a", 0, 1, c.phone_scores[i], c.phone_errs[i]));
    // A heard label that differs from the phone's own "a" makes it a substitute. The check for -1
    // keeps the marker for "none" from being used as an index.
    if (c.substitute_at >= 0) phones[c.substitute_at].hyp_label = "e";
    pev::WordInfo w = pev::testkit::holder_word("x", phones, 80);
    w.err_type = c.err_type;
    std::string type;
    // score is both input and output: it goes in as the raw 80 and comes back corrected.
    float score = 80.0f;
    pev::get_type_with_score(w, type, score);
    EXPECT_EQ(type, c.type) << c.name;
    EXPECT_FLOAT_EQ(score, c.score) << c.name;
  }
}

TEST(Elective, InsertedAndRepeatedWordsAreLeftOut) {
  const Session v;
  pev::SentInfo s = en_sentence();
  s.words[0].err_type = pev::kErrInsert;
  s.words[1].err_type = pev::kErrRepeat;
  json out = json::object();
  pev::to_elective_json(out, s, v.scale, v.time_offset, v.ratio, pev::Points(), kEn, false, v.precision, v.dict_type);
  // Leaving out both words must still produce an empty array, not a missing key.
  EXPECT_EQ(out["wordInfo"], json::array());
  // A word whose transformed score is 0 is typed "delete".
  pev::WordInfo w = en_sentence().words[0];
  // The word has no deletion error; the zero score alone makes it "delete", and an entry of that
  // type carries no accuracy.
  w.score = 0.0f;
  json word = json::object();
  pev::to_elective_json(word, w, v.scale, v.time_offset, v.ratio, kEn, false, v.precision, v.dict_type);
  EXPECT_EQ(word["type"], "delete");
  EXPECT_FALSE(word.contains("accuracy"));
}

TEST(HitPoints, VariantRunsAndAVariantWithoutAnEntryBeforeIt) {
  const Session v;
  auto hit_points = [&](const std::vector<std::pair<float, bool>>& list) {
    pev::Points points;
    for (size_t i = 0; i < list.size(); ++i) {
      pev::PointInfo p;
      // The text holds the position in the input list, so the output shows which point started
      // each entry.
      p.text = "p" + std::to_string(i);
      p.score = list[i].first;
      p.is_variant = list[i].second;
      points.point_list.push_back(p);
    }
    json out = json::object();
    pev::to_advanced_json(out, en_sentence(), v.scale, v.time_offset, v.ratio, points, kEn, v.precision);
    return out["hitPoint"].dump();
  };
  // The variants 70 and 55 fold into p0, which keeps its text and takes the highest score of the
  // run: 40, 70, 55 gives 70. p3 is not a variant, so it ends the run and starts its own entry.
  EXPECT_EQ(hit_points({{40, false}, {70, true}, {55, true}, {90, false}}),
            R"([{"score":70.0,"text":"p0"},{"score":90.0,"text":"p3"}])");
  EXPECT_EQ(hit_points({{60, false}}), R"([{"score":60.0,"text":"p0"}])");
  EXPECT_EQ(hit_points({}), "[]");
  // A variant at the front has no entry to fold into: it starts its own, and
  // the variants after it fold into that one.
  EXPECT_EQ(hit_points({{50, true}, {75, true}, {30, false}}),
            R"([{"score":75.0,"text":"p0"},{"score":30.0,"text":"p2"}])");
}

}  // namespace
}  // namespace writers_test

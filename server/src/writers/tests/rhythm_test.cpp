// Linking types of English word boundaries and the rhythm objects.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testkit/records.h"
#include "writers/writers.h"

namespace {

using nlohmann::json;
using pev::PhoneInfo;
using pev::WordInfo;
using pev::testkit::holder_word;
using pev::testkit::phone;

// A word whose phones follow one another, two frames each, from `start`.
WordInfo word_of(const std::string& text, const std::vector<std::string>& phones, int start = 0) {
  std::vector<PhoneInfo> list;
  for (const std::string& p : phones) {
    list.push_back(phone(p, start, start + 2, 80));
    start += 2;
  }
  return holder_word(text, list, 80);
}

struct LinkCase {
  const char* name;
  WordInfo a;
  WordInfo b;
  int expected;
};

TEST(GetLianType, RulesInOrder) {
  const LinkCase cases[] = {
      {"good_apple_nonvowel_then_vowel", word_of("good", {"g", "uh", "d"}), word_of("apple", {"ae", "p", "ax", "l"}, 6),
       0},
      {"bus_stop_same_phone", word_of("bus", {"b", "ah", "s"}), word_of("stop", {"s", "t", "aa", "p"}, 6), 1},
      {"hot_dog_stop_then_consonant", word_of("hot", {"hh", "aa", "t"}), word_of("dog", {"d", "ao", "g"}, 6), 2},
      {"let_him_pronoun_first", word_of("let", {"l", "eh", "t"}), word_of("him", {"hh", "ih", "m"}, 6), 3},
      {"big_yard_glide_consonant", word_of("big", {"b", "ih", "g"}), word_of("yard", {"y", "aa", "d"}, 6), 4},
      {"go_on_glide_ending_vowel", word_of("go", {"g", "ow"}), word_of("on", {"aa", "n"}, 4), 5},
      {"the_end_schwa", word_of("the", {"dh", "ax"}), word_of("end", {"eh", "n", "d"}, 4), 6},
      {"saw_him_vowel_then_pronoun", word_of("saw", {"s", "ao"}), word_of("him", {"hh", "ih", "m"}, 4), 7},
      {"see_you_no_rule", word_of("see", {"s", "iy"}), word_of("you", {"y", "uw"}, 4), -1},
      {"capital_him_is_no_pronoun", word_of("let", {"l", "eh", "t"}), word_of("Him", {"hh", "ih", "m"}, 6), 2},
  };
  for (const LinkCase& c : cases) {
    bool linked = false;
    EXPECT_EQ(pev::get_lian_type(c.a, c.b, linked), c.expected) << c.name;
  }
}

TEST(GetLianType, FollowingTextForThePronounRules) {
  WordInfo let = word_of("let", {"l", "eh", "t"});
  // The display spelling replaces the label; given reference phones blank it.
  WordInfo heard = word_of("hymn", {"hh", "ih", "m"}, 6);
  heard.raw_label = "him";
  bool linked = false;
  EXPECT_EQ(pev::get_lian_type(let, heard, linked), 3);
  WordInfo given = word_of("him", {"hh", "ih", "m"}, 6);
  given.ref_phoneme = "hh ih m";
  EXPECT_EQ(pev::get_lian_type(let, given, linked), 2);
}

TEST(GetLianType, EarlyMinusOneLeavesLinkedUntouched) {
  WordInfo good = word_of("good", {"g", "uh", "d"});
  WordInfo apple = word_of("apple", {"ae", "p", "ax", "l"}, 6);
  for (int side = 0; side < 2; ++side) {
    WordInfo a = good, b = apple;
    (side == 0 ? a : b).err_type = pev::kErrOov;
    bool linked = true;
    EXPECT_EQ(pev::get_lian_type(a, b, linked), -1);
    EXPECT_TRUE(linked);
  }
  WordInfo all_inserted = apple;
  for (PhoneInfo& p : all_inserted.syllables[0].phones) p.err_type = pev::kErrInsert;
  bool linked = true;
  EXPECT_EQ(pev::get_lian_type(good, all_inserted, linked), -1);
  EXPECT_TRUE(linked);
}

struct RealisedCase {
  const char* name;
  int b_end;          // end frame of "ae"; "d" starts at frame 4
  bool gap_a, gap_b;  // gap marks (link_junction)
  bool linked_a;      // linked mark of "d"
  bool expected;
};

TEST(GetLianType, RealisedLinkOfNonVowelThenVowel) {
  const RealisedCase cases[] = {
      {"within_25_frames", 29, false, false, false, true},   // 29 - 4 = 25
      {"beyond_25_frames", 30, false, false, false, false},  // 26 frames
      {"gap_on_first", 10, true, false, false, false},      {"gap_on_second", 10, false, true, false, false},
      {"gap_but_linked_mark", 10, true, false, true, true},
  };
  for (const RealisedCase& c : cases) {
    WordInfo a = word_of("good", {"g", "uh", "d"});
    WordInfo b = holder_word("apple", {phone("ae", 6, c.b_end, 80), phone("p", c.b_end, c.b_end + 2, 80)}, 80);
    a.syllables[0].phones.back().link_junction = c.gap_a;
    a.syllables[0].phones.back().linked = c.linked_a;
    b.syllables[0].phones.front().link_junction = c.gap_b;
    a.linking.reference = 0;  // "no link" would hold but rule 2 decides anew
    bool linked = !c.expected;
    EXPECT_EQ(pev::get_lian_type(a, b, linked), 0) << c.name;
    EXPECT_EQ(linked, c.expected) << c.name;
  }
}

TEST(GetLianType, ReferenceAndMarksOutsideRuleTwo) {
  WordInfo bus = word_of("bus", {"b", "ah", "s"});
  WordInfo stop = word_of("stop", {"s", "t", "aa", "p"}, 6);
  bool linked = true;
  bus.linking.reference = 0;
  EXPECT_EQ(pev::get_lian_type(bus, stop, linked), 1);
  EXPECT_FALSE(linked);
  bus.linking.reference = 1;
  EXPECT_EQ(pev::get_lian_type(bus, stop, linked), 1);
  EXPECT_TRUE(linked);
  bus.linking.reference = -1;  // the linked marks decide
  EXPECT_EQ(pev::get_lian_type(bus, stop, linked), 1);
  EXPECT_FALSE(linked);
  stop.syllables[0].phones[0].linked = true;
  EXPECT_EQ(pev::get_lian_type(bus, stop, linked), 1);
  EXPECT_TRUE(linked);
  // The unlinked mark makes the linked marks decide whatever the reference.
  bus.linking.reference = 1;
  stop.syllables[0].phones[0].linked = false;
  stop.syllables[0].phones[0].link_raised = true;
  EXPECT_EQ(pev::get_lian_type(bus, stop, linked), 1);
  EXPECT_FALSE(linked);
  // A deleted word on either side never links, whatever the type.
  stop.syllables[0].phones[0].link_raised = false;
  stop.err_type = pev::kErrDelete;
  EXPECT_EQ(pev::get_lian_type(bus, stop, linked), 1);
  EXPECT_FALSE(linked);
}

// A word with the given stress, sense and tone verdicts (reference,
// detection); -1 references are absent.
WordInfo verdicts(int stress_ref, int stress_det, int sense_ref, int sense_det, int tone_ref, int tone_det) {
  WordInfo w = word_of("w", {"w"});
  w.stress.reference = stress_ref;
  w.stress.detection[0] = stress_det;
  w.sense.reference = sense_ref;
  w.sense.detection[0] = sense_det;
  w.tone.reference = tone_ref;
  w.tone.detection[0] = tone_det;
  return w;
}

std::string en_rhythm(const std::vector<WordInfo>& words) {
  json out = json::object();
  pev::get_sent_rhythm(out, pev::testkit::sentence(words, "", "", 80), 100, 1.0f, "en-US", false, 0.0);
  return out.dump();
}

TEST(GetSentRhythm, English) {
  // Stress only, all correct: the sense and tone rates without references
  // are 100, overall 100.
  EXPECT_EQ(en_rhythm({verdicts(1, 1, -1, -1, -1, -1), verdicts(0, 0, -1, -1, -1, -1)}),
            R"({"overall":100.0,"sense":100.0,"stress":100.0,"tone":100.0})");
  // Stress 1 of 2 correct: 50; overall 0.5 x 100 + 0.25 x 50 + 0.25 x 100.
  EXPECT_EQ(en_rhythm({verdicts(1, 1, -1, -1, -1, -1), verdicts(1, 0, -1, -1, -1, -1)}),
            R"({"overall":87.5,"sense":100.0,"stress":50.0,"tone":100.0})");
  // A deleted word counts but is never correct: sense 1 of 2, tone 0 of 1:
  // overall 0.5 x 50 + 0.25 x 100 + 0.25 x 0 = 50.
  std::vector<WordInfo> words = {verdicts(-1, -1, 1, 1, -1, -1), verdicts(-1, -1, 1, 1, 1, 1)};
  words[1].err_type = pev::kErrDelete;
  EXPECT_EQ(en_rhythm(words), R"({"overall":50.0,"sense":50.0,"stress":100.0,"tone":0.0})");
  // A tone verdict whose flag byte is set is left out of the count.
  words[1].tone.has_reference = true;
  EXPECT_EQ(en_rhythm(words), R"({"overall":75.0,"sense":50.0,"stress":100.0,"tone":100.0})");
}

TEST(GetSentRhythm, EnglishZeroCases) {
  const std::string zeros = R"({"overall":0.0,"sense":0.0,"stress":0.0,"tone":0.0})";
  EXPECT_EQ(en_rhythm({}), zeros);
  EXPECT_EQ(en_rhythm({verdicts(-1, -1, -1, -1, -1, -1)}), zeros);  // no reference at all
  std::vector<WordInfo> inserted = {verdicts(1, 1, -1, -1, -1, -1), verdicts(1, 1, 1, 1, -1, -1)};
  for (WordInfo& w : inserted) w.err_type = pev::kErrInsert;
  inserted.push_back(verdicts(1, 1, -1, -1, -1, -1));
  inserted.back().err_type = pev::kErrDelete;  // neither counts as heard
  EXPECT_EQ(en_rhythm(inserted), zeros);
}

WordInfo zh_verdicts(float tone_confidence, int er_ref, int er_det) {
  WordInfo w = word_of("字", {"z", "i4"});
  w.tone.confidence = tone_confidence;
  w.er.reference = er_ref;
  w.er.detection[0] = er_det;
  return w;
}

std::string zh_rhythm(const std::vector<WordInfo>& words, bool er) {
  json out = json::object();
  pev::get_sent_rhythm(out, pev::testkit::sentence(words, "", "", 80), 100, 1.0f, "zh-cmn-Hans-CN", er, 0.0);
  return out.dump();
}

TEST(GetSentRhythm, Mandarin) {
  // Mean tone confidence 80, no references: every rate 100; overall
  // 0.4 x 80 + 0.2 x 300 = 92 without the er weighting.
  EXPECT_EQ(zh_rhythm({zh_verdicts(70, -1, -1), zh_verdicts(90, -1, -1)}, false),
            R"({"elongation":100.0,"er":100.0,"intonation":100.0,"overall":92.0,"sense":100.0,"tone":80.0})");
  // One er reference detected wrong: er 0; with the er weighting overall
  // 0.4 x 80 + 0.3 x 0 + 0.1 x 300 = 62; without it still 92.
  const std::vector<WordInfo> er_wrong = {zh_verdicts(70, 1, 0), zh_verdicts(90, -1, -1)};
  EXPECT_EQ(zh_rhythm(er_wrong, true),
            R"({"elongation":100.0,"er":0.0,"intonation":100.0,"overall":62.0,"sense":100.0,"tone":80.0})");
  EXPECT_EQ(zh_rhythm(er_wrong, false),
            R"({"elongation":100.0,"er":0.0,"intonation":100.0,"overall":92.0,"sense":100.0,"tone":80.0})");
  // Mean tone 0: er is 0 even when detected right; rates without references
  // are 0 too.
  EXPECT_EQ(zh_rhythm({zh_verdicts(0, 1, 1)}, true),
            R"({"elongation":0.0,"er":0.0,"intonation":0.0,"overall":0.0,"sense":0.0,"tone":0.0})");
  EXPECT_EQ(zh_rhythm({}, false),
            R"({"elongation":0.0,"er":0.0,"intonation":0.0,"overall":0.0,"sense":0.0,"tone":0.0})");
}

TEST(GetSentRhythm, OtherLanguagesWriteNothing) {
  json out = json::object();
  pev::get_sent_rhythm(out, pev::testkit::sentence({verdicts(1, 1, 1, 1, 1, 1)}, "", "", 80), 100, 1.0f, "ja-JP", false,
                       1.0);
  EXPECT_TRUE(out.empty());
}

TEST(GetSentsRhythm, ChapterWordsFromSentenceOne) {
  const std::string zeros = R"({"elongation":0.0,"intonation":0.0,"overall":0.0,"sense":0.0,"tone":0.0})";
  // Sentence 0 alone: no words, every value 0.
  pev::ChapInfo only_whole;
  only_whole.reset();
  only_whole.sentences[0].words = {zh_verdicts(90, -1, -1)};
  json out = json::object();
  pev::get_sents_rhythm(out, only_whole, 100, 1.0f, "zh-cmn-Hans-CN", false, 0.0);
  EXPECT_EQ(out.dump(), zeros);
  // Two sentences of confidences 60 and 100 (sentence 0 is not read): tone 80,
  // overall 92; with er weighting "er" is written too.
  pev::ChapInfo two = pev::testkit::chapter({pev::testkit::sentence({zh_verdicts(60, -1, -1)}, "", "", 80),
                                             pev::testkit::sentence({zh_verdicts(100, -1, -1)}, "", "", 80)},
                                            80);
  two.sentences[0].words.push_back(zh_verdicts(0, -1, -1));
  out = json::object();
  pev::get_sents_rhythm(out, two, 100, 1.0f, "zh-cmn-Hans-CN", false, 0.0);
  EXPECT_EQ(out.dump(), R"({"elongation":100.0,"intonation":100.0,"overall":92.0,"sense":100.0,"tone":80.0})");
  out = json::object();
  pev::get_sents_rhythm(out, two, 100, 1.0f, "zh-cmn-Hans-CN", true, 0.0);
  EXPECT_EQ(out.dump(),
            R"({"elongation":100.0,"er":100.0,"intonation":100.0,"overall":92.0,"sense":100.0,"tone":80.0})");
  out = json::object();
  pev::get_sents_rhythm(out, two, 100, 1.0f, "en-US", false, 0.0);
  EXPECT_TRUE(out.empty());
}

}  // namespace

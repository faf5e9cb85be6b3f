// Annotations after a character, user readings, the syllable split of mode
// "phoneme" and the fixed readings of whole references.
#include <gtest/gtest.h>

#include <fstream>

#include "pev/preprocess/zh/zh_util.h"
#include "testkit/zh_fixture.h"

namespace pev {
namespace pre {
namespace {

using Records = ZhPreProcess::Records;

using testing_zh::run;
using testing_zh::tones;
using Strings = std::vector<std::string>;

testing_zh::ZhResources& resources() {
  static testing_zh::ZhResources r(::testing::TempDir() + "annotations", testing_zh::zh_spec());
  return r;
}

ZhPreProcess& pre() {
  EXPECT_EQ(resources().init_status, 0) << resources().error;
  return *resources().pre;
}

Strings refs(const Records& words) {
  Strings out;
  for (const auto& w : words) out.push_back(w.chn_ref_label);
  return out;
}

TEST(ZhAnnotations, ToneMarksToDigits) {
  // Hand conversions: marked vowel -> letter, the last tone appended.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"hǎo", "hao3"}, {"guāng", "guang1"}, {"lǜ", "lv4"}, {"hao", "hao"},
               {"üè", "üè"},    {"nǚ", "nv3"},       {"ü", "v0"},   {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(pre().tone_marks_to_digits(c.in), c.out) << c.in;
}

TEST(ZhAnnotations, ItemsInSentenceMode) {
  const struct {
    const char* text;
    const char* ref;
    int tone;
    int er, sense, extend, zh_tone;
    const char* ref_phoneme;
  } cases[] = {
      {"好(hao4)", "h ao4", 4, -1, -1, -1, -1, "h ao4"},
      {"好(z:hao4)", "h ao4", 4, -1, -1, -1, -1, "h ao4"},
      {"好(p:hào)", "h ao4", 4, -1, -1, -1, -1, "h ao4"},
      {"好（hao4）", "h ao4", 4, -1, -1, -1, -1, "h ao4"},
      {"花(er:1)", "h uar1", 1, 1, -1, -1, -1, ""},
      {"花(er:0)", "h ua1", 1, 0, -1, -1, -1, ""},
      {"花(er:2)", "h ua1", 1, -1, -1, -1, -1, ""},
      {"好(g:2)", "h ao3", 3, -1, 2, -1, -1, ""},
      {"好(g:0,e:1,t:0)", "h ao3", 3, -1, 0, 1, 0, ""},
      {"好(e:2,t:2)", "h ao3", 3, -1, -1, -1, -1, ""},
      {"好(x:1)", "h ao3", 3, -1, -1, -1, -1, ""},    // unknown key: content error
      {"好(a:b:c)", "h ao3", 3, -1, -1, -1, -1, ""},  // two colons: content error
      {"好(hao3,g:1)", "h ao3", 3, -1, 1, -1, -1, "h ao3"},
      {"好（g：1）", "h ao3", 3, -1, 1, -1, -1, ""},  // full-width colon
  };
  for (const auto& c : cases) {
    const auto r = run(pre(), c.text, "sentence");
    ASSERT_EQ(r.status, 0) << c.text;
    ASSERT_EQ(r.words.size(), 1u) << c.text;
    const pev::WordInfo& w = r.words[0];
    EXPECT_EQ(w.chn_ref_label, c.ref) << c.text;
    EXPECT_EQ(w.tone.reference, c.tone) << c.text;
    EXPECT_EQ(w.er.reference, c.er) << c.text;
    EXPECT_EQ(w.sense.reference, c.sense) << c.text;
    EXPECT_EQ(w.extend.reference, c.extend) << c.text;
    // The sentence check gives the last word the tone check unless asked.
    EXPECT_EQ(w.zh_tone.reference, c.zh_tone == -1 ? 1 : c.zh_tone) << c.text;
    EXPECT_EQ(w.ref_phoneme, c.ref_phoneme) << c.text;
    EXPECT_EQ(w.label, c.text[0] == '\xE8' ? "花" : "好");
  }
}

TEST(ZhAnnotations, ItemsDependOnTheMode) {
  const struct {
    const char* text;
    const char* mode;
    const char* ref;
    int er;
  } cases[] = {
      {"花(er:1)", "recite", "h ua1", -1},  {"花(er:1)", "poem", "h ua1", -1},  {"花(er:1)", "elective", "h ua1", -1},
      {"花(er:1)", "chapter", "h uar1", 1}, {"花(er:0)", "recite", "h ua1", 0}, {"好(p:hǎo)", "word", "h ao3", -1},
      {"好(p:hào)", "qa", "h ao3", -1},  // tone marks are not accepted in this mode
  };
  for (const auto& c : cases) {
    const auto r = run(pre(), c.text, c.mode);
    ASSERT_EQ(r.status, 0) << c.text << " " << c.mode;
    ASSERT_EQ(r.words.size(), 1u);
    EXPECT_EQ(r.words[0].chn_ref_label, c.ref) << c.text << " " << c.mode;
    EXPECT_EQ(r.words[0].er.reference, c.er) << c.text << " " << c.mode;
  }
}

TEST(ZhAnnotations, UserReadingsOverrideAndGroup) {
  // A reading overrides the tagger's and the dictionary's, and keeps the
  // pair rule away from its record.
  auto r = run(pre(), "你(ni3)好", "sentence");
  ASSERT_EQ(r.words.size(), 2u);
  EXPECT_EQ(tones(r.words), (std::vector<int>{3, 3}));
  EXPECT_EQ(r.words[0].ref_phoneme, "n i3");

  // One reading per character of a two-character record.
  r = run(pre(), "[银行](yin2 xing2)", "sentence");
  ASSERT_EQ(r.words.size(), 2u);
  EXPECT_EQ(refs(r.words), (Strings{"y in2", "x ing2"}));
  EXPECT_EQ(testing_zh::field_of(r.words, &pev::WordInfo::label), (Strings{"银", "行"}));
  EXPECT_EQ(testing_zh::field_of(r.words, &pev::WordInfo::ref_phoneme), (Strings{"yin2", "xing2"}));

  // Two syllables for one character: a group of two records that share the
  // written text and the place.
  r = run(pre(), "廿(z:nian4 shi2)。", "sentence");
  ASSERT_EQ(r.words.size(), 2u);
  EXPECT_EQ(refs(r.words), (Strings{"n ian4", "sh i2"}));
  EXPECT_TRUE(r.words[0].span_start);
  EXPECT_EQ(r.words[0].span_size, 2);
  EXPECT_EQ(r.words[0].raw_text, r.words[1].raw_text);
  EXPECT_EQ(r.words[0].start_index, r.words[1].start_index);

  // Annotating again replaces the whole group.
  r = run(pre(), "廿(z:nian4 shi2)(er4)", "sentence");
  ASSERT_EQ(r.words.size(), 1u);
  EXPECT_EQ(r.words[0].chn_ref_label, "er4");
}

TEST(ZhAnnotations, ReadingWithoutSyllable) {
  // A multi reading that leaves no toneless text puts the record back with
  // the reading in brackets.
  ZhPreProcess& p = pre();
  Records words;
  p.add_token(words, "好", "hao3");
  p.specify_reading_method(words, "5", true);
  ASSERT_EQ(words.size(), 1u);
  EXPECT_EQ(words[0].raw_text, "好(5)");
  EXPECT_EQ(words[0].chn_label, "hao");
  // The same reading given as one syllable: the new record stays, its tone 5
  // taken as neutral.
  p.specify_reading_method(words, "5", false);
  ASSERT_EQ(words.size(), 1u);
  EXPECT_TRUE(words[0].chn_label.empty());
  EXPECT_EQ(words[0].tone.reference, 0);
  // A record that already has a user reading and more than one character is
  // left alone.
  Records two;
  p.add_token(two, "你们", "ni3");
  two[0].ref_phoneme = "n i3";
  p.specify_reading_method(two, "hao3", false);
  EXPECT_EQ(two[0].chn_ref_label, "n i3");
}

TEST(ZhAnnotations, PhonemeModeItems) {
  const struct {
    const char* text;
    Strings refs;
    std::vector<int> status;
  } cases[] = {
      {"liang2(*)", {"l e1", "y i1", "ang2", "l iang2"}, {1, 2, 3, 4}},
      {"gui4(*)", {"g e1", "w u1", "ei4", "g ui4"}, {1, 2, 3, 4}},
      {"zhong1(*)", {"zh i1", "ong1", "zh ong1"}, {1, 3, 4}},
      {"shi4(*)", {"sh i4"}, {-1}},       // a whole syllable is not split
      {"hao3(z:hao4)", {"h ao3"}, {-1}},  // a reading item is a content error here
      {"hao3(er:1)", {"h ao3"}, {-1}},    // expectations are ignored
      {"hao3(hao4)", {"h ao3"}, {-1}},    // a bare reading is ignored
  };
  for (const auto& c : cases) {
    const auto r = run(pre(), c.text, "phoneme");
    ASSERT_EQ(r.status, 0) << c.text;
    EXPECT_EQ(refs(r.words), c.refs) << c.text;
    EXPECT_EQ(testing_zh::field_of(r.words, &pev::WordInfo::merge_status), c.status) << c.text;
  }
  const auto split = run(pre(), "liang2(*)", "phoneme");
  ASSERT_EQ(split.words.size(), 4u);
  EXPECT_EQ(split.words[3].raw_text, "liang2(*)");
}

TEST(ZhAnnotations, LoneMedialFinalBecomesThePlaceholder) {
  Records words;
  pre().add_token(words, "iao", std::vector<std::string>{"iao"});
  ZhPreProcess::process_double_rhyming_part(words[0]);
  EXPECT_EQ(words[0].label, "a");
  EXPECT_EQ(words[0].raw_text, "a");
  EXPECT_EQ(words[0].chn_ref_label, "a1");
  ASSERT_EQ(words[0].syllables.front().phones.size(), 1u);
  EXPECT_EQ(zh::phone_text(words[0].syllables.front().phones[0]), "a");
  Records other;
  pre().add_token(other, "ang", std::vector<std::string>{"ang"});
  ZhPreProcess::process_double_rhyming_part(other[0]);
  EXPECT_EQ(other[0].label, "ang");
}

TEST(ZhAnnotations, FixedReadingsOfAWholeReference) {
  // The fix table holds 重庆 chong2-qing4 (the dictionary reads 重 zhong4).
  const struct {
    const char* text;
    const char* mode;
    Strings refs;
  } cases[] = {
      {"重庆", "word", {"ch ong2", "q ing4"}},
      {"重庆。", "sentence", {"ch ong2", "q ing4"}},  // the last record is taken by its label
      {"我重庆", "sentence", {"w o3", "zh ong4", "q ing4"}},
      {"重(zhong4)庆", "sentence", {"zh ong4", "q ing4"}},  // a user reading blocks the table
  };
  for (const auto& c : cases) {
    const auto r = run(pre(), c.text, c.mode);
    ASSERT_EQ(r.status, 0) << c.text;
    EXPECT_EQ(refs(r.words), c.refs) << c.text;
  }
}

TEST(ZhAnnotations, ChineseInBracketsIsText) {
  // "(注意)" holds Chinese: its characters are ordinary tokens.
  const auto r = run(pre(), "好（注意）", "sentence");
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(testing_zh::field_of(r.words, &pev::WordInfo::label), (Strings{"好", "注", "意"}));
  EXPECT_EQ(testing_zh::field_of(r.words, &pev::WordInfo::raw_text), (Strings{"好（", "注", "意）"}));
}

}  // namespace
}  // namespace pre
}  // namespace pev

// The coded-take writer: every unit has its own code, takes are laid out
// where the test puts them, and bad takes are refused with a reason.
#include <gtest/gtest.h>

#include <set>

#include "pev/tables/zh_tables.h"
#include "testkit/coded_audio.h"
#include "testkit/model_folder.h"

namespace {

using namespace pev::testdata;

TEST(CodedAudio, EveryUnitHasItsOwnCode) {
  for (const char* tag : {"en-US", "zh-cmn-Hans-CN"}) {
    const CodePlan plan(tag);
    std::set<std::pair<int, int>> phones, words;
    for (size_t id = 1; id < plan.phone_units().size(); ++id) {
      const std::pair<int, int> c = plan.phone_code(id);
      ASSERT_GE(c.first, 0) << tag << " " << plan.phone_units()[id];
      EXPECT_LT(c.first, c.second);
      EXPECT_TRUE(phones.insert(c).second) << tag << " " << plan.phone_units()[id];
    }
    for (size_t id = 1; id < plan.word_units().size(); ++id) {
      EXPECT_TRUE(words.insert(plan.word_code(id)).second) << tag << " " << plan.word_units()[id];
    }
    EXPECT_EQ(plan.phone_code(0).first, -1);  // blank is silence
  }
  // The branches' banks never meet.
  for (int b : CodePlan::word_banks()) {
    for (int p : CodePlan::phone_banks()) {
      EXPECT_NE(b, p);
    }
  }
}

// The Mandarin unit list holds every final the text front end writes, with
// each tone: one syllable of every final of the pinyin table, spelled as the
// front end spells it (ü written "v" after j, q, x, y and after n, l). The
// finals üan and ün (元 y van2, 军 j vn1) used to be missing, so such a
// syllable could not be coded.
TEST(CodedAudio, MandarinUnitsHoldEveryFinal) {
  const CodePlan plan("zh-cmn-Hans-CN");
  const std::set<std::string> units(plan.phone_units().begin(), plan.phone_units().end());
  const char* const syllables[] = {"ma",   "mo",   "me",  "mi",    "mu",   "nv",    "mai",  "mei", "mao",
                                   "mou",  "man",  "men", "mang",  "meng", "dong",  "jia",  "jie", "jiao",
                                   "jiu",  "jian", "jin", "jiang", "jing", "jiong", "hua",  "huo", "huai",
                                   "hui",  "huan", "hun", "huang", "xue",  "nve",   "yuan", "yun", "xuan",
                                   "quan", "jun",  "qu",  "er",    "ju",   "yu",    "yue"};
  for (const char* s : syllables) {
    const std::string initial = pev::zh_initial_of(s);
    const std::string spelled = pev::zh_spell_v(initial.empty() ? s : initial + " " + (s + initial.size()));
    const std::string final_part = spelled.substr(spelled.rfind(' ') == std::string::npos ? 0 : spelled.rfind(' ') + 1);
    for (char tone = '0'; tone <= '4'; ++tone) {
      EXPECT_EQ(units.count(final_part + tone), 1u) << s << " " << final_part << tone;
    }
  }
}

TEST(CodedAudio, LaysTheTakeOutWhereTheTestPutsIt) {
  CodedTake take;
  take.words = {coded_word({"hh", "ax", "l", "ow"}, {"he@@", "llo"}, 10), coded_word({"dh", "ax"}, {"the"}, 8)};
  take.lead_frames = 30;
  take.pause_frames = 15;
  take.tail_frames = 20;
  const CodedAudio a = coded_take("en-US", take);
  ASSERT_TRUE(a.error.empty()) << a.error;
  EXPECT_EQ(a.samples.size(), static_cast<size_t>(30 + 40 + 15 + 16 + 20) * kCodedFrameSamples);
  ASSERT_EQ(a.words.size(), 2u);
  EXPECT_EQ(a.words[0].unit, "he@@llo");
  EXPECT_EQ(a.words[0].start, 30);
  EXPECT_EQ(a.words[0].end, 70);
  EXPECT_EQ(a.words[1].start, 85);
  ASSERT_EQ(a.phones.size(), 6u);
  EXPECT_EQ(a.phones[2].unit, "l");
  EXPECT_EQ(a.phones[2].start, 50);
  ASSERT_EQ(a.pieces.size(), 3u);
  EXPECT_EQ(a.pieces[1].start, 50);  // "llo" covers the last two phones
  EXPECT_EQ(a.pieces[1].end, 70);
  // Silence around and between words, and in each code's closing gap.
  for (int f : {0, 29, 70, 84, 67}) {
    for (int i = 0; i < kCodedFrameSamples; ++i) {
      EXPECT_EQ(a.samples[f * kCodedFrameSamples + i], 0) << f;
    }
  }
  long long energy = 0;
  for (int i = 0; i < kCodedFrameSamples; ++i) energy += std::abs(a.samples[35 * kCodedFrameSamples + i]);
  EXPECT_GT(energy, 0);
}

TEST(CodedAudio, RefusesWhatItCannotSound) {
  struct Case {
    const char* name;
    std::vector<CodedWord> words;
    const char* error;
  } cases[] = {
      {"unknown phone", {coded_word({"hh", "qq"})}, "no code for qq"},
      {"unknown piece", {coded_word({"hh", "ax"}, {"zebra"})}, "no code for zebra"},
      {"blank", {coded_word({"<blank>"})}, "no code for <blank>"},
      {"too short", {coded_word({"hh"}, {}, 5)}, "hh is shorter than the shortest unit"},
      {"more pieces than phones", {coded_word({"hh"}, {"he@@", "llo"})}, "more pieces than phones"},
      {"no phones", {CodedWord{}}, "a word without phones"},
  };
  for (const Case& c : cases) {
    CodedTake take;
    take.words = c.words;
    const CodedAudio a = coded_take("en-US", take);
    EXPECT_EQ(a.error, c.error) << c.name;
    EXPECT_TRUE(a.samples.empty()) << c.name;
  }
}

TEST(CodedAudio, ParsesTakesWrittenAsText) {
  CodedTake take;
  std::string error;
  ASSERT_TRUE(parse_coded_take("hh ax l ow*16 : hello | w er l d : wor@@ ld", take, error)) << error;
  ASSERT_EQ(take.words.size(), 2u);
  EXPECT_EQ(take.words[0].phones.size(), 4u);
  EXPECT_EQ(take.words[0].phones[3].frames, 16);
  EXPECT_EQ(take.words[0].phones[0].frames, 12);
  EXPECT_EQ(take.words[1].pieces, (std::vector<std::string>{"wor@@", "ld"}));
  ASSERT_TRUE(parse_coded_take("  ", take, error));
  EXPECT_TRUE(take.words.empty());
  struct Bad {
    const char* text;
    const char* error;
  } bad[] = {{"hh | ", "a word without phones"}, {"hh : a : b", "more than one ':' in a word"},
             {"hh*x", "bad phone hh*x"},         {"hh*", "bad phone hh*"},
             {"*12", "bad phone *12"},           {"hh*123456", "bad phone hh*123456"}};
  for (const Bad& b : bad) {
    EXPECT_FALSE(parse_coded_take(b.text, take, error)) << b.text;
    EXPECT_EQ(error, b.error) << b.text;
  }
}

}  // namespace

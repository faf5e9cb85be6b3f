// Phone notations, pinyin forms, Japanese pitch and kana.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testkit/records.h"
#include "writers/text_helpers.h"

namespace {

struct NotationCase {
  const char* phone;
  const char* dict_type;
  const char* expected;
};

TEST(ConversePhonemeByType, NotationMaps) {
  const NotationCase cases[] = {
      {" ow ", "KK", "o"},      // "o|oʊ": the first alternative; blanks trimmed
      {"ow", "IPA88", "əʊ"},    // IPA88 map
      {"ow", "", "əʊ"},         // any other name selects IPA88
      {"ow", "CMU", "ow"},      // CMU shows the phone itself
      {"ow", "kk", "əʊ"},       // names compare exactly: lower-case kk is IPA88
      {"ow", "cmu", "əʊ"},      // likewise cmu
      {"iy", "IPA88", "iː"},    // "iː|i"
      {"g", "KK", "\xc9\xa1"},  // the script g U+0261
      {"aw", "KK", "aʊ"},       // "aʊ|ɑʊ"
      {"uw", "IPA88", "uː"},    // "uː|u"
      {"zz", "KK", "***"},      // not an English phone
      {"", "CMU", "***"},       // the empty phone
      {"OW", "CMU", "***"},     // case-sensitive
  };
  for (const NotationCase& c : cases) {
    EXPECT_EQ(pev::converse_phoneme_by_type(c.phone, c.dict_type), c.expected) << c.phone << " " << c.dict_type;
  }
}

TEST(PinyinHelpers, VToU) {
  EXPECT_EQ(pev::v_to_u("xvyv"), "xuyu");
  EXPECT_EQ(pev::v_to_u("jvqv"), "juqu");
  EXPECT_EQ(pev::v_to_u("nv"), "nv");
  EXPECT_EQ(pev::v_to_u("lv"), "lv");
  EXPECT_EQ(pev::v_to_u(""), "");
}

TEST(PinyinHelpers, ToneIndex) {
  struct Case {
    const char* pinyin;
    int expected;
  };
  const Case cases[] = {
      {"iao", 1},    // a first
      {"liu", 2},    // "iu": the u
      {"gui", 2},    // "ui": the i
      {"xiong", 2},  // o before i
      {"lve", 2},    // e
      {"lv", 1},     // only v
      {"m", 0},      // no vowel
      {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(pev::get_tone_index(c.pinyin), c.expected) << c.pinyin;
}

TEST(PinyinHelpers, HandWritten) {
  struct Case {
    const char* pinyin;
    int tone;
    const char* expected;
  };
  const Case cases[] = {
      {"hao", 3, "hǎo"},   {"lv", 4, "lǜ"},      {"jv", 3, "jǔ"},
      {"jve", 2, "jué"},   {"hua r", 1, "huār"},                   // blanks removed after marking
      {"liu", 2, "liú"},   {"gui", 4, "guì"},    {"ng", 2, "ng"},  // no vowel: unchanged
      {"yv", 3, "yǔ"},     {"qv", 0, "qu"},      {"lv", 0, "lü"},  // tone 0: bare vowel, ü
      {"hao", -1, "hao"},  {"hao", 5, "hao"},                      // tone outside 0..4
      {"a b c", 1, "***"},                                         // three parts
      {"", 1, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(pev::get_hand_written(c.pinyin, c.tone), c.expected) << c.pinyin;
}

std::vector<int> pitches(const std::vector<pev::PhoneInfo>& morae) {
  std::vector<int> out;
  for (const pev::PhoneInfo& m : morae) out.push_back(m.tone);
  return out;
}

TEST(GetToneJp, PitchOfTheCountedMorae) {
  struct Case {
    const char* accent;
    std::vector<int> expected;
  };
  const Case cases[] = {
      {"0", {0, 1, 1, 1}},
      {"1", {1, 0, 0, 0}},
      {"3", {0, 1, 1, 0}},
      {"6", {0, 1, 1, 1}},
      {"7", {0, 0, 0, 0}},
      {"-1", {0, 0, 0, 0}},
      {" 2x", {0, 1, 0, 0}},                   // atoi: blanks, stop at x
      {"", {0, 1, 1, 1}},                      // no digits read as 0
      {"99999999999999999999", {0, 0, 0, 0}},  // beyond int: any other number
  };
  for (const Case& c : cases) {
    std::vector<pev::PhoneInfo> morae(4);
    for (pev::PhoneInfo& m : morae) m.tone = 7;
    pev::get_tone_jp(c.accent, morae);
    EXPECT_EQ(pitches(morae), c.expected) << c.accent;
  }
}

TEST(GetToneJp, InsertedMoraKeepsItsFlagAndIsNotCounted) {
  std::vector<pev::PhoneInfo> morae(5);
  for (pev::PhoneInfo& m : morae) m.tone = 7;
  morae[2].err_type = pev::kErrInsert;
  pev::get_tone_jp("3", morae);
  EXPECT_EQ(pitches(morae), (std::vector<int>{0, 1, 7, 1, 0}));
  std::vector<pev::PhoneInfo> none;
  pev::get_tone_jp("1", none);
  EXPECT_TRUE(none.empty());
}

TEST(HiraganaToKatakana, SingleKana) {
  EXPECT_EQ(pev::hiragana_to_katakana(" か "), "カ");
  EXPECT_EQ(pev::hiragana_to_katakana("ぁ"), "ァ");
  EXPECT_EQ(pev::hiragana_to_katakana("ゔ"), "ヴ");
  EXPECT_EQ(pev::hiragana_to_katakana("ー"), "ー");
  EXPECT_EQ(pev::hiragana_to_katakana("かな"), "かな");  // two kana
  EXPECT_EQ(pev::hiragana_to_katakana(" カ"), "カ");     // katakana: trimmed only
  EXPECT_EQ(pev::hiragana_to_katakana(""), "");
}

}  // namespace

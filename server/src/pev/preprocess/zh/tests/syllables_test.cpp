// Syllable records, the placeholder syllable, the token tests and the
// front-end step that turns normalised text into pinyin.
#include <gtest/gtest.h>

#include "pev/preprocess/zh/zh_util.h"
#include "testkit/zh_fixture.h"

namespace pev {
namespace pre {
namespace {

using Records = ZhPreProcess::Records;

using Strings = std::vector<std::string>;

// Covers the first syllable only, so the record must hold at least one: front() on an empty list
// is undefined. Each label is compared with zh::phone_text on the way, and a mismatch fails the
// calling test without stopping it.
Strings phone_labels(const pev::WordInfo& w) {
  Strings out;
  for (const auto& p : w.syllables.front().phones) {
    EXPECT_EQ(p.label, zh::phone_text(p));
    out.push_back(p.label);
  }
  return out;
}

TEST(ZhSyllables, RecordFromPhones) {
  // Built on a null option and never initialised: add_token has to work from its arguments alone,
  // with no dictionary loaded.
  const ZhPreProcess pre(nullptr);
  // Hand-worked records: chn_label without digits, "v" after j q x y, the
  // tone from the first phone that is not an initial.
  const struct {
    Strings phones;
    const char* chn_label;
    const char* chn_ref_label;
    int tone;
    // Labels drop the tone digit but keep the "u" that the two pinyin fields write as "v": {"j",
    // "u3"} gives "jv" and "j v3", yet the labels "j" and "u".
    Strings labels;
  } cases[] = {
      {{"zh", "ong1"}, "zhong", "zh ong1", 1, {"zh", "ong"}},
      {{"j", "u3"}, "jv", "j v3", 3, {"j", "u"}},
      {{"y", "u2"}, "yv", "y v2", 2, {"y", "u"}},
      {{"i1"}, "i", "i1", -1, {"i"}},  // a bound final alone has no tone
      {{"a1"}, "a", "a1", 1, {"a"}},
      {{"zh"}, "zh", "zh", -1, {"zh"}},
      {{"h", "ao"}, "hao", "h ao", -1, {"h", "ao"}},  // no tone digit
      {{" sh ", "i4 "}, "shi", "sh i4", 4, {"sh", "i"}},
      {{}, "", "", -1, {}},
  };
  for (const auto& c : cases) {
    Records words;
    // The blanks around 中 tell the two text fields apart: label is trimmed, raw_text keeps them.
    pre.add_token(words, " 中 ", c.phones);
    ASSERT_EQ(words.size(), 1u);
    const pev::WordInfo& w = words[0];
    EXPECT_EQ(w.label, "中");
    EXPECT_EQ(w.raw_text, " 中 ");
    EXPECT_EQ(w.chn_label, c.chn_label) << c.chn_ref_label;
    EXPECT_EQ(w.chn_ref_label, c.chn_ref_label);
    EXPECT_EQ(w.tone.reference, c.tone) << c.chn_ref_label;
    EXPECT_EQ(phone_labels(w), c.labels) << c.chn_ref_label;
    // Holds for the row without phones too, which still gets one syllable with an empty phone
    // list; phone_labels relies on that.
    EXPECT_EQ(w.syllables.size(), 1u);
  }
}

TEST(ZhSyllables, RecordFromReading) {
  const ZhPreProcess pre(nullptr);
  const struct {
    const char* reading;
    Strings phones;
    // 0 stands for a final without a digit, -1 for a reading with a piece that has no final, -2
    // for a reading with no piece at all.
    int tone;
  } cases[] = {
      {"shi4", {"sh", "i4"}, 4},  // "sh", not "s" + "hi4"
      {"zhong1", {"zh", "ong1"}, 1},
      {"er2", {"er2"}, 2},
      {"de", {"d", "e"}, 0},              // no digit: neutral
      {"hao3 m", {"h", "ao3", "m"}, -1},  // a piece without final
      {"", {}, -2},
      {"   ", {}, -2},
      {"ni3 hao3", {"n", "i3", "h", "ao3"}, 3},  // the first final decides
  };
  for (const auto& c : cases) {
    Records expected, words;
    // The phone list serves as the yardstick for the split reading. Only text and phones are
    // compared with it, since the tones may differ: "de" as a reading is neutral (0), while phones
    // without a digit give -1.
    pre.add_token(expected, "字", c.phones);
    pre.add_token(words, "字", c.reading);
    ASSERT_EQ(words.size(), 1u);
    EXPECT_EQ(words[0].chn_ref_label, expected[0].chn_ref_label) << c.reading;
    EXPECT_EQ(phone_labels(words[0]), phone_labels(expected[0])) << c.reading;
    EXPECT_EQ(words[0].tone.reference, c.tone) << c.reading;
  }
}

TEST(ZhSyllables, PlaceholderSyllable) {
  const ZhPreProcess pre(nullptr);
  // The reading hao3 sets tone 3. The placeholder a1 replaces it with 1, unless tone_given is set,
  // in which case 3 stays.
  for (bool given : {false, true}) {
    Records words;
    pre.add_token(words, "好，", "hao3");
    pev::WordInfo& w = words[0];
    w.tone_given = given;
    // Stress and spell get values here so that the checks below can tell a reset from a field that
    // was never filled.
    w.syllables.front().lexcial_stress.reference = 2;
    w.syllables.front().spell = "x";
    ZhPreProcess::set_oov_word_info(w);
    EXPECT_EQ(w.chn_label, "a");
    EXPECT_EQ(w.chn_ref_label, "a1");
    EXPECT_EQ(w.tone.reference, given ? 3 : 1);
    EXPECT_EQ(phone_labels(w), Strings{"a"});
    EXPECT_EQ(w.syllables.front().lexcial_stress.reference, -1);
    EXPECT_TRUE(w.syllables.front().spell.empty());
    // The written text outlives the placeholder; only the reading is replaced.
    EXPECT_EQ(w.label, "好，");
    EXPECT_EQ(w.raw_text, "好，");
  }
}

TEST(ZhSyllables, TokenTests) {
  const struct {
    const char* token;
    // Signs are matched as whole tokens: "……" has pause 2, a single "…" has 0. The ASCII "." has
    // no pause either, though it ends a sentence in the next table.
    int pause;
    bool special;
    bool legal_sign;
  } tokens[] = {
      {"。", 2, false, true}, {"？", 2, false, true},  {"！", 2, false, true},   {"……", 2, false, true},
      {"；", 2, false, true}, {"——", 2, false, true},  {"，", 1, false, true},   {"：", 1, false, true},
      {"、", 1, false, true}, {"·", 1, false, true},   {"…", 0, false, true},    {".", 0, false, true},
      {":", 0, true, true},   {"{", 0, true, true},    {"}", 0, true, true},     {"-", 0, true, true},
      {"/", 0, true, true},   {"好", 0, false, false}, {"a好", 0, false, false}, {"", 0, false, true},
  };
  for (const auto& c : tokens) {
    EXPECT_EQ(ZhPreProcess::pause(c.token), c.pause) << c.token;
    EXPECT_EQ(ZhPreProcess::is_special_punc(c.token), c.special) << c.token;
    EXPECT_EQ(ZhPreProcess::is_legal_sign(c.token), c.legal_sign) << c.token;
  }
  const struct {
    const char* token;
    // A non-empty list replaces the default sentence ends instead of adding to them: with {"|"}
    // even "。" no longer ends one.
    Strings clause_signs;
    bool end;
  } ends[] = {
      {"。", {}, true},     {".", {}, true},    {"；", {}, true},     {"，", {}, false},
      {"。", {"|"}, false}, {"|", {"|"}, true}, {"，", {"，"}, true},
  };
  for (const auto& c : ends) EXPECT_EQ(ZhPreProcess::is_sent_end(c.token, c.clause_signs), c.end) << c.token;
  const struct {
    const char* text;
    bool legal;
  } keys[] = {{"", false}, {" \t\r\n", false}, {" 行 ", true}, {"a", true}};
  for (const auto& c : keys) EXPECT_EQ(ZhPreProcess::is_legal_ph(c.text), c.legal) << c.text;
  const struct {
    const char* text;
    // Brackets count only as an opening one followed by a closing one, so ")(" and a lone "(" give
    // false. A blank between letters is enough by itself.
    bool rewrite;
  } tails[] = {{"a)(b", false}, {"(b)", true}, {"a b", true}, {"", false}, {"，", false}, {"(b", false}};
  for (const auto& c : tails) EXPECT_EQ(ZhPreProcess::need_re_write(c.text), c.rewrite) << c.text;
}

TEST(ZhSyllables, FrontEndPinyinLine) {
  static testing_zh::ZhResources r(::testing::TempDir() + "syllables", testing_zh::zh_spec());
  ASSERT_EQ(r.init_status, 0) << r.error;
  const struct {
    const char* text;
    // Pieces of the line and entries of words do not pair up one to one: 花儿 is one word with two
    // syllables, and 哦 stays in words but adds nothing to the line.
    const char* line;
    Strings words;
  } cases[] = {
      // huar1 (erhua) and the spelled-out upper-case letters.
      {"花儿AB", "hua1 er2 a b", {"花儿", "A", "B"}},
      {"吗", "ma0", {"吗"}},  // neutral tone 5 becomes 0
      {"你好，世界", "ni3 hao3 ， shi4 jie4", {"你好", "，", "世界"}},
      {"哦好", "hao3", {"哦", "好"}},  // no dictionary knows 哦
  };
  for (const auto& c : cases) {
    std::string line;
    Strings words, unknown;
    r.pre->get_tts_pre_result(line, words, unknown, c.text);
    EXPECT_EQ(line, c.line) << c.text;
    EXPECT_EQ(words, c.words) << c.text;
  }
  std::string line;
  Strings words, unknown;
  // Unknown characters are listed per occurrence, not once each, so 哦 appears twice.
  r.pre->get_tts_pre_result(line, words, unknown, "哦好哦");
  EXPECT_EQ(unknown, (Strings{"哦", "哦"}));
}

}  // namespace
}  // namespace pre
}  // namespace pev

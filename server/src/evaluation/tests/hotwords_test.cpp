// Hot-word unit lists per language: English pronunciation alternatives and
// dictionary variants by accent, Mandarin readings by the prev/cur flags and
// groups, Japanese phones.
#include "evaluation/rules.h"
#include "evaluation/tests/fixture.h"

namespace pev {
namespace {

using eval_test::english;
using eval_test::OtherLanguage;
using eval_test::take;
using eval_test::word_of;

// Sets no syllables, so in the English driver the phones can come only from ref_phoneme or, when
// that is empty, from the dictionary.
WordInfo plain(const std::string& label, const std::string& ref_phoneme = "") {
  WordInfo w;
  w.label = w.raw_text = label;
  w.ref_phoneme = ref_phoneme;
  return w;
}

// A bar separates alternatives, and each becomes one string of phones with single blanks. "hh ah-
// l ow|hh eh l ow" loses its hyphen and the doubled blank and gives "hh ah l ow" and "hh eh l ow".
TEST(HotwordsTest, EnglishAlternativesFromTheReferencePronunciation) {
  Process p(english().eval());
  p.reset(take("sentence"));
  HotwordUnits units;
  p.process_word_hotwords(units, {plain("hello", "hh ah-  l ow|hh eh l ow"), plain("zzz"), plain("cat"),
                                  plain("o'clock", "ax ' k l aa k,")});
  ASSERT_EQ(units.size(), 4u);
  EXPECT_EQ(units[0], (std::vector<std::string>{"hh ah l ow", "hh eh l ow"}));
  // A word without phones still takes an entry holding one empty string, so units[i] stays paired
  // with word i; callers read units[i][0] without checking.
  EXPECT_EQ(units[1], (std::vector<std::string>{""}));  // neither reference phones nor an entry
  ASSERT_FALSE(units[2].empty());                       // from the dictionary
  EXPECT_FALSE(units[2][0].empty());
  EXPECT_EQ(units[2][0].find('-'), std::string::npos);
  // The lone apostrophe and the trailing comma are dropped, and no empty phone is left between
  // "ax" and "k".
  EXPECT_EQ(units[3], (std::vector<std::string>{"ax k l aa k"}));
}

// Dictionary variants filtered by the session's accent, over a word with
// one variant per tag.
TEST(HotwordsTest, EnglishDictionaryVariantsByAccent) {
  // The third value is the accent tag: 0 untagged, 1 or 2 one accent, 3 both. Accent 1 in "word"
  // mode thus keeps v1 and v3 and drops v0 and v2, while "qa" keeps just v0.
  const std::vector<syllable> all = {{"", "v0", 0}, {"", "v1", 1}, {"", "v2", 2}, {"", "v3", 3}};
  // With no tag 0 to pick, answer modes fall back to the whole list, so accent 2 gets v1 as well.
  const std::vector<syllable> no_untagged = {{"", "v1", 1}, {"", "v3", 3}};
  struct Case {
    const char* name;
    const std::vector<syllable>* variants;
    std::string mode;
    int accent;
    std::vector<std::string> phones;
  } cases[] = {
      {"read-aloud, accent 1: both-accent and own tag", &all, "word", 1, {"v1", "v3"}},
      {"read-aloud, accent 2", &all, "chapter", 2, {"v2", "v3"}},
      {"answer mode, accent 1: untagged only", &all, "qa", 1, {"v0"}},
      {"answer mode without untagged: every variant", &no_untagged, "qa", 2, {"v1", "v3"}},
      {"accent 3 takes every variant", &all, "sentence", 3, {"v0", "v1", "v2", "v3"}},
      {"accent 0 takes every variant", &all, "sentence", 0, {"v0", "v1", "v2", "v3"}},
  };
  for (Case& c : cases) {
    std::vector<std::string> got;
    for (const syllable& s : eval::accent_variants(*c.variants, c.mode, c.accent)) got.push_back(s.phones);
    EXPECT_EQ(got, c.phones) << c.name;
  }
}

TEST(HotwordsTest, EmptyWordListGivesNoLists) {
  Process p(english().eval());
  p.reset(take("sentence"));
  // The old entry shows that the output is replaced, not appended to, even when there are no
  // words.
  HotwordUnits units = {{"stale"}};
  p.process_word_hotwords(units, {});
  EXPECT_TRUE(units.empty());
}

// The label differs from the text where the raw text also carries a mark or blank: the raw text
// shows the clause edge, the label is what the preprocessor is asked for.
WordInfo zh(const std::string& text, const std::string& reading, const std::string& label = "") {
  WordInfo w;
  w.raw_text = text;
  w.label = label.empty() ? text : label;
  w.chn_ref_label = reading;
  return w;
}

// Each case checks both the units and the lookups made on the way. A lookup that lists nothing
// leaves the word its own reading, or an empty string if it has none.
TEST(HotwordsTest, MandarinReadingsByFlagsAndGroups) {
  const std::string ni = "\xe4\xbd\xa0", hao = "\xe5\xa5\xbd", ma = "\xe5\x90\x97";
  struct Case {
    const char* name;
    std::vector<WordInfo> words;
    std::vector<std::vector<std::string>> units;
    std::vector<std::string> asked;
  } cases[] = {
      {"Chinese words give their own readings", {zh(ni, "n i3"), zh(hao, "h ao3")}, {{"n i3"}, {"h ao3"}}, {}},
      {"one Chinese word asks for readings", {zh(ni, "n i3")}, {{"n i2", "n i3"}}, {ni}},
      {"ASCII label without reference phones asks; the last word after it too",
       {zh("ok", "", "ok"), zh(hao, "h ao3")},
       {{""}, {"h ao3"}},
       {"ok", hao}},
      {"a word of a group never asks",
       {[&] {
         WordInfo w = zh(ni, "n i3");
         // Without these two fields this is the lone word of the second case, which asks and gets
         // two readings.
         w.span_start = true;
         w.span_size = 1;
         return w;
       }()},
       {{"n i3"}},
       {}},
      {"empty texts at the end give an empty reading; an empty label asks",
       {zh(ni, "n i3"), zh("", "x1"), zh("", "y1")},
       {{"n i3"}, {"x1"}, {""}},
       {""}},
      {"Latin text between Chinese words asks",
       {zh(ni, "n i3"), zh("ab", "a1", "ab"), zh(ma, "m a5")},
       {{"n i3"}, {"a1"}, {"m a5"}},
       {"ab", ma}},
      // Only a character standing alone asks: one that ends or begins a
      // clause beside another character keeps its word's reading (a
      // character before a mark used to ask whatever came before it).
      {"a character ending a clause keeps its reading",
       {zh(ma, "m a5"), zh(ni + "\xe3\x80\x82", "n i3", ni)},
       {{"m a5"}, {"n i3"}},
       {}},
      {"a character beginning a clause keeps its reading",
       {zh(ma + "\xef\xbc\x8c", "m a5", ma), zh(ni, "n i3"), zh(hao, "h ao3")},
       {{"m a5"}, {"n i3"}, {"h ao3"}},
       {ma}},
      {"a character between marks asks",
       {zh(hao + "\xef\xbc\x8c", "h ao3", hao), zh(ni + "\xe3\x80\x82", "n i3", ni)},
       {{"h ao3"}, {"n i2", "n i3"}},
       {hao, ni}},
      {"a character after a blank asks",
       {zh(hao, "h ao3"), zh(ni + " ", "n i3", ni), zh(ma, "m a5")},
       {{"h ao3"}, {"n i3"}, {"m a5"}},
       {ma}},
  };
  for (Case& c : cases) {
    // Built anew for each case because the list of asked texts grows with every lookup.
    OtherLanguage zh_lang("zh-cmn-Hans-CN");
    // One character alone has listed readings, so in the case between marks both words ask but
    // just the second gets two.
    zh_lang.pre.readings = {{ni, {"n i2", "n i3"}}};
    Process p(zh_lang.eval());
    p.reset(take("sentence"));
    HotwordUnits units;
    p.process_word_hotwords(units, c.words);
    EXPECT_EQ(units, c.units) << c.name;
    // Lookups are recorded in word order even when they find nothing, so a needless one fails here
    // though the units agree.
    EXPECT_EQ(zh_lang.pre.asked, c.asked) << c.name;
  }
}

TEST(HotwordsTest, JapanesePhonesAndOtherLanguages) {
  OtherLanguage ja("ja-JP");
  Process p(ja.eval());
  p.reset(take("sentence"));
  HotwordUnits units;
  // It has a phone, so its empty unit comes from the out-of-vocabulary type.
  WordInfo oov = word_of("x", kErrOov, {testkit::phone("x", 0, 1, 0)});
  p.process_word_hotwords(units, {word_of("ka", 0, {testkit::phone("k", 0, 1, 0), testkit::phone("a", 1, 2, 0)}), oov});
  EXPECT_EQ(units, (HotwordUnits{{"k a"}, {""}}));
  OtherLanguage ko("ko-KR");
  Process q(ko.eval());
  q.reset(take("sentence"));
  // The list still holds the Japanese units, which must be gone afterwards.
  q.process_word_hotwords(units, {plain("a"), plain("b")});
  EXPECT_EQ(units, (HotwordUnits{{""}, {""}}));
  // Answer words of other languages do not join the reference list.
  q.update_hotwords({plain("a")});
  EXPECT_TRUE(q.words().empty());
}

// Reset alone builds the word list from the answers. "a b" gives two words and "c" one, so the
// marks read false, true, true: the last word of each answer.
TEST(HotwordsTest, MandarinElectiveMarksTheAnswerEnd) {
  OtherLanguage zh_lang("zh-cmn-Hans-CN");
  Process p(zh_lang.eval());
  p.reset(take("elective"), nlohmann::json{{"mode", "elective"},
                                           {"answer", nlohmann::json::array({{{"text", "a b"}}, {{"text", "c"}}})}});
  ASSERT_EQ(p.words().size(), 3u);
  EXPECT_FALSE(p.words()[0].answer_end);
  EXPECT_TRUE(p.words()[1].answer_end);
  EXPECT_TRUE(p.words()[2].answer_end);
}

}  // namespace
}  // namespace pev

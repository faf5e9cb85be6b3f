// The Mandarin driver end to end (parse, then check) on the small test
// dictionaries: records, readings, written texts, places and marks.
#include <gtest/gtest.h>

#include <fstream>

#include "pev/tables/lang_tables.h"
#include "testkit/zh_fixture.h"

namespace pev {
namespace pre {
namespace {

using Records = ZhPreProcess::Records;

using testing_zh::field_of;
using testing_zh::run;
using testing_zh::tones;
using Strings = std::vector<std::string>;

testing_zh::ZhResources& resources() {
  // Built on the first call and then shared by the tests that go through pre(), so the model
  // folder is set up once per process.
  static testing_zh::ZhResources r(::testing::TempDir() + "driver", testing_zh::zh_spec());
  return r;
}

ZhPreProcess& pre() {
  EXPECT_EQ(resources().init_status, 0) << resources().error;
  return *resources().pre;
}

Strings labels(const Records& w) { return field_of(w, &pev::WordInfo::label); }
Strings raws(const Records& w) { return field_of(w, &pev::WordInfo::raw_text); }
Strings refs(const Records& w) { return field_of(w, &pev::WordInfo::chn_ref_label); }

// Looks at the first syllable only, and needs the record to have one: front() on an empty list is
// undefined.
Strings phones(const pev::WordInfo& w) {
  Strings out;
  for (const auto& p : w.syllables.front().phones) out.push_back(p.label);
  return out;
}

TEST(ZhDriver, EveryModeGivesRecords) {
  // The modes whose records carry their place in the text. In the others tried below, start_index
  // is 0 for every record.
  const Strings located = {"word", "sentence", "chapter", "poem", "recite", "wordcheck", "sentencecheck"};
  for (const char* mode : {"word", "sentence", "chapter", "wordcheck", "sentencecheck", "recite", "poem", "qa", "topic",
                           "retell", "choice", "extchoice", "elective", "freedom", "wordspell"}) {
    SCOPED_TRACE(mode);
    const auto r = run(pre(), "你好，世界。", mode);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(labels(r.words), (Strings{"你", "好", "世", "界"}));
    // A reading is the initial, a space, then the final with its tone digit. 你 is expected as i2,
    // not i3, because a third tone before another third tone (好) becomes a second; chn_label below
    // has neither space nor tone.
    EXPECT_EQ(refs(r.words), (Strings{"n i2", "h ao3", "sh i4", "j ie4"}));
    EXPECT_EQ(field_of(r.words, &pev::WordInfo::chn_label), (Strings{"ni", "hao", "shi", "jie"}));
    EXPECT_EQ(phones(r.words[0]), (Strings{"n", "i"}));
    EXPECT_EQ(phones(r.words[3]), (Strings{"j", "ie"}));
    const bool is_located = pev::in_list(located, mode);
    // Places count characters, not bytes, and punctuation takes one too: the comma is at 2, so 世
    // is at 3.
    EXPECT_EQ(field_of(r.words, &pev::WordInfo::start_index),
              is_located ? (std::vector<int>{0, 1, 3, 4}) : (std::vector<int>{0, 0, 0, 0}));
    // Only these two modes give the last record a zh_tone reference; elsewhere it stays -1 with
    // has_reference false.
    const bool sentence = std::string(mode) == "sentence" || std::string(mode) == "sentencecheck";
    EXPECT_EQ(r.words.back().zh_tone.reference, sentence ? 1 : -1);
    EXPECT_EQ(r.words.back().zh_tone.has_reference, sentence);
  }
}

TEST(ZhDriver, PunctuationMarksAndWrittenText) {
  auto r = run(pre(), "你好，世界。", "sentence");
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(raws(r.words), (Strings{"你", "好，", "世", "界。"}));
  EXPECT_EQ(field_of(r.words, &pev::WordInfo::ref_label), raws(r.words));  // symbol 1
  // The pause mark is kept on the record in front of it: 1 for the comma after 好, 2 for the full
  // stop after 界. A record with no pause mark after it has -1, as the table below shows.
  EXPECT_EQ(r.words[1].sense.reference, 1);
  EXPECT_TRUE(r.words[1].sense.has_reference);
  EXPECT_EQ(r.words[3].sense.reference, 2);
  EXPECT_EQ(field_of(r.words, &pev::WordInfo::sent_end), (std::vector<bool>{false, false, false, true}));
  // The last argument is the symbol switch: with 0, ref_label is the bare label, with no
  // punctuation attached.
  r = run(pre(), "你好，世界。", "sentence", {}, {}, 0);
  EXPECT_EQ(field_of(r.words, &pev::WordInfo::ref_label), labels(r.words));  // symbol 0

  // Text between records is never lost: it joins the written text of the record before it, spaces
  // and line breaks included, or of the first record when nothing stands before it. Only some of
  // it counts as a pause.
  const struct {
    const char* text;
    Strings raws;
    std::vector<int> sense;
  } cases[] = {
      {"“你好”", {"“你", "好”"}, {-1, -1}},   // text before the first record goes in front of it
      {"好——好", {"好——", "好"}, {2, -1}},    // two dashes are one pause mark
      {"好—好", {"好—", "好"}, {-1, -1}},     // one dash is no pause
      {"好………好", {"好………", "好"}, {2, -1}},  // "……" then "…"
      {"我 爱", {"我 ", "爱"}, {-1, -1}},      {"我\n爱", {"我\n", "爱"}, {-1, -1}},
      {"我\t爱", {"我\t", "爱"}, {-1, -1}},    {"[行]", {"[行]"}, {-1}},  // no "(" after it: plain characters
      {"好，，好", {"好，，", "好"}, {1, -1}},
  };
  for (const auto& c : cases) {
    const auto res = run(pre(), c.text, "sentence");
    ASSERT_EQ(res.status, 0) << c.text;
    EXPECT_EQ(raws(res.words), c.raws) << c.text;
    // The reference sits inside the nested sense member, which a pointer to a WordInfo member
    // cannot reach, so it is collected by hand.
    std::vector<int> sense;
    for (const auto& w : res.words) sense.push_back(w.sense.reference);
    EXPECT_EQ(sense, c.sense) << c.text;
  }
}

TEST(ZhDriver, PlacesInTheText) {
  // Each record here covers one character, so end equals start. A user reading takes up places
  // without giving a record: in "[行](hang2)好" the bracket is 0, 行 is 1, "](" is 2 and 3, hang2 is
  // 4 to 8, ")" is 9 and 好 is 10. Full-width brackets count the same, though they take more bytes.
  const struct {
    const char* text;
    std::vector<int> start, end;
  } cases[] = {
      {"我 爱", {0, 2}, {0, 2}},
      {"“你好”", {1, 2}, {1, 2}},
      {"[行](hang2)好", {1, 10}, {1, 10}},
      {"【行】（hang2）好", {1, 10}, {1, 10}},
      {"我有3个A", {0, 1, 2, 3, 4}, {0, 1, 2, 3, 4}},
  };
  for (const auto& c : cases) {
    const auto r = run(pre(), c.text, "sentence");
    ASSERT_EQ(r.status, 0) << c.text;
    EXPECT_EQ(field_of(r.words, &pev::WordInfo::start_index), c.start) << c.text;
    EXPECT_EQ(field_of(r.words, &pev::WordInfo::end_index), c.end) << c.text;
  }
}

// A character no dictionary knows is a word of its own with its place in
// the text; the records after it keep theirs.
TEST(ZhDriver, PlacesOfUnknownCharacters) {
  // 哦 is at 0 and the tab takes 1, so 你 is at 2 and 好 at 3.
  const auto r = run(pre(), "哦\t你好", "sentence");
  ASSERT_EQ(r.words.size(), 3u);
  EXPECT_EQ(r.words[0].err_type, 5);
  EXPECT_EQ(field_of(r.words, &pev::WordInfo::start_index), (std::vector<int>{0, 2, 3}));
  EXPECT_EQ(field_of(r.words, &pev::WordInfo::end_index), (std::vector<int>{0, 2, 3}));
}

TEST(ZhDriver, LatinLettersAndDigits) {
  // The label keeps what was written while the reading is what is said. A number of several
  // syllables gives one record per syllable, each labelled with the whole number: "12" becomes two
  // records, sh i2 and er4.
  const struct {
    const char* text;
    Strings labels;
    Strings refs;
  } cases[] = {
      {"我有3个A", {"我", "有", "3", "个", "A"}, {"w o2", "y ou3", "s an1", "g e4", "ei1"}},
      {"OK好", {"O", "K", "好"}, {"ou1", "k ei4", "h ao3"}},
      {"b站", {"b", "站"}, {"b i4", "zh an4"}},
      {"12点", {"12", "12", "点"}, {"sh i2", "er4", "d ian3"}},  // a number, said as one
  };
  for (const auto& c : cases) {
    const auto r = run(pre(), c.text, "sentence");
    ASSERT_EQ(r.status, 0) << c.text;
    EXPECT_EQ(labels(r.words), c.labels) << c.text;
    EXPECT_EQ(refs(r.words), c.refs) << c.text;
    for (const auto& w : r.words) EXPECT_EQ(w.err_type, 0) << c.text << " " << w.label;
  }
}

// Digits are read by the number reader whatever the char-phone table holds,
// and never take the reading of the character after them.
TEST(ZhDriver, DigitsNeedNoCharPhoneTable) {
  const std::string table = ::testing::TempDir() + "letters_only.txt";
  // The table knows the letter a and no digit, so a reading for 3 cannot come from it.
  std::ofstream(table) << "a\tei1\n";
  auto spec = testing_zh::zh_spec();
  spec.extra_option_lines = {"char-phone-file=" + table};
  static testing_zh::ZhResources r(::testing::TempDir() + "no_digits", spec);
  ASSERT_EQ(r.init_status, 0) << r.error;
  auto res = run(*r.pre, "我有3个人", "sentence");
  ASSERT_EQ(res.status, 0);
  EXPECT_EQ(labels(res.words), (Strings{"我", "有", "3", "个", "人"}));
  EXPECT_EQ(refs(res.words), (Strings{"w o2", "y ou3", "s an1", "g e4", "r en2"}));
  EXPECT_EQ(res.words[1].raw_text, "有");
  // Here the digit comes first, with no record before it, and 个 must still keep its own reading.
  res = run(*r.pre, "3个", "sentence");
  ASSERT_EQ(res.status, 0);
  EXPECT_EQ(refs(res.words), (Strings{"s an1", "g e4"}));
}

TEST(ZhDriver, NothingToRead) {
  // Text that yields no readable record fails as a whole, whatever the reason. Unknown characters
  // fail only when they are alone: "好哦" in the next test has status 0. The bytes E4 BD are the
  // start of a three-byte sequence that is cut off.
  const struct {
    const char* text;
    const char* mode;
    int status;
  } cases[] = {
      {"", "sentence", -20101},       {"   \n", "sentence", -20101},
      {"，。！", "sentence", -20101}, {"哦哦", "sentence", -20101},  // only characters no dictionary knows
      {"\xE4\xBD", "word", -20101},                                  // not UTF-8
      {"", "phoneme", -20101},
  };
  for (const auto& c : cases) {
    const auto r = run(pre(), c.text, c.mode);
    EXPECT_EQ(r.status, c.status) << c.text;
  }
}

// A character no dictionary knows is a placeholder word of its own, marked
// out of vocabulary, wherever it stands: never attached to the record before
// it, never dropped.
TEST(ZhDriver, UnknownCharacters) {
  const struct {
    const char* text;
    Strings labels;
    Strings raws;
    std::vector<int> err_types;
  } cases[] = {
      {"好哦你", {"好", "哦", "你"}, {"好", "哦", "你"}, {0, 5, 0}},  // between two characters
      {"好哦", {"好", "哦"}, {"好", "哦"}, {0, 5}},                   // at the end
      {"哦好", {"哦", "好"}, {"哦", "好"}, {5, 0}},                   // at the start
      {"好哦，你", {"好", "哦", "你"}, {"好", "哦，", "你"}, {0, 5, 0}},
  };
  for (const auto& c : cases) {
    const auto r = run(pre(), c.text, "sentence");
    ASSERT_EQ(r.status, 0) << c.text;
    EXPECT_EQ(labels(r.words), c.labels) << c.text;
    EXPECT_EQ(raws(r.words), c.raws) << c.text;
    EXPECT_EQ(field_of(r.words, &pev::WordInfo::err_type), c.err_types) << c.text;
  }
  // The placeholder still carries a complete reading, a1 with tone 1, so code that reads these
  // fields finds values in them; err_type is what tells it from a real a1. The record after it
  // keeps its own reading.
  const auto r = run(pre(), "好哦，你", "sentence");
  ASSERT_EQ(r.words.size(), 3u);
  const pev::WordInfo& p = r.words[1];
  EXPECT_EQ(p.chn_ref_label, "a1");
  EXPECT_EQ(p.tone.reference, 1);
  EXPECT_EQ(p.tone.detection[1], 100);
  EXPECT_EQ(p.tone.confidence, 0.0f);
  EXPECT_EQ(r.words[2].chn_ref_label, "n i3");
}

TEST(ZhDriver, ClauseSigns) {
  // The signs passed in replace the usual ones: with only "，" given, 好 ends a clause and 界 before
  // "。" does not. The last record, 再, is not marked either, since no sign follows it.
  auto r = run(pre(), "你好，世界。再", "chapter", {}, {"，"});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(field_of(r.words, &pev::WordInfo::sent_end), (std::vector<bool>{false, true, false, false, false}));
  r = run(pre(), "你好，世界。", "chapter");
  EXPECT_EQ(field_of(r.words, &pev::WordInfo::sent_end), (std::vector<bool>{false, false, false, true}));
}

TEST(ZhDriver, PhonemeMode) {
  // The text is pinyin, with the tone as a digit or a mark, and the label drops the tone. A space
  // separates records, so "b a1" is two. An initial on its own gets a final to be said with: b
  // reads b o1, w reads w u1, zh reads zh i1. The digit 0 is kept as the neutral tone, while 9 is
  // no tone and falls back to the first.
  const struct {
    const char* text;
    Strings labels;
    Strings refs;
    std::vector<int> tones;
  } cases[] = {
      {"ba1", {"ba"}, {"b a1"}, {1}},
      {"bā", {"ba"}, {"b a1"}, {1}},
      {"zhōng", {"zhong"}, {"zh ong1"}, {1}},
      {"b a1", {"b", "a"}, {"b o1", "a1"}, {1, 1}},
      {"w", {"w"}, {"w u1"}, {1}},
      {"zh", {"zh"}, {"zh i1"}, {1}},
      {"ma", {"ma"}, {"m a1"}, {1}},  // no tone written: first tone
      {"ma0", {"ma"}, {"m a0"}, {0}},
      {"ma9", {"ma"}, {"m a1"}, {1}},
  };
  for (const auto& c : cases) {
    const auto r = run(pre(), c.text, "phoneme");
    ASSERT_EQ(r.status, 0) << c.text;
    EXPECT_EQ(labels(r.words), c.labels) << c.text;
    EXPECT_EQ(refs(r.words), c.refs) << c.text;
    EXPECT_EQ(tones(r.words), c.tones) << c.text;
  }
  // The reading of a lone b has a final added, so this flag is what shows that only the initial
  // was written.
  const auto b = run(pre(), "b", "phoneme");
  ASSERT_EQ(b.words.size(), 1u);
  EXPECT_TRUE(b.words[0].only_consonant);
  const auto ba = run(pre(), "bā", "phoneme");
  EXPECT_TRUE(ba.words[0].tone_given);
}

TEST(ZhDriver, PolyphoneChoiceByTheTagger) {
  // This second folder's tagger answers hang2 for every character, so a reading that differs from
  // pre() comes from the tagger.
  static testing_zh::ZhResources hang(::testing::TempDir() + "tag_hang2", testing_zh::zh_spec("hang2"));
  ASSERT_EQ(hang.init_status, 0) << hang.error;
  // 我 and 庆 keep their readings although the tagger labels them hang2 too, so a label does not
  // replace every dictionary reading. 重 in 重庆好 does take it.
  const struct {
    const char* text;
    Strings default_refs;  // label "-": the dictionary's first reading
    Strings tagged_refs;   // label "hang2" for every character
  } cases[] = {
      {"行", {"x ing2"}, {"h ang2"}},
      {"我行", {"w o3", "x ing2"}, {"w o3", "h ang2"}},
      {"银行", {"y in2", "h ang2"}, {"y in2", "h ang2"}},  // the word dictionary decides
      {"行(xing2)", {"x ing2"}, {"x ing2"}},               // a user reading beats the tagger
      {"重庆好", {"zh ong4", "q ing4", "h ao3"}, {"h ang2", "q ing4", "h ao3"}},
      {"吭", {"k eng1"}, {"h ang2"}},  // a one-reading entry, braces gone
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refs(run(pre(), c.text, "sentence").words), c.default_refs) << c.text;
    EXPECT_EQ(refs(run(*hang.pre, c.text, "sentence").words), c.tagged_refs) << c.text;
  }
  // The fixed reading of a whole reference beats the tagger too.
  EXPECT_EQ(refs(run(*hang.pre, "重庆", "word").words), (Strings{"ch ong2", "q ing4"}));
}

TEST(ZhDriver, Erhua) {
  // No phone symbols are passed, so 儿 stays a record of its own with the full reading er2 and does
  // not merge into the syllable before it.
  const auto r = run(pre(), "花儿", "sentence");
  EXPECT_EQ(labels(r.words), (Strings{"花", "儿"}));
  EXPECT_EQ(refs(r.words), (Strings{"h ua1", "er2"}));
  const auto n = run(pre(), "哪儿好", "sentence");
  EXPECT_EQ(refs(n.words), (Strings{"n a3", "er2", "h ao3"}));
}

TEST(ZhDriver, UserPronunciationsOfTheRequest) {
  // Both entries match the 行 of 银行, and the longer one wins: it reads x ing2 there, and only the 行
  // standing alone at the end takes h ang4.
  const Pronunciations pron = {{"银行", {false, "yin2 xing2"}}, {"行", {false, "hang4"}}};
  auto r = run(pre(), "中国银行在行", "sentence", pron);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(labels(r.words), (Strings{"中", "国", "银", "行", "在", "行"}));
  EXPECT_EQ(refs(r.words), (Strings{"zh ong1", "g uo2", "y in2", "x ing2", "z ai4", "h ang4"}));
  EXPECT_EQ(field_of(r.words, &pev::WordInfo::start_index), (std::vector<int>{0, 1, 2, 3, 4, 5}));
  // Mode "phoneme" takes none.
  r = run(pre(), "hao3", "phoneme", {{"hao3", {false, "ni3"}}});
  // The entry for "hao3" would have given n i3 if it had been used.
  EXPECT_EQ(refs(r.words), (Strings{"h ao3"}));
}

// The recogniser's phone symbols decide what can be scored.
TEST(ZhDriver, PhoneSymbols) {
  // 中 needs zh and ong1. With neither known the call fails with -11000; with only the final known
  // it succeeds, but the record is marked 5; with both it is read as usual.
  const Strings none = {"x", "y"};
  const Strings final_only = {"ong1"};
  const Strings all = {"zh", "ong0", "ong1", "h", "ao3"};  // finals once per tone, as the recogniser lists them
  const Strings empty;
  EXPECT_EQ(run(pre(), "中", "sentence", {}, {}, 1, &none).status, -11000);
  const auto partly = run(pre(), "中", "sentence", {}, {}, 1, &final_only);
  ASSERT_EQ(partly.status, 0);
  // Usable, but not every phone is known: out of vocabulary, reading kept.
  EXPECT_EQ(partly.words[0].err_type, 5);
  EXPECT_EQ(partly.words[0].chn_ref_label, "zh ong1");
  const auto known = run(pre(), "中好", "sentence", {}, {}, 1, &all);
  EXPECT_EQ(refs(known.words), (Strings{"zh ong1", "h ao3"}));
  // An empty list is not the same as no list: leaving the argument out, as the other tests do,
  // puts no limit on the phones, while an empty one knows none.
  EXPECT_EQ(run(pre(), "中", "sentence", {}, {}, 1, &empty).status, -11000);
}

}  // namespace
}  // namespace pre
}  // namespace pev

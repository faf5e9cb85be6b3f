// Readings of everyday Mandarin text on the small test dictionaries: the
// tone change of 一 and 不 (their characters only, and not where 一 is a
// number), digits read as the numbers a speaker says, full-width letters and
// digits, and characters no dictionary knows. Each row is a real sentence
// with the readings a speaker gives it (standard Putonghua: tone changes of
// 一, 不 and third tones applied, neutral tones written 0).
#include <gtest/gtest.h>

#include "testkit/zh_fixture.h"

namespace pev {
namespace pre {
namespace {

using Records = ZhPreProcess::Records;
using Strings = std::vector<std::string>;
using testing_zh::field_of;
using testing_zh::run;

testing_zh::ZhResources& resources() {
  static testing_zh::ZhResources r(::testing::TempDir() + "readings", testing_zh::zh_spec());
  return r;
}

ZhPreProcess& pre() {
  EXPECT_EQ(resources().init_status, 0) << resources().error;
  return *resources().pre;
}

// The readings of a text: initial and final of every record, tone digit on
// the final ("sh i2 er4 y ve4").
std::string readings(const Records& words) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : " ") + w.chn_ref_label;
  return out;
}

struct Row {
  const char* name;
  const char* text;
  const char* readings;
};

void expect_readings(const std::vector<Row>& rows) {
  for (const auto& row : rows) {
    const auto r = run(pre(), row.text, "sentence");
    ASSERT_EQ(r.status, 0) << row.name;
    EXPECT_EQ(readings(r.words), row.readings) << row.name << ": " << row.text;
    // The tone of every record follows its reading.
    for (const auto& w : r.words) {
      if (w.err_type == 0) EXPECT_EQ(w.chn_ref_label.back() - '0', w.tone.reference) << row.name;
    }
  }
}

// The tone change of yi1 and bu4 belongs to the characters 一 and 不: other
// characters read yi1 or bu4 keep their tone.
TEST(ZhReadings, ToneChangeOfYiAndBuOnlyOnTheirCharacters) {
  expect_readings({
      {"医 before a first tone", "医生", "y i1 sh eng1"},
      {"医 before a fourth tone", "我去医院", "w o3 q v4 y i1 y van4"},
      {"衣 before a neutral tone", "衣服", "y i1 f u0"},
      {"部 before a neutral tone", "部分", "b u4 f en0"},
      {"步 after a third tone", "跑步", "p ao3 b u4"},
      {"布 before a fourth tone", "布置", "b u4 zh i4"},
      {"一 before a fourth tone changes", "一样", "y i2 y ang4"},
      {"一 before a first tone changes", "一天", "y i4 t ian1"},
      {"不 before a fourth tone changes", "不对", "b u2 d ui4"},
      {"一 before a neutral tone: the tone of the character said alone", "一个", "y i2 g e0"},
      {"看一看: 一 between two copies", "看一看", "k an4 y i0 k an4"},
      {"医 between two copies of 看 is no 一", "看医看", "k an4 y i1 k an4"},
  });
}

// 一 said as a number keeps yi1: ordinals, dates, counting, digits read one
// by one and 一 at the end of a number; before 百, 千, 万 and 亿 it changes.
TEST(ZhReadings, YiAsANumberKeepsItsTone) {
  expect_readings({
      {"ordinal", "第一课", "d i4 y i1 k e4"},
      {"date", "一月一日", "y i1 y ve4 y i1 r i4"},
      {"date with 号", "五月一号", "w u3 y ve4 y i1 h ao4"},
      {"end of a number", "十一点", "sh i2 y i1 d ian3"},
      {"counting", "一二三四五", "y i1 er4 s an1 s i4 w u3"},
      {"day of the week", "星期一", "x ing1 q i1 y i1"},
      {"grade", "一年级", "y i1 n ian2 j i2"},
      {"decimal", "一点五", "y i1 d ian2 w u3"},
      {"hundred", "一百", "y i4 b ai3"},
      {"thousand", "一千", "y i4 q ian1"},
      {"ten thousand", "一万", "y i2 w an4"},
      {"hundred and ten", "一百一十", "y i4 b ai3 y i1 sh i2"},
      {"a count", "一天", "y i4 t ian1"},
  });
}

// Arabic digits are read as the numbers a speaker says, with the readings of
// their signs; years and long digit strings digit by digit.
TEST(ZhReadings, DigitsReadAsNumbers) {
  expect_readings({
      {"month", "12月", "sh i2 er4 y ve4"},
      {"day", "25日", "er4 sh i2 w u3 r i4"},
      {"date", "2023年12月25日", "er4 l ing2 er4 s an1 n ian2 sh i2 er4 y ve4 er4 sh i2 w u3 r i4"},
      {"score", "100分", "y i4 b ai3 f en1"},
      {"two before a measure word", "我有2个哥哥", "w o2 y ou2 l iang3 g e4 g e1 g e0"},
      {"one before a measure word", "1个", "y i2 g e4"},
      {"twenty-one before a measure word", "21个", "er4 sh i2 y i1 g e4"},
      {"clock time", "10:30", "sh i2 d ian3 b an4"},
      {"clock time with minutes", "10:40", "sh i2 d ian3 s i4 sh i2"},
      {"clock time with a leading zero minute", "9:05", "j iu2 d ian3 l ing2 w u3"},
      {"full hour", "2:00", "l iang2 d ian3"},
      {"decimal amount", "3.5元", "s an1 d ian2 w u3 y van2"},
      {"percentage", "50%", "b ai3 f en1 zh i1 w u3 sh i2"},
      {"currency sign", "￥99.9", "j iu3 sh i2 j iu2 d ian2 j iu3 y van2"},
      {"year", "2023年", "er4 l ing2 er4 s an1 n ian2"},
      {"year with zeros", "2001年", "er4 l ing2 l ing2 y i1 n ian2"},
      {"telephone number", "电话13800138000",
       "d ian4 h ua4 y i1 s an1 b a1 l ing2 l ing2 y i1 s an1 b a1 l ing2 l ing2 l ing2"},
      {"ordinal", "第2课", "d i4 er4 k e4"},
      {"ten thousand yuan", "10000元", "y i2 w an4 y van2"},
      {"zeros inside", "1005", "y i4 q ian1 l ing2 w u3"},
      {"temperature below zero", "-5℃", "f u4 w u3 d u4"},
      {"fraction", "3/4", "s i4 f en1 zh i1 s an1"},
      {"decimal", "1.5", "y i1 d ian2 w u3"},
  });
}

// The records of a number: each labelled with the number as written, the
// numeral said in alt_label, one reading group with the number's place.
TEST(ZhReadings, NumberRecords) {
  const auto r = run(pre(), "12月，", "sentence");
  ASSERT_EQ(r.status, 0);
  ASSERT_EQ(r.words.size(), 3u);
  EXPECT_EQ(field_of(r.words, &pev::WordInfo::label), (Strings{"12", "12", "月"}));
  EXPECT_EQ(field_of(r.words, &pev::WordInfo::alt_label), (Strings{"十", "二", ""}));
  EXPECT_EQ(field_of(r.words, &pev::WordInfo::raw_text), (Strings{"12", "12", "月，"}));
  EXPECT_TRUE(r.words[0].span_start);
  EXPECT_EQ(r.words[0].span_size, 2);
  EXPECT_EQ(field_of(r.words, &pev::WordInfo::start_index), (std::vector<int>{0, 0, 2}));
  EXPECT_EQ(field_of(r.words, &pev::WordInfo::end_index), (std::vector<int>{1, 1, 2}));
  // A punctuation mark after the number goes to its last record.
  const auto s = run(pre(), "我12，你", "sentence");
  ASSERT_EQ(s.words.size(), 4u);
  EXPECT_EQ(field_of(s.words, &pev::WordInfo::raw_text), (Strings{"我", "12，", "12，", "你"}));
  EXPECT_EQ(s.words[2].sense.reference, 1);
}

// Where a speaker may say a syllable otherwise, the other reading is kept as
// an alternative: 两 also said er4 (the digit's own name), a 1 of a digit
// string also said yao1.
TEST(ZhReadings, AlternativeReadings) {
  auto r = run(pre(), "2个", "sentence");
  ASSERT_EQ(r.words.size(), 2u);
  EXPECT_EQ(r.words[0].chn_ref_label, "l iang3");
  EXPECT_EQ(r.words[0].candidates, (std::vector<Strings>{{"er4"}}));
  r = run(pre(), "电话12345", "sentence");
  ASSERT_EQ(r.words.size(), 7u);
  EXPECT_EQ(r.words[2].candidates, (std::vector<Strings>{{"y ao1"}}));
  EXPECT_EQ(r.words[3].candidates, (std::vector<Strings>{}));
}

// Readings a speaker gives besides the expected one are further readings of
// a record: the spoken forms of numbers (两 before 千 inside a number,
// 百分之一百 for 100%, 零下 for degrees below zero (written 度 or ℃), 三十 for
// the 半 of half past an hour, several syllables on one record where the
// forms differ in length), and an aspect particle ending a
// clause after a one-character word part that reads it otherwise. 到了 (the
// test dictionary reads it dao4 liao3, as the public word list does) is said
// with the particle in a clause and at its end alike: le0 is expected there
// and the dictionary's liao3 accepted.
TEST(ZhReadings, FurtherReadingsOfSpokenForms) {
  const struct {
    const char* name;
    const char* text;
    size_t record;
    const char* reading;
    std::vector<Strings> further;
  } cases[] = {
      {"2 before 千 inside a number", "有32000人。", 3, "er4", {{"l iang3"}}},
      {"100% said with or without 一", "100%", 3, "b ai3", {{"y i4 b ai3"}}},
      {"degrees below zero written 度", "-5度。", 0, "f u4", {{"l ing2 x ia4"}}},
      {"degrees below zero written ℃", "-5℃。", 0, "f u4", {{"l ing2 x ia4"}}},
      {"half past an hour", "10:30", 2, "b an4", {{"s an1 sh i2"}}},
      {"到了 ending a clause", "我到了。", 2, "l e0", {{"l iao3"}}},
      {"到了 ending the text", "我到了", 2, "l e0", {{"l iao3"}}},
      {"到了 inside a clause", "我到了中国。", 2, "l e0", {{"l iao3"}}},
      {"到了 before a place", "我们到了北京。", 3, "l e0", {{"l iao3"}}},
      {"到了 in a question", "他到了没有？", 2, "l e0", {{"l iao3"}}},
      {"a longer word ending a clause", "我受不了。", 3, "l iao3", {}},
      {"了 after a verb", "他走了。", 2, "l e0", {}},
  };
  for (const auto& c : cases) {
    const auto r = run(pre(), c.text, "sentence");
    ASSERT_GT(r.words.size(), c.record) << c.name;
    const pev::WordInfo& w = r.words[c.record];
    EXPECT_EQ(w.chn_ref_label, c.reading) << c.name;
    EXPECT_EQ(w.candidates, c.further) << c.name;
  }
}

// A sign no one says stays in the written text of the record next to it; the
// sign of a range is a record of its own, said 到; 两 before 万 may be said
// er4 as well.
TEST(ZhReadings, SignsRangesAndLargeUnitsAsWritten) {
  auto r = run(pre(), "№5", "sentence");
  ASSERT_EQ(r.words.size(), 1u);
  EXPECT_EQ(r.words[0].raw_text, "№5");
  EXPECT_EQ(r.words[0].chn_ref_label, "w u3");
  EXPECT_EQ(r.words[0].start_index, 1);
  r = run(pre(), "+5个", "sentence");
  EXPECT_EQ(field_of(r.words, &pev::WordInfo::label), (Strings{"+5", "个"}));
  EXPECT_EQ(field_of(r.words, &pev::WordInfo::alt_label), (Strings{"五", ""}));
  EXPECT_EQ(field_of(r.words, &pev::WordInfo::start_index), (std::vector<int>{0, 2}));
  EXPECT_EQ(field_of(r.words, &pev::WordInfo::end_index), (std::vector<int>{1, 2}));
  r = run(pre(), "5月1日-3日", "sentence");
  ASSERT_EQ(r.words.size(), 7u);
  EXPECT_EQ(r.words[4].label, "-");
  EXPECT_EQ(r.words[4].alt_label, "到");
  EXPECT_EQ(r.words[4].chn_ref_label, "d ao4");
  EXPECT_EQ(r.words[4].start_index, 4);
  EXPECT_EQ(r.words[5].raw_text, "3");
  r = run(pre(), "2万", "sentence");
  ASSERT_EQ(r.words.size(), 2u);
  EXPECT_EQ(r.words[0].chn_ref_label, "l iang3");
  EXPECT_EQ(r.words[0].candidates, (std::vector<Strings>{{"er4"}}));
}

// 儿化 where the recogniser has the r-coloured final: 哪儿 (word dictionary:
// nar3) is one record for both characters, read n ar3 and expected
// r-coloured; 花儿 (huar1: the test units have no "uar") and any erhua read
// without the recogniser's units are the syllable and er2.
TEST(ZhReadings, ErhuaWhereTheRecogniserHearsIt) {
  const std::vector<std::string> units = pev::testdata::phone_units("zh-cmn-Hans-CN");
  auto r = run(pre(), "哪儿", "sentence", {}, {}, 1, &units);
  ASSERT_EQ(r.status, 0);
  ASSERT_EQ(r.words.size(), 1u);
  const pev::WordInfo& w = r.words[0];
  EXPECT_EQ(w.label, "哪儿");
  EXPECT_EQ(w.raw_text, "哪儿");
  EXPECT_EQ(w.chn_ref_label, "n ar3");
  EXPECT_EQ(w.tone.reference, 3);
  EXPECT_EQ(w.er.reference, 1);
  EXPECT_EQ(w.err_type, 0);
  EXPECT_EQ(w.start_index, 0);
  EXPECT_EQ(w.end_index, 1);
  EXPECT_EQ(readings(run(pre(), "花儿", "sentence", {}, {}, 1, &units).words), "h ua1 er2");
  r = run(pre(), "哪儿", "sentence");
  EXPECT_EQ(field_of(r.words, &pev::WordInfo::label), (Strings{"哪", "儿"}));
  EXPECT_EQ(readings(r.words), "n a3 er2");
  // Modes that map the characters heard one by one keep one record each.
  for (const char* mode : {"recite", "poem", "elective", "qa"}) {
    r = run(pre(), "哪儿", mode, {}, {}, 1, &units);
    EXPECT_EQ(field_of(r.words, &pev::WordInfo::label), (Strings{"哪", "儿"})) << mode;
  }
}

// Full-width digits and letters, as typed in full-width mode, read as their
// ASCII forms; the full-width punctuation stays Mandarin punctuation.
TEST(ZhReadings, FullWidthLettersAndDigits) {
  const struct {
    const char* text;
    Strings labels;
    const char* readings;
  } cases[] = {
      {"你好！我１２岁。", {"你", "好", "我", "12", "12", "岁"}, "n i2 h ao3 w o3 sh i2 er4 s ui4"},
      {"我爱ＡＢＣ", {"我", "爱", "A", "B", "C"}, "w o3 ai4 ei1 b i4 s ei1"},
      {"我　爱", {"我", "爱"}, "w o3 ai4"},  // the ideographic space is a blank
  };
  for (const auto& c : cases) {
    const auto r = run(pre(), c.text, "sentence");
    ASSERT_EQ(r.status, 0) << c.text;
    EXPECT_EQ(field_of(r.words, &pev::WordInfo::label), c.labels) << c.text;
    EXPECT_EQ(readings(r.words), c.readings) << c.text;
    for (const auto& w : r.words) EXPECT_EQ(w.err_type, 0) << c.text;
  }
  const auto r = run(pre(), "你好！我１２岁。", "sentence");
  EXPECT_EQ(r.words[1].sense.reference, 2);  // "！" keeps its pause
  EXPECT_EQ(field_of(r.words, &pev::WordInfo::start_index), (std::vector<int>{0, 1, 3, 4, 4, 6}));
  EXPECT_EQ(run(pre(), "我　爱", "sentence").words[0].raw_text, "我 ");
}

// Characters outside the usual block are read where the dictionaries hold
// them (〇, a character of a supplementary plane); a character they lack,
// and a word of another script, are words of their own, out of vocabulary.
TEST(ZhReadings, EveryCharacterKept) {
  const struct {
    const char* text;
    Strings labels;
    std::vector<int> err_types;
    const char* readings;
  } cases[] = {
      {"二〇二三年", {"二", "〇", "二", "三", "年"}, {0, 0, 0, 0, 0}, "er4 l ing2 er4 s an1 n ian2"},
      {"𠮷你", {"𠮷", "你"}, {0, 0}, "j i2 n i3"},
      {"你𠀀好", {"你", "𠀀", "好"}, {0, 5, 0}, "n i3 a1 h ao3"},
      {"你好Привет", {"你", "好", "Привет"}, {0, 0, 5}, "n i2 h ao3 a1"},
      {"谢ありがとう你", {"谢", "ありがとう", "你"}, {5, 5, 0}, "a1 a1 n i3"},
  };
  for (const auto& c : cases) {
    const auto r = run(pre(), c.text, "sentence");
    ASSERT_EQ(r.status, 0) << c.text;
    EXPECT_EQ(field_of(r.words, &pev::WordInfo::label), c.labels) << c.text;
    EXPECT_EQ(field_of(r.words, &pev::WordInfo::err_type), c.err_types) << c.text;
    EXPECT_EQ(readings(r.words), c.readings) << c.text;
  }
}

}  // namespace
}  // namespace pre
}  // namespace pev

// Conversion of public pinyin data into the Mandarin annotation dictionaries.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "testkit/model_folder.h"
#include "testkit/zh_dict_builder.h"

namespace {

// The temporary stream is destroyed at the end of its statement, so the file is flushed and closed
// before the path is returned. Binary mode keeps the line ends as given.
std::string write(const std::string& name, const std::string& text) {
  const std::string path = ::testing::TempDir() + name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// Returns the raw bytes, so comparisons also cover line ends and the final newline. A file that
// cannot be opened reads as an empty string.
std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// An empty expected string means the input is refused. Only ü turns into v, and a syllable without
// a tone mark gets digit 5. In "lüè" the ü carries no tone and the è gives 4, hence "lve4". The
// refused rows cover two tones, a combining mark with no letter before it, empty text, a capital,
// a digit and a space.
TEST(ZhDictBuilder, ToneMarksToDigits) {
  const struct {
    const char* marked;
    const char* digits;
  } cases[] = {
      {"hǎo", "hao3"}, {"zhōng", "zhong1"},
      {"lǜ", "lv4"},   {"nǚ", "nv3"},
      {"lüè", "lve4"}, {"hǎó", ""},  // two tones
      {"de", "de5"},   {"ń", "n2"},
      {"ň", "n3"},     {"ḿ", "m2"},
      {"ê", "e5"},     {"ma\u0300", "ma4"},  // combining grave
      {"\u0301", ""},  {"", ""},
      {"Hǎo", ""},     {"hao3", ""},
      {"a b", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(pev::zh_dict::to_tone_digits(c.marked), c.digits) << c.marked;
}

TEST(ZhDictBuilder, WritesTheThreeDictionaries) {
  // Covers one reading, several readings, a repeated reading, characters outside the common range,
  // a key that is not Chinese and a reading that cannot be converted.
  const std::string chars = write("zi.txt",
                                  "好\thǎo,hào\n"
                                  "你\tnǐ\n"
                                  "的\tde,dí,dì,de\n"       // repeated reading kept once
                                  "〇\tlíng\n"              // a Han character outside the usual block
                                  "\xF0\xA0\xAE\xB7\tjí\n"  // U+20BB7, a supplementary plane
                                  "x\tbad\n"
                                  "坏\tHUAI\n");  // nothing convertible
  // Only the first two lines qualify as words; the other three each break a different condition
  // for a phrase.
  const std::string phrases = write("phrases.txt",
                                    "你好\tnǐ hǎo\n"
                                    "银行\tyín háng\n"
                                    "阿Ｑ\tā Ｑ\n"  // not all Chinese
                                    "好\thǎo\n"     // one character
                                    "你们\tnǐ\n");  // counts differ
  const std::string out = ::testing::TempDir() + "zh_dict_out";
  pev::zh_dict::Report report;
  std::string error;
  ASSERT_EQ(pev::zh_dict::convert(chars, phrases, out, report, error), 0) << error;
  // Rows are sorted by the UTF-8 bytes of the character and not by input order: 〇 starts with E3
  // and 你 with E4, so 〇 comes first although it is listed later.
  EXPECT_EQ(read(out + "/" + pev::testdata::kZhSingleFile), "〇\tling2\n你\tni3\n\xF0\xA0\xAE\xB7\tji2\n");
  // Readings keep the order of the source, and the second "de" of 的 is dropped.
  EXPECT_EQ(read(out + "/" + pev::testdata::kZhPolyDictFile), "好\thao3,hao4\n的\tde5,di2,di4\n");
  EXPECT_EQ(read(out + "/" + pev::testdata::kZhWordFile), "你好\tni3-hao3\n银行\tyin2-hang2\n");
  // The totals for characters and phrases count input lines, rejected ones included: 7 lines give
  // 3 singles and 2 polyphones, and 5 phrase lines give 2 words.
  EXPECT_EQ(report.characters, 7u);
  EXPECT_EQ(report.singles, 3u);
  EXPECT_EQ(report.polyphones, 2u);
  EXPECT_EQ(report.phrases, 5u);
  EXPECT_EQ(report.words, 2u);
  // An unreadable source gives the error code, and the message has to name the path.
  EXPECT_EQ(pev::zh_dict::convert(::testing::TempDir() + "absent.txt", phrases, out, report, error), -10000);
  EXPECT_NE(error.find("absent.txt"), std::string::npos);
}

// Only the shape is checked, letters followed by a tone digit from 1 to 5, so "xx5" passes
// although it is no real syllable. "A" has no digit, and 6 is out of range.
TEST(ZhDictBuilder, CedictSyllables) {
  const struct {
    const char* syllable;
    const char* digits;
  } cases[] = {{"men5", "men5"}, {"lu:4", "lv4"}, {"Zhong1", "zhong1"}, {"r5", "r5"}, {"A", ""},
               {",", ""},        {"xx5", "xx5"},  {"ma6", ""},          {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(pev::zh_dict::cedict_syllable(c.syllable), c.digits) << c.syllable;
}

// The word list gives the everyday words with their neutral tones; the
// phrase list wins over it; a particle reading leads its character's
// readings; of several readings of a word the lower-case one that agrees most
// with its characters is kept.
TEST(ZhDictBuilder, WordListWithNeutralTones) {
  // The first reading of each character matters here, because readings of words are scored against
  // it.
  const std::string chars = write("zi2.txt",
                                  "我\twǒ\n们\tmén,men\n得\tdé,děi,de\n东\tdōng\n西\txī\n是\tshì\n"
                                  "不\tbù\n花\thuā\n儿\tér\n为\twèi,wéi\n什\tshén,shí\n么\tme\n");
  const std::string phrases = write("phrases2.txt", "为什么\twèi shén me\n");
  // 东西 has three candidates. The capitalised one scores 2 for its two matching syllables, dong1
  // xi1 scores 1000 + 2, and dong1 xi5 scores 1000 + 1, so dong1-xi1 is kept. 中国 has nothing but a
  // capitalised reading and is kept with it.
  const std::string cedict = write("cedict.txt",
                                   "我们\two3 men5\twe; us\n"
                                   "得\tde2\tto obtain\n"
                                   "得\tde5\tstructural particle: used after a verb\n"
                                   "东西\tDong1 xi1\tEast and West (name)\n"
                                   "东西\tdong1 xi1\teast and west\n"
                                   "东西\tdong1 xi5\tthing\n"
                                   "不是\tbu4 shi4\tis not\n"
                                   "不是\tbu4 shi5\tfault\n"
                                   "花儿\thua1 r5\terhua variant of 花\n"
                                   "为什么\twei2 shen2 me5\twrong on purpose\n"
                                   "中国\tZhong1 guo2\tChina\n"
                                   "AA制\tA A zhi4\tgo Dutch\n"
                                   "bad line\n");
  pev::zh_dict::Sources sources;
  sources.characters = chars;
  sources.phrases = phrases;
  sources.cedict = cedict;
  const std::string out = ::testing::TempDir() + "zh_dict_cedict";
  pev::zh_dict::Report report;
  std::string error;
  ASSERT_EQ(pev::zh_dict::convert(sources, out, report, error), 0) << error;
  // 为什么 shows the phrase list's wei4 in place of the word list's wei2, and 花儿 is written as the
  // single syllable huar1.
  EXPECT_EQ(read(out + "/" + pev::testdata::kZhWordFile),
            "不是\tbu4-shi4\n东西\tdong1-xi1\n中国\tzhong1-guo2\n为什么\twei4-shen2-me5\n我们\two3-men5\n"
            "花儿\thuar1\n");
  const std::string polys = read(out + "/" + pev::testdata::kZhPolyDictFile);
  // The particle line moves de5 from last to first place; the other readings keep their order.
  EXPECT_NE(polys.find("得\tde5,de2,dei3\n"), std::string::npos) << polys;
  EXPECT_NE(polys.find("们\tmen2,men5\n"), std::string::npos) << polys;
  // Rejected lines such as "AA制" and "bad line" are included in the 13.
  EXPECT_EQ(report.cedict, 13u);
  EXPECT_EQ(report.words, 6u);
}

// A word the word list also writes in traditional characters is written in
// those too, with the reading its simplified form ends with (the phrase
// list's where it wins).
TEST(ZhDictBuilder, TraditionalWords) {
  // 还 and 還 list their readings in opposite orders, so 還是 can only come out as hai2 if it takes
  // its reading from the simplified word and not from its own characters.
  const std::string chars = write("zi3.txt",
                                  "银\tyín\n銀\tyín\n行\txíng,háng\n还\thái,huán\n還\thuán,hái\n是\tshì\n"
                                  "我\twǒ\n们\tmen\n們\tmen\n乐\tlè,yuè\n樂\tlè,yuè\n音\tyīn\n");
  // Overrides the word list's le4, and the correction must reach 音樂 too.
  const std::string phrases = write("phrases3.txt", "音乐\tyīn yuè\n");
  // The fourth column is the traditional form. 我是 has none, so it yields one word, and the single
  // characters 银 and 行 yield none.
  const std::string cedict = write("cedict3.txt",
                                   "银行\tyin2 hang2\tbank\t銀行\n"
                                   "还是\thai2 shi5\tstill\t還是\n"
                                   "我们\two3 men5\twe\t我們\n"
                                   "音乐\tyin1 le4\twrong on purpose\t音樂\n"
                                   "我是\two3 shi4\tthe same in both\n"
                                   "还是\tHai2 shi4\ta name: not kept\t還是\n"
                                   "银\tyin2\tsilver\t銀\n"
                                   "行\thang2\trow\n");
  pev::zh_dict::Sources sources;
  sources.characters = chars;
  sources.phrases = phrases;
  sources.cedict = cedict;
  const std::string out = ::testing::TempDir() + "zh_dict_traditional";
  pev::zh_dict::Report report;
  std::string error;
  ASSERT_EQ(pev::zh_dict::convert(sources, out, report, error), 0) << error;
  EXPECT_EQ(read(out + "/" + pev::testdata::kZhWordFile),
            "我们\two3-men5\n我們\two3-men5\n我是\two3-shi4\n还是\thai2-shi5\n還是\thai2-shi5\n"
            "銀行\tyin2-hang2\n银行\tyin2-hang2\n音乐\tyin1-yue4\n音樂\tyin1-yue4\n");
  // Four words in two scripts make 8, and 我是 makes 9.
  EXPECT_EQ(report.words, 9u);
}

}  // namespace

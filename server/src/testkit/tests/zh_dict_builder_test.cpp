// Conversion of public pinyin data into the Mandarin annotation dictionaries.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "testkit/model_folder.h"
#include "testkit/zh_dict_builder.h"

namespace {

std::string write(const std::string& name, const std::string& text) {
  const std::string path = ::testing::TempDir() + name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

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
  const std::string chars = write("zi.txt",
                                  "好\thǎo,hào\n"
                                  "你\tnǐ\n"
                                  "的\tde,dí,dì,de\n"  // repeated reading kept once
                                  "〇\tlíng\n"         // outside the Chinese block
                                  "x\tbad\n"
                                  "坏\tHUAI\n");  // nothing convertible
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
  EXPECT_EQ(read(out + "/" + pev::testdata::kZhSingleFile), "你\tni3\n");
  EXPECT_EQ(read(out + "/" + pev::testdata::kZhPolyDictFile), "好\thao3,hao4\n的\tde5,di2,di4\n");
  EXPECT_EQ(read(out + "/" + pev::testdata::kZhWordFile), "你好\tni3-hao3\n银行\tyin2-hang2\n");
  EXPECT_EQ(report.characters, 6u);
  EXPECT_EQ(report.singles, 1u);
  EXPECT_EQ(report.polyphones, 2u);
  EXPECT_EQ(report.phrases, 5u);
  EXPECT_EQ(report.words, 2u);
  EXPECT_EQ(pev::zh_dict::convert(::testing::TempDir() + "absent.txt", phrases, out, report, error), -10000);
  EXPECT_NE(error.find("absent.txt"), std::string::npos);
}

}  // namespace

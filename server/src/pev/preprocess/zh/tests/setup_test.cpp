// Loading of the Mandarin resources, the fix table, and the alternative
// readings of a word.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "pev/preprocess/zh/anno_data.h"
#include "testkit/zh_fixture.h"

namespace pev {
namespace pre {
namespace {

using Records = ZhPreProcess::Records;

using Strings = std::vector<std::string>;
namespace td = pev::testdata;

std::string write(const std::string& name, const std::string& text) {
  const std::string path = ::testing::TempDir() + name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// A preprocessor of the test folder with some option lines changed.
testing_zh::ZhResources with_lines(const std::string& name, const Strings& lines) {
  auto spec = testing_zh::zh_spec();
  spec.extra_option_lines = lines;
  return testing_zh::ZhResources(::testing::TempDir() + name, spec);
}

TEST(ZhSetup, LoadsEveryResource) {
  testing_zh::ZhResources r(::testing::TempDir() + "setup_ok", testing_zh::zh_spec());
  ASSERT_EQ(r.init_status, 0) << r.error;
  EXPECT_TRUE(r.pre->ready());
  EXPECT_TRUE(r.pre->init_error().empty());
  EXPECT_EQ(r.pre->tone_vowels.size(), 25u);
  EXPECT_EQ(r.pre->tone_vowels.at("ǚ"), std::make_pair('v', 3));
  EXPECT_EQ(r.pre->tone_vowels.at("ü"), std::make_pair('v', 0));
  EXPECT_EQ(r.pre->char_phones.at("b"), (Strings{"b", "i4"}));
  EXPECT_EQ(r.pre->char_phonemes.at("b"), Strings{"b"});
  EXPECT_EQ(r.pre->anno_data->poly_dict.at("行"), "{xing2,hang2}");
  EXPECT_TRUE(r.pre->anno_data->is_punc("，"));
}

// A required resource that is missing or cannot be read stops the start-up
// with a code and a reason naming the file; nothing half-built is used.
TEST(ZhSetup, RequiredResources) {
  const std::string missing = ::testing::TempDir() + "nowhere/file.bin";
  const std::string folder = ::testing::TempDir();
  const std::string junk = write("junk.bin", "not a model");
  const std::string bad_json = write("bad.json", "{\"word_alphabet\":");
  const struct {
    const char* key;
    std::string value;
    int code;
  } cases[] = {
      {"cws-model", missing, -10000},
      {"cws-model", junk, -11001},
      {"poly-file", missing, -10000},
      {"poly-file", folder, -10000},
      {"gop-json-file", missing, -10000},
      {"gop-json-file", bad_json, -11001},
      {"gop-module-file", missing, -10000},
      {"gop-module-file", junk, -11001},
      {"anno-single-word-file", missing, -10000},
      {"anno-word-dict-file", missing, -10000},
      {"anno-poly-dict-file", missing, -10000},
      {"anno-punc-dict-file", folder, -10000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value);
    auto r = with_lines("setup_required", {std::string(c.key) + "=" + c.value});
    EXPECT_EQ(r.init_status, c.code);
    EXPECT_FALSE(r.pre->ready());
    if (!c.value.empty()) EXPECT_NE(r.pre->init_error().find(c.value), std::string::npos) << r.pre->init_error();
    std::vector<pev::WordInfo> words;
    EXPECT_EQ(r.pre->process(words, "你好", "sentence", nullptr, {}, {}, "CMU", 1), -11000);
    EXPECT_TRUE(words.empty());
  }
}

TEST(ZhSetup, OptionalTables) {
  const std::string missing = ::testing::TempDir() + "nowhere/table.txt";
  auto r = with_lines("setup_optional", {"char-phone-file=" + missing, "char-phoneme-file=" + missing,
                                         "char-specify-file=" + missing, "fix-zh-phone-file=" + missing});
  ASSERT_EQ(r.init_status, 0) << r.error;
  EXPECT_TRUE(r.pre->char_phones.empty());
  EXPECT_TRUE(r.pre->char_phonemes.empty());
  EXPECT_TRUE(r.pre->char_specify.empty());
  EXPECT_TRUE(r.pre->fix_phone_keys.empty());
  std::vector<pev::WordInfo> words;
  EXPECT_EQ(r.pre->process(words, "你好", "sentence", nullptr, {}, {}, "CMU", 1), 0);
}

TEST(ZhSetup, FixTable) {
  const std::string table = write("fix.txt",
                                  "中国人\tzhong1-guo2-ren2\n"
                                  "人\tren2\n"
                                  "中国\tzhong1-guo2\n"
                                  "中国\tzhong4-guo2\n"   // the first line of a key wins
                                  "a\tb\tc\n"             // three pieces: ignored
                                  "x\n"                   // one piece: ignored
                                  "你们\t\tni3-men0\n"    // empty pieces dropped: two pieces
                                  "你们好\tni3-men0\n");  // fewer readings than characters: ignored
  auto r = with_lines("setup_fix", {"fix-zh-phone-file=" + table});
  ASSERT_EQ(r.init_status, 0) << r.error;
  EXPECT_EQ(r.pre->fix_phone_keys, (Strings{"中国人", "中国", "中国", "你们", "人"}));
  EXPECT_EQ(r.pre->fix_phones.at("中国"), "zhong1-guo2");
  EXPECT_EQ(r.pre->fix_phones.at("你们"), "ni3-men0");
  EXPECT_EQ(r.pre->fix_phones.count("a"), 0u);
  EXPECT_EQ(r.pre->fix_phones.count("你们好"), 0u);
  // The short entry is not applied: every character keeps its reading.
  std::vector<pev::WordInfo> words;
  ASSERT_EQ(r.pre->process(words, "你们好", "word", nullptr, {}, {}, "CMU", 1), 0);
  ASSERT_EQ(words.size(), 3u);
  EXPECT_EQ(words[2].chn_ref_label, "h ao3");
  // A fitting entry is.
  ASSERT_EQ(r.pre->process(words, "你们", "word", nullptr, {}, {}, "CMU", 1), 0);
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(words[1].chn_ref_label, "m en0");
  EXPECT_EQ(words[1].tone.reference, 0);
}

TEST(ZhSetup, AlternativeReadings) {
  testing_zh::ZhResources r(::testing::TempDir() + "setup_readings", testing_zh::zh_spec());
  ASSERT_EQ(r.init_status, 0) << r.error;
  r.pre->anno_data->poly_dict["中"] = "{zhong1,zhong4}";
  r.pre->anno_data->poly_dict["吗"] = "{ma5}";
  const struct {
    const char* text;
    bool fallback;
    Strings readings;
  } cases[] = {
      {"行", false, {"h ang2", "x ing2"}},  // the user table wins over the dictionary
      {"长", true, {"ch ang2", "zh ang3"}},
      {"重", false, {"zh ong4", "ch ong2"}},
      {"中", false, {"zh ong1", "zh ong4"}},  // zh, not z
      {"吗", false, {"m a0"}},                // neutral 5 -> 0
      {"好", false, {}},                      // only in the single-character dictionary
      {"好", true, {"h ao3"}},
      {"的", true, {"d e0"}},
      {"哦", true, {}},
  };
  for (const auto& c : cases) {
    Strings readings{"stale"};
    EXPECT_EQ(r.pre->get_multi_reading_method(readings, c.text, c.fallback), 0);
    EXPECT_EQ(readings, c.readings) << c.text << " " << c.fallback;
  }
  r.pre->anno_data->poly_dict["儿"] = "{er2,a5}";
  Strings readings;
  r.pre->get_multi_reading_method(readings, "儿", false);
  EXPECT_EQ(readings, (Strings{"er2", "a0"}));
  // ü written as a character's own reading writes it: "v" after j, q, x, y
  // (the dictionaries write "u" as pinyin does).
  r.pre->anno_data->poly_dict["区"] = "{qu1,ou1}";
  r.pre->get_multi_reading_method(readings, "区", false);
  EXPECT_EQ(readings, (Strings{"q v1", "ou1"}));
  r.pre->anno_data->poly_dict["绿"] = "{lv4,lu4}";
  r.pre->get_multi_reading_method(readings, "绿", false);
  EXPECT_EQ(readings, (Strings{"l v4", "l u4"}));
}

TEST(ZhSetup, FactoryAndUninitialisedObject) {
  pev::Option option;
  for (const char* tag : {"zh-cmn-Hans-CN", "zh", "zh-CN", "zh-Hans"}) {
    std::unique_ptr<PreProcess> made(new_pre_process(tag, &option));
    ASSERT_NE(dynamic_cast<ZhPreProcess*>(made.get()), nullptr) << tag;
    EXPECT_EQ(made->option, &option);
    std::vector<pev::WordInfo> words;
    // Without init the front end is missing: the call fails, nothing is read.
    EXPECT_EQ(made->process(words, "你好", "sentence", nullptr, {}, {}, "CMU", 1), -11000) << tag;
    Strings readings{"x"};
    EXPECT_EQ(made->get_multi_reading_method(readings, "行", true), 0);
    EXPECT_TRUE(readings.empty());
  }
  std::unique_ptr<PreProcess> japanese(new_pre_process("ja-JP", &option));
  EXPECT_EQ(japanese, nullptr);
}

}  // namespace
}  // namespace pre
}  // namespace pev

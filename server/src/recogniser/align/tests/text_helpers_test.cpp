#include <gtest/gtest.h>

#include "recogniser/align/aligner.h"

namespace d2azer {
namespace {

TEST(UpdatePostOutput, CarriesEarlierMarks) {
  struct Case {
    const char* name;
    const char* earlier;
    const char* current;
    const char* lang;
    const char* want;
  };
  const Case cases[] = {
      // Marks after the 5th and the 10th letter; the current final mark stays.
      {"english", "Hello, world. How", "hello world how are you.", "en-US", "hello, world. how are you."},
      {"current mark after a carried one is dropped", "Hi, there", "hi. there", "en-US", "hi, there"},
      {"first and last byte never carried", "Hello,", "hello world", "en-US", "hello world"},
      {"only the first of two marks", "Wait?! Go on", "wait go on now", "en-US", "wait? go on now"},
      {"current does not repeat earlier", "Good day.", "bad day", "en-US", "bad day"},
      {"empty earlier", "", "any text.", "en-US", "any text."},
      {"mandarin", "你好，世界", "你好世界再见", "zh-cmn-Hans-CN", "你好，世界再见"},
      {"mandarin keys differ", "你好，世界", "再见", "zh-cmn-Hans-CN", "再见"},
      {"other language", "Hallo, Welt", "hallo welt", "de-DE", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Aligner::update_post_output(c.earlier, c.current, c.lang), c.want);
  }
}

TEST(CountNumber, CountsAndRemovesWholeTokensOnly) {
  struct Case {
    const char* name;
    std::string text, phrase;
    int count;
    std::string left;  // the text afterwards
  };
  const Case cases[] = {
      // Each whole "ab" counted and removed; the one inside "abc" stays.
      {"phrase at both ends", "ab abc ab", "ab", 2, " abc "},
      // A phone that ends a longer phone ("g" of "ng", "s" of "ts") is not
      // said again: it used to count, so phoneme takes marked g and s repeated.
      {"phone ending a longer phone", "ng g", "g", 1, "ng "},
      {"only inside longer phones", "ng ts", "s", 0, "ng ts"},
      {"phone starting a longer phone", "tr t", "t", 1, "tr "},
      {"sequence of phones", "l ay k l ay k", "l ay k", 2, " "},
      {"empty text", "", "ab", 0, ""},
      {"empty phrase", "abc", "", 0, "abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = c.text;
    EXPECT_EQ(Aligner::count_number(text, c.phrase), c.count);
    EXPECT_EQ(text, c.left);
  }
}

TEST(EndsWith, Table) {
  EXPECT_TRUE(Aligner::ends_with("", "x"));
  EXPECT_TRUE(Aligner::ends_with("abc", ""));
  EXPECT_TRUE(Aligner::ends_with("walking", "ing"));
  EXPECT_FALSE(Aligner::ends_with("in", "ing"));
  EXPECT_FALSE(Aligner::ends_with("ingot", "ing"));
}

TEST(IsNeedProcess, EveryReadingSplitsInTwo) {
  EXPECT_TRUE(Aligner::is_need_process({"zh ang1", "h ao3"}));
  EXPECT_FALSE(Aligner::is_need_process({"a1"}));
  EXPECT_FALSE(Aligner::is_need_process({"zh ang1", "a1"}));
  EXPECT_TRUE(Aligner::is_need_process({}));
  EXPECT_TRUE(Aligner::is_need_process({"  zh   ang1 "}));
}

}  // namespace
}  // namespace d2azer

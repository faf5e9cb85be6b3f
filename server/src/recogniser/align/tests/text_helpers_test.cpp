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

TEST(CountNumber, CountsPhrasesThatEndAToken) {
  std::string text = "ab abc ab";
  // The second count removes the first occurrence still in the text, the one
  // inside "abc".
  EXPECT_EQ(Aligner::count_number(text, "ab"), 2);
  EXPECT_EQ(text, " c ab");
  std::string empty;
  EXPECT_EQ(Aligner::count_number(empty, "ab"), 0);
  std::string none = "abc";
  EXPECT_EQ(Aligner::count_number(none, ""), 0);
  EXPECT_EQ(Aligner::count_number(none, "ab"), 0);
  EXPECT_EQ(none, "abc");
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

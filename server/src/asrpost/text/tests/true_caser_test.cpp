// True-casing: written forms from the word list and sentence capitals.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <spdlog/common.h>

#include "asrpost/text/true_caser.h"
#include "testkit/log_capture.h"

namespace {

asr::TrueCaser caser_from(const std::string& list, const std::string& language = "") {
  asr::TrueCaser t;
  std::istringstream in(list);
  EXPECT_EQ(t.load(in, language), 0);
  return t;
}

TEST(TrueCaser, WordListFilesWordsUnderTheirLowerCase) {
  // Lower-case words add nothing; only the first field counts; an acronym is
  // filed under its lower case too, so "nasa" becomes "NASA".
  const asr::TrueCaser t = caser_from("London\nNASA\nPhD thesis\nhello\n\n   \niPhone extra fields\n");
  const std::map<std::string, std::string> expected = {
      {"london", "London"}, {"nasa", "NASA"}, {"phd", "PhD"}, {"iphone", "iPhone"}};
  EXPECT_EQ(t.dictionary(), expected);
}

TEST(TrueCaser, LaterLineWins) {
  const asr::TrueCaser t = caser_from("Paris\nPARIS-X\nparis\nPaRiS\n");
  EXPECT_EQ(t.dictionary().at("paris"), "PaRiS");
}

struct CaseCase {
  const char* name;
  std::string text;
  std::string expected;
};

// Expected texts from the rules: dictionary forms for known tokens longer
// than a byte, a capital on the first token and after ".", "?" and "!".
const CaseCase kCaseCases[] = {
    {"dictionary and sentence starts", "i live in london. my phd", "I live in London. My PhD"},
    {"sentence marks", "what? yes! no. maybe, ok", "What? Yes! No. Maybe, ok"},
    {"a comma continues the sentence", "hello, world", "Hello, world"},
    {"hyphen spaced off and glued back", "well-known fact", "Well-known fact"},
    {"empty", "", ""},
    {"blanks only", "   ", ""},
    {"runs of blanks become one", "  a   b  ", "A b"},
    {"no blank before a separator", "so , what ?", "So, what?"},
    {"first character a digit", "3 apples. nasa too", "3 apples. NASA too"},
    {"first character Chinese", "中文 text. more", "中文 text. More"},
    {"one-byte tokens are never looked up", "i", "I"},
    {"lookup is exact", "London and LONDON", "London and LONDON"},
};

TEST(TrueCaser, Process) {
  const asr::TrueCaser t = caser_from("London\nNASA\nPhD thesis\n");
  for (const CaseCase& c : kCaseCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(t.process(c.text, true), c.expected);
  }
  EXPECT_EQ(t.process("london", false), "London");  // capital only, no lookup
  EXPECT_EQ(t.process("my london", false), "My london");
}

TEST(TrueCaser, SpacingHelpersUndoEachOther) {
  const asr::TrueCaser t;
  for (const std::string text : {"it is 5, ok?", "a-b_c:d;e!f.g", "no marks", ""}) {
    std::string spaced = t.add_space(text);
    t.subtract_space(spaced);
    EXPECT_EQ(spaced, text);
  }
  EXPECT_EQ(t.add_space("a,b"), "a ,b");
}

TEST(TrueCaser, RussianRules) {
  // "москва" -> "Москва" from the list; sentence starts get a Cyrillic capital.
  const asr::TrueCaser t = caser_from("Москва\nСССР\nёлка\n", "ru-RU");
  EXPECT_EQ(t.dictionary(), (std::map<std::string, std::string>{{"москва", "Москва"}, {"ссср", "СССР"}}));
  EXPECT_EQ(t.process("я люблю москва. ёж", true), "Я люблю Москва. Ёж");
  std::string word = "abc";
  t.to_upper_ru_first(word);
  EXPECT_EQ(word, "abc");
}

TEST(TrueCaser, MissingListReportsAndStillCapitalises) {
  asr::TrueCaser t;
  pev::testdata::ToolkitLogCapture log;
  EXPECT_EQ(t.load("/nonexistent/truecase.txt", ""), -1);
  EXPECT_EQ(log.take_lines(),
            (std::vector<pev::testdata::LogLine>{{spdlog::level::err, "turecaser.model未成功打开文件"}}));
  EXPECT_TRUE(t.dictionary().empty());
  EXPECT_EQ(t.process("london. paris", true), "London. Paris");
}

}  // namespace

// The polyphone list loader and the tagger input lines.
#include <gtest/gtest.h>

#include <fstream>

#include "pev/preprocess/zh/polyphone/proto_data.h"

namespace {

using Strings = std::vector<std::string>;

std::string write_file(const std::string& name, const std::string& text) {
  const std::string path = ::testing::TempDir() + name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// Each call overwrites the same file, which does no harm because set_poly_file has read the whole
// list into memory before it returns.
tts::SeqData with_polyphones(const std::string& file_text) {
  tts::SeqData data(nullptr, nullptr);
  EXPECT_EQ(data.set_poly_file(write_file("poly.txt", file_text)), 0);
  return data;
}

TEST(SeqData, LoadingStopsAtTheFirstMalformedLine) {
  // In the "third field" and "empty line" cases 重 is well formed but stands after the bad line, so
  // it must be missing. A run of tabs gives no extra piece, as empty pieces are dropped.
  const struct {
    const char* name;
    const char* text;
    Strings words;
  } cases[] = {
      {"well formed", "行\txing2,hang2\n长\tchang2,zhang3\n", {"行", "长"}},
      {"third field", "行\txing2\n长\tchang2\tzhang3\n重\tzhong4\n", {"行"}},
      {"empty line", "行\txing2\n\n重\tzhong4\n", {"行"}},
      {"runs of tabs count once", "行\t\txing2\n", {"行"}},
      {"key only", "行\n重\tzhong4\n", {}},
      {"empty file", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(with_polyphones(c.text).poly_words, c.words) << c.name;
}

// An unreadable list is reported to the caller; the process goes on.
TEST(SeqData, UnreadableListIsAnError) {
  tts::SeqData data(nullptr, nullptr);
  EXPECT_EQ(data.set_poly_file(::testing::TempDir() + "no_such_poly.txt"), -10000);
  EXPECT_EQ(data.set_poly_file(::testing::TempDir()), -10000);  // a folder
  EXPECT_TRUE(data.poly_words.empty());
}

TEST(SeqData, TaggerInputLines) {
  // The entry n is there for the "none" case below: without it the letters of that word would get
  // flag 0 anyway, and the case would not show that the word takes the other path.
  const tts::SeqData data = with_polyphones("行\txing2,hang2\n长\tchang2,zhang3\nn\ten\n");
  const struct {
    const char* name;
    const char* text;
    Strings lines;
  } cases[] = {
      {"empty", "", {}},
      {"no well-formed token", "abc /n a/ a/b/c //", {}},
      {"one character", "好/a", {"好 [POS]a [BMES]S [POLY]0"}},
      {"polyphone alone", "行/v", {"行 [POS]v [BMES]S [POLY]1"}},
      {"two characters", "银行/n", {"银 [POS]n [BMES]B [POLY]0", "行 [POS]n [BMES]E [POLY]1"}},
      {"four characters",
       "长行人民/ns",
       {"长 [POS]ns [BMES]B [POLY]1", "行 [POS]ns [BMES]M [POLY]1", "人 [POS]ns [BMES]M [POLY]0",
        "民 [POS]ns [BMES]E [POLY]0"}},
      {"the word none is never flagged",
       "none/nx",
       {"n [POS]nx [BMES]B [POLY]0", "o [POS]nx [BMES]M [POLY]0", "n [POS]nx [BMES]M [POLY]0",
        "e [POS]nx [BMES]E [POLY]0"}},
      {"tokens in order, blanks collapse",
       "我/r   行/v  /w",
       {"我 [POS]r [BMES]S [POLY]0", "行 [POS]v [BMES]S [POLY]1"}},
  };
  for (const auto& c : cases) {
    // Starts with an old entry to show that format_text clears its output, even when the text
    // gives no lines.
    Strings lines{"stale"};
    EXPECT_EQ(data.format_text(c.text, lines), 0);
    EXPECT_EQ(lines, c.lines) << c.name;
  }
}

TEST(SeqData, WindowNeedsTheTokenInTheList) {
  const tts::SeqData data = with_polyphones("行\txing2\n");
  Strings lines;
  // The token is missing from the list, so window has to fail before it appends anything. In the
  // second call the token stands second in the list, which is enough, as its place does not
  // matter.
  EXPECT_EQ(data.window("行", "行/v", {"我/r"}, "none", lines), -1);
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(data.window("行", "行/v", {"我/r", "行/v"}, "none", lines), 0);
  EXPECT_EQ(lines, (Strings{"行 [POS]v [BMES]S [POLY]1"}));
}

}  // namespace

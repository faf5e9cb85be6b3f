// The display-unit splitter: Chinese characters, digits and symbols apart,
// letter runs whole with their trailing space.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asrpost/text/display_units.h"
#include "testkit/log_capture.h"

namespace {

using Pieces = std::vector<std::string>;

struct SplitCase {
  const char* name;
  std::string text;
  Pieces pieces;
};

// Expected pieces worked out from the cutting rules.
const SplitCase kSplitCases[] = {
    {"empty", "", {}},
    {"two words", "hello world", {"hello ", "world"}},
    {"apostrophe continues a run", "don't go", {"don't ", "go"}},
    {"mixed Chinese and Latin", "中文abc，def", {"中", "文", "abc", "，", "def"}},
    {"second blank stands alone", "x  y", {"x ", " ", "y"}},
    {"leading blank", " x", {" ", "x"}},
    {"apostrophe never starts a run", "'a", {"'", "a"}},
    {"apostrophe inside a run", "a'b", {"a'b"}},
    {"digit before Chinese", "3点", {"3", "点"}},
    {"dots end runs", "A.I.", {"A", ".", "I", "."}},
    {"digits are not letters", "abc123", {"abc", "1", "2", "3"}},
    {"four-byte character", "a😀b", {"a", "😀", "b"}},
    {"blank after a digit", "1 a", {"1", " ", "a"}},
    {"text ends at its first NUL", std::string("ab\0cd", 5), {"ab"}},
};

TEST(Utf8Spliter, CutsByTheDisplayRules) {
  Utf8Spliter spliter;
  for (const SplitCase& c : kSplitCases) {
    SCOPED_TRACE(c.name);
    Pieces pieces = {"stale"};
    ASSERT_EQ(spliter.split(c.text, pieces), 0);
    EXPECT_EQ(pieces, c.pieces);
  }
}

// A letter run far longer than any fixed work buffer stays one piece, with
// its trailing space, and nothing is written out of bounds (ASan).
TEST(Utf8Spliter, LetterRunOfAnyLengthIsOnePiece) {
  Utf8Spliter spliter;
  for (size_t n : {49u, 50u, 51u, 200u, 5000u}) {
    SCOPED_TRACE(n);
    const std::string run(n, 'q');
    Pieces pieces;
    ASSERT_EQ(spliter.split(run + " 中" + run, pieces), 0);
    EXPECT_EQ(pieces, (Pieces{run + " ", "中", run}));
  }
}

TEST(Utf8Spliter, InvalidUtf8IsRefusedWithAMessage) {
  Utf8Spliter spliter;
  pev::testdata::ToolkitLogCapture log;
  for (const std::string& bad : {std::string("\xFF"), std::string("ab\xE4\xB8"), std::string("\xED\xA0\x80")}) {
    Pieces pieces = {"kept"};
    testing::internal::CaptureStdout();
    EXPECT_EQ(spliter.split_utf8(bad, pieces), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "the library never prints";
    EXPECT_EQ(log.take(), std::vector<std::string>{"Invalid UTF-8 encoding detected"});
    EXPECT_EQ(pieces, Pieces{"kept"});  // split_utf8 leaves the list alone
    EXPECT_EQ(spliter.split(bad, pieces), -1);
    EXPECT_EQ(log.take().size(), 1u);
    EXPECT_TRUE(pieces.empty());  // split empties it first
  }
}

TEST(Utf8Spliter, PiecesConcatenateToTheText) {
  Utf8Spliter spliter;
  for (const std::string text : {"Hello, 世界! it's 3:30 pm", "  a  b  ", "x'y'z 1.5 ＡＢ ok", "😀😀a😀"}) {
    Pieces pieces;
    ASSERT_EQ(spliter.split(text, pieces), 0);
    std::string joined;
    for (const std::string& p : pieces) {
      EXPECT_FALSE(p.empty());
      joined += p;
    }
    EXPECT_EQ(joined, text);
  }
}

}  // namespace

// English recite's matching of recognised words to the reference in reading
// order: texts read in order, texts with repeated sentences, extra, missing
// and misheard words, tokens said as one of their readings, units recited
// before, and grids filled block by block.
#include <gtest/gtest.h>

#include "recogniser/mapping/recite_order.h"

namespace d2azer {
namespace {

using mapping::match_in_reading_order;
using mapping::ReciteUnit;
using mapping::WordRange;
using Strings = std::vector<std::string>;

constexpr WordRange kNone = {-1, -1};

ReciteUnit word(const std::string& w, bool open = true) {
  ReciteUnit u;
  u.readings = {{w}};
  u.open = open;
  return u;
}

std::vector<ReciteUnit> words(const Strings& text) {
  std::vector<ReciteUnit> out;
  for (const std::string& w : text) out.push_back(word(w));
  return out;
}

// "2001" as the English reader offers it, the fewest words first.
ReciteUnit year_2001() {
  ReciteUnit u;
  u.readings = {{"two", "thousand", "one"}, {"twenty", "oh", "one"}, {"two", "thousand", "and", "one"}};
  return u;
}

TEST(ReciteOrder, Table) {
  const Strings repeated = {"hello", "world", "good", "morning", "hello", "world"};
  std::vector<ReciteUnit> with_year = words({"it", "is"});
  with_year.push_back(year_2001());
  std::vector<ReciteUnit> one_recited = words({"hello", "world", "hello"});
  one_recited[0].open = false;
  const struct {
    const char* name;
    std::vector<ReciteUnit> units;
    Strings heard;
    std::vector<WordRange> expected;
  } cases[] = {
      {"read in order", words(repeated), repeated, {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}}},
      // A text with repeated sentences: the words said recite the first
      // sentence, not the second one (the earliest units among equals).
      {"the first half of a text with repeated sentences",
       words(repeated),
       {"hello", "world"},
       {{0, 0}, {1, 1}, kNone, kNone, kNone, kNone}},
      {"the second half of it",
       words(repeated),
       {"good", "morning", "hello", "world"},
       {kNone, kNone, {0, 0}, {1, 1}, {2, 2}, {3, 3}}},
      // A word said twice: the first saying recites it, the second is left
      // over, and no word recites two units.
      {"a word said twice",
       words({"the", "cat", "the", "dog"}),
       {"the", "the", "cat", "the", "dog"},
       {{0, 0}, {2, 2}, {3, 3}, {4, 4}}},
      {"an extra word", words({"the", "cat", "sat"}), {"the", "big", "cat", "sat"}, {{0, 0}, {2, 2}, {3, 3}}},
      {"a word left out", words({"the", "big", "cat"}), {"the", "cat"}, {{0, 0}, kNone, {1, 1}}},
      // Spelled like it (one letter off in five: 0.8 above 0.6).
      {"a word spelled like the reference", words({"hello", "world"}), {"hello", "wold"}, {{0, 0}, {1, 1}}},
      // One that contains the reference word is not it.
      {"a word holding the reference word", words({"cat"}), {"cats"}, {kNone}},
      {"an unrelated word", words({"cat"}), {"dog"}, {kNone}},
      {"a token said as its reading with the fewest words",
       with_year,
       {"it", "is", "two", "thousand", "one"},
       {{0, 0}, {1, 1}, {2, 4}}},
      {"a token said as another reading", with_year, {"it", "is", "twenty", "oh", "one"}, {{0, 0}, {1, 1}, {2, 4}}},
      {"a token said as its longest reading",
       with_year,
       {"it", "is", "two", "thousand", "and", "one"},
       {{0, 0}, {1, 1}, {2, 5}}},
      // A unit recited by an earlier pass is passed over and never matched
      // again.
      {"a unit recited before", one_recited, {"hello"}, {kNone, kNone, {0, 0}}},
      {"nothing heard", words({"cat"}), {}, {kNone}},
      {"no units", {}, {"cat"}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(match_in_reading_order(c.units, c.heard), c.expected) << c.name;
}

// A long text of repeated sentences read in order, with an extra word after
// every seventh word ("um", in no sentence) and every second sentence's
// "hello" heard as "hallo", filled in one grid and in blocks of 4,096 cells
// (six words a block): every unit is recited by its own word, in order.
TEST(ReciteOrder, LongRepeatedTextInOrderWholeAndInBlocks) {
  const Strings sentence = {"hello", "world", "good", "morning", "the", "cat"};
  std::vector<ReciteUnit> units;
  Strings heard;
  std::vector<WordRange> expected;
  for (size_t k = 0; k < 600; ++k) {
    const std::string& w = sentence[k % sentence.size()];
    units.push_back(word(w));
    const int at = static_cast<int>(heard.size());
    heard.push_back(k % 12 == 6 ? std::string("hallo") : w);
    expected.push_back({at, at});
    if (k % 7 == 6) heard.push_back("um");
  }
  EXPECT_EQ(match_in_reading_order(units, heard), expected);
  EXPECT_EQ(match_in_reading_order(units, heard, 4096), expected);
}

}  // namespace
}  // namespace d2azer

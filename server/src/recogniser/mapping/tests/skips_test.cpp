// Where a skipped stretch of the text is placed among alignments of equal
// cost: the phone alignment, the recite characters and the recite units.
#include <gtest/gtest.h>

#include "recogniser/mapping/skips.h"

namespace d2azer {
namespace {

using mapping::Alignment;
using Strings = std::vector<std::string>;

// An alignment written word by word: each word its positions, each
// position "ref/heard" (heard "-": deleted; ref "+": inserted).
Alignment aligned(const std::vector<Strings>& words) {
  Alignment a;
  for (const Strings& w : words) {
    const uint64_t first = a.types.size();
    for (const std::string& p : w) {
      const size_t slash = p.find('/');
      const std::string ref = p.substr(0, slash), heard = p.substr(slash + 1);
      a.ref.push_back(ref == "+" ? "" : ref);
      a.hyp.push_back(heard == "-" ? "" : heard);
      a.types.push_back(ref == "+"     ? pev::kErrInsert
                        : heard == "-" ? pev::kErrDelete
                        : ref == heard ? pev::kErrNormal
                                       : pev::kErrReplace);
    }
    a.spans.emplace_back(first, a.types.size() - 1);
  }
  return a;
}

TEST(SkipPlacement, PhoneAlignments) {
  struct Case {
    const char* name;
    std::vector<Strings> words;
    std::vector<bool> sentence_end;
    std::vector<Strings> expected;
  };
  // Sentences "a b-c." "d b-c." "e" with "a b c e" heard.
  const std::vector<bool> ends = {false, true, false, true, false};
  const std::vector<Strings> whole = {{"a/a"}, {"b/b", "c/c"}, {"d/-"}, {"b/-", "c/-"}, {"e/e"}};
  const Case cases[] = {
      {"the words read on the skipped sentence move to their own",
       {{"a/a"}, {"b/-", "c/-"}, {"d/-"}, {"b/b", "c/c"}, {"e/e"}},
       ends,
       whole},
      {"a word split between two sentences comes together",
       {{"a/a"}, {"b/b", "c/-"}, {"d/-"}, {"b/-", "c/c"}, {"e/e"}},
       ends,
       whole},
      {"a skipped sentence stays", whole, ends, whole},
      {"a replaced phone moves with its word",
       {{"a/a"}, {"b/-", "c/-"}, {"d/-"}, {"b/x", "c/c"}, {"e/e"}},
       ends,
       {{"a/a"}, {"b/x", "c/c"}, {"d/-"}, {"b/-", "c/-"}, {"e/e"}}},
      {"nothing moves across an inserted phone",
       {{"a/a"}, {"b/-", "c/-", "+/x"}, {"d/-"}, {"b/b", "c/c"}, {"e/e"}},
       ends,
       {{"a/a"}, {"b/-", "c/-", "+/x"}, {"d/-"}, {"b/b", "c/c"}, {"e/e"}}},
      {"a take that stops early skips the end of the text",
       {{"a/a"}, {"b/-"}, {"b/b"}},
       {false, false, false},
       {{"a/a"}, {"b/b"}, {"b/-"}}},
      {"of equal placements the alignment's stays",
       {{"a/a"}, {"b/b"}, {"b/-"}, {"c/c"}},
       {false, false, false, false},
       {{"a/a"}, {"b/b"}, {"b/-"}, {"c/c"}}},
      {"a syllable is not split: Mandarin le of the sentence read",
       {{"l/l", "ai2/ai2"}, {"l/-", "e0/-"}, {"t/-", "a1/-"}, {"l/l", "e0/e0"}, {"w/w", "o3/o3"}},
       {false, true, false, true, false},
       {{"l/l", "ai2/ai2"}, {"l/l", "e0/e0"}, {"t/-", "a1/-"}, {"l/-", "e0/-"}, {"w/w", "o3/o3"}}},
  };
  for (const Case& c : cases) {
    Alignment a = aligned(c.words);
    const Alignment want = aligned(c.expected);
    mapping::place_skipped_phones(a, c.sentence_end);
    EXPECT_EQ(a.hyp, want.hyp) << c.name;
    EXPECT_EQ(a.types, want.types) << c.name;
    EXPECT_EQ(a.ref, want.ref) << c.name;
    EXPECT_EQ(a.spans, want.spans) << c.name;
  }
}

// 我爱你。你爱我。我们 with 我爱你我们 heard: the recite alignment took the
// 我 of 你爱我; it moves to the 我 of 我们 with its units, heard phones and
// their indexes.
TEST(SkipPlacement, ReciteCharacters) {
  const std::vector<Strings> slots = {{"w o3"}, {"ai4"}, {"n i3"}, {"n i3"}, {"ai4"}, {"w o3"}, {"w o3"}, {"m en0"}};
  const std::vector<bool> ends = {false, false, true, false, false, true, false, true};
  std::vector<int> slot_types = {0, 0, 0, 2, 2, 0, 2, 0};
  std::vector<int> unit_types = {0, 0, 0, 0, 0, 2, 2, 2, 0, 0, 2, 2, 0, 0};
  Strings heard = {"w", "o3", "ai4", "n", "i3", "", "", "", "w", "o3", "", "", "m", "en0"};
  std::vector<int> index = {0, 1, 2, 3, 4, -1, -1, -1, 5, 6, -1, -1, 7, 8};
  mapping::place_skipped_characters(slots, ends, {slot_types, unit_types, heard, index});
  EXPECT_EQ(slot_types, (std::vector<int>{0, 0, 0, 2, 2, 2, 0, 0}));
  EXPECT_EQ(unit_types, (std::vector<int>{0, 0, 0, 0, 0, 2, 2, 2, 2, 2, 0, 0, 0, 0}));
  EXPECT_EQ(heard, (Strings{"w", "o3", "ai4", "n", "i3", "", "", "", "", "", "w", "o3", "m", "en0"}));
  EXPECT_EQ(index, (std::vector<int>{0, 1, 2, 3, 4, -1, -1, -1, -1, -1, 5, 6, 7, 8}));

  // State that is not one entry per unit is left alone.
  std::vector<int> short_units(3, 2);
  slot_types = {0, 0, 0, 2, 2, 0, 2, 0};
  mapping::place_skipped_characters(slots, ends, {slot_types, short_units, heard, index});
  EXPECT_EQ(slot_types, (std::vector<int>{0, 0, 0, 2, 2, 0, 2, 0}));
}

// English recite units "a b. c b. e" with "a b e" recited: the b recited in
// the second sentence goes to the first; a unit recited by an earlier pass
// takes nothing.
TEST(SkipPlacement, ReciteUnits) {
  const auto unit = [](const char* word, bool ends, bool open = true) {
    mapping::ReciteUnit u;
    u.readings = {{word}};
    u.ends_sentence = ends;
    u.open = open;
    return u;
  };
  std::vector<mapping::ReciteUnit> units = {unit("a", false), unit("b", true), unit("c", false), unit("b", true),
                                            unit("e", true)};
  std::vector<bool> recited = {true, false, false, true, true};
  std::vector<int> said = {0, -1, -1, 1, 2};  // the recognised word of each unit
  const auto move = [&said](size_t from, size_t to) {
    said[to] = said[from];
    said[from] = -1;
  };
  mapping::place_skipped_units(units, recited, move);
  EXPECT_EQ(recited, (std::vector<bool>{true, true, false, false, true}));
  EXPECT_EQ(said, (std::vector<int>{0, 1, -1, -1, 2}));

  units[1].open = false;  // recited by an earlier pass
  recited = {true, false, false, true, true};
  said = {0, -1, -1, 1, 2};
  mapping::place_skipped_units(units, recited, move);
  EXPECT_EQ(recited, (std::vector<bool>{true, false, false, true, true}));
  EXPECT_EQ(said, (std::vector<int>{0, -1, -1, 1, 2}));
}

}  // namespace
}  // namespace d2azer

// The alignment in reading order, on hand-worked texts of letter tokens: a
// unit is a word of letters (each letter a token, "|" between readings),
// "." after a word ends a sentence; heard tokens are letters. A lower-case
// letter heard for its capital (or the other way round) is a slip: no
// departure, 1 edit; a letter left out of a word said is half a departure
// and 2 edits, a letter heard beside the text a departure and 2 edits;
// other letters never stand for each other. A departure is 4 points.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "recogniser/align/reading_order.h"

namespace d2azer {
namespace {

using reading_order::Alignment;
using reading_order::Costs;
using reading_order::Jump;
using reading_order::Unit;

constexpr size_t kKinds = 128;

Costs letter_costs() {
  Costs c;
  c.heard_kinds = kKinds;
  c.sub.assign(kKinds * kKinds, reading_order::kNever);
  c.sub_edits.assign(kKinds * kKinds, 0);
  c.skip = 4;
  c.del.assign(kKinds, 2);
  c.del_edits.assign(kKinds, 2);
  c.ins.assign(kKinds, 4);
  c.ins_edits.assign(kKinds, 2);
  for (uint32_t a = 0; a < kKinds; ++a) {
    c.sub[c.at(a, a)] = 0;
    if (a >= 'a' && a <= 'z') {
      c.sub[c.at(a, a - 32)] = c.sub[c.at(a - 32, a)] = 0;
      c.sub_edits[c.at(a, a - 32)] = c.sub_edits[c.at(a - 32, a)] = 1;
    }
  }
  return c;
}

// "ab.cd|x e." -> units ab (ends nothing), cd or x (ends a sentence), e
// (ends a sentence).
std::vector<Unit> text(const std::string& t) {
  std::vector<Unit> units;
  std::string word;
  auto flush = [&](bool ends) {
    if (word.empty()) return;
    Unit u;
    u.readings.emplace_back();
    for (char ch : word) {
      if (ch == '|') {
        u.readings.emplace_back();
      } else {
        u.readings.back().push_back(static_cast<uint32_t>(ch));
      }
    }
    u.ends_sentence = ends;
    units.push_back(u);
    word.clear();
  };
  for (char ch : t) {
    if (ch == ' ' || ch == '.') {
      flush(ch == '.');
    } else {
      word += ch;
    }
  }
  flush(false);
  return units;
}

std::vector<uint32_t> heard(const std::string& h) { return std::vector<uint32_t>(h.begin(), h.end()); }

// What each unit was said as: its heard tokens' letters ("-" left out
// inside it), "_" not said; "^" marks a repeated unit, "<" one said by
// going back.
std::string said_as(const Alignment& a, const std::string& h) {
  std::string out;
  for (const auto& s : a.units) {
    if (!out.empty()) out += ' ';
    if (!s.said()) {
      out += '_';
      continue;
    }
    if (s.jumped) out += "[" + h.substr(s.first, s.end - s.first) + "]";
    for (int x : s.heard) {
      if (!s.jumped) out += x < 0 ? '-' : h[static_cast<size_t>(x)];
    }
    if (s.reading > 0) out += "/" + std::to_string(s.reading);
    if (s.repeated) out += '^';
    if (s.went_back) out += '<';
  }
  return out;
}

struct Case {
  const char* name;
  const char* text;
  const char* heard;
  const char* said;                   // said_as after the alignment and the leftovers
  int64_t departures, edits, breaks;  // of the alignment
};

TEST(ReadingOrder, HandWorkedTexts) {
  const Case cases[] = {
      {"read in order", "ab cd. e.", "abcde", "ab cd e", 0, 0, 0},
      // Left out whole: a sentence costs its tokens and breaks nothing.
      {"a sentence skipped", "ab. cd. e.", "abe", "ab _ e", 4, 4, 0},
      // The words read could be the skipped sentence's at the same edit
      // cost; the path that keeps each sentence whole breaks nothing.
      {"the skip placed at sentence ends", "I lk it. Y lk it. W g.", "IlkitWg", "I lk it _ _ _ W g", 4, 10, 0},
      {"the skip placed at sentence ends (the second read)", "Y lk it. I lk it. W g.", "IlkitWg", "_ _ _ I lk it W g",
       4, 10, 0},
      // Cut short: the run left out starts inside its sentence.
      {"a sentence cut short", "a b c. d.", "ad", "a _ _ d", 4, 4, 1},
      // A slip on a unit the text holds again later stays on its own unit:
      // times run forward.
      {"a slip on a repeated unit", "s h l. w x e S.",
       "Shlwxe"
       "S",
       "S h l w x e S", 0, 1, 0},
      // Among equal paths the earliest units.
      {"the earliest of equal sentences", "a. b. a.", "a", "a _ _", 8, 4, 0},
      {"the first of two sayings", "a b.", "aab", "a^ b", 4, 2, 0},
      // A reading other than the first; a token of a reading left out.
      {"another reading", "pq|rst u.", "rstu", "rst/1 u", 0, 0, 0},
      {"a token left out", "kat.", "kt", "k-t", 2, 2, 0},
      // A sentence said twice: the second saying repeats it.
      {"a sentence said twice", "ab cd. e.", "abcdabcde", "ab^ cd^ e", 16, 8, 0},
      // The learner went back to the word left out of a sentence read.
      {"going back to a word left out", "a b c. d e f.", "abdefc", "a b c< d e f", 8, 4, 1},
      // An extra token after the end says again the sentence read before:
      // it does not take the skipped sentence that holds it.
      {"an extra token after the end", "w m. n m h. n m h. w m.", "nmhnmhwmw", "_ _ n m h n m h w^ m", 8, 6, 0},
      // A run after a sentence that says it again twice over repeats it
      // (aligned with one saying, most of the run stood beside it).
      {"a sentence said again twice over", "ab cd.", "abcdabcdabcd", "ab^ cd^", 32, 16, 0},
      {"a sentence said again twice over, another after it", "x. ab cd.", "xabcdabcdabcd", "x ab^ cd^", 32, 16, 0},
      // Going back to one word of a sentence otherwise left out is no
      // reading of it.
      {"no going back to a sentence mostly left out", "a b c d. e f.", "efa", "_ _ _ _ e f", 8, 10, 0},
  };
  const Costs costs = letter_costs();
  for (const Case& c : cases) {
    const std::vector<Unit> units = text(c.text);
    const std::vector<uint32_t> h = heard(c.heard);
    Alignment a = reading_order::align(units, h, costs);
    EXPECT_EQ(a.departures, c.departures) << c.name;
    EXPECT_EQ(a.edits, c.edits) << c.name;
    EXPECT_EQ(a.breaks, c.breaks) << c.name;
    std::vector<bool> may(units.size());
    for (size_t u = 0; u < units.size(); ++u) may[u] = !a.units[u].said();
    reading_order::settle_leftovers(units, h, costs, may, a);
    EXPECT_EQ(said_as(a, c.heard), c.said) << c.name;
  }
}

// In order, a run heard before the first sentence read goes back to no
// sentence after it: taking a later one would read out of order ("c d"
// went back to the last sentence).
TEST(ReadingOrder, InOrderARunGoesBackToNothingAfterTheUnitsSaidAfterIt) {
  const std::vector<Unit> units = text("x. a b. c d.");
  const std::vector<uint32_t> h = heard("cdab");
  const Costs costs = letter_costs();
  for (bool in_order : {false, true}) {
    Alignment a = reading_order::align(units, h, costs);
    std::vector<bool> may(units.size());
    for (size_t u = 0; u < units.size(); ++u) may[u] = !a.units[u].said();
    reading_order::settle_leftovers(units, h, costs, may, a, in_order);
    EXPECT_EQ(said_as(a, "cdab"), in_order ? "_ a b _ _" : "_ a b c< d<") << in_order;
  }
}

// A unit said on other evidence (a word heard by the word branch) at a
// lower cost than its heard tokens' sound.
TEST(ReadingOrder, JumpsSayAUnitByOtherEvidence) {
  const std::vector<Unit> units = text("kat dg.");
  const std::vector<uint32_t> h = heard("xyzdg");
  const Alignment by_sound = reading_order::align(units, h, letter_costs());
  EXPECT_EQ(said_as(by_sound, "xyzdg"), "_ dg");
  const Alignment jumped = reading_order::align(units, h, letter_costs(), {Jump{0, 0, 3, 0, 1}});
  EXPECT_EQ(said_as(jumped, "xyzdg"), "[xyz] dg");
  EXPECT_EQ(jumped.departures, 0);
  EXPECT_EQ(jumped.edits, 1);
}

// A sentence said twice whose second saying could be taken loosely by a
// sentence left out: as a stretch said again it is one departure, so the
// sentence left out is left out whole (the second saying used to go to it
// as a word with a letter another).
TEST(ReadingOrder, AStretchSaidAgainIsOneDeparture) {
  const std::vector<Unit> units = text("ab cd. x q. e.");
  const std::vector<uint32_t> h = heard("abcdabcde");
  Costs costs = letter_costs();
  for (uint32_t x : {uint32_t{'a'}, uint32_t{'c'}}) costs.sub[costs.at('q', x)] = 2;  // q said as a or c: loose
  EXPECT_EQ(said_as(reading_order::align(units, h, costs), "abcdabcde"), "ab cd _ a e");
  reading_order::Alignment a = reading_order::align(units, h, costs, {}, {reading_order::Again{4, 8, 4, 8}});
  EXPECT_EQ(a.departures, 8);
  std::vector<bool> may(units.size());
  for (size_t u = 0; u < units.size(); ++u) may[u] = !a.units[u].said();
  reading_order::settle_leftovers(units, h, costs, may, a);
  EXPECT_EQ(said_as(a, "abcdabcde"), "ab^ cd^ _ _ e");
}

// A reading under way may stop before the end of the text at a fixed cost,
// whatever it leaves out: a sentence said twice is a sentence said twice,
// not the first sentence and the last one.
TEST(ReadingOrder, AReadingUnderWayStops) {
  const std::vector<Unit> units = text("a b. c. d. e. a b.");
  const std::vector<uint32_t> h = heard("abab");
  const std::vector<reading_order::Again> again = {{2, 4, 4, 4}};
  Costs costs = letter_costs();
  EXPECT_EQ(said_as(reading_order::align(units, h, costs, {}, again), "abab"), "a b _ _ _ a b");
  costs.stop = 4;
  const Alignment a = reading_order::align(units, h, costs, {}, again);
  EXPECT_EQ(said_as(a, "abab"), "a b _ _ _ _ _");
  EXPECT_EQ(a.departures, 8);
}

// A long text of repeated sentences read in order is aligned the same in
// one grid and block by block; a unit not open is passed over.
TEST(ReadingOrder, BlocksAndUnitsNotOpen) {
  std::string t, h, expected;
  for (int i = 0; i < 40; ++i) {
    t += "ab cd. ";
    h += "abcd";
    expected += std::string(expected.empty() ? "" : " ") + "ab cd";
  }
  const std::vector<Unit> units = text(t);
  const Alignment whole = reading_order::align(units, heard(h), letter_costs());
  EXPECT_EQ(said_as(whole, h), expected);
  reading_order::Bounds small;
  small.most_cells = 2000;
  small.block = 32;
  EXPECT_EQ(said_as(reading_order::align(units, heard(h), letter_costs(), {}, {}, small), h), expected);

  std::vector<Unit> closed = text("ab. cd. e.");
  closed[1].open = false;
  EXPECT_EQ(said_as(reading_order::align(closed, heard("abcde"), letter_costs()), "abcde"), "ab _ e");
}

// The stretches said again are listed at every place: a sentence said
// twice right after a word that ends as the sentence does ("c" before
// "abc abc") is also said again a token early ("cab"), and that stretch must
// not hide the sentence's own.
TEST(ReadingOrder, StretchesSaidAgainAtEveryPlace) {
  const std::string h = "cabcabc";
  const auto again = reading_order::said_again(
      h.size(), [&h](size_t a, size_t b) { return h[a] == h[b]; }, 2, 8, 4, [](size_t) { return 2; });
  const auto has = [&again](size_t first, size_t end) {
    return std::any_of(again.begin(), again.end(),
                       [&](const reading_order::Again& a) { return a.first == first && a.end == end; });
  };
  EXPECT_TRUE(has(3, 6));
  EXPECT_TRUE(has(4, 7));
  // And the alignment takes the sentence's own: "abc" said, then again.
  const std::vector<Unit> units = text("c. abc. d.");
  Alignment a = reading_order::align(units, heard(h), letter_costs(), {}, again);
  EXPECT_EQ(said_as(a, h), "c abc _");
  ASSERT_EQ(a.again.size(), 1u);
  EXPECT_EQ(a.again[0].first, 4u);
}

// A take that ends while a stretch is said again: the tokens at its end that
// say again the start of the stretch before them are a stretch said again
// too, so they need not begin the next sentence ("ab" said again of
// "abcd", the next sentence "ax" otherwise begun by "a", "b" beside it).
TEST(ReadingOrder, AStretchSaidAgainCutShortAtTheEnd) {
  const std::string h = "abcdab";
  const reading_order::SameSaying same = [&h](size_t a, size_t b) { return h[a] == h[b]; };
  const auto again = reading_order::said_again(h.size(), same, 2, 8, 2, [](size_t) { return 2; });
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].first, 4u);
  EXPECT_EQ(again[0].end, 6u);
  const std::vector<Unit> units = text("abcd. ax.");
  Costs costs = letter_costs();
  costs.ins.assign(costs.ins.size(), 6);
  EXPECT_EQ(said_as(reading_order::align(units, heard(h), costs), h), "abcd a-");
  EXPECT_EQ(said_as(reading_order::align(units, heard(h), costs, {}, again), h), "abcd _");
  // Tokens at the end that say again no start of what was said before are
  // no stretch said again.
  const std::string other = "abcdax";
  EXPECT_TRUE(reading_order::said_again(
                  other.size(), [&other](size_t a, size_t b) { return other[a] == other[b]; }, 2, 8, 4,
                  [](size_t) { return 2; })
                  .empty());
}

// A reading under way (the audio so far of a take going on): the tokens of
// the unit being said after the last heard token are no departure, though
// their edits stay, and the units not reached yet are left out one
// departure per sentence without their tokens' edits. A final reading of
// the same tokens pays both.
TEST(ReadingOrder, AReadingUnderWayOwesNothingForWhatIsNotReached) {
  const std::vector<Unit> units = text("ab cd. ef. gh.");
  const std::vector<uint32_t> h = heard("abc");
  Costs costs = letter_costs();
  const struct {
    bool under_way;
    int64_t departures, edits;
  } cases[] = {{false, 10, 10}, {true, 8, 2}};
  for (const auto& c : cases) {
    costs.under_way = c.under_way;
    const Alignment a = reading_order::align(units, h, costs);
    EXPECT_EQ(said_as(a, "abc"), "ab c- _ _") << c.under_way;
    EXPECT_EQ(a.departures, c.departures) << c.under_way;
    EXPECT_EQ(a.edits, c.edits) << c.under_way;
  }
}

// A reading under way whose runs left out that end inside a sentence cost
// a departure more: a run from the start of the text, nothing said before
// it (the learner began inside a sentence), costs its start alone where the
// cost tables say so; a run after a unit said keeps the charge. Each case
// with the start charged as any run (-1) and alone (0); a unit said by a
// jump (the word branch) likewise.
TEST(ReadingOrder, ARunLeftOutFromTheStartCostsItsStart) {
  const struct {
    const char* name;
    const char* text;
    const char* heard;
    std::vector<Jump> jumps;
    int start_end_inside;
    const char* said;
    int64_t departures;
  } cases[] = {
      {"begun inside the first sentence", "ab cd. ef.", "cd", {}, -1, "_ cd _", 12},
      {"begun inside the first sentence", "ab cd. ef.", "cd", {}, 0, "_ cd _", 8},
      {"begun inside a later sentence", "ab. cd ef. gh.", "ef", {}, -1, "_ _ ef _", 16},
      {"begun inside a later sentence", "ab. cd ef. gh.", "ef", {}, 0, "_ _ ef _", 12},
      {"begun after tokens beside the text", "ab cd. ef.", "xcd", {}, 0, "_ cd _", 12},
      {"begun by a jump", "ab cd. ef.", "xy", {Jump{1, 0, 2, 0, 0}}, -1, "_ [xy] _", 12},
      {"begun by a jump", "ab cd. ef.", "xy", {Jump{1, 0, 2, 0, 0}}, 0, "_ [xy] _", 8},
      {"a run after a unit said", "ab. cd ef. gh.", "abef", {}, -1, "ab _ ef _", 12},
      {"a run after a unit said", "ab. cd ef. gh.", "abef", {}, 0, "ab _ ef _", 12},
  };
  for (const auto& c : cases) {
    Costs costs = letter_costs();
    costs.under_way = true;
    costs.skip_end_inside = 4;
    costs.start_end_inside = c.start_end_inside;
    const Alignment a = reading_order::align(text(c.text), heard(c.heard), costs, c.jumps);
    EXPECT_EQ(said_as(a, c.heard), c.said) << c.name << " " << c.start_end_inside;
    EXPECT_EQ(a.departures, c.departures) << c.name << " " << c.start_end_inside;
  }
}

// A long text of sentences "ab cd.", aligned block by block: blocks of 32
// heard tokens, windows of 6 x 32 rows (4 x that when one took nothing).
struct LongText {
  std::vector<Unit> units = text(repeated("ab cd. ", 100));
  reading_order::Bounds bounds;
  LongText() {
    bounds.most_cells = 1 << 14;
    bounds.block = 32;
  }
  static std::string repeated(const std::string& s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
  }
};

// Heard tokens that say nothing of the text ("z") read nothing: each half
// block of them is aligned on one grid of the wide window, not on the
// narrow window's grid first (the narrow one's rows are the top of the
// wide one's), so they cost no more than the wide grids.
TEST(ReadingOrder, NoiseFillsOneWideGridPerHalfBlock) {
  const LongText t;
  const std::string h(2000, 'z');
  const Alignment a = reading_order::align(t.units, heard(h), letter_costs(), {}, {}, t.bounds);
  EXPECT_EQ(said_as(a, h), said_as(reading_order::align(t.units, heard(h), letter_costs()), h));
  const uint64_t block = t.bounds.block, wide_rows = 4 * 6 * block + 3;
  const uint64_t half_blocks = h.size() / (block / 2);
  EXPECT_GT(a.cells, half_blocks * wide_rows * (block + 1) / 2);  // the work was done
  EXPECT_LT(a.cells, half_blocks * wide_rows * (block + 1) * 11 / 10);
}

// A reading in order around stretches of noise is aligned block by block
// as in one grid, where a narrow window's path is read from a wide grid.
TEST(ReadingOrder, ReadingAroundNoiseAlignsAsInOneGrid) {
  const LongText t;
  const std::string z(200, 'z');
  const struct {
    const char* name;
    std::string heard;
  } cases[] = {
      {"noise inside", LongText::repeated("abcd", 10) + z + LongText::repeated("abcd", 90)},
      {"noise first", z + LongText::repeated("abcd", 100)},
      {"noise twice",
       LongText::repeated("abcd", 30) + z + LongText::repeated("abcd", 30) + z + LongText::repeated("abcd", 40)},
  };
  const std::string all = said_as(reading_order::align(t.units, heard(LongText::repeated("abcd", 100)), letter_costs()),
                                  LongText::repeated("abcd", 100));
  for (const auto& c : cases) {
    const Alignment whole = reading_order::align(t.units, heard(c.heard), letter_costs());
    const Alignment blocks = reading_order::align(t.units, heard(c.heard), letter_costs(), {}, {}, t.bounds);
    EXPECT_EQ(said_as(whole, c.heard), all) << c.name;
    EXPECT_EQ(said_as(blocks, c.heard), said_as(whole, c.heard)) << c.name;
  }
}

// Noise to the end of the take against a text longer than the widest
// window: every block takes nothing, down to a block of one heard token,
// which must still move the alignment on (it looped on that token before).
TEST(ReadingOrder, NoiseToTheEndOfALongTextEnds) {
  LongText t;
  t.units = text(LongText::repeated("ab cd. ", 1000));
  for (const std::string& h : {std::string(17, 'z'), LongText::repeated("abcd", 3) + std::string(41, 'z')}) {
    const Alignment a = reading_order::align(t.units, heard(h), letter_costs(), {}, {}, t.bounds);
    size_t said = 0;
    for (const auto& u : a.units) said += u.said() ? 1 : 0;
    EXPECT_EQ(said, h[0] == 'z' ? 0u : 6u) << h;  // three sentences of two words
  }
}

}  // namespace
}  // namespace d2azer

// The word path's alignment in stretches: where the recognition segments cut
// the recognised words and the heard phones, and long stretches aligned in
// windows, which map a take as one alignment of the whole maps it.
#include <gtest/gtest.h>

#include "recogniser/mapping/stretches.h"

namespace d2azer {
namespace mapping {

bool operator==(const Stretch& a, const Stretch& b) {
  return a.slot_begin == b.slot_begin && a.slot_end == b.slot_end && a.phone_begin == b.phone_begin &&
         a.phone_end == b.phone_end;
}

std::ostream& operator<<(std::ostream& o, const Stretch& p) {
  return o << "[" << p.slot_begin << "," << p.slot_end << ") x [" << p.phone_begin << "," << p.phone_end << ")";
}

}  // namespace mapping

namespace {

using mapping::Alignment;
using mapping::Stretch;
using Strings = std::vector<std::string>;
using Ends = std::vector<Process::SegmentEnd>;

TEST(SegmentStretches, ComparableText) {
  EXPECT_EQ(mapping::comparable_text("Hello, World! it's 42."), "helloworldits42");
  EXPECT_EQ(mapping::comparable_text("你好。中国，“我们”！"), "你好中国我们");
  EXPECT_EQ(mapping::comparable_text("ＡＢ？"), "ＡＢ");  // full-width letters stay, the mark goes
}

// Segment texts as the driver joins them ("a b" then " c d": ends at bytes 3
// and 7), with the phones of each segment.
TEST(SegmentStretches, CutWhereASlotStartsTheNextSegment) {
  struct Case {
    const char* name;
    Strings slots;
    std::string text;
    Ends ends;
    size_t phones;
    std::vector<Stretch> stretches;
  };
  const Case cases[] = {
      {"no segment ends", {"a", "b", "c", "d"}, "a b c d", {}, 8, {{0, 4, 0, 8}}},
      {"one segment", {"a", "b", "c", "d"}, "a b c d", {{7, 8}}, 8, {{0, 4, 0, 8}}},
      {"two segments", {"a", "b", "c", "d"}, "a b c d", {{3, 4}, {7, 8}}, 8, {{0, 2, 0, 4}, {2, 4, 4, 8}}},
      {"three segments",
       {"a", "b", "c", "d", "e"},
       "a b c d e",
       {{3, 2}, {5, 5}, {9, 9}},
       9,
       {{0, 2, 0, 2}, {2, 3, 2, 5}, {3, 5, 5, 9}}},
      {"text of the front end: case and marks",
       {"Hello,", "world.", "Good", "day!"},
       "hello world good day",
       {{11, 6}, {20, 12}},
       12,
       {{0, 2, 0, 6}, {2, 4, 6, 12}}},
      {"a word joined across the end keeps both segments",
       {"你好", "中国", "我们"},
       "你 好 中 国 我 们",
       {{11, 4}, {23, 8}},
       8,
       {{0, 3, 0, 8}}},
      {"a segment without words gives its phones to the next",
       {"a", "b", "c"},
       "a b c",
       {{3, 4}, {3, 6}, {5, 8}},
       8,
       {{0, 2, 0, 4}, {2, 3, 4, 8}}},
      {"a segment without phones joins the next",
       {"a", "b", "c"},
       "a b c",
       {{1, 3}, {3, 3}, {5, 6}},
       6,
       {{0, 1, 0, 3}, {1, 3, 3, 6}}},
      {"a slot the front end changed cuts nowhere near it",
       {"a", "gonna", "c", "d"},
       "a going to c d",
       {{7, 2}, {14, 6}},
       6,
       {{0, 4, 0, 6}}},
      {"a dropped word: the next slot is found further on",
       {"a", "c", "d"},
       "a xx c d",
       {{4, 2}, {8, 5}},
       5,
       {{0, 1, 0, 2}, {1, 3, 2, 5}}},
      {"a dropped word at the end of a segment",
       {"a", "c", "d"},
       "a c xx d",
       {{6, 3}, {8, 5}},
       5,
       {{0, 2, 0, 3}, {2, 3, 3, 5}}},
      {"ends past the text: one stretch", {"a", "b"}, "a b", {{1, 1}, {9, 2}}, 2, {{0, 2, 0, 2}}},
      {"ends past the phones: one stretch", {"a", "b"}, "a b", {{1, 1}, {3, 7}}, 2, {{0, 2, 0, 2}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mapping::segment_stretches(c.slots, c.text, c.ends, c.phones), c.stretches) << c.name;
  }
}

// Spans of an appended run move past the positions before it; an empty span
// stays empty.
TEST(SegmentStretches, AppendedSpansMove) {
  Alignment out;
  out.ref = {"a", ""};
  out.hyp = {"a", "s"};
  out.types = {pev::kErrNormal, pev::kErrInsert};
  out.spans = {{0, 1}};
  Alignment run;
  run.ref = {"b", "c"};
  run.hyp = {"b", ""};
  run.types = {pev::kErrNormal, pev::kErrDelete};
  run.spans = {{0, UINT64_MAX}, {0, 1}};
  mapping::append_alignment(out, run, 2, 2);
  EXPECT_EQ(out.spans, (mapping::FramePairs{{0, 1}, {2, 1}, {2, 3}}));
  EXPECT_EQ(out.types.size(), 4u);
  EXPECT_TRUE(mapping::span_empty(out.spans[1]));
}

// A long stretch of words aligned in windows of a few words gives the
// positions, types and spans of the one alignment of the whole, for heard
// phones read right, with replaced, inserted and left-out phones, and with
// words of two readings.
TEST(AlignStretch, WindowsMapAsTheWhole) {
  const std::vector<Strings> vocabulary = {{"dh ax", "dh iy"}, {"k ae t"},   {"s ae t"}, {"aa n"},          {"m ae t"},
                                           {"hh ax l ow"},     {"w er l d"}, {"g uh d"}, {"m ao r n ih ng"}};
  struct Case {
    const char* name;
    size_t replace_every, insert_every, drop_every;
  };
  const Case cases[] = {
      {"read right", 0, 0, 0},
      {"every ninth phone replaced", 9, 0, 0},
      {"a phone inserted after every thirteenth", 0, 13, 0},
      {"every eleventh phone left out", 0, 0, 11},
      {"all three", 9, 13, 11},
  };
  for (const Case& c : cases) {
    std::vector<Strings> slots;
    Strings heard;
    size_t k = 0;
    for (size_t w = 0; w < 300; ++w) {
      const Strings& word = vocabulary[(w * 7) % vocabulary.size()];
      slots.push_back(word);
      std::string reading = word.back();
      for (size_t at = 0, next = 0; at != std::string::npos; at = next == std::string::npos ? next : next + 1) {
        next = reading.find(' ', at);
        const std::string phone = reading.substr(at, next == std::string::npos ? std::string::npos : next - at);
        ++k;
        if (c.drop_every != 0 && k % c.drop_every == 0) continue;
        heard.push_back(c.replace_every != 0 && k % c.replace_every == 0 ? std::string("zh") : phone);
        if (c.insert_every != 0 && k % c.insert_every == 0) heard.push_back("s");
      }
    }
    Aligner aligner("en-US", pev::Logger(), nullptr, nullptr);
    const mapping::RunAligner run = [&](size_t sb, size_t se, size_t pb, size_t pe, Alignment& out) {
      const mapping::Lattice l = mapping::build_lattice(std::vector<Strings>(
          slots.begin() + static_cast<std::ptrdiff_t>(sb), slots.begin() + static_cast<std::ptrdiff_t>(se)));
      const Strings part(heard.begin() + static_cast<std::ptrdiff_t>(pb),
                         heard.begin() + static_cast<std::ptrdiff_t>(pe));
      return aligner.do_alignment(l.word_starts, l.predecessors, l.ref_phones, part, out.ref, out.hyp, out.types,
                                  out.spans);
    };
    const Stretch all{0, slots.size(), 0, heard.size()};
    Alignment whole, windows;
    ASSERT_EQ(mapping::align_stretch(all, slots, AlignmentBounds(), run, whole), 0) << c.name;
    AlignmentBounds small;
    small.whole_cells = 1000;
    small.window_rows = 40;
    ASSERT_EQ(mapping::align_stretch(all, slots, small, run, windows), 0) << c.name;
    EXPECT_EQ(windows.ref, whole.ref) << c.name;
    EXPECT_EQ(windows.hyp, whole.hyp) << c.name;
    EXPECT_EQ(windows.types, whole.types) << c.name;
    EXPECT_EQ(windows.spans, whole.spans) << c.name;
    EXPECT_EQ(whole.spans.size(), slots.size()) << c.name;
  }
}

}  // namespace
}  // namespace d2azer

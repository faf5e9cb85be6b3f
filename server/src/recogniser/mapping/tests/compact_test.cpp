// Compaction of an alignment: a word whose reading encloses insertions is
// moved onto the heard phones at its start when that costs no more.
#include <gtest/gtest.h>

#include "recogniser/mapping/compact.h"

namespace d2azer {
namespace {

using mapping::Alignment;
using Strings = std::vector<std::string>;
using Spans = mapping::FramePairs;

constexpr pev::ErrType N = pev::kErrNormal, I = pev::kErrInsert, D = pev::kErrDelete, R = pev::kErrReplace;

// One position: reference side, heard side, type.
struct Pos {
  const char* ref;
  const char* hyp;
  pev::ErrType type;
};

Alignment alignment(const std::vector<Pos>& positions, Spans spans) {
  Alignment a;
  for (const Pos& p : positions) {
    a.ref.push_back(p.ref);
    a.hyp.push_back(p.hyp);
    a.types.push_back(p.type);
  }
  a.spans = std::move(spans);
  return a;
}

// Costs count 1 per deletion or insertion and 2 per replacement.
TEST(Compaction, MovesAWordOntoTheHeardPhonesAtItsStart) {
  struct Case {
    const char* name;
    std::vector<Pos> in;
    Spans spans;
    std::vector<Strings> readings;
    std::vector<Pos> out;
    Spans out_spans;
  };
  const Case cases[] = {
      // "dh iy" over "dh ax k w iy" costs 3 (ax, k, w inserted), as "dh ax"
      // with k, w, iy after it: the second encloses nothing.
      {"another reading at the start",
       {{"dh", "dh", N}, {"", "ax", I}, {"", "k", I}, {"", "w", I}, {"iy", "iy", N}, {"b", "b", N}},
       {{0, 4}, {5, 5}},
       {{"dh ax", "dh iy"}, {"b"}},
       {{"dh", "dh", N}, {"ax", "ax", N}, {"", "k", I}, {"", "w", I}, {"", "iy", I}, {"b", "b", N}},
       {{0, 4}, {5, 5}}},
      // The last k of "k w ih k" on the k of "k ae t" said after it (cost 3):
      // on its own k, the "k ae t" after it (cost 3).
      {"the same phone heard twice",
       {{"k", "k", N}, {"w", "w", N}, {"ih", "ih", N}, {"", "k", I}, {"k", "k", N}, {"", "ae", I}, {"", "t", I}},
       {{0, 6}},
       {{"k w ih k"}},
       {{"k", "k", N}, {"w", "w", N}, {"ih", "ih", N}, {"k", "k", N}, {"", "k", I}, {"", "ae", I}, {"", "t", I}},
       {{0, 6}}},
      // A replaced phone and a deletion keep their cost; positions and the
      // next span move when the count changes (one deletion less).
      {"positions of later spans move",
       {{"a", "a", N}, {"", "x", I}, {"b", "", D}, {"c", "c", N}, {"d", "d", N}},
       {{0, 3}, {4, 4}},
       {{"a x c"}, {"d"}},
       {{"a", "a", N}, {"x", "x", N}, {"c", "c", N}, {"d", "d", N}},
       {{0, 2}, {3, 3}}},
      // "a x y" as a, x inserted, b replaced by y (cost 3), or as a, b
      // replaced by x, y after it (cost 3).
      {"a replaced phone moves too",
       {{"a", "a", N}, {"", "x", I}, {"b", "y", R}},
       {{0, 2}},
       {{"a b"}},
       {{"a", "a", N}, {"b", "x", R}, {"", "y", I}},
       {{0, 2}}},
      // Insertions before the first reference phone stay before it; of two
      // readings the one that encloses nothing wins.
      {"leading insertions stay",
       {{"", "z", I}, {"a", "a", N}, {"", "y", I}, {"b", "b", N}},
       {{0, 3}},
       {{"a b", "a y"}},
       {{"", "z", I}, {"a", "a", N}, {"y", "y", N}, {"", "b", I}},
       {{0, 3}}},
  };
  for (const Case& c : cases) {
    Alignment a = alignment(c.in, c.spans);
    std::vector<const Strings*> readings;
    for (const Strings& r : c.readings) readings.push_back(&r);
    mapping::compact_spans(a, readings);
    const Alignment want = alignment(c.out, c.out_spans);
    EXPECT_EQ(a.ref, want.ref) << c.name;
    EXPECT_EQ(a.hyp, want.hyp) << c.name;
    EXPECT_EQ(a.types, want.types) << c.name;
    EXPECT_EQ(a.spans, want.spans) << c.name;
  }
}

// What compaction leaves alone: a word without enclosed insertions, one
// whose every other placement costs more, a span without readings, empty
// spans.
TEST(Compaction, KeepsWhatCostsLessOrEnclosesNothing) {
  struct Case {
    const char* name;
    std::vector<Pos> in;
    Spans spans;
    std::vector<Strings> readings;
  };
  const Case cases[] = {
      {"insertions after the word", {{"a", "a", N}, {"b", "b", N}, {"", "x", I}}, {{0, 2}}, {{"a b"}}},
      // "a x b" costs 1 here; "a b" over "a x" costs 2 + 1 = 3.
      {"an inner insertion that costs least", {{"a", "a", N}, {"", "x", I}, {"b", "b", N}}, {{0, 2}}, {{"a b"}}},
      {"no readings", {{"a", "a", N}, {"", "x", I}, {"b", "b", N}}, {{0, 2}}, {}},
      {"an empty span", {{"a", "a", N}}, {{0, 0}, {1, 0}}, {{"a"}, {""}}},
  };
  for (const Case& c : cases) {
    Alignment a = alignment(c.in, c.spans);
    const Alignment before = a;
    std::vector<const Strings*> readings;
    for (const Strings& r : c.readings) readings.push_back(&r);
    mapping::compact_spans(a, readings);
    EXPECT_EQ(a.ref, before.ref) << c.name;
    EXPECT_EQ(a.types, before.types) << c.name;
    EXPECT_EQ(a.spans, before.spans) << c.name;
  }
}

}  // namespace
}  // namespace d2azer

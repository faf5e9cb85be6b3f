// The reference phone lattice, the Mandarin tone adoption and the times
// made parallel to an alignment.
#include <gtest/gtest.h>

#include "recogniser/mapping/lattice.h"

namespace d2azer {
namespace {

using mapping::Alignment;
using mapping::Lattice;
using Strings = std::vector<std::string>;
using Codes = std::vector<std::vector<uint64_t>>;

// A word "d e" then a word with the readings "a b" and "c": d after the
// start (1), e after d (2), a after e (3), b after a (4), c after e (3), the
// end after b or c (5, 6); word starts 0, 2, 5.
TEST(Lattice, TwoWordsWithAlternatives) {
  const Lattice l = mapping::build_lattice({{"d e"}, {"a b", "c"}});
  EXPECT_EQ(l.word_starts, (std::vector<uint64_t>{0, 2, 5}));
  EXPECT_EQ(l.predecessors, (Codes{{1}, {2}, {3}, {4}, {3}, {5, 6}}));
  EXPECT_EQ(l.ref_phones, (Strings{"d", "e", "a", "b", "c"}));
  EXPECT_EQ(l.text, "d e a b c");
}

// A reading without phones adds no predecessor list: the next word may
// follow whatever came before, and the lists stay one per phone plus the end.
TEST(Lattice, ReadingsWithoutPhones) {
  struct Case {
    const char* name;
    std::vector<Strings> slots;
    std::vector<uint64_t> starts;
    Codes predecessors;
  };
  const Case cases[] = {
      {"empty slot between words", {{"a"}, {""}, {"b"}}, {0, 1, 1, 2}, {{1}, {2}, {3}}},
      {"optional reading", {{"a"}, {"b", ""}, {"c"}}, {0, 1, 2, 3}, {{1}, {2}, {3, 2}, {4}}},
      {"empty first slot", {{""}, {"a b"}}, {0, 0, 2}, {{1}, {2}, {3}}},
      {"only empty slots", {{""}, {"  "}}, {0, 0, 0}, {{1}}},
      {"blanks between phones", {{" a  b "}}, {0, 2}, {{1}, {2}, {3}}},
  };
  for (const Case& c : cases) {
    const Lattice l = mapping::build_lattice(c.slots);
    EXPECT_EQ(l.word_starts, c.starts) << c.name;
    EXPECT_EQ(l.predecessors, c.predecessors) << c.name;
    EXPECT_EQ(l.predecessors.size(), l.ref_phones.size() + 1) << c.name;
  }
}

TEST(Lattice, CandidateMatchesAReadingOrItsEnd) {
  struct Case {
    const char* candidate;
    const char* reading;
    bool match;
  };
  const Case cases[] = {
      {"h ao2", "h ao2", true}, {"h ao2", "x h ao2", true}, {"h ao2", "h ao2 x", false}, {"h ao2", "h ao3", false},
      {"", "", true},           {"", "h ao2", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mapping::candidate_matches(c.candidate, c.reading), c.match) << c.candidate << " / " << c.reading;
  }
}

// The heard tone replaces the reference tone at a normal toned position
// after a heard initial, when the pair is a reading of the span's word.
TEST(Lattice, HeardTonesAdoptedPerSpan) {
  Alignment a;
  a.ref = {"h", "ao3", "n", "i3", "ao3"};
  a.hyp = {"h", "ao2", "n", "i2", "ao2"};
  a.types = {pev::kErrNormal, pev::kErrNormal, pev::kErrNormal, pev::kErrNormal, pev::kErrNormal};
  a.spans = {{0, 1}, {2, 4}};
  const Strings first = {"h ao2"};
  const Strings second = {"n i3"};
  mapping::adopt_heard_tones(a, {&first, &second});
  // ao3 after h takes ao2; i2 after n is no reading of the second word; the
  // last ao2 follows no initial.
  EXPECT_EQ(a.ref, (Strings{"h", "ao2", "n", "i3", "ao3"}));

  // A replaced position and a final without a tone are left alone.
  a.ref = {"h", "ao3"};
  a.hyp = {"h", "ao2"};
  a.types = {pev::kErrNormal, pev::kErrReplace};
  a.spans = {{0, 1}};
  mapping::adopt_heard_tones(a, {&first});
  EXPECT_EQ(a.ref[1], "ao3");
}

// A heard syllable split over two characters by an alignment of equal cost
// is put back on the character of its initial. The reference is 们 (m en0),
// 是 (sh i4) and 人 (r en2), one span each; N normal, D delete, I insert.
TEST(Lattice, HeardSyllablesStayTogether) {
  constexpr pev::ErrType N = pev::kErrNormal, D = pev::kErrDelete, I = pev::kErrInsert;
  struct Case {
    const char* name;
    Strings ref, hyp;
    std::vector<pev::ErrType> types;
    Strings hyp_after;
    std::vector<pev::ErrType> types_after;
  };
  const Strings men_shi_ren = {"m", "en0", "sh", "i4", "r", "en2"};
  const Case cases[] = {
      // "m en0" said and nothing after: en0 belongs to 们, not to 人.
      {"the take stops after m en0",
       men_shi_ren,
       {"m", "", "", "", "", "en0"},
       {N, D, D, D, D, N},
       {"m", "en0", "", "", "", ""},
       {N, N, D, D, D, D}},
      // The heard tone does not decide where the final belongs.
      {"m en2 said",
       men_shi_ren,
       {"m", "", "", "", "", "en2"},
       {N, D, D, D, D, N},
       {"m", "en2", "", "", "", ""},
       {N, N, D, D, D, D}},
      // 人 said with its own initial keeps its final.
      {"r heard before the final",
       men_shi_ren,
       {"m", "", "", "", "r", "en2"},
       {N, D, D, D, N, N},
       {"m", "", "", "", "r", "en2"},
       {N, D, D, D, N, N}},
      // A final that is not the final of the initial's character stays.
      {"another final",
       {"m", "en0", "sh", "i4", "r", "an2"},
       {"m", "", "", "", "", "an2"},
       {N, D, D, D, D, N},
       {"m", "", "", "", "", "an2"},
       {N, D, D, D, D, N}},
      // Something heard between them: no syllable of two phones.
      {"an insertion between",
       {"m", "en0", "", "r", "en2"},
       {"m", "", "a1", "", "en2"},
       {N, D, I, D, N},
       {"m", "", "a1", "", "en2"},
       {N, D, I, D, N}},
  };
  for (const Case& c : cases) {
    Alignment a;
    a.ref = c.ref;
    a.hyp = c.hyp;
    a.types = c.types;
    if (c.ref.size() == 6) {
      a.spans = {{0, 1}, {2, 3}, {4, 5}};
    } else {
      a.spans = {{0, 2}, {3, 4}};  // the insertion joins the span before it
    }
    mapping::keep_heard_syllables(a);
    EXPECT_EQ(a.ref, c.ref) << c.name;
    EXPECT_EQ(a.hyp, c.hyp_after) << c.name;
    EXPECT_EQ(a.types, c.types_after) << c.name;
  }
}

TEST(Lattice, TimesParallelToTheAlignment) {
  std::vector<uint64_t> frames = {4, 7};
  mapping::FramePairs times = {{40, 70}, {70, 90}};
  mapping::make_parallel({"", "a", "", "b", ""}, frames, times);
  EXPECT_EQ(frames, (std::vector<uint64_t>{0, 4, 0, 7, 0}));
  EXPECT_EQ(times, (mapping::FramePairs{{0, 0}, {40, 70}, {0, 0}, {70, 90}, {0, 0}}));
}

TEST(Lattice, EmptySpans) {
  EXPECT_TRUE(mapping::span_empty({3, 2}));
  EXPECT_TRUE(mapping::span_empty({0, UINT64_MAX}));  // an end one below a start of 0
  EXPECT_FALSE(mapping::span_empty({2, 2}));
}

}  // namespace
}  // namespace d2azer

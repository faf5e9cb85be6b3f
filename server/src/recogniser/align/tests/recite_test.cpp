#include <gtest/gtest.h>

#include <random>

#include "recogniser/align/aligner.h"

namespace d2azer {
namespace {

using Strings = std::vector<std::string>;
using Slots = std::vector<Strings>;

// An aligner whose recite state is sized for the slots, as the driver's
// reset leaves it (every slot and unit open).
Aligner recite_aligner(const Slots& slots, size_t units, int64_t offset = 0) {
  Aligner a("zh-cmn-Hans-CN", nullptr, nullptr, nullptr);
  a.recite_list_types_.assign(slots.size(), 2);
  a.recite_unit_types_.assign(units, 2);
  a.recite_aligned_.assign(units, "stale");
  a.word_info_offset_ = offset;
  return a;
}

TEST(ReciteAlignment, SyllablesInReadingOrder) {
  const Slots slots = {{"n i3"}, {"h ao3"}, {"sh i4"}};
  Aligner a = recite_aligner(slots, 6);
  std::vector<int> index(6, -1);
  ASSERT_EQ(a.do_recite_alignment(slots, {"n", "i3", "h", "ao3"}, index, false), 0);
  EXPECT_EQ(index, (std::vector<int>{0, 1, 2, 3, -1, -1}));
  EXPECT_EQ(a.recite_aligned_, (Strings{"n", "i3", "h", "ao3", "", ""}));
  EXPECT_EQ(a.recite_list_types_, (std::vector<int>{0, 0, 2}));
  EXPECT_EQ(a.recite_unit_types_, (std::vector<int>{0, 0, 0, 0, 2, 2}));
  EXPECT_EQ(a.recite_next_slot_, 2u);
}

TEST(ReciteAlignment, GoingBackFindsAnOpenCharacter) {
  const Slots slots = {{"n i3"}, {"h ao3"}, {"sh i4"}};
  Aligner a = recite_aligner(slots, 6);
  std::vector<int> index(6, -1);
  ASSERT_EQ(a.do_recite_alignment(slots, {"sh", "i4", "n", "i3"}, index, false), 0);
  EXPECT_EQ(a.recite_list_types_, (std::vector<int>{0, 2, 0}));
  EXPECT_EQ(index, (std::vector<int>{2, 3, -1, -1, 0, 1}));
  EXPECT_EQ(a.recite_next_slot_, 1u);  // after the character matched last
}

// An offset past the last character: the syllables heard go back to the
// characters still open (it once read past the slot states).
TEST(ReciteAlignment, OffsetPastTheSlots) {
  const Slots slots = {{"n i3"}, {"h ao3"}};
  Aligner a = recite_aligner(slots, 4, 7);
  std::vector<int> index(4, -1);
  ASSERT_EQ(a.do_recite_alignment(slots, {"n", "i3", "h", "ao3"}, index, false), 0);
  EXPECT_EQ(index, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(a.recite_next_slot_, 0u);  // the slot after the match is past the end
}

TEST(ReciteAlignment, WithoutToneFinalsNothingMatches) {
  const Slots slots = {{"n i3"}};
  for (int64_t offset : {0, -4, 9}) {
    Aligner a = recite_aligner(slots, 2, offset);
    std::vector<int> index(2, -1);
    ASSERT_EQ(a.do_recite_alignment(slots, {"n", "h"}, index, true), 0);
    EXPECT_EQ(a.recite_aligned_, (Strings{"", ""}));
    EXPECT_EQ(a.recite_next_slot_, 0u) << offset;
  }
}

// The last call tries tone-free whole syllables, then an initial or a final
// alone. A syllable matched by one of its phones is the character's whole
// syllable: the other phone replaces its reference phone (it used to be left
// out, so the character's span lost its own heard initial or final).
TEST(ReciteAlignment, FinalPassesLoosenTheMatch) {
  const Slots slots = {{"n i3"}, {"zh ang1"}};
  Aligner a = recite_aligner(slots, 4);
  std::vector<int> index(4, -1);
  ASSERT_EQ(a.do_recite_alignment(slots, {"n", "i2", "ch", "ang2"}, index, true), 0);
  EXPECT_EQ(a.recite_list_types_, (std::vector<int>{0, 0}));
  // "n i2" matches "n i3" without tones; "ch ang2" shares only the final,
  // and its ch replaces zh.
  EXPECT_EQ(index, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(a.recite_aligned_, (Strings{"n", "i2", "ch", "ang2"}));
  EXPECT_EQ(a.recite_unit_types_, (std::vector<int>{0, 0, pev::kErrReplace, 0}));
}

TEST(ReciteAlignment, PartialMatchKeepsTheWholeSyllable) {
  struct Case {
    const char* name;
    Strings heard;
    std::vector<int> index;
    Strings aligned;
    std::vector<int> types;
  };
  const Slots slots = {{"zh ong1"}, {"g uo2"}};
  const Case cases[] = {
      {"initial said wrong",
       {"z", "ong1", "g", "uo2"},
       {0, 1, 2, 3},
       {"z", "ong1", "g", "uo2"},
       {pev::kErrReplace, 0, 0, 0}},
      {"final said wrong",
       {"zh", "ang1", "g", "uo2"},
       {0, 1, 2, 3},
       {"zh", "ang1", "g", "uo2"},
       {0, pev::kErrReplace, 0, 0}},
  };
  for (const Case& c : cases) {
    Aligner a = recite_aligner(slots, 4);
    std::vector<int> index(4, -1);
    ASSERT_EQ(a.do_recite_alignment(slots, c.heard, index, true), 0) << c.name;
    EXPECT_EQ(index, c.index) << c.name;
    EXPECT_EQ(a.recite_aligned_, c.aligned) << c.name;
    EXPECT_EQ(a.recite_unit_types_, c.types) << c.name;
    EXPECT_EQ(a.recite_list_types_, (std::vector<int>{0, 0})) << c.name;
  }
}

// A partial call hears the take in reading order from the offset on, as the
// last call does: a syllable that is no character's exactly is taken by the
// character expected next when it is that character's without its tone or
// by its initial or final alone, and a later character's syllable by that
// character (the one before it left out; it used to wait for the last
// call).
TEST(ReciteAlignment, PartialCallsTakeTheNextCharacterLoosely) {
  struct Case {
    const char* name;
    Strings heard;
    std::vector<int> index, types;
    uint64_t next;
  };
  const Slots slots = {{"w o3"}, {"sh i4"}, {"zh ong1"}};
  const Case cases[] = {
      {"wrong tone", {"sh", "i2"}, {-1, -1, 0, 1, -1, -1}, {2, 2, 0, 0, 2, 2}, 2},
      {"wrong initial", {"s", "i4"}, {-1, -1, 0, 1, -1, -1}, {2, 2, pev::kErrReplace, 0, 2, 2}, 2},
      {"wrong final", {"sh", "a4"}, {-1, -1, 0, 1, -1, -1}, {2, 2, 0, pev::kErrReplace, 2, 2}, 2},
      {"a later character's syllable", {"zh", "ong4"}, {-1, -1, -1, -1, 0, 1}, {2, 2, 2, 2, 0, 0}, 0},
      {"nothing of the character", {"g", "uo2"}, {-1, -1, -1, -1, -1, -1}, {2, 2, 2, 2, 2, 2}, 1},
  };
  for (const Case& c : cases) {
    Aligner a = recite_aligner(slots, 6, 1);
    std::vector<int> index(6, -1);
    ASSERT_EQ(a.do_recite_alignment(slots, c.heard, index, false), 0) << c.name;
    EXPECT_EQ(index, c.index) << c.name;
    EXPECT_EQ(a.recite_unit_types_, c.types) << c.name;
    EXPECT_EQ(a.recite_next_slot_, c.next) << c.name;
  }
}

// "他在家里。他来了。" heard t a1 l ai2 in a partial call: lai2 said right
// on 来 of the second sentence goes there (the first left out, a
// departure) rather than loosely on 在 (half a departure, and a departure
// more for a syllable said right elsewhere in the text). A syllable said
// right nowhere in the text stays loosely on the character expected next.
TEST(ReciteAlignment, APartialCallReadsASyllableWhereTheTextHoldsItRight) {
  struct Case {
    const char* name;
    Strings heard;
    std::vector<int> list_types, index;
  };
  const Slots slots = {{"t a1"}, {"z ai4"}, {"j ia1"}, {"l i3"}, {"t a1"}, {"l ai2"}, {"l e0"}};
  const std::vector<bool> ends = {false, false, false, true, false, false, true};
  const Case cases[] = {
      {"said right in the next sentence",
       {"t", "a1", "l", "ai2"},
       {2, 2, 2, 2, 0, 0, 2},
       {-1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 2, 3, -1, -1}},
      {"said right nowhere",
       {"t", "a1", "s", "ai4"},
       {0, 0, 2, 2, 2, 2, 2},
       {0, 1, 2, 3, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
  };
  for (const Case& c : cases) {
    Aligner a = recite_aligner(slots, 14);
    std::vector<int> index(14, -1);
    ASSERT_EQ(a.do_recite_alignment(slots, c.heard, index, false, ends), 0) << c.name;
    EXPECT_EQ(a.recite_list_types_, c.list_types) << c.name;
    EXPECT_EQ(index, c.index) << c.name;
  }
}

// Of two readings heard alike, the first takes the syllable.
TEST(ReciteAlignment, FirstOfReadingsHeardAlike) {
  const Slots slots = {{"h e2", "h e2"}};  // two readings of one character
  Aligner a = recite_aligner(slots, 4);
  std::vector<int> index(4, -1);
  ASSERT_EQ(a.do_recite_alignment(slots, {"h", "e2"}, index, false), 0);
  EXPECT_EQ(index, (std::vector<int>{0, 1, -1, -1}));
}

TEST(ReciteAlignment, MisSizedStateIsRefused) {
  const Slots slots = {{"n i3"}};
  Aligner a = recite_aligner(slots, 2);
  std::vector<int> index(1, -1);
  EXPECT_EQ(a.do_recite_alignment(slots, {"n", "i3"}, index, true), pev::kErrFailed);
  EXPECT_EQ(a.recite_aligned_, (Strings{"stale", "stale"}));
  a.recite_list_types_.clear();
  index.assign(2, -1);
  EXPECT_EQ(a.do_recite_alignment(slots, {"n", "i3"}, index, true), pev::kErrFailed);
  EXPECT_EQ(index, (std::vector<int>{-1, -1}));
}

// English recite.
Aligner en_aligner(size_t words, int64_t offset = 0) {
  Aligner a("en-US", nullptr, nullptr, nullptr);
  a.recite_list_types_.assign(words, 2);
  a.recite_aligned_.assign(words, "stale");
  a.word_info_offset_ = offset;
  return a;
}

struct EnResult {
  int rc;
  std::vector<int> index, matched;
};

EnResult en_align(Aligner& a, const Strings& ref, const Strings& hyp) {
  EnResult r{0, std::vector<int>(ref.size(), -1), std::vector<int>(hyp.size(), 0)};
  r.rc = a.do_en_recite_alignment(ref, hyp, r.index, r.matched);
  return r;
}

TEST(EnReciteAlignment, Cases) {
  struct Case {
    const char* name;
    Strings ref, hyp;
    int64_t offset;
    std::vector<int> index, matched;
    uint64_t next;
  };
  const Case cases[] = {
      {"exact, any case", {"the", "cat", "sat"}, {"The", "cat"}, 0, {0, 1, -1}, {1, 1}, 2},
      // "cats" contains "cat" at the first start (score 0), so the equal word
      // found from the next start wins.
      {"containing word", {"cat", "cats"}, {"cats"}, 0, {-1, 0}, {1}, 2},
      // exampel: two edits from a seven-letter word, 1 - 2/7 = 0.71 > 0.6.
      {"fuzzy above 0.6", {"example"}, {"exampel"}, 0, {0}, {1}, 1},
      // hallu: two edits from a five-letter word, exactly 0.6: no match.
      {"fuzzy at 0.6", {"hello"}, {"hallu"}, 0, {-1}, {0}, 0},
      {"negative offset", {"a", "b"}, {"a"}, -1, {-1, -1}, {0}, 0},
      {"no words", {"a", "b"}, {}, 1, {-1, -1}, {}, 1},
      {"offset past the end", {"a"}, {"a"}, 3, {0}, {1}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Aligner a = en_aligner(c.ref.size(), c.offset);
    const EnResult r = en_align(a, c.ref, c.hyp);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.index, c.index);
    EXPECT_EQ(r.matched, c.matched);
    EXPECT_EQ(a.recite_next_slot_, c.next);
  }
}

TEST(EnReciteAlignment, AlreadyMatchedWordMovesToTheNextOpenOne) {
  const Strings ref = {"go", "to", "go"};
  Aligner a = en_aligner(3);
  EXPECT_EQ(en_align(a, ref, {"go"}).index, (std::vector<int>{0, -1, -1}));
  a.word_info_offset_ = 0;  // a later segment starts from the beginning again
  EXPECT_EQ(en_align(a, ref, {"go"}).index, (std::vector<int>{-1, -1, 0}));
  EXPECT_EQ(a.recite_list_types_, (std::vector<int>{0, 2, 0}));
  EXPECT_EQ(a.recite_aligned_, (Strings{"", "", "go"}));  // cleared by every call
}

TEST(EnReciteAlignment, MisSizedVectorsAreRefused) {
  Aligner a = en_aligner(2);
  std::vector<int> index(1, -1), matched(1, 0);
  EXPECT_EQ(a.do_en_recite_alignment({"a", "b"}, {"a"}, index, matched), pev::kErrFailed);
  EXPECT_EQ(matched, (std::vector<int>{0}));
}

// The alignment answers every start position from one sweep per recognised
// word; it must take exactly what one comparison per start position takes.
TEST(EnReciteAlignment, SameAsOneComparisonPerStart) {
  const Strings vocab = {"the", "The", "cat", "cats", "at", "", "example", "exampel", "hello", "hallo", "go", "og"};
  std::mt19937 rng(7);
  auto pick = [&](size_t n) {
    Strings out(n);
    for (std::string& w : out) w = vocab[rng() % vocab.size()];
    return out;
  };
  for (int round = 0; round < 300; ++round) {
    const Strings ref = pick(1 + rng() % 12), hyp = pick(rng() % 8);
    const int64_t offset = static_cast<int64_t>(rng() % (ref.size() + 2)) - 1;
    Aligner a = en_aligner(ref.size(), offset);
    const EnResult got = en_align(a, ref, hyp);

    // The same walk with one comparison per start position.
    Aligner b = en_aligner(ref.size(), offset);
    std::vector<int> index(ref.size(), -1), matched(hyp.size(), 0);
    const int64_t count = static_cast<int64_t>(ref.size());
    auto select = [&](const std::string& word, int64_t from, int64_t to, int64_t step) {
      int taken = -1;
      float best = 0.0f;
      for (int64_t j = from; step > 0 ? j < to : j >= to; j += step) {
        float score = 0.0f;
        const int c = b.do_en_recite_word_compare(word, ref, static_cast<int>(j), score);
        if (c != -1 && score > best) {
          best = score;
          taken = c;
        }
      }
      return taken;
    };
    int64_t o = offset;
    for (size_t i = 0; i < hyp.size(); ++i) {
      int c = o >= 0 ? select(hyp[i], o, count, 1) : -1;
      if (c < 0 && o >= 1) c = select(hyp[i], std::min(o - 1, count - 1), 0, -1);
      if (c < 0) continue;
      if (b.recite_list_types_[c] != 2) {
        int other = -1;
        for (int64_t j = c + 1; j < count && other < 0; ++j) {
          if (b.recite_list_types_[j] == 2 && ref[j] == ref[c]) other = static_cast<int>(j);
        }
        for (int64_t j = c - 1; j >= 0 && other < 0; --j) {
          if (b.recite_list_types_[j] == 2 && ref[j] == ref[c]) other = static_cast<int>(j);
        }
        if (other >= 0) c = other;
      }
      b.recite_list_types_[c] = 0;
      index[c] = static_cast<int>(i);
      matched[i] = 1;
      o = c + 1;
    }
    ASSERT_EQ(got.index, index) << "round " << round;
    ASSERT_EQ(got.matched, matched) << "round " << round;
    ASSERT_EQ(a.recite_list_types_, b.recite_list_types_) << "round " << round;
  }
}

TEST(EnReciteAlignment, WordCompareAndDistance) {
  const Aligner a("en-US", nullptr, nullptr, nullptr);
  float score = -1.0f;
  EXPECT_EQ(a.do_en_recite_word_compare("", {"x", ""}, 0, score), 1);
  EXPECT_EQ(score, -1.0f);  // an empty word leaves the score alone
  EXPECT_EQ(a.do_en_recite_word_compare("zzz", {"abc"}, 0, score), -1);
  EXPECT_EQ(Aligner::levenshtein_distance("", "abc"), 3);
  EXPECT_EQ(Aligner::levenshtein_distance("kitten", "sitting"), 3);
}

}  // namespace
}  // namespace d2azer

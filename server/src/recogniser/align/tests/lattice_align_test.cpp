#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "recogniser/align/aligner.h"
#include "recogniser/align/tests/lattice.h"

namespace d2azer {
namespace {

using testing_align::Alternatives;
using testing_align::Lattice;
using testing_align::make_lattice;
using Spans = std::vector<std::pair<uint64_t, uint64_t>>;
using Types = std::vector<pev::ErrType>;
using Strings = std::vector<std::string>;

constexpr uint64_t kEmptyAtStart = ~0ULL;  // last of an empty range at position 0

struct Result {
  int rc = 0;
  Strings ref, hyp;
  Types types;
  Spans spans;
};

Result align(const Aligner& a, const Lattice& l, const Strings& hyp) {
  Result r;
  r.rc = a.do_alignment(l.word_starts, l.predecessors, l.ref_phones, hyp, r.ref, r.hyp, r.types, r.spans);
  return r;
}

const pev::ErrType N = pev::kErrNormal, I = pev::kErrInsert, D = pev::kErrDelete, R = pev::kErrReplace;

struct Case {
  const char* name;
  const char* lang;
  std::vector<Alternatives> slots;
  Strings hyp;
  Strings ref_side, hyp_side;
  Types types;
  Spans spans;
};

// Worked by hand from the cost grid and the traceback rules.
TEST(LatticeAlignment, HandWorkedCases) {
  const std::vector<Case> cases = {
      {"identical",
       "en-US",
       {{{"a", "b", "c"}}},
       {"a", "b", "c"},
       {"a", "b", "c"},
       {"a", "b", "c"},
       {N, N, N},
       {{0, 2}}},
      // Tone digits 0-4 are removed before comparing, 5 is not.
      {"tone digits",
       "zh-cmn-Hans-CN",
       {{{"ang2", "i5"}}},
       {"ang3", "i2"},
       {"ang2", "i5"},
       {"ang3", "i2"},
       {N, R},
       {{0, 1}}},
      // d e / (a b | c) against d e c: the second alternative is taken.
      {"two alternatives",
       "en-US",
       {{{"d", "e"}}, {{"a", "b"}, {"c"}}},
       {"d", "e", "c"},
       {"d", "e", "c"},
       {"d", "e", "c"},
       {N, N, N},
       {{0, 1}, {2, 2}}},
      // Three paths cost 3 edits: a against b and d deleted, a deleted and
      // d against b, or b inserted and the word left out. The last changes
      // between heard and deleted phones only at the start of the text
      // (order cost 1), the others inside the word (4).
      {"replace and delete", "en-US", {{{"a", "d"}}}, {"b"}, {"", "a", "d"}, {"b", "", ""}, {I, D, D}, {{0, 2}}},
      // "a b a b" against "a b": the repeated pair goes to the first slot.
      {"repeat english",
       "en-US",
       {{{"a", "b"}}, {{"a", "b"}}},
       {"a", "b"},
       {"a", "b", "a", "b"},
       {"a", "b", "", ""},
       {N, N, D, D},
       {{0, 1}, {2, 3}}},
      {"repeat mandarin",
       "zh-cmn-Hans-CN",
       {{{"a", "b"}}, {{"a", "b"}}},
       {"a", "b"},
       {"a", "b", "a", "b"},
       {"a", "b", "", ""},
       {N, N, D, D},
       {{0, 1}, {2, 3}}},
      // An insertion between two slots joins the earlier one.
      {"insertion joins earlier slot",
       "en-US",
       {{{"a"}}, {{"b"}}},
       {"a", "x", "b"},
       {"a", "", "b"},
       {"a", "x", "b"},
       {N, I, N},
       {{0, 1}, {2, 2}}},
      // A slot without phones gets an empty range.
      {"empty slot",
       "en-US",
       {{{"a"}}, {{}}, {{"b"}}},
       {"a", "b"},
       {"a", "b"},
       {"a", "b"},
       {N, N},
       {{0, 0}, {1, 0}, {1, 1}}},
      {"no reference phones", "en-US", {}, {"a", "b", "c"}, {"", "", ""}, {"a", "b", "c"}, {I, I, I}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Aligner a(c.lang, nullptr, nullptr, nullptr);
    const Result r = align(a, make_lattice(c.slots), c.hyp);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.ref, c.ref_side);
    EXPECT_EQ(r.hyp, c.hyp_side);
    EXPECT_EQ(r.types, c.types);
    EXPECT_EQ(r.spans, c.spans);
  }
}

Result align_open(const Aligner& a, const Lattice& l, const Strings& hyp) {
  Result r;
  r.rc = a.do_alignment(l.word_starts, l.predecessors, l.ref_phones, hyp, r.ref, r.hyp, r.types, r.spans,
                        LatticeEnd::kAnyWordEnd);
  return r;
}

// An open end: the recognised phones end at the word end that costs least
// with all of them used (the later one on a tie), and every word after it is
// deleted whole along its first reading. Worked by hand from the cost grid
// (match 0, deletion and insertion 1, replacement 2).
TEST(LatticeAlignment, OpenEndHandWorkedCases) {
  const std::vector<Case> cases = {
      // Ends cost 2 (before a), 0 (after a b), 1 (after c), 3 (at the end).
      {"the first of a repeated pair is read",
       "en-US",
       {{{"a", "b"}}, {{"c"}}, {{"a", "b"}}},
       {"a", "b"},
       {"a", "b", "c", "a", "b"},
       {"a", "b", "", "", ""},
       {N, N, D, D, D},
       {{0, 1}, {2, 2}, {3, 4}}},
      // Ends cost 3, 1 (c inserted) and 1 (d deleted): the later end keeps c
      // with the word it begins.
      {"a word heard in part",
       "en-US",
       {{{"a", "b"}}, {{"c", "d"}}},
       {"a", "b", "c"},
       {"a", "b", "c", "d"},
       {"a", "b", "c", ""},
       {N, N, N, D},
       {{0, 1}, {2, 3}}},
      // Ends cost 1 (x inserted), 2 and 3: no word is read.
      {"nothing fits", "en-US", {{{"a"}}, {{"b"}}}, {"x"}, {"", "a", "b"}, {"x", "", ""}, {I, D, D}, {{0, 1}, {2, 2}}},
      // After the second word the end row of reading c costs 0, that of a b
      // 3; the end of the lattice costs 1.
      {"the cheapest reading's end",
       "en-US",
       {{{"d", "e"}}, {{"a", "b"}, {"c"}}, {{"f"}}},
       {"d", "e", "c"},
       {"d", "e", "c", "f"},
       {"d", "e", "c", ""},
       {N, N, N, D},
       {{0, 1}, {2, 2}, {3, 3}}},
      // Every word read: the whole lattice's traceback.
      {"every word read",
       "zh-cmn-Hans-CN",
       {{{"n", "i3"}}, {{"h", "ao3"}}},
       {"n", "i2", "h", "ao3"},
       {"n", "i3", "h", "ao3"},
       {"n", "i2", "h", "ao3"},
       {N, N, N, N},
       {{0, 1}, {2, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Aligner a(c.lang, nullptr, nullptr, nullptr);
    const Result r = align_open(a, make_lattice(c.slots), c.hyp);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.ref, c.ref_side);
    EXPECT_EQ(r.hyp, c.hyp_side);
    EXPECT_EQ(r.types, c.types);
    EXPECT_EQ(r.spans, c.spans);
  }
}

// A text whose sentence comes twice, the reading at its twelfth word: "world
// good" heard. With an open end they are the next two words, whatever the
// words still to come repeat (the first end after "good" costs 0, every
// later one the phones it deletes).
TEST(LatticeAlignment, OpenEndReadsTheNextWordsOfARepeatedText) {
  const std::map<std::string, Strings> phones = {{"the", {"dh", "ax"}},
                                                 {"quick", {"k", "w", "ih", "k"}},
                                                 {"brown", {"b", "r", "aw", "n"}},
                                                 {"fox", {"f", "aa", "k", "s"}},
                                                 {"good", {"g", "uh", "d"}},
                                                 {"morning", {"m", "ao", "r", "n", "ih", "ng"}},
                                                 {"hello", {"hh", "ax", "l", "ow"}},
                                                 {"world", {"w", "er", "l", "d"}},
                                                 {"cat", {"k", "ae", "t"}}};
  const Strings sentence = {"the", "quick", "brown", "fox",  "good",    "morning", "hello", "world", "the",
                            "cat", "hello", "world", "good", "morning", "the",     "quick", "brown", "fox"};
  std::vector<Alternatives> slots;
  Strings ref;
  for (int repeat = 0; repeat < 2; ++repeat) {
    for (size_t w = repeat == 0 ? 11 : 0; w < sentence.size(); ++w) {
      slots.push_back({phones.at(sentence[w])});
      for (const std::string& p : phones.at(sentence[w])) ref.push_back(p);
    }
  }
  const Aligner a("en-US", nullptr, nullptr, nullptr);
  const Strings hyp = {"w", "er", "l", "d", "g", "uh", "d"};
  const Result r = align_open(a, make_lattice(slots), hyp);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.ref, ref);
  Types types(ref.size(), D);
  std::fill(types.begin(), types.begin() + 7, N);
  EXPECT_EQ(r.types, types);
  EXPECT_EQ(r.spans.front(), (std::pair<uint64_t, uint64_t>(0, 3)));
  EXPECT_EQ(r.spans[1], (std::pair<uint64_t, uint64_t>(4, 6)));
}

// A similar pair costs 1 in the grid, which moves the path, yet it is
// emitted as a replacement.
TEST(LatticeAlignment, SimilarPhonesShapeThePath) {
  const Lattice l = make_lattice({{{"a", "d"}}});
  const Aligner plain("en-US", nullptr, nullptr, nullptr);
  const Result without = align(plain, l, {"b"});
  EXPECT_EQ(without.types, (Types{I, D, D}));  // b inserted, the word left out
  const SimilarPhoneTable table = {{"a", {{{"b", 0.8f}}}}};
  const Aligner similar("en-US", nullptr, &table, nullptr);
  const Result with = align(similar, l, {"b"});
  EXPECT_EQ(with.ref, (Strings{"a", "d"}));
  EXPECT_EQ(with.hyp, (Strings{"b", ""}));
  EXPECT_EQ(with.types, (Types{R, D}));
}

TEST(LatticeAlignment, EmptyRecognitionDeletesAlongTheLastPredecessor) {
  const Aligner a("en-US", nullptr, nullptr, nullptr);
  const Lattice l = make_lattice({{{"d", "e"}}, {{"a", "b"}, {"c"}}});
  for (const Strings& hyp : {Strings{}, Strings{""}}) {
    const Result r = align(a, l, hyp);
    EXPECT_EQ(r.rc, 0);
    // From the last phone c back along the last value of each list.
    EXPECT_EQ(r.ref, (Strings{"d", "e", "c"}));
    EXPECT_EQ(r.types, (Types{D, D, D}));
    EXPECT_EQ(r.spans, (Spans{{0, 1}, {2, 2}}));
  }
  const Result none = align(a, make_lattice({{{}}, {{}}}), {});
  EXPECT_EQ(none.spans, (Spans{{0, kEmptyAtStart}, {0, kEmptyAtStart}}));
}

TEST(LatticeAlignment, InvalidLatticesAreRefused) {
  const Aligner a("en-US", nullptr, nullptr, nullptr);
  const Lattice good = make_lattice({{{"a", "b"}}});
  auto refused = [&a](Lattice l) {
    Strings ref, hyp;
    Types types;
    Spans spans;
    return a.do_alignment(l.word_starts, l.predecessors, l.ref_phones, {"a"}, ref, hyp, types, spans) == -1 &&
           ref.empty() && types.empty() && spans.empty();
  };
  Lattice l = good;
  l.predecessors.pop_back();
  EXPECT_TRUE(refused(l)) << "missing end list";
  l = good;
  l.predecessors[1] = {3};
  EXPECT_TRUE(refused(l)) << "predecessor after the phone";
  l = good;
  l.predecessors[0] = {0};
  EXPECT_TRUE(refused(l)) << "value 0";
  l = good;
  l.predecessors[1].clear();
  EXPECT_TRUE(refused(l)) << "empty list inside the lattice";
  l = good;
  l.word_starts = {0, 1};
  EXPECT_TRUE(refused(l)) << "word starts short of the phones";
  l = good;
  l.word_starts = {0, 2, 1, 2};
  EXPECT_TRUE(refused(l)) << "falling word starts";
  l = good;
  l.word_starts.clear();
  EXPECT_TRUE(refused(l)) << "no word starts";
}

// Lattices of a long take: costs are held in 16-bit cells while rows +
// columns stay below 32,637 and in 32-bit cells beyond. Both sides of the
// switch align alike: a run of unheard one-phone slots (phone "q", never
// recognised) is deleted and the slots after it align as on their own
// (a b c / d e against a b x d e: one replacement).
TEST(LatticeAlignment, LongLatticesAlignAlikeOnBothSidesOfTheCellWidthSwitch) {
  const Aligner a("en-US", nullptr, nullptr, nullptr);
  const Strings hyp = {"a", "b", "x", "d", "e"};
  const struct {
    const char* name;
    size_t unheard;  // rows + columns = unheard + 5 + 5
  } cases[] = {{"16-bit cells", 32600}, {"32-bit cells", 32700}};
  for (const auto& c : cases) {
    std::vector<Alternatives> slots(c.unheard, Alternatives{{"q"}});
    slots.push_back({{"a", "b", "c"}});
    slots.push_back({{"d", "e"}});
    const Result r = align(a, make_lattice(slots), hyp);
    ASSERT_EQ(r.rc, 0) << c.name;
    ASSERT_EQ(r.types.size(), c.unheard + 5) << c.name;
    for (size_t i = 0; i < c.unheard; ++i) {
      ASSERT_EQ(r.types[i], D) << c.name << " " << i;
      ASSERT_EQ(r.ref[i], "q") << c.name << " " << i;
    }
    const Types tail(r.types.begin() + static_cast<std::ptrdiff_t>(c.unheard), r.types.end());
    const Strings heard(r.hyp.begin() + static_cast<std::ptrdiff_t>(c.unheard), r.hyp.end());
    EXPECT_EQ(tail, (Types{N, N, R, N, N})) << c.name;
    EXPECT_EQ(heard, hyp) << c.name;
    ASSERT_EQ(r.spans.size(), c.unheard + 2) << c.name;
    EXPECT_EQ(r.spans[c.unheard], (std::pair<uint64_t, uint64_t>(c.unheard, c.unheard + 2))) << c.name;
    EXPECT_EQ(r.spans[c.unheard + 1], (std::pair<uint64_t, uint64_t>(c.unheard + 3, c.unheard + 4))) << c.name;
  }
}

// Random small lattices, with the whole lattice due or an open end: the
// reference side is one alternative per slot in order, the recognised side
// is the input, types agree with the pairs, and the ranges cover the
// positions in order.
TEST(LatticeAlignment, RandomLatticesKeepTheirInvariants) {
  std::mt19937 rng(7);
  const Strings alphabet = {"a1", "a2", "b", "c", "d", "e5"};
  for (const char* lang : {"en-US", "zh-cmn-Hans-CN", "de-DE"}) {
    const Aligner a(lang, nullptr, nullptr, nullptr);
    for (int trial = 0; trial < 400; ++trial) {
      std::vector<Alternatives> slots(1 + rng() % 4);
      for (Alternatives& slot : slots) {
        slot.resize(1 + rng() % 2);
        for (auto& alt : slot) {
          alt.resize(1 + rng() % 3);
          for (auto& ph : alt) ph = alphabet[rng() % alphabet.size()];
        }
      }
      Strings hyp(rng() % 7);
      for (auto& ph : hyp) ph = alphabet[rng() % alphabet.size()];
      const Lattice l = make_lattice(slots);
      const bool open = trial % 2 == 1;
      const Result r = open ? align_open(a, l, hyp) : align(a, l, hyp);
      ASSERT_EQ(r.rc, 0);
      Strings heard;
      for (size_t i = 0; i < r.types.size(); ++i) {
        const bool toneless_same = Aligner::erase_tone_not_recite(r.ref[i]) == Aligner::erase_tone_not_recite(r.hyp[i]);
        switch (r.types[i]) {
          case pev::kErrNormal:
            EXPECT_TRUE(toneless_same && !r.ref[i].empty());
            break;
          case pev::kErrReplace:
            EXPECT_TRUE(!toneless_same && !r.ref[i].empty() && !r.hyp[i].empty());
            break;
          case pev::kErrDelete:
            EXPECT_TRUE(!r.ref[i].empty() && r.hyp[i].empty());
            break;
          case pev::kErrInsert:
            EXPECT_TRUE(r.ref[i].empty() && !r.hyp[i].empty());
            break;
          default:
            ADD_FAILURE();
        }
        if (!r.hyp[i].empty()) heard.push_back(r.hyp[i]);
      }
      EXPECT_EQ(heard, hyp);
      if (hyp.empty()) continue;  // the empty road follows last predecessors, tested above
      ASSERT_EQ(r.spans.size(), slots.size());
      uint64_t next = 0;
      for (size_t k = 0; k < slots.size(); ++k) {
        EXPECT_EQ(r.spans[k].first, next);
        Strings said;
        for (uint64_t i = r.spans[k].first; i <= r.spans[k].second && i < r.ref.size(); ++i) {
          if (!r.ref[i].empty()) said.push_back(r.ref[i]);
        }
        bool one_alternative = false;
        for (const auto& alt : slots[k]) one_alternative |= alt == said;
        EXPECT_TRUE(one_alternative) << "slot " << k;
        next = r.spans[k].second + 1;
      }
      EXPECT_EQ(next, r.types.size());
    }
  }
}

// ---- Reading order ---------------------------------------------------------

Result align_read_aloud(const Aligner& a, const Lattice& l, const Strings& hyp, ReadingOrder& order,
                        LatticeEnd end = LatticeEnd::kWhole) {
  Result r;
  r.rc = a.do_alignment(l.word_starts, l.predecessors, l.ref_phones, hyp, r.ref, r.hyp, r.types, r.spans, end, &order);
  return r;
}

struct OrderCase {
  const char* name;
  std::vector<Alternatives> slots;
  std::vector<bool> sentence_ends;
  Strings hyp;
  Types types;
  Spans spans;
  Spans repeats;
  LatticeEnd end = LatticeEnd::kWhole;
};

// Slots of one phone each.
std::vector<Alternatives> order_slots(const Strings& phones) {
  std::vector<Alternatives> slots;
  for (const std::string& p : phones) slots.push_back({{p}});
  return slots;
}
// The slots of a sentence twice, then those of `after`.
std::vector<Alternatives> twice_then(const std::vector<Alternatives>& sentence,
                                     const std::vector<Alternatives>& after) {
  std::vector<Alternatives> slots = sentence;
  slots.insert(slots.end(), sentence.begin(), sentence.end());
  slots.insert(slots.end(), after.begin(), after.end());
  return slots;
}
// Sentence ends after the given slots, of `slots` in all.
std::vector<bool> sentence_ends_after(const std::vector<size_t>& ends, size_t slots) {
  std::vector<bool> out(slots, false);
  for (size_t k : ends) out[k] = true;
  return out;
}
// Types in runs: each pair a count and the type of that many positions.
Types runs(std::initializer_list<std::pair<size_t, pev::ErrType>> list) {
  Types t;
  for (const auto& [count, type] : list) t.insert(t.end(), count, type);
  return t;
}
// The first sentence of twelve phones read and said again (beside the text),
// the second read, the rest left out: "a .. l. z y. w. a .. l. z q."
Types said_twice_then_read() { return runs({{12, N}, {12, I}, {2, N}, {1 + 12 + 2, D}}); }
Spans said_twice_then_read_spans() {
  Spans s;
  for (uint64_t k = 0; k < 11; ++k) s.push_back({k, k});
  s.push_back({11, 23});
  for (uint64_t p = 24; p <= 40; ++p) s.push_back({p, p});
  return s;
}

// "p q r s." cut after p q, then the second sentence of twelve phones read
// and said again (beside the text), the third read, the rest left out.
Types cut_then_said_twice() {
  Types t = {N, N, D, D};
  t.insert(t.end(), 12, N);
  t.insert(t.end(), 12, I);
  t.insert(t.end(), {N, N, N});
  t.insert(t.end(), 12 + 12 + 3, D);
  return t;
}
Spans cut_then_said_twice_spans() {
  Spans s;
  for (uint64_t k = 0; k < 15; ++k) s.push_back({k, k});
  s.push_back({15, 27});
  for (uint64_t p = 28; p <= 57; ++p) s.push_back({p, p});
  return s;
}

// The first sentence of sixteen phones read and said again (beside the
// text), the second cut after fourteen, the three first phones of the third
// read, the rest left out.
Types stretch_said_again_then_cut() {
  Types t(16, N);
  t.insert(t.end(), 16, I);
  t.insert(t.end(), 14, N);
  t.insert(t.end(), {D, D, N, N, N, D, D, D});
  return t;
}
// Spans of slots of one phone each, the slot `said` taking the positions up
// to `again` (it and a saying beside the text after it), `positions` in all.
Spans one_phone_words_said_again(uint64_t said, uint64_t again, uint64_t positions) {
  Spans s;
  for (uint64_t k = 0; k < said; ++k) s.push_back({k, k});
  s.push_back({said, again});
  for (uint64_t p = again + 1; p < positions; ++p) s.push_back({p, p});
  return s;
}
// "p q r s.", six sentences of four other words (w0 .. w23), "p q r s.",
// one more of other words (w24 .. w27), "p q r s.", "ee ff gg hh.", "ii jj
// kk ll." (one phone a word).
std::vector<Alternatives> copies_far_on() {
  std::vector<Alternatives> slots = order_slots({"p", "q", "r", "s"});
  for (int k = 0; k < 24; ++k) slots.push_back({{"w" + std::to_string(k)}});
  const std::vector<Alternatives> copy = order_slots({"p", "q", "r", "s"});
  slots.insert(slots.end(), copy.begin(), copy.end());
  for (int k = 24; k < 28; ++k) slots.push_back({{"w" + std::to_string(k)}});
  const std::vector<Alternatives> after =
      order_slots({"p", "q", "r", "s", "ee", "ff", "gg", "hh", "ii", "jj", "kk", "ll"});
  slots.insert(slots.end(), after.begin(), after.end());
  return slots;
}
// Its first sentence, both copies and "ee ff gg hh." read, the sentences
// between them and the last left out.
Types copies_far_on_read() { return runs({{4, N}, {24, D}, {4, N}, {4, D}, {8, N}, {4, D}}); }
// Each of `slots` words of one phone at its own position.
Spans one_phone_words(uint64_t slots) {
  Spans s;
  for (uint64_t k = 0; k < slots; ++k) s.push_back({k, k});
  return s;
}

// The first sentence of eight phones read and said again (beside the text),
// the first phone of the second read, the rest left out.
Types said_twice_then_begun() { return runs({{8, N}, {8, I}, {1, N}, {14, D}}); }
Spans said_twice_then_begun_spans() {
  Spans s;
  for (uint64_t k = 0; k < 7; ++k) s.push_back({k, k});
  s.push_back({7, 15});
  for (uint64_t p = 16; p <= 30; ++p) s.push_back({p, p});
  return s;
}

// The first sentence of four phones read, then `beside` heard phones beside
// the text, the other `rest` phones of the text left out.
Types read_then_beside(size_t beside, size_t rest) { return runs({{4, N}, {beside, I}, {rest, D}}); }
Spans read_then_beside_spans(size_t beside, size_t rest) {
  Spans s = {{0, 0}, {1, 1}, {2, 2}, {3, 3 + beside}};
  for (uint64_t p = 4 + beside; p < 4 + beside + rest; ++p) s.push_back({p, p});
  return s;
}

// "she can swim. he can swim. they see a cat. she can swim. he can swim.
// we go home." (one slot a word).
std::vector<Alternatives> she_can_swim_twice_apart() {
  const Alternatives she = {{"sh", "iy"}}, he = {{"hh", "iy"}}, can = {{"k", "ae", "n"}},
                     swim = {{"s", "w", "ih", "m"}};
  return {she, can, swim, he, can, swim, {{"dh", "ey"}}, {{"s", "iy"}}, {{"ax"}},           {{"k", "ae", "t"}},
          she, can, swim, he, can, swim, {{"w", "iy"}},  {{"g", "ow"}}, {{"hh", "ow", "m"}}};
}
// "she can swim" said three times, then "he can" and s w ih.
Strings said_thrice_then_he_can_sw() {
  Strings hyp;
  for (int i = 0; i < 3; ++i) hyp.insert(hyp.end(), {"sh", "iy", "k", "ae", "n", "s", "w", "ih", "m"});
  hyp.insert(hyp.end(), {"hh", "iy", "k", "ae", "n", "s", "w", "ih"});
  return hyp;
}
// The first sentence read and said again twice (beside the text), "he can"
// read, s w ih beside the text, the other 37 phones of the text left out.
Types said_thrice_then_he_can_sw_types() { return runs({{9, N}, {18, I}, {5, N}, {3, I}, {37, D}}); }

// Worked by hand: edit cost first (a match 0, a replacement 2, a deletion or
// an insertion 1, the end of a sentence left out from a word on a quarter of
// its phones rounded up, heard phones said again at the end of a reading 0),
// then the order cost (1 at a sentence end or the start of the text, 2 at a
// word end, 4 inside a word, wherever heard and deleted phones meet, and
// where a repeat stands), then the text left out the latest.
TEST(LatticeAlignment, ReadingOrderHandWorkedCases) {
  const std::vector<OrderCase> cases = {
      // "a b c. a b c. d." heard a b c d: the second sentence left out whole
      // (1 edit, order 1 + 1) ties with the first left out (1 edit, order 1 at
      // the start of the text + 1); the later text is left out.
      {"a sentence left out whole",
       {{{"a", "b"}}, {{"c"}}, {{"a", "b"}}, {{"c"}}, {{"d"}}},
       {false, true, false, true, true},
       {"a", "b", "c", "d"},
       {N, N, N, D, D, D, N},
       {{0, 1}, {2, 2}, {3, 4}, {5, 5}, {6, 6}},
       {}},
      // "a b c. d." heard a d: "b c" left out to the sentence end costs 1
      // (two phones one by one would cost 2).
      {"a sentence cut short",
       {{{"a"}}, {{"b"}}, {{"c"}}, {{"d"}}},
       {false, false, true, true},
       {"a", "d"},
       {N, D, D, N},
       {{0, 0}, {1, 1}, {2, 2}, {3, 3}},
       {}},
      // "a b. c d." heard a b a b c d: the second "a b" says the first again
      // at the end of the first sentence (no edit, order 1); it is left
      // beside the text, after the words said first.
      {"a sentence said twice",
       {{{"a"}}, {{"b"}}, {{"c"}}, {{"d"}}},
       {false, true, false, true},
       {"a", "b", "a", "b", "c", "d"},
       {N, N, I, I, N, N},
       {{0, 0}, {1, 3}, {4, 4}, {5, 5}},
       {{2, 4}}},
      // The word x y / x z said once each way: the second saying repeats the
      // first with another reading of the word.
      {"said twice with another reading",
       {{{"x", "y"}, {"x", "z"}}, {{"w"}}},
       {true, true},
       {"x", "y", "x", "z", "w"},
       {N, N, I, I, N},
       {{0, 3}, {4, 4}},
       {{2, 4}}},
      // "a b, c d." heard c d: the clause left out whole costs 1 edit and
      // order 1 (the start of the text) + 1 (the clause end).
      {"a clause left out",
       {{{"a"}}, {{"b"}}, {{"c"}}, {{"d"}}},
       {false, true, false, true},
       {"c", "d"},
       {D, D, N, N},
       {{0, 0}, {1, 1}, {2, 2}, {3, 3}},
       {}},
      // "hi kan swum. b. zi kan swum. d." heard the first sentence twice,
      // then d, the end open: the second saying read as the third sentence
      // (z replaced: 2 edits, "b." left out: 1) would cost 3 edits, but
      // phones that say exactly again the ones right before them cost
      // (9 + 3) / 4 + 1 = 4 more read as other phones of the text: 7. Said
      // again after the first sentence, with "b." and the third sentence
      // left out (1 + 3 edits), it costs 4.
      {"a sentence said twice before a later one that differs by a phone, the end open",
       {{{"h", "i"}},
        {{"k", "a", "n"}},
        {{"s", "w", "u", "m"}},
        {{"b"}},
        {{"z", "i"}},
        {{"k", "a", "n"}},
        {{"s", "w", "u", "m"}},
        {{"d"}}},
       {false, false, true, true, false, false, true, true},
       {"h", "i", "k", "a", "n", "s", "w", "u", "m", "h", "i", "k", "a", "n", "s", "w", "u", "m", "d"},
       {N, N, N, N, N, N, N, N, N, I, I, I, I, I, I, I, I, I, D, D, D, D, D, D, D, D, D, D, N},
       {{0, 1}, {2, 4}, {5, 17}, {18, 18}, {19, 20}, {21, 23}, {24, 27}, {28, 28}},
       {{9, 18}},
       LatticeEnd::kAnyWordEnd},
      // "a b c d e. xy f. g h i. a b c d e. g k l." heard the first sentence
      // twice, then x y g, the end open. Said again (no edit, order 1), then
      // "xy" with its sentence cut (1 edit, order 2) and "g" begun (order
      // 1), the text after "g" left out (1 + 2 + 1): 5 edits, order 4. Read
      // as the fourth sentence, with the second and third left out (2 edits,
      // order 1 + 1) and x y beside the text (2), then "g" begun, the fifth
      // sentence left out (1): 5 edits, order 2. But a heard phone beside
      // the text costs order 1 with the end open: 4; of equal orders the
      // text left out the latest ("f" alone before the end, not the second
      // and third sentences): the sentence said twice.
      {"a sentence said twice, then the next one begun, the end open",
       {{{"a"}},
        {{"b"}},
        {{"c"}},
        {{"d"}},
        {{"e"}},
        {{"x", "y"}},
        {{"f"}},
        {{"g"}},
        {{"h"}},
        {{"i"}},
        {{"a"}},
        {{"b"}},
        {{"c"}},
        {{"d"}},
        {{"e"}},
        {{"g"}},
        {{"k"}},
        {{"l"}}},
       {false, false, false, false, true, false, true, false, false, true, false, false, false, false, true, false,
        false, true},
       {"a", "b", "c", "d", "e", "a", "b", "c", "d", "e", "x", "y", "g"},
       {N, N, N, N, N, I, I, I, I, I, N, N, D, N, D, D, D, D, D, D, D, D, D, D},
       {{0, 0},
        {1, 1},
        {2, 2},
        {3, 3},
        {4, 9},
        {10, 11},
        {12, 12},
        {13, 13},
        {14, 14},
        {15, 15},
        {16, 16},
        {17, 17},
        {18, 18},
        {19, 19},
        {20, 20},
        {21, 21},
        {22, 22},
        {23, 23}},
       {{5, 10}},
       LatticeEnd::kAnyWordEnd},
      // "y th kat. i w. th kat s." heard y t h t h k, the end open: "t h"
      // said again (no edit, order 2), then "k": kat under way (no edit,
      // order 4) as cheap as the start of the third sentence's kat after a
      // sentence left out, until more is heard. The word after a second
      // saying, heard in part, is held back: k beside the text, kat left
      // out.
      {"the word after a second saying held back while heard in part, the end open",
       {{{"y"}}, {{"t", "h"}}, {{"k", "a", "t"}}, {{"i"}}, {{"w"}}, {{"t", "h"}}, {{"k", "a", "t"}}, {{"s"}}},
       {false, false, true, false, true, false, false, true},
       {"y", "t", "h", "t", "h", "k"},
       {N, N, N, I, I, I, D, D, D, D, D, D, D, D, D, D, D},
       {{0, 0}, {1, 5}, {6, 8}, {9, 9}, {10, 10}, {11, 12}, {13, 15}, {16, 16}},
       {{3, 5}},
       LatticeEnd::kAnyWordEnd},
      // "w q s x. h." heard w q x, the end open: x goes on from "w q" past s
      // not said (1 edit), but the next word heard may show it begins a later
      // sentence after "w q" cut. The word after a word of its sentence left
      // out whole is held back: x beside the text (after s), its slot left out.
      {"the word after a word of its sentence left out held back, the end open",
       {{{"w"}}, {{"q"}}, {{"s"}}, {{"x"}}, {{"h"}}},
       {false, false, false, true, true},
       {"w", "q", "x"},
       {N, N, D, I, D, D},
       {{0, 0}, {1, 1}, {2, 3}, {4, 4}, {5, 5}},
       {},
       LatticeEnd::kAnyWordEnd},
      // "w q tam. ta s." heard w q t a, the end open: tam under way (its m
      // not heard yet, no edit) costs less than tam left out and the next
      // sentence begun, though the learner may have cut the sentence. The
      // last word heard in part is held back: t a beside the text, tam left
      // out.
      {"the last word of a sentence heard in part held back, the end open",
       {{{"w"}}, {{"q"}}, {{"t", "a", "m"}}, {{"t", "a"}}, {{"s"}}},
       {false, false, true, false, true},
       {"w", "q", "t", "a"},
       {N, N, I, I, D, D, D, D, D, D},
       {{0, 0}, {1, 3}, {4, 6}, {7, 8}, {9, 9}},
       {},
       LatticeEnd::kAnyWordEnd},
      // "w q tam s. h." heard w q t, the end open: tam under way on a third
      // of its phones may as well be a later sentence begun after a cut.
      // Held back: t beside the text, tam left out.
      {"a word heard in part on fewer than half its phones held back, the end open",
       {{{"w"}}, {{"q"}}, {{"t", "a", "m"}}, {{"s"}}, {{"h"}}},
       {false, false, false, true, true},
       {"w", "q", "t"},
       {N, N, I, D, D, D, D, D},
       {{0, 0}, {1, 2}, {3, 5}, {6, 6}, {7, 7}},
       {},
       LatticeEnd::kAnyWordEnd},
      // The same heard w q t a: tam, its sentence going on, is heard right
      // on more than half its phones and shown under way.
      {"a word heard in part on more than half its phones shown, the end open",
       {{{"w"}}, {{"q"}}, {{"t", "a", "m"}}, {{"s"}}, {{"h"}}},
       {false, false, false, true, true},
       {"w", "q", "t", "a"},
       {N, N, N, N, D, D, D},
       {{0, 0}, {1, 1}, {2, 4}, {5, 5}, {6, 6}},
       {},
       LatticeEnd::kAnyWordEnd},
      // "de si x kat. dx kat sat." heard d e s i x d x k a t, the end open:
      // the first sentence read whole with x d beside the text inside it
      // costs less than it cut after x and the second begun with its sat
      // not heard yet, though "d x k a t" begins the second. The words from
      // the first phone beside the text inside the sentence to its last
      // word are held back: x d x k a t beside the text, x and kat left out.
      {"words of a sentence ended after phones beside the text inside it held back, the end open",
       {{{"d", "e"}}, {{"s", "i"}}, {{"x"}}, {{"k", "a", "t"}}, {{"d", "x"}}, {{"k", "a", "t"}}, {{"s", "a", "t"}}},
       {false, false, false, true, false, false, true},
       {"d", "e", "s", "i", "x", "d", "x", "k", "a", "t"},
       {N, N, N, N, I, I, I, I, I, I, D, D, D, D, D, D, D, D, D, D, D, D},
       {{0, 1}, {2, 9}, {10, 10}, {11, 13}, {14, 15}, {16, 18}, {19, 21}},
       {},
       LatticeEnd::kAnyWordEnd},
      // "a b. ta x. c d." heard a b t e i a, the end open: "ta" read with
      // "e i" beside the text between its phones (2 edits) costs less than
      // any other reading, but a word that begins its sentence split so by
      // phones that are no part of it may as well be the start of a later
      // sentence ("dh | ey s iy | ax" read as "the"). Held back: t e i a
      // beside the text, ta left out.
      {"a sentence's first word split by phones beside the text held back, the end open",
       {{{"a"}}, {{"b"}}, {{"t", "a"}}, {{"x"}}, {{"c"}}, {{"d"}}},
       {false, true, false, true, false, true},
       {"a", "b", "t", "e", "i", "a"},
       {N, N, I, I, I, I, D, D, D, D, D},
       {{0, 0}, {1, 5}, {6, 7}, {8, 8}, {9, 9}, {10, 10}},
       {},
       LatticeEnd::kAnyWordEnd},
      // "a b c d e f g hij. a b c d e f g hij. x y." heard both sentences,
      // then a b c d e z, the end open. A second saying under way at the end
      // may say its stretch with one phone in eight otherwise: "i j a b c d e
      // z" says again "i j a b c d e f" with one pair otherwise, where "a b c
      // d e z" may not. Begun inside "hij" after its h, with i and j left out
      // (2 edits), it would cost 3 edits and read the second sentence with
      // "hij" cut; but it ends on its pair otherwise, so it is no stretch
      // said again: the second "a .. hij" says the first again (no edit,
      // order 1), "a b c d e" begins the second sentence and z stands beside
      // the text.
      {"a second saying under way does not take a word's next phones, the end open",
       twice_then({{{"a"}}, {{"b"}}, {{"c"}}, {{"d"}}, {{"e"}}, {{"f"}}, {{"g"}}, {{"h", "i", "j"}}},
                  {{{"x"}}, {{"y"}}}),
       sentence_ends_after({7, 15, 17}, 18),
       {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "a", "b", "c",
        "d", "e", "f", "g", "h", "i", "j", "a", "b", "c", "d", "e", "z"},
       {N, N, N, N, N, N, N, N, N, N, I, I, I, I, I, I, I, I, I, I, N, N, N, N, N, I, D, D, D, D, D, D, D},
       {{0, 0},
        {1, 1},
        {2, 2},
        {3, 3},
        {4, 4},
        {5, 5},
        {6, 6},
        {7, 19},
        {20, 20},
        {21, 21},
        {22, 22},
        {23, 23},
        {24, 25},
        {26, 26},
        {27, 27},
        {28, 30},
        {31, 31},
        {32, 32}},
       {{10, 20}},
       LatticeEnd::kAnyWordEnd},
      // "a .. p. a .. p. o z w v u t." (sixteen words twice, then six) heard
      // the first sentence twice, then a .. n, then o z w, the end open. "a
      // .. n o z" says again the sixteen phones before it with one pair
      // otherwise (z for p, two allowed): read so (1 edit), with the second
      // saying as the second sentence and w beside the text (1), it leaves
      // the third sentence to the text not reached (2), 4 edits, where the
      // second sentence cut after n (4) and the third begun cost 6. But it
      // ends on its pair otherwise, taking its last phones from the words
      // after it: not a stretch said again. The second saying says the
      // first again, the second sentence is cut after n, and o z w begin the
      // third.
      {"a stretch said again does not end on a pair otherwise, the end open",
       twice_then(order_slots({"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o", "p"}),
                  order_slots({"o", "z", "w", "v", "u", "t"})),
       sentence_ends_after({15, 31, 37}, 38),
       {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o", "p", "a",
        "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o", "p", "a", "b",
        "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o", "z", "w"},
       stretch_said_again_then_cut(),
       one_phone_words_said_again(15, 31, 54),
       {{16, 32}},
       LatticeEnd::kAnyWordEnd},
      // The sentence "p q r s." heard three times, then "ee ff gg hh." whole,
      // the end open (see copies_far_on). Read as the first sentence and its
      // two copies, the six sentences before the first copy and the one
      // between them left out (7 edits), then "ee ff gg hh.", it reads every
      // heard phone right. Its jump over six sentences is weighed again with
      // the text not reached charged only to the horizon, where the sayings
      // said again (no edit) and "ee ff gg hh" beside the text (4 edits, the
      // second sentence not reached 1) cost less. A path weighed again is
      // not taken where it leaves beside the text words the first read whole
      // and right: the sentence the first stops in too, where it read that
      // sentence whole and right.
      {"a sentence heard whole at the end not left beside the text, the end open",
       copies_far_on(),
       sentence_ends_after({3, 7, 11, 15, 19, 23, 27, 31, 35, 39, 43, 47}, 48),
       {"p", "q", "r", "s", "p", "q", "r", "s", "p", "q", "r", "s", "ee", "ff", "gg", "hh"},
       copies_far_on_read(),
       one_phone_words(48),
       {},
       LatticeEnd::kAnyWordEnd},
      // "a b c d e f g h i j k l. z y. w. a b c d e f g h i j k l. z q."
      // heard the first sentence twice, then z y, the end open. Read as the
      // fourth sentence, "z y." and "w." left out (1 + 1 edits), then z q
      // with y for q (2), it costs 4 edits; said again (no edit, order 1),
      // then "z y." read, it leaves the three sentences after that to the
      // text not reached (1 + 3 + 1). A path that reads a second saying as a
      // later sentence over two sentences left out and reads what follows
      // with slips is weighed again with the text not reached charged only
      // up to the end of the sentence after the one where the cheapest path
      // with all text after its end free stops ("z y.": "w.", 1 edit): the
      // sentence said twice.
      {"a sentence said twice not read as a later one over sentences left out, the end open",
       order_slots({"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "z", "y", "w",
                    "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "z", "q"}),
       sentence_ends_after({11, 13, 14, 26, 28}, 29),
       {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "a",
        "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "z", "y"},
       said_twice_then_read(),
       said_twice_then_read_spans(),
       {{12, 24}},
       LatticeEnd::kAnyWordEnd},
      // The same with a tone slipped in the second saying (c2 for c1): it
      // says the first again tones aside, and is weighed again as one said
      // exactly again is: the sentence said twice.
      {"a sentence said twice with a tone slipped not read as a later one over sentences left out, the end open",
       order_slots({"a1", "b1", "c1", "d1", "e1", "f1", "g1", "h1", "i1", "j1", "k1", "l1", "z1", "y1", "w1",
                    "a1", "b1", "c1", "d1", "e1", "f1", "g1", "h1", "i1", "j1", "k1", "l1", "z1", "q1"}),
       sentence_ends_after({11, 13, 14, 26, 28}, 29),
       {"a1", "b1", "c1", "d1", "e1", "f1", "g1", "h1", "i1", "j1", "k1", "l1", "a1",
        "b1", "c2", "d1", "e1", "f1", "g1", "h1", "i1", "j1", "k1", "l1", "z1", "y1"},
       said_twice_then_read(),
       said_twice_then_read_spans(),
       {{12, 24}},
       LatticeEnd::kAnyWordEnd},
      // "she can swim. he can swim. they see a cat. she can swim. he can
      // swim. we go home." heard the first sentence three times, then
      // "he can" and s w ih of swim, the end open. The cheapest path with
      // the text not reached charged reads the third saying as the fourth
      // sentence, over the second and third left out, and "he can s w ih" as
      // the fifth, swim's m left out; what follows that jump is read without
      // a phone replaced, but its last word is heard in part, so it is not
      // read without slips yet (held back, swim may as well begin a later
      // sentence). Weighed again with the text not reached charged only to
      // the horizon: the first sentence said again twice, then "he can" of
      // the second, swim held back (s w ih beside the text, swim left out).
      {"a sentence said three times not read as a later one over sentences left out before a word heard in part, "
       "the end open",
       she_can_swim_twice_apart(),
       sentence_ends_after({2, 5, 9, 12, 15, 18}, 19),
       said_thrice_then_he_can_sw(),
       said_thrice_then_he_can_sw_types(),
       {{0, 1},
        {2, 4},
        {5, 26},
        {27, 28},
        {29, 34},
        {35, 38},
        {39, 40},
        {41, 42},
        {43, 43},
        {44, 46},
        {47, 48},
        {49, 51},
        {52, 55},
        {56, 57},
        {58, 60},
        {61, 64},
        {65, 66},
        {67, 68},
        {69, 71}},
       {{9, 18}, {18, 27}},
       LatticeEnd::kAnyWordEnd},
      // "ta dao le. ta dao le. ta men he." heard t a1 d ao4 l e0 t a1 m, the
      // end open: with "men" under way on "m" (no edit), the second sentence
      // left out (2) and the third not reached (2), the third's "ta" costs 4
      // edits; the second's "ta" with "m" beside the text (1) and both not
      // reached (2 + 2), 5. But "m" is the initial of a syllable whose final
      // is not heard yet: the end is chosen as if the audio stopped before
      // it. Then both cost 4, and the one that leaves no text out before its
      // end wins: "ta" of the second sentence, "m" beside the text after it.
      {"a syllable's initial heard alone does not move the sentence before it, the end open",
       {{{"t", "a1"}},
        {{"d", "ao4"}},
        {{"l", "e0"}},
        {{"t", "a1"}},
        {{"d", "ao4"}},
        {{"l", "e0"}},
        {{"t", "a1"}},
        {{"m", "en0"}},
        {{"h", "e1"}}},
       {false, false, true, false, false, true, false, false, true},
       {"t", "a1", "d", "ao4", "l", "e0", "t", "a1", "m"},
       {N, N, N, N, N, N, N, N, I, D, D, D, D, D, D, D, D, D, D},
       {{0, 1}, {2, 3}, {4, 5}, {6, 8}, {9, 10}, {11, 12}, {13, 14}, {15, 16}, {17, 18}},
       {},
       LatticeEnd::kAnyWordEnd},
      // "p q r s. a .. l. z y x. a .. l. a .. l. z w x." heard p q, the
      // second sentence twice, then z y x, the end open. Read as the fourth
      // and fifth sentences, "r s", the second and the third left out
      // (1 + 3 + 1 edits), then "z w x." with y for w (2), it costs 7 edits
      // and reaches the end of the text; said again after the second
      // sentence (no edit, order 1), then "z y x." read, it costs 1 and
      // leaves 3 + 3 + 1 to the text not reached: 8. A path that reads the
      // first saying as a later sentence over two sentences left out, the
      // second as the sentence after it, and what follows with slips is
      // weighed again with the text not reached charged only up to the end
      // of the sentence after "z y x." (where the cheapest path with all
      // text after its end free stops): 1 + 3, the sentence said twice.
      {"a sentence said twice not read as two later ones over sentences left out, the end open",
       order_slots({"p", "q", "r", "s", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l",
                    "z", "y", "x", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "a",
                    "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "z", "w", "x"}),
       sentence_ends_after({3, 15, 18, 30, 42, 45}, 46),
       {"p", "q", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "a",
        "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "z", "y", "x"},
       cut_then_said_twice(),
       cut_then_said_twice_spans(),
       {{14, 26}},
       LatticeEnd::kAnyWordEnd},
      // "a .. h. z y. v. u. a .. h. z y. t." heard the first sentence twice,
      // then z, the end open. Read as the fifth sentence, "z y.", "v." and
      // "u." left out (1 + 1 + 1 edits), then z, it costs 3 edits and leaves
      // 1 + 1 to the text not reached: 5; said again (no edit, order 1),
      // then z of "z y.", it leaves 1 + 1 + 1 + 2 + 1 + 1: 7. Nothing after
      // the jump is a slip, but it leaves out three sentence ends: weighed
      // again with the text not reached charged only up to the end of "v."
      // (the sentence after the one where the cheapest path with all text
      // after its end free stops), said again costs 2 and the jump 3; the
      // path said again reads the heard phones with no more slips, so it is
      // taken.
      {"a sentence said twice not read as a later one over three sentences left out, the end open",
       order_slots({"a", "b", "c", "d", "e", "f", "g", "h", "z", "y", "v", "u",
                    "a", "b", "c", "d", "e", "f", "g", "h", "z", "y", "t"}),
       sentence_ends_after({7, 9, 10, 11, 19, 21, 22}, 23),
       {"a", "b", "c", "d", "e", "f", "g", "h", "a", "b", "c", "d", "e", "f", "g", "h", "z"},
       said_twice_then_begun(),
       said_twice_then_begun_spans(),
       {{8, 16}},
       LatticeEnd::kAnyWordEnd},
      // "a b c d. e .. l. m .. t. x y." heard a b c d x, the end open. Read
      // as the fourth sentence's x, the second and third left out (2 + 2
      // edits), it leaves "y" to the text not reached (1): 5; with x beside
      // the text (1), it leaves 2 + 2 + 1: 6. But a jump over two sentence
      // ends or more to a word the path reads alone of its sentence is
      // weighed again with the text not reached charged only up to the end
      // of the sentence after the one where the cheapest path with all text
      // after its end free stops (the first): x beside the text costs 1 + 2,
      // the jump 4. One word heard does not show the reading went on there.
      {"a word read alone after two sentences left out stays beside the text, the end open",
       order_slots({"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k",
                    "l", "m", "n", "o", "p", "q", "r", "s", "t", "x", "y"}),
       sentence_ends_after({3, 11, 19, 21}, 22),
       {"a", "b", "c", "d", "x"},
       read_then_beside(1, 18),
       read_then_beside_spans(1, 18),
       {},
       LatticeEnd::kAnyWordEnd},
      // The same text and a fifth sentence "u v.", heard a b c d x u: x read
      // alone of the fourth sentence (after two left out, 4 edits, "y" left
      // out, 1) before u of the fifth costs 5 and leaves "v" (1): 6; both
      // beside the text (2), 2 + 2 + 1 + 1: 8. Weighed again as above: 2 + 2
      // beside the text, 5 for the jump.
      {"a word read alone of its sentence between sentences left out stays beside the text, the end open",
       order_slots({"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l",
                    "m", "n", "o", "p", "q", "r", "s", "t", "x", "y", "u", "v"}),
       sentence_ends_after({3, 11, 19, 21, 23}, 24),
       {"a", "b", "c", "d", "x", "u"},
       read_then_beside(2, 20),
       read_then_beside_spans(2, 20),
       {},
       LatticeEnd::kAnyWordEnd},
      // "ab cd ef gh. ij kl mn op. gh qr st uv." heard a .. h q r s t, the
      // end open. The first sentence read whole, the second left out (2
      // edits) and the third begun at its second word ("g h" left out, 2)
      // ties in edits with the first cut before "gh" (a partial pass costs
      // a sentence cut as the sentence left out, 2) and the second left out
      // (2), and in order (1 + 2 against 2 + 1). A reading resumed inside a
      // sentence costs one more with an open end: the final pass, where the
      // cut costs only what it leaves out, takes the cut, and a sentence is
      // seldom begun at its second word.
      {"a sentence cut before a word the next sentence read begins with, the end open",
       {{{"a", "b"}},
        {{"c", "d"}},
        {{"e", "f"}},
        {{"g", "h"}},
        {{"i", "j"}},
        {{"k", "l"}},
        {{"m", "n"}},
        {{"o", "p"}},
        {{"g", "h"}},
        {{"q", "r"}},
        {{"s", "t"}},
        {{"u", "v"}}},
       sentence_ends_after({3, 7, 11}, 12),
       {"a", "b", "c", "d", "e", "f", "g", "h", "q", "r", "s", "t"},
       {N, N, N, N, N, N, D, D, D, D, D, D, D, D, D, D, N, N, N, N, N, N, D, D},
       {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {8, 9}, {10, 11}, {12, 13}, {14, 15}, {16, 17}, {18, 19}, {20, 21}, {22, 23}},
       {},
       LatticeEnd::kAnyWordEnd},
      // "w q ta s. h." heard w q t: ta heard right on half its phones is
      // shown under way.
      {"a word heard in part on half its phones shown, the end open",
       {{{"w"}}, {{"q"}}, {{"t", "a"}}, {{"s"}}, {{"h"}}},
       {false, false, false, true, true},
       {"w", "q", "t"},
       {N, N, N, D, D, D},
       {{0, 0}, {1, 1}, {2, 3}, {4, 4}, {5, 5}},
       {},
       LatticeEnd::kAnyWordEnd},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Aligner a("en-US", nullptr, nullptr, nullptr);
    ReadingOrder order;
    order.sentence_ends = c.sentence_ends;
    const Result r = align_read_aloud(a, make_lattice(c.slots), c.hyp, order, c.end);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.types, c.types);
    EXPECT_EQ(r.spans, c.spans);
    EXPECT_EQ(order.repeats, c.repeats);
  }
}

// A word left out shows the reading the same word was heard as: "the dog.
// the dog." heard dh iy d ao g (the second reading of "the"); the second
// sentence, left out, shows dh iy too (it went along the first reading).
TEST(LatticeAlignment, AWordLeftOutShowsTheReadingItWasHeardAs) {
  const Alternatives the = {{"dh", "ax"}, {"dh", "iy"}};
  const Lattice l = make_lattice({the, {{"d", "ao", "g"}}, the, {{"d", "ao", "g"}}});
  const Aligner a("en-US", nullptr, nullptr, nullptr);
  ReadingOrder order;
  order.sentence_ends = {false, true, false, true};
  const Result r = align_read_aloud(a, l, {"dh", "iy", "d", "ao", "g"}, order);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.ref, (Strings{"dh", "iy", "d", "ao", "g", "dh", "iy", "d", "ao", "g"}));
  EXPECT_EQ(r.types, (Types{N, N, N, N, N, D, D, D, D, D}));
  EXPECT_EQ(r.spans, (Spans{{0, 1}, {2, 4}, {5, 6}, {7, 9}}));
}

// The least edit cost over the lattice, one phone at a time (a match 0, a
// similar pair 1, any other replacement 2, a deletion or an insertion 1).
uint64_t least_edit_cost(const Lattice& l, const Strings& hyp) {
  const size_t n = l.ref_phones.size(), m = hyp.size();
  const uint64_t kFar = 1u << 30;
  std::vector<std::vector<uint64_t>> d(n + 1, std::vector<uint64_t>(m + 1, kFar));
  for (size_t c = 0; c <= m; ++c) d[0][c] = c;
  for (size_t r = 1; r <= n; ++r) {
    for (size_t c = 0; c <= m; ++c) {
      for (uint64_t v : l.predecessors[r - 1]) {
        d[r][c] = std::min(d[r][c], d[v - 1][c] + 1);
        if (c == 0) continue;
        const bool same =
            Aligner::erase_tone_not_recite(l.ref_phones[r - 1]) == Aligner::erase_tone_not_recite(hyp[c - 1]);
        d[r][c] = std::min(d[r][c], d[v - 1][c - 1] + (same ? 0 : 2));
      }
      if (c > 0) d[r][c] = std::min(d[r][c], d[r][c - 1] + 1);
    }
  }
  uint64_t best = kFar;
  for (uint64_t v : l.predecessors[n]) best = std::min(best, d[v - 1][m]);
  return best;
}

uint64_t path_cost(const Types& types) {
  uint64_t c = 0;
  for (pev::ErrType t : types) c += t == pev::kErrReplace ? 2 : t == pev::kErrNormal ? 0 : 1;
  return c;
}

// Whatever the language, the path is one of least edit cost (the tie rules
// of a traceback used to leave it: a Mandarin text of repeated sentences
// read two, left out two came out at 66 edits where reading in order costs
// 48).
TEST(LatticeAlignment, PathsAreOfLeastEditCost) {
  std::mt19937 rng(11);
  const Strings alphabet = {"a1", "a2", "b", "c", "d"};
  for (const char* lang : {"en-US", "zh-cmn-Hans-CN"}) {
    const Aligner a(lang, nullptr, nullptr, nullptr);
    for (int trial = 0; trial < 300; ++trial) {
      std::vector<Alternatives> slots(1 + rng() % 6);
      for (Alternatives& slot : slots) {
        slot.resize(1 + rng() % 2);
        for (auto& alt : slot) {
          alt.resize(1 + rng() % 3);
          for (auto& ph : alt) ph = alphabet[rng() % alphabet.size()];
        }
      }
      Strings hyp(1 + rng() % 9);
      for (auto& ph : hyp) ph = alphabet[rng() % alphabet.size()];
      const Lattice l = make_lattice(slots);
      const Result r = align(a, l, hyp);
      ASSERT_EQ(r.rc, 0);
      EXPECT_EQ(path_cost(r.types), least_edit_cost(l, hyp)) << lang << " trial " << trial;
    }
  }
  // The text that came out at 66 edits: twelve sentences of four
  // characters, read two, left out two.
  const std::map<std::string, Strings> syllable = {
      {"他", {"t", "a1"}},  {"去", {"q", "v4"}},  {"上", {"sh", "ang4"}}, {"学", {"x", "ve2"}}, {"我", {"w", "o3"}},
      {"吃", {"ch", "i1"}}, {"饭", {"f", "an4"}}, {"们", {"m", "en0"}},   {"看", {"k", "an4"}}, {"书", {"sh", "u1"}}};
  const Strings sentences = {"我去看书", "我们上学", "他们吃饭", "我们上学", "我们上学", "我们看书",
                             "我们看书", "我去吃饭", "他去上学", "他去上学", "他去看书", "他去上学"};
  std::vector<Alternatives> slots;
  Strings hyp;
  Types types;
  for (size_t s = 0; s < sentences.size(); ++s) {
    for (size_t at = 0; at < sentences[s].size(); at += 3) {
      const Strings& phones = syllable.at(sentences[s].substr(at, 3));
      slots.push_back({phones});
      const bool read = s % 4 < 2;
      if (read) hyp.insert(hyp.end(), phones.begin(), phones.end());
      types.insert(types.end(), phones.size(), read ? N : D);
    }
  }
  const Aligner zh("zh-cmn-Hans-CN", nullptr, nullptr, nullptr);
  const Lattice l = make_lattice(slots);
  const Result plain = align(zh, l, hyp);
  EXPECT_EQ(path_cost(plain.types), 48u);
  ReadingOrder order;
  for (size_t k = 0; k < slots.size(); ++k) order.sentence_ends.push_back(k % 4 == 3);
  const Result read_aloud = align_read_aloud(zh, l, hyp, order);
  EXPECT_EQ(read_aloud.types, types);
}

// A grid kept between open-end alignments of one text (as a partial pass
// keeps it for the finished segments' phones) gives what a fresh fill
// gives: random texts of words of several readings, one word of twenty
// readings (a slot after it has more predecessors than a step byte names),
// heard as read with sentences left out, said again and slipped; the heard
// phones of the finished segments stay while those after them grow, are
// heard again otherwise, or the earlier ones change, and the text moves on.
TEST(LatticeAlignment, AKeptGridAlignsAsAFreshFill) {
  std::mt19937 rng(5);
  const Strings alphabet = {"a", "b", "c", "d", "e", "f", "g"};
  const SimilarPhoneTable table = {{"a", {{{"e", 0.8f}}}}, {"c", {{{"g", 0.7f}}}}};
  const Aligner a("en-US", nullptr, &table, nullptr);
  Alternatives many;
  for (size_t i = 0; i < 20; ++i) many.push_back({alphabet[i % 7], alphabet[i / 7 + 4]});
  const auto random_word = [&]() {
    if (rng() % 10 == 0) return many;
    Alternatives w(1 + rng() % 2);
    for (auto& reading : w) {
      reading.resize(1 + rng() % 3);
      for (auto& ph : reading) ph = alphabet[rng() % alphabet.size()];
    }
    return w;
  };
  size_t checked = 0, resumed_alike = 0;
  AlignmentGrid grid;  // kept from text to text
  for (int trial = 0; trial < 40; ++trial) {
    // Sentences of 2 to 4 words, some of them the same sentence.
    std::vector<std::vector<Alternatives>> sentences(4 + rng() % 5);
    for (size_t s = 0; s < sentences.size(); ++s) {
      if (s > 0 && rng() % 3 == 0) {
        sentences[s] = sentences[rng() % s];
        continue;
      }
      sentences[s].resize(2 + rng() % 3);
      for (Alternatives& w : sentences[s]) w = random_word();
    }
    std::vector<Alternatives> slots;
    ReadingOrder kept_order;
    for (const auto& sentence : sentences) {
      for (size_t k = 0; k < sentence.size(); ++k) {
        slots.push_back(sentence[k]);
        kept_order.sentence_ends.push_back(k + 1 == sentence.size());
      }
    }
    // Heard: each sentence read (a phone slipped now and then), left out or
    // said twice.
    Strings heard;
    for (const auto& sentence : sentences) {
      const unsigned how = rng() % 6;
      for (int times = how == 0 ? 0 : how == 1 ? 2 : 1; times > 0; --times) {
        for (const Alternatives& w : sentence) {
          // The word of many readings said as its last reading now and then.
          const size_t reading = w.size() == many.size() && rng() % 2 == 0 ? w.size() - 1 : rng() % w.size();
          for (const auto& ph : w[reading]) heard.push_back(rng() % 12 == 0 ? alphabet[rng() % 7] : ph);
        }
      }
    }
    if (heard.size() < 4) continue;
    const Lattice l = make_lattice(slots);
    kept_order.grid = &grid;
    kept_order.said_before = trial % 3 == 0 ? Strings{"b", "c", "d"} : Strings{};
    kept_order.earlier_heard = 1 + rng() % (heard.size() / 2);
    Strings hyp(heard.begin(), heard.begin() + static_cast<std::ptrdiff_t>(kept_order.earlier_heard));
    for (size_t pass = 0; pass < 24; ++pass) {
      const unsigned change = rng() % 8;
      if (change == 0 && hyp.size() > kept_order.earlier_heard) {
        hyp.back() = alphabet[rng() % 7];  // the last phone heard again otherwise
      } else if (change == 1) {
        hyp[rng() % kept_order.earlier_heard] = alphabet[rng() % 7];  // the earlier ones differ
      } else if (hyp.size() < heard.size()) {
        hyp.push_back(heard[hyp.size()]);
      }
      ReadingOrder fresh_order;
      fresh_order.sentence_ends = kept_order.sentence_ends;
      fresh_order.said_before = kept_order.said_before;
      fresh_order.earlier_heard = kept_order.earlier_heard;
      const Result fresh = align_read_aloud(a, l, hyp, fresh_order, LatticeEnd::kAnyWordEnd);
      const bool was_valid = grid.valid;
      const Result kept = align_read_aloud(a, l, hyp, kept_order, LatticeEnd::kAnyWordEnd);
      SCOPED_TRACE("trial " + std::to_string(trial) + " pass " + std::to_string(pass));
      ASSERT_EQ(kept.rc, 0);
      EXPECT_EQ(kept.ref, fresh.ref);
      EXPECT_EQ(kept.hyp, fresh.hyp);
      EXPECT_EQ(kept.types, fresh.types);
      EXPECT_EQ(kept.spans, fresh.spans);
      EXPECT_EQ(kept_order.repeats, fresh_order.repeats);
      EXPECT_TRUE(grid.valid);
      ++checked;
      resumed_alike += was_valid ? 1 : 0;
    }
  }
  EXPECT_GT(checked, 600u);
  EXPECT_GT(resumed_alike, 400u);  // most calls resumed a grid
}
}  // namespace
}  // namespace d2azer

// Word error types from phone counts (every row of the three rule tables)
// and the split of inserted words.
#include <gtest/gtest.h>

#include "recogniser/mapping/rules.h"
#include "recogniser/mapping/tests/records.h"

namespace d2azer {
namespace {

using mapping::PhoneCounts;
using mapping::Phones;
using testing_mapping::ph;
using testing_mapping::word;

constexpr int N = pev::kErrNormal, I = pev::kErrInsert, D = pev::kErrDelete, R = pev::kErrReplace;

// Phones of the given types and the counts they make.
Phones phones_of_types(const std::vector<int>& types) {
  Phones out;
  for (int t : types) out.push_back(ph("a", t == D ? "***" : "a", t));
  return out;
}

PhoneCounts count(const Phones& phones, uint64_t sum = 0) {
  PhoneCounts c;
  for (const auto& p : phones) {
    c.normal += p.err_type == N;
    c.replaced += p.err_type == R;
    c.deleted += p.err_type == D;
    c.inserted += p.err_type == I;
  }
  c.met = c.normal + c.replaced + c.deleted;
  c.sum = sum;
  return c;
}

struct ZhCase {
  const char* name;
  std::vector<int> phones;  // types of the word's phones in order
  size_t index;
  int previous;
  int expected;
};

// Rows of the Mandarin and Japanese table, first match wins.
TEST(WordRules, MandarinAndJapaneseTable) {
  const ZhCase cases[] = {
      {"normal and replaced", {N, R}, 1, N, R},
      {"all normal", {N, N}, 1, N, N},
      {"one replaced after a deleted word", {R}, 1, D, D},
      {"one replaced after a normal word", {R}, 1, N, R},
      {"one replaced, first word", {R}, 0, D, R},
      {"two replaced after a deleted word", {R, R}, 1, D, R},
      {"nothing normal, one deleted", {D, R}, 1, N, D},
      {"nothing normal, only inserted", {I}, 1, N, D},
      {"normal and deleted", {N, D}, 1, N, R},
      {"insertion inside the heard run", {N, I, N}, 1, N, R},
      {"insertion before the heard run", {I, N, N}, 1, N, N},
      {"insertion after a normal and replaced run", {N, R, I}, 1, N, N},
  };
  for (const ZhCase& c : cases) {
    const Phones p = phones_of_types(c.phones);
    EXPECT_EQ(mapping::zh_word_type(count(p), p, c.index, c.previous), c.expected) << c.name;
  }
}

struct EnCase {
  const char* name;
  std::vector<int> phones;
  uint64_t sum;
  size_t index;
  int previous;
  size_t word_count;
  int expected;
};

// Rows of the English table. The previous-word rule turns a word deleted
// when the word before was deleted and its inner insertions are many:
// O < 3 x (I - leading - trailing).
// Tone shares as whole percents: the first four truncated, the fifth what
// they leave (20.9, 30.9, 10.9, 5.9 give 20, 30, 10, 5, 35). Without any
// share (a final that is no unit) there is no tone: all five 0, not tone 4
// at 100.
TEST(WordRules, TonePercents) {
  const struct {
    const char* name;
    float shares[5];
    int out[5];
  } cases[] = {
      {"truncated, the fifth takes the rest", {20.9f, 30.9f, 10.9f, 5.9f, 31.4f}, {20, 30, 10, 5, 35}},
      {"no evidence", {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
      {"tone 4 heard", {0, 0, 0, 0, 100}, {0, 0, 0, 0, 100}},
      {"small shares before tone 4", {0.4f, 0.3f, 0.2f, 0.1f, 99.0f}, {0, 0, 0, 0, 100}},
  };
  for (const auto& c : cases) {
    int out[5] = {-7, -7, -7, -7, -7};
    mapping::tone_percents(c.shares, out);
    EXPECT_EQ(std::vector<int>(out, out + 5), std::vector<int>(c.out, c.out + 5)) << c.name;
  }
}

TEST(WordRules, EnglishTable) {
  const EnCase cases[] = {
      {"two reference phones, one normal", {N, D}, 0, 1, D, 5, N},
      {"two reference phones, none normal", {R, D}, 0, 1, N, 5, D},
      {"normal at least replaced, after normal", {N, N, R}, 0, 1, N, 5, N},
      {"previous deleted, one inner insertion (3 < 3 fails)", {N, I, N, R}, 0, 1, D, 5, N},
      {"previous deleted, two inner insertions (3 < 6)", {N, I, N, I, R}, 0, 1, D, 5, D},
      {"previous deleted, insertions at both ends only", {I, N, N, R, I}, 0, 1, D, 5, N},
      {"previous deleted but first word", {N, I, N, I, R}, 0, 0, D, 5, N},
      {"fewer normal than replaced, short list", {N, R, R}, 0, 1, N, 2, N},
      {"fewer normal than replaced, long list", {N, R, R}, 0, 1, N, 3, D},
      {"one-phone word replaced outside phoneme mode (sum 1)", {R}, 1, 1, N, 5, N},
      {"one-phone word replaced in phoneme mode (sum 0)", {R}, 0, 1, N, 5, D},
      {"nothing normal, deleted", {D}, 0, 1, N, 5, D},
      {"nothing normal, replaced and inserted", {R, I}, 1, 1, N, 5, D},
      {"no replaced, deletions above twice the normal", {N, D, D, D}, 0, 1, N, 5, D},
      {"no replaced, deletions up to twice the normal", {N, N, D, D}, 0, 1, N, 5, N},
      {"all three, normal covers the rest", {N, N, N, R, D}, 0, 1, N, 5, N},
      {"all three, normal below the deleted", {N, R, D, D}, 0, 1, N, 5, D},
      {"all three, between, short list", {N, N, R, D, D}, 0, 1, N, 2, N},
      {"all three, between, long list", {N, N, R, D, D}, 0, 1, N, 3, D},
  };
  for (const EnCase& c : cases) {
    const Phones p = phones_of_types(c.phones);
    EXPECT_EQ(mapping::en_word_type(count(p, c.sum), p, c.index, c.previous, c.word_count), c.expected) << c.name;
  }
}

TEST(WordRules, ElectiveTable) {
  struct Case {
    const char* name;
    std::vector<int> phones;
    int expected;
    bool label_moved;
  };
  const Case cases[] = {
      {"a deleted phone", {N, D}, D, true}, {"nothing counted", {}, D, true}, {"normal and inserted", {N, I}, N, false},
      {"only inserted", {I, I}, I, false},  {"only replaced", {R}, R, false},
  };
  for (const Case& c : cases) {
    pev::WordInfo w = word("ni", phones_of_types(c.phones));
    mapping::apply_elective_type(w, count(mapping::phones_of(w)));
    EXPECT_EQ(w.err_type, c.expected) << c.name;
    EXPECT_EQ(w.label, c.label_moved ? "***" : "ni") << c.name;
    EXPECT_EQ(w.raw_label, c.label_moved ? "ni" : "") << c.name;
  }
}

// Three words whose middle one was judged inserted become four: the
// recognised material as an inserted word, then a deleted word carrying the
// reference.
TEST(WordRules, InsertedWordSplitsIntoInsertedAndDeleted) {
  pev::WordInfo middle = word("cat", {ph("k", "k", N, -0.5f), ph("***", "s", I, -1.0f), ph("t", "***", D)}, I);
  middle.ref_label = "Cat,";
  middle.tone.reference = 1;
  middle.sent_end = true;
  middle.answer_end = true;
  std::vector<pev::WordInfo> words = {word("a", {ph("ax", "ax")}), middle, word("dog", {ph("d", "d")})};
  mapping::split_inserted_words(words, 0);

  ASSERT_EQ(words.size(), 4u);
  EXPECT_EQ(testing_mapping::types_of(words), (std::vector<int>{N, I, D, N}));
  const pev::WordInfo& heard = words[1];
  EXPECT_EQ(heard.ref_label, "***");
  EXPECT_FALSE(heard.sent_end);
  EXPECT_FALSE(heard.answer_end);
  EXPECT_EQ(testing_mapping::phone_types(heard), (std::vector<int>{I, I, I}));
  for (const auto& p : mapping::phones_of(heard)) {
    EXPECT_EQ(p.ref_label, "***");
    EXPECT_FLOAT_EQ(p.gwpp_, -10.0f);
  }
  const pev::WordInfo& reference = words[2];
  EXPECT_EQ(reference.label, "***");
  EXPECT_EQ(reference.ref_label, "Cat,");
  EXPECT_EQ(reference.tone.reference, 1);
  EXPECT_TRUE(reference.sent_end);
  EXPECT_TRUE(reference.answer_end);
  // One deleted phone per normal, replaced or deleted phone of the word, its
  // recognised label kept as the base label.
  EXPECT_EQ(testing_mapping::phone_types(reference), (std::vector<int>{D, D}));
  EXPECT_EQ(testing_mapping::phone_refs(reference), (std::vector<std::string>{"k", "t"}));
  EXPECT_EQ(mapping::phones_of(reference)[0].raw_label, "k");
  EXPECT_EQ(mapping::phones_of(reference)[1].raw_label, "***");
}

TEST(WordRules, SplitStartsAtTheGivenWord) {
  std::vector<pev::WordInfo> words = {word("a", {ph("ax", "ax")}, I), word("b", {ph("b", "b")}, I)};
  mapping::split_inserted_words(words, 1);
  EXPECT_EQ(testing_mapping::types_of(words), (std::vector<int>{I, I, D}));
}

// Phones heard before a word's first or after its last reference phone
// leave its list; insertions between its reference phones stay.
TEST(WordRules, OuterInsertionsLeaveTheWord) {
  struct Case {
    const char* name;
    std::vector<int> phones;
    std::vector<int> kept;
  };
  const Case cases[] = {
      {"an extra word after it", {N, N, I, I, I}, {N, N}},
      {"an extra word before it", {I, I, N, D}, {N, D}},
      {"both sides", {I, N, R, N, I}, {N, R, N}},
      {"an insertion inside stays", {N, I, N}, {N, I, N}},
      {"inside and outside", {I, N, I, N, I}, {N, I, N}},
      {"nothing but insertions: kept", {I, I}, {I, I}},
      {"no insertion", {N, D, R}, {N, D, R}},
      {"no phones", {}, {}},
  };
  for (const Case& c : cases) {
    Phones phones = phones_of_types(c.phones);
    mapping::drop_outer_insertions(phones);
    std::vector<int> kept;
    for (const auto& p : phones) kept.push_back(p.err_type);
    EXPECT_EQ(kept, c.kept) << c.name;
  }
}

}  // namespace
}  // namespace d2azer

// Where a skipped stretch of the text is placed among alignments of equal
// cost: the phone alignment.
#include <gtest/gtest.h>

#include "recogniser/mapping/skips.h"

namespace d2azer {
namespace {

using mapping::Alignment;
using Strings = std::vector<std::string>;

// An alignment written word by word: each word its positions, each
// position "ref/heard" (heard "-": deleted; ref "+": inserted).
Alignment aligned(const std::vector<Strings>& words) {
  // Each word needs at least one position, since an empty one would get a span that ends before it
  // starts. Spans hold the first and last index, both inclusive: {"a/a"}, {"b/b", "c/c"} gives
  // (0,0) and (1,2).
  Alignment a;
  for (const Strings& w : words) {
    const uint64_t first = a.types.size();
    for (const std::string& p : w) {
      const size_t slash = p.find('/');
      // The slash is required. Without it npos + 1 wraps to 0, both halves become the whole
      // string, and the position counts as correctly heard.
      const std::string ref = p.substr(0, slash), heard = p.substr(slash + 1);
      a.ref.push_back(ref == "+" ? "" : ref);
      a.hyp.push_back(heard == "-" ? "" : heard);
      // The order of the tests matters: "+" and "-" are markers and must be handled before the two
      // sides are compared as phones. So "+/x" is an insertion with an empty reference, "b/-" a
      // deletion with nothing heard, and "b/x" a replacement.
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
    // One flag per word, not per phone, set on the last word of a sentence.
    std::vector<bool> sentence_end;
    std::vector<Strings> expected;
  };
  // Sentences "a b-c." "d b-c." "e" with "a b c e" heard.
  const std::vector<bool> ends = {false, true, false, true, false};
  // Three deletions are needed wherever "b c" is placed, so cost alone cannot decide. This
  // placement leaves the whole middle sentence skipped instead of breaking two sentences.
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
    // The placement edits its argument, so each case works on a freshly built alignment and the
    // expected one is built separately.
    Alignment a = aligned(c.words);
    const Alignment want = aligned(c.expected);
    mapping::place_skipped_phones(a, c.sentence_end);
    EXPECT_EQ(a.hyp, want.hyp) << c.name;
    EXPECT_EQ(a.types, want.types) << c.name;
    // Only what was heard and the error types may move between positions. The reference phones and
    // word spans are the same before and after in each case, so a change here means the text
    // itself was disturbed.
    EXPECT_EQ(a.ref, want.ref) << c.name;
    EXPECT_EQ(a.spans, want.spans) << c.name;
  }
}

}  // namespace
}  // namespace d2azer

#include "ngram/ngram.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

using lm::ngram::Model;
using lm::ngram::State;

// Trigram model whose scores below are worked out by hand.
const char kArpa[] =
    "\\data\\\n"
    "ngram 1=5\n"
    "ngram 2=4\n"
    "ngram 3=2\n"
    "\n"
    "\\1-grams:\n"
    "-1.0\t<unk>\t0\n"
    "-0.5\t<s>\t-0.3\n"
    "-0.7\t</s>\n"
    "-0.6\ta\t-0.2\n"
    "-0.8\tb\t-0.4\n"
    "\n"
    "\\2-grams:\n"
    "-0.3\t<s> a\t-0.1\n"
    "-0.4\ta b\t-0.25\n"
    "-0.2\tb </s>\n"
    "-0.9\ta a\n"
    "\n"
    "\\3-grams:\n"
    "-0.05\t<s> a b\n"
    "-0.15\ta b </s>\n"
    "\n"
    "\\end\\\n";

std::string write_file(const std::string& name, const std::string& content) {
  const std::string path = ::testing::TempDir() + name;
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::unique_ptr<Model> load(const std::string& path) {
  std::unique_ptr<Model> m;
  std::string err;
  EXPECT_EQ(Model::open(path, m, &err), pev::kOk) << err;
  return m;
}

// State holding the given words, most recent first.
State state_of(const Model& m, std::initializer_list<const char*> recent_first) {
  State s;
  for (const char* w : recent_first) s.words[s.length++] = m.GetVocabulary().Index(w);
  return s;
}

class NgramScores : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    const std::string arpa = write_file("tiny.arpa", kArpa);
    if (!GetParam()) {
      model_ = load(arpa);
      return;
    }
    auto text = load(arpa);
    const std::string bin = ::testing::TempDir() + "tiny.bin";
    ASSERT_EQ(text->write_binary(bin), 0);
    model_ = load(bin);
  }
  std::unique_ptr<Model> model_;
};

TEST_P(NgramScores, HandComputedBackOff) {
  const Model& m = *model_;
  ASSERT_EQ(m.Order(), 3);
  const struct {
    std::initializer_list<const char*> context;  // most recent first
    const char* word;
    float prob;
    int matched;
  } cases[] = {
      {{"<s>"}, "a", -0.3f, 2},                       // bigram found
      {{"a", "<s>"}, "b", -0.05f, 3},                 // trigram found
      {{"b", "a"}, "</s>", -0.15f, 3},                // trigram found
      {{"b", "a"}, "a", -0.6f - 0.4f - 0.25f, 1},     // backs off through two orders
      {{"a", "<s>"}, "zzz", -1.0f - 0.2f - 0.1f, 1},  // unknown word scores as <unk>
      {{"a"}, "</s>", -0.7f - 0.2f, 1},               // end of sentence backs off
      {{"a", "b"}, "b", -0.4f, 2},                    // missing back-off weight counts as 0
      {{}, "b", -0.8f, 1},                            // no context
  };
  for (const auto& c : cases) {
    const State in = state_of(m, c.context);
    State out;
    const auto r = m.FullScore(in, m.GetVocabulary().Index(c.word), out);
    EXPECT_NEAR(r.prob, c.prob, 1e-6) << c.word;
    EXPECT_EQ(r.ngram_length, c.matched) << c.word;
    // The next context starts with the word and keeps at most the matched
    // length (capped at order - 1).
    EXPECT_EQ(out.length, std::min(c.matched, 2)) << c.word;
    EXPECT_EQ(out.words[0], m.GetVocabulary().Index(c.word));
  }
}

TEST_P(NgramScores, SentenceFromBeginState) {
  const Model& m = *model_;
  const auto& v = m.GetVocabulary();
  State s = m.BeginSentenceState(), next;
  float total = 0.0f;
  for (const char* w : {"a", "b"}) {
    total += m.FullScore(s, v.Index(w), next).prob;
    s = next;
  }
  total += m.FullScore(s, v.EndSentence(), next).prob;
  EXPECT_NEAR(total, -0.3f - 0.05f - 0.15f, 1e-6);
}

// Whole sentences scored from the states FullScore hands on, so a state
// that keeps the wrong words or drops a usable context shows up as a wrong
// total. Each step is worked out by hand from kArpa.
TEST_P(NgramScores, HandComputedSentencesThroughTheStates) {
  const Model& m = *model_;
  const auto& v = m.GetVocabulary();
  const struct {
    const char* name;
    std::vector<const char*> words;  // "</s>" ends the sentence
    std::vector<float> steps;
    std::vector<int> matched;
  } cases[] = {
      // <s> a: bigram. a after (<s> a): no trigram, bigram "a a" -0.9 plus
      // the back-off of "<s> a" -0.1. b after (a a): bigram "a b", "a a" has
      // no back-off weight. </s> after (a b): trigram "a b </s>".
      {"two contexts kept", {"a", "a", "b", "</s>"}, {-0.3f, -0.9f - 0.1f, -0.4f, -0.15f}, {2, 2, 2, 3}},
      // The unknown word backs off from <s> (-0.3); after it only the
      // unigram b is left, and <unk> has a zero back-off. "b </s>" is a
      // bigram.
      {"unknown word in the middle", {"zzz", "b", "</s>"}, {-1.0f - 0.3f, -0.8f, -0.2f}, {1, 1, 2}},
      // b after <s>: unigram plus bo(<s>). a after (b): unigram plus bo(b).
      // </s> after (a): unigram plus bo(a); the older "b" is no longer part
      // of the context because "b a" is no bigram.
      {"back-off at every step", {"b", "a", "</s>"}, {-0.8f - 0.3f, -0.6f - 0.4f, -0.7f - 0.2f}, {1, 1, 1}},
  };
  for (const auto& c : cases) {
    State s = m.BeginSentenceState(), next;
    for (size_t i = 0; i < c.words.size(); ++i) {
      const auto r = m.FullScore(s, v.Index(c.words[i]), next);
      EXPECT_NEAR(r.prob, c.steps[i], 1e-6) << c.name << " step " << i;
      EXPECT_EQ(r.ngram_length, c.matched[i]) << c.name << " step " << i;
      s = next;
    }
  }
}

// The state after a word names the word first, then the words before it
// that still form a known context, most recent first.
TEST_P(NgramScores, StateWordsAfterAMatch) {
  const Model& m = *model_;
  const auto& v = m.GetVocabulary();
  State out;
  m.FullScore(state_of(m, {"<s>"}), v.Index("a"), out);
  EXPECT_EQ(out, state_of(m, {"a", "<s>"}));
  m.FullScore(state_of(m, {"a", "<s>"}), v.Index("b"), out);
  EXPECT_EQ(out, state_of(m, {"b", "a"}));  // order 3 keeps two words
  m.FullScore(state_of(m, {"b", "a"}), v.Index("a"), out);
  EXPECT_EQ(out, state_of(m, {"a"}));
  EXPECT_EQ(m.BeginSentenceState(), state_of(m, {"<s>"}));
}

TEST_P(NgramScores, Vocabulary) {
  const auto& v = model_->GetVocabulary();
  EXPECT_EQ(v.NotFound(), v.Index("<unk>"));
  EXPECT_EQ(v.Index("nothing"), v.NotFound());
  EXPECT_EQ(v.Index("A"), v.NotFound());
  EXPECT_NE(v.EndSentence(), v.NotFound());
  EXPECT_EQ(v.Word(v.EndSentence()), "</s>");
  EXPECT_EQ(v.Bound(), 5u);
  // An id beyond the vocabulary is scored as <unk>.
  State out;
  State in;
  EXPECT_NEAR(model_->FullScore(in, 1000, out).prob, -1.0f, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(ArpaAndBinary, NgramScores, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Binary" : "Arpa"; });

TEST(Ngram, BinaryMatchesArpaOnEveryContext) {
  auto text = load(write_file("every.arpa", kArpa));
  const std::string bin = ::testing::TempDir() + "every.bin";
  ASSERT_EQ(text->write_binary(bin), 0);
  auto binary = load(bin);
  const lm::ngram::WordIndex n = text->GetVocabulary().Bound();
  ASSERT_EQ(binary->GetVocabulary().Bound(), n);
  for (lm::ngram::WordIndex a = 0; a < n; ++a) {
    for (lm::ngram::WordIndex b = 0; b < n; ++b) {
      for (lm::ngram::WordIndex w = 0; w < n; ++w) {
        State in;
        in.words[0] = a;
        in.words[1] = b;
        in.length = 2;
        State o1, o2;
        const auto r1 = text->FullScore(in, w, o1);
        const auto r2 = binary->FullScore(in, w, o2);
        EXPECT_EQ(r1.prob, r2.prob);
        EXPECT_EQ(o1, o2);
      }
    }
  }
}

TEST(Ngram, MissingUnkIsAdded) {
  const std::string arpa = "\\data\\\nngram 1=2\n\n\\1-grams:\n-0.5\t</s>\n-0.3\tx\n\n\\end\\\n";
  auto m = load(write_file("nounk.arpa", arpa));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->GetVocabulary().Word(0), "<unk>");
  State out;
  EXPECT_NEAR(m->FullScore(State(), m->GetVocabulary().Index("x"), out).prob, -0.3f, 1e-6);
  EXPECT_EQ(m->BeginSentenceState().length, 0);  // unigram model: no context
}

TEST(Ngram, CrlfArpaReadsLikeLf) {
  std::string crlf;
  for (char c : std::string(kArpa)) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  auto m = load(write_file("crlf.arpa", crlf));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->count(3), 2u);
}

TEST(Ngram, BadArpaFilesFailWithCode) {
  const std::string good = kArpa;
  auto edit = [](std::string s, const std::string& from, const std::string& to) {
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  auto replace = [&](const std::string& from, const std::string& to) { return edit(good, from, to); };
  // One more unigram line, declared in the count.
  auto extra_unigram = [&](const std::string& line) {
    return edit(replace("ngram 1=5", "ngram 1=6"), "-0.8\tb\t-0.4\n", "-0.8\tb\t-0.4\n" + line + "\n");
  };
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"no data header", replace("\\data\\", "data")},
      {"no end", replace("\\end\\", "")},
      {"fewer lines than declared", replace("ngram 2=4", "ngram 2=5")},
      {"more lines than declared", replace("ngram 3=2", "ngram 3=1")},
      {"bad probability", replace("-0.4\ta b", "x0.4\ta b")},
      {"unknown word in bigram", replace("-0.2\tb </s>", "-0.2\tq </s>")},
      {"duplicate bigram", replace("-0.9\ta a", "-0.9\ta b")},
      {"duplicate unigram", extra_unigram("-0.9\ta")},
      {"duplicate <unk> unigram", extra_unigram("-2.0\t<unk>")},
      // The binary form could not be read back.
      {"NUL byte in a word", extra_unigram(std::string("-0.9\tz\0z", 8))},
      {"back-off on top order", replace("-0.05\t<s> a b", "-0.05\t<s> a b\t-0.1")},
      {"order gap", replace("ngram 2=4", "ngram 4=4")},
      {"nan", replace("-0.8\tb", "nan\tb")},
      {"truncated text", good.substr(0, good.size() / 2)},
      // Counts far beyond what the file holds must fail, not exhaust memory.
      {"huge bigram count", replace("ngram 2=4", "ngram 2=4000000000")},
      {"huge unigram count", replace("ngram 1=5", "ngram 1=4294967295")},
  };
  for (const auto& c : cases) {
    std::unique_ptr<Model> m;
    EXPECT_EQ(Model::open(write_file("bad.arpa", c.text), m), pev::kErrBadData) << c.name;
    EXPECT_FALSE(m) << c.name;
  }
  std::unique_ptr<Model> m;
  EXPECT_EQ(Model::open(::testing::TempDir() + "no_such_model.arpa", m), pev::kErrFileMissing);
  EXPECT_EQ(Model::open(::testing::TempDir(), m), pev::kErrFileMissing);  // a folder
}

TEST(Ngram, DamagedBinaryFilesFailWithCode) {
  auto text = load(write_file("dmg.arpa", kArpa));
  const std::string bin = ::testing::TempDir() + "dmg.bin";
  ASSERT_EQ(text->write_binary(bin), 0);
  const std::string good = read_all(bin);
  // Every truncation point, and a flipped byte at every position past the
  // magic, must be refused.
  for (size_t cut = 8; cut < good.size(); ++cut) {
    std::unique_ptr<Model> m;
    EXPECT_EQ(Model::open(write_file("cut.bin", good.substr(0, cut)), m), pev::kErrBadData) << cut;
  }
  for (size_t at = 8; at < good.size(); ++at) {
    std::string bad = good;
    bad[at] = static_cast<char>(bad[at] ^ 0x40);
    std::unique_ptr<Model> m;
    EXPECT_EQ(Model::open(write_file("flip.bin", bad), m), pev::kErrBadData) << at;
  }
  std::unique_ptr<Model> m;
  EXPECT_EQ(Model::open(write_file("long.bin", good + "x"), m), pev::kErrBadData);
}

TEST(Ngram, ConcurrentQueriesAgree) {
  auto m = load(write_file("threads.arpa", kArpa));
  const auto& v = m->GetVocabulary();
  const std::vector<lm::ngram::WordIndex> seq = {v.Index("a"), v.Index("b"),    v.Index("a"),
                                                 v.Index("a"), v.EndSentence(), 99};
  auto score = [&] {
    float total = 0.0f;
    State s = m->BeginSentenceState(), next;
    for (auto w : seq) {
      total += m->FullScore(s, w, next).prob;
      s = next;
    }
    return total;
  };
  const float expected = score();
  std::vector<std::thread> threads;
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) mismatches[t] += score() != expected;
    });
  }
  for (auto& t : threads) t.join();
  for (int c : mismatches) EXPECT_EQ(c, 0);
}

}  // namespace

// Partial results of free speech over a long take: the pass that takes over
// what the last pass made of the words that stayed as they were writes, at
// every step, the document a pass over all words writes (a fresh driver's),
// and that document is the one the tree writer makes of the same record.
#include <atomic>
#include <functional>
#include <memory>
#include <utility>

#include "evaluation/tests/fixture.h"

namespace pev {
namespace {

using eval_test::english;
using eval_test::heard_phone;
using eval_test::OtherLanguage;
using eval_test::take;
using eval_test::word_of;
using nlohmann::json;

// A language with scoring tables: English, or Mandarin over the listing
// preprocessor.
struct Language {
  std::function<EvalResources()> eval;
  std::vector<std::pair<std::string, std::vector<std::string>>> words;  // each word and its phones
  std::string full_stop;
};

struct MandarinLanguage {
  MandarinLanguage() : other("zh-cmn-Hans-CN") {
    packet = std::make_unique<PostPacket>(&other.option, nullptr, Logger(), Logger());
  }
  EvalResources eval() {
    EvalResources r = other.eval();
    r.post_packet = packet.get();
    return r;
  }
  OtherLanguage other;
  std::unique_ptr<PostPacket> packet;
};

MandarinLanguage& mandarin() {
  static MandarinLanguage language;
  return language;
}

// Word i of a take: said from 400 ms on, 100 ms a phone and 200 ms between
// words; `gwpp` scores its phones (-1: heard well, -100: heard as nothing).
WordInfo heard_word(const std::string& text, const std::vector<std::string>& phones, int start, float gwpp) {
  std::vector<PhoneInfo> p;
  for (const std::string& ph : phones) {
    p.push_back(heard_phone(ph, ph, start, start + 100, kErrNormal, gwpp));
    start += 100;
  }
  WordInfo w = word_of(text, kErrNormal, p);
  // As the recogniser gives a free-speech word: no token as written; the
  // shown text only once its segment ended.
  w.raw_text.clear();
  w.ref_label = text;
  w.ref_text.clear();
  return w;
}

struct Step {
  std::vector<WordInfo> words;  // the aligned words at this pass
  std::string what;
};

// The passes of a take of `count` words: one more word heard at each pass,
// the open segment's last word heard again differently once, and every
// `segment` words the segment ends (its words get their shown text, the
// last one a sentence end). `tail` words of another kind follow the heard
// words at every pass; `gwpp(i)` scores word i.
std::vector<Step> take_steps(const Language& lang, size_t count, size_t segment, int tail_err,
                             const std::function<float(size_t)>& gwpp) {
  std::vector<Step> steps;
  std::vector<WordInfo> heard;
  size_t open = 0;  // first word of the segment being spoken
  for (size_t i = 0; i < count; ++i) {
    const std::string& text = lang.words[i % lang.words.size()].first;
    const std::vector<std::string>& phones = lang.words[i % lang.words.size()].second;
    const int start = 400 + static_cast<int>(i) * 600;
    heard.push_back(heard_word(text, phones, start, gwpp(i)));
    Step s{heard, "word " + std::to_string(i) + " heard"};
    if (tail_err >= 0)
      s.words.push_back(word_of("***", tail_err, {heard_phone("x", "x", start + 500, start + 550, tail_err)}));
    steps.push_back(s);
    if (i % 5 == 3) {
      // The word is heard again as something else before the segment ends.
      heard.back().label += "x";
      heard.back().syllables[0].phones.back().gwpp_ = -3.0f;
      steps.push_back({heard, "word " + std::to_string(i) + " heard again"});
    }
    if ((i + 1) % segment == 0) {
      for (size_t k = open; k <= i; ++k) heard[k].ref_text = heard[k].label;
      heard.back().ref_text += lang.full_stop;
      heard.back().sent_end = true;
      open = i + 1;
      steps.push_back({heard, "segment ends after word " + std::to_string(i)});
    }
  }
  return steps;
}

// The document of one pass: of a fresh result (written as text) and of a
// result the writer fills as a tree.
json partial_of(Process& p) {
  std::atomic<bool> run{true};
  json result = json::object();
  EXPECT_EQ(p.partialprocess(&run, result, 0), kOk);
  return result;
}

json tree_partial_of(Process& p) {
  std::atomic<bool> run{true};
  json result = {{"tree", true}};
  EXPECT_EQ(p.partialprocess(&run, result, 0), kOk);
  result.erase("tree");
  return result;
}

TEST(FreeSpeechPartials, EveryPassWritesTheDocumentOfAllWords) {
  const Language en{[] { return english().eval(); },
                    {{"hello", {"hh", "ah", "l", "ow"}}, {"world", {"w", "er", "l", "d"}}, {"good", {"g", "uh", "d"}}},
                    "."};
  const Language zh{
      [] { return mandarin().eval(); }, {{"你", {"n", "i3"}}, {"好", {"h", "ao3"}}, {"我", {"w", "o3"}}}, "。"};
  const auto well = [](size_t) { return -1.0f; };
  struct Case {
    const char* name;
    const Language& lang;
    size_t count, segment;
    int tail_err;  // kind of the word after the heard ones; -1 none
    std::function<float(size_t)> gwpp;
  } cases[] = {
      {"English, 48 words in segments of 12", en, 48, 12, -1, well},
      {"English, an unspoken tail", en, 21, 7, kErrDelete, well},
      {"English, an inserted word after the heard ones", en, 21, 7, kErrInsert, well},
      // Words heard as nothing: a segment scored below the unheard mark
      // loses its words only when the whole sentence is.
      {"English, the first segment heard as nothing", en, 32, 8, -1, [](size_t i) { return i < 8 ? -100.0f : -1.0f; }},
      {"English, a later segment heard as nothing", en, 32, 8, -1,
       [](size_t i) { return i >= 16 && i < 24 ? -100.0f : -1.0f; }},
      {"Mandarin, 48 characters in segments of 12", zh, 48, 12, -1, well},
      {"Mandarin, an unspoken tail", zh, 21, 7, kErrDelete, well},
  };
  for (const Case& c : cases) {
    Process growing(c.lang.eval());
    growing.reset(take("freedom"));
    size_t n = 0, written = 0;
    for (const Step& s : take_steps(c.lang, c.count, c.segment, c.tail_err, c.gwpp)) {
      growing.words() = s.words;
      const json got = partial_of(growing);
      written += growing.partial_words_written();
      Process whole(c.lang.eval());
      whole.reset(take("freedom"));
      whole.words() = s.words;
      ASSERT_EQ(got, partial_of(whole)) << c.name << ", " << s.what;
      ASSERT_EQ(got, tree_partial_of(whole)) << c.name << ", " << s.what;
      n = got["wordInfo"].size();
    }
    EXPECT_EQ(n, c.count) << c.name;
    // Each pass wrote the words from the first that changed: about one a
    // pass and a segment's at its end (all words at every pass: about
    // count x count / 2).
    EXPECT_LE(written, 5 * c.count) << c.name;
  }
}

// What a take kept of its words is not the next take's: a take heard the
// same way under another scale writes its own scores.
TEST(FreeSpeechPartials, ANewTakeStartsAfresh) {
  const std::vector<WordInfo> words = {heard_word("hello", {"hh", "ah", "l", "ow"}, 400, -1.0f),
                                       heard_word("world", {"w", "er", "l", "d"}, 1000, -1.0f)};
  TakeConfig halved = take("freedom");
  halved.scale = 50;
  Process p(english().eval());
  p.reset(take("freedom"));
  p.words() = words;
  const json first = partial_of(p);
  p.reset(halved);
  p.words() = words;
  Process fresh(english().eval());
  fresh.reset(halved);
  fresh.words() = words;
  const json second = partial_of(p);
  EXPECT_EQ(second, partial_of(fresh));
  EXPECT_NE(second, first);
}

}  // namespace
}  // namespace pev

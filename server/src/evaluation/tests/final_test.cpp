// The final flow and partial results on words as the result mapping leaves
// them, with the real scorer and writers: length limit, keep-running flag,
// sentence times, the document of every read-aloud mode, answer modes and
// repeat marks.
#include <atomic>
#include <cmath>

#include "evaluation/tests/fixture.h"
#include "recogniser/align/aligner.h"

namespace pev {
namespace {

using eval_test::english;
using eval_test::heard_phone;
using eval_test::OtherLanguage;
using eval_test::take;
using eval_test::word_of;
using nlohmann::json;

std::vector<int16_t> tone(size_t n) {
  std::vector<int16_t> s(n);
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<int16_t>(12000.0 * std::sin(i * 2 * 3.14159265 * 220 / 16000));
  return s;
}

// The words of "the cat sat" heard as they are, times in ms.
std::vector<WordInfo> heard_words() {
  std::vector<WordInfo> w = {
      word_of("the", kErrNormal,
              {heard_phone("dh", "dh", 100, 200, 0, -1.0f), heard_phone("ah", "ah", 200, 300, 0, -1.0f)}),
      word_of("cat", kErrNormal,
              {heard_phone("k", "k", 300, 400, 0, -1.0f), heard_phone("ae", "ae", 400, 500, 0, -1.0f),
               heard_phone("t", "t", 500, 600, 0, -1.0f)}),
      word_of("sat", kErrNormal,
              {heard_phone("s", "s", 600, 700, 0, -1.0f), heard_phone("ae", "ae", 700, 800, 0, -1.0f),
               heard_phone("t", "t", 800, 900, 0, -1.0f)})};
  return w;
}

struct Final {
  int rc = 0;
  json result = json::object();
};

Final run_final(Process& p, size_t samples, bool keep_running = true, RecognitionView view = {}) {
  Final f;
  std::atomic<bool> run{keep_running};
  f.rc = p.postprocess(&run, f.result, tone(samples), samples / 16, 0, "the cat sat", view, false);
  return f;
}

TEST(FinalFlowTest, TooShortAudioIsForced) {
  struct Case {
    size_t samples;
    int rc;
  } cases[] = {{3839, kErrAudioTooShort}, {3840, kOk}};
  for (Case& c : cases) {
    Process p(english().eval());
    p.reset(take("sentence"));
    p.words() = heard_words();
    const Final f = run_final(p, c.samples);
    EXPECT_EQ(f.rc, c.rc) << c.samples;
    ASSERT_TRUE(f.result.contains("wordInfo")) << c.samples;
    EXPECT_TRUE(f.result.contains("audioInfo")) << c.samples;
    const std::string type = f.result["wordInfo"][0]["type"];
    EXPECT_EQ(type == "delete", c.rc != kOk) << c.samples;  // forced: every word unheard
    EXPECT_EQ(f.result["refText"], "the cat sat") << c.samples;
  }
}

TEST(FinalFlowTest, StoppedTakeWritesNothing) {
  Process p(english().eval());
  p.reset(take("sentence"));
  p.words() = heard_words();
  const Final f = run_final(p, 16000, false);
  EXPECT_EQ(f.rc, kOk);
  EXPECT_TRUE(f.result.empty());
}

TEST(FinalFlowTest, SentenceTimesAndText) {
  Process p(english().eval());
  p.reset(take("sentence"));
  p.words() = heard_words();
  run_final(p, 16000);
  const SentInfo& s0 = p.chap_info().sentences[0];
  EXPECT_EQ(s0.start_time, 10);  // frames
  EXPECT_EQ(s0.end_time, 90);
  EXPECT_EQ(s0.wave_time, 1000);
  EXPECT_EQ(s0.label, "the cat sat");
  EXPECT_EQ(s0.ref_label, "the cat sat");
}

// Every read-aloud mode of English gets its document and "audioInfo".
TEST(FinalFlowTest, EveryReadAloudModeWritesItsDocument) {
  struct Case {
    std::string mode;
    const char* key;  // a key the mode's document holds
  } cases[] = {{"word", "wordInfo"},          {"sentence", "wordInfo"}, {"chapter", "sentenceInfo"},
               {"sentencecheck", "wordInfo"}, {"recite", "wordInfo"},   {"freedom", "sentenceInfo"},
               {"wordcheck", "phonemes"},     {"phoneme", "phonemes"},  {"wordspell", "wordInfo"}};
  for (Case& c : cases) {
    Process p(english().eval());
    p.reset(take(c.mode));
    p.words() = heard_words();
    const Final f = run_final(p, 16000);
    EXPECT_EQ(f.rc, kOk) << c.mode;
    EXPECT_TRUE(f.result.contains(c.key)) << c.mode << " " << f.result.dump();
    EXPECT_TRUE(f.result.contains("audioInfo")) << c.mode;
  }
}

TEST(FinalFlowTest, AnswerModesWriteTheirDocuments) {
  const d2azer::Aligner aligner;
  const std::vector<std::string> recognised = {"yes"};
  RecognitionView view{&aligner, &recognised, nullptr};
  struct Case {
    std::string mode;
    json params;
    const char* key;
  } cases[] = {
      {"qa", {{"answer", json::array({{{"text", "yes"}}})}}, "fakePron"},
      {"choice",
       {{"answer", json::array({{{"point", 1}, {"text", "yes"}}, {{"point", 0}, {"text", "no"}}})}},
       "hitAnswer"},
      {"topic", {{"point", json::array({{{"text", "yes"}}})}}, "fakePron"},
      {"elective", {{"answer", json::array({{{"text", "yes"}}})}}, "fakePron"},
  };
  for (Case& c : cases) {
    Process p(english().eval());
    json params = c.params;
    params["mode"] = c.mode;
    p.reset(take(c.mode), params);
    for (WordInfo& w : p.words()) {
      w.syllables[0].phones = {heard_phone("y", "y", 100, 200, 0, -1.0f), heard_phone("eh", "eh", 200, 300, 0, -1.0f),
                               heard_phone("s", "s", 300, 400, 0, -1.0f)};
    }
    const Final f = run_final(p, 16000, true, view);
    EXPECT_EQ(f.rc, kOk) << c.mode;
    EXPECT_TRUE(f.result.contains(c.key)) << c.mode << " " << f.result.dump();
    EXPECT_TRUE(f.result.contains("audioInfo")) << c.mode;
  }
}

// English phoneme mode: an inserted entry carrying the repeat mark passes it
// to the next normal entry written like its label; without one it is
// dropped.
TEST(FinalFlowTest, PhonemeRepeatMarkPassesOn) {
  Process p(english().eval());
  p.reset(take("phoneme"));
  WordInfo inserted = word_of("***", kErrInsert, {heard_phone("***", "k", 0, 100, kErrInsert)});
  inserted.label = "k";
  inserted.repeated = true;
  WordInfo k = word_of("k", kErrNormal, {heard_phone("k", "k", 100, 200, 0, -1.0f)});
  WordInfo ae = word_of("ae", kErrNormal, {heard_phone("ae", "ae", 200, 300, 0, -1.0f)});
  ae.repeated = true;
  p.words() = {inserted, k, ae};
  const Final f = run_final(p, 16000);
  ASSERT_EQ(p.words().size(), 3u);
  EXPECT_FALSE(p.words()[0].repeated);
  EXPECT_TRUE(p.words()[1].repeated);
  // Marked words are written as repetitions.
  EXPECT_EQ(p.words()[1].err_type, kErrRepeat);
  EXPECT_EQ(p.words()[2].err_type, kErrRepeat);
  EXPECT_TRUE(f.result.contains("phonemes"));
}

TEST(PartialFlowTest, PartialResultOfTheWordsSoFar) {
  struct Case {
    std::string mode;
    bool run;
    bool written;
  } cases[] = {{"sentence", true, true}, {"freedom", true, true}, {"sentence", false, false}};
  for (Case& c : cases) {
    Process p(english().eval());
    p.reset(take(c.mode));
    p.words() = heard_words();
    std::atomic<bool> run{c.run};
    json result = json::object();
    EXPECT_EQ(p.partialprocess(&run, result, 0), kOk) << c.mode;
    EXPECT_EQ(result.contains("wordInfo"), c.written) << c.mode << " " << result.dump();
    EXPECT_EQ(p.partial_record().sentences[0].label, "the cat sat") << c.mode;
    if (c.mode == "freedom") EXPECT_EQ(p.partial_record().sentences[0].ref_label, "the cat sat ") << c.mode;
  }
}

// The partial pass scores a copy: the aligned words keep their times in ms,
// so a second pass over an unchanged alignment gives the same document
// (converting the words in place made every further pass divide their times
// by ten again); a changed alignment is written anew.
TEST(PartialFlowTest, AnUnchangedAlignmentGivesTheSamePartial) {
  for (const char* mode : {"sentence", "wordspell", "freedom"}) {
    Process p(english().eval());
    p.reset(take(mode));
    p.words() = heard_words();
    std::atomic<bool> run{true};
    json first = json::object(), second = json::object(), changed = json::object();
    ASSERT_EQ(p.partialprocess(&run, first, 0), kOk) << mode;
    ASSERT_EQ(p.partialprocess(&run, second, 0), kOk) << mode;
    EXPECT_EQ(second, first) << mode;
    const std::vector<WordInfo>& aligned = static_cast<const Process&>(p).words();
    ASSERT_EQ(aligned.size(), 3u) << mode;
    EXPECT_EQ(aligned[2].syllables[0].phones[0].start_time, 600) << mode;  // still ms
    EXPECT_EQ(p.partial_record().sentences[0].words[2].syllables[0].phones[0].start_time, 60) << mode;
    p.words().pop_back();
    ASSERT_EQ(p.partialprocess(&run, changed, 0), kOk) << mode;
    EXPECT_EQ(changed["wordInfo"].size(), 2u) << mode << " " << changed.dump();
  }
}

TEST(PartialFlowTest, MandarinFreedomTextHasNoBlanks) {
  OtherLanguage zh("zh-cmn-Hans-CN");
  Process p(zh.eval());
  p.reset(take("freedom"));
  p.words() = {word_of("ni", kErrNormal, {heard_phone("n", "n", 0, 100, 0)}),
               word_of("hao", kErrNormal, {heard_phone("h", "h", 100, 200, 0)})};
  std::atomic<bool> run{false};
  json result = json::object();
  p.partialprocess(&run, result, 0);
  EXPECT_EQ(p.partial_record().sentences[0].ref_label, "nihao");
}

}  // namespace
}  // namespace pev

// The read-aloud flow: mode families and the chapter split, the two
// filters, the run flag, the partial flow and the audio information.
#include <gtest/gtest.h>

#include <cmath>

#include "postprocess/scoring/tests/scoring_fixture.h"
#include "testkit/records.h"
#include "tools/common/status.h"

namespace pev {
namespace {

using scoring_test::count_lines;
using scoring_test::Tables;

// One "key value" pair per line, with key -1 as the floor. Raw overall scores of 20 or less come
// out as 0, so tests that expect a positive score need words that score above it.
const char kRising[] = "-1 20\n0 30\n1 40\n2 50\n3 55\n4 60\n5 65\n6 70\n7 75\n8 80\n9 90\n";

// Points the options at small files that know the single phone k. Call it before build(); tests
// that need further options set them between the two calls.
void flow_tables(Tables& t) {
  Option& o = t.option;
  o.sent_phone_gop_file = t.write("sg.txt", "k\t-2\n");
  o.advanced_phone_gop_file = o.sent_phone_gop_file;
  o.word_phone_gop_file = o.sent_phone_gop_file;
  o.sent_phone_duration_file = t.write("sd.txt", "k 0.1 0.01\n");
  o.chap_overall_update = t.write("cal.txt", kRising);
  o.sent_overall_update = o.chap_overall_update;
}

// Word i over frames 20i .. 20i + 10: one phone k at gwpp -1.0 (score 60).
WordInfo word_at(int i, int err = kErrNormal, bool sent_end = false) {
  // Words are 20 frames apart but only 10 long, which leaves a 10-frame gap after each one. The
  // phone is marked inserted along with its word, while a deleted or replaced word keeps a normal
  // phone.
  PhoneInfo p = testkit::phone("k", 20 * i, 20 * i + 10, 0, err == kErrInsert ? kErrInsert : kErrNormal);
  p.gwpp_ = -1.0f;
  WordInfo w = testkit::holder_word("w" + std::to_string(i), {p}, 0);
  w.err_type = err;
  w.sent_end = sent_end;
  return w;
}

// Builds the chapter as the flow receives it: one record, sentences[0], that holds the words of
// the whole utterance. reset() must run before that record is indexed.
ChapInfo chapter_of(std::vector<WordInfo> words) {
  ChapInfo c;
  c.reset();
  c.sentences[0].words = std::move(words);
  return c;
}

std::vector<int16_t> tone_audio(size_t frames, double amplitude = 8000) {
  // A frame is 160 samples here, so the audio length lines up with the frame numbers of the words.
  std::vector<int16_t> s(frames * 160);
  for (size_t i = 0; i < s.size(); ++i)
    s[i] = static_cast<int16_t>(amplitude * std::sin(0.17 * static_cast<double>(i)));
  return s;
}

struct FlowResult {
  int rc;
  ChapInfo chapter;
  AudioInfo audio;
};

// Runs the full flow once on a fresh chapter and hands back all it wrote. The flag is fixed before
// the call, so a false value tests a stop at the flow's own check, not an interruption at a random
// moment. The 200 frames of audio reach past the last word any test uses, which ends at frame 110.
FlowResult run(Tables& t, const std::string& mode, std::vector<WordInfo> words, bool keep_running = true) {
  FlowResult r{0, chapter_of(std::move(words)), AudioInfo()};
  // A marker that the flow overwrites once it reaches the audio information, so a test can tell
  // whether that step ran.
  r.audio.tip_id = "unset";
  const std::atomic<bool> flag{keep_running};
  r.rc = t.scorer->process(&flag, r.chapter, r.audio, tone_audio(200), mode, 20, false, 400);
  return r;
}

// Only w1 and w3 close a sentence. The trailing w4 and w5 have no end mark and still form a third
// piece.
std::vector<WordInfo> three_sentences() {
  return {word_at(0), word_at(1, kErrNormal, true), word_at(2), word_at(3, kErrNormal, true), word_at(4), word_at(5)};
}

// A splitting mode gives 1 + 3 = 4 records and any other leaves 1. The family depends on the
// language as well as the mode: "recite" splits in Mandarin but not in English.
TEST(ReadAloudFlow, FamiliesSplitTheirModes) {
  const struct {
    const char* lang;
    const char* mode;
    size_t sentences;  // whole-utterance record + split sentences
  } cases[] = {
      {"en-US", "chapter", 4},
      {"en-US", "poem", 4},
      {"en-US", "freedom", 4},
      {"en-US", "recite", 1},
      {"en-US", "sentence", 1},
      {"en-US", "sentencecheck", 1},
      {"en-US", "word", 1},
      {"en-US", "wordspell", 1},
      {"zh-cmn-Hans-CN", "recite", 4},
      {"zh-cmn-Hans-CN", "chapter", 4},
      {"zh-cmn-Hans-CN", "sentence", 1},
  };
  for (const auto& c : cases) {
    Tables t(c.lang);
    flow_tables(t);
    t.build();
    const FlowResult r = run(t, c.mode, three_sentences());
    EXPECT_EQ(r.rc, kOk);
    EXPECT_EQ(r.chapter.sentences.size(), c.sentences) << c.lang << " " << c.mode;
    EXPECT_EQ(t.scorer->mode(), c.mode);
  }
}

TEST(ReadAloudFlow, SplitSentencesCarryTheirOwnWordsAndTexts) {
  Tables en;
  flow_tables(en);
  en.build();
  FlowResult r = run(en, "chapter", three_sentences());
  ASSERT_EQ(r.chapter.sentences.size(), 4u);
  // Index 0 stays the whole utterance, so index 2 is the second piece, w2 and w3. Its times come
  // from its own words: 2 x 20 = 40 up to 3 x 20 + 10 = 70.
  const SentInfo& second = r.chapter.sentences[2];
  EXPECT_EQ(second.words.size(), 2u);
  EXPECT_EQ(second.ref_label, "w2 w3");
  EXPECT_EQ(second.label, "w2 w3");
  EXPECT_EQ(second.start_time, 40);
  EXPECT_EQ(second.end_time, 70);
  EXPECT_GT(second.score, 0.0f);
  EXPECT_EQ(r.chapter.sentences[0].words.size(), 6u);
  EXPECT_EQ(r.chapter.sentences[0].start_time, 0);
  EXPECT_EQ(r.chapter.sentences[0].end_time, 110);

  // Mandarin texts are joined without blanks; a piece of inserted words only
  // has no reference text and is dropped.
  Tables zh("zh-cmn-Hans-CN");
  flow_tables(zh);
  zh.build();
  std::vector<WordInfo> words = three_sentences();
  // Marking both words of the middle piece as inserted leaves it without reference text. The count
  // falls from 4 to 3 and w4 w5 move up to index 2.
  words[2].err_type = words[3].err_type = kErrInsert;
  r = run(zh, "chapter", words);
  ASSERT_EQ(r.chapter.sentences.size(), 3u);
  EXPECT_EQ(r.chapter.sentences[1].ref_label, "w0w1");
  EXPECT_EQ(r.chapter.sentences[2].ref_label, "w4w5");
}

TEST(ReadAloudFlow, RejectAndRatioFilters) {
  Tables plain;
  flow_tables(plain);
  plain.build();
  // The baseline proves that this word earns accuracy with the same tables, so the 0 further down
  // comes from use_reject alone.
  const float unfiltered = run(plain, "sentence", {word_at(0)}).chapter.sentences[0].accuracy;
  EXPECT_GT(unfiltered, 0.0f);

  Tables reject;
  flow_tables(reject);
  reject.option.use_reject = true;
  reject.build();
  const SentInfo rejected = run(reject, "sentence", {word_at(0)}).chapter.sentences[0];
  EXPECT_EQ(rejected.accuracy, 0.0f);
  EXPECT_EQ(rejected.score, 0.0f);  // the overall mixes the rejected accuracy

  // Deleted words were not spoken and don't count as recognised. The first record therefore has a
  // ratio of 1 / 1 despite four deletions, while the second has 1 normal out of 1 + 2 = 3
  // recognised. When the filter applies it clears all four scores, not only the overall.
  Tables filter;
  flow_tables(filter);
  filter.option.use_filter = true;
  filter.build();
  // Four deleted words and one normal: normal / recognised = 1 > 0.5, scores stay.
  const SentInfo kept =
      run(filter, "sentence",
          {word_at(0), word_at(1, kErrDelete), word_at(2, kErrDelete), word_at(3, kErrDelete), word_at(4, kErrDelete)})
          .chapter.sentences[0];
  EXPECT_GT(kept.fluency, 0.0f);
  // One normal, two inserted, two deleted: 1/3, 1/3 and 3/3 hold all three tests.
  const SentInfo zeroed =
      run(filter, "sentence",
          {word_at(0), word_at(1, kErrInsert), word_at(2, kErrInsert), word_at(3, kErrDelete), word_at(4, kErrDelete)})
          .chapter.sentences[0];
  EXPECT_EQ(zeroed.score, 0.0f);
  EXPECT_EQ(zeroed.fluency, 0.0f);
  EXPECT_EQ(zeroed.accuracy, 0.0f);
  EXPECT_EQ(zeroed.integrity, 0.0f);
}

TEST(ReadAloudFlow, ClearedRunFlagStopsBeforeScoring) {
  Tables t;
  flow_tables(t);
  t.build();
  // These words would split into 4 records in chapter mode. The single record, the unscored first
  // word and the untouched audio marker together show that the flow left before any of those
  // steps.
  const FlowResult r = run(t, "chapter", three_sentences(), false);
  EXPECT_EQ(r.rc, kErrNoResult);
  EXPECT_EQ(count_lines(t.logs.err_lines(), "[post::evaltype::process] Forced abort during execution."), 1);
  EXPECT_EQ(r.chapter.sentences.size(), 1u);
  EXPECT_EQ(r.chapter.sentences[0].words[0].accuracy, 0.0f);
  EXPECT_EQ(r.audio.tip_id, "unset");
}

TEST(ReadAloudFlow, PartialFlow) {
  Tables t;
  flow_tables(t);
  t.build();
  ChapInfo c = chapter_of({word_at(0), word_at(1)});
  const std::atomic<bool> running{true};
  EXPECT_EQ(t.scorer->partialprocess(&running, c, "sentence", 20, 400), kOk);
  EXPECT_GT(c.sentences[0].score, 0.0f);
  EXPECT_EQ(c.sentences[0].words[0].syllables.size(), 2u);  // aligned: one real syllable

  ChapInfo stopped = chapter_of({word_at(0)});
  // A value the scoring would replace; finding it unchanged shows that the overall step was
  // skipped.
  stopped.sentences[0].score = 42.0f;
  const std::atomic<bool> cleared{false};
  // Unlike the full flow, the partial one still returns kOk with a cleared flag, and it checks the
  // flag later: accuracy is already written, only the overall is missing.
  EXPECT_EQ(t.scorer->partialprocess(&cleared, stopped, "sentence", 20, 400), kOk);
  EXPECT_EQ(stopped.sentences[0].score, 42.0f);  // no overall
  EXPECT_GT(stopped.sentences[0].accuracy, 0.0f);
  EXPECT_EQ(count_lines(t.logs.err_lines(), "[post::evaltype::partialprocess] Forced abort during execution."), 1);

  // Mandarin recite keeps a word's better score while the take goes on.
  Tables zh("zh-cmn-Hans-CN");
  flow_tables(zh);
  zh.build();
  ChapInfo recite = chapter_of({word_at(0)});
  // Set above the 60 that the phone of this word scores, so a pass that simply overwrote the word
  // would lower it.
  recite.sentences[0].words[0].score = 95.0f;
  zh.scorer->partialprocess(&running, recite, "recite", 20, 400);
  EXPECT_FLOAT_EQ(recite.sentences[0].words[0].score, 95.0f);
  EXPECT_FALSE(recite.sentences[0].words[0].acc_mark);  // a partial pass converts no tone
}

// The audio is measured only when a detection model is configured. Otherwise the flow still
// replaces the marker, with tip "00000" and zero levels.
TEST(ReadAloudFlow, AudioInformation) {
  Tables none;
  flow_tables(none);
  none.build();
  const FlowResult quiet = run(none, "sentence", {word_at(0)});
  EXPECT_EQ(quiet.audio.tip_id, "00000");
  EXPECT_EQ(quiet.audio.snr, 0.0f);
  EXPECT_EQ(quiet.audio.volume, 0.0f);

  Tables configured;
  flow_tables(configured);
  // Setting this path is what switches the measurement on for English.
  configured.option.sense_svmmodel = configured.write("sense.model", "");
  configured.build();
  const FlowResult measured = run(configured, "sentence", {word_at(0)});
  EXPECT_NE(measured.audio.tip_id, "unset");
  EXPECT_GT(measured.audio.volume, 0.0f);
  // Without words the whole utterance is measured.
  const FlowResult empty = run(configured, "sentence", {});
  // The record's span stays 0 to 0 without words, so a volume above 0 can't have been measured
  // over that span.
  EXPECT_GT(empty.audio.volume, 0.0f);
  EXPECT_EQ(empty.chapter.sentences[0].start_time, 0);
  EXPECT_EQ(empty.chapter.sentences[0].end_time, 0);
}

}  // namespace
}  // namespace pev

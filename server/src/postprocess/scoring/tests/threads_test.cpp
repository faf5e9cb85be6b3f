// Sessions score their own records against one shared scoring packet from
// several threads at once: every thread gets what one thread alone gets.
#include <gtest/gtest.h>

#include <thread>

#include "postprocess/scoring/tests/scoring_fixture.h"
#include "recogniser/align/aligner.h"
#include "testkit/records.h"

namespace pev {
namespace {

using scoring_test::Tables;

// A two-class linear SVM in LIBSVM's text form. Its one support vector has coefficient 0, so the
// decision value is 0 - rho = 2 whatever the features are, which picks the first label, 1.
const char kConstantModel[] = "kernel_type linear\nnr_class 2\ntotal_sv 1\nrho -2\nlabel 1 0\nnr_sv 1 0\nSV\n0 1:0\n";

// Fills the option keys that name table and model files. The test calls it before Tables::build(),
// so that the paths are set when the packet is built.
void shared_tables(Tables& t) {
  Option& o = t.option;
  o.sent_phone_gop_file = t.write("gop.txt", "k\t-2\nt\t-2\n");
  o.word_phone_gop_file = o.advanced_phone_gop_file = o.sent_phone_gop_file;
  o.sent_phone_duration_file = t.write("dur.txt", "k 0.1 0.01\nt 0.2 0.01\n");
  o.word_phone_duration_file = o.advanced_phone_duration_file = o.sent_phone_duration_file;
  o.chap_overall_update = t.write("cal.txt", "-1 20\n0 30\n1 40\n2 50\n3 55\n4 60\n5 65\n6 70\n7 75\n8 80\n9 90\n");
  o.sent_overall_update = o.qa_overall_update = o.chap_overall_update;
  o.synonym = t.write("syn.txt", "big\tlarge\n");
  const std::string model = t.write("one.model", kConstantModel);
  for (std::string* key :
       {&o.tone_svmmodel, &o.stress_svmmodel, &o.sense_svmmodel, &o.linking_svmmodel, &o.lexical_stress_svmmodel}) {
    *key = model;
  }
}

// Words adjoin without a gap: word 1 passes 30 to 40 for "k" and 40 to 60 for "t". Halving gwpp
// for "t" gives the two phones of a word different values.
WordInfo word_at(int i, float gwpp, bool sent_end) {
  PhoneInfo k = testkit::phone("k", 30 * i, 30 * i + 10, 0), t = testkit::phone("t", 30 * i + 10, 30 * i + 30, 0);
  k.gwpp_ = gwpp;
  t.gwpp_ = gwpp / 2;
  WordInfo w = testkit::holder_word("w" + std::to_string(i), {k, t}, 0);
  w.stress.reference = 1;
  w.sense.reference = 0;
  w.sent_end = sent_end;
  return w;
}

// The scores of one chapter evaluation and one qa evaluation, as text.
std::string evaluate(const PostPacket& packet, const Option& option, const Logger& run, const Logger& err, int seed) {
  // The scorer and the records below belong to this call alone; what calls on different threads
  // share is the packet, the option and the loggers.
  post::EvalType scorer(&option, run, err, &packet);
  std::vector<int16_t> samples(200 * 160);
  // Values stay within -2000..1999, so they fit int16_t; the seed shifts the pattern.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>((i * 37 + seed) % 4000) - 2000;
  ChapInfo chapter;
  chapter.reset();
  // The remainder binds first: seeds 0 and 3 give the same gwpp values and differ in the samples
  // only. Words 1, 3 and 5 end a sentence.
  for (int i = 0; i < 6; ++i) chapter.sentences[0].words.push_back(word_at(i, -0.2f * (i + seed % 3), i % 2 == 1));
  AudioInfo audio;
  const std::atomic<bool> running{true};
  scorer.process(&running, chapter, audio, samples, "chapter", 20, false, 400);
  std::string out = audio.tip_id;
  for (const SentInfo& s : chapter.sentences) out += " " + std::to_string(s.score) + "/" + std::to_string(s.accuracy);
  for (const WordInfo& w : chapter.sentences[0].words) out += " " + std::to_string(w.stress.detection[0]);

  const d2azer::Aligner aligner("en-US", err, nullptr, nullptr);
  ChapInfo qa;
  qa.reset();
  qa.sentences[0].words = {word_at(0, -0.5f, false), word_at(1, -0.5f, false)};
  // The answer below says "big", so this word can match it only through the "big"/"large" line of
  // the synonym table.
  qa.sentences[0].words[1].label = "large";
  std::vector<AnswerInfo> answers(1);
  answers[0].words = {testkit::holder_word("w0", {}, 0), testkit::holder_word("big", {}, 0)};
  Points points;
  scorer.process(&running, qa, audio, samples, "qa", 20, answers, {}, points, {}, aligner, true, 400);
  return out + " qa " + std::to_string(qa.sentences[0].score);
}

// The expected texts come from this thread alone, before any other starts. The result vector has
// its full size up front, so each thread writes its own element and nothing reallocates. Threads i
// and i + 4 use the same seed.
TEST(SharedPacket, ThreadsScoreTheirOwnRecords) {
  Tables t;
  shared_tables(t);
  const PostPacket& packet = t.build();
  std::vector<std::string> expected;
  for (int seed = 0; seed < 4; ++seed) expected.push_back(evaluate(packet, t.option, t.logs.run, t.logs.err, seed));
  std::vector<std::string> got(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < got.size(); ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < 3; ++round) {
        got[i] = evaluate(packet, t.option, t.logs.run, t.logs.err, static_cast<int>(i % 4));
      }
    });
  }
  // Joining first makes the results readable without a race, and keeps the locals captured by
  // reference alive while threads use them.
  for (std::thread& th : threads) th.join();
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], expected[i % 4]) << "thread " << i;
}

}  // namespace
}  // namespace pev

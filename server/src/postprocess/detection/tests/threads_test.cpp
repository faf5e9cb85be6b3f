// One set of detectors shared by several threads, each with its own feature
// map and words, gives exactly the verdicts of a single-threaded run.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/option.h"
#include "postprocess/detection/detectors.h"
#include "postprocess/detection/pre_detection.h"
#include "testkit/log_capture.h"
#include "testkit/prosody_sentence.h"
#include "word_fixtures.h"

namespace pev {
namespace post {
namespace {

// Builds eight detectors over one option set and two duration tables, and checks that their
// process() calls can run concurrently. The test prepares one pitch and one energy track, takes
// reference codes and verdicts from a run on the main thread, then repeats run_all() in several
// threads on the same const Detectors. What a run changes lives outside the detectors: the feature
// map is local to run_all() and the words belong to the caller. Return codes and the results
// written into the words are compared separately.
struct Detectors {
  Detectors(const Option* o, const PhoneDurationTable* word, const PhoneDurationTable* sent, const Logger& run,
            const Logger& err)
      : tone(o, sent, run, err),
        zh_tone(o, sent, run, err),
        extend(o, sent, run, err),
        stress_word(o, word, run, err),
        stress_sent(o, sent, run, err),
        lexical(o, word, run, err),
        sense(o, sent, run, err),
        linking(o, sent, run, err) {}
  EvalTone tone;
  Eval_Zh_Tone zh_tone;
  EvalExtend extend;
  EvalStress stress_word, stress_sent;
  EvalLexicalStress lexical;
  EvalSense sense;
  EvalLinking linking;
};

// Every detector over every word, as the scorer would run them; the codes
// are returned in order.
std::vector<int> run_all(const Detectors& d, std::vector<WordInfo>& words, const Track& pitch, const Track& energy,
                         int start) {
  // A new map for each run: process() takes it by non-const reference, so one map shared by the
  // threads would be a data race.
  FeatureMap features;
  std::vector<int> codes;
  for (size_t i = 0; i < words.size(); ++i) {
    WordInfo& w = words[i];
    codes.push_back(d.tone.process(features, w, pitch, start));
    codes.push_back(d.zh_tone.process(features, w, pitch, start));
    codes.push_back(d.extend.process(features, w, pitch, start));
    codes.push_back(d.stress_word.process(features, w, pitch, energy, start));
    codes.push_back(d.stress_sent.process(features, w, pitch, energy, start));
    codes.push_back(d.lexical.process(features, w, pitch, energy, start));
    // Sense and linking look at a pair of words, so the last word gives six codes and the others
    // eight: 3 words give 22 codes.
    if (i + 1 < words.size()) {
      codes.push_back(d.sense.process(features, w, words[i + 1], energy, start));
      codes.push_back(d.linking.process(features, w, words[i + 1], energy, start));
    }
  }
  return codes;
}

nlohmann::json verdicts(const std::vector<WordInfo>& words) {
  nlohmann::json out = nlohmann::json::array();
  for (const WordInfo& w : words) {
    nlohmann::json j;
    to_json(j, w);
    // These two results are added by hand so that they take part in the comparison as well.
    j["zh_tone"] = {w.zh_tone.detection[0], w.zh_tone.confidence};
    j["extend"] = {w.extend.detection[0], w.extend.confidence};
    out.push_back(j);
  }
  return out;
}

TEST(SharedDetectors, ThreadsMatchASingleThreadedRun) {
  const testdata::ProsodySentence take = testdata::prosody_sentence(12, 5.0, 7);
  std::vector<int16_t> amplified;
  int16_t peak = 0;
  PreDetection::amplify_wav_data(amplified, take.samples, peak, 32767, false);
  const int start = take.sentence.start_time;
  // Sentence times count frames of 160 samples, so a start of 10 cuts at sample 1600. Both tracks
  // are computed from this cut and so begin at frame start, the value handed on to the detectors.
  std::vector<int16_t> span(amplified.begin() + start * 160, amplified.begin() + take.last_frame * 160);
  const uint64_t count = span.size();
  Track pitch, energy;
  PreDetection::get_energy_by_wav(energy, span.data(), count);
  PreDetection::get_pitch_by_wav(pitch, span, peak);

  const Option option = fixtures::toy_option();
  const PhoneDurationTable word_table = {{"ae", {0.12f, 0.0016f}}, {"ih", {0.08f, 0.0009f}}, {"k", {0.05f, 0.0004f}}};
  const PhoneDurationTable sent_table = {{"ae", {0.1f, 0.0012f}}, {"ow", {0.11f, 0.0016f}}, {"t", {0.04f, 0.0004f}}};
  pev::testdata::CapturedLogs logs;
  const Detectors shared(&option, &word_table, &sent_table, logs.run, logs.err);

  // A copy, because the detectors write their results into the words and the threads must begin
  // from the untouched ones.
  std::vector<WordInfo> reference_words = take.sentence.words;
  const std::vector<int> reference_codes = run_all(shared, reference_words, pitch, energy, start);
  const nlohmann::json reference = verdicts(reference_words);

  constexpr int kThreads = 4;
  std::vector<std::vector<WordInfo>> words(kThreads, take.sentence.words);
  // Both outer vectors get their full size before a thread starts. Each thread then writes only
  // element t, so no lock is needed.
  std::vector<std::vector<int>> codes(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value, since the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        // Every round begins from untouched words; results left by the round before could
        // otherwise leak into this one. Only the last round is compared.
        words[static_cast<size_t>(t)] = take.sentence.words;
        codes[static_cast<size_t>(t)] = run_all(shared, words[static_cast<size_t>(t)], pitch, energy, start);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(codes[static_cast<size_t>(t)], reference_codes) << t;
    EXPECT_EQ(verdicts(words[static_cast<size_t>(t)]), reference) << t;
  }
  // The sentence gives real verdicts, not only refusals.
  int verdicts_given = 0;
  // Counts the zero codes. Without this check, a run in which every detector refused would still
  // match its reference.
  for (int c : reference_codes) verdicts_given += c == 0;
  EXPECT_GT(verdicts_given, static_cast<int>(reference_codes.size()) / 2);
}

}  // namespace
}  // namespace post
}  // namespace pev

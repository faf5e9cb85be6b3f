// Two drivers of one language on two threads: they share the language's
// filterbank, encoder, classifier, decoder, CTC search, post-processor and
// unit maps, and each must recognise exactly what it recognises alone.
#include <gtest/gtest.h>

#include <thread>

#include "testkit/driver_fixture.h"

namespace d2azer {
namespace {

using pev::testdata::DriverLanguage;

// What a driver keeps of an utterance.
struct Result {
  std::vector<std::string> phones;
  std::vector<std::pair<uint64_t, uint64_t>> times;
  std::vector<uint64_t> frames;
  std::vector<float> posteriors;
  std::string words;
  int detection = 0;
  std::vector<int> codes;

  bool operator==(const Result& o) const {
    return phones == o.phones && times == o.times && frames == o.frames && posteriors == o.posteriors &&
           words == o.words && detection == o.detection && codes == o.codes;
  }
};

Result recognise(const DriverLanguage& l, const std::vector<int16_t>& samples, const std::string& mode) {
  auto p = l.make_driver();
  p->reset("take", "asr", "default", {}, {{"hh ah l ow"}}, 1.0f, 16000, 450, 0, 0, mode, 1);
  const pev::testdata::FeedResult fed = pev::testdata::feed_take(*p, samples, 320);
  Result r;
  r.phones = p->phones_;
  r.times = p->phone_times_all_;
  r.frames = p->all_timestamp_;
  r.posteriors.assign(p->all_ctc_probs_->data(), p->all_ctc_probs_->data() + p->all_ctc_probs_->size());
  r.words = p->all_word_result_;
  r.detection = p->detection_;
  r.codes = fed.intake_codes;
  r.codes.insert(r.codes.end(), fed.pass_codes.begin(), fed.pass_codes.end());
  return r;
}

TEST(DriverThreads, TwoDriversOfOneLanguageRecogniseAsAlone) {
  pev::testdata::ModelFolderSpec spec;
  spec.two_output = true;
  spec.detection_model = true;
  DriverLanguage l;
  std::string error;
  ASSERT_TRUE(pev::testdata::load_driver_language(::testing::TempDir() + "driver_threads", spec, l, error)) << error;
  const pev::testdata::SpeechTake take = pev::testdata::speech_take(
      ::testing::TempDir() + "driver_threads_speech", "Good morning, how are you?", "hello world", 400, 1200, 200);
  ASSERT_TRUE(take.error.empty()) << take.error;

  // Different takes and modes on the two threads, each against its own
  // single-threaded run.
  std::vector<int16_t> other(take.samples.rbegin(), take.samples.rend());
  const Result alone_a = recognise(l, take.samples, "sentence");
  const Result alone_b = recognise(l, other, "word");
  ASSERT_FALSE(alone_a.phones.empty());
  ASSERT_FALSE(alone_b.phones.empty());
  Result a, b;
  std::thread ta([&] { a = recognise(l, take.samples, "sentence"); });
  std::thread tb([&] { b = recognise(l, other, "word"); });
  ta.join();
  tb.join();
  EXPECT_TRUE(a == alone_a);
  EXPECT_TRUE(b == alone_b);
  pev_release_all();
}

}  // namespace
}  // namespace d2azer

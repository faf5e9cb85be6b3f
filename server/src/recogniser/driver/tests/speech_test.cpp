// The driver with the real neighbours of a test folder (filterbank, encoder,
// classifier, decoder, CTC search with language models and hot words,
// post-processing, voice-activity front end and WebRTC detector) on
// espeak-ng speech with known silences. The network's weights are random,
// so what is recognised means nothing; where and when it is recognised is
// what these tests check.
#include <gtest/gtest.h>

#include <map>

#include "recogniser/driver/tests/scripted.h"
#include "testkit/driver_fixture.h"
#include "tools/common/status.h"

namespace d2azer {
namespace {

using pev::testdata::DriverLanguage;
using pev::testdata::ModelFolderSpec;
using pev::testdata::SpeechTake;

constexpr size_t kPacket = 320;  // 20 ms, as the host's capture sends it

// The folder of a spec, loaded once per program (the registries hold one
// language per tag: another spec of the tag is loaded in its place).
const DriverLanguage& language(const std::string& name, const ModelFolderSpec& spec) {
  static std::string loaded;
  static DriverLanguage current;
  if (loaded != name) {
    std::string error;
    const bool ok = pev::testdata::load_driver_language(::testing::TempDir() + "driver_" + name, spec, current, error);
    EXPECT_TRUE(ok) << error;
    loaded = ok ? name : "";
  }
  return current;
}

ModelFolderSpec english(bool two_output) {
  ModelFolderSpec s;
  s.two_output = two_output;
  s.detection_model = true;
  return s;
}

// 0.5 s of quiet, a sentence, a 1.5 s pause, a second sentence, 0.3 s.
const SpeechTake& take() {
  static const SpeechTake t =
      pev::testdata::speech_take(::testing::TempDir() + "driver_speech", "The quick brown fox jumps over the lazy dog.",
                                 "Good morning, how are you?", 500, 1500, 300);
  return t;
}

#define REQUIRE_TAKE(t)                                          \
  const SpeechTake& t = take();                                  \
  ASSERT_TRUE(t.error.empty()) << "espeak-ng take: " << t.error; \
  ASSERT_GT(t.first_offset, t.first_onset)

// Reference words of an English text and one hot-word list per word (its
// readings), as the evaluation driver builds them.
struct Reference {
  std::vector<pev::WordInfo> words;
  std::vector<std::vector<std::string>> hotwords;
};
Reference reference(const DriverLanguage& l, const std::string& text) {
  Reference r;
  if (l.pre == nullptr) return r;
  EXPECT_EQ(l.pre->process(r.words, text, "sentence", &l.am->dict, {}, {}, "CMU", 1), 0);
  for (const pev::WordInfo& w : r.words) {
    std::vector<std::string> readings;
    vorozeruduv::common::split(w.ref_phoneme, readings, "|", true);
    r.hotwords.push_back(readings);
  }
  return r;
}

struct TakeRun {
  std::vector<int> codes;        // non-zero results, intake and pass
  int64_t first_offset_ms = -1;  // time base when the first speech start was found
  int64_t first_segment_end_ms = -1;
  std::vector<std::pair<bool, bool>> mapping;  // flags of every mapping call
  // Input the speech-start searches dropped (ms): from where a search began
  // to the start of the audio it queued.
  std::vector<std::pair<int64_t, int64_t>> dropped;
};

TakeRun run(Process& p, const std::vector<int16_t>& samples, size_t packet) {
  TakeRun r;
  p.set_result_mapping([&r](Process&, std::vector<pev::WordInfo>&, const bool& eos, const int&, const bool& final) {
    r.mapping.emplace_back(eos, final);
    return 0;
  });
  std::vector<int16_t> so_far;
  std::vector<pev::WordInfo> words;
  int64_t search_from_ms = 0;
  for (size_t at = 0; at < samples.size(); at += packet) {
    const size_t n = std::min(packet, samples.size() - at);
    const bool last = at + packet >= samples.size();
    const int64_t end_ms = static_cast<int64_t>((at + n) / 16);
    so_far.insert(so_far.end(), samples.begin() + static_cast<std::ptrdiff_t>(at),
                  samples.begin() + static_cast<std::ptrdiff_t>(at + n));
    const bool searching = p.searching_start_;
    const size_t queued = p.pend_wav_data_.size();
    int rc = p.preprocess("asr", 16000, last, pev::testdata::pcm_bytes(samples.data() + at, n));
    if (searching && !p.searching_start_) {
      const int64_t accepted_ms = static_cast<int64_t>((p.pend_wav_data_.size() - queued) / 32);
      r.dropped.emplace_back(search_from_ms, end_ms - accepted_ms);
      if (r.first_offset_ms < 0) r.first_offset_ms = p.offset_ms_;
    } else if (searching && p.pend_wav_data_.size() > queued) {
      search_from_ms = end_ms;  // quiet audio queued behind the segment's: nothing before it is dropped
    }
    const int segment = p.segment_no_;
    if (rc == 0 || rc == pev::kErrSilenceAfterSpeech) {
      const int pass = p.process(words, "asr", so_far, last, 0);
      if (pass != 0) rc = pass;
    }
    if (rc != 0) r.codes.push_back(rc);
    if (p.segment_no_ != segment) search_from_ms = end_ms;  // the next search starts with the next packet
    if (r.first_segment_end_ms < 0 && p.segment_no_ > 1) r.first_segment_end_ms = p.offset_ms_;
  }
  return r;
}

int64_t ms_of(size_t samples) { return static_cast<int64_t>(samples / 16); }

// Lists of the utterance: one entry per phone, every frame a row of the
// posteriors, times in order within the take.
void expect_consistent_lists(const Process& p, int64_t take_ms, const std::string& name) {
  ASSERT_EQ(p.phones_.size(), p.all_timestamp_.size()) << name;
  ASSERT_EQ(p.phones_.size(), p.phone_times_all_.size()) << name;
  ASSERT_FALSE(p.phones_.empty()) << name;
  ASSERT_EQ(p.all_ctc_probs_->dim(), 3u) << name;
  const size_t rows = p.all_ctc_probs_->shape()[1];
  EXPECT_EQ(p.all_ctc_probs_->shape()[2], p.phone_units_->size()) << name;
  uint64_t previous_start = 0;
  for (size_t i = 0; i < p.phones_.size(); ++i) {
    EXPECT_LT(p.all_timestamp_[i], rows) << name << " phone " << i;
    const auto& t = p.phone_times_all_[i];
    EXPECT_LE(t.first, t.second) << name << " phone " << i;
    EXPECT_GE(t.first, previous_start) << name << " phone " << i;
    // The last chunk is padded by at most the shortest chunk, 140 ms.
    EXPECT_LE(static_cast<int64_t>(t.second), take_ms + 140) << name << " phone " << i;
    previous_start = t.first;
  }
}

TEST(DriverOnSpeech, LeadInPauseAndTheTimesOfEverySegment) {
  REQUIRE_TAKE(t);
  const int64_t take_ms = ms_of(t.samples.size());
  for (bool two_output : {false, true}) {
    const std::string name = two_output ? "two-output" : "phones only";
    const DriverLanguage& l = language(name, english(two_output));
    ASSERT_NE(l.am, nullptr);
    auto p = l.make_driver();
    const Reference ref = reference(l, "The quick brown fox jumps over the lazy dog. Good morning, how are you?");
    p->reset("take", "asr", "default", ref.words, ref.hotwords, 1.0f, 16000, 450, 0, 0, "sentence", 1);
    const TakeRun r = run(*p, t.samples, kPacket);
    EXPECT_TRUE(r.codes.empty()) << name;

    // The lead-in up to 300 ms before the speech is dropped (the detector
    // and the 10 ms frames allow 100 ms either way).
    EXPECT_NEAR(r.first_offset_ms, ms_of(t.first_onset) - 300, 100) << name;
    // The pause ends the first segment: after the speech, before the second
    // sentence (the front end waits 450 ms of silence, the chunk adds up to
    // 685 ms).
    EXPECT_GT(r.first_segment_end_ms, ms_of(t.first_offset)) << name;
    EXPECT_LT(r.first_segment_end_ms, ms_of(t.second_onset)) << name;
    // The last packet closed the utterance.
    EXPECT_GE(p->segment_no_, 3) << name;
    EXPECT_TRUE(p->pend_wav_data_.empty() && p->stored_wav_data_.empty()) << name;
    ASSERT_FALSE(r.mapping.empty());
    EXPECT_EQ(r.mapping.back(), std::make_pair(true, true)) << name;
    expect_consistent_lists(*p, take_ms, name);
    // No phone starts or ends inside audio that was dropped: audio queued
    // before a dropped stretch keeps its place, audio after it follows it.
    ASSERT_GE(r.dropped.size(), 2u) << name;
    EXPECT_NEAR(r.dropped[0].second, r.first_offset_ms, 20) << name;
    for (const auto& d : r.dropped) {
      for (const auto& times : p->phone_times_all_) {
        for (const uint64_t at : {times.first, times.second}) {
          const int64_t ms = static_cast<int64_t>(at);
          EXPECT_FALSE(ms > d.first && ms < d.second)
              << name << ": phone time " << ms << " in dropped " << d.first << ".." << d.second;
        }
      }
    }
    // Phones after the first segment end lie after it in the input.
    size_t later = 0;
    for (const auto& times : p->phone_times_all_) {
      if (times.second > static_cast<uint64_t>(r.first_segment_end_ms)) ++later;
    }
    EXPECT_GT(later, 0u) << name;
    if (two_output) {
      EXPECT_FALSE(p->all_word_result_.empty());
    }
  }
}

TEST(DriverOnSpeech, PlainIntakeDoesNotDependOnThePacketSize) {
  REQUIRE_TAKE(t);
  const DriverLanguage& l = language("phones only", english(false));
  ASSERT_NE(l.am, nullptr);
  std::vector<std::unique_ptr<Process>> drivers;
  for (size_t packet : {kPacket, size_t{4000}, size_t{10960}}) {
    auto p = l.make_driver();
    p->reset("take", "asr", "default", {}, {}, 1.0f, 16000, 450, 0, 0, "word", 1);
    EXPECT_TRUE(run(*p, t.samples, packet).codes.empty()) << packet;
    drivers.push_back(std::move(p));
  }
  const Process& a = *drivers[0];
  ASSERT_FALSE(a.phones_.empty());
  for (size_t i = 1; i < drivers.size(); ++i) {
    const Process& b = *drivers[i];
    EXPECT_EQ(a.phones_, b.phones_) << i;
    EXPECT_EQ(a.phone_times_all_, b.phone_times_all_) << i;
    EXPECT_EQ(a.all_timestamp_, b.all_timestamp_) << i;
    ASSERT_EQ(a.all_ctc_probs_->shape(), b.all_ctc_probs_->shape()) << i;
    EXPECT_TRUE(std::equal(a.all_ctc_probs_->data(), a.all_ctc_probs_->data() + a.all_ctc_probs_->size(),
                           b.all_ctc_probs_->data()))
        << i;
    EXPECT_EQ(a.segment_no_, b.segment_no_) << i;
  }
}

TEST(DriverOnSpeech, SilenceCodes) {
  REQUIRE_TAKE(t);
  namespace fx = asr::frontend::fixtures;
  // Speech after a long lead-in, and speech followed by a long tail.
  std::vector<int16_t> late = fx::noise(2500 * 16, 20.0, 7);
  fx::append(late, std::vector<int16_t>(t.samples.begin() + static_cast<std::ptrdiff_t>(t.first_onset) - 4800,
                                        t.samples.begin() + static_cast<std::ptrdiff_t>(t.first_offset) + 3200));
  std::vector<int16_t> long_tail(t.samples.begin(), t.samples.begin() + static_cast<std::ptrdiff_t>(t.pause_start));
  fx::append(long_tail, fx::noise(4000 * 16, 20.0, 8));
  const struct {
    const char* name;
    const std::vector<int16_t>* samples;
    int suffix_ms, prefix_ms;
    std::vector<int> codes;
  } cases[] = {
      {"silence only", nullptr, 0, 0, {pev::kErrNotReady}},
      {"silence only, prefix limit", nullptr, 0, 1000, {pev::kErrSilencePrefix, pev::kErrNotReady}},
      {"late speech, prefix limit", &late, 0, 1500, {pev::kErrSilencePrefix}},
      {"late speech, no limits", &late, 0, 0, {}},
      {"long tail, suffix limit", &long_tail, 2000, 0, {pev::kErrSilenceSuffix}},
      {"long tail, no limits", &long_tail, 0, 0, {}},
  };
  const std::vector<int16_t> silence = fx::noise(3000 * 16, 20.0, 9);
  const DriverLanguage& l = language("phones only", english(false));
  ASSERT_NE(l.am, nullptr);
  for (const auto& c : cases) {
    auto p = l.make_driver();
    p->reset("take", "asr", "default", {}, {}, 1.0f, 16000, 450, c.suffix_ms, c.prefix_ms, "sentence", 1);
    const TakeRun r = run(*p, c.samples != nullptr ? *c.samples : silence, kPacket);
    EXPECT_EQ(r.codes, c.codes) << c.name;
  }
}

TEST(DriverOnSpeech, MandarinFolder) {
  REQUIRE_TAKE(t);
  ModelFolderSpec spec;
  spec.tag = "zh-cmn-Hans-CN";
  spec.detection_model = true;
  spec.two_output = false;
  const DriverLanguage& l = language("mandarin", spec);
  ASSERT_NE(l.am, nullptr);
  auto p = l.make_driver();
  auto words = scripted::words_of({"你", "好"});
  words[1].er.reference = 1;
  p->reset("take", "asr", "default", words, {{"n i3"}, {"h ao3"}}, 1.0f, 16000, 450, 0, 0, "sentence", 1);
  EXPECT_EQ(p->search_.phone_root_ids().size(), 1u);  // the erhua word's list is left out
  const TakeRun r = run(*p, t.samples, kPacket);
  EXPECT_TRUE(r.codes.empty());
  expect_consistent_lists(*p, ms_of(t.samples.size()), "mandarin");
}

// Records the texts the grammar score hands to the real search.
struct RecordingSearch : SearchModel {
  std::unique_ptr<SearchModel> real;
  std::vector<std::string> texts;
  int process(const Tensor* encoder_out, CtcState& state, const CtcCall& call) override {
    return real->process(encoder_out, state, call);
  }
  float get_grammer_rscore(const Tensor* encoder_out, size_t frames, const std::string& text, const std::string& key,
                           const std::string& lang, const std::string& mode, bool word_branch) override {
    texts.push_back(text);
    return real->get_grammer_rscore(encoder_out, frames, text, key, lang, mode, word_branch);
  }
};

TEST(DriverOnSpeech, GrammarScoreWithTheRealPostProcessorAndWordModel) {
  const DriverLanguage& l = language("two-output", english(true));
  ASSERT_NE(l.am, nullptr);
  ASSERT_NE(l.am->post, nullptr);
  auto p = l.make_driver();
  p->reset("take", "asr", "default", {}, {}, 1.0f, 16000, 450, 0, 0, "qa", 1);
  auto recording = std::make_unique<RecordingSearch>();
  recording->real = std::move(p->ctc_);
  RecordingSearch* rec = recording.get();
  p->ctc_ = std::move(recording);
  const std::string text = "hello world good morning the cat hello world the quick brown fox";
  p->committed_word_result_ = text;
  // 20 answer entries of 4 distinct answers: scored sentence by sentence.
  std::vector<pev::WordInfo> answers;
  for (int i = 0; i < 20; ++i) answers.push_back(scripted::words_of({"a" + std::to_string(i % 4)})[0]);
  p->answer_grammar_score(answers);
  ASSERT_FALSE(rec->texts.empty());
  // Each scored text is a wrapped stretch of the stored text; the stretches
  // follow each other and lie within it.
  std::string covered;
  float sum = 0.0f;
  for (const std::string& s : rec->texts) {
    ASSERT_GE(s.size(), 4u);
    EXPECT_EQ(s.substr(0, 2), "< ");
    EXPECT_EQ(s.substr(s.size() - 2), " >");
    covered += s.substr(2, s.size() - 4);
    sum += Process::grammar_curve(l.am->ctc->get_grammer_rscore(nullptr, 0, s, "en-US_word", "en-US", "qa", false));
  }
  EXPECT_EQ(p->committed_word_result_, " " + text + " ");
  EXPECT_EQ(covered, p->committed_word_result_.substr(0, covered.size()));
  EXPECT_FLOAT_EQ(p->grammar_score_, sum / static_cast<float>(rec->texts.size()));
}

}  // namespace
}  // namespace d2azer

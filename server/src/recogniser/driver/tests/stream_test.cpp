// The streaming pass with scripted neighbours: chunk geometry, forced
// voice-activity verdicts, failing neighbours, the result mapping's flags,
// segment length, profanity, silence limits, and phone times across a
// segment end with audio re-queued before a dropped stretch.
#include <gtest/gtest.h>

#include <algorithm>

#include "recogniser/driver/tests/scripted.h"
#include "tools/common/status.h"

namespace d2azer {
namespace {

using scripted::constant_pcm;
using scripted::Emission;
using scripted::Rig;
using scripted::words_of;

// Samples 0, 1, 2, ... (mod 30000) as PCM bytes, so that queued audio can be
// traced back to its place in the take.
std::vector<uint8_t> ramp_pcm(size_t first, size_t n) {
  std::vector<int16_t> s(n);
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<int16_t>((first + i) % 30000);
  std::vector<uint8_t> bytes(2 * n);
  for (size_t i = 0; i < n; ++i) {
    bytes[2 * i] = static_cast<uint8_t>(static_cast<uint16_t>(s[i]) & 0xff);
    bytes[2 * i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(s[i]) >> 8);
  }
  return bytes;
}

int16_t sample_at(const std::vector<uint8_t>& bytes, size_t i) {
  return static_cast<int16_t>(static_cast<uint16_t>(bytes[2 * i]) | static_cast<uint16_t>(bytes[2 * i + 1]) << 8);
}

struct Flags {
  bool eos, final;
  bool operator==(const Flags& o) const { return eos == o.eos && final == o.final; }
};
void PrintTo(const Flags& f, std::ostream* os) { *os << "(eos " << f.eos << ", final " << f.final << ")"; }

// Records the mapping's flags and returns `code` (0 by default).
struct MappingProbe {
  std::vector<Flags> calls;
  int code = 0;
  void connect(Process& p) {
    p.set_result_mapping(
        [this](Process&, std::vector<pev::WordInfo>& words, const bool& eos, const int&, const bool& final) {
          calls.push_back({eos, final});
          if (code == 0) words = words_of({"mapped"});
          return code;
        });
  }
};

// One intake and pass, as the session runs them.
int pass(Rig& rig, const std::vector<uint8_t>& bytes, bool last, std::vector<pev::WordInfo>& words) {
  const int rc = rig.driver->preprocess("asr", 16000, last, bytes);
  if (rc != 0 && rc != pev::kErrSilenceAfterSpeech) return rc;
  return rig.driver->process(words, "asr", {}, last, 0);
}

TEST(StreamingPass, AChunkWaitsUntilTheQueueHoldsMoreThanOne) {
  Rig rig;
  rig.reset("word");
  std::vector<pev::WordInfo> words;
  EXPECT_EQ(pass(rig, ramp_pcm(0, 10960), false, words), 0);  // exactly 21920 bytes
  EXPECT_TRUE(rig.features->counts.empty());
  EXPECT_EQ(pass(rig, ramp_pcm(10960, 1), false, words), 0);
  // One chunk of 10960 samples; 20480 bytes move on, 1442 stay.
  EXPECT_EQ(rig.features->counts, std::vector<size_t>{10960});
  EXPECT_EQ(rig.driver->pend_wav_data_.size(), 1442u);
  EXPECT_EQ(rig.driver->stored_wav_data_.size(), 20480u);
  EXPECT_EQ(sample_at(rig.driver->pend_wav_data_, 0), 10240);
  EXPECT_EQ(rig.driver->processed_data_len_, 20480u);
  EXPECT_EQ(rig.driver->duration_ms_, 640u);
  // The voice-activity front end gets the chunk's first 640 ms as packet 1.
  EXPECT_EQ(rig.vad->counts, std::vector<int>{10240});
  EXPECT_EQ(rig.vad->packets, std::vector<int>{1});
  // The encoder saw 67 feature frames: 16 encoder frames, all searched.
  EXPECT_EQ(rig.driver->search_.phone.consumed, 16u);
}

TEST(StreamingPass, EndOfSpeechBeyondTheRecognisedAudioRequeuesFromIt) {
  // Chunks of 25 encoder frames step by 100 voice-activity frames (32000
  // bytes). The second verdict puts the end of speech at frame 150 after
  // 100 recognised frames: that chunk is recognised, then the segment ends
  // there and the queue restarts at byte 48000 of the segment.
  Rig rig("en-US", false, [](pev::Option& o) { o.decoding_chunk_size = 25; });
  rig.reset("word");
  ASSERT_EQ(rig.driver->chunk_bytes_, 33440);
  MappingProbe probe;
  probe.connect(*rig.driver);
  rig.vad->verdicts = {"{\"final\":false,\"eos_position\":0}", "{\"final\":true,\"eos_position\":150}"};
  std::vector<pev::WordInfo> words;
  EXPECT_EQ(pass(rig, ramp_pcm(0, 3 * 16720), false, words), 0);
  EXPECT_EQ(rig.features->counts.size(), 2u);
  EXPECT_EQ(rig.log.count("forcing to do encoder ctc, eos_position = 150, processed_data_len_ = 32000"), 1u);
  EXPECT_EQ(rig.driver->segment_no_, 2);
  EXPECT_EQ(rig.driver->offset_ms_, 1500);
  EXPECT_EQ(rig.driver->processed_data_len_, 0u);
  EXPECT_TRUE(rig.driver->stored_wav_data_.empty());
  const auto& q = rig.driver->pend_wav_data_;
  ASSERT_EQ(q.size(), 3u * 33440 - 48000);
  EXPECT_EQ(sample_at(q, 0), 24000);
  // The segment's mapping: end of speech known, not the final pass.
  EXPECT_EQ(probe.calls.back(), (Flags{true, false}));
}

TEST(StreamingPass, EndOfSpeechInRecognisedAudioClosesTheSegmentAtOnce) {
  Rig rig;
  rig.reset("word");
  rig.vad->verdicts = {"{\"final\":false,\"eos_position\":0}", "{\"final\":true,\"eos_position\":40}"};
  std::vector<pev::WordInfo> words;
  EXPECT_EQ(pass(rig, ramp_pcm(0, 22000), false, words), 0);
  // The second chunk was not recognised: the end lies in the first.
  EXPECT_EQ(rig.features->counts.size(), 1u);
  EXPECT_EQ(rig.driver->segment_no_, 2);
  EXPECT_EQ(rig.driver->offset_ms_, 400);
  EXPECT_EQ(rig.driver->pend_wav_data_.size(), 44000u - 12800u);
  EXPECT_EQ(sample_at(rig.driver->pend_wav_data_, 0), 6400);
}

TEST(StreamingPass, AnAnswerThatIsNoVerdictCountsAsNoEndOfSpeech) {
  for (const char* answer : {"Failed to extract_feature.", "{\"final\":\"yes\",\"eos_position\":3}",
                             "{\"final\":true,\"eos_position\":-4}", "[true, 4]", ""}) {
    Rig rig;
    rig.reset("word");
    rig.vad->verdicts = {answer};
    std::vector<pev::WordInfo> words;
    EXPECT_EQ(pass(rig, ramp_pcm(0, 11000), false, words), 0) << answer;
    EXPECT_EQ(rig.features->counts.size(), 1u) << answer;
    EXPECT_EQ(rig.driver->segment_no_, 1) << answer;
    EXPECT_EQ(rig.err.count("voice activity answer is not a verdict"), 1u) << answer;
  }
}

TEST(StreamingPass, TheLastPacketPadsItsChunkAndClosesTheUtterance) {
  Rig rig;
  rig.reset("word");
  MappingProbe probe;
  probe.connect(*rig.driver);
  rig.search->phone_script = {{{"hh", 0}, {"ah", 1}}};
  std::vector<pev::WordInfo> words;
  EXPECT_EQ(pass(rig, ramp_pcm(0, 1000), true, words), 0);
  // The chunk, then the profanity check over the (empty) utterance audio:
  // both padded to the shortest chunk.
  EXPECT_EQ(rig.features->counts, (std::vector<size_t>{2240, 2240}));
  EXPECT_TRUE(rig.vad->counts.empty());  // not asked on the last packet
  EXPECT_TRUE(rig.driver->pend_wav_data_.empty());
  EXPECT_TRUE(rig.driver->stored_wav_data_.empty());
  EXPECT_EQ(rig.driver->segment_no_, 2);
  EXPECT_EQ(rig.driver->offset_ms_, 62);  // 2000 bytes
  EXPECT_EQ(rig.driver->phones_, (std::vector<std::string>{"hh", "ah"}));
  // Partial, segment end, final.
  EXPECT_EQ(probe.calls, (std::vector<Flags>{{false, false}, {true, false}, {true, true}}));
  EXPECT_EQ(words[0].label, "mapped");

  // More than a chunk queued at the last packet: a whole chunk (the voice
  // activity not asked), then the rest as the last chunk, checked for
  // profanity once.
  Rig more;
  more.reset("word");
  EXPECT_EQ(pass(more, ramp_pcm(0, 15000), true, words), 0);
  EXPECT_EQ(more.features->counts, (std::vector<size_t>{10960, 15000 - 10240, 2240}));
  EXPECT_TRUE(more.vad->counts.empty());
  EXPECT_EQ(more.profanity->calls, 1);
  EXPECT_EQ(more.driver->offset_ms_, 937);  // 30000 bytes

  // A last packet with an empty queue: no chunk, no segment end, no mapping.
  Rig empty;
  empty.reset("word");
  MappingProbe none;
  none.connect(*empty.driver);
  std::vector<pev::WordInfo> kept = words_of({"kept"});
  EXPECT_EQ(empty.driver->process(kept, "asr", {}, true, 0), 0);
  EXPECT_TRUE(none.calls.empty());
  EXPECT_EQ(empty.driver->segment_no_, 1);
  EXPECT_EQ(kept[0].label, "kept");
}

TEST(StreamingPass, MappingFlagsWithTheWordBranch) {
  // With two-output the segment's mapping after the decoders carries the
  // verdict's end of speech; rescoring runs on both branches.
  Rig rig("en-US", true);
  rig.reset("word");
  MappingProbe probe;
  probe.connect(*rig.driver);
  rig.search->phone_script = {{{"hh", 2}, {"ah", 20}}, {{"ow", 1}}};
  rig.search->word_script = {{{"hello", 2}}, {}};
  rig.vad->verdicts = {"{\"final\":false,\"eos_position\":0}", "{\"final\":true,\"eos_position\":70}"};
  std::vector<pev::WordInfo> words;
  EXPECT_EQ(pass(rig, ramp_pcm(0, 22000), false, words), 0);
  EXPECT_EQ(pass(rig, ramp_pcm(22000, 1000), true, words), 0);
  // Chunk 1, chunk 2, end of speech; then the re-queued audio and the last
  // packet, more than a chunk: a whole chunk and the rest as the last one,
  // the last segment end (not at an end of speech), final.
  const std::vector<Flags> expected = {{false, false}, {false, false}, {true, false}, {false, false},
                                       {false, false}, {false, false}, {true, true}};
  EXPECT_EQ(probe.calls, expected);
  EXPECT_EQ(rig.rescorer->branches, (std::vector<bool>{true, false, false}));
  EXPECT_EQ(rig.driver->all_word_result_, "hello");
}

// The pass in parts (a session's data call recognises one chunk and leaves
// the rest, a segment end included, to its worker) stops where it says and
// ends as the whole pass does: the same chunks, mappings, rescorings and
// segment state.
TEST(StreamingPass, ThePassInPartsStopsBeforeASecondChunkOrASegmentEnd) {
  const struct Case {
    const char* name;
    std::vector<std::string> verdicts;
    size_t samples;
    bool last;
    size_t chunks_first;    // chunks the first part recognises
    bool segment_end_left;  // the first part stopped before a segment end
  } cases[] = {
      {"three chunks, no end of speech", {}, 3 * 10960 + 100, false, 1, false},
      {"end of speech in the chunk after the first (the verdict is asked in the rest)",
       {"{\"final\":false,\"eos_position\":0}", "{\"final\":true,\"eos_position\":40}"},
       22000,
       false,
       1,
       false},
      {"end of speech inside the first chunk", {"{\"final\":true,\"eos_position\":30}"}, 22000, false, 1, true},
      {"end of speech beyond the first chunk",
       {"{\"final\":false,\"eos_position\":0}", "{\"final\":true,\"eos_position\":90}"},
       33000,
       false,
       1,
       false},
      {"the last packet, more than a chunk", {}, 15000, true, 1, false},
  };
  for (const Case& c : cases) {
    auto run = [&c](Rig& rig, MappingProbe& probe, bool in_parts) {
      rig.reset("word");
      probe.connect(*rig.driver);
      rig.search->phone_script = {{{"hh", 2}, {"ah", 20}}, {{"ow", 1}}, {{"l", 1}}};
      rig.search->word_script = {{{"hello", 2}}, {}, {}};
      rig.vad->verdicts = c.verdicts;
      std::vector<pev::WordInfo> words;
      EXPECT_EQ(rig.driver->preprocess("asr", 16000, c.last, ramp_pcm(0, c.samples)), 0) << c.name;
      if (!in_parts) return rig.driver->process(words, "asr", {}, c.last, 0);
      EXPECT_EQ(rig.driver->recognise(words, {}, c.last, 0, true), 0) << c.name;
      EXPECT_TRUE(rig.driver->pass_unfinished()) << c.name;
      EXPECT_EQ(rig.features->counts.size(), c.chunks_first) << c.name;
      EXPECT_EQ(rig.driver->segment_no_, 1) << c.name << ": the segment end is left";
      EXPECT_EQ(rig.driver->pass_.left == StreamPass::Left::kSegmentEnd, c.segment_end_left) << c.name;
      const int rc = rig.driver->finish_pass(words, {}, 0);
      EXPECT_FALSE(rig.driver->pass_unfinished()) << c.name;
      return rc;
    };
    Rig whole("en-US", true), parts("en-US", true);
    MappingProbe whole_probe, parts_probe;
    EXPECT_EQ(run(parts, parts_probe, true), run(whole, whole_probe, false)) << c.name;
    EXPECT_EQ(parts.features->counts, whole.features->counts) << c.name;
    EXPECT_EQ(parts_probe.calls, whole_probe.calls) << c.name;
    EXPECT_EQ(parts.rescorer->branches, whole.rescorer->branches) << c.name;
    EXPECT_EQ(parts.driver->segment_no_, whole.driver->segment_no_) << c.name;
    EXPECT_EQ(parts.driver->offset_ms_, whole.driver->offset_ms_) << c.name;
    EXPECT_EQ(parts.driver->pend_wav_data_, whole.driver->pend_wav_data_) << c.name;
    EXPECT_EQ(parts.driver->phones_, whole.driver->phones_) << c.name;
  }
}

TEST(StreamingPass, AFailingMappingLeavesTheReferenceList) {
  Rig rig;
  rig.reset("sentence", words_of({"good", "day"}));
  rig.driver->searching_start_ = false;
  MappingProbe probe;
  probe.code = -40;
  probe.connect(*rig.driver);
  rig.search->phone_script = {{{"g", 1}}};
  std::vector<pev::WordInfo> words = words_of({"partial"});
  EXPECT_EQ(pass(rig, ramp_pcm(0, 11000), false, words), -40);
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(words[0].label, "good");
  EXPECT_EQ(rig.err.count("update word info error"), 1u);
}

// A chunk whose partial mapping fails was recognised all the same: its audio
// moves on, so no chunk is encoded twice and a segment still ends at the
// length limit. The stretch each mapping is handed (the frames its
// segment's search consumed) stays within one segment however long the
// take, and the next call answers for its own chunk, not the failed one.
TEST(StreamingPass, AFailingPartialMappingStillMovesTheQueueOn) {
  Rig rig("zh-cmn-Hans-CN", false, [](pev::Option& o) { o.vad_max_len = 2; });
  rig.reset("freedom");
  for (int i = 0; i < 16; ++i) rig.search->phone_script.push_back({{"n", 1}});
  std::vector<uint64_t> stretch;  // per mapping call: frames of its segment's search
  rig.driver->set_result_mapping(
      [&stretch](Process& p, std::vector<pev::WordInfo>&, const bool&, const int&, const bool& final) {
        stretch.push_back(p.search_.phone.consumed);
        return final ? 0 : pev::kErrFailed;
      });
  std::vector<pev::WordInfo> words;
  const size_t packets = 500;  // 10 s of speech in 20 ms packets
  size_t longest_queue = 0;
  for (size_t i = 0; i < packets; ++i) {
    const int rc = pass(rig, constant_pcm(320, 3000), false, words);
    EXPECT_TRUE(rc == 0 || rc == pev::kErrFailed) << rc;
    longest_queue = std::max(longest_queue, rig.driver->pend_wav_data_.size());
  }
  EXPECT_LE(longest_queue, static_cast<size_t>(rig.driver->chunk_bytes_));
  // Each chunk steps 640 ms on: at most one encoding per step of the take.
  EXPECT_LE(rig.features->counts.size(), packets * 20 / 640 + 1);
  EXPECT_GE(rig.driver->segment_no_, 4);
  ASSERT_FALSE(stretch.empty());
  // 2 s of a segment are 50 encoder frames; the chunk that passes the limit
  // adds at most 16.
  EXPECT_LE(*std::max_element(stretch.begin(), stretch.end()), 66u);
}

TEST(StreamingPass, NothingRecognisedGivesAnEmptyListOrTheStartingList) {
  Rig rig;
  rig.reset("sentence", words_of({"good", "day"}));
  rig.driver->searching_start_ = false;
  MappingProbe probe;
  probe.connect(*rig.driver);
  std::vector<pev::WordInfo> words = words_of({"old"});
  EXPECT_EQ(pass(rig, ramp_pcm(0, 11000), false, words), 0);
  EXPECT_TRUE(words.empty());
  rig.driver->phones_ = {"g"};
  EXPECT_EQ(pass(rig, ramp_pcm(0, 10300), false, words), 0);
  EXPECT_EQ(words.size(), 2u);
  EXPECT_TRUE(probe.calls.empty());
}

TEST(StreamingPass, AFailingNeighbourEndsThePassWithItsCode) {
  // Two-output, one last packet: features, encoder, profanity check, both
  // searches, rescoring of both branches.
  const struct {
    const char* name;
    std::function<void(Rig&)> fail;
    int code;
    const char* message;
    size_t lines;
  } cases[] = {
      {"encoder", [](Rig& r) { r.encoder->fail_at = 1; }, -7, "encoder part error : -7", 1},
      {"normalisation (no classifier)",
       [](Rig& r) {
         r.features->cmvn_code = pev::kErrBadShape;
         r.driver->detection_model_.reset();
       },
       pev::kErrBadShape, "encoder part error : -20011", 1},
      {"profanity encoder", [](Rig& r) { r.profanity->encode_code = -9; }, -9, "detection encoder part error : -9", 1},
      {"phone search", [](Rig& r) { r.search->fail_code = -20011; }, -20011, "phone ctc part error : -20011", 1},
      {"word search (logged by both)",
       [](Rig& r) {
         r.search->fail_code = -5;
         r.search->fail_word_only = true;
       },
       -5, "word ctc part error : -5", 2},
      {"word decoder", [](Rig& r) { r.rescorer->code = -3; }, -3, "word decoder error : -3", 1},
      {"phone decoder",
       [](Rig& r) {
         r.rescorer->code = -3;
         r.search->word_script.clear();
       },
       -3, "phone decoder error : -3", 1},
  };
  for (const auto& c : cases) {
    Rig rig("en-US", true);
    rig.reset("word");
    rig.search->phone_script = {{{"hh", 2}, {"ah", 5}}};
    rig.search->word_script = {{{"hello", 4}}};
    c.fail(rig);
    std::vector<pev::WordInfo> words;
    EXPECT_EQ(pass(rig, ramp_pcm(0, 12000), true, words), c.code) << c.name;
    EXPECT_EQ(rig.err.count(c.message), c.lines) << c.name << "\n" << rig.err.text.str();
    // The pass ended there: no segment end.
    EXPECT_EQ(rig.driver->segment_no_, 1) << c.name;
    EXPECT_TRUE(rig.driver->phones_.empty()) << c.name;
  }
}

TEST(StreamingPass, SegmentsLongerThanTheLimitAreClosedExceptInFourModes) {
  const struct {
    const char* mode;
    bool closed;
  } cases[] = {{"word", true},       {"sentence", true},       {"chapter", true},   {"phoneme", false},
               {"wordcheck", false}, {"sentencecheck", false}, {"wordspell", false}};
  for (const auto& c : cases) {
    Rig rig("en-US", false, [](pev::Option& o) { o.vad_max_len = 1; });
    rig.reset(c.mode);
    std::vector<pev::WordInfo> words;
    for (int i = 0; i < 150; ++i) pass(rig, constant_pcm(320, 3000), false, words);  // 3 s of speech
    EXPECT_EQ(rig.driver->segment_no_ > 1, c.closed) << c.mode;
    if (c.closed) {
      // Closed without an end of speech: the queue is kept, the stored
      // audio dropped, the time base moved by the segment.
      EXPECT_EQ(rig.log.count("processed data len is greater than vad max len, just clear stored wav data"),
                static_cast<size_t>(rig.driver->segment_no_ - 1))
          << c.mode;
    }
  }
}

TEST(StreamingPass, ProfanityVerdicts) {
  const struct {
    const char* lang;
    double probability;
    int detection;
  } cases[] = {{"en-US", 0.95, 1},          {"en-US", 0.9, 0},          {"en-US", 0.2, 0},
               {"zh-cmn-Hans-CN", 0.29, 1}, {"zh-cmn-Hans-CN", 0.3, 0}, {"zh-cmn-Hans-CN", 0.95, 0}};
  for (const auto& c : cases) {
    Rig rig(c.lang);
    rig.reset("word");
    rig.profanity->probability = c.probability;
    rig.driver->grammar_score_ = 50.0f;
    std::vector<pev::WordInfo> words;
    std::vector<int16_t> audio(3000, 0);
    rig.driver->preprocess("asr", 16000, true, constant_pcm(3000, 3000));
    EXPECT_EQ(rig.driver->process(words, "asr", audio, true, 0), 0);
    EXPECT_EQ(rig.profanity->calls, 1);
    EXPECT_EQ(rig.driver->detection_, c.detection) << c.lang << " " << c.probability;
    EXPECT_EQ(rig.driver->grammar_score_, c.detection == 1 ? 0.0f : 50.0f) << c.lang << " " << c.probability;
  }
  // The check reads at most 60 s and pads a short utterance to the shortest
  // chunk.
  const struct {
    size_t samples, features;
  } sizes[] = {{100, 2240}, {61 * 16000, 60 * 16000}, {60 * 16000 + 15999, 60 * 16000 + 15999}};
  for (const auto& s : sizes) {
    Rig rig;
    rig.reset("word");
    std::vector<pev::WordInfo> words;
    rig.driver->preprocess("asr", 16000, true, constant_pcm(3000, 3000));
    EXPECT_EQ(rig.driver->process(words, "asr", std::vector<int16_t>(s.samples, 1), true, 0), 0);
    ASSERT_EQ(rig.features->counts.size(), 2u);
    EXPECT_EQ(rig.features->counts[1], s.features) << s.samples;
  }
}

// Speech from the start of a "sentence" take: accepted after 22 frames
// (11 packets), then recognised chunk by chunk.
struct SpeechTake {
  Rig rig;
  MappingProbe probe;
  std::vector<pev::WordInfo> words;
  std::vector<int> codes;
  SpeechTake(int suffix_ms, int prefix_ms) {
    rig.reset("sentence", {}, suffix_ms, prefix_ms);
    probe.connect(*rig.driver);
    // Segment 1 ends at 700 ms, in its second chunk.
    rig.vad->verdicts = {"{\"final\":false,\"eos_position\":0}", "{\"final\":true,\"eos_position\":70}"};
    rig.search->phone_script = {{{"hh", 3}, {"ah", 12}, {"l", 20}}, {{"aa", 5}, {"b", 20}, {"d", 25}}};
  }
  void packets(size_t n, int16_t value, bool last_at_end = false) {
    for (size_t i = 0; i < n; ++i) {
      const int rc = pass(rig, constant_pcm(320, value), last_at_end && i + 1 == n, words);
      if (rc != 0) codes.push_back(rc);
    }
  }
};

TEST(StreamingPass, PhoneTimesAreInputPositionsAcrossADroppedStretch) {
  SpeechTake t(0, 0);
  Process& p = *t.rig.driver;
  // 1340 ms of speech: segment 1 ends at 700 ms; 640 ms are re-queued.
  t.packets(67, 3000);
  ASSERT_EQ(p.segment_no_, 2);
  EXPECT_EQ(p.offset_ms_, 700);
  EXPECT_EQ(p.pend_wav_data_.size(), 20480u);
  // 1 s of quiet: its first 60 ms complete a chunk behind the re-queued
  // speech and are queued (the recogniser hears that speech to its end), the
  // rest is searched through; speech at 2340 ms gives a cut 300 ms before
  // it: 640 ms dropped behind the queued audio, measured from where the
  // queued quiet ends.
  t.packets(50, 0);
  t.packets(40, 3000);
  ASSERT_FALSE(p.searching_start_);
  EXPECT_EQ(p.offset_ms_, 700);
  EXPECT_EQ(p.segment_gaps_, (std::vector<std::pair<uint64_t, int64_t>>{{22400, 640}}));
  t.packets(1, 3000, true);
  EXPECT_TRUE(t.codes.empty());

  // Segment 1 (its last phone lay after the end of speech), then segment 2:
  // "aa" in the re-queued audio, "b" ends and "d" lies after the dropped
  // stretch of input 1400..2040 ms.
  EXPECT_EQ(p.phones_, (std::vector<std::string>{"hh", "ah", "aa", "b", "d"}));
  const std::vector<std::pair<uint64_t, uint64_t>> times = {
      {80, 120}, {120, 480}, {700 + 160, 700 + 200}, {700 + 200, 700 + 800 + 640}, {2140, 2340}};
  EXPECT_EQ(p.phone_times_all_, times);
  // Segment 1 searched 32 frames: the frames of segment 2 follow them.
  EXPECT_EQ(p.all_timestamp_, (std::vector<uint64_t>{3, 12, 37, 52, 57}));
  ASSERT_EQ(p.all_ctc_probs_->dim(), 3u);
  for (uint64_t f : p.all_timestamp_) EXPECT_LT(f, p.all_ctc_probs_->shape()[1]);
}

TEST(StreamingPass, SilenceLimitsFireOnce) {
  const struct {
    const char* name;
    int suffix_ms, prefix_ms;
    size_t quiet_packets;
    std::vector<int> codes;
  } cases[] = {
      // Up to 1 s: fires at the end of speech, in the pass.
      {"short suffix limit", 800, 0, 200, {pev::kErrSilenceSuffix}},
      // Longer: counted at intake while the next speech start is searched.
      {"long suffix limit", 2000, 0, 200, {pev::kErrSilenceSuffix}},
      {"long suffix limit, not reached", 2000, 0, 90, {}},
      {"no limits", 0, 0, 200, {}},
  };
  for (const auto& c : cases) {
    SpeechTake t(c.suffix_ms, c.prefix_ms);
    t.packets(67, 3000);
    t.packets(c.quiet_packets, 0);
    EXPECT_EQ(t.codes, c.codes) << c.name;
  }
  // Before speech: the prefix limit fires in the pass once the searched
  // audio exceeds it.
  SpeechTake quiet(0, 500);
  quiet.packets(100, 0);
  EXPECT_EQ(quiet.codes, std::vector<int>{pev::kErrSilencePrefix});
  SpeechTake in_time(0, 500);
  in_time.packets(100, 3000);
  EXPECT_TRUE(in_time.codes.empty());
  EXPECT_EQ(in_time.rig.driver->max_prefix_silence_ms_, 0);  // speech came in time
}

}  // namespace
}  // namespace d2azer

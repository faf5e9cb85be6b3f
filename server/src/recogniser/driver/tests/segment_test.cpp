// Segment end and decoder rescoring: trimming after the end of speech, the
// utterance's lists and posteriors, the next segment's starting state, and
// the rescoring's choice.
#include <gtest/gtest.h>

#include "recogniser/driver/tests/scripted.h"

namespace d2azer {
namespace {

using scripted::Rig;
using scripted::words_of;

// The segment's phones as a phone pass leaves them: one per frame, times
// from the frames (subsampling 4), `rows` posterior rows of `width` units.
void segment(Process& p, const std::vector<std::pair<std::string, uint64_t>>& phones, size_t rows, size_t width = 0) {
  // These per-segment lists are written directly, so final_process() can be tested without running
  // a search. They run parallel, one entry per phone, and are emptied first because a test may
  // hand several segments to one driver.
  p.chunk_phones_.clear();
  p.timestamp_.clear();
  p.chunk_phone_times_.clear();
  for (const auto& ph : phones) {
    p.chunk_phones_.push_back(ph.first);
    p.timestamp_.push_back(ph.second);
    // A phone covers the 40 ms that end at its frame: at offset 0, frame 4 gives 120..160 ms. The
    // arithmetic is unsigned, so at offset 0 a frame must be at least 1.
    p.chunk_phone_times_.emplace_back(p.offset_ms_ + 40 * ph.second - 40, p.offset_ms_ + 40 * ph.second);
  }
  // Zero stands for the width of the phone unit table. Another width makes posteriors that cannot
  // be joined to those of an ordinary segment.
  if (width == 0) width = p.phone_units_->size();
  *p.ctc_probs_ = Tensor(std::vector<size_t>{1, rows, width});
  // The values vary from cell to cell, so a comparison of stored rows can notice data that was
  // moved or overwritten.
  for (size_t i = 0; i < p.ctc_probs_->size(); ++i) p.ctc_probs_->data()[i] = static_cast<float>(i % 7);
}

// The end-of-speech position counts 10 ms frames and a phone's frame counts 40 ms, so the position
// is divided by 4 and rounded down. Position 43 gives frame 10: "b" at 10 stays, "c" at 11 goes.
// The limit applies only when is_final is set.
TEST(SegmentEnd, PhonesAfterTheEndOfSpeechAreDropped) {
  const struct {
    const char* name;
    bool is_final;
    int eos_position;
    std::vector<std::string> kept;
  } cases[] = {
      {"eos 42: encoder frame 10", true, 42, {"a", "b"}},
      {"eos 43: still frame 10", true, 43, {"a", "b"}},
      {"eos 48: frame 12", true, 48, {"a", "b", "c", "d"}},
      {"eos 0: every phone lies after it", true, 0, {}},
      {"not final: whatever the position", false, 0, {"a", "b", "c", "d"}},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.reset("sentence");
    Process& p = *rig.driver;
    // Thirteen rows make frame 12, the last phone's, a valid row index.
    segment(p, {{"a", 9}, {"b", 10}, {"c", 11}, {"d", 12}}, 13);
    EXPECT_EQ(p.final_process(c.is_final, c.eos_position), 0) << c.name;
    EXPECT_EQ(p.phones_, c.kept) << c.name;
    EXPECT_EQ(p.all_timestamp_.size(), c.kept.size()) << c.name;
    EXPECT_EQ(p.phone_times_all_.size(), c.kept.size()) << c.name;
    // One line is logged per dropped phone, so position 42, which keeps two of the four, logs two.
    EXPECT_EQ(rig.log.count("is larger than eos postion, pop back"), 4 - c.kept.size()) << c.name;
    // Posteriors are kept only for a segment with phones.
    EXPECT_EQ(p.all_ctc_probs_->dim(), c.kept.empty() ? 0u : 3u) << c.name;
  }
}

// A segment's frames are shifted by the rows already stored for the utterance. Rows of a segment
// without phones are not stored and must not count in the shift: "c" at frame 5 becomes 30 + 5 =
// 35, where counting the silent segment's 10 rows would give 45 and point at the wrong posteriors.
TEST(SegmentEnd, FramesPointIntoTheUtterancesPosteriors) {
  // Segments of 30, 10 (no phones) and 20 searched frames.
  Rig rig;
  rig.reset("sentence");
  Process& p = *rig.driver;
  segment(p, {{"a", 4}, {"b", 29}}, 30);
  // A copy is needed because the segment end empties ctc_probs_.
  const std::vector<float> first(p.ctc_probs_->data(), p.ctc_probs_->data() + p.ctc_probs_->size());
  ASSERT_EQ(p.final_process(false, 0), 0);
  segment(p, {}, 10);
  ASSERT_EQ(p.final_process(false, 0), 0);
  segment(p, {{"c", 5}}, 20);
  ASSERT_EQ(p.final_process(false, 0), 0);
  EXPECT_EQ(p.all_timestamp_, (std::vector<uint64_t>{4, 29, 35}));
  ASSERT_EQ(p.all_ctc_probs_->shape(), (std::vector<size_t>{1, 50, p.phone_units_->size()}));
  // The first segment's rows come first, unchanged.
  EXPECT_TRUE(std::equal(first.begin(), first.end(), p.all_ctc_probs_->data()));
  // Numbering starts at 1 and the segment without phones counts too, so three ends lead to 4.
  EXPECT_EQ(p.segment_no_, 4);
}

// The join of posteriors can fail, and it must do so before anything else is committed. Otherwise
// the phone lists would hold entries whose frames have no rows in the utterance's posteriors.
TEST(SegmentEnd, AFailedConcatenationAddsNothingAndChangesNothing) {
  Rig rig;
  rig.reset("sentence");
  Process& p = *rig.driver;
  segment(p, {{"a", 4}}, 30);
  ASSERT_EQ(p.final_process(false, 0), 0);
  // Posteriors of another width cannot be joined.
  segment(p, {{"b", 2}}, 5, p.phone_units_->size() + 1);
  // These values make a partial commit visible: a completed segment end would move the offset to
  // 1200 + 640 = 1840, set consumed to 0 and turn the pending word offset 3 into the current one.
  p.offset_ms_ = 1200;
  p.duration_ms_ = 640;
  p.search_.phone.consumed = 5;
  p.pending_word_info_offset_ = 3;
  EXPECT_NE(p.final_process(false, 0), 0);
  EXPECT_EQ(rig.err.count("concat ctc score error"), 1u);
  EXPECT_EQ(p.phones_, std::vector<std::string>{"a"});
  EXPECT_EQ(p.all_timestamp_, std::vector<uint64_t>{4});
  EXPECT_EQ(p.phone_times_all_.size(), 1u);
  EXPECT_EQ(p.all_ctc_probs_->shape()[1], 30u);
  EXPECT_EQ(p.offset_ms_, 1200);
  // The 2 comes from the first, successful segment end; the failed one does not advance the
  // number.
  EXPECT_EQ(p.segment_no_, 2);
  EXPECT_EQ(p.search_.phone.consumed, 5u);
  EXPECT_EQ(p.word_info_offset_, 0);
}

// Fields are first given values that differ from a fresh segment's, so each check shows a real
// change. Some state is carried over (time base, pending offsets, joined text), some is reset
// (searches, voice activity, queued detector audio), and the committed text is left alone.
TEST(SegmentEnd, TheNextSegmentStartsAfresh) {
  Rig rig("en-US", true);
  rig.reset("recite", words_of({"a", "b"}));
  Process& p = *rig.driver;
  segment(p, {{"a", 4}}, 10);
  p.offset_ms_ = 500;
  p.duration_ms_ = 640;
  // 20480 bytes of 16-bit audio at 16 kHz are the same 640 ms as duration_ms_, by which the time
  // base moves: 500 + 640 = 1140.
  p.processed_data_len_ = 20480;
  p.pending_word_info_offset_ = 2;
  p.pending_hotwords_offset_ = 1;
  p.phone_result_ = "a";
  p.word_result_ = "hello";
  p.all_word_result_ = "good";
  p.asr_words_ = {"hello"};
  p.last_words_ = words_of({"x", "y"});
  p.recite_result_ = words_of({"r"});
  p.searching_start_ = false;
  p.vad_pend_wav_data_ = {1, 2};
  p.vad_pos_ = 160;
  p.vad_packet_count_ = 4;
  p.webrtc_vad_cut_.frames_seen = 9;
  p.search_.phone.consumed = 10;
  p.search_.word.consumed = 10;
  p.committed_word_result_ = "kept";
  // The count is taken here because only the reset made by the segment end is of interest, not
  // earlier ones.
  const int resets = rig.vad->resets;
  ASSERT_EQ(p.final_process(false, 0), 0);
  EXPECT_EQ(p.offset_ms_, 1140);
  EXPECT_EQ(p.processed_data_len_, 0u);
  EXPECT_EQ(p.word_info_offset_, 2);
  EXPECT_EQ(p.hotwords_offset_, 1);
  EXPECT_EQ(p.all_word_result_, "good hello");
  EXPECT_TRUE(p.word_result_.empty() && p.phone_result_.empty() && p.asr_words_.empty());
  // Recite mode: the kept recite result wins over the last word list.
  ASSERT_EQ(p.ref_words_copy_.size(), 1u);
  EXPECT_EQ(p.ref_words_copy_[0].label, "r");
  // The segment's phones stay until the next phone pass; their times go.
  EXPECT_EQ(p.chunk_phones_, std::vector<std::string>{"a"});
  // The emptied times tell a finished segment from a new one, as the phone list itself still holds
  // "a".
  EXPECT_TRUE(p.chunk_phone_times_.empty());
  EXPECT_EQ(p.search_.phone.consumed, 0u);
  EXPECT_EQ(p.search_.word.consumed, 0u);
  EXPECT_EQ(p.ctc_probs_->dim(), 0u);
  EXPECT_EQ(p.search_.phone.beam.size(), 1u);
  EXPECT_EQ(p.segment_no_, 2);
  EXPECT_EQ(rig.vad->resets, resets + 1);
  EXPECT_EQ(p.vad_packet_count_, 0);
  EXPECT_TRUE(p.searching_start_);
  EXPECT_TRUE(p.vad_pend_wav_data_.empty());
  EXPECT_EQ(p.vad_pos_, 0);
  EXPECT_EQ(p.webrtc_vad_cut_.frames_seen, 0);
  EXPECT_EQ(p.committed_word_result_, "kept");

  // A segment end before any phone pass of the new segment: the lists left
  // from the segment before are not added again. Outside recite mode the
  // last word list is the next starting list.
  p.mode_ = "sentence";
  // Both lists are filled with different lengths, so a starting list of two words can only be
  // last_words_.
  p.recite_result_ = words_of({"r"});
  p.last_words_ = words_of({"x", "y"});
  p.duration_ms_ = 100;
  // End of speech at 0 would drop every phone of a live segment. The leftover "a" survives in both
  // lists, so it is neither trimmed nor added twice, while the time base still moves on by 100 ms
  // to 1240.
  ASSERT_EQ(p.final_process(true, 0), 0);
  EXPECT_EQ(p.phones_, std::vector<std::string>{"a"});
  EXPECT_EQ(p.chunk_phones_, std::vector<std::string>{"a"});
  EXPECT_EQ(p.all_timestamp_.size(), 1u);
  EXPECT_EQ(p.ref_words_copy_.size(), 2u);
  EXPECT_EQ(p.offset_ms_, 1240);
  EXPECT_EQ(p.segment_no_, 3);
}

// N-best lists of both branches.
void nbest(CtcState& s, std::vector<Prefix> hyps, std::vector<std::vector<int>> times) {
  s.nbest = std::move(hyps);
  s.nbest_times = std::move(times);
  // Scores are all equal; the tests pick the winner through the scripted rescorer's choice.
  s.nbest_scores.assign(s.nbest.size(), 0.0f);
}

// Hypotheses hold unit indices as floats. A unit missing from the table yields the table's size,
// an index past its end, so test words must exist in it.
float unit(const std::vector<std::string>& units, const std::string& u) {
  return static_cast<float>(std::find(units.begin(), units.end(), u) - units.begin());
}

// Index 0 means the search's own best won, so the lists of the phone pass stand as they are.
// Another valid index replaces phones, frames and times together; if the hypothesis and its frames
// differ in length, the call fails with -1 and leaves the lists empty.
TEST(Rescoring, PhoneDecoderChoice) {
  const struct {
    const char* name;
    size_t choice;
    int code;
    std::vector<std::string> phones;
    std::vector<uint64_t> frames;
  } cases[] = {
      {"index 0 keeps the phone pass's lists", 0, 0, {"keep"}, {1}},
      {"index 1 rebuilds them", 1, 0, {"aa", "b"}, {2, 5}},
      {"an empty hypothesis empties them", 2, 0, {}, {}},
      {"frames that do not match", 3, -1, {}, {}},
      {"an index outside the list keeps them", 9, 0, {"keep"}, {1}},
  };
  for (const auto& c : cases) {
    Rig rig("en-US", true);
    rig.reset("sentence");
    Process& p = *rig.driver;
    p.offset_ms_ = 1000;
    const auto& u = rig.phone_units;
    nbest(p.search_.phone, {{unit(u, "hh")}, {unit(u, "aa"), unit(u, "b")}, {}, {unit(u, "d")}}, {{1}, {2, 5}, {}, {}});
    // "keep" differs from hypothesis 0, which is "hh", so a needless rebuild at index 0 would
    // show.
    p.chunk_phones_ = {"keep"};
    p.timestamp_ = {1};
    p.chunk_phone_times_ = {{1000, 1040}};
    rig.rescorer->choice = c.choice;
    EXPECT_EQ(p.phone_decoder_process(), c.code) << c.name;
    EXPECT_EQ(p.chunk_phones_, c.phones) << c.name;
    EXPECT_EQ(p.timestamp_, c.frames) << c.name;
    if (c.choice == 1) {
      // The first phone gets the 40 ms ending at its frame, 1000 + 2 * 40 = 1080. The next starts
      // where that one ended and runs to its own frame, 1000 + 5 * 40 = 1200.
      EXPECT_EQ(p.chunk_phone_times_, (std::vector<std::pair<uint64_t, uint64_t>>{{1040, 1080}, {1080, 1200}}));
      EXPECT_EQ(p.phone_result_, "aa b");
    }
  }
}

// Unlike the phone branch, the text is rebuilt even for index 0. Cleaning joins "he@@" and "llo"
// into "hello" and drops "<" and "<unk>". An empty list clears the earlier text instead of keeping
// it.
TEST(Rescoring, WordDecoderRebuildsTheText) {
  const struct {
    const char* name;
    std::vector<std::vector<std::string>> hyps;
    size_t choice;
    const char* text;
  } cases[] = {
      {"index 0, rebuilt and cleaned", {{"<", "he@@", "llo", "<unk>", "world"}, {"cat"}}, 0, "hello world"},
      {"index 1", {{"hello"}, {"the", "cat"}}, 1, "the cat"},
      {"an empty list", {}, 0, ""},
  };
  for (const auto& c : cases) {
    Rig rig("en-US", true);
    rig.reset("qa");
    Process& p = *rig.driver;
    std::vector<Prefix> hyps;
    for (const auto& h : c.hyps) {
      Prefix prefix;
      for (const auto& w : h) prefix.push_back(unit(rig.word_units, w));
      hyps.push_back(prefix);
    }
    // The frame lists are left empty: the word branch builds text only, so it does not fail on the
    // mismatch that the phone branch rejects.
    nbest(p.search_.word, hyps, std::vector<std::vector<int>>(hyps.size()));
    p.word_result_ = "before";
    p.committed_word_result_ = "committed";
    rig.rescorer->choice = c.choice;
    EXPECT_EQ(p.word_decoder_process(), 0) << c.name;
    EXPECT_EQ(p.word_result_, c.text) << c.name;
    EXPECT_EQ(p.committed_word_result_, "committed") << c.name;
  }
}

// The rescorer's code is returned unchanged, with one error line per branch. A missing decoder is
// no error.
TEST(Rescoring, DecoderFailuresAndAbsence) {
  Rig rig("en-US", true);
  rig.reset("sentence");
  Process& p = *rig.driver;
  nbest(p.search_.phone, {{4.0f}, {5.0f}}, {{1}, {2}});
  nbest(p.search_.word, {{4.0f}}, {{1}});
  rig.rescorer->code = -103;
  EXPECT_EQ(p.phone_decoder_process(), -103);
  EXPECT_EQ(p.word_decoder_process(), -103);
  EXPECT_EQ(rig.err.count("phone decoder part error : -103"), 1u);
  EXPECT_EQ(rig.err.count("word decoder part error : -103"), 1u);
  // Without a decoder the search's own best stands.
  p.decoder_.reset();
  p.chunk_phones_ = {"keep"};
  p.timestamp_ = {1};
  EXPECT_EQ(p.phone_decoder_process(), 0);
  EXPECT_EQ(p.chunk_phones_, std::vector<std::string>{"keep"});
  EXPECT_EQ(p.word_decoder_process(), 0);
  // The word text still has to be built from the first hypothesis, here the single unit 4, whereas
  // the phone lists are simply kept.
  EXPECT_EQ(p.word_result_, rig.word_units[4]);
}

}  // namespace
}  // namespace d2azer

// Segment end and decoder rescoring.
#include <algorithm>

#include "recogniser/driver/internal.h"
#include "tools/common/status.h"
#include "tools/ops/ops.h"

namespace d2azer {

namespace {

// Whether a unit emitted at encoder frame `frame` lies after the end of
// speech (encoder frame `eos_frame`). A unit's end is the end of its frame.
bool after_end_of_speech(const Process& p, int64_t frame, int64_t eos_frame) {
  const int64_t end_ms = p.units_.encoder_frame_end_ms(frame);
  const int64_t end_frame = p.units_.vad_frames_to_encoder_frames(end_ms / TimeUnits::kVadFrameMs);
  return frame > eos_frame || end_frame > eos_frame;
}

// Drops the segment's trailing words whose pieces lie after the end of
// speech: the audio after it is queued again for the next segment, which
// hears those words once more (a segment's text used to repeat the first
// word of the next one). A word with a piece after the end goes whole.
void trim_words_after_end_of_speech(Process& p, int64_t eos_frame) {
  const CtcState& s = p.search_.word;
  const size_t best = p.word_choice_;
  if (!p.two_output_ || best >= s.nbest.size() || best >= s.nbest_times.size()) return;
  const Prefix& hyp = s.nbest[best];
  const std::vector<int>& frames = s.nbest_times[best];
  if (frames.size() != hyp.size()) return;
  size_t keep = hyp.size();
  while (keep > 0 && after_end_of_speech(p, frames[keep - 1] > 0 ? frames[keep - 1] : 0, eos_frame)) --keep;
  if (keep == hyp.size()) return;
  auto continues = [&](size_t i) {
    const std::string* unit = driver::unit_text(p.word_units_, hyp[i]);
    return unit != nullptr && unit->size() >= 2 && unit->compare(unit->size() - 2, 2, "@@") == 0;
  };
  while (keep > 0 && continues(keep - 1)) --keep;
  p.word_result_ = driver::word_text(p, Prefix(hyp.begin(), hyp.begin() + static_cast<std::ptrdiff_t>(keep)));
  driver::clean_text(p.word_result_);
  driver::debug(p, "words after the end of speech dropped, word result = {}", p.word_result_);
}

// The segment closes after the last word read that it keeps heard phones
// of: a partial pass that heard phones after the end of speech (the next
// segment hears them again) may have read a word wholly on them. A word cut
// by the segment's end stays read here.
void keep_word_ends_heard(Process& p) {
  if (p.pending_word_ends_.empty() || p.pending_word_ends_.back().first != p.pending_word_info_offset_) return;
  int64_t offset = p.word_info_offset_;
  for (const auto& end : p.pending_word_ends_) {
    if (end.second < p.chunk_phones_.size()) offset = end.first;
  }
  p.pending_word_info_offset_ = offset;
}

// Drops the segment's trailing phones that lie after the end of speech
// (encoder frame `eos_frame`).
void trim_after_end_of_speech(Process& p, int64_t eos_frame) {
  while (!p.chunk_phones_.empty() && !p.timestamp_.empty()) {
    const int64_t frame = static_cast<int64_t>(p.timestamp_.back());
    if (!after_end_of_speech(p, frame, eos_frame)) break;
    const int64_t end_ms = p.units_.encoder_frame_end_ms(frame);
    driver::debug(p, "{} or {} is larger than eos postion, pop back", frame, end_ms);
    p.chunk_phones_.pop_back();
    p.timestamp_.pop_back();
    if (!p.chunk_phone_times_.empty()) p.chunk_phone_times_.pop_back();
  }
}

// Frames along axis 1 of a (1, frames, units) posterior tensor.
size_t posterior_frames(const Tensor& t) { return t.dim() >= 2 ? t.shape()[1] : 0; }

// Adds the segment's phones, times and frames to the utterance's lists. The
// posteriors go first: a phone is added only with the row it points at.
int append_segment(Process& p) {
  const size_t held = p.all_timestamp_.empty() ? 0 : posterior_frames(*p.all_ctc_probs_);
  if (!p.chunk_phones_.empty()) {
    if (p.all_ctc_probs_->dim() > 0) {
      const int rc = vorozeruduv::nuvex::concat(p.all_ctc_probs_.get(), p.ctc_probs_, 1);
      if (rc != 0) {
        driver::error(p, "concat ctc score error");
        return rc;
      }
    } else {
      *p.all_ctc_probs_ = *p.ctc_probs_;
    }
  }
  p.phones_.insert(p.phones_.end(), p.chunk_phones_.begin(), p.chunk_phones_.end());
  p.phone_times_all_.insert(p.phone_times_all_.end(), p.chunk_phone_times_.begin(), p.chunk_phone_times_.end());
  for (uint64_t frame : p.timestamp_) p.all_timestamp_.push_back(frame + held);
  if (p.phones_.size() != p.all_timestamp_.size()) {
    driver::error(p, "final process all phones size != all timestamp size");
  }
  if (p.phones_.size() != p.phone_times_all_.size()) {
    driver::error(p, "final process all phones size != all phone best time size");
  }
  return 0;
}

void restart_branches(Process& p) {
  p.encoder_->reset();
  p.processed_data_len_ = 0;
  p.phone_result_.clear();
  p.asr_word_phones_.clear();
  p.chunk_phone_times_.clear();
  // Both beams seeded with the empty prefix at their trie roots; the phone
  // posteriors of the segment emptied. chunk_phones_ and timestamp_ keep
  // the segment's values until the next phone pass.
  p.search_.reset();
  if (!p.word_result_.empty()) {
    p.all_word_result_ += " " + p.word_result_;
    vorozeruduv::common::trim(p.all_word_result_);
  }
  p.word_result_.clear();
  p.asr_words_.clear();
  p.segment_ends_.push_back({p.all_word_result_.size(), p.phones_.size()});
}

void restart_voice_activity(Process& p) {
  ++p.segment_no_;
  p.vad_->reset(p.max_sentence_silence_);
  p.vad_packet_count_ = 0;
  p.webrtc_vad_cut_ = asr::frontend::cut_info_t{};
  p.searching_start_ = true;
  p.vad_pend_wav_data_.clear();
  p.vad_pos_ = 0;
  p.cut_frame_ = 0;
}

// The start of a window's segment as the last pass that mapped the window
// read it: the words before `resume` are that pass's, the rest as they were
// where the window began (`fallback` when that pass did not map the window
// again).
Process::SegmentStart revised_start(const Process& p, int64_t resume, Process::SegmentStart fallback) {
  if (p.window_starts_.empty()) return fallback;
  const Process::SegmentStart& window = p.window_starts_.front();
  const size_t at = static_cast<size_t>(std::max<int64_t>(resume, 0));
  if (resume < 0 || !window.set || p.last_words_appended_ || p.last_words_.size() != window.words.size() ||
      at > window.words.size()) {
    return fallback;
  }
  Process::SegmentStart out{true, window.words, resume, fallback.phones};
  std::copy(p.last_words_.begin(), p.last_words_.begin() + static_cast<std::ptrdiff_t>(at), out.words.begin());
  return out;
}

// Where the segment that closes began, for the next segment's partial
// passes, which map the window's finished segments' phones again (before
// they join the utterance's). When the window is full it moves on by one
// segment; each segment of the window begins where the last pass's reading
// of the phones before it ended.
void remember_segment_start(Process& p) {
  Process::SegmentStart next{true, p.ref_words_copy_, p.word_info_offset_, p.phones_.size()};
  next = revised_start(p, p.pending_resume_offset_, std::move(next));
  std::deque<Process::SegmentStart>& window = p.window_starts_;
  static_assert(Process::kRevisedSegments > 1, "a full window has a second segment");
  if (window.size() >= Process::kRevisedSegments) {
    window[1] = revised_start(p, p.pending_second_resume_, std::move(window[1]));
    window.pop_front();
  }
  window.push_back(std::move(next));
}

// The next segment's reference words, offsets, time base, search and voice
// activity. Always 0.
int close_segment(Process& p) {
  p.pending_resume_offset_ = p.pending_second_resume_ = -1;
  p.settle_segment_words();
  p.word_info_offset_ = p.pending_word_info_offset_;
  p.pending_word_ends_.clear();
  p.hotwords_offset_ = p.pending_hotwords_offset_;
  driver::advance_time_base(p, p.processed_data_len_);
  driver::debug(p, "word_info_offset_ = {},hotwords_offset_ = {}", p.word_info_offset_, p.hotwords_offset_);
  driver::debug(p, "offset = {}, duration = {}", p.offset_ms_, p.duration_ms_);
  restart_branches(p);
  restart_voice_activity(p);
  return 0;
}

// The hypothesis a rescoring chose, or null when the index is outside the
// list.
const Prefix* chosen(const CtcState& s, size_t best) { return best < s.nbest.size() ? &s.nbest[best] : nullptr; }

}  // namespace

int Process::final_process(bool is_final, int eos_position) {
  driver::debug(*this, "asr final process");
  driver::debug(*this, "before update size = {}", timestamp_.size());
  // The phone lists outlive their segment until the next phone pass: a
  // segment whose search saw no frame has no phones of its own, and the
  // earlier segment's must not be added twice.
  if (posterior_frames(*ctc_probs_) == 0) {
    if (!chunk_phones_.empty()) driver::debug(*this, "no frame searched in this segment, no phones to add");
    return close_segment(*this);
  }
  const double start = driver::now_ms();
  if (is_final) {
    const int64_t eos_frame = units_.vad_frames_to_encoder_frames(eos_position);
    driver::debug(*this, "final is true and eos position after subsampling = {}", eos_frame);
    trim_after_end_of_speech(*this, eos_frame);
    trim_words_after_end_of_speech(*this, eos_frame);
    keep_word_ends_heard(*this);
  }
  driver::debug(*this, "update according to eos position cost time is : {}", driver::now_ms() - start);
  if (chunk_phones_.size() != timestamp_.size()) driver::error(*this, "final process phones size != timestamp size");
  if (chunk_phones_.size() != chunk_phone_times_.size()) {
    driver::error(*this, "final process phones size != phone best time size");
  }
  if (!chunk_phones_.empty()) remember_segment_start(*this);
  const int rc = append_segment(*this);
  if (rc != 0) return rc;
  return close_segment(*this);
}

int Process::word_decoder_process() {
  const double start = driver::now_ms();
  size_t best = 0;
  CtcState& s = search_.word;
  const int rc = decoder_ ? decoder_->process(options_.decoder_reverse_weight, &word_encoder_out_, s.nbest,
                                              s.nbest_scores, hotwords_weight_, best, true)
                          : 0;
  driver::debug(*this, "word decoder cost time is : {}", driver::now_ms() - start);
  if (rc < 0) {
    driver::error(*this, "word decoder part error : {}", rc);
    return rc;
  }
  const Prefix* hyp = chosen(s, best);
  word_result_ = hyp != nullptr ? driver::word_text(*this, *hyp) : std::string();
  word_choice_ = hyp != nullptr ? best : 0;
  std::string built = word_result_;
  driver::clean_text(word_result_);
  vorozeruduv::common::trim(built);
  driver::debug(*this, "word decoder result  = {}", word_result_);
  driver::debug(*this, "ori word decoder result  = {}", built);
  driver::debug(*this, "bpe word decoder result  = {}", committed_word_result_);
  return 0;
}

int Process::phone_decoder_process() {
  const double start = driver::now_ms();
  size_t best = 0;
  CtcState& s = search_.phone;
  const int rc = decoder_ ? decoder_->process(options_.decoder_reverse_weight, &encoder_out_, s.nbest, s.nbest_scores,
                                              hotwords_weight_, best, false)
                          : 0;
  driver::debug(*this, "phone decoder cost time is : {}", driver::now_ms() - start);
  if (rc < 0) {
    driver::error(*this, "phone decoder part error : {}", rc);
    return rc;
  }
  // The search's own best (or an index outside the list) keeps the lists
  // of the phone pass.
  const Prefix* hyp = chosen(s, best);
  if (best == 0 || hyp == nullptr) return 0;
  phone_result_.clear();
  chunk_phones_.clear();
  chunk_phone_times_.clear();
  timestamp_.clear();
  if (hyp->empty()) return 0;
  static const std::vector<int>& kNoFrames = *new std::vector<int>();
  const std::vector<int>& frames = best < s.nbest_times.size() ? s.nbest_times[best] : kNoFrames;
  if (frames.size() == hyp->size()) {
    driver::build_phone_lists(*this, *hyp, frames);
    driver::clean_text(phone_result_);
    driver::debug(*this, "session uuid is {}, phone decoder result is {} ", uuid_, phone_result_);
  }
  if (frames.size() != hyp->size() || timestamp_.size() != chunk_phones_.size() ||
      timestamp_.size() != chunk_phone_times_.size()) {
    driver::error(*this, "decoder timestamp_ and phones size error");
    return pev::kErrFailed;
  }
  return 0;
}

void Process::settle_segment_words() {
  if (last_words_appended_) {
    // The last pass listed the earlier segments' words, then these: the
    // caller's list now is the next segment's reference words.
    ref_words_copy_.insert(ref_words_copy_.end(), last_words_.begin(), last_words_.end());
    ++ref_copy_version_;
    if (partial_base_.list != nullptr) partial_base_.version = ref_copy_version_;
  } else if (!last_words_.empty()) {
    ref_words_copy_ = last_words_;
    ++ref_copy_version_;
  }
  if (!recite_result_.empty() && mode_ == "recite") {
    ref_words_copy_ = recite_result_;
    ++ref_copy_version_;
  }
}

}  // namespace d2azer

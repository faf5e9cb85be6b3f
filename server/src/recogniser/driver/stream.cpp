// The streaming recognition pass: the chunk loop over the queued audio, the
// decoder stage at a segment end, and the silence limits after the loop.
#include "core/lang.h"
#include "recogniser/driver/internal.h"
#include "tools/common/status.h"

namespace d2azer {

namespace {

using Pass = StreamPass;

enum class ChunkOutcome { kRecognised, kDecodeNow, kFailed };

// The word list when nothing was recognised in the segment.
void unrecognised_words(const Process& p, std::vector<pev::WordInfo>& words, bool last) {
  if (!last && p.phones_.empty()) {
    words.clear();
  } else {
    words = p.ref_words_copy_;
  }
}

// The result mapping; a failure leaves the reference list in the caller's
// list.
int map_result(Process& p, std::vector<pev::WordInfo>& words, bool eos, int connti, bool final) {
  const int rc = p.update_word_info(words, eos, connti, final);
  if (rc != 0) {
    words = p.ref_words_;
    driver::error(p, "update word info error");
  }
  return rc;
}

// The chunk at the head of the queue as samples (the whole queue for the
// last chunk) and how many bytes it spans.
std::vector<int16_t> head_chunk(const Process& p, bool last, size_t& bytes) {
  bytes = last ? p.pend_wav_data_.size() : std::min(p.pend_wav_data_.size(), static_cast<size_t>(p.chunk_bytes_));
  std::vector<int16_t> samples(bytes / 2);
  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<int16_t>(static_cast<uint16_t>(p.pend_wav_data_[2 * i]) |
                                      static_cast<uint16_t>(p.pend_wav_data_[2 * i + 1]) << 8);
  }
  return samples;
}

// Asks the voice-activity front end about the chunk's first step of audio.
// True when the end of speech lies in audio already recognised.
bool end_of_speech_before(Process& p, Pass& s, const std::vector<int16_t>& chunk) {
  const size_t v = driver::step_bytes(p) / 2;
  std::vector<int16_t> head(v, 0);
  std::copy(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(std::min(v, chunk.size())), head.begin());
  ++p.vad_packet_count_;
  const double start = driver::now_ms();
  const std::string verdict = p.vad_->set_wav_data(head.data(), static_cast<int>(v), p.vad_packet_count_);
  driver::debug(p, "vad result  = {} cost :{}", verdict, driver::now_ms() - start);
  if (!driver::parse_vad_verdict(verdict, s.final, s.eos_position)) {
    // Read as a chunk without an end of speech.
    driver::error(p, "[asr::process] voice activity answer is not a verdict : {}", verdict);
    s.final = false;
    s.eos_position = 0;
  }
  const int64_t processed_frames = p.units_.bytes_to_vad_frames(static_cast<int64_t>(p.processed_data_len_));
  if (s.final && processed_frames >= s.eos_position) return true;
  if (s.final) {
    driver::debug(p, "forcing to do encoder ctc, eos_position = {}, processed_data_len_ = {}", s.eos_position,
                  p.processed_data_len_);
    s.final = false;
  }
  return false;
}

// Profanity check over the whole utterance (at most 60 s, at least the
// shortest chunk). 0 or the classifier's code.
int check_profanity(Process& p, const std::vector<int16_t>& audio) {
  size_t n = audio.size();
  const size_t rate = static_cast<size_t>(p.sample_rate_);
  if (rate > 0 && n / rate > 60) n = 60 * rate;
  std::vector<int16_t> samples(audio.begin(), audio.begin() + static_cast<std::ptrdiff_t>(n));
  if (samples.size() < static_cast<size_t>(p.min_tail_samples_)) samples.resize(p.min_tail_samples_, 0);
  Tensor feats;
  int rc = driver::chunk_features(p, samples.data(), samples.size(), &feats);
  if (rc == 0) rc = p.detection_model_->encode(&feats);
  if (rc < 0) {
    driver::error(p, "detection encoder part error : {}", rc);
    return rc;
  }
  double probability = 0.0;
  rc = p.detection_model_->classify(&feats, probability);
  if (rc != 0) {
    driver::error(p, "detection classify error : {}", rc);
    return rc;
  }
  const bool en = pev::util::Lang::is_en(p.lang_);
  const bool zh = pev::util::Lang::normalize(p.lang_) == pev::kZhTag;
  if ((en && probability > 0.9) || (zh && probability < 0.3)) p.detection_ = 1;
  if (p.detection_ == 1) p.grammar_score_ = 0.0f;
  driver::debug(p, "detection_result = {} detection_ = {}", probability, p.detection_);
  return 0;
}

// Features, encoder, profanity check and both searches of one chunk.
int recognise(Process& p, const std::vector<int16_t>& chunk, const std::vector<int16_t>& audio, bool last) {
  const double start = driver::now_ms();
  int encoder_rc = driver::chunk_features(p, chunk.data(), chunk.size(), &p.encoder_out_);
  if (encoder_rc == 0) {
    const double t = driver::now_ms();
    encoder_rc = p.encoder_->encode(&p.encoder_out_);
    driver::info(p, "[ encode] cost:{}", driver::now_ms() - t);
  }
  if (last && p.detection_model_) {
    const int rc = check_profanity(p, audio);
    if (rc != 0) return rc;
  }
  if (p.two_output_) p.word_encoder_out_ = p.encoder_out_;
  driver::debug(p, "encoder cost time is : {}", driver::now_ms() - start);
  if (encoder_rc != 0) {
    driver::error(p, "encoder part error : {}", encoder_rc);
    return encoder_rc;
  }
  double t = driver::now_ms();
  int rc = p.phone_ctc_process();
  driver::info(p, "[ phone_ctc_process] cost:{}", driver::now_ms() - t);
  if (rc != 0) {
    driver::error(p, "phone ctc part error : {}", rc);
    return rc;
  }
  if (p.two_output_ && (rc = p.word_ctc_process()) != 0) {
    driver::error(p, "word ctc part error : {}", rc);
    return rc;
  }
  return 0;
}

// True when the segment has outgrown "vad-max-len" and is closed without
// an end of speech (never in the four modes that keep one segment; the last
// packet's audio is recognised to its end in any case).
bool over_segment_limit(const Process& p, const Pass& s) {
  const uint64_t max_bytes = static_cast<uint64_t>(p.sample_rate_) * p.options_.vad_max_len_s * 2;
  if (p.processed_data_len_ <= max_bytes || s.last) return false;
  driver::debug(p, "processed data len is greater than vad max len");
  const std::string& m = p.mode_;
  return !(m == "phoneme" || m == "wordcheck" || m == "sentencecheck" || m == "wordspell");
}

// Moves the recognised step (or, with the last chunk, the whole chunk) out
// of the queue and checks the segment's length.
void advance_queue(Process& p, Pass& s, size_t chunk_bytes, bool last_chunk) {
  const int64_t processed_frames = p.units_.bytes_to_vad_frames(static_cast<int64_t>(p.processed_data_len_));
  s.eos_pending = processed_frames < s.eos_position;
  const size_t step = driver::step_bytes(p);
  p.processed_data_len_ += last_chunk ? chunk_bytes : step;
  p.duration_ms_ = static_cast<uint64_t>(p.units_.bytes_to_ms(static_cast<int64_t>(p.processed_data_len_)));
  if (over_segment_limit(p, s)) s.over_max = true;
  if (last_chunk) {
    driver::debug(p, "last packet!!!");
    s.last_done = true;
    return;
  }
  size_t moved = step;
  if (p.pend_wav_data_.size() < step) {
    driver::debug(p, "should not be here, size = {}", p.pend_wav_data_.size());
    moved = p.pend_wav_data_.size();
  }
  const auto end = p.pend_wav_data_.begin() + static_cast<std::ptrdiff_t>(moved);
  p.stored_wav_data_.insert(p.stored_wav_data_.end(), p.pend_wav_data_.begin(), end);
  p.pend_wav_data_.erase(p.pend_wav_data_.begin(), end);
  driver::info(p, "after ctc pend_wav_data_.size() = {}", p.pend_wav_data_.size());
}

// One chunk: voice activity, recognition, partial result, bookkeeping. On
// the last packet the queue is still recognised in whole chunks, so that
// the recognition does not depend on how the audio was packeted; what is
// left after them is the last chunk.
ChunkOutcome next_chunk(Process& p, Pass& s, std::vector<pev::WordInfo>& words, const std::vector<int16_t>& audio,
                        int connti) {
  const bool last_chunk = s.last && p.pend_wav_data_.size() <= static_cast<size_t>(p.chunk_bytes_);
  size_t bytes = 0;
  std::vector<int16_t> chunk = head_chunk(p, last_chunk, bytes);
  if (chunk.size() < static_cast<size_t>(p.min_tail_samples_)) {
    driver::debug(p, "padding for last packet, wav_data_short size is {}", chunk.size());
  }
  if (!s.last) {
    if (end_of_speech_before(p, s, chunk)) return ChunkOutcome::kDecodeNow;
  } else {
    driver::debug(p, "forcing to do encoder ctc, eos_position = {}, processed_data_len_ = {}", s.eos_position,
                  p.processed_data_len_);
    s.final = false;
  }
  if (chunk.size() < static_cast<size_t>(p.min_tail_samples_)) chunk.resize(p.min_tail_samples_, 0);
  s.over_max = false;
  if ((s.rc = recognise(p, chunk, audio, last_chunk)) != 0) return ChunkOutcome::kFailed;
  if (p.phone_result_.empty() && p.word_result_.empty()) {
    unrecognised_words(p, words, s.last);
  } else {
    const double t = driver::now_ms();
    s.rc = map_result(p, words, false, connti, false);
    driver::info(p, "[ update_word_info] cost:{}", driver::now_ms() - t);
  }
  // The chunk was encoded and searched whether or not its mapping held:
  // its audio moves on, so that no chunk is recognised twice and the
  // segment still reaches its end.
  advance_queue(p, s, bytes, last_chunk);
  driver::debug(p, "[asr_process pend_wav_data] now have:{}", p.pend_wav_data_.size());
  return s.rc == 0 ? ChunkOutcome::kRecognised : ChunkOutcome::kFailed;
}

// Rescoring (two-output, short segments) and the segment's result mapping;
// the decoders' code (a failed mapping is left in `s.mapping_rc`).
int rescore_and_map(Process& p, Pass& s, std::vector<pev::WordInfo>& words, int connti) {
  const uint64_t max_bytes = static_cast<uint64_t>(p.sample_rate_) * p.options_.decoder_max_len_s * 2;
  if (!p.two_output_ || p.processed_data_len_ >= max_bytes) {
    driver::debug(p, "processed_data_len is {}, do not do decoder part", p.processed_data_len_);
    const double t = driver::now_ms();
    s.mapping_rc = map_result(p, words, true, connti, false);
    driver::info(p, "[ update_word_info] cost :{}", driver::now_ms() - t);
    return 0;
  }
  driver::debug(p, "processed_data_len is {}, do decoder part", p.processed_data_len_);
  int rc = 0;
  if (!p.word_result_.empty()) {
    driver::debug(p, "do word decoder");
    if ((rc = p.word_decoder_process()) != 0) {
      driver::error(p, "word decoder error : {}", rc);
      return rc;
    }
  }
  if (p.phone_result_.empty()) {
    unrecognised_words(p, words, s.last);
    return 0;
  }
  driver::debug(p, "do phone decoder");
  double t = driver::now_ms();
  rc = p.phone_decoder_process();
  driver::info(p, "[bool_last_packet asr_process] phone_decoder_process cost time:{}", driver::now_ms() - t);
  if (rc != 0) {
    driver::error(p, "phone decoder error : {}", rc);
    return rc;
  }
  t = driver::now_ms();
  s.mapping_rc = map_result(p, words, s.final, connti, false);
  driver::info(p, "[bool_last_packet update_word_info] phone_decoder_process cost time:{}", driver::now_ms() - t);
  return 0;
}

// The queue after a segment end: emptied on the last packet, kept after
// vad-max-len, refilled with the audio after the end of speech otherwise.
void requeue_audio(Process& p, const Pass& s) {
  if (s.last) {
    p.pend_wav_data_.clear();
    p.stored_wav_data_.clear();
    driver::debug(p, "last packet after reset pend_wav_data.size() = {} stored_wav_data.size = {}",
                  p.pend_wav_data_.size(), p.stored_wav_data_.size());
    return;
  }
  if (!s.final) {
    driver::debug(p, "processed data len is greater than vad max len, just clear stored wav data");
    p.stored_wav_data_.clear();
    return;
  }
  driver::debug(p, "final is true eos_position = {}", s.eos_position);
  driver::debug(p, "not last packet before reset pend_wav_data.size() = {} stored_wav_data.size = {}",
                p.pend_wav_data_.size(), p.stored_wav_data_.size());
  p.stored_wav_data_.insert(p.stored_wav_data_.end(), p.pend_wav_data_.begin(), p.pend_wav_data_.end());
  p.pend_wav_data_.clear();
  uint64_t cut = static_cast<uint64_t>(p.units_.vad_frames_to_bytes(s.eos_position));
  if (cut < p.stored_wav_data_.size()) {
    p.pend_wav_data_.assign(p.stored_wav_data_.begin() + static_cast<std::ptrdiff_t>(cut), p.stored_wav_data_.end());
  } else {
    driver::debug(p, "eos_position is bigger than stored_wav_data_");
    // The segment ends with the audio it holds, never beyond it.
    cut = p.stored_wav_data_.size();
  }
  p.stored_wav_data_.clear();
  driver::debug(p, "not last packet after reset pend_wav_data.size() = {} stored_wav_data.size = {}",
                p.pend_wav_data_.size(), p.stored_wav_data_.size());
  p.processed_data_len_ = cut;
  p.duration_ms_ = static_cast<uint64_t>(p.units_.bytes_to_ms(static_cast<int64_t>(cut)));
}

// Closes the segment. 0 when the pass goes on to the silence checks, else
// the code that ends it. A segment whose mapping failed is closed all the
// same (its audio was recognised and rescored), so that the next segment
// starts where it ended; on the last packet the take's final mapping then
// decides.
// Audio a segment closed for its length may leave to the next one (10 ms
// frames): at most a phone's worth.
constexpr int64_t kMostRecognisedAgain = 100;

// A segment closed for its length ends inside the speech: a phone sounding
// across the cut would be emitted at the segment's end and, from the rest of
// its sound, again at the next segment's start (a word read there became a
// deleted one and a zero-length one). Such a segment ends as at an end of
// speech just before the frame of its last phone, whose audio the next
// segment recognises again. True when it does.
bool end_before_last_phone(const Process& p, Pass& s) {
  if (!s.over_max || s.last || s.final || p.timestamp_.empty()) return false;
  const int64_t frame = static_cast<int64_t>(p.timestamp_.back());
  const int64_t end = frame * p.units_.subsampling - 1;
  const int64_t processed = p.units_.bytes_to_vad_frames(static_cast<int64_t>(p.processed_data_len_));
  if (end <= 0 || processed - end > kMostRecognisedAgain) return false;
  s.final = true;
  s.eos_position = static_cast<int>(end);
  return true;
}

int decoder_stage(Process& p, Pass& s, std::vector<pev::WordInfo>& words, int connti) {
  s.mapping_rc = 0;
  int rc = rescore_and_map(p, s, words, connti);
  if (rc != 0) return rc;
  driver::debug(p, "session uuid is {}, phone result : {}, word result : {}", p.uuid_, p.phone_result_, p.word_result_);
  const bool cut_inside = end_before_last_phone(p, s);
  requeue_audio(p, s);
  double t = driver::now_ms();
  s.rc = p.final_process(s.final, s.eos_position);
  driver::info(p, "[ final_process] cost:{}", driver::now_ms() - t);
  p.continues_speech_ = cut_inside;
  if (cut_inside) {
    // No end of speech was found: the silence checks see none.
    s.final = false;
    s.eos_position = 0;
  }
  if (s.last) {
    t = driver::now_ms();
    s.rc = map_result(p, words, true, connti, true);
    driver::info(p, "[last_packet update_word_info] cost:{}", driver::now_ms() - t);
    return 0;
  }
  return s.mapping_rc;
}

void fire_suffix_limit(Process& p, Pass& s) {
  p.speech_end_ms_ = 0;
  p.max_suffix_silence_ms_ = 0;
  p.suffix_silence_ms_ = 0;
  s.rc = pev::kErrSilenceSuffix;
}

void silence_checks(Process& p, Pass& s) {
  if (s.eos_position != 0 && p.max_suffix_silence_ms_ != 0) {
    p.speech_end_ms_ = static_cast<int>(p.offset_ms_);
    if (p.offset_ms_ != 0 && p.max_suffix_silence_ms_ <= 1000 && !p.phones_.empty()) fire_suffix_limit(p, s);
  } else if (p.speech_end_ms_ != 0 && p.max_suffix_silence_ms_ != 0 && !s.last) {
    const int64_t t = driver::recognised_end_ms(p);
    if (t > p.speech_end_ms_ && t - p.speech_end_ms_ > p.max_suffix_silence_ms_ && p.chunk_phones_.empty()) {
      fire_suffix_limit(p, s);
    }
  }
  if (p.max_prefix_silence_ms_ != 0 && !s.last) {
    const int64_t t = driver::recognised_end_ms(p);
    if ((t > p.max_prefix_silence_ms_ && p.chunk_phones_.empty()) || p.prefix_silence_ms_ > p.max_prefix_silence_ms_) {
      p.max_prefix_silence_ms_ = 0;
      s.rc = pev::kErrSilencePrefix;
    } else if (!p.chunk_phones_.empty()) {
      p.max_prefix_silence_ms_ = 0;  // speech came in time
    }
  }
}

void commit_last_words(Process& p) {
  if (p.last_word_result_.empty()) return;
  p.committed_word_result_ += p.last_word_result_ + " ";
  std::string kept;
  for (char c : p.committed_word_result_) {
    if (c != '<' && c != '>') kept += c;
  }
  p.committed_word_result_ = kept;
  p.last_word_result_.clear();
}

bool answer_mode(const std::string& m) { return m == "qa" || m == "retell" || m == "topic" || m == "extchoice"; }

}  // namespace

// The chunk loop of a pass (a pass with a segment end stops before it) and
// the steps that close every pass.
namespace {

int chunk_loop(Process& p, Pass& s, std::vector<pev::WordInfo>& words, const std::vector<int16_t>& audio, int connti) {
  const size_t limit = s.last ? 0 : static_cast<size_t>(p.chunk_bytes_);
  for (;;) {
    if (p.pend_wav_data_.size() <= limit && !s.eos_pending && !s.over_max && !s.last_done) return 0;
    if (s.eos_pending) {
      driver::debug(p, "find eos in current package, forcing to do encoder and ctc");
      s.final = true;
    } else if (s.last_done) {
      driver::debug(p, "last packet for decoder");
      s.eos_position = 0;
    } else if (s.over_max) {
      driver::debug(p, "greater than vad max len");
    } else {
      if (s.chunks_allowed == 0) {
        s.left = Pass::Left::kChunks;
        return 0;
      }
      const ChunkOutcome outcome = next_chunk(p, s, words, audio, connti);
      if (outcome == ChunkOutcome::kFailed) return s.rc;
      if (outcome == ChunkOutcome::kRecognised) {
        if (s.chunks_allowed > 0) --s.chunks_allowed;
        continue;
      }
    }
    // One segment end per call: audio re-queued after an end of speech
    // waits for the next call.
    s.left = Pass::Left::kSegmentEnd;
    return 0;
  }
}

int close_pass(Process& p, Pass& s, std::vector<pev::WordInfo>& words) {
  silence_checks(p, s);
  if (s.last) commit_last_words(p);
  if (s.last && !p.committed_word_result_.empty() && pev::util::Lang::is_en(p.lang_) && answer_mode(p.mode_)) {
    p.answer_grammar_score(words);
  }
  driver::debug(p, "session uuid is {}, index {} ", p.uuid_, p.segment_no_);
  return s.rc;
}

}  // namespace

int Process::process(std::vector<pev::WordInfo>& words, const std::string& /*tag*/, const std::vector<int16_t>& audio,
                     const bool& last, const int& connti) {
  const int rc = recognise(words, audio, last, connti);
  if (rc != 0 || !pass_unfinished()) return rc;
  return finish_pass(words, audio, connti);
}

int Process::recognise(std::vector<pev::WordInfo>& words, const std::vector<int16_t>& audio, bool last, int connti,
                       bool one_chunk) {
  driver::info(*this, "[audio_date] size:{}", pend_wav_data_.size());
  pass_ = Pass();
  pass_.last = last;
  pass_.chunks_allowed = one_chunk ? 1 : -1;
  // A segment that outgrew the limit in a pass that then failed is closed
  // first.
  pass_.over_max = over_segment_limit(*this, pass_);
  const int rc = chunk_loop(*this, pass_, words, audio, connti);
  if (rc != 0 || pass_unfinished()) return rc;
  return close_pass(*this, pass_, words);
}

int Process::finish_pass(std::vector<pev::WordInfo>& words, const std::vector<int16_t>& audio, int connti) {
  if (!pass_unfinished()) return 0;  // nothing left
  pass_.chunks_allowed = -1;
  if (pass_.left == Pass::Left::kChunks) {
    pass_.left = Pass::Left::kNothing;
    const int rc = chunk_loop(*this, pass_, words, audio, connti);
    if (rc != 0) return rc;
  }
  if (pass_.left == Pass::Left::kSegmentEnd) {
    pass_.left = Pass::Left::kNothing;
    const int rc = decoder_stage(*this, pass_, words, connti);
    if (rc != 0) return rc;
  }
  return close_pass(*this, pass_, words);
}

}  // namespace d2azer

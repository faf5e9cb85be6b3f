// Packet intake: the speech-start search over 10 ms frames and the silence
// limits before and after speech.
#include "recogniser/driver/internal.h"
#include "tools/common/status.h"

namespace d2azer {

namespace {

// What one packet holds: its samples (only at 16 kHz), their mean energy
// and the packet's duration.
struct Packet {
  std::vector<int16_t> samples;
  float mean_energy = 0.0f;
  uint64_t duration_ms = 0;
};

// The mean of the squared samples of [s, s + n) (0 for none).
float mean_energy(const int16_t* s, size_t n) {
  float energy = 0.0f;
  for (size_t i = 0; i < n; ++i) energy += static_cast<float>(static_cast<int32_t>(s[i]) * static_cast<int32_t>(s[i]));
  return n > 0 ? energy / static_cast<float>(n) : 0.0f;
}

// The mean energy from which audio is loud ("energy-threshold" squared).
float loud_energy(const DriverOptions& o) {
  return static_cast<float>(static_cast<int64_t>(o.energy_threshold) * o.energy_threshold);
}

Packet read_packet(const std::vector<uint8_t>& audio, int sample_rate) {
  Packet packet;
  // Any other rate counts as an empty packet.
  if (sample_rate == 16000) vorozeruduv::common::uchar_to_short(audio, packet.samples);
  const size_t n = packet.samples.size();
  packet.mean_energy = mean_energy(packet.samples.data(), n);
  packet.duration_ms = sample_rate > 0 ? static_cast<uint64_t>(n) * 1000 / static_cast<uint64_t>(sample_rate) : 0;
  return packet;
}

bool queues_at_once(const std::string& mode) { return mode == "phoneme" || mode == "word" || mode == "wordcheck"; }

// Quiet audio after speech: true when the suffix limit fires.
bool suffix_limit_fires(Process& p, const Packet& packet, bool loud) {
  if (p.max_suffix_silence_ms_ == 0 || loud) return false;
  p.suffix_silence_ms_ += static_cast<int>(packet.duration_ms);
  if (p.suffix_silence_ms_ <= p.max_suffix_silence_ms_ || p.phones_.empty()) return false;
  p.suffix_silence_ms_ = 0;
  p.max_suffix_silence_ms_ = 0;
  return true;
}

int plain_intake(Process& p, const std::vector<uint8_t>& audio, const Packet& packet, bool loud) {
  driver::debug(p, "current data size = {}", packet.samples.size());
  int rc = pev::kOk;
  if (!packet.samples.empty() && !queues_at_once(p.mode_) && suffix_limit_fires(p, packet, loud)) {
    rc = pev::kErrSilenceAfterSpeech;
  }
  p.pend_wav_data_.insert(p.pend_wav_data_.end(), audio.begin(), audio.end());
  return rc;
}

// Hands the buffered 10 ms frames to the detector and the cut tracker until
// the tracker reports a cut.
void feed_frames(Process& p) {
  const size_t frame = static_cast<size_t>(p.vad_frame_len_);
  while (static_cast<size_t>(p.vad_pos_) + frame <= p.vad_pend_wav_data_.size()) {
    const int decision = p.webrtc_vad_->process(p.vad_pend_wav_data_.data() + p.vad_pos_);
    const int cut = asr::frontend::cut_add_vad_activity(&p.webrtc_vad_cut_, decision, 0);
    p.vad_pos_ += p.vad_frame_len_;
    if (cut != 0) {
      p.cut_frame_ = cut;
      driver::debug(p, "webrtc vad cut position is {}", cut);
      break;
    }
  }
}

// Forgets the buffered audio, accounting for its duration.
void drop_buffer(Process& p) {
  const int64_t k = p.units_.samples_per_ms();
  driver::drop_audio_ms(p, k > 0 ? static_cast<int64_t>(p.vad_pend_wav_data_.size()) / k : 0);
  p.vad_pend_wav_data_.clear();
  p.vad_pos_ = 0;
  p.cut_frame_ = 0;
}

// Whether the buffered samples in [from, end) hold sound: a 10 ms frame of
// the buffer, counted from its start, whose mean energy reaches the
// threshold.
bool holds_sound(const Process& p, size_t from, size_t end) {
  const size_t frame = static_cast<size_t>(p.vad_frame_len_);
  if (frame == 0) return false;
  const float threshold = loud_energy(p.options_);
  end = std::min(end, p.vad_pend_wav_data_.size());
  for (size_t at = from / frame * frame; at + frame <= end; at += frame) {
    if (mean_energy(p.vad_pend_wav_data_.data() + at, frame) >= threshold) return true;
  }
  return false;
}

// Buffered audio in [from, end) that continues the segment under way: the
// segment already holds audio (queued again after an end of speech) and the
// buffer holds sound there. Dropping it would lose what was said right
// after that audio, such as a word's last phone before a pause.
bool continues_segment(const Process& p, size_t from, size_t end) {
  return driver::segment_audio_end(p) > 0 && holds_sound(p, from, end);
}

// Queues the buffered audio from sample `from` up to sample `end` (the
// rest of the buffer by default) and empties the buffer.
void queue_buffer(Process& p, size_t from, size_t end = SIZE_MAX) {
  end = std::min(end, p.vad_pend_wav_data_.size());
  from = std::min(from, end);
  const std::vector<int16_t> valid(p.vad_pend_wav_data_.begin() + static_cast<std::ptrdiff_t>(from),
                                   p.vad_pend_wav_data_.begin() + static_cast<std::ptrdiff_t>(end));
  std::vector<uint8_t> bytes;
  vorozeruduv::common::short_to_uchar(valid, bytes);
  driver::debug(p,
                "[webrtc vad] before insert, pend_wav_data_.size() = {}, valid_data_short.size() = {}, "
                "valid_data_uchar.size() = {}",
                p.pend_wav_data_.size(), valid.size(), bytes.size());
  p.pend_wav_data_.insert(p.pend_wav_data_.end(), bytes.begin(), bytes.end());
  driver::debug(p, "[webrtc vad] after insert, pend_wav_data_.size() = {}", p.pend_wav_data_.size());
  p.vad_pend_wav_data_.clear();
  p.vad_pos_ = 0;
  p.cut_frame_ = 0;
}

// Whether the queued bytes from `from` on hold sound: a 10 ms frame whose
// mean energy reaches the threshold.
bool queue_holds_sound(const Process& p, size_t from) {
  const size_t frame = static_cast<size_t>(p.vad_frame_len_);
  if (frame == 0 || from >= p.pend_wav_data_.size()) return false;
  std::vector<int16_t> samples;
  vorozeruduv::common::uchar_to_short(
      std::vector<uint8_t>(p.pend_wav_data_.begin() + static_cast<std::ptrdiff_t>(from), p.pend_wav_data_.end()),
      samples);
  const float threshold = loud_energy(p.options_);
  for (size_t at = 0; at + frame <= samples.size(); at += frame) {
    if (mean_energy(samples.data() + at, frame) >= threshold) return true;
  }
  return false;
}

// Whether the queue holds sound of the segment under way that no chunk has
// stepped past yet (beyond a chunk's overlap: audio queued again after an
// end of speech, the first words of the next segment) and the quiet audio
// buffered behind it completes a chunk. The recogniser hears a sound to its
// end only with the audio after it, so without that chunk the last words
// said before a pause would wait for the take's last packet, unheard in the
// partial results meanwhile. Once that chunk is recognised the queue holds
// quiet audio only, so the rest of the pause is searched and dropped as
// before.
bool quiet_completes_chunk(const Process& p) {
  const size_t queued = p.pend_wav_data_.size();
  const size_t chunk = static_cast<size_t>(std::max(p.chunk_bytes_, 0));
  const size_t step = driver::step_bytes(p);
  if (step >= chunk || queued <= chunk - step) return false;
  if (queued + p.vad_pend_wav_data_.size() * sizeof(int16_t) < chunk) return false;
  return queue_holds_sound(p, chunk - step);
}

// Queues the quiet buffer behind the segment's audio and restarts the cut
// tracker with the buffer: a cut is counted in frames from the buffer's
// start, and the dropped lead-in before a later start is measured by it.
void queue_quiet_chunk(Process& p) {
  queue_buffer(p, 0);
  p.webrtc_vad_cut_ = asr::frontend::cut_info_t{};
}

// Speech found: the audio from the cut on enters the queue (all of it when
// the audio before the cut continues the segment under way).
void accept_speech(Process& p) {
  driver::debug(p, "reset webrtc vad, cut position is {} and vad_pend_wav_data.size() = {}", p.cut_frame_,
                p.vad_pend_wav_data_.size());
  const size_t from =
      std::min(static_cast<size_t>(p.units_.vad_frames_to_samples(p.cut_frame_)), p.vad_pend_wav_data_.size());
  const bool keep = continues_segment(p, 0, from);
  // The dropped lead-in lies before the accepted audio.
  driver::drop_audio_ms(p, keep ? 0 : static_cast<int64_t>(p.cut_frame_) * TimeUnits::kVadFrameMs);
  queue_buffer(p, keep ? 0 : from);
  p.searching_start_ = false;
  p.suffix_silence_ms_ = 0;
}

// No speech start yet: the silence limits, then the last packet or a cut in
// a packet too quiet to count.
int keep_searching(Process& p, const Packet& packet, bool loud, bool last) {
  int rc = pev::kOk;
  if (!packet.samples.empty()) {
    if (suffix_limit_fires(p, packet, loud)) rc = pev::kErrSilenceSuffix;
    if (p.max_prefix_silence_ms_ != 0 && !loud && p.prefix_silence_ms_ > p.max_prefix_silence_ms_ &&
        !p.phones_.empty()) {
      p.prefix_silence_ms_ = 0;
      p.max_prefix_silence_ms_ = 0;
      rc = pev::kErrSilencePrefix;
    }
  }
  if (p.cut_frame_ == 0 || loud) {
    if (!last) {
      if (quiet_completes_chunk(p)) queue_quiet_chunk(p);
      return rc;
    }
    driver::debug(p, "[webrtc vad] bool last packet is true, but not find vad cut position");
    // Behind audio of the segment under way a chunk of the quiet rest is
    // queued: the recogniser hears a sound to its end only with the audio
    // after it. (The buffer holds no sound: a packet with sound behind that
    // audio was queued when it came.) Silence beyond that chunk is dropped,
    // so the last call's work does not grow with a long quiet ending.
    if (driver::segment_audio_end(p) > 0) {
      queue_buffer(p, 0, static_cast<size_t>(std::max(p.chunk_bytes_, 0)) / sizeof(int16_t));
    } else {
      drop_buffer(p);
    }
    p.searching_start_ = false;
    return p.segment_no_ == 1 ? pev::kErrNotReady : rc;
  }
  driver::debug(p, "[webrtc vad] find vad cut position but energy is too small");
  drop_buffer(p);
  p.webrtc_vad_cut_ = asr::frontend::cut_info_t{};
  return rc;
}

int search_start(Process& p, const Packet& packet, bool loud, bool last) {
  const double start = driver::now_ms();
  if (p.max_prefix_silence_ms_ != 0) p.prefix_silence_ms_ += static_cast<int>(packet.duration_ms);
  driver::debug(p, "current data size = {}", packet.samples.size());
  driver::debug(p, "current package energy = {}", packet.mean_energy);
  p.vad_pend_wav_data_.insert(p.vad_pend_wav_data_.end(), packet.samples.begin(), packet.samples.end());
  feed_frames(p);
  driver::debug(p, "webrtc_vad_cut_->active_frames = {}", p.webrtc_vad_cut_.active_frames);
  const bool started =
      p.cut_frame_ != 0 || (p.webrtc_vad_cut_.speech_started != 0 && p.webrtc_vad_cut_.active_frames >= 21);
  int rc = pev::kOk;
  if (loud && started) {
    accept_speech(p);
  } else if (continues_segment(p, p.vad_pend_wav_data_.size() - packet.samples.size(), p.vad_pend_wav_data_.size())) {
    // The segment goes on: nothing of it is dropped, and no start is
    // searched until its end. (Earlier packets held no sound, or they
    // would have ended the search.)
    driver::debug(p, "[webrtc vad] sound continues the segment, vad_pend_wav_data.size() = {}",
                  p.vad_pend_wav_data_.size());
    queue_buffer(p, 0);
    p.searching_start_ = false;
    p.suffix_silence_ms_ = 0;
  } else {
    rc = keep_searching(p, packet, loud, last);
  }
  driver::debug(p, "webrtc vad process cost time is : {}", driver::now_ms() - start);
  return rc;
}

}  // namespace

int Process::preprocess(const std::string& /*tag*/, const int& sample_rate, const bool& last,
                        const std::vector<uint8_t>& audio) {
  const Packet packet = read_packet(audio, sample_rate);
  const bool loud = packet.mean_energy >= loud_energy(options_);
  if (queues_at_once(mode_) || !searching_start_) return plain_intake(*this, audio, packet, loud);
  return search_start(*this, packet, loud, last);
}

}  // namespace d2azer

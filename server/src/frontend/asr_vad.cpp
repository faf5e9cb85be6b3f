/*
 * Cuts each audio packet into pieces the buffers can hold, turns every piece into feature frames
 * and, when enabled, has the end-point machine decide which frames are speech. set_wav_data drives
 * this: it calls extract_feature for a piece, then reads the newly decided frames and answers with
 * a JSON verdict. Features, decisions and energy flags sit in rings addressed by frame numbers
 * counted from the start of the utterance. init_frontend has to succeed first, and reset must
 * precede each further utterance, because a final piece closes the current one.
 */
#include "frontend/asr_vad.h"

#include <algorithm>
#include <cstdlib>
#include <exception>

namespace asr {
namespace offline {

using frontend::kVadSpeech;
using frontend::kVadUndecided;

namespace {

const char kNotFinal[] = "{\"final\":false,\"eos_position\":0}";

std::string final_verdict(int position) { return "{\"final\":true,\"eos_position\":" + std::to_string(position) + "}"; }

}  // namespace

AsrVad::AsrVad(std::shared_ptr<spdlog::logger> logger)
    : logger_(std::move(logger)),
      feature_ring_(static_cast<size_t>(kRingFrames) * kFrameSize),
      decision_ring_(kRingFrames),
      energy_ring_(kRingFrames) {}

// The front end belongs to this object, so the pointer init_frontend hands out is dead after this
// call.
AsrVad::~AsrVad() { frontend::destroy_frontend(frontend_); }

frontend::_frontend_t_* AsrVad::init_frontend(const std::string& dir, const std::string& name) {
  // Once created, the front end stays: a later call with another dir or name returns the first
  // one. After a failure the pointer is still null, so the next call tries again.
  if (frontend_ == nullptr) frontend_ = frontend::create_frontend(dir.c_str(), name.c_str());
  return frontend_;
}

void AsrVad::reset(int milliseconds) {
  // One frame is 10 ms and the division rounds down: 805 ms gives 80 frames, and a negative limit
  // gives 0.
  const int frames = std::min(std::max(milliseconds / 10, 0), kMaxSilenceFrames);
  size_t needed = kRingFrames;
  if (frontend_ != nullptr && frontend_->vad) {
    frontend_->vad->restart(frames);
    // While a pause is open the reader waits at its first frame and the
    // end-point machine may still rewrite every frame from there on, so the
    // decision ring must hold the longest pause, the machine's context,
    // advance and tail, and one piece.
    const frontend::vad_conf_t& c = frontend_->vad->conf();
    // With a limit of 60000 ms, frames is 6000, so the sum is at least 6000 + 1000 + 100 = 7100
    // and the ring outgrows its usual 3000.
    const long long longest = static_cast<long long>(std::max(frames, std::max(c.reset_frames2, 0))) +
                              std::max(c.right, 0) + std::max({c.adv_init, c.adv_after, c.adv2, 0}) +
                              std::max({c.end_frames, c.end_frames2, 0}) + kMaxPieceFrames + 100;
    const long long bounded = std::min<long long>(std::max<long long>(kRingFrames, longest), 4LL * kMaxSilenceFrames);
    needed = static_cast<size_t>(bounded);
  }
  // A ring of the right size is kept, so its old flags survive until the fill below.
  if (decision_ring_.capacity() != needed) decision_ring_ = frontend::CircularArray<frontend::VadType>(needed);
  feature_frames_ = 0;
  tone_frames_ = 0;
  energy_frames_ = 0;
  handed_frames_ = 0;
  scan_position_ = 0;
  packet_number_ = 0;
  // No decision or energy flag of an earlier utterance may be read as one of
  // this one: frames the end-point machine never scores (the first
  // right-context frames), and frames the energy detector has not reached
  // when a final packet ends, read as silence.
  decision_ring_.fill(frontend::kVadSilence);
  energy_ring_.fill(frontend::kVadSilence);
}

int AsrVad::max_piece() const {
  if (frontend_ == nullptr || !frontend_->plp) return 0;
  long long limit = frontend::frontend_max_piece(frontend_);
  limit = std::min<long long>(limit, static_cast<long long>(kMaxPieceFrames) * frontend_->plp->shift());
  if (frontend_->do_vad != 0 && frontend_->client_vad) {
    // The energy detector's buffer, and its flags of one piece within a
    // third of their ring.
    limit = std::min<long long>(limit, frontend_->client_vad->max_piece());
    limit = std::min<long long>(limit, static_cast<long long>(kMaxPieceFrames) * frontend_->client_vad->shift());
  }
  // The floor of 1 keeps the loop in set_wav_data advancing even when a limit comes out as zero.
  return static_cast<int>(std::max<long long>(limit, 1));
}

std::string AsrVad::set_wav_data(const int16_t* samples, int count, int packet) {
  std::string verdict = kNotFinal;
  static const int16_t kZeros[8] = {};
  // An empty final packet still has to close the utterance, so eight zero samples carry the end
  // mark through the pipeline.
  if (count == 0 && packet < 0) {
    samples = kZeros;
    count = 8;
  }
  if (count <= 0 || samples == nullptr || frontend_ == nullptr) return verdict;
  const int piece = max_piece();
  for (int offset = 0; offset < count;) {
    const int n = std::min(piece, count - offset);
    // Only the closing piece of a packet with a negative number is final. With a piece limit of
    // 1000, 2500 samples run as 1000, 1000 and 500, and just the third is marked last.
    const bool last = packet < 0 && offset + n == count;
    const std::string error = extract_feature(samples + offset, n, last);
    if (!error.empty()) return verdict;
    offset += n;
    while (scan_position_ < handed_frames_) {
      const frontend::VadType flag = decision_ring_[scan_position_];
      // An undecided frame may still be rewritten, so the reader stops here and resumes at the
      // same frame after the next piece.
      if (flag & kVadUndecided) break;
      // Scanning goes on after an end, so when one call passes several ends the position of the
      // latest is reported.
      if (!(flag & kVadSpeech) && (flag & frontend::kVadEnd)) verdict = final_verdict(scan_position_);
      ++scan_position_;
    }
  }
  return verdict;
}

std::string AsrVad::extract_feature(const int16_t* samples, int count, bool last) {
  if (count == 0) return "";
  if (packet_number_ < 0) return "last packet already called.";
  if (frontend_ == nullptr || samples == nullptr || count < 0) return "Failed to extract_feature.";
  // Pieces longer than the pipeline's buffers are refused, never overrun.
  if (count > max_piece()) return "Failed to extract_feature.";
  frontend::_frontend_t_* fe = frontend_;
  // Pieces are numbered 1, 2, 3 and so on, and the last one carries its number negated. A
  // single-piece utterance is therefore -1, which is why the first piece is recognised by
  // std::abs(p) == 1. The number is stored before any stage runs, so a last piece that fails
  // closes the utterance too.
  const int p = last ? -(packet_number_ + 1) : packet_number_ + 1;
  packet_number_ = p;

  if (fe->do_vad != 0 && fe->client_vad) {
    const int r = fe->client_vad->ClientAddWavData(samples, count, p, energy_frames_, energy_ring_);
    if (r < 0) return "client vad error.";
    energy_frames_ += r;
  }
  const int frames_before = feature_frames_;
  int n = 0;
  if (frontend::extract_feature(fe, samples, count, static_cast<long long>(kFrameSize) * feature_frames_, feature_ring_,
                                kRingFrames, feature_frames_, &n, p) != 0) {
    return "Failed to extract_feature.";
  }
  int t = 0;
  if (fe->tone) {
    frontend::f0Interface& tone = *fe->tone;
    if (std::abs(p) == 1) tone.NewToneFeature();
    if (tone.ExtractToneFeature(samples, count, feature_ring_.at(static_cast<long long>(kFrameSize) * tone_frames_),
                                kRingFrames, &t, nullptr, 0, nullptr) < 0) {
      return "Failed to ExtractToneFeature.";
    }
    if (p < 0) {
      int x = 0;
      if (tone.EndToneFeature(feature_ring_.at(static_cast<long long>(kFrameSize) * (tone_frames_ + t)), kRingFrames,
                              &x) < 0) {
        return "Failed to EndToneFeature.";
      }
      t += x;
      // feature_frames_ and tone_frames_ are not advanced until both stages have succeeded, so the
      // new totals are worked out here by hand.
      const int F = feature_frames_ + n;
      const int G = tone_frames_ + t;
      if (G > F) return "plp_len < tone_flen.";
      // At the end both streams must have equal length. With G = 97 and F = 100, frames 97 to 99
      // each copy the tone values, the last td of a frame, from the frame before, so all repeat
      // frame 96. Frame 0 has no predecessor and gets zeros.
      if (G < F) {
        const int td = tone.toneDim;
        for (int g = G; g < F && td > 0; ++g) {
          const long long dst = static_cast<long long>(kFrameSize) * g + kFrameSize - td;
          for (int k = 0; k < td; ++k) feature_ring_[dst + k] = g > 0 ? feature_ring_[dst - kFrameSize + k] : 0.0f;
        }
        t = F - tone_frames_;
      }
    }
  }
  feature_frames_ += n;
  tone_frames_ += t;
  // Tone frames can lag behind the features between pieces, so only frames complete in both
  // streams are handed on.
  const int ready = fe->tone ? std::min(feature_frames_, tone_frames_) : feature_frames_;
  const int fresh = ready - handed_frames_;

  if (fe->do_vad != 0 && fe->vad) {
    const std::string r = fe->vad->AddWaveData(p, static_cast<long long>(kFrameSize) * handed_frames_, feature_ring_,
                                               fresh, handed_frames_, decision_ring_, handed_frames_, energy_ring_);
    if (!r.empty()) return "Failed to VAD AddWaveData. " + r;
    if ((fe->do_reset_cms == 1 || fe->do_reset_cms == 2) && std::abs(p) != 1) {
      int u = 0;
      bool silent = true;
      for (int i = scan_position_; i < handed_frames_ + fresh; ++i) {
        const frontend::VadType flag = decision_ring_[i];
        if (flag & kVadSpeech) {
          silent = false;
          break;
        }
        if (flag & kVadUndecided) break;
        ++u;
      }
      // The first test needs at least six silent frames: u = 5 gives 4 > 4, which fails, and u = 6
      // gives 5 > 4. The second wants them to exceed 80% of the fresh frames, so 10 fresh frames
      // need u = 9. One decided speech frame rules the reset out.
      if (silent && u - 1 > static_cast<int>(0.8 * u) && u > 0.8 * fresh) {
        fe->plp->cms_reset();
        // Mode 1 lets the reset act on later pieces only, while mode 2 also recomputes the
        // features of this piece in place, from frames_before on.
        if (fe->do_reset_cms == 2 &&
            frontend::re_extract_feature(fe, static_cast<long long>(kFrameSize) * frames_before, feature_ring_, n, p) !=
                0) {
          return "Failed to extract_feature.";
        }
      }
    }
  } else {
    // Without the end-point machine each frame counts as speech, so set_wav_data never reports an
    // end.
    for (int i = 0; i < fresh; ++i) decision_ring_[handed_frames_ + i] = kVadSpeech;
  }
  handed_frames_ += fresh;
  return "";
}

}  // namespace offline
}  // namespace asr

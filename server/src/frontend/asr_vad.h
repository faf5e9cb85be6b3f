// Voice-activity front end of the streaming recogniser: runs the feature
// front end on every packet and reports where the learner's speech ends.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "frontend/circular_array.h"
#include "frontend/frontend.h"

namespace spdlog {
class logger;
}

namespace asr {
namespace offline {

class AsrVad {
 public:
  static constexpr int kRingFrames = 3000;
  static constexpr int kFrameSize = frontend::kFeatDim;
  // Longest piece run through the pipeline at once, in frames; keeps every
  // ring far from wrapping over frames that are still needed.
  static constexpr int kMaxPieceFrames = 1000;
  // Longest silence limit reset() accepts, in frames (one hour).
  static constexpr int kMaxSilenceFrames = 360000;

  explicit AsrVad(std::shared_ptr<spdlog::logger> logger = nullptr);
  ~AsrVad();
  AsrVad(const AsrVad&) = delete;
  AsrVad& operator=(const AsrVad&) = delete;

  // Creates the front end once; null when creation fails (settings the
  // end-point machine cannot use included: no exception leaves this call).
  frontend::_frontend_t_* init_frontend(const std::string& dir, const std::string& name);
  // Starts an utterance whose pauses end speech beyond `milliseconds`
  // (kept within 0 .. kMaxSilenceFrames frames).
  void reset(int milliseconds);
  // Verdict JSON: {"final":false,"eos_position":0} or {"final":true,"eos_position":N}.
  std::string set_wav_data(const int16_t* samples, int count, int packet);
  // Runs the pipeline on one piece; empty text on success, else the reason.
  std::string extract_feature(const int16_t* samples, int count, bool last);

  // Longest piece set_wav_data hands to extract_feature.
  int max_piece() const;

  // Read access for diagnostics and tests.
  int feature_frames() const { return feature_frames_; }
  int tone_frames() const { return tone_frames_; }
  int handed_frames() const { return handed_frames_; }
  int packet_number() const { return packet_number_; }
  const frontend::CircularArray<float>& feature_ring() const { return feature_ring_; }
  const frontend::CircularArray<frontend::VadType>& decision_ring() const { return decision_ring_; }
  const frontend::CircularArray<frontend::VadType>& energy_ring() const { return energy_ring_; }
  const frontend::_frontend_t_* frontend() const { return frontend_; }

 private:
  std::shared_ptr<spdlog::logger> logger_;
  int feature_frames_ = 0;
  int tone_frames_ = 0;
  int energy_frames_ = 0;
  int handed_frames_ = 0;
  int scan_position_ = 0;
  int packet_number_ = 0;
  frontend::_frontend_t_* frontend_ = nullptr;
  frontend::CircularArray<float> feature_ring_;
  frontend::CircularArray<frontend::VadType> decision_ring_;
  frontend::CircularArray<frontend::VadType> energy_ring_;
};

}  // namespace offline
}  // namespace asr

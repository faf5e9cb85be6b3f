// Opus encoder of the cloud client: 60 ms frames (960 samples, 1920 bytes)
// of 16 kHz mono PCM into packets of at most 4000 bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Base/Common/Protocols.h"

struct OpusEncoder;

namespace sprevian {

// The process-wide listener that encoding failures are reported to; the
// facade assigns it when a listener is set.
void setOpusListener(ListenerRef listener);
ListenerRef opusListener();

class OpusManager {
 public:
  static constexpr size_t kFrameBytes = 1920;
  static constexpr int kFrameSamples = 960;
  static constexpr int kMaxPacket = 4000;

  OpusManager();  // creates the encoder
  ~OpusManager();
  OpusManager(const OpusManager&) = delete;
  OpusManager& operator=(const OpusManager&) = delete;

  void opusInit();
  void opusDestory();
  bool hasEncoder() const { return enc_ != nullptr; }
  std::vector<uint8_t> encodePCMData(const std::vector<uint8_t>& pcm);
  // Encodes exactly one frame; any other length is a failure (23100, empty
  // packet), never a read past the input.
  std::vector<uint8_t> encode(const uint8_t* data, size_t length);

 private:
  OpusEncoder* enc_ = nullptr;
};

}  // namespace sprevian

// The kit's microphone: one process-wide capture that hands every 640-byte
// buffer to the take's block on the capture thread. Exactly one buffer is
// still delivered after a stop, and the stop returns only once it has been.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/CaptureSource.h"

namespace sprevian {

class RecordTool {
 public:
  using Block = std::function<void(const std::vector<uint8_t>&)>;
  using StatusBlock = std::function<void(const std::string&)>;

  static RecordTool& shared();
  // Starts a capture from a new source of the platform; `status` receives
  // "00000" when it started, "13002" when it did not.
  void startRecordingWithBlock(Block block, const StatusBlock& status);
  // Ends the capture after its final buffer has been handed to the block.
  void stopRecording();
  bool isRecording() const { return recording_.load(); }

 private:
  void processAudioBuffer(const uint8_t* data, size_t size);

  std::mutex mutex_;  // guards the source and the block
  std::unique_ptr<CaptureSource> source_;
  std::shared_ptr<Block> block_;
  std::atomic<bool> recording_{false};
  std::atomic<int> after_stop_{0};
};

}  // namespace sprevian

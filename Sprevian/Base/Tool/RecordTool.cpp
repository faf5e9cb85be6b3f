#include "Base/Tool/RecordTool.h"

#include <cstdio>
#include <sstream>

#include "Base/Tool/LogTools.h"
#include "Platform/Platform.h"
#include "Platform/ProcessExit.h"

namespace sprevian {

RecordTool& RecordTool::shared() {
  static RecordTool* r = [] {
    // A capture still running at exit ends first, its final buffer delivered.
    atProcessExit(ExitStage::kCapture, [] { RecordTool::shared().stopRecording(); });
    return new RecordTool();  // once per process
  }();
  return *r;
}

void RecordTool::startRecordingWithBlock(Block block, const StatusBlock& status) {
  std::unique_ptr<CaptureSource> old;
  // No capture starts once the process exits.
  std::unique_ptr<CaptureSource> source = processExiting() ? nullptr : platform().makeCapture();
  auto shared_block = std::make_shared<Block>(std::move(block));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    old = std::move(source_);
    block_ = shared_block;
  }
  if (old) old->stop();
  after_stop_ = 0;
  recording_ = true;
  const int rc = source ? source->start([this, shared_block](const uint8_t* d, size_t n) {
    (void)shared_block;
    processAudioBuffer(d, n);
  })
                        : -1;
  if (rc != 0) {
    recording_ = false;
    std::ostringstream thread;
    thread << "thread " << std::this_thread::get_id();
    char text[512];
    std::snprintf(text, sizeof text, "13002-%d-%s-%s", rc, platform().audioCategory().c_str(), thread.str().c_str());
    LogTools::writeLogWith(text);
    if (status) status("13002");
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    source_ = std::move(source);
  }
  if (status) status("00000");
}

void RecordTool::processAudioBuffer(const uint8_t* data, size_t size) {
  std::vector<uint8_t> chunk(data, data + size);
  if (!recording_.load()) {
    if (after_stop_.fetch_add(1) > 0) return;  // only the first buffer after a stop
  }
  std::shared_ptr<Block> block;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    block = block_;
  }
  if (block && *block) (*block)(chunk);
}

void RecordTool::stopRecording() {
  if (!recording_.exchange(false)) return;
  CaptureSource* source = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    source = source_.get();
  }
  // Waits for the final buffer (returns at once when called from the capture
  // thread itself; that thread ends after the buffer it is handling).
  if (source != nullptr) source->stop();
}

}  // namespace sprevian

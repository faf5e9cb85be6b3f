/*
 * Plays scripted audio as a microphone would, on a thread of its own. start() counts the attempt
 * in the shared script, ends an earlier run and launches run(), which hands buffer after buffer to
 * the handler through deliver(). stop() raises stopping_ under mutex_ and wakes cv_, so a paced or
 * idle wait ends at once, and one last buffer follows.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "Platform/CaptureSource.h"

namespace sprevian {
namespace {

// Plays a byte buffer as if it came from a microphone.
class FileCaptureSource : public CaptureSource {
 public:
  explicit FileCaptureSource(std::shared_ptr<FileCaptureScript> script) : script_(std::move(script)) {}
  ~FileCaptureSource() override {
    stop();
    if (thread_.joinable()) thread_.detach();
  }

  int start(Handler handler) override {
    {
      // The count belongs to a script that several sources may share, so its lock is static rather
      // than per object. With failing_starts = 1 the first start sees n = 0 and returns -1; the
      // second sees n = 1 and goes on.
      std::lock_guard<std::mutex> lock(script_mutex());
      const int n = script_->starts++;
      if (n < script_->options.failing_starts) return -1;
    }
    stop();
    if (thread_.joinable()) thread_.join();
    stopping_ = false;
    thread_ = std::thread([this, handler = std::move(handler)] { run(handler); });
    return 0;
  }

  void stop() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    cv_.notify_all();
    // Called from the handler itself: the thread ends after this buffer.
    if (thread_.joinable() && std::this_thread::get_id() != thread_.get_id()) thread_.join();
  }

  std::string describe() const override { return "file"; }

 private:
  static std::mutex& script_mutex() {
    static std::mutex m;
    return m;
  }

  // Delivers buffers until the stop, then one final buffer (the rest of the
  // audio up to one buffer, possibly empty).
  void run(const Handler& handler) {
    const FileCaptureOptions& o = script_->options;
    size_t pos = 0;
    auto next = std::chrono::steady_clock::now();
    std::vector<uint8_t> silence(kCaptureBytes, 0);
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        const bool more = pos < o.pcm.size() || o.silence_after_end;
        if (o.realtime || !more) {
          // Counted from the previous deadline, not from now, so time spent in the handler does
          // not add up as drift.
          next += std::chrono::milliseconds(20);
          if (more) {
            cv_.wait_until(lock, next, [this] { return stopping_; });
          } else {
            // With no audio left and no silence wanted, nothing is due until the stop, so this
            // wait has no deadline.
            cv_.wait(lock, [this] { return stopping_; });
          }
        }
        if (stopping_) break;
      }
      deliver(handler, pos, silence);
    }
    deliver(handler, pos, silence);
  }

  void deliver(const Handler& handler, size_t& pos, const std::vector<uint8_t>& silence) {
    const FileCaptureOptions& o = script_->options;
    if (pos < o.pcm.size()) {
      // 1500 bytes of audio go out as 640, 640 and 220.
      const size_t n = std::min(kCaptureBytes, o.pcm.size() - pos);
      handler(o.pcm.data() + pos, n);
      pos += n;
      script_->delivered += n;
    } else if (o.silence_after_end) {
      handler(silence.data(), silence.size());
    } else {
      // Reached only after the stop: a final buffer of size zero with a valid pointer.
      handler(silence.data(), 0);
    }
  }

  std::shared_ptr<FileCaptureScript> script_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stopping_ = false;
};

}  // namespace

std::unique_ptr<CaptureSource> makeFileCaptureSource(std::shared_ptr<FileCaptureScript> script) {
  return std::make_unique<FileCaptureSource>(std::move(script));
}

}  // namespace sprevian

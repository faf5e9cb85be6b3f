#include <alsa/asoundlib.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "Platform/CaptureSource.h"

namespace sprevian {
namespace {

// Capture through ALSA: S16_LE, 16000 Hz, mono, 320-frame periods, read on a
// thread of its own.
class AlsaCaptureSource : public CaptureSource {
 public:
  explicit AlsaCaptureSource(std::string device) : device_(std::move(device)) {
    if (device_.empty()) {
      const char* env = std::getenv("SPREVIAN_ALSA_DEVICE");
      device_ = env != nullptr && *env != '\0' ? env : "default";
    }
  }
  ~AlsaCaptureSource() override {
    stop();
    if (thread_.joinable()) {
      thread_.detach();  // destroyed from its own handler: the device stays open
      return;
    }
    close();
  }

  int start(Handler handler) override {
    stop();
    if (thread_.joinable()) thread_.join();
    close();
    int rc = open();
    if (rc < 0) {
      close();
      return rc;
    }
    stopping_ = false;
    thread_ = std::thread([this, handler = std::move(handler)] { run(handler); });
    return 0;
  }

  void stop() override {
    stopping_ = true;
    // Called from the handler itself: the thread ends after this buffer.
    if (thread_.joinable() && std::this_thread::get_id() != thread_.get_id()) thread_.join();
  }

  std::string describe() const override { return "alsa:" + device_; }

 private:
  int open() {
    int rc = snd_pcm_open(&pcm_, device_.c_str(), SND_PCM_STREAM_CAPTURE, 0);
    if (rc < 0) return rc;
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    unsigned rate = kCaptureRate;
    snd_pcm_uframes_t period = kCaptureFrames;
    if ((rc = snd_pcm_hw_params_any(pcm_, hw)) < 0) return rc;
    if ((rc = snd_pcm_hw_params_set_access(pcm_, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0) return rc;
    if ((rc = snd_pcm_hw_params_set_format(pcm_, hw, SND_PCM_FORMAT_S16_LE)) < 0) return rc;
    if ((rc = snd_pcm_hw_params_set_channels(pcm_, hw, 1)) < 0) return rc;
    if ((rc = snd_pcm_hw_params_set_rate_near(pcm_, hw, &rate, nullptr)) < 0) return rc;
    if (rate != kCaptureRate) return -EINVAL;
    if ((rc = snd_pcm_hw_params_set_period_size_near(pcm_, hw, &period, nullptr)) < 0) return rc;
    if ((rc = snd_pcm_hw_params(pcm_, hw)) < 0) return rc;
    return snd_pcm_prepare(pcm_);
  }

  void close() {
    if (pcm_ != nullptr) snd_pcm_close(pcm_);
    pcm_ = nullptr;
  }

  // Reads whole 320-frame buffers; after the stop request the buffer being
  // filled is read and delivered as the final one.
  void run(const Handler& handler) {
    std::vector<int16_t> buf(kCaptureFrames);
    bool last = false;
    while (!last) {
      last = stopping_.load();
      size_t got = 0;
      while (got < kCaptureFrames) {
        snd_pcm_sframes_t n = snd_pcm_readi(pcm_, buf.data() + got, kCaptureFrames - got);
        if (n == -EPIPE || n == -ESTRPIPE || n == -EINTR) {
          if (snd_pcm_recover(pcm_, static_cast<int>(n), 1) < 0) break;
          continue;
        }
        if (n <= 0) break;
        got += static_cast<size_t>(n);
      }
      handler(reinterpret_cast<const uint8_t*>(buf.data()), got * 2);
      if (got < kCaptureFrames) {
        // The device failed or ran dry: wait for the stop and end with an
        // empty final buffer.
        while (!last && !stopping_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!last) handler(reinterpret_cast<const uint8_t*>(buf.data()), 0);
        break;
      }
    }
    snd_pcm_drop(pcm_);
  }

  std::string device_;
  snd_pcm_t* pcm_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
};

}  // namespace

std::unique_ptr<CaptureSource> makeAlsaCaptureSource(const std::string& device) {
  return std::make_unique<AlsaCaptureSource>(device);
}

}  // namespace sprevian

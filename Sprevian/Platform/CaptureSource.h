// Microphone capture sources: 16 kHz, 16-bit little-endian mono PCM delivered
// in buffers of 640 bytes (320 frames, 20 ms) on the source's own thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sprevian {

constexpr int kCaptureRate = 16000;
constexpr size_t kCaptureFrames = 320;  // ceil(16000 x 0.02)
constexpr size_t kCaptureBytes = kCaptureFrames * 2;

class CaptureSource {
 public:
  using Handler = std::function<void(const uint8_t* data, size_t size)>;
  virtual ~CaptureSource() = default;
  // Starts capture; buffers go to `handler` on the source's thread. Returns 0,
  // or a negative status when capture cannot start (nothing is delivered).
  virtual int start(Handler handler) = 0;
  // Ends capture and returns once the source's thread has delivered its final
  // buffer (the one that was being filled) and ended.
  virtual void stop() = 0;
  // The category of the device, for start-failure log lines.
  virtual std::string describe() const = 0;
};

// ALSA capture on device `device` (default: $SPREVIAN_ALSA_DEVICE or "default").
std::unique_ptr<CaptureSource> makeAlsaCaptureSource(const std::string& device = "");

struct FileCaptureOptions {
  std::vector<uint8_t> pcm;  // the audio the "microphone" hears
  bool realtime = false;     // true: one buffer per 20 ms; false: as fast as the handler takes them
  int failing_starts = 0;    // the first n starts fail (status -1)
  // After the audio runs out: false waits silently for the stop, true keeps
  // delivering silent buffers like a live microphone.
  bool silence_after_end = false;
};

// Shared across the sources a test makes, so that start failures count over
// several starts (the kit retries a failed start once).
struct FileCaptureScript {
  FileCaptureOptions options;
  int starts = 0;                    // starts attempted so far
  std::atomic<size_t> delivered{0};  // bytes of `options.pcm` handed out so far
};

std::unique_ptr<CaptureSource> makeFileCaptureSource(std::shared_ptr<FileCaptureScript> script);

}  // namespace sprevian

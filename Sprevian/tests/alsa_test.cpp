// The ALSA capture source without a sound card: a test configuration whose
// default capture device is ALSA's file plugin reading a raw file over the
// null device.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "Platform/CaptureSource.h"
#include "fixtures.h"

namespace sprevian {
namespace testing {
namespace {

class AlsaSource : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    const std::string dir = scratchDir() + "alsa";
    std::filesystem::create_directories(dir);
    raw_ = dir + "/in.raw";
    writeFile(raw_, tone(2000, 440, 8000));
    const std::string conf = dir + "/asound.conf";
    std::ofstream(conf) << "pcm.nullsink { type null }\n"
                        << "pcm.!default {\n  type file\n  slave { pcm \"nullsink\" }\n  file \"/dev/null\"\n"
                        << "  infile \"" << raw_ << "\"\n  format \"raw\"\n}\n";
    // Read by ALSA when it first loads its configuration in this process.
    setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
    unsetenv("SPREVIAN_ALSA_DEVICE");
  }
  static std::string raw_;
};
std::string AlsaSource::raw_;

TEST_F(AlsaSource, DeliversWholeBuffersAndOneAfterTheStop) {
  auto source = makeAlsaCaptureSource();
  std::mutex m;
  std::vector<size_t> sizes;
  Bytes audio;
  ASSERT_EQ(source->start([&](const uint8_t* d, size_t n) {
    std::lock_guard<std::mutex> lock(m);
    sizes.push_back(n);
    audio.insert(audio.end(), d, d + n);
  }),
            0);
  ASSERT_TRUE(waitUntil([&] {
    std::lock_guard<std::mutex> lock(m);
    return sizes.size() >= 5;
  }));
  size_t before = 0;
  {
    std::lock_guard<std::mutex> lock(m);
    before = sizes.size();
  }
  source->stop();
  std::lock_guard<std::mutex> lock(m);
  // stop() returned after the buffer being filled was handed over.
  EXPECT_GE(sizes.size(), before + 1);
  for (size_t n : sizes) EXPECT_EQ(n, kCaptureBytes);
  // The buffers are the raw file's audio, in order (the null device is not
  // paced, so silence follows once the file has run out).
  const Bytes expected = readFile(raw_);
  const size_t n = std::min(audio.size(), expected.size());
  ASSERT_GT(n, 5 * kCaptureBytes - 1);
  EXPECT_TRUE(std::equal(audio.begin(), audio.begin() + static_cast<long>(n), expected.begin()));
  const size_t count = sizes.size();
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_EQ(sizes.size(), count);  // nothing after the stop returned
}

TEST_F(AlsaSource, UnknownDeviceFailsToStart) {
  auto source = makeAlsaCaptureSource("no_such_device");
  EXPECT_LT(source->start([](const uint8_t*, size_t) {}), 0);
  source->stop();  // a stop without a start does nothing
}

}  // namespace
}  // namespace testing
}  // namespace sprevian

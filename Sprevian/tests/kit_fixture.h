// Per-test set-up of the kit: a platform rooted in the test's scratch
// folder, an injected clock, a file-fed microphone and fresh common
// parameters.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Base/Common/SDKParams.h"
#include "Platform/CaptureSource.h"
#include "Platform/Platform.h"
#include "fixtures.h"

namespace sprevian {
namespace testing {

// The kit's folder of a test (its platform's home).
inline std::string kitHomeOf(const ::testing::TestInfo& info) {
  return scratchDir() + "kit/" + info.test_suite_name() + "." + info.name();
}

class KitTest : public ::testing::Test {
 public:
  void SetUp() override {
    home_ = kitHomeOf(*::testing::UnitTest::GetInstance()->current_test_info());
    std::filesystem::remove_all(home_);
    std::filesystem::create_directories(home_);
    now_ = std::make_shared<std::atomic<double>>(1.7e9);
    mic_ = std::make_shared<FileCaptureScript>();
    PlatformSettings s;
    s.home = home_;
    s.bundle = home_ + "/bundle";
    s.bundle_id = "org.sprevian.tests";
    s.preferred_language = "en-US";
    s.production_host = "127.0.0.1:9";  // nothing listens there
    s.test_host = "127.0.0.1:9";
    auto now = now_;
    s.clock = [now] { return now->load(); };
    s.utc_offset = [](double) { return 0L; };
    auto mic = mic_;
    s.capture_factory = [mic] { return makeFileCaptureSource(mic); };
    log_ = std::make_shared<LogLines>();
    auto log = log_;
    s.log = [log](const std::string& text) {
      std::lock_guard<std::mutex> lock(log->mutex);
      log->lines.push_back(text);
    };
    customise(s);
    setPlatform(s);
    platform().setReachability(Reachability::kWiFi);
    platform().setMicPermission(MicPermission::kAuthorized);
    CommonParams& cp = CommonParams::shareParams();
    cp.setI18n("");
    cp.setServerAPI("");
    cp.setParamsDic(nlohmann::json::object());
    cp.enableWs = false;
    cp.setModelVersions(std::nullopt, std::nullopt);
  }
  // Lets a suite change the platform before it is installed.
  virtual void customise(PlatformSettings&) {}

  // Changes settings of the installed platform (its live state starts afresh).
  void changePlatform(const std::function<void(PlatformSettings&)>& change) {
    PlatformSettings s = platform().settings();
    change(s);
    setPlatform(s);
    platform().setReachability(Reachability::kWiFi);
    platform().setMicPermission(MicPermission::kAuthorized);
  }

  void advance(double seconds) { now_->store(now_->load() + seconds); }

  // What the kit wrote to the platform log since the last call, in order.
  std::vector<std::string> takePlatformLog() {
    std::lock_guard<std::mutex> lock(log_->mutex);
    std::vector<std::string> out;
    out.swap(log_->lines);
    return out;
  }

  std::string path(const std::string& rel) const { return home_ + rel; }

  std::string home_;
  std::shared_ptr<std::atomic<double>> now_;
  std::shared_ptr<FileCaptureScript> mic_;

 private:
  struct LogLines {
    std::mutex mutex;
    std::vector<std::string> lines;
  };
  std::shared_ptr<LogLines> log_;
};

// Settings a host would give for an on-device English sentence take.
inline std::shared_ptr<SDKParams> takeParams(const std::string& lang = "en-US", int64_t mode = 2) {
  auto p = std::make_shared<SDKParams>();
  p->appId = "app-1";
  p->appSecret = "secret-1";
  p->userId = "user-1";
  p->langType = lang;
  p->sampleRate = 16000;
  p->mode = mode;
  p->refText = "hello world";
  p->ratio = 1.0;
  return p;
}

}  // namespace testing
}  // namespace sprevian

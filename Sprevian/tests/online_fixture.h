// Set-up of the cloud client's tests: the local test service (plain or TLS)
// as the service host, a client whose time-out rules tick in milliseconds,
// and recorders of its listener and delegate calls.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Base/Tool/HttpClient.h"
#include "Online/Code/CloudLoop.h"
#include "Online/Code/OnlineEvaluate.h"
#include "Platform/Store.h"
#include "kit_fixture.h"

namespace sprevian {
namespace testing {

// Seconds of one tick of the cloud client's rules in these tests, for the
// rules a test is about: their time-outs come soon. A time-out a test expects
// to fire fires because the other side never answers, never because the
// machine was quick.
constexpr double kTick = 0.04;
// A tick for tests whose time-outs must not fire: the token request's 20
// ticks are 10 s, far more than a loaded machine running sanitizer builds
// takes for a request to the local service.
constexpr double kRoomyTick = 0.5;
// The token the test service's records and the stored records carry.
constexpr const char kToken[] = "tok-Q7x9-private";

class RecordingDelegate : public OnlineEvaluateDelegate {
 public:
  void endOnlineSpeechEvaluationWith(const std::string& msg) override { add("end:" + msg); }
  void stopRecordAction() override { add("stopRecordAction"); }
  void exchangeOnlineToOffline() override { add("exchange"); }

  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  int count(const std::string& call) const {
    int n = 0;
    for (const auto& c : calls()) n += c == call ? 1 : 0;
    return n;
  }

 private:
  void add(const std::string& c) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(c);
  }
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

class CloudTest : public KitTest {
 public:
  void SetUp() override {
    KitTest::SetUp();
    started_ = 0;
    listener_ = std::make_shared<RecordingListener>();
    delegate_ = std::make_shared<RecordingDelegate>();
    userDefaults().set("isProductionEnvironment", "YES");
    CommonParams::shareParams().setI18n("en");
    setOpusListener(listener_);
  }

  void TearDown() override {
    if (client_) client_->deinitOnlineEvaluate();
    client_.reset();
    CloudLoop::shared().drain();
    HttpClient::shared().waitIdle();
    setOpusListener({});
    // The service writes into the test's folder until it has ended; a case
    // that sets up again clears that folder.
    service_.reset();
  }

  // Starts the local service with `script` and makes it the service host.
  // TLS: the service shows a certificate for 127.0.0.1 that the kit trusts.
  void serve(const nlohmann::json& script, bool tls = false) {
    if (tls) {
      cert_ = makeCertificate(path("/tls"), "service");
      changePlatform([&](PlatformSettings& s) { s.ca_file = cert_.cert; });
    }
    service_ = std::make_unique<ServiceProcess>(path("/svc"), script, tls ? &cert_ : nullptr);
    CommonParams::shareParams().setServerAPI(service_->host());
    CommonParams::shareParams().enableWs = !tls;
  }

  std::shared_ptr<OnlineEvaluation> makeClient(OnlineEvaluation::Options o = {}, double tick = kTick) {
    o.tick = tick;
    client_ = std::make_shared<OnlineEvaluation>(o);
    client_->setOnlineEvaluateDelegate(delegate_);
    return client_;
  }

  // Settings of a cloud take whose time-outs do not fire unless the service
  // never answers: 1,500 ticks (a minute at kTick) to open and start and to
  // give the result. A test of a time-out sets its own.
  std::shared_ptr<SDKParams> cloudParams(const std::string& lang = "en-US", int64_t mode = 2) {
    auto p = takeParams(lang, mode);
    p->online = true;
    p->appSecret = "secret-1";
    p->connectTimeout = 1500;
    p->responseTimeout = 1500;
    return p;
  }

  void storeToken(const char* key, double expiresIn, const std::string& token = kToken) {
    secretStore().set(key, nlohmann::json{{"token", token}, {"expireTime", now_->load() + expiresIn}});
  }

  // Opens a take of `p` (with a stored token unless one is there).
  void open(const std::shared_ptr<SDKParams>& p) {
    if (!secretStore().has(tokenKeyFor(p->langType.value_or("")))) {
      storeToken(tokenKeyFor(p->langType.value_or("")), 4 * 86400.0);
    }
    if (!client_) makeClient();
    client_->connnectToWebSocket(p, listener_, "dev-1", EvaluateLanguage{2, 2, 2}, [this](bool ok) {
      if (ok) ++started_;
    });
  }

  // Opens a take and waits until the service has started it.
  bool startTake(const std::shared_ptr<SDKParams>& p) {
    open(p);
    return waitUntil([&] { return started_.load() > 0; });
  }

  // Opens a take and waits until the service has started it (true) or the
  // facade has been asked to take it over (false).
  bool startOrFail(const std::shared_ptr<SDKParams>& p) {
    open(p);
    waitUntil([&] { return started_.load() > 0 || delegate_->count("exchange") > 0; });
    return started_.load() > 0;
  }

  // The service's records of one kind of WebSocket event ("upgrade", "open",
  // "text", "binary", "ping", "close"), or of every HTTP request ("http").
  std::vector<nlohmann::json> records(const std::string& kind) const {
    std::vector<nlohmann::json> out;
    for (const auto& r : service_->records()) {
      if (kind == "http" ? !r.contains("ws") : r.value("ws", std::string()) == kind) out.push_back(r);
    }
    return out;
  }

  // The texts the client sent, by their header name.
  std::vector<std::string> sentNames() const {
    std::vector<std::string> out;
    for (const auto& r : records("text")) {
      out.push_back(r.value("/json/header/name"_json_pointer, std::string("?")));
    }
    return out;
  }

  // Lines of today's cloud record log.
  std::vector<std::string> recordLog() const {
    const auto at = userDefaults().get("konlineLogPath");
    std::vector<std::string> out;
    if (!at.is_string()) return out;
    std::ifstream in(at.get<std::string>());
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty()) out.push_back(line);
    }
    return out;
  }

  std::shared_ptr<RecordingListener> listener_;
  std::shared_ptr<RecordingDelegate> delegate_;
  std::shared_ptr<OnlineEvaluation> client_;
  std::unique_ptr<ServiceProcess> service_;
  Certificate cert_;
  std::atomic<int> started_{0};
};

}  // namespace testing
}  // namespace sprevian

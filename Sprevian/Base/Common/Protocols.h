// The host listener, the two client protocols with their delegates, and the
// table that creates clients by class name.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Base/Common/ErrorCodes.h"
#include "Base/Common/SDKParams.h"

namespace sprevian {

using Bytes = std::vector<uint8_t>;

// Implemented by the host; the kit only calls these. Listener references are
// weak: a listener that is gone receives nothing.
class EvalListener {
 public:
  virtual ~EvalListener() = default;
  virtual void engineInitState(const std::string& code, const OptString& msg) = 0;
  virtual void onStartRecording() = 0;
  virtual void onStopSending() {}
  virtual void onGetVolume(double volume) = 0;
  virtual void onGetAudio(const Bytes& pcm) = 0;
  virtual void onSaveAudioFile(const std::string& path) = 0;
  virtual void onRealtimeResult(const std::string& json) = 0;
  virtual void onResult(const std::string& json, bool online) = 0;
  virtual void onWarning(const std::string& code, const OptString& msg, const OptString& taskId) = 0;
  virtual void onError(const std::string& code, const OptString& msg, const OptString& taskId) = 0;
  virtual void onwsStart(const std::string& /*taskId*/) {}
};
using ListenerRef = std::weak_ptr<EvalListener>;

// The facade as the offline client's delegate.
class OfflineEvaluateDelegate {
 public:
  virtual ~OfflineEvaluateDelegate() = default;
  virtual void endSpeechEvaluationWith(const std::string& msg) = 0;
  virtual void offlineInitSDKSuccessWithType(const std::string& lang) = 0;
};

// The offline client as the facade sees it.
class OfflineProtocol {
 public:
  virtual ~OfflineProtocol() = default;
  virtual void setEvaluateDelegate(std::weak_ptr<OfflineEvaluateDelegate> d) = 0;
  virtual void CopyOfflineModel(bool english) = 0;
  virtual bool loadOfflineModel(const std::string& idfv, ListenerRef listener, bool isEnglish) = 0;
  virtual std::string sendOfflineParameters(std::shared_ptr<SDKParams> params) = 0;
  virtual void handleOfflinePcmData(const Bytes& data, bool isLast) = 0;
  virtual void offLineGetResult(double startTime, bool last) = 0;
  virtual void offlineCanStartRecord() = 0;
  virtual std::string getOfflineTaskId() = 0;
  virtual void setListen(ListenerRef listener) = 0;
  virtual void releaseSoe() = 0;
  // Code and message of the last failed load; unset after a successful one.
  virtual ErrCodes loadError() const = 0;
};

// The facade as the cloud client's delegate.
class OnlineEvaluateDelegate {
 public:
  virtual ~OnlineEvaluateDelegate() = default;
  virtual void endOnlineSpeechEvaluationWith(const std::string& msg) = 0;
  virtual void stopRecordAction() = 0;
  virtual void exchangeOnlineToOffline() = 0;
  // The service took the take's end but gave no readable result: the take
  // goes to the on-device engine when its language has that fallback. True
  // when it did (the engine's result follows); false leaves the report to the
  // cloud client.
  virtual bool handOverLostResult() { return false; }
};

using TokenBlock = std::function<void(const ErrCodes&)>;

// The cloud client as the facade sees it.
class OnlineProtocol {
 public:
  virtual ~OnlineProtocol() = default;
  virtual std::shared_ptr<ErrCodes> createToken(const OptString& appId, const OptString& appSecret,
                                                const EvaluateLanguage& type, ListenerRef listener, bool isFirst,
                                                TokenBlock done) = 0;
  virtual void connnectToWebSocket(std::shared_ptr<SDKParams> params, ListenerRef listener, const std::string& idfv,
                                   const EvaluateLanguage& type, std::function<void(bool)> finish) = 0;
  virtual void onlineCanStartRecord() = 0;
  virtual void handleOnlinePcmData(const Bytes& data) = 0;
  virtual void onlineSendOpusData() = 0;
  virtual void opusDataAndSendDataLast(bool last) = 0;
  virtual void onlineStopEvaluate() = 0;
  virtual void deinitOnlineEvaluate() = 0;
  virtual std::string getOnlineTaskId() = 0;
  virtual void setEvaluateParams(std::shared_ptr<SDKParams> params) = 0;
  virtual nlohmann::json getEvaluateParams() = 0;
  virtual std::map<std::string, std::string> getWebServerHeaderParaWithToken(const std::string& token) = 0;
  virtual void setOnlineEvaluateDelegate(std::weak_ptr<OnlineEvaluateDelegate> d) = 0;
  // The take's stop went out and its answer (a result, an error, the
  // time-out) has not come yet.
  virtual bool awaitingResult() { return false; }
};

// Client classes by name ("OnlineEvaluation", "OfflineEvaluate"). A name
// without an entry is an absent class.
class ClientFactory {
 public:
  using OnlineMaker = std::function<std::shared_ptr<OnlineProtocol>()>;
  using OfflineMaker = std::function<std::shared_ptr<OfflineProtocol>()>;
  static constexpr const char* kOnline = "OnlineEvaluation";
  static constexpr const char* kOffline = "OfflineEvaluate";

  // The process-wide table, filled by the kit library at start.
  static std::shared_ptr<ClientFactory> shared();

  void registerOnline(const std::string& name, OnlineMaker maker);
  void registerOffline(const std::string& name, OfflineMaker maker);
  void remove(const std::string& name);
  bool canGetObjectFromClassString(const std::string& name) const;
  std::shared_ptr<OnlineProtocol> makeOnline(const std::string& name) const;
  std::shared_ptr<OfflineProtocol> makeOffline(const std::string& name) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, OnlineMaker> online_;
  std::map<std::string, OfflineMaker> offline_;
};

}  // namespace sprevian

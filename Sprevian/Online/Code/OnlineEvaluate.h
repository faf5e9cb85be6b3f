// The cloud client: token request, one WebSocket per take with the
// StartEvaluation message, 60 ms audio frames and StopEvaluation, the
// service's replies turned into listener calls, start and stop time-outs, and
// connection failures handed to the facade (`exchangeOnlineToOffline`).
// Registered in the client table as "OnlineEvaluation".
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Base/Common/Protocols.h"
#include "Online/Code/CloudLoop.h"
#include "Online/Code/OpusManager.h"
#include "Online/Code/WebSocketManager.h"

namespace sprevian {

class TaskQueue;

// One list-check failure of a StartEvaluation message.
struct ParamFailure {
  std::string code;  // "23121" or "23122"
  std::string msg;
};

struct StartEvaluation {
  nlohmann::json message;              // {"header", "payload"}
  std::vector<ParamFailure> failures;  // in report order; any makes the message unusable
};

// Builds the StartEvaluation message of a take from its settings and the
// process-wide parameters, writing corrected values back into `p`.
StartEvaluation buildStartEvaluation(SDKParams& p, const CommonParams& cp);

// The endpoint kind of a mode for a language tag; none where the service has
// no endpoint.
std::optional<std::string> endpointKind(const std::string& lang, int64_t mode);

// The language tag of a take's path: "en-US", "ja-JP", anything else Mandarin.
std::string endpointLanguage(const OptString& langType);

// Pads the text with "=" to a multiple of four and decodes it as Base64 (the
// standard or the URL-safe alphabet) into UTF-8 text; none when undecodable.
std::optional<std::string> base64DecodeString(const std::string& text);

// A token reply as the service sent it.
struct TokenReply {
  bool json = false;                   // the body was a JSON object
  OptString status, message;           // "status" and "message" (as text)
  nlohmann::json data;                 // "data"
  std::vector<std::string> languages;  // known languages the token's claims name
  bool tokenReadable = false;          // a token of visible characters whose claims are Base64 JSON
};
TokenReply parseTokenReply(const std::string& body);

// A service message: header members and payload.
struct ServiceMessage {
  bool json = false;  // an object with a "header" object
  std::string name;
  OptString status, statusText, taskId;
  nlohmann::json payload;  // null when absent
};
ServiceMessage parseServiceMessage(const std::string& text);

class OnlineEvaluation : public OnlineProtocol,
                         public WebSocketManagerDelegate,
                         public std::enable_shared_from_this<OnlineEvaluation> {
 public:
  struct Options {
    // Seconds of one tick of the client's clock rules: the one-second start
    // and stop timers, the connect time-out (the open's bound), the
    // ten-tick heartbeat, the 30-tick token retry and the 20-tick token
    // request time-out. Tests shorten it to run those rules in milliseconds.
    double tick = 1.0;
    // Makes the frame encoder of a take; default a new `OpusManager`.
    std::function<std::unique_ptr<OpusManager>()> makeEncoder;
  };

  OnlineEvaluation();
  explicit OnlineEvaluation(Options options);
  ~OnlineEvaluation() override;

  // OnlineProtocol.
  std::shared_ptr<ErrCodes> createToken(const OptString& appId, const OptString& appSecret,
                                        const EvaluateLanguage& type, ListenerRef listener, bool isFirst,
                                        TokenBlock done) override;
  void connnectToWebSocket(std::shared_ptr<SDKParams> params, ListenerRef listener, const std::string& idfv,
                           const EvaluateLanguage& type, std::function<void(bool)> finish) override;
  void onlineCanStartRecord() override;
  void handleOnlinePcmData(const Bytes& data) override;
  void onlineSendOpusData() override;
  void opusDataAndSendDataLast(bool last) override;
  void onlineStopEvaluate() override;
  void deinitOnlineEvaluate() override;
  bool awaitingResult() override;
  std::string getOnlineTaskId() override;
  void setEvaluateParams(std::shared_ptr<SDKParams> params) override;
  nlohmann::json getEvaluateParams() override;
  std::map<std::string, std::string> getWebServerHeaderParaWithToken(const std::string& token) override;
  void setOnlineEvaluateDelegate(std::weak_ptr<OnlineEvaluateDelegate> d) override;

  // WebSocketManagerDelegate.
  void webSocketManagerDidReceiveMessageWithString(const std::string& text) override;
  void webSocketManagerDidOpen(const std::shared_ptr<WebSocket>& socket) override;
  void webSocketManagerConnectTimeOut(const std::shared_ptr<WebSocket>& socket) override;
  void webSocketManagerConnectErr(const std::shared_ptr<WebSocket>& socket) override;
  void webSocketManagerDidCloseByPeer(const std::shared_ptr<WebSocket>& socket, int code,
                                      const std::string& reason) override;

  // The URL of the current take's endpoint ("" without settings).
  std::string getWebServerUrl(const std::string& lang);
  // The token request's address for the current parameters.
  static std::string tokenUrl(const std::string& appId);

  // State read by tests.
  bool isRecording() const { return recording_.load(); }
  bool isParamsError() const { return isParamsError_.load(); }
  std::shared_ptr<WebSocketManager> websocketManager() const;
  int failedFirstAttempts() const;

  // What the token requests of one client share; requests in flight keep it alive.
  struct TokenState {
    explicit TokenState(double t) : tick(t) {}
    const double tick;
    std::atomic<int> num{0};  // failed first-mode attempts over the client's life
    std::mutex mutex;
    std::shared_ptr<SDKParams> params;  // settings of the last take, for record-log lines
  };

 private:
  // Token request (OnlineEvaluateToken.cpp).
  void requestTokenInBackground();
  // Connection (OnlineEvaluate.cpp).
  void openConnection(uint64_t take);
  void connectionFailed();
  bool endpointMissing(const SDKParams& p, const ListenerRef& listener);
  void startTimeEvent();
  void stopTimeEvent();
  void resultLost();
  void sendFrame(const Bytes& slice, const std::shared_ptr<OpusManager>& encoder,
                 const std::shared_ptr<WebSocketManager>& manager, bool raw);
  void tell(const std::function<void(EvalListener&)>& call) const;
  std::shared_ptr<OnlineEvaluateDelegate> delegate() const;
  std::string errText(const std::string& code) const;  // message in the interface language
  // Replies (OnlineEvaluateReplies.cpp).
  void onEvaluationResult(const ServiceMessage& m);
  void onEvaluationStarted(const ServiceMessage& m);
  void onEvaluationError(const ServiceMessage& m);
  void onEvaluationWarning(const ServiceMessage& m);
  void onEvaluationCompleted(const ServiceMessage& m);
  void onEvaluationRealtimeResult(const ServiceMessage& m);
  void recordLine(const OptString& taskId, const std::string& mode, const std::string& code, const OptString& msg);
  friend struct ReplyTables;

  const Options options_;
  std::shared_ptr<TokenState> tokenState_;

  mutable std::mutex mutex_;  // everything below that is not atomic
  std::string token_;
  double expireTime_ = 0;
  ListenerRef evalListener_;
  std::shared_ptr<WebSocketManager> websocketManager_;
  std::shared_ptr<OpusManager> opusManager_;
  Bytes pcmData_;
  std::shared_ptr<TaskQueue> pcmHandleQueue_;
  std::function<void(bool)> connectBlock_;
  std::shared_ptr<SDKParams> sdkParams_;
  std::string idfv_;
  int sendStartEvaluateDuration_ = 0;
  int sendStopEvaluateDuration_ = 0;
  OptString taskId_;
  EvaluateLanguage type_;
  std::weak_ptr<OnlineEvaluateDelegate> delegate_;
  std::shared_ptr<WebSocket> currentWeb_;
  uint64_t take_ = 0;         // bumped by every connect and teardown
  bool tornDown_ = true;      // no take runs (before the first connect, after a teardown)
  bool handingOver_ = false;  // a lost result's take is being answered (hand-over or 23112)
  bool concluded_ = false;    // a result, completion or error ended this take's exchange
  bool failureReported_ = false;

  std::atomic<bool> recording_{false};
  std::atomic<bool> isParamsError_{false};
  LoopTimer startEvaluateTimer_;
  LoopTimer stopEvaluateTimer_;
};

}  // namespace sprevian

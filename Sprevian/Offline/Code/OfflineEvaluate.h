// The offline client: drives the on-device engine through its exported
// functions for the facade, maps engine codes to kit codes, passes changed
// partial results on and wraps final results in the offline envelope.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Base/Common/Protocols.h"

namespace sprevian {

class OfflineEvaluate : public OfflineProtocol {
 public:
  // Longest time from the stop to the result, per mode kind (milliseconds).
  static constexpr double kSentenceTimeMs = 40000;
  static constexpr double kWordTimeMs = 20000;
  static constexpr size_t kReplyBytes = 1024000;  // data and result replies
  // Largest result reply the client asks for again when the engine's reply
  // says the first buffer was too small.
  static constexpr size_t kMaxReplyBytes = size_t{64} << 20;
  static constexpr const char* kPlaceholderDeviceId = "00000000000";

  OfflineEvaluate();

  void setEvaluateDelegate(std::weak_ptr<OfflineEvaluateDelegate> d) override;
  void CopyOfflineModel(bool english) override;
  bool loadOfflineModel(const std::string& idfv, ListenerRef listener, bool isEnglish) override;
  std::string sendOfflineParameters(std::shared_ptr<SDKParams> params) override;
  void handleOfflinePcmData(const Bytes& data, bool isLast) override;
  void offLineGetResult(double startTime, bool last) override;
  void offlineCanStartRecord() override;
  std::string getOfflineTaskId() override;
  void setListen(ListenerRef listener) override;
  void releaseSoe() override;
  // Code and message of the last failed load (unset after a successful one).
  ErrCodes loadError() const override;

  // Utilities.
  static std::string convert(const std::string& text);  // drops U+4E00..U+9FA5
  static bool isValidJson(const std::string& text);
  static bool areJSONObjectsEqual(const nlohmann::json& a, const nlohmann::json& b);
  // The params object of a reset request (writes corrections into `p`).
  static nlohmann::json buildParams(SDKParams& p);
  // The top level of a reset request around `params`.
  nlohmann::json buildResetRequest(SDKParams& p, const nlohmann::json& params, const std::string& oldId,
                                   const std::string& newId) const;
  // The partial result text of a reply's "result", or nothing when it is unchanged.
  std::optional<std::string> changedPartial(const nlohmann::json& result);

 private:
  struct Reply {
    int rc = 0;
    bool valid = false;
    bool refused = false;  // not made: the process is exiting
    nlohmann::json body;
  };
  Reply callEngine(int (*fn)(char*, int, const char*), const nlohmann::json& request, size_t bytes);
  Reply readReply(int rc, size_t bytes);
  static Reply refusedReply();
  // pev_get_result, asked again with a larger buffer when the result did not fit.
  Reply callForResult(const nlohmann::json& request);
  void sendChunk(const Bytes& data);  // one pev_set_data call and its reply
  void recordLog(const OptString& mode, const std::string& state, const OptString& reftext, const OptString& decoder,
                 const Reply* reply, const OptString& code, const OptString& msg);
  OptString kitMessage(const std::string& code) const;
  std::shared_ptr<EvalListener> liveListener() const;
  void tellError(const std::string& code, const OptString& msg, const OptString& taskId);
  void tellWarning(const std::string& code, const OptString& msg, const OptString& taskId);
  void endTake(const std::string& msg);
  nlohmann::json envelope(const nlohmann::json& result, double timestamp);
  std::string langOf() const;

  mutable std::mutex mutex_;  // the fields below
  std::mutex engine_mutex_;   // one engine call at a time through the reply buffer
  std::vector<char> reply_;   // one reply buffer for the client's life
  bool recording_ = false;
  std::string currentTaskId_, currentEnTaskId_, currentZhTaskId_;
  std::string coreVersion_, userIdfv_;
  ListenerRef evalListener_;
  std::weak_ptr<OfflineEvaluateDelegate> delegate_;
  std::shared_ptr<SDKParams> sdkParams_;
  double ratio_ = 1.0;
  std::string tempStr_;
  nlohmann::json lastRequest_;  // the reset request of the current take
  Bytes held_;                  // audio not yet sent: less than a millisecond
  ErrCodes loadError_;
};

}  // namespace sprevian

// The facade's construction, configuration and client callbacks.
#include "Base/Common/SpeechEvaluation.h"

#include "Base/Tool/CommonTool.h"
#include "Base/Tool/KeychainTool.h"
#include "Online/Code/OpusManager.h"
#include "Platform/Platform.h"
#include "Platform/ProcessExit.h"
#include "Platform/TaskQueue.h"

namespace sprevian {

SpeechEvaluation::SpeechEvaluation(std::shared_ptr<ClientFactory> factory)
    : factory_(std::move(factory)),
      reportQueue_(std::make_unique<TaskQueue>("reports")),
      permissionQueue_(std::make_unique<TaskQueue>("permission")) {}

// Defaulted here because the unique_ptr members need the full TaskQueue type, which the header
// only declares.
SpeechEvaluation::~SpeechEvaluation() = default;

std::shared_ptr<SpeechEvaluation> SpeechEvaluation::create(std::shared_ptr<ClientFactory> factory) {
  // The constructor is private, so make_shared cannot reach it. The facade must be owned by a
  // shared_ptr, or weak_from_this would hand the clients an empty delegate.
  return std::shared_ptr<SpeechEvaluation>(new SpeechEvaluation(std::move(factory)));
}

std::shared_ptr<SpeechEvaluation> SpeechEvaluation::sharedInstance() {
  // Never destroyed: a host thread may still call it while the process ends
  // (every call then answers at once).
  static auto* instance = new std::shared_ptr<SpeechEvaluation>(create(ClientFactory::shared()));
  // The kit's threads stop at exit before what they use goes.
  static const bool exitFirst = (renewProcessExit(), true);
  (void)exitFirst;
  return *instance;
}

void SpeechEvaluation::setServerAPI(const OptString& api) {
  CommonParams::shareParams().setServerAPI(api.value_or(""));
}

// Recognised entries go into the shared store's fields; the whole value is also kept, both there
// and in this facade.
void SpeechEvaluation::setParamsJson(const nlohmann::json& dict) {
  CommonParams::shareParams().setParamsWithModel(dict);
  CommonParams::shareParams().setParamsDic(dict);
  std::lock_guard<std::mutex> lock(mutex_);
  paramsDic_ = dict;
}

void SpeechEvaluation::setI18nType(int type) { CommonParams::shareParams().setI18n(type == 0 ? "zh" : "en"); }

void SpeechEvaluation::setEnableWS(bool enable) { CommonParams::shareParams().enableWs = enable; }

void SpeechEvaluation::setDelegate(ListenerRef listener) {
  if (processExiting()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    delegate_ = listener;
    evalListener_ = listener;
  }
  setOpusListener(listener);  // encoding failures reach the host
  // Called after the lock above is released, since ensureOffline takes the same mutex. It creates
  // the on-device client if there is none yet.
  auto offline = ensureOffline();
  if (offline) {
    offline->setEvaluateDelegate(weak_from_this());
    offline->setListen(listener);
  }
}

// The listener reference is copied under the lock and called without it, so a callback may call
// back into the facade. The locked weak reference keeps the listener alive during the call.
void SpeechEvaluation::tell(const std::function<void(EvalListener&)>& call) const {
  if (processExiting()) return;  // the host's objects may be going
  ListenerRef l;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    l = evalListener_;
  }
  if (auto listener = l.lock()) call(*listener);
}

ErrCodes SpeechEvaluation::errorCode() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return errorCode_;
}

std::shared_ptr<OfflineProtocol> SpeechEvaluation::offlineClient() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return offline_;
}

std::shared_ptr<OnlineProtocol> SpeechEvaluation::onlineClient() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return online_;
}

std::shared_ptr<OnlineProtocol> SpeechEvaluation::newOnlineClient() {
  auto online = getOnlineEvaluateObject();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Stored even when null, so without a registered cloud class the previous client is dropped
    // too.
    online_ = online;
  }
  if (online) online->setOnlineEvaluateDelegate(weak_from_this());
  return online;
}

std::shared_ptr<OnlineProtocol> SpeechEvaluation::onlineClientForTake() {
  std::shared_ptr<OnlineProtocol> online;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Check and creation share one lock, so two threads cannot each make a client. The maker runs
    // with mutex_ held and must not call facade methods that take it.
    if (!online_) online_ = getOnlineEvaluateObject();
    online = online_;
  }
  if (online) online->setOnlineEvaluateDelegate(weak_from_this());
  return online;
}

std::string SpeechEvaluation::folderPath() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return folderPath_;
}

std::string SpeechEvaluation::savePcmPath() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return savePcmPath_;
}

std::string SpeechEvaluation::currentTaskId() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return currentTaskId_;
}

// Hands out the kit's own settings object, not a copy; changes made through it are seen by the
// kit.
std::shared_ptr<SDKParams> SpeechEvaluation::getInitSDKParams() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sdkParams_;
}

std::string SpeechEvaluation::getVersion() const { return kKitVersion; }
std::string SpeechEvaluation::getDeviceId() const { return KeychainTool::getDeviceIDInKeychain(); }

void SpeechEvaluation::drainReports() { reportQueue_->drain(); }

std::shared_ptr<OnlineProtocol> SpeechEvaluation::getOnlineEvaluateObject() {
  return factory_->makeOnline(ClientFactory::kOnline);
}

std::shared_ptr<OfflineProtocol> SpeechEvaluation::getOfflineEvaluateObject() {
  return factory_->makeOffline(ClientFactory::kOffline);
}

std::shared_ptr<OfflineProtocol> SpeechEvaluation::ensureOffline() {
  std::lock_guard<std::mutex> lock(mutex_);
  // An existing client is kept, so the one given its delegate and listener in setDelegate is the
  // one later calls get.
  if (!offline_) offline_ = getOfflineEvaluateObject();
  return offline_;
}

// The stop is queued on the main queue, so this may return before recording has stopped. The weak
// reference lets a queued stop lapse if the facade is gone by then.
void SpeechEvaluation::endSpeechEvaluationWith(const std::string& /*msg*/) {
  std::weak_ptr<SpeechEvaluation> self = weak_from_this();
  mainQueue().async([self] {
    if (auto s = self.lock()) s->stopRecordingNow();
  });
}

void SpeechEvaluation::endOnlineSpeechEvaluationWith(const std::string& msg) { endSpeechEvaluationWith(msg); }

// Cancels directly on the calling thread, unlike the queued stop above.
void SpeechEvaluation::stopRecordAction() { cancelNow(); }

// The tags must match exactly; another one, such as "ja-JP", changes neither flag. Loading one
// language leaves the other's flag as it was.
void SpeechEvaluation::offlineInitSDKSuccessWithType(const std::string& lang) {
  if (lang == "zh-cmn-Hans-CN") chineseLoaded_ = true;
  if (lang == "en-US") englishLoaded_ = true;
}

}  // namespace sprevian

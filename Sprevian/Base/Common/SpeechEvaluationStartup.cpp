// Start-up: parameter defaults, token requests of the cloud languages, model
// installation and engine load of the on-device languages, and the numbered
// reports to the host.
#include <cstdlib>
#include <future>

#include "Base/Common/SpeechEvaluation.h"
#include "Base/Tool/CommonTool.h"
#include "Base/Tool/KeychainTool.h"
#include "Base/Tool/LogTools.h"
#include "Online/Code/OpusManager.h"
#include "Platform/Platform.h"
#include "Platform/ProcessExit.h"
#include "Platform/Store.h"
#include "Platform/TaskQueue.h"

namespace sprevian {

using nlohmann::json;

namespace {

constexpr double kRefreshWindow = 259200;  // 3 days

// The stored token record of `key`: its expiry (seconds since 1970) when it has one.
std::optional<double> storedExpiry(const char* key) {
  // Accepts the expiry as a number or as text. No result makes the start-up code ask for a first
  // token, while text that isn't a number reads as 0, which counts as long expired and leads to a
  // refresh.
  const json rec = secretStore().get(key);
  if (!rec.is_object() || !rec.contains("expireTime")) return std::nullopt;
  const json& e = rec["expireTime"];
  if (e.is_number()) return e.get<double>();
  if (e.is_string()) return std::strtod(e.get<std::string>().c_str(), nullptr);
  return std::nullopt;
}

// Says that a token is there, not that it is still valid; withinWindow judges the time.
bool storedToken(const char* key) {
  const json rec = secretStore().get(key);
  return rec.is_object() && rec.contains("token") && rec["token"].is_string() &&
         !rec["token"].get<std::string>().empty();
}

// True from three days before the expiry onwards. With 200000 seconds left it holds, with 300000
// it doesn't, and a past expiry gives a negative difference and holds too.
bool withinWindow(double expiry) { return expiry - platform().now() <= kRefreshWindow; }

// A counting semaphore of one signal: the mixed start-up waits on it.
struct Signal {
  // A second set_value on a promise throws, so call_once lets a repeated completion pass without
  // effect. A signal given before the wait isn't lost, since the future keeps it.
  std::promise<void> p;
  std::once_flag once;
  void signal() {
    std::call_once(once, [this] { p.set_value(); });
  }
};

}  // namespace

// Flags and listener calls go through reportQueue_, so they change when the block runs and not
// when report returns. The weak pointer lets the object die with reports still queued; those are
// then dropped.
void SpeechEvaluation::report(int number, const std::string& code, const OptString& msg, ReportState state) {
  std::weak_ptr<SpeechEvaluation> self = weak_from_this();
  reportQueue_->async([self, number, code, msg, state] {
    auto s = self.lock();
    if (!s) return;
    // The flags are set before the listener is told, so a host that starts a take from
    // engineInitState passes commonCheck.
    if (state.setSdk) s->sdkInitState_ = state.sdk;
    if (state.setOnline) s->onlineSDKInitState_ = state.online;
    // The number tells in the log which start-up path reported; the listener doesn't get it.
    // Number 1, the parameter check, logs its message instead of the code.
    LogTools::writeLogWith(std::to_string(number) + "engineInitState-" + (number == 1 ? msg.value_or("") : code));
    s->tell([&](EvalListener& l) { l.engineInitState(code, msg); });
  });
}

// errorCode_ changes at once, the start flag later on the queue. ReportState holds pairs of
// "change it" and "new value", so this sets sdkInitState_ to true and leaves onlineSDKInitState_
// as it was.
void SpeechEvaluation::successReport(int number) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    errorCode_ = ErrCodes{std::string(code::kSuccess), std::string(code::kSuccessMsg)};
  }
  report(number, code::kSuccess, std::string(code::kSuccessMsg), ReportState{true, true, false, false});
}

void SpeechEvaluation::notSupported(const char* message) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    errorCode_ = ErrCodes{std::string(code::kNotSupported), std::string(message)};
  }
  report(0, code::kNotSupported, std::string(message), ReportState{});
}

// Without a usable record both fields become empty, so nothing remains from a language read
// earlier. A numeric expiry is stored as text in whole seconds.
void SpeechEvaluation::storeTokenFields(const char* key) {
  const json rec = secretStore().get(key);
  std::lock_guard<std::mutex> lock(mutex_);
  token_ = rec.is_object() && rec.value("token", json()).is_string() ? rec["token"].get<std::string>() : "";
  const json e = rec.is_object() ? rec.value("expireTime", json()) : json();
  tokenExpireTime_ = e.is_string() ? e.get<std::string>() : e.is_number() ? std::to_string(e.get<int64_t>()) : "";
}

// Copies what it needs and releases mutex_ before the call, because the completions lock it again.
// Without a client or parameters it returns and never calls done, so a caller that waits for done
// must have both in place.
void SpeechEvaluation::requestToken(bool first, TokenBlock done) {
  std::shared_ptr<OnlineProtocol> online;
  std::shared_ptr<SDKParams> p;
  EvaluateLanguage t;
  ListenerRef l;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    online = online_;
    p = sdkParams_;
    t = type_;
    l = evalListener_;
  }
  if (!online || !p) return;
  online->createToken(
      p->appId, p->appSecret, t, l, first, done ? std::move(done) : [](const ErrCodes&) {});
}

// Fills in defaults and settles language, server and environment before the credentials are
// checked, then runs the four start-up paths. Null params leave the current state untouched.
void SpeechEvaluation::setInitSDK(ListenerRef listener, std::shared_ptr<SDKParams> params,
                                  const EvaluateLanguage& type) {
  if (processExiting()) return;
  if (!params) return;
  CommonParams& cp = CommonParams::shareParams();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (sdkParams_) sdkParams_->online = true;
    sdkParams_ = params;
  }
  const std::string i18n = cp.i18n();
  // Leaves the language at "zh" or "en", the two cases that message texts tell apart. "jp" gets
  // English, and another value follows the system's preferred language.
  if (i18n == "zh") {
    cp.setI18n("zh");
  } else if (i18n == "en" || i18n == "jp") {
    cp.setI18n("en");
  } else {
    cp.setI18n(platform().settings().preferred_language == "zh-Hans-CN" ? "zh" : "en");
  }
  SDKParams& p = *params;
  // A server address set earlier is kept. The test host needs an explicit "NO"; an absent setting
  // means production.
  if (cp.serverAPI().empty()) {
    const auto& s = platform().settings();
    cp.setServerAPI(p.isProductionEnvironment && *p.isProductionEnvironment == "NO" ? s.test_host : s.production_host);
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    errorCode_ = ErrCodes{};
    type_ = type;
    mode_ = modeName(p.mode);
  }
  // Zero stands for "not set" here. Filling in scale now spares the host a warning from
  // kRangeSteps, which rejects 0.
  if (p.looseness == 0) p.looseness = 4;
  if (p.scale == 0) p.scale = 100;
  if (!p.isProductionEnvironment) p.isProductionEnvironment = "YES";
  const json storedEnv = userDefaults().get("isProductionEnvironment");
  // The first start has no stored value that matches and so clears the records as well. This must
  // come before the start-up paths, which read those records.
  if (storedEnv != json(*p.isProductionEnvironment)) {
    // Every token record goes, so no token reaches the other environment's host.
    secretStore().remove(kTokenKeyEn);
    secretStore().remove(kTokenKeyZh);
    secretStore().remove(kTokenKeyJp);
    userDefaults().set("isProductionEnvironment", *p.isProductionEnvironment);
  }
  // Comes after sdkParams_ is set, because upLogs passes the parameters on with each upload.
  creatLogFileAndUpLoadLogs();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    evalListener_ = listener;
  }
  setOpusListener(listener);
  if (p.connectTimeout == 0) p.connectTimeout = 15;
  if (p.responseTimeout == 0) p.responseTimeout = 15;
  // Values below 6 become 5, the lowest that kRangeSteps accepts, so 3 gives 5. The zero test has
  // to come first, or an unset timeout would end up as 5 instead of 15.
  if (p.connectTimeout < 6) p.connectTimeout = 5;
  if (p.responseTimeout < 6) p.responseTimeout = 5;
  const ErrCodes check = checkAppIdAppSecret();
  // The flag is cleared directly as well as by the queued report, so commonCheck doesn't see an
  // old true in between.
  if (check.getCode.value_or("") != code::kSuccess) {
    sdkInitState_ = false;
    report(1, check.getCode.value_or(""), check.getMsg, ReportState{true, false, false, false});
    return;
  }
  // Each path returns at once when no language asks for its kind: 1 is on-device, 2 is cloud, 3 is
  // mixed. English 2 with Chinese 1 runs the first two. The mixed path may block this thread.
  initOnlineEvaluation(type);
  initOfflineEvaluation(type);
  initAllEvaluation(type);
  initOnlineJapaneseEvaluetion(type);
  recording_ = false;
  LogTools::uploadLog(params);
}

void SpeechEvaluation::initOnlineEvaluation(const EvaluateLanguage& t) {
  const bool en = t.english == 2, zh = t.chinese == 2;
  if (!en && !zh) return;
  auto online = newOnlineClient();
  if (!online) return notSupported("当前不支持在线评分");
  std::weak_ptr<SpeechEvaluation> self = weak_from_this();
  // Builds the completion for one report number. It holds the object weakly, as the answer may
  // come after the object is gone.
  auto tokenReport = [self](int number) {
    return [self, number](const ErrCodes& r) {
      auto s = self.lock();
      if (!s) return;
      {
        std::lock_guard<std::mutex> lock(s->mutex_);
        s->errorCode_ = r;
      }
      // A start that already succeeded with a stored token isn't reported again or undone by a
      // late answer.
      if (r.getCode && !s->sdkInitState_.load()) {
        const bool ok = *r.getCode == code::kSuccess;
        s->report(number, *r.getCode, r.getMsg, ReportState{true, ok, false, false});
      }
    };
  };
  // One request serves both languages: a missing expiry on either side asks for first tokens, and
  // one close to its end asks for a refresh without a report.
  if (en && zh) {
    const auto a = storedExpiry(kTokenKeyEn), b = storedExpiry(kTokenKeyZh);
    if (!a || !b) {
      requestToken(true, tokenReport(6));
    } else if (withinWindow(*a) || withinWindow(*b)) {
      requestToken(false, nullptr);
    }
    if (storedToken(kTokenKeyEn) || storedToken(kTokenKeyZh)) successReport(7);
    return;
  }
  const char* key = en ? kTokenKeyEn : kTokenKeyZh;
  storeTokenFields(key);
  const auto expiry = storedExpiry(key);
  if (!expiry) {
    requestToken(true, tokenReport(en ? 2 : 4));
  } else if (withinWindow(*expiry)) {
    requestToken(false, nullptr);
  }
  // A stored token reports success without waiting for the request. An English token with two days
  // left is refreshed quietly while report 3 goes out.
  if (storedToken(key)) successReport(en ? 3 : 5);
}

// Follows the single-language cloud path with its own token record, and uses the same report
// numbers as English, 2 and 3.
void SpeechEvaluation::initOnlineJapaneseEvaluetion(const EvaluateLanguage& t) {
  if (t.japanese != 2) return;
  auto online = newOnlineClient();
  if (!online) return notSupported("当前不支持在线评分");
  std::weak_ptr<SpeechEvaluation> self = weak_from_this();
  storeTokenFields(kTokenKeyJp);
  const auto expiry = storedExpiry(kTokenKeyJp);
  if (!expiry) {
    requestToken(true, [self](const ErrCodes& r) {
      auto s = self.lock();
      if (!s) return;
      {
        std::lock_guard<std::mutex> lock(s->mutex_);
        s->errorCode_ = r;
      }
      if (r.getCode && !s->sdkInitState_.load()) {
        s->report(2, *r.getCode, r.getMsg, ReportState{true, *r.getCode == code::kSuccess, false, false});
      }
    });
  } else if (withinWindow(*expiry)) {
    requestToken(false, nullptr);
  }
  if (storedToken(kTokenKeyJp)) successReport(3);
}

// Runs in order on the calling thread: release the old engine, copy the model files, load them,
// then report what the load left in loadFailure_.
void SpeechEvaluation::initOfflineEvaluation(const EvaluateLanguage& t) {
  const bool en = t.english == 1, zh = t.chinese == 1;
  if (!en && !zh) return;
  auto offline = ensureOffline();
  if (!offline) return notSupported("当前不支持离线评分");
  releaseEngine(offline);
  offline->setEvaluateDelegate(weak_from_this());
  offline->CopyOfflineModel(en);
  loadModel(t);
  const int number = en && zh ? 10 : en ? 8 : 9;
  ErrCodes failure;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    failure = loadFailure_;
  }
  if (failure.getCode) {
    // The report carries the failed load's code; the kit counts as started
    // when another language did load (and stays as it was otherwise).
    const bool any = englishLoaded_.load() || chineseLoaded_.load();
    report(number, *failure.getCode, failure.getMsg, ReportState{any, true, false, false});
    return;
  }
  successReport(number);
}

// Needs both clients, and gives up if one is not available. The token part comes first, so a first
// start may wait for the network before a model is copied.
void SpeechEvaluation::initAllEvaluation(const EvaluateLanguage& t) {
  const bool en = t.english == 3, zh = t.chinese == 3;
  if (!en && !zh) return;
  auto online = newOnlineClient();
  auto offline = ensureOffline();
  if (!online || !offline) return notSupported("当前不支持混合评分");
  releaseEngine(offline);
  offline->setEvaluateDelegate(weak_from_this());
  mixedWait(t, en, zh);
  if (en && zh) {
    offline->CopyOfflineModel(true);
    std::weak_ptr<SpeechEvaluation> self = weak_from_this();
    // With two languages the load runs 0.1 seconds later on the main queue, so report 15 is sent
    // without waiting for its outcome.
    mainQueue().after(0.1, [self, t] {
      if (auto s = self.lock()) s->loadModel(t);
    });
    successReport(15);
    return;
  }
  offline->CopyOfflineModel(en);
  loadModel(t);
  successReport(en ? 12 : 13);
}

// The token part of the mixed start-up: a stored token is refreshed in the
// background; without one the host's thread waits for the first request.
void SpeechEvaluation::mixedWait(const EvaluateLanguage& /*t*/, bool en, bool zh) {
  std::weak_ptr<SpeechEvaluation> self = weak_from_this();
  auto signal = std::make_shared<Signal>();
  // Stores the result and reports it under 11 for English alone or 14 for both. Chinese alone
  // sends no report from here; initAllEvaluation follows with 13.
  auto completion = [self, signal, en, zh](const ErrCodes& r) {
    if (auto s = self.lock()) {
      {
        std::lock_guard<std::mutex> lock(s->mutex_);
        s->errorCode_ = r;
      }
      const bool ok = r.getCode.value_or("") == code::kSuccess;
      const ReportState both{true, ok, true, ok};
      if (en && !zh) s->report(11, r.getCode.value_or(""), r.getMsg, both);
      if (en && zh && !s->sdkInitState_.load()) s->report(14, r.getCode.value_or(""), r.getMsg, both);
    }
    // Stands outside the test for a live object, so the waiting thread is released even when the
    // object is gone.
    signal->signal();
  };
  bool waiting = false;
  if (en && zh) {
    const auto a = storedExpiry(kTokenKeyEn), b = storedExpiry(kTokenKeyZh);
    // Both expiries must be present to skip the wait; the cloud side then counts as started while
    // a refresh may still be under way.
    if (a && b) {
      if (withinWindow(*a) || withinWindow(*b)) requestToken(false, nullptr);
      onlineSDKInitState_ = true;
    } else {
      requestToken(true, completion);
      waiting = true;
    }
  } else {
    const char* key = en ? kTokenKeyEn : kTokenKeyZh;
    storeTokenFields(key);
    const auto expiry = storedExpiry(key);
    if (expiry) {
      if (withinWindow(*expiry)) requestToken(false, nullptr);
      if (en) onlineSDKInitState_ = true;
    } else {
      requestToken(true, completion);
      waiting = true;
    }
  }
  // Has no time limit, so the completion has to come on failure too, and not from a task queued on
  // this same thread. If it already ran inside requestToken, the wait ends at once.
  if (waiting) signal->p.get_future().wait();
}

// Loads the languages marked 1 or 3, so a load from the mixed path also brings back an on-device
// language that releaseEngine has just dropped. The lock is not held during the loads.
void SpeechEvaluation::loadModel(const EvaluateLanguage& t) {
  if (processExiting()) return;
  const std::string idfv = KeychainTool::getDeviceIDInKeychain();
  std::shared_ptr<OfflineProtocol> offline;
  ListenerRef l;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    idfv_ = idfv;
    offline = offline_;
    l = evalListener_;
  }
  if (!offline) return;
  ErrCodes failure;
  if (t.english == 1 || t.english == 3) {
    // The result is stored under the key that checkBasicParameters reads before an on-device take.
    userDefaults().set("initModelSuccessed_en", offline->loadOfflineModel(idfv, l, true));
    failure = offline->loadError();
  }
  if (t.chinese == 1 || t.chinese == 3) {
    userDefaults().set("initModelSuccessed_zh", offline->loadOfflineModel(idfv, l, false));
    // The first failure wins: if both loads fail, the English one is kept. Each error is read
    // right after its own load.
    if (!failure.getCode) failure = offline->loadError();
  }
  // Written after a good load too, which clears the failure of an earlier one.
  std::lock_guard<std::mutex> lock(mutex_);
  loadFailure_ = failure;
}

// The engine is empty afterwards, so a caller has to run loadModel before on-device takes can
// work.
void SpeechEvaluation::releaseEngine(const std::shared_ptr<OfflineProtocol>& offline) {
  offline->releaseSoe();
  englishLoaded_ = false;  // nothing is loaded until the next load says so
  chineseLoaded_ = false;
}

void SpeechEvaluation::creatLogFileAndUpLoadLogs() {
  CommonTool::creatLogFileAndUpLoadLogs();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // preparePcmFile falls back to this folder, and wavPathFor recognises the default case by
    // comparing with it.
    folderPath_ = homePath("/Library/Caches/audioData/default");
  }
  // Called with mutex_ released, because the uploads it starts run callbacks.
  upLogs();
}

}  // namespace sprevian

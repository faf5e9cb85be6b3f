// Takes: microphone capture, file input and pushed PCM, routed to the
// offline or the cloud client, with the hand-over of a failed cloud take.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include "Base/Common/SpeechEvaluation.h"
#include "Base/Tool/AudioConvertTool.h"
#include "Base/Tool/CommonTool.h"
#include "Base/Tool/KeychainTool.h"
#include "Base/Tool/LogTools.h"
#include "Base/Tool/RecordTool.h"
#include "Platform/Platform.h"
#include "Platform/ProcessExit.h"
#include "Platform/Store.h"
#include "Platform/TaskQueue.h"

namespace sprevian {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The final slice of a take goes out whatever its size (a short one is
// joined to what the client holds); only an empty one is left out.
constexpr size_t kMinSlice = 1;
constexpr size_t kCloudSlice = 1920;
constexpr size_t kOfflineSlice = 6400;
constexpr double kTokenSoon = 60;
constexpr double kRefreshWindow = 259200;

bool inList(int64_t m, std::initializer_list<int64_t> list) {
  for (int64_t v : list) {
    if (v == m) return true;
  }
  return false;
}

Bytes takeFront(Bytes& buf, size_t n) {
  const size_t k = std::min(n, buf.size());
  Bytes out(buf.begin(), buf.begin() + static_cast<long>(k));
  buf.erase(buf.begin(), buf.begin() + static_cast<long>(k));
  return out;
}

}  // namespace

double SpeechEvaluation::calculateVolumeWithBuffer(const uint8_t* data, size_t length) {
  int m = 0;
  for (size_t i = 0; i + 1 < length; i += 2) {
    const int16_t v = static_cast<int16_t>(data[i] | (data[i + 1] << 8));
    const int mag = v >= 0 ? v : -(v + 1);
    if (mag > m) m = mag;
  }
  return std::round((m >> 7) / 2.55 * 100.0) / 100.0;
}

double SpeechEvaluation::getVolume(const Bytes& data) const { return CommonTool::getVolume(data.data(), data.size()); }

int64_t SpeechEvaluation::modeLimitMs(int64_t m, const std::string& lang) const {
  const bool zh = lang == "zh-cmn-Hans-CN";
  if (m == 0 || m == 1) return zh ? 210000 : 20000;
  if (m == 2) return zh ? 400000 : 40000;
  if (m == 3) return zh ? 400000 : 300000;
  if (m == 4) return 60000;
  if (m == 5 || m == 6) return 300000;
  if (m == 7) return 20000;
  if (m == 8) return 40000;
  if (m >= 9 && m <= 11) return 60000;
  if (m >= 12 && m <= 14) return 300000;
  return -1;  // no limit
}

Bytes SpeechEvaluation::readDatewith1920() {
  std::lock_guard<std::mutex> lock(bufferMutex_);
  return takeFront(tempPcmData_, kCloudSlice);
}

Bytes SpeechEvaluation::readTempOfflineDatewith1920() {
  std::lock_guard<std::mutex> lock(bufferMutex_);
  return takeFront(tempOfflinePcmData_, kOfflineSlice);
}

void SpeechEvaluation::resetTake() {
  isStop_ = false;
  ended_ = false;
  resultAsked_ = false;
  needOfflineEvaluate_ = false;
  needHTTPEvaluate_ = false;
  std::lock_guard<std::mutex> lock(bufferMutex_);
  tempPcmData_.clear();
  tempOfflinePcmData_.clear();
}

uint64_t SpeechEvaluation::claimTake() {
  const std::shared_ptr<OnlineProtocol> online = onlineClient();
  const bool cloudAnswerDue = online && online->awaitingResult();
  {
    std::lock_guard<std::mutex> lock(takeMutex_);
    const std::thread::id caller = std::this_thread::get_id();
    // A take may start from the listener call that gives the last take's
    // answer on the device: that take is over but for returning.
    const bool inAnswer = answering_ == caller;
    if (inAnswer || (takeHolder_ == 0 && !cloudAnswerDue)) {
      refused_.clear();  // refusals held for the takes before
      takeStarter_ = caller;
      return takeHolder_ = ++takesStarted_;
    }
    // The refused caller's later calls would reach the running take (the
    // facade is one for the process): they are ignored until a take starts
    // again. A second start from the take's own thread is the same caller.
    if (caller != takeStarter_) refused_.insert(caller);
  }
  LogTools::writeLogWith("take-refused-13001");
  tell([](EvalListener& l) { l.onError("13001", ErrorCodes::zh("13001"), std::nullopt); });
  return 0;
}

void SpeechEvaluation::releaseTake(uint64_t take) {
  std::lock_guard<std::mutex> lock(takeMutex_);
  if (take == 0 || take == takeHolder_) takeHolder_ = 0;
}

bool SpeechEvaluation::refusedCaller() {
  std::lock_guard<std::mutex> lock(takeMutex_);
  return refused_.count(std::this_thread::get_id()) > 0;
}

uint64_t SpeechEvaluation::heldTake() {
  std::lock_guard<std::mutex> lock(takeMutex_);
  return takeHolder_;
}

bool SpeechEvaluation::holdsTake(uint64_t take) {
  std::lock_guard<std::mutex> lock(takeMutex_);
  return take != 0 && take == takeHolder_;
}

void SpeechEvaluation::startRecording() {
  if (processExiting()) return;
  const uint64_t take = claimTake();
  if (take == 0) return;
  const bool common = commonCheck();
  resetTake();
  micTake_ = true;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    evalListener_ = delegate_;
  }
  auto p = getInitSDKParams();
  if (!p || !checkBasicParameters(p->online) || !common) return releaseTake(take);
  const bool granted = platform().askMicrophone();
  std::weak_ptr<SpeechEvaluation> self = weak_from_this();
  permissionQueue_->async([self, granted, take] {
    if (auto s = self.lock()) s->permissionGranted(granted, take);
  });
}

void SpeechEvaluation::permissionGranted(bool granted, uint64_t take) {
  if (!holdsTake(take)) return;  // stopped or cancelled before the permission came
  const std::string idfv = KeychainTool::getDeviceIDInKeychain();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    idfv_ = idfv;
  }
  if (!granted) {
    tell([](EvalListener& l) { l.onError("13000", ErrorCodes::zh("13000"), std::nullopt); });
    return releaseTake(take);
  }
  if (!CommonTool::getMicPhone()) return releaseTake(take);
  auto p = getInitSDKParams();
  if (p->online) {
    startCloudTake(take);
  } else {
    startOfflineTake(take);
  }
}

void SpeechEvaluation::startOfflineTake(uint64_t take) {
  auto p = getInitSDKParams();
  auto offline = ensureOffline();
  if (!offline) return releaseTake(take);
  const std::string lang = p->langType.value_or("");
  if (lang == "en-US" && !inList(p->mode, {0, 1, 2, 3})) return releaseTake(take);
  if (lang == "zh-cmn-Hans-CN" && !inList(p->mode, {0, 1, 2, 3, 7})) return releaseTake(take);
  isOnline_ = false;
  isConnectSuccess_ = true;
  const std::string task = offline->sendOfflineParameters(p);
  if (task == "-1") return releaseTake(take);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    currentTaskId_ = task;
  }
  recording_ = true;
  audioLenInMs_ = 0;
  if (isStop_.load()) return releaseTake(take);
  std::weak_ptr<SpeechEvaluation> self = weak_from_this();
  startRecordpcm([self, take](const std::string& code) {
    auto s = self.lock();
    if (!s) return;
    if (code == code::kSuccess) {
      s->tell([](EvalListener& l) { l.onStartRecording(); });
      return;
    }
    s->startRecordpcm([self, take](const std::string& retry) {
      auto s2 = self.lock();
      if (!s2) return;
      if (retry == code::kSuccess) {
        s2->tell([](EvalListener& l) { l.onStartRecording(); });
        return;
      }
      // The take is over before the host hears of it (it may start the next one then).
      s2->recording_ = false;
      s2->releaseTake(take);
      s2->tell([&](EvalListener& l) { l.onError(retry, ErrorCodes::zh("13002"), std::nullopt); });
    });
  });
}

void SpeechEvaluation::startCloudTake(uint64_t take) {
  if (!factory_->canGetObjectFromClassString(ClientFactory::kOnline)) return releaseTake(take);
  const std::shared_ptr<OnlineProtocol> online = onlineClientForTake();
  if (!online) return releaseTake(take);
  isOnline_ = true;
  auto p = getInitSDKParams();
  const json rec = secretStore().get(tokenKeyFor(p->langType.value_or("")));
  const json e = rec.is_object() ? rec.value("expireTime", json()) : json();
  std::weak_ptr<SpeechEvaluation> self = weak_from_this();
  auto go = [self, take](const ErrCodes&) {
    if (auto s = self.lock()) s->cloudStartContinue(take);
  };
  if (!e.is_number() && !e.is_string()) {
    requestToken(true, go);
    return;
  }
  const double expiry = e.is_number() ? e.get<double>() : std::strtod(e.get<std::string>().c_str(), nullptr);
  const double remaining = expiry - platform().now();
  if (remaining <= kTokenSoon) {
    requestToken(false, go);
    return;
  }
  if (remaining < kRefreshWindow) requestToken(false, nullptr);
  onlineSDKInitState_ = true;
  cloudStartContinue(take);
}

void SpeechEvaluation::cloudStartContinue(uint64_t take) {
  if (!holdsTake(take)) return;  // stopped or cancelled while the token came
  auto p = getInitSDKParams();
  if (p->langType.value_or("") == "zh-cmn-Hans-CN" && !inList(p->mode, {0, 1, 2, 3, 7, 8, 11, 12, 13, 14, 15, 16})) {
    return releaseTake(take);
  }
  isConnectSuccess_ = false;
  if (isStop_.load()) return releaseTake(take);
  std::weak_ptr<SpeechEvaluation> self = weak_from_this();
  // The take records before the host hears that it started: a stop from
  // that call ends the capture.
  auto started = [](SpeechEvaluation& e) {
    e.recording_ = true;
    e.audioLenInMs_ = 0;
    e.tell([](EvalListener& l) { l.onStartRecording(); });
  };
  startRecordpcm([self, take, started](const std::string& code) {
    auto s = self.lock();
    if (!s) return;
    if (code == code::kSuccess) {
      started(*s);
    } else {
      if (s->isStop_.load()) return;
      auto retried = std::make_shared<bool>(false);  // the status comes before startRecordpcm returns
      s->startRecordpcm([self, started, retried](const std::string& retry) {
        auto s2 = self.lock();
        if (!s2) return;
        *retried = retry == code::kSuccess;
        if (*retried) {
          started(*s2);
        } else {
          s2->recording_ = false;
          s2->tell([&](EvalListener& l) { l.onError(retry, ErrorCodes::zh("13002"), std::nullopt); });
        }
      });
      if (!*retried) return s->releaseTake(take);  // no capture: nothing to connect for
    }
    std::shared_ptr<OnlineProtocol> online = s->onlineClient();
    std::string idfv;
    ListenerRef l;
    EvaluateLanguage t;
    {
      std::lock_guard<std::mutex> lock(s->mutex_);
      idfv = s->idfv_;
      l = s->evalListener_;
      t = s->type_;
    }
    online->connnectToWebSocket(s->getInitSDKParams(), l, idfv, t, [self](bool) {
      if (auto s3 = self.lock()) s3->cloudTakeStarted();
    });
  });
}

// The service has started the take. Audio captured before waits in the
// buffers: the capture's next buffers or the stop send it. Only a take that
// ended before this point (and was not handed over) is ended here, with all
// its audio and the stop. Under the hand-over's lock, so that exactly one of
// this and the stop ends the take and no audio goes twice.
void SpeechEvaluation::cloudTakeStarted() {
  bool endsHere = false;
  {
    std::lock_guard<std::mutex> route(routeMutex_);
    if (isConnectSuccess_.exchange(true)) return;  // a repeated start message
    endsHere = ended_.load() && !needOfflineEvaluate_.load() && !needHTTPEvaluate_.load();
    if (endsHere) sendWaitingToCloud();
  }
  if (endsHere) onSpeechResult();
}

// The captured audio not yet sent to the service goes now, as the take's
// last audio (the kept copy stays for a hand-over).
void SpeechEvaluation::sendWaitingToCloud() {
  Bytes rest;
  {
    std::lock_guard<std::mutex> lock(bufferMutex_);
    rest.swap(tempPcmData_);
  }
  if (!rest.empty()) setData(rest, true);
}

void SpeechEvaluation::startRecordpcm(std::function<void(const std::string&)> done) {
  {
    std::lock_guard<std::mutex> lock(bufferMutex_);
    tempPcmData_.clear();
    tempOfflinePcmData_.clear();
  }
  audioLenInMs_ = 0;
  auto p = getInitSDKParams();
  const bool session = !p->initiativeSetAudio;
  if (session) {
    platform().setAudioCategory("PlayAndRecord");
    platform().setAudioActive(true);
  }
  preparePcmFile();
  if (session) {
    platform().setAudioCategory("PlayAndRecord");
    platform().setAudioActive(true);
  }
  auto keepGoing = std::make_shared<std::atomic<bool>>(true);
  std::weak_ptr<SpeechEvaluation> self = weak_from_this();
  RecordTool::shared().startRecordingWithBlock(
      [self, keepGoing](const Bytes& buffer) {
        if (auto s = self.lock()) s->handleBuffer(buffer, keepGoing);
      },
      done);
}

// One slice of a running (`final` false) or ending capture goes to the take.
void SpeechEvaluation::sendSlice(const Bytes& slice, bool capturing,
                                 const std::shared_ptr<std::atomic<bool>>& keepGoing, size_t minLast) {
  if (capturing) {
    if (keepGoing->load()) {
      keepGoing->store(setData(slice, false));
      tell([&](EvalListener& l) { l.onGetAudio(slice); });
    } else {
      cancelNow();
      cancelSetDataNow();
    }
    return;
  }
  if (slice.size() >= minLast && keepGoing->load()) {
    keepGoing->store(setData(slice, true));
    tell([&](EvalListener& l) { l.onGetAudio(slice); });
  }
}

void SpeechEvaluation::handleBuffer(const Bytes& buffer, std::shared_ptr<std::atomic<bool>> keepGoing) {
  appendPcm(buffer);
  const bool capturing = RecordTool::shared().isRecording();
  // A cloud take's buffer is routed under the hand-over's lock: the road it
  // takes (the service, or the engine after a hand-over) cannot change
  // between choosing it and sending, which would give the engine a slice twice.
  std::unique_lock<std::mutex> route(routeMutex_, std::defer_lock);
  if (isOnline_.load()) route.lock();
  if (needOfflineEvaluate_.load()) {
    if (capturing) return sendSlice(readTempOfflineDatewith1920(), capturing, keepGoing, kMinSlice);
    // The final buffer: everything still kept goes out, the last slice with the last flag.
    Bytes rest;
    {
      std::lock_guard<std::mutex> lock(bufferMutex_);
      rest.swap(tempOfflinePcmData_);
    }
    while (rest.size() > kOfflineSlice && keepGoing->load()) {
      Bytes slice = takeFront(rest, kOfflineSlice);
      setData(slice, false);
      tell([&](EvalListener& l) { l.onGetAudio(slice); });
    }
    return sendSlice(rest, capturing, keepGoing, kMinSlice);
  }
  if (isOnline_.load()) {
    if (!isConnectSuccess_.load()) return;  // the audio waits in the buffers
    if (capturing) return sendSlice(readDatewith1920(), capturing, keepGoing, kMinSlice);
    Bytes rest;
    {
      std::lock_guard<std::mutex> lock(bufferMutex_);
      rest.swap(tempPcmData_);
    }
    return sendSlice(rest, capturing, keepGoing, kMinSlice);
  }
  sendSlice(buffer, capturing, keepGoing, 0);  // on-device: the buffer as it came, the last one whatever its size
}

bool SpeechEvaluation::doSetData(const Bytes& data, bool isLast) {
  if (processExiting()) return false;
  if (refusedCaller()) return false;  // not taken: the caller's start was refused
  return setData(data, isLast);
}

bool SpeechEvaluation::setData(const Bytes& data, bool isLast) {
  const double volume = calculateVolumeWithBuffer(data.data(), data.size());
  tell([&](EvalListener& l) { l.onGetVolume(volume); });
  auto p = getInitSDKParams();
  if (!p) return true;
  const bool online = p->online;
  isOnline_ = online;
  const std::string mode = modeName(p->mode);
  std::string task;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    mode_ = mode;
    task = currentTaskId_;
  }
  const double len = audioLenInMs_.load() + static_cast<double>(data.size()) / 32.0;
  audioLenInMs_ = len;
  const int64_t limit = modeLimitMs(p->mode, p->langType.value_or(""));
  if (!online && limit >= 0 && len > static_cast<double>(limit)) {
    CommonTool::toRecordLog(task, mode, "warning", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                            std::string("23202"), ErrorCodes::zh("23202"), false, p);
    tell([&](EvalListener& l) { l.onWarning("23202", ErrorCodes::zh("23202"), task); });
  }
  const std::string format = p->format.value_or("");
  const Bytes chunk = format == "mp3" || format == "opus" ? data : DealWithAudioTool::wavConvertToPcm(data);
  // A pushed chunk of a cloud take is routed under the hand-over's lock, so
  // it is either kept before the hand-over replays the kept audio, or sent to
  // the engine after that replay: never lost, never out of order.
  std::unique_lock<std::mutex> route(routeMutex_, std::defer_lock);
  if (online && !micTake_.load()) route.lock();
  if (needOfflineEvaluate_.load() || !online) {
    if (auto offline = offlineClient()) offline->handleOfflinePcmData(chunk, isLast);
    return true;
  }
  if (!micTake_.load()) {
    // Pushed and file audio of a cloud take is kept for a hand-over or the upload.
    std::lock_guard<std::mutex> lock(bufferMutex_);
    tempOfflinePcmData_.insert(tempOfflinePcmData_.end(), chunk.begin(), chunk.end());
  }
  if (auto online_client = onlineClient()) online_client->handleOnlinePcmData(chunk);
  return true;
}

void SpeechEvaluation::stopRecording() {
  if (processExiting()) return;
  if (refusedCaller()) return;
  stopRecordingNow();
}

void SpeechEvaluation::stopRecordingNow() {
  const uint64_t take = heldTake();
  isStop_ = true;
  if (!recording_.load()) {
    recording_ = false;
    return releaseTake(take);
  }
  RecordTool::shared().stopRecording();  // returns after the final buffer
  std::string task;
  if (isOnline_.load()) {
    if (auto online = onlineClient()) task = online->getOnlineTaskId();
  } else if (auto offline = offlineClient()) {
    task = offline->getOfflineTaskId();
  }
  std::string name = task;
  const std::string wav = finishRecording(name);
  // The take ends only now that every buffer is kept, and under the
  // hand-over's lock: a failed connection seen before this point leaves the
  // end of the take to this call, one seen after it ends the take itself.
  bool uploads = false, handedOver = false, connected = false;
  {
    std::lock_guard<std::mutex> route(routeMutex_);
    ended_ = true;
    uploads = needHTTPEvaluate_.load();
    handedOver = !uploads && needOfflineEvaluate_.load();
    connected = isConnectSuccess_.load();
    if (handedOver) {
      replayKept(true);  // audio the final buffer left kept, with the last flag
    } else if (connected && !uploads && isOnline_.load()) {
      sendWaitingToCloud();  // a connection that opened after the final buffer
    }
  }
  if (uploads) {
    recording_ = false;
    endSpeechEvaluationWithHTTP(wav, wav.empty() ? std::string() : name);
    return releaseTake(take);
  }
  if (connected || handedOver) {
    tell([](EvalListener& l) { l.onStopSending(); });
    doStopNow();
    return;
  }
  recording_ = false;
  releaseTake(take);
}

void SpeechEvaluation::doStop() {
  if (processExiting()) return;
  if (refusedCaller()) return;
  doStopNow();
}

void SpeechEvaluation::doStopNow() {
  const uint64_t take = heldTake();
  if (!sdkInitState_.load() && !onlineSDKInitState_.load()) return releaseTake(take);
  stopTake();
  // The take is over: on the device its result was given; a cloud take's
  // answer, still on its way, keeps later starts out (claimTake).
  releaseTake(take);
}

void SpeechEvaluation::stopTake() {
  recording_ = false;
  startEvaluateTime_ = platform().now();
  auto p = getInitSDKParams();
  if (!p->initiativeSetAudio) {
    platform().setAudioCategory("PlayAndRecord");
    platform().setAudioActive(true);
  }
  bool uploads = false;
  {
    std::lock_guard<std::mutex> route(routeMutex_);
    ended_ = true;
    uploads = needHTTPEvaluate_.load();
  }
  if (uploads && !micTake_.load()) {
    // A pushed or file cloud take whose connection failed: its kept audio is uploaded.
    const std::string wav = keptAudioAsWav();
    endSpeechEvaluationWithHTTP(wav, fs::path(wav).stem().string());
    return;
  }
  onSpeechResult();
}

void SpeechEvaluation::onSpeechResult() {
  isStop_ = false;
  if (!needOfflineEvaluate_.load() && isOnline_.load()) {
    if (auto online = onlineClient()) online->onlineSendOpusData();
    return;
  }
  askEngineResult(startEvaluateTime_.load());
}

// The engine's result of the take is asked once, whichever of the stop and
// a hand-over comes to it first (each would otherwise bring the host one).
void SpeechEvaluation::askEngineResult(double startTime) {
  if (resultAsked_.exchange(true)) return;
  auto offline = offlineClient();
  if (!offline) return;
  {
    std::lock_guard<std::mutex> lock(takeMutex_);
    answering_ = std::this_thread::get_id();
  }
  offline->offLineGetResult(startTime, true);
  std::lock_guard<std::mutex> lock(takeMutex_);
  answering_ = std::thread::id();
}

void SpeechEvaluation::cancleRecording() {
  if (processExiting()) return;
  if (refusedCaller()) return;
  cancelNow();
}

void SpeechEvaluation::cancelNow() {
  recording_ = false;
  if (auto online = onlineClient()) online->deinitOnlineEvaluate();
  RecordTool::shared().stopRecording();
  releaseTake();
}

void SpeechEvaluation::releaseConnect() {
  if (processExiting()) return;
  if (refusedCaller()) return;
  cancelSetDataNow();
}

void SpeechEvaluation::cancelSetData() {
  if (processExiting()) return;
  if (refusedCaller()) return;
  cancelSetDataNow();
}

void SpeechEvaluation::cancelSetDataNow() {
  if (auto online = onlineClient()) online->deinitOnlineEvaluate();
}

bool SpeechEvaluation::finish() {
  if (processExiting()) return false;
  if (refusedCaller()) return false;
  recording_ = false;
  releaseTake();
  return true;
}

void SpeechEvaluation::doStart(std::function<void(bool)> done) {
  if (processExiting()) {
    if (done) done(false);
    return;
  }
  const uint64_t take = claimTake();
  if (take == 0) {
    if (done) done(false);
    return;
  }
  resetTake();
  micTake_ = false;
  auto p = getInitSDKParams();
  const std::string idfv = KeychainTool::getDeviceIDInKeychain();
  // A cloud take answers the host once: when the service has started, or
  // when a failed connection has handed the take to another road.
  std::weak_ptr<SpeechEvaluation> self = weak_from_this();
  auto answered = std::make_shared<std::atomic<bool>>(false);
  auto answer = [self, done, answered](bool ok) {
    auto s = self.lock();
    if (!s || answered->exchange(true)) return;
    s->recording_ = true;
    s->audioLenInMs_ = 0;
    if (done) done(ok);
  };
  {
    std::lock_guard<std::mutex> lock(mutex_);
    evalListener_ = delegate_;
    idfv_ = idfv;
    mode_ = p ? modeName(p->mode) : std::string();
    connectBlock_ = answer;
  }
  if (!p) return releaseTake(take);
  isOnline_ = p->online;
  const bool common = commonCheck();
  const bool basic = checkBasicParameters(p->online);
  cancelSetDataNow();
  if (!common || !basic) return releaseTake(take);
  if (!p->online) {
    auto offline = ensureOffline();
    if (!offline) return releaseTake(take);
    const std::string task = offline->sendOfflineParameters(p);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      currentTaskId_ = task;
    }
    recording_ = task != "-1";
    audioLenInMs_ = 0;
    if (!recording_.load()) releaseTake(take);
    if (done) done(recording_.load());
    return;
  }
  const std::shared_ptr<OnlineProtocol> online = onlineClientForTake();
  if (!online) return releaseTake(take);
  ListenerRef l;
  EvaluateLanguage t;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    l = evalListener_;
    t = type_;
  }
  online->connnectToWebSocket(p, l, idfv, t, [answer](bool) { answer(true); });
}

void SpeechEvaluation::startEvaluateOralWithMp3Path(const std::string& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  platformLog("mp3 length " + std::to_string(ec ? 0 : size));
}

// The PCM (or the unconverted bytes for "mp3" and "opus" cloud takes) of a
// file take, at 16 kHz mono. False when the audio cannot be read: a missing
// or undecodable file, a format outside the sane rates and channel counts, or
// more audio than a take may hold.
bool SpeechEvaluation::readSourceFor(const std::string& path, bool online, const std::string& time, Bytes& out) {
  auto p = getInitSDKParams();
  const std::string format = p->format.value_or("");
  auto readAll = [](const std::string& file, Bytes& bytes) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (ec || size > AudioConvertTool::kMaxFileBytes) return false;
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
  };
  if ((format == "mp3" && online) || format == "opus") return readAll(path, out);
  Bytes raw;
  if (format == "mp3") {
    const std::string documents = homePath("/Documents");
    std::error_code ec;
    fs::create_directories(documents, ec);
    if (!fs::is_directory(documents, ec)) {
      platformLog("错误: 无法获取Documents目录路径");
      return false;
    }
    const std::string pcm = documents + "/temp.pcm";
    PcmFormat fmt;
    if (!AudioConvertTool::convertMP3ToPCM(path, pcm, nullptr, nullptr, &fmt) || !readAll(pcm, raw)) return false;
    return AudioConvertTool::toMono16k(raw, fmt, out);
  }
  // WAV, or raw 16 kHz mono PCM. The header's format and the file's size
  // bound the audio before anything is read or copied: a file holding more
  // than a take may is refused as it stands.
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec || size > AudioConvertTool::kMaxFileBytes) return false;
  const auto wav = AudioConvertTool::readWavFormat(path);
  if (wav && (wav->audioFormat != 1 || wav->bits != 16)) return false;
  const PcmFormat from = wav ? PcmFormat{wav->rate, wav->channels} : PcmFormat{};
  if (!AudioConvertTool::saneFormat(from) || size > AudioConvertTool::maxFileBytesFor(from)) return false;
  const std::string target = folderPath() + "/" + time + ".pcm";
  if (!fs::exists(target, ec)) {
    fs::create_directories(folderPath(), ec);
    std::ofstream(target, std::ios::binary);
  }
  if (!AudioConvertTool::convertToPcmWithWavPath(path, target)) {
    return readAll(path, out) && out.size() <= AudioConvertTool::kMaxMonoBytes;
  }
  return readAll(target, raw) && AudioConvertTool::toMono16k(raw, from, out);
}

void SpeechEvaluation::startEvaluateOralWithWavPath(const std::string& path) {
  if (processExiting()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    evalListener_ = delegate_;
  }
  auto p = getInitSDKParams();
  if (!p || !checkBasicParameters(p->online)) return;
  LogTools::uploadLog(p);
  const std::string time = CommonTool::getCuttentTime();
  const bool online = p->online;
  const std::string code = online ? "23126" : "23226";
  auto refuse = [&] {
    const OptString task = online ? OptString() : OptString(currentTaskId());
    CommonTool::toRecordLog(task, modeName(p->mode), "error", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                            code, ErrorCodes::zh(code), online, p);
    tell([&](EvalListener& l) { l.onError(code, ErrorCodes::zh(code), std::nullopt); });
  };
  std::error_code ec;
  if (!fs::exists(path, ec)) return refuse();
  Bytes source;
  if (!readSourceFor(path, online, time, source)) return refuse();
  std::weak_ptr<SpeechEvaluation> self = weak_from_this();
  auto shared = std::make_shared<Bytes>(std::move(source));
  doStart([self, shared](bool ok) {
    auto s = self.lock();
    if (!s || !ok) return;
    const Bytes& all = *shared;
    if (all.size() <= kOfflineSlice) {
      s->setData(all, true);
      s->doStopNow();
      return;
    }
    size_t pos = 0;
    bool keep = true;
    while (all.size() - pos >= kOfflineSlice) {
      if (!keep) {
        s->cancelNow();
        s->cancelSetDataNow();
        return;
      }
      keep = s->setData(
          Bytes(all.begin() + static_cast<long>(pos), all.begin() + static_cast<long>(pos + kOfflineSlice)), false);
      pos += kOfflineSlice;
    }
    s->setData(Bytes(all.begin() + static_cast<long>(pos), all.end()), true);
    s->doStopNow();
  });
}

// A pushed or file take whose connection failed before the service started
// it still gets its start answer, so its audio reaches the road that now
// serves it (the engine, or the upload at the stop).
void SpeechEvaluation::answerPushedStart() {
  std::function<void(bool)> block;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    block = connectBlock_;
  }
  if (block) block(true);
}

// Hands the kept audio of the take to the offline client in 6400-byte
// slices; with `last` the final slice carries the last flag.
void SpeechEvaluation::replayKept(bool last) {
  Bytes all;
  {
    std::lock_guard<std::mutex> lock(bufferMutex_);
    all.swap(tempOfflinePcmData_);
  }
  auto offline = offlineClient();
  if (!offline) return;
  size_t pos = 0;
  while (all.size() - pos > kOfflineSlice || (!last && pos < all.size())) {
    const size_t n = std::min(kOfflineSlice, all.size() - pos);
    offline->handleOfflinePcmData(Bytes(all.begin() + static_cast<long>(pos), all.begin() + static_cast<long>(pos + n)),
                                  false);
    pos += n;
  }
  if (last) offline->handleOfflinePcmData(Bytes(all.begin() + static_cast<long>(pos), all.end()), true);
}

bool SpeechEvaluation::fallsBackOnDevice(const SDKParams& p) {
  const std::string lang = p.langType.value_or("");
  EvaluateLanguage t;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    t = type_;
  }
  return p.mode >= 0 && p.mode <= 3 &&
         ((lang == "zh-cmn-Hans-CN" && t.chinese == 3 && chineseLoaded_.load()) ||
          (lang == "en-US" && t.english == 3 && englishLoaded_.load()));
}

// The take and all its kept audio go to the offline client; true when the
// engine's session took it.
bool SpeechEvaluation::handOverToEngine(const std::shared_ptr<SDKParams>& p) {
  if (!sdkInitState_.load()) return false;
  // A hand-over after the take's stop holds the claim until the engine's
  // answer is given: no start may reset the engine session meanwhile.
  uint64_t held = 0;
  {
    std::lock_guard<std::mutex> lock(takeMutex_);
    if (takeHolder_ == 0) held = takeHolder_ = ++takesStarted_;
  }
  const bool handed = handOverHeld(p);
  if (held != 0) releaseTake(held);
  return handed;
}

bool SpeechEvaluation::handOverHeld(const std::shared_ptr<SDKParams>& p) {
  auto online = onlineClient();
  auto offline = offlineClient();
  std::unique_lock<std::mutex> route(routeMutex_);
  const std::string task = offline ? offline->sendOfflineParameters(p) : std::string("-1");
  if (!task.empty() && task != "-1") needOfflineEvaluate_ = true;
  if (online) online->deinitOnlineEvaluate();
  if (!needOfflineEvaluate_.load()) return false;
  if (ended_.load()) {
    // The take already ended: all its audio, the last flag and the result now.
    replayKept(true);
    route.unlock();
    askEngineResult(platform().now());
  } else if (!micTake_.load()) {
    replayKept(false);  // later pushed chunks follow on the on-device road
    route.unlock();
    answerPushedStart();
  }
  return true;
}

bool SpeechEvaluation::handOverLostResult() {
  auto p = getInitSDKParams();
  return p && fallsBackOnDevice(*p) && handOverToEngine(p);
}

void SpeechEvaluation::exchangeOnlineToOffline() {
  auto p = getInitSDKParams();
  if (!p) return;
  auto online = onlineClient();
  if (fallsBackOnDevice(*p)) {
    handOverToEngine(p);
    return;
  }
  bool ended = false;
  {
    std::lock_guard<std::mutex> route(routeMutex_);
    needHTTPEvaluate_ = true;
    ended = ended_.load();
  }
  if (online) online->deinitOnlineEvaluate();
  if (!ended) {
    if (!micTake_.load()) answerPushedStart();  // its audio is kept for the upload
    return;
  }
  std::string wav;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    wav = micTake_.load() ? lastWavPath_ : std::string();
  }
  std::error_code ec;
  if (wav.empty() || !fs::exists(wav, ec)) wav = keptAudioAsWav();
  endSpeechEvaluationWithHTTP(wav, fs::path(wav).stem().string());
}

}  // namespace sprevian

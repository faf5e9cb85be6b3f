// The cloud session of a take: connect (after a token request when the
// stored token is near its end), StartEvaluation on open, audio frames on
// the take's serial queue, StopEvaluation, time-outs and teardown.
#include "Online/Code/OnlineEvaluate.h"

#include <algorithm>

#include "Base/Tool/CommonTool.h"
#include "Base/Tool/LogTools.h"
#include "Platform/Platform.h"
#include "Platform/Store.h"
#include "Platform/TaskQueue.h"

namespace sprevian {

using nlohmann::json;

namespace {

constexpr size_t kSliceBytes = 1920;      // 60 ms of 16 kHz 16-bit mono
constexpr double kTokenFirst = 3600;      // less left: a new token before the connection
constexpr double kTokenRefresh = 259200;  // up to this left: a new token beside it

// Accepts the expiry as a number or as numeric text. A missing record, a missing field or any
// other type gives 0, which connnectToWebSocket sees as long expired, so it asks for a new token
// before connecting.
double storedExpiry(const json& rec) {
  const json e = rec.is_object() ? rec.value("expireTime", json()) : json();
  if (e.is_number()) return e.get<double>();
  if (e.is_string()) return std::strtod(e.get<std::string>().c_str(), nullptr);
  return 0;
}

// Gives an empty string when the record is not an object or its token is not a string, so callers
// need no check of their own.
std::string storedToken(const json& rec) {
  const json t = rec.is_object() ? rec.value("token", json()) : json();
  return t.is_string() ? t.get<std::string>() : std::string();
}

}  // namespace

OnlineEvaluation::OnlineEvaluation() : OnlineEvaluation(Options{}) {}

OnlineEvaluation::OnlineEvaluation(Options options)
    : options_(std::move(options)), tokenState_(std::make_shared<TokenState>(options_.tick)) {}

// Takes the manager and the queue out under the lock but ends them after releasing it, because
// queued tasks and socket callbacks of this client lock the same non-recursive mutex.
OnlineEvaluation::~OnlineEvaluation() {
  std::shared_ptr<WebSocketManager> m;
  std::shared_ptr<TaskQueue> queue;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    m = std::move(websocketManager_);
    queue = std::move(pcmHandleQueue_);
  }
  if (m) {
    m->setDelegate({});
    m->deinitWebSocket();
  }
  // The last hold on the client may be a task of its own queue; a queue
  // cannot end on its own thread, so the cloud loop ends it.
  if (queue && queue->onQueue()) CloudLoop::shared().post([q = std::move(queue)] {});
}

// Copies the weak listener under the lock and calls it with the lock released, so a listener may
// call back into this client without deadlock. A listener that is already gone is skipped.
void OnlineEvaluation::tell(const std::function<void(EvalListener&)>& call) const {
  ListenerRef l;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    l = evalListener_;
  }
  if (auto listener = l.lock()) call(*listener);
}

// Returns a strong reference, or null when the delegate is gone. Callers use it after the lock is
// released, since a delegate may call back into methods that lock mutex_.
std::shared_ptr<OnlineEvaluateDelegate> OnlineEvaluation::delegate() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return delegate_.lock();
}

std::string OnlineEvaluation::errText(const std::string& code) const {
  return ErrorCodes::message(code, CommonParams::shareParams().i18n()).value_or("");
}

void OnlineEvaluation::recordLine(const OptString& taskId, const std::string& mode, const std::string& code,
                                  const OptString& msg) {
  std::shared_ptr<SDKParams> p;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    p = sdkParams_;
  }
  CommonTool::toRecordLog(taskId, mode, "error", std::nullopt, std::nullopt, std::nullopt, std::nullopt, code, msg,
                          true, p);
}

void OnlineEvaluation::setOnlineEvaluateDelegate(std::weak_ptr<OnlineEvaluateDelegate> d) {
  std::lock_guard<std::mutex> lock(mutex_);
  delegate_ = std::move(d);
}

void OnlineEvaluation::setEvaluateParams(std::shared_ptr<SDKParams> params) {
  std::lock_guard<std::mutex> lock(mutex_);
  sdkParams_ = std::move(params);
}

std::string OnlineEvaluation::getOnlineTaskId() {
  std::lock_guard<std::mutex> lock(mutex_);
  return taskId_.value_or("");
}

std::shared_ptr<WebSocketManager> OnlineEvaluation::websocketManager() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return websocketManager_;
}

// Starts a new take: resets the per-take flags, replaces the audio queue, then opens the
// connection either at once or after a token request. Null params return before anything of the
// previous take is touched.
void OnlineEvaluation::connnectToWebSocket(std::shared_ptr<SDKParams> params, ListenerRef listener,
                                           const std::string& idfv, const EvaluateLanguage& type,
                                           std::function<void(bool)> finish) {
  if (!params) return;
  std::shared_ptr<TaskQueue> oldQueue;
  uint64_t take;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    type_ = type;
    idfv_ = idfv;
    evalListener_ = listener;
    sdkParams_ = params;
    connectBlock_ = std::move(finish);
    oldQueue = std::move(pcmHandleQueue_);
    pcmHandleQueue_ = std::make_shared<TaskQueue>("pcmHandleQueue");
    // The number identifies this take to work that finishes later. If a token request started
    // under take 5 ends when take_ is already 6, openConnection(5) returns without opening
    // anything.
    take = ++take_;
    tornDown_ = false;
    concluded_ = false;
    failureReported_ = false;
    taskId_.reset();
  }
  oldQueue.reset();  // its last tasks run now, outside the lock
  {
    // The token state has a mutex of its own, taken here only after mutex_ is released, so the two
    // are not nested in this method.
    std::lock_guard<std::mutex> lock(tokenState_->mutex);
    tokenState_->params = params;
  }
  if (endpointMissing(*params, listener)) return;
  const json rec = secretStore().get(tokenKeyFor(params->langType.value_or("")));
  const double remaining = storedExpiry(rec) - platform().now();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    token_ = storedToken(rec);
    expireTime_ = storedExpiry(rec);
  }
  // With 1800 left the connection waits for the token request. With 100000 left it opens now on
  // the stored token while a new one is fetched beside it. With 300000 left it opens without any
  // request.
  if (remaining < kTokenFirst) {
    std::weak_ptr<OnlineEvaluation> self = weak_from_this();
    // The outcome of the request is ignored: openConnection runs either way and reads the store
    // again, so it uses whatever token is there by then. The weak pointer keeps a pending request
    // from holding the client alive.
    createToken(params->appId, params->appSecret, type, listener, false, [self, take](const ErrCodes&) {
      auto s = self.lock();
      if (!s) return;
      CloudLoop::shared().post([self, take] {
        if (auto s2 = self.lock()) s2->openConnection(take);
      });
    });
    return;
  }
  if (remaining > kTokenFirst && remaining <= kTokenRefresh) requestTokenInBackground();
  openConnection(take);
}

// A language and mode the service has no endpoint for opens nothing: the
// take gets the mode error and ends.
bool OnlineEvaluation::endpointMissing(const SDKParams& p, const ListenerRef& listener) {
  // Returns true when the take has been refused, and the caller must then stop. The error is
  // posted to the cloud loop, so the listener is not called from inside the connect call. The
  // listener is passed in by the caller and is told even if this client has gone by then.
  if (endpointKind(endpointLanguage(p.langType), p.mode)) return false;
  const bool zh = CommonParams::shareParams().i18n() == "zh";
  const std::string msg = zh ? "mode参数错误" : "mode parameter error";
  std::weak_ptr<OnlineEvaluation> self = weak_from_this();
  CloudLoop::shared().post([self, listener, msg] {
    if (auto l = listener.lock()) l->onError("23122", msg, std::nullopt);
    auto s = self.lock();
    if (!s) return;
    if (auto d = s->delegate()) d->stopRecordAction();
    s->deinitOnlineEvaluate();
  });
  return true;
}

// Replaces the socket manager and connects with the token now in the store. It is reached directly
// from connnectToWebSocket or later from the token callback, so it first checks that the take is
// still the current one.
void OnlineEvaluation::openConnection(uint64_t take) {
  std::shared_ptr<WebSocketManager> old, manager;
  std::shared_ptr<SDKParams> p;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (take != take_ || tornDown_ || !sdkParams_) return;  // the take ended while its token was requested
    p = sdkParams_;
    // Read again rather than reusing the values from connnectToWebSocket, because a token request
    // may have finished in between.
    const json rec = secretStore().get(tokenKeyFor(p->langType.value_or("")));
    token_ = storedToken(rec);
    expireTime_ = storedExpiry(rec);
    old = std::move(websocketManager_);
    WebSocketManager::Options mo;
    mo.tick = options_.tick;
    manager = std::make_shared<WebSocketManager>(mo);
    websocketManager_ = manager;
  }
  LogTools::writeLogWith(old ? "websocketManager-before-init" : "websocketManager-nil-init");
  // The old manager is closed outside the lock, and before the new one connects, so two takes do
  // not keep sockets open side by side.
  if (old) {
    old->deinitWebSocket();
    old->setDelegate({});
  }
  manager->setDelegate(weak_from_this());
  LogTools::writeLogWith("WebSocketManager-init-");
  std::string token;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    token = token_;
  }
  const std::string url = getWebServerUrl(p->langType.value_or(""));
  if (url.empty()) return;
  std::weak_ptr<OnlineEvaluation> self = weak_from_this();
  // The callback stores the socket as currentWeb_, which webSocketManagerDidOpen compares with the
  // socket that opened. Only a match gets the start message.
  manager->connectServerWithUrlStr(url, getWebServerHeaderParaWithToken(token), p->connectTimeout,
                                   [self](std::shared_ptr<WebSocket> socket) {
                                     auto s = self.lock();
                                     if (!s) return;
                                     std::lock_guard<std::mutex> lock(s->mutex_);
                                     s->currentWeb_ = std::move(socket);
                                   });
}

// Sends the start message for the take's own socket and begins counting ticks until the service
// acknowledges it. An open from a socket other than currentWeb_ sends nothing.
void OnlineEvaluation::webSocketManagerDidOpen(const std::shared_ptr<WebSocket>& socket) {
  LogTools::writeLogWith("address-" + socket->description());
  const json message = getEvaluateParams();
  std::shared_ptr<WebSocketManager> manager;
  bool current;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    manager = websocketManager_;
    current = socket == currentWeb_;
  }
  if (isParamsError_.load() || !manager) {
    LogTools::writeLogWith("currentWeb==" + socket->description());
    return;
  }
  startEvaluateTimer_.stop();
  if (!current) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    sendStartEvaluateDuration_ = 0;
  }
  std::weak_ptr<OnlineEvaluation> self = weak_from_this();
  // Started before the message goes out, so the wait for the acknowledgement is covered from the
  // beginning. The weak capture keeps the repeating timer from extending the client's life.
  startEvaluateTimer_.start(options_.tick, true, [self] {
    if (auto s = self.lock()) s->startTimeEvent();
  });
  manager->sendStringToServer(message.dump(2));
  LogTools::writeLogWith("send-start==" + socket->description());
}

void OnlineEvaluation::webSocketManagerConnectTimeOut(const std::shared_ptr<WebSocket>& /*socket*/) {
  recordLine(std::nullopt, "other", "23110", ErrorCodes::zh("23110"));
  tell([](EvalListener& l) { l.onError("23110", ErrorCodes::zh("23110"), std::nullopt); });
}

void OnlineEvaluation::webSocketManagerConnectErr(const std::shared_ptr<WebSocket>& /*socket*/) { connectionFailed(); }

// A close the kit did not start is a failure until the service has given
// the take's outcome (a result, the completion or an error).
void OnlineEvaluation::webSocketManagerDidCloseByPeer(const std::shared_ptr<WebSocket>& /*socket*/, int /*code*/,
                                                      const std::string& /*reason*/) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (concluded_) return;
  }
  connectionFailed();
}

// One report per take: the facade hands the take over (to the engine or to
// the upload) and the cloud session ends.
void OnlineEvaluation::connectionFailed() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A connect error, a close by the peer and the start time-out can all arrive for one take. The
    // first sets the flag and the later ones return here, so the delegate is asked to take over
    // once.
    if (failureReported_ || tornDown_) return;
    failureReported_ = true;
  }
  startEvaluateTimer_.stop();
  // The hand-over comes before the teardown, and runs without the lock because the delegate may
  // call back into this client.
  if (auto d = delegate()) d->exchangeOnlineToOffline();
  deinitOnlineEvaluate();
}

// Counts ticks, not seconds, so the limit equals seconds only when options_.tick is 1. With
// connectTimeout 10, ticks 1 to 10 return and the 11th fails the take. Without params the limit is
// 0 and the first tick fails it.
void OnlineEvaluation::startTimeEvent() {
  int32_t limit;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    sendStartEvaluateDuration_ += 1;
    limit = sdkParams_ ? sdkParams_->connectTimeout : 0;
    if (sendStartEvaluateDuration_ <= limit) return;
  }
  // No start acknowledgement in time: the service is not serving this take.
  startEvaluateTimer_.stop();
  connectionFailed();
}

// Gives the take a fresh encoder and an empty buffer before the connect block is told that
// recording may begin. An Opus encoder carries state from frame to frame, so one left from an
// earlier take would affect the new audio.
void OnlineEvaluation::onlineCanStartRecord() {
  std::function<void(bool)> finish;
  auto encoder =
      options_.makeEncoder ? std::shared_ptr<OpusManager>(options_.makeEncoder()) : std::make_shared<OpusManager>();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    opusManager_ = std::move(encoder);
    pcmData_.clear();
    finish = connectBlock_;
  }
  recording_ = true;
  if (finish) finish(true);
}

// Queues the chunk so that buffering, encoding and sending happen in order and off the caller's
// thread. The take number is captured now and compared when the task runs, so late audio cannot
// leak into the next take.
void OnlineEvaluation::handleOnlinePcmData(const Bytes& data) {
  std::shared_ptr<TaskQueue> queue;
  uint64_t take;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue = pcmHandleQueue_;
    take = take_;
  }
  if (!queue) return;  // no take
  std::weak_ptr<OnlineEvaluation> self = weak_from_this();
  queue->async([self, data, take] {
    auto s = self.lock();
    if (!s) return;
    {
      std::lock_guard<std::mutex> lock(s->mutex_);
      if (s->tornDown_ || s->take_ != take) return;  // a chunk of a take that has ended
      s->pcmData_.insert(s->pcmData_.end(), data.begin(), data.end());
    }
    s->opusDataAndSendDataLast(false);
  });
}

// Runs the final pass on the same serial queue and waits for it, so chunks queued earlier are sent
// before StopEvaluation. The wait is also what makes capturing the bare this pointer valid.
void OnlineEvaluation::onlineSendOpusData() {
  std::shared_ptr<TaskQueue> queue;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue = pcmHandleQueue_;
  }
  if (!queue) return;
  queue->sync([this] { opusDataAndSendDataLast(true); });
}

// Sends one slice as a binary message, unchanged when raw is set and Opus-encoded otherwise. A
// missing manager or encoder, as after a teardown, drops the slice.
void OnlineEvaluation::sendFrame(const Bytes& slice, const std::shared_ptr<OpusManager>& encoder,
                                 const std::shared_ptr<WebSocketManager>& manager, bool raw) {
  if (!manager) return;
  if (raw) {
    manager->sendDataToServer(slice);
    return;
  }
  if (!encoder) return;
  const Bytes packet = encoder->encodePCMData(slice);
  if (packet.empty()) return;  // a failed encode (reported as 23100) sends nothing
  manager->sendDataToServer(packet);
}

// Cuts the buffer into whole slices under the lock and sends them after releasing it, so encoding
// and socket work do not block other callers. It runs on the take's queue, which keeps the slices
// in order.
void OnlineEvaluation::opusDataAndSendDataLast(bool last) {
  std::vector<Bytes> slices;
  Bytes rest;
  std::shared_ptr<OpusManager> encoder;
  std::shared_ptr<WebSocketManager> manager;
  bool raw;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // After a teardown (an error, the completion, a cancel) the take is over.
    if (tornDown_) return;
    // Integer division rounds down to whole slices: 5000 buffered bytes give 2 slices, or 3840
    // bytes, and the other 1160 stay in pcmData_ for the next chunk or for the final pass.
    const size_t whole = pcmData_.size() / kSliceBytes * kSliceBytes;
    for (size_t at = 0; at < whole; at += kSliceBytes) {
      slices.emplace_back(pcmData_.begin() + static_cast<long>(at),
                          pcmData_.begin() + static_cast<long>(at + kSliceBytes));
    }
    pcmData_.erase(pcmData_.begin(), pcmData_.begin() + static_cast<long>(whole));
    if (last) rest.swap(pcmData_);
    encoder = opusManager_;
    manager = websocketManager_;
    const std::string format = sdkParams_ ? sdkParams_->format.value_or("") : "";
    raw = format == "mp3" || format == "opus";
  }
  for (const Bytes& s : slices) sendFrame(s, encoder, manager, raw);
  if (!last) return;
  onlineStopEvaluate();
  if (rest.empty()) return;
  // A remainder of 1160 bytes gets 760 zero bytes, which is silence in PCM, so the encoder
  // receives the same slice size as before. When the audio ends exactly on a slice boundary,
  // nothing follows StopEvaluation.
  rest.resize(kSliceBytes, 0);  // the last slice, zero-padded, after StopEvaluation
  sendFrame(rest, encoder, manager, raw);
}

// Restarts the result wait from zero and then sends the stop message. The timer starts even
// without a manager, so a take that never connected still ends through stopTimeEvent.
void OnlineEvaluation::onlineStopEvaluate() {
  const json stop = {{"header", {{"namespace", "SpeechEvaluator"}, {"name", "StopEvaluation"}}}};
  std::shared_ptr<WebSocketManager> manager;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    manager = websocketManager_;
    sendStopEvaluateDuration_ = 0;
  }
  stopEvaluateTimer_.stop();
  std::weak_ptr<OnlineEvaluation> self = weak_from_this();
  stopEvaluateTimer_.start(options_.tick, true, [self] {
    if (auto s = self.lock()) s->stopTimeEvent();
  });
  LogTools::writeLogWith("send-stopAction");
  if (manager) manager->sendStringToServer(stop.dump(2));
}

bool OnlineEvaluation::awaitingResult() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Checked first because resultLost has already set concluded_, and its teardown tornDown_,
    // while the delegate is still deciding. The flags below would wrongly say that no answer is
    // due.
    if (handingOver_) return true;
    if (concluded_ || tornDown_) return false;
  }
  return stopEvaluateTimer_.running();
}

// Applies two limits to one tick count. With connectTimeout 10 and responseTimeout 30, a take that
// is not connected gets 23110 on the 11th tick, while a connected one goes to resultLost on the
// 31st.
void OnlineEvaluation::stopTimeEvent() {
  int d;
  int32_t connectTimeout = 0, responseTimeout = 0;
  // Without a manager the state stays at not connected, so the shorter connection limit applies.
  uint64_t state = WebSocketManager::kNotConnected;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    d = ++sendStopEvaluateDuration_;
    if (sdkParams_) {
      connectTimeout = sdkParams_->connectTimeout;
      responseTimeout = sdkParams_->responseTimeout;
    }
    if (websocketManager_) state = websocketManager_->connectType();
  }
  if (d > connectTimeout && state == WebSocketManager::kNotConnected) {
    stopEvaluateTimer_.stop();
    recordLine(std::nullopt, "other", "23110", ErrorCodes::zh("23110"));
    tell([](EvalListener& l) { l.onError("23110", ErrorCodes::zh("23110"), std::nullopt); });
    deinitOnlineEvaluate();
    return;
  }
  if (d <= responseTimeout) return;
  resultLost();
}

// The service took the take's end but gave no readable result (silence
// until the response time-out, or text that is not JSON). The kit still
// holds the take's audio: the facade hands it to the engine where the
// language has that fallback; elsewhere the time-out is reported.
void OnlineEvaluation::resultLost() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (concluded_ || tornDown_) return;
    // Set before the teardown so that a close arriving from now on is not taken for a connection
    // failure, and a second call for the same take returns above.
    concluded_ = true;
    handingOver_ = true;  // the take's answer is still due until the report below
  }
  stopEvaluateTimer_.stop();
  deinitOnlineEvaluate();
  LogTools::writeLogWith("web-deinitOnlineEvaluate-stopTimeout");
  auto d = delegate();
  // Called after the cloud session is torn down and without the lock. A missing delegate counts as
  // not handed over, so the listener still gets 23112.
  const bool handed = d && d->handOverLostResult();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    handingOver_ = false;
  }
  if (handed) return;
  recordLine(std::nullopt, "other", "23112", ErrorCodes::zh("23112"));
  tell([](EvalListener& l) { l.onError("23112", ErrorCodes::zh("23112"), std::nullopt); });
}

// Ends the cloud session and can be called repeatedly, since a second call finds no manager to
// close. The audio queue stays until the next connect or the destructor, and its remaining tasks
// return when they see tornDown_.
void OnlineEvaluation::deinitOnlineEvaluate() {
  std::shared_ptr<WebSocketManager> manager;
  std::shared_ptr<OpusManager> encoder;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    manager = std::move(websocketManager_);
    encoder = std::move(opusManager_);
    pcmData_.clear();
    tornDown_ = true;
    // Makes the ended take's number stale at once: a teardown of take 7 moves it to 8 and the next
    // connect to 9, so a token callback or audio chunk still carrying 7 is dropped in both cases.
    ++take_;
  }
  recording_ = false;
  startEvaluateTimer_.stop();
  stopEvaluateTimer_.stop();
  LogTools::writeLogWith("web-deinitOnlineEvaluate");
  if (manager) {
    // Done after the lock is released and with tornDown_ already set, so a close callback caused
    // by this call finds the take over and connectionFailed returns without a report.
    manager->deinitWebSocket();
    manager->setDelegate({});
  }
}

}  // namespace sprevian

/*
 * Keeps one current WebSocket and passes its events on to a delegate. Connecting replaces the
 * socket, starts a tick counter and opens; a successful open stops the counter and starts the
 * heartbeat. Callbacks from a socket that is no longer current are dropped, which is what makes
 * replacing and closing work while events are still on their way. The mutex guards the socket, the
 * delegate and the connect settings, and is released before the delegate is called.
 */
#include "Online/Code/WebSocketManager.h"

#include "Base/Tool/LogTools.h"

namespace sprevian {

namespace {

std::string describe(const std::shared_ptr<WebSocket>& socket) {
  return socket ? socket->description() : std::string("(null)");
}

}  // namespace

WebSocketManager::WebSocketManager() : WebSocketManager(Options{}) {}

WebSocketManager::WebSocketManager(Options options) : options_(options) {}

WebSocketManager::~WebSocketManager() {
  LogTools::writeLogWith("dealloc");
  std::shared_ptr<WebSocket> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (webSocket_) webSocket_->setReceiver({});
    closeLocked(dropped);
  }
  timer_.stop();
  heartBeatTimer_.stop();
}

void WebSocketManager::setDelegate(std::weak_ptr<WebSocketManagerDelegate> delegate) {
  std::lock_guard<std::mutex> lock(mutex_);
  delegate_ = std::move(delegate);
}

// Hands out a strong reference with the mutex already released, so the delegate stays alive during
// the call and may call back into the manager.
std::shared_ptr<WebSocketManagerDelegate> WebSocketManager::delegate() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return delegate_.lock();
}

std::shared_ptr<WebSocket> WebSocketManager::socket() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return webSocket_;
}

int WebSocketManager::duration() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return duration_;
}

bool WebSocketManager::isCurrent(const std::shared_ptr<WebSocket>& socket) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return socket && socket == webSocket_;
}

void WebSocketManager::connectServerWithUrlStr(const std::string& url,
                                               const std::map<std::string, std::string>& headers,
                                               int32_t connectTimeout,
                                               const std::function<void(std::shared_ptr<WebSocket>)>& back) {
  std::shared_ptr<WebSocket> old, socket;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    urlStr_ = url;
    headerPara_ = headers;
    connectTimeout_ = connectTimeout;
    // Clears the mark left by an earlier closeSocket; otherwise a failure of the new socket would
    // be ignored.
    isActivelyClose_ = false;
    old = std::move(webSocket_);
    duration_ = 0;
    WebSocketRequest request{url, connectTimeout * options_.tick, headers};
    socket = WebSocket::create(request);
    webSocket_ = socket;
  }
  if (old) {
    // Detached before it is closed, so the old socket's end is not reported to this manager.
    old->setReceiver({});
    old->close();
  }
  // The manager must be owned by a shared_ptr here. Otherwise this pointer is empty, and neither
  // timer ticks nor socket callbacks arrive.
  std::weak_ptr<WebSocketManager> self = weak_from_this();
  timer_.start(options_.tick, true, [self] {
    if (auto s = self.lock()) s->timeEvent();
  });
  socket->setReceiver(self);
  // Runs before the open, so the caller has the socket in hand before its first event.
  if (back) back(socket);
  socket->open();
  LogTools::writeLogWith("begig-connect-" + describe(socket));
}

void WebSocketManager::timeEvent() {
  bool gaveUp = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    duration_ += 1;
    // With a time-out of 15, ticks 1 to 15 pass and the 16th stops the timer.
    gaveUp = duration_ > connectTimeout_;
  }
  if (!gaveUp) return;
  // The open itself is bounded by the request's time-out and fails on its own.
  LogTools::writeLogWith("connect timeout-NStimer");
  timer_.stop();
}

void WebSocketManager::webSocketDidOpen(const std::shared_ptr<WebSocket>& socket) {
  if (!isCurrent(socket)) return;
  timer_.stop();
  LogTools::writeLogWith("did-open--" + describe(socket));
  connectType_ = kOpen;
  if (auto d = delegate()) d->webSocketManagerDidOpen(socket);
  initHeartBeat();
}

void WebSocketManager::webSocketDidFail(const std::shared_ptr<WebSocket>& socket, const std::string& error) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A close that was asked for may still end in an error, which is not passed on as a failure.
    if (socket != webSocket_ || isActivelyClose_) return;
  }
  LogTools::writeLogWith("WebSocket-fail-" + error);
  connectType_ = kFailed;
  timer_.stop();
  destoryHeartBeat();  // nothing more to ping
  if (auto d = delegate()) d->webSocketManagerConnectErr(socket);
}

void WebSocketManager::webSocketDidReceiveMessage(const std::shared_ptr<WebSocket>& socket, const std::string& text) {
  if (!isCurrent(socket)) return;
  if (auto d = delegate()) d->webSocketManagerDidReceiveMessageWithString(text);
}

void WebSocketManager::webSocketDidClose(const std::shared_ptr<WebSocket>& socket, int code, const std::string& reason,
                                         bool byPeer) {
  bool active;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (socket != webSocket_) return;
    // After closeSocket the socket is no longer current and the check above already returned. This
    // branch covers a close called directly on the socket, which the delegate does not hear of.
    active = isActivelyClose_ || !byPeer;
    if (active) webSocket_.reset();
  }
  LogTools::writeLogWith("WebSocket-close-" + std::to_string(code) + "-" + reason);
  if (active) {
    connectType_ = kNotConnected;
    return;
  }
  connectType_ = kFailed;
  timer_.stop();
  destoryHeartBeat();
  if (auto d = delegate()) d->webSocketManagerDidCloseByPeer(socket, code, reason);
}

void WebSocketManager::initHeartBeat() {
  // A heartbeat that is already running is kept: each beat looks up the current socket, so it
  // serves a replacement as well.
  if (heartBeatTimer_.running()) return;
  std::weak_ptr<WebSocketManager> self = weak_from_this();
  heartBeatTimer_.start(options_.tick * options_.heartbeatTicks, true, [self] {
    if (auto s = self.lock()) s->senderheartBeat();
  });
}

void WebSocketManager::senderheartBeat() {
  auto socket = this->socket();
  if (socket && socket->readyState() == ReadyState::kOpen) sendPing("");
}

void WebSocketManager::sendPing(const std::string& /*ignored*/) {
  if (auto socket = this->socket()) socket->sendPing("");
}

void WebSocketManager::sendStringToServer(const std::string& text) {
  auto socket = this->socket();
  // Text is dropped silently unless the socket is open; nothing is queued for a later connection.
  if (socket && socket->readyState() == ReadyState::kOpen) socket->sendText(text);
}

void WebSocketManager::sendDataToServer(const std::vector<uint8_t>& data) {
  LogTools::writeLogWith("send-recording-data");
  // While the socket is open its own failure decides; the reachability
  // monitor's view is not consulted.
  auto socket = this->socket();
  if (socket && socket->readyState() == ReadyState::kOpen) socket->sendBinary(data);
}

// With the mutex held: closes and drops the socket; the caller lets it go
// after unlocking.
void WebSocketManager::closeLocked(std::shared_ptr<WebSocket>& dropped) {
  // Set before the close so that a failure arriving meanwhile counts as the result of a wanted
  // close.
  isActivelyClose_ = true;
  connectType_ = kNotConnected;
  if (webSocket_) {
    const ReadyState r = webSocket_->readyState();
    if (r == ReadyState::kConnecting || r == ReadyState::kOpen) webSocket_->close();
  }
  dropped = std::move(webSocket_);
}

void WebSocketManager::closeSocket() {
  std::shared_ptr<WebSocket> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closeLocked(dropped);
  }
  LogTools::writeLogWith("WebSocketclose-" + describe(dropped));
  destoryHeartBeat();
  timer_.stop();
}

void WebSocketManager::deinitWebSocket() {
  std::shared_ptr<WebSocket> socket = this->socket();
  LogTools::writeLogWith("close-WebSocket-" + describe(socket));
  // Unlike a plain closeSocket, this detaches the socket first, so none of its later events reach
  // the manager.
  if (socket) socket->setReceiver({});
  closeSocket();
}

}  // namespace sprevian

// Keeps the one WebSocket connection of a cloud take: opens it with the URL,
// headers and connect time-out the cloud client gives, counts the connect
// timer, pings every ten ticks while open, sends frames only while the
// connection is open, tracks the connection state and tells its delegate.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Online/Code/CloudLoop.h"
#include "Online/Code/WebSocket.h"

namespace sprevian {

// The cloud client, as the manager reports to it (on the cloud loop). A
// delegate overrides the calls it wants.
class WebSocketManagerDelegate {
 public:
  virtual ~WebSocketManagerDelegate() = default;
  virtual void webSocketManagerDidReceiveMessageWithString(const std::string& /*text*/) {}
  virtual void webSocketManagerDidOpen(const std::shared_ptr<WebSocket>& /*socket*/) {}
  virtual void webSocketManagerConnectTimeOut(const std::shared_ptr<WebSocket>& /*socket*/) {}
  virtual void webSocketManagerConnectErr(const std::shared_ptr<WebSocket>& /*socket*/) {}
  // The peer closed the connection; a close the kit started is not reported.
  virtual void webSocketManagerDidCloseByPeer(const std::shared_ptr<WebSocket>& /*socket*/, int /*code*/,
                                              const std::string& /*reason*/) {}
};

class WebSocketManager : public WebSocketReceiver, public std::enable_shared_from_this<WebSocketManager> {
 public:
  // Connection states.
  static constexpr uint64_t kNotConnected = 0;  // initial, and after a close the kit started
  static constexpr uint64_t kOpen = 1;
  static constexpr uint64_t kFailed = 2;  // failed, or closed by the peer

  struct Options {
    double tick = 1.0;        // seconds of one timer tick (and of the connect time-out's unit)
    int heartbeatTicks = 10;  // ticks between pings
  };

  WebSocketManager();
  explicit WebSocketManager(Options options);
  ~WebSocketManager() override;

  void setDelegate(std::weak_ptr<WebSocketManagerDelegate> delegate);
  // Opens a connection; `back` receives the new socket before it opens.
  void connectServerWithUrlStr(const std::string& url, const std::map<std::string, std::string>& headers,
                               int32_t connectTimeout, const std::function<void(std::shared_ptr<WebSocket>)>& back);
  void sendStringToServer(const std::string& text);
  void sendDataToServer(const std::vector<uint8_t>& data);
  // Detaches from the socket's callbacks, then closes (teardown of a take).
  void deinitWebSocket();
  void closeSocket();
  void sendPing(const std::string& ignored);

  uint64_t connectType() const { return connectType_.load(); }
  std::shared_ptr<WebSocket> socket() const;
  int duration() const;
  bool connectTimerRunning() const { return timer_.running(); }
  bool heartbeatRunning() const { return heartBeatTimer_.running(); }

  // WebSocketReceiver.
  void webSocketDidOpen(const std::shared_ptr<WebSocket>& socket) override;
  void webSocketDidFail(const std::shared_ptr<WebSocket>& socket, const std::string& error) override;
  void webSocketDidReceiveMessage(const std::shared_ptr<WebSocket>& socket, const std::string& text) override;
  void webSocketDidClose(const std::shared_ptr<WebSocket>& socket, int code, const std::string& reason,
                         bool byPeer) override;

 private:
  bool isCurrent(const std::shared_ptr<WebSocket>& socket) const;
  std::shared_ptr<WebSocketManagerDelegate> delegate() const;
  void timeEvent();
  void initHeartBeat();
  void senderheartBeat();
  void destoryHeartBeat() { heartBeatTimer_.stop(); }
  void closeLocked(std::shared_ptr<WebSocket>& dropped);

  const Options options_;
  mutable std::mutex mutex_;  // the fields below
  std::shared_ptr<WebSocket> webSocket_;
  bool isActivelyClose_ = false;
  std::map<std::string, std::string> headerPara_;  // holds the bearer token: never traced
  std::string urlStr_;
  int32_t connectTimeout_ = 0;
  int duration_ = 0;
  std::weak_ptr<WebSocketManagerDelegate> delegate_;
  std::atomic<uint64_t> connectType_{kNotConnected};
  LoopTimer timer_;           // connect timer
  LoopTimer heartBeatTimer_;  // pings while open
};

}  // namespace sprevian

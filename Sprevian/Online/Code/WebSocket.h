// The WebSocket client the connection manager drives: open with request
// headers and a time bound, close, ready state, text, binary and ping frames,
// and callbacks on the cloud loop. "wss://" always verifies the certificate
// chain (the system's roots, or the platform's CA file) and the host name,
// with SNI; there is no way to turn that off.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sprevian {

class WebSocket;

// Ready state of a socket, numbered as the platform's clients number it.
enum class ReadyState : int { kConnecting = 0, kOpen = 1, kClosing = 2, kClosed = 3 };

// Receives a socket's callbacks, on the cloud loop.
class WebSocketReceiver {
 public:
  virtual ~WebSocketReceiver() = default;
  virtual void webSocketDidOpen(const std::shared_ptr<WebSocket>& socket) = 0;
  // The open failed (refused, timed out, untrusted certificate, refused
  // upgrade) or an open connection broke without a close frame.
  virtual void webSocketDidFail(const std::shared_ptr<WebSocket>& socket, const std::string& error) = 0;
  virtual void webSocketDidReceiveMessage(const std::shared_ptr<WebSocket>& socket, const std::string& text) = 0;
  // A close: by the peer (its close frame) or started by `close`.
  virtual void webSocketDidClose(const std::shared_ptr<WebSocket>& socket, int code, const std::string& reason,
                                 bool byPeer) = 0;
  virtual void webSocketDidReceivePong(const std::shared_ptr<WebSocket>& /*socket*/) {}
};

struct WebSocketRequest {
  std::string url;                             // "ws://" or "wss://" URL
  double timeout = 15;                         // seconds the whole open (connect, TLS and upgrade) may take
  std::map<std::string, std::string> headers;  // a value with a line break or NUL is not sent
};

class WebSocket {
 public:
  static std::shared_ptr<WebSocket> create(const WebSocketRequest& request);
  virtual ~WebSocket() = default;

  // The receiver of the callbacks; an empty one detaches the socket.
  virtual void setReceiver(std::weak_ptr<WebSocketReceiver> receiver) = 0;
  virtual void open() = 0;
  // Closes an open socket with a close frame, or abandons one still connecting.
  virtual void close() = 0;
  virtual ReadyState readyState() const = 0;
  // Frames are queued in call order; false when the socket is not open.
  virtual bool sendText(const std::string& text) = 0;
  virtual bool sendBinary(const std::vector<uint8_t>& bytes) = 0;
  virtual bool sendPing(const std::string& payload) = 0;
  // Scheme, host and path of the socket, for traces (never a header).
  virtual std::string description() const = 0;
};

}  // namespace sprevian

// WebSocket client over websocketpp and standalone Asio, on the cloud loop.
// Every websocketpp call runs on the loop thread (the socket's public calls
// post to it), so the library is never used from two threads at once.
#include "Online/Code/WebSocket.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_client.hpp>

#include <atomic>
#include <mutex>

#include "Base/Tool/HttpClient.h"
#include "Online/Code/CloudLoop.h"
#include "Online/Code/CloudLoopImpl.h"
#include "Platform/Platform.h"

namespace sprevian {

namespace {

// The library's client configurations, but a protocol error (a message past
// the bound among them) ends the connection at once, rather than after a
// close handshake the peer may never answer (reading has stopped).
struct PlainConfig : websocketpp::config::asio_client {
  static const bool drop_on_protocol_error = true;
};
struct TlsConfig : websocketpp::config::asio_tls_client {
  static const bool drop_on_protocol_error = true;
};
using PlainClient = websocketpp::client<PlainConfig>;
using TlsClient = websocketpp::client<TlsConfig>;
using TlsContext = websocketpp::lib::shared_ptr<asio::ssl::context>;

bool isIpAddress(const std::string& host) {
  asio::error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

// A client context that trusts the platform's CA file, or the system's
// roots, and verifies the peer. An unreadable CA file leaves nothing trusted.
TlsContext makeTlsContext() {
  auto ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  ctx->set_verify_mode(asio::ssl::verify_peer);
  try {
    ctx->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                     asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
    const std::string& ca = platform().settings().ca_file;
    if (ca.empty()) {
      ctx->set_default_verify_paths();
    } else {
      ctx->load_verify_file(ca);
    }
  } catch (const std::exception&) {
  }
  return ctx;
}

// The certificate must name the host of the address (a DNS name, or an IP
// address); SNI carries the name (set by websocketpp from the address).
bool expectHost(const TlsClient::connection_ptr& con) {
  SSL* ssl = con->get_socket().native_handle();
  const std::string host = con->get_host();
  if (ssl == nullptr || host.empty()) return false;
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  const int named = isIpAddress(host) ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str())
                                      : X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
  SSL_set_verify(ssl, SSL_VERIFY_PEER, nullptr);
  return named == 1;
}

bool expectHost(const PlainClient::connection_ptr&) { return true; }

template <typename Client>
void quiet(Client& c) {
  // No library log at all: the access log would print handshake headers.
  c.clear_access_channels(websocketpp::log::alevel::all);
  c.clear_error_channels(websocketpp::log::elevel::all);
  c.init_asio(&CloudLoop::shared().impl().io);
}

// The two endpoints, created on the loop at first use and kept for the
// process (their connections may outlive any one socket object).
PlainClient& plainEndpoint() {
  static PlainClient* c = [] {
    auto* e = new PlainClient();
    quiet(*e);
    return e;
  }();
  return *c;
}

TlsClient& tlsEndpoint() {
  static TlsClient* c = [] {
    auto* e = new TlsClient();
    quiet(*e);
    e->set_tls_init_handler([](websocketpp::connection_hdl) -> TlsContext { return makeTlsContext(); });
    return e;
  }();
  return *c;
}

bool safeHeaderValue(const std::string& v) {
  for (char c : v) {
    if (c == '\r' || c == '\n' || c == '\0') return false;
  }
  return true;
}

template <typename Client>
class WsppSocket final : public WebSocket, public std::enable_shared_from_this<WsppSocket<Client>> {
 public:
  using Connection = typename Client::connection_ptr;

  WsppSocket(Client& (*endpoint)(), WebSocketRequest request) : endpoint_(endpoint), request_(std::move(request)) {}

  ~WsppSocket() override {
    // A socket dropped while still connecting or open is ended on the loop.
    Connection con = con_;
    if (con) CloudLoop::shared().post([con] { endConnection(con); });
  }

  void setReceiver(std::weak_ptr<WebSocketReceiver> receiver) override {
    std::lock_guard<std::mutex> lock(mutex_);
    receiver_ = std::move(receiver);
  }

  void open() override {
    auto self = this->shared_from_this();
    CloudLoop::shared().post([self] { self->openOnLoop(); });
  }

  void close() override {
    int expected = static_cast<int>(ReadyState::kOpen);
    if (!state_.compare_exchange_strong(expected, static_cast<int>(ReadyState::kClosing))) {
      expected = static_cast<int>(ReadyState::kConnecting);
      if (!state_.compare_exchange_strong(expected, static_cast<int>(ReadyState::kClosing))) return;
    }
    closedByUs_ = true;
    auto self = this->shared_from_this();
    CloudLoop::shared().post([self] { self->closeOnLoop(); });
  }

  ReadyState readyState() const override { return static_cast<ReadyState>(state_.load()); }

  bool sendText(const std::string& text) override { return send(text, websocketpp::frame::opcode::text); }

  bool sendBinary(const std::vector<uint8_t>& bytes) override {
    return send(std::string(bytes.begin(), bytes.end()), websocketpp::frame::opcode::binary);
  }

  bool sendPing(const std::string& payload) override { return send(payload, websocketpp::frame::opcode::ping); }

  std::string description() const override {
    const std::string& u = request_.url;
    const auto q = u.find_first_of("?#");
    return "WebSocket(" + u.substr(0, q) + ")";
  }

 private:
  static void endConnection(const Connection& con) {
    websocketpp::lib::error_code ec;
    const auto s = con->get_state();
    if (s == websocketpp::session::state::open) {
      con->close(websocketpp::close::status::normal, "", ec);
    } else if (s == websocketpp::session::state::connecting) {
      con->terminate(websocketpp::error::make_error_code(websocketpp::error::operation_canceled));
    }
  }

  bool send(std::string payload, websocketpp::frame::opcode::value op) {
    if (readyState() != ReadyState::kOpen) return false;
    auto self = this->shared_from_this();
    CloudLoop::shared().post([self, payload = std::move(payload), op] {
      if (!self->con_ || self->readyState() != ReadyState::kOpen) return;
      // A frame the connection cannot take any more is dropped; its end is reported on its own.
      websocketpp::lib::error_code ec;
      if (op == websocketpp::frame::opcode::ping) {
        self->con_->ping(payload, ec);
      } else {
        ec = self->con_->send(payload, op);
      }
    });
    return true;
  }

  std::shared_ptr<WebSocketReceiver> receiver() {
    std::lock_guard<std::mutex> lock(mutex_);
    return receiver_.lock();
  }

  void openOnLoop() {
    if (started_ || readyState() != ReadyState::kConnecting) return;
    started_ = true;
    Client& client = endpoint_();
    websocketpp::lib::error_code ec;
    Connection con = client.get_connection(request_.url, ec);
    if (ec || !con) return ended("invalid address");
    if (!expectHost(con)) return ended("no host name to verify");
    try {
      for (const auto& [k, v] : request_.headers) {
        if (safeHeaderValue(k) && safeHeaderValue(v)) con->append_header(k, v);
      }
    } catch (const std::exception&) {
      return ended("invalid header");
    }
    const long ms = static_cast<long>(request_.timeout * 1000);
    con->set_open_handshake_timeout(ms > 0 ? ms : 1);
    // A message is held whole and then parsed into a tree many times its
    // size: past the bound of a result document the connection fails.
    con->set_max_message_size(http::replyLimits().cloudMessage);
    std::weak_ptr<WsppSocket> w = this->shared_from_this();
    con->set_open_handler([w](websocketpp::connection_hdl) {
      if (auto s = w.lock()) s->opened();
    });
    con->set_fail_handler([w](websocketpp::connection_hdl) {
      if (auto s = w.lock()) s->ended(s->con_ ? s->con_->get_ec().message() : "failed");
    });
    con->set_close_handler([w](websocketpp::connection_hdl) {
      if (auto s = w.lock()) s->closed();
    });
    con->set_message_handler([w](websocketpp::connection_hdl, typename Client::message_ptr msg) {
      auto s = w.lock();
      if (!s || msg->get_opcode() != websocketpp::frame::opcode::text) return;
      if (auto r = s->receiver()) r->webSocketDidReceiveMessage(s, msg->get_payload());
    });
    con->set_pong_handler([w](websocketpp::connection_hdl, std::string) {
      auto s = w.lock();
      if (!s) return;
      if (auto r = s->receiver()) r->webSocketDidReceivePong(s);
    });
    con_ = con;
    client.connect(con);
    openTimer_.start(request_.timeout, false, [w] {
      if (auto s = w.lock()) s->openTimedOut();
    });
  }

  void opened() {
    openTimer_.stop();
    int expected = static_cast<int>(ReadyState::kConnecting);
    if (!state_.compare_exchange_strong(expected, static_cast<int>(ReadyState::kOpen))) {
      // Closed by the kit while the upgrade was on its way.
      endConnection(con_);
      return;
    }
    if (auto r = receiver()) r->webSocketDidOpen(this->shared_from_this());
  }

  void openTimedOut() {
    if (readyState() != ReadyState::kConnecting || finished_) return;
    ended("the open timed out");
    if (con_) endConnection(con_);
  }

  void closeOnLoop() {
    openTimer_.stop();
    if (con_) endConnection(con_);
    if (!con_ && !finished_) {
      finished_ = true;
      state_ = static_cast<int>(ReadyState::kClosed);
      if (auto r = receiver()) r->webSocketDidClose(this->shared_from_this(), 1000, "", false);
    }
  }

  // The open failed, or the connection broke: one report, then nothing.
  void ended(const std::string& error) {
    openTimer_.stop();
    state_ = static_cast<int>(ReadyState::kClosed);
    if (finished_) return;
    finished_ = true;
    auto r = receiver();
    if (!r) return;
    if (closedByUs_) {
      r->webSocketDidClose(this->shared_from_this(), 1000, "", false);
    } else {
      r->webSocketDidFail(this->shared_from_this(), error);
    }
  }

  void closed() {
    state_ = static_cast<int>(ReadyState::kClosed);
    if (finished_) return;
    const auto code = con_->get_remote_close_code();
    if (!closedByUs_ && code == websocketpp::close::status::abnormal_close) {
      // No close frame: a broken connection, or one the kit dropped (a message past the bound).
      const auto ec = con_->get_ec();
      return ended(ec ? ec.message() : "the connection was lost");
    }
    finished_ = true;
    auto r = receiver();
    if (!r) return;
    if (closedByUs_) {
      r->webSocketDidClose(this->shared_from_this(), con_->get_local_close_code(), con_->get_local_close_reason(),
                           false);
    } else {
      r->webSocketDidClose(this->shared_from_this(), code, con_->get_remote_close_reason(), true);
    }
  }

  Client& (*endpoint_)();
  const WebSocketRequest request_;
  mutable std::mutex mutex_;  // the receiver
  std::weak_ptr<WebSocketReceiver> receiver_;
  std::atomic<int> state_{static_cast<int>(ReadyState::kConnecting)};
  std::atomic<bool> closedByUs_{false};
  // Loop-only state.
  Connection con_;
  bool started_ = false;
  bool finished_ = false;
  LoopTimer openTimer_;
};

}  // namespace

std::shared_ptr<WebSocket> WebSocket::create(const WebSocketRequest& request) {
  if (request.url.rfind("wss://", 0) == 0) return std::make_shared<WsppSocket<TlsClient>>(&tlsEndpoint, request);
  return std::make_shared<WsppSocket<PlainClient>>(&plainEndpoint, request);
}

}  // namespace sprevian

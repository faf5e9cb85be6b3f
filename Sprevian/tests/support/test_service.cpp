#include "test_service.h"

#include <websocketpp/config/asio.hpp>
#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/server.hpp>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

namespace sprevian {
namespace testing {

using nlohmann::json;

namespace {

std::string hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 0xF]);
  }
  return out;
}

std::string attribute(const std::string& header, const std::string& name) {
  const std::string key = name + "=\"";
  const auto at = header.find(key);
  if (at == std::string::npos) return std::string();
  const auto end = header.find('"', at + key.size());
  return header.substr(at + key.size(), end == std::string::npos ? std::string::npos : end - at - key.size());
}

// Scripted replies: entries per route used in order, the last repeating.
class Script {
 public:
  explicit Script(std::string path) : path_(std::move(path)) {}
  json next(const std::string& route) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::ifstream in(path_);
    const json all = in ? json::parse(in, nullptr, false) : json();
    const std::string key = all.is_object() && all.contains(route) ? route : "*";
    if (!all.is_object() || !all.contains(key) || !all[key].is_array() || all[key].empty()) {
      return json{{"status", 200}, {"body", "{}"}};
    }
    const json& list = all[key];
    const size_t n = counts_[key]++;
    return list[n < list.size() ? n : list.size() - 1];
  }

 private:
  std::string path_;
  std::mutex mutex_;
  std::map<std::string, size_t> counts_;
};

template <typename Config>
class Service {
 public:
  using Server = websocketpp::server<Config>;

  Service(const ServiceOptions& o) : options_(o), script_(o.script_path) {
    server_.clear_access_channels(websocketpp::log::alevel::all);
    server_.clear_error_channels(websocketpp::log::elevel::all);
    server_.init_asio();
    server_.set_reuse_addr(true);
    server_.set_http_handler([this](websocketpp::connection_hdl h) { onHttp(h); });
  }

  Server& server() { return server_; }

  int run(const std::function<void(uint16_t)>& listening, const std::atomic<bool>& stop) {
    websocketpp::lib::error_code ec;
    server_.listen(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0), ec);
    if (ec) return 1;
    server_.start_accept(ec);
    if (ec) return 1;
    const auto ep = server_.get_local_endpoint(ec);
    if (ec) return 1;
    listening(ep.port());
    while (!stop.load()) server_.get_io_service().run_for(std::chrono::milliseconds(50));
    server_.stop_listening(ec);
    server_.stop();
    return 0;
  }

 private:
  void record(const typename Server::connection_ptr& con) {
    const auto& req = con->get_request();
    json line = {{"method", req.get_method()}, {"path", con->get_resource()}};
    json headers = json::object();
    for (const auto& [k, v] : req.get_headers()) {
      std::string key = k;
      for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      headers[key] = v;
    }
    line["headers"] = headers;
    const std::string type = req.get_header("Content-Type");
    if (type.rfind("multipart/form-data", 0) == 0) {
      const json form = parseMultipart(type, req.get_body());
      line["fields"] = form["fields"];
      line["files"] = form["files"];
    } else {
      line["body"] = req.get_body();
    }
    std::lock_guard<std::mutex> lock(record_mutex_);
    std::ofstream out(options_.record_path, std::ios::app);
    out << line.dump() << "\n";
  }

  void onHttp(websocketpp::connection_hdl h) {
    auto con = server_.get_con_from_hdl(h);
    std::string route = con->get_resource();
    const auto q = route.find('?');
    if (q != std::string::npos) route.resize(q);
    record(con);
    const json entry = script_.next(route);
    const int delay = entry.value("delay_ms", 0);
    const bool close = entry.value("close", false);
    const int status = entry.value("status", 200);
    const std::string body = entry.contains("json") ? entry["json"].dump() : entry.value("body", std::string("{}"));
    // The lambda holds the connection: a deferred reply has no pending
    // operation of its own that would keep it alive.
    auto answer = [con, close, status, body] {
      const auto& c = con;
      if (close) {
        asio::error_code aec;
        c->get_raw_socket().shutdown(asio::ip::tcp::socket::shutdown_both, aec);
        c->get_raw_socket().close(aec);
        return;
      }
      c->set_status(static_cast<websocketpp::http::status_code::value>(status));
      c->replace_header("Content-Type", "application/json");
      c->set_body(body);
      websocketpp::lib::error_code ec;
      c->send_http_response(ec);
    };
    if (delay <= 0 && !close) {
      con->set_status(static_cast<websocketpp::http::status_code::value>(status));
      con->replace_header("Content-Type", "application/json");
      con->set_body(body);
      return;
    }
    con->defer_http_response();
    auto timer = std::make_shared<asio::steady_timer>(server_.get_io_service(), std::chrono::milliseconds(delay));
    timer->async_wait([timer, answer](const asio::error_code&) { answer(); });
  }

  ServiceOptions options_;
  Script script_;
  Server server_;
  std::mutex record_mutex_;
};

using TlsContext = websocketpp::lib::shared_ptr<asio::ssl::context>;

}  // namespace

json parseMultipart(const std::string& contentType, const std::string& body) {
  json out = {{"fields", json::object()}, {"files", json::array()}};
  const auto at = contentType.find("boundary=");
  if (at == std::string::npos) return out;
  std::string boundary = contentType.substr(at + 9);
  if (!boundary.empty() && boundary.front() == '"') boundary = boundary.substr(1, boundary.find('"', 1) - 1);
  const std::string sep = "--" + boundary;
  size_t pos = body.find(sep);
  while (pos != std::string::npos) {
    pos += sep.size();
    if (body.compare(pos, 2, "--") == 0) break;
    const size_t head_end = body.find("\r\n\r\n", pos);
    if (head_end == std::string::npos) break;
    const size_t next = body.find("\r\n" + sep, head_end + 4);
    if (next == std::string::npos) break;
    const std::string head = body.substr(pos, head_end - pos);
    const std::string content = body.substr(head_end + 4, next - head_end - 4);
    const std::string name = attribute(head, "name");
    const auto file_at = head.find("filename=\"");
    if (file_at == std::string::npos) {
      out["fields"][name] = content;
    } else {
      std::string type;
      const auto t = head.find("Content-Type: ");
      if (t != std::string::npos) type = head.substr(t + 14, head.find("\r\n", t) - t - 14);
      out["files"].push_back({{"field", name},
                              {"filename", attribute(head, "filename")},
                              {"type", type},
                              {"size", content.size()},
                              {"hex", hex(content)}});
    }
    pos = next + 2;
  }
  return out;
}

int runTestService(const ServiceOptions& options, const std::function<void(uint16_t)>& listening,
                   const std::atomic<bool>& stop) {
  if (options.cert_path.empty() || options.key_path.empty()) {
    Service<websocketpp::config::asio> plain(options);
    return plain.run(listening, stop);
  }
  Service<websocketpp::config::asio_tls> tls(options);
  const std::string cert = options.cert_path, key = options.key_path;
  tls.server().set_tls_init_handler([cert, key](websocketpp::connection_hdl) {
    auto ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
    ctx->use_certificate_chain_file(cert);
    ctx->use_private_key_file(key, asio::ssl::context::pem);
    return ctx;
  });
  return tls.run(listening, stop);
}

}  // namespace testing
}  // namespace sprevian

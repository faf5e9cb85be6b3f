/*
 * Runs a scripted HTTP and WebSocket server on one thread and logs what it receives.
 * runTestService picks the plain or the TLS Service, whose run() binds a port and drives the event
 * loop that calls the handlers. An HTTP request is recorded, matched with a Script entry and
 * answered at once or from a timer. A WebSocket connection gets its Session in onValidate, before
 * it opens; its messages then start action lists, which run() steps through and act() carries out.
 * Handlers and timers find the Session by connection handle, and onClose removes it, which ends
 * whatever was still waiting.
 */
#include "test_service.h"

#include <opus.h>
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

#include "service_cloud.h"

namespace sprevian {
namespace testing {

using nlohmann::json;

namespace {

std::string hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  // Unsigned, so that the shift gives a table index from 0 to 15 for bytes of 0x80 and above as
  // well.
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 0xF]);
  }
  return out;
}

// Gives the text between the quotes after name=, an empty text when the attribute is absent, or
// the rest of the header when the closing quote is missing. The first match counts, so a part's
// name has to stand before its filename, which also ends in name=".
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
  // The file is read anew on each call, so a test can rewrite it while the service runs; the
  // counters carry on. With a list of two entries, calls get the first, the second, and then the
  // second again.
  json next(const std::string& route) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::ifstream in(path_);
    const json all = in ? json::parse(in, nullptr, false) : json();
    // Routes without a list of their own share "*" and its one counter. A route that is present
    // but has an empty list gets the default reply below, not "*".
    const std::string key = all.is_object() && all.contains(route) ? route : "*";
    if (!all.is_object() || !all.contains(key) || !all[key].is_array() || all[key].empty()) {
      return json{{"status", 200}, {"body", "{}"}};
    }
    const json& list = all[key];
    const size_t n = counts_[key]++;
    return list[n < list.size() ? n : list.size() - 1];
  }

  // The entry of the next WebSocket connection ({} without a "ws" list).
  json nextWs() {
    // Same steps as next(), but without a fall back to "*".
    std::lock_guard<std::mutex> lock(mutex_);
    std::ifstream in(path_);
    const json all = in ? json::parse(in, nullptr, false) : json();
    if (!all.is_object() || !all.contains("ws") || !all["ws"].is_array() || all["ws"].empty()) return json::object();
    const json& list = all["ws"];
    const size_t n = counts_["ws"]++;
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
    // Creates the event loop that listening and the timers depend on, so it has to come before
    // run().
    server_.init_asio();
    server_.set_reuse_addr(true);
    server_.set_http_handler([this](websocketpp::connection_hdl h) { onHttp(h); });
    server_.set_validate_handler([this](websocketpp::connection_hdl h) { return onValidate(h); });
    server_.set_open_handler([this](websocketpp::connection_hdl h) { onOpen(h); });
    server_.set_message_handler(
        [this](websocketpp::connection_hdl h, typename Server::message_ptr m) { onMessage(h, m); });
    server_.set_close_handler([this](websocketpp::connection_hdl h) { onClose(h); });
    server_.set_ping_handler([this](websocketpp::connection_hdl h, std::string payload) {
      writeRecord(json{{"ws", "ping"}, {"size", payload.size()}});
      (void)h;
      // Returning true lets websocketpp answer with a pong.
      return true;
    });
  }

  // The sessions' timers belong to the server's event loop: they go first.
  ~Service() { sessions_.clear(); }

  Server& server() { return server_; }

  int run(const std::function<void(uint16_t)>& listening, const std::atomic<bool>& stop) {
    websocketpp::lib::error_code ec;
    // Port 0 lets the system choose a free port, so services can run side by side; the number is
    // read back below and handed to `listening`.
    server_.listen(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0), ec);
    if (ec) return 1;
    server_.start_accept(ec);
    if (ec) return 1;
    const auto ep = server_.get_local_endpoint(ec);
    if (ec) return 1;
    // Connections are already accepted here, so the callback may connect at once. The loop after
    // it runs the handlers on this thread in slices of 50 ms and looks at `stop` between slices.
    listening(ep.port());
    while (!stop.load()) server_.get_io_service().run_for(std::chrono::milliseconds(50));
    server_.stop_listening(ec);
    // Ends the event loop without closing handshakes, so a session still open leaves no "close"
    // record.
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
      // HTTP header names ignore case; lowering them lets tests look up one spelling.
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
    writeRecord(line);
  }

  void writeRecord(const json& line) {
    // The stream is opened and closed for each line, so the line is in the file once this returns.
    // dump() escapes line breaks inside texts, which keeps a record on one line, and throws on
    // text that is not UTF-8.
    std::lock_guard<std::mutex> lock(record_mutex_);
    std::ofstream out(options_.record_path, std::ios::app);
    out << line.dump() << "\n";
  }

  static json lowerHeaders(const websocketpp::http::parser::request& req) {
    json headers = json::object();
    for (const auto& [k, v] : req.get_headers()) {
      std::string key = k;
      for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      headers[key] = v;
    }
    return headers;
  }

  void onHttp(websocketpp::connection_hdl h) {
    auto con = server_.get_con_from_hdl(h);
    std::string route = con->get_resource();
    // The script is looked up without the query, while the record keeps the full resource.
    const auto q = route.find('?');
    if (q != std::string::npos) route.resize(q);
    // Recorded before the answer, so a test that has its reply finds the request in the file.
    record(con);
    const json entry = script_.next(route);
    const int delay = entry.value("delay_ms", 0);
    const bool close = entry.value("close", false);
    const int status = entry.value("status", 200);
    std::string body = entry.contains("json") ? entry["json"].dump() : entry.value("body", std::string("{}"));
    static const std::string kTokenRoute = "/auth/v2/createToken/";
    // The rest of the path is the application id: "/auth/v2/createToken/app1" gives "app1". The
    // computed reply replaces a "json" or "body" of the entry.
    if (entry.contains("token") && route.rfind(kTokenRoute, 0) == 0) {
      body = tokenReply(entry["token"], route.substr(kTokenRoute.size()), con->get_request().get_body()).dump();
    }
    // "pad_bytes": the reply's JSON object carries a "pad" text of that many bytes.
    if (entry.contains("pad_bytes")) {
      json padded = json::parse(body, nullptr, false);
      // A body that is not a JSON object stays as it is. The pad comes on top of the body, so the
      // reply is longer than "pad_bytes".
      if (padded.is_object()) {
        padded["pad"] = std::string(entry["pad_bytes"].get<size_t>(), 'p');
        body = padded.dump();
      }
    }
    // The lambda holds the connection: a deferred reply has no pending
    // operation of its own that would keep it alive.
    auto answer = [con, close, status, body] {
      const auto& c = con;
      // The client sees its connection end without any HTTP response. Shutting the raw socket
      // skips the TLS goodbye as well.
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
    // websocketpp sends the response itself when the handler returns, so setting the fields is
    // enough.
    if (delay <= 0 && !close) {
      con->set_status(static_cast<websocketpp::http::status_code::value>(status));
      con->replace_header("Content-Type", "application/json");
      con->set_body(body);
      return;
    }
    // Keeps websocketpp from answering on return; the timer's handler does it instead. A "close"
    // without delay also goes this way, with a wait of 0 ms, so the socket is closed after this
    // handler has ended.
    con->defer_http_response();
    auto timer = std::make_shared<asio::steady_timer>(server_.get_io_service(), std::chrono::milliseconds(delay));
    // The handler holds the timer itself, since destroying the timer would cancel the wait.
    timer->async_wait([timer, answer](const asio::error_code&) { answer(); });
  }

  // ---- the evaluation session (WebSocket) ----

  struct Session {
    // The script entry taken at the upgrade; later changes of the file do not reach a running
    // session.
    json entry;
    std::string taskId;
    int frames = 0;
    // Decoded samples at 16 kHz: a 20 ms packet adds 320.
    long samples = 0;
    bool opus = true;  // frames are Opus packets ("opus_raw"); "mp3" frames are counted only
    // `stopped` means StopEvaluation has come, `finished` that the closing actions have been
    // started; stopReply uses the second to run them once.
    bool stopped = false, finished = false;
    // Shared, so that a Session can be copied into the map.
    std::shared_ptr<OpusDecoder> decoder;
    std::shared_ptr<asio::steady_timer> grace;
  };
  using SessionMap = std::map<websocketpp::connection_hdl, Session, std::owner_less<websocketpp::connection_hdl>>;

  bool onValidate(websocketpp::connection_hdl h) {
    auto con = server_.get_con_from_hdl(h);
    const json headers = lowerHeaders(con->get_request());
    // Each upgrade request uses up an entry, also one that is refused below.
    const json entry = script_.nextWs();
    const int refused = checkUpgrade(con->get_resource(), headers, entry);
    writeRecord(json{{"ws", "upgrade"}, {"path", con->get_resource()}, {"headers", headers}, {"refused", refused}});
    if (refused != 0) {
      con->set_status(static_cast<websocketpp::http::status_code::value>(refused));
      return false;
    }
    Session s;
    s.entry = entry;
    // The counter goes up even when the entry names its own id, so the second accepted session is
    // "task-2" whatever the first was called.
    s.taskId = entry.value("task_id", "task-" + std::to_string(++sessions_count_));
    int err = 0;
    // The deleter checks for null because shared_ptr calls it for a null pointer too. When no
    // decoder could be created, onFrame skips decoding.
    s.decoder.reset(opus_decoder_create(16000, 1, &err), [](OpusDecoder* d) {
      if (d != nullptr) opus_decoder_destroy(d);
    });
    sessions_[h] = s;
    return true;
  }

  void onOpen(websocketpp::connection_hdl h) {
    writeRecord(json{{"ws", "open"}});
    auto it = sessions_.find(h);
    // Without "on_open" the server stays silent until the client's first message.
    if (it != sessions_.end() && it->second.entry.contains("on_open")) run(h, it->second.entry["on_open"], 0);
  }

  void onClose(websocketpp::connection_hdl h) {
    auto con = server_.get_con_from_hdl(h);
    writeRecord(json{{"ws", "close"}, {"code", con->get_remote_close_code()}});
    // Destroys the session's grace timer, whose handler then gets an error and does nothing.
    // Waiting action lists find no session and end.
    sessions_.erase(h);
  }

  void onMessage(websocketpp::connection_hdl h, typename Server::message_ptr m) {
    auto it = sessions_.find(h);
    if (it == sessions_.end()) return;
    Session& s = it->second;
    if (m->get_opcode() == websocketpp::frame::opcode::binary) return onFrame(h, s, m->get_payload());
    const json msg = json::parse(m->get_payload(), nullptr, false);
    writeRecord(msg.is_discarded() ? json{{"ws", "text"}, {"raw", m->get_payload()}}
                                   : json{{"ws", "text"}, {"json", msg}});
    // value() throws on anything but an object, hence the check; other JSON is recorded and
    // otherwise ignored.
    const std::string name = msg.is_object() ? msg.value("/header/name"_json_pointer, std::string()) : "";
    if (name == "StartEvaluation") {
      // Any format but "mp3" counts as Opus, a missing one included.
      s.opus = msg.value("/payload/format"_json_pointer, std::string()) != "mp3";
      run(h, s.entry.value("on_start", json::array({{{"send", "started"}}})), 0);
    } else if (name == "StopEvaluation") {
      s.stopped = true;
      // The last slice follows StopEvaluation; without one the reply comes after a short wait.
      s.grace = std::make_shared<asio::steady_timer>(server_.get_io_service(),
                                                     std::chrono::milliseconds(s.entry.value("grace_ms", 150)));
      // Captures the handle and not the Session, which may be gone when the timer fires. A
      // cancelled wait reports an error and is skipped.
      s.grace->async_wait([this, h](const asio::error_code& ec) {
        if (!ec) stopReply(h);
      });
    }
  }

  // Counts and records a binary frame, then lets it trigger what the script has for it. "samples"
  // in the record is the decoded count, libopus's negative error code, or -1 when nothing was
  // decoded.
  void onFrame(websocketpp::connection_hdl h, Session& s, const std::string& bytes) {
    s.frames += 1;
    int decoded = -1;
    if (s.opus && s.decoder) {
      // A packet holds at most 120 ms, which is 1920 samples at 16 kHz, so this has room to spare.
      opus_int16 pcm[5760];
      decoded = opus_decode(s.decoder.get(), reinterpret_cast<const unsigned char*>(bytes.data()),
                            static_cast<opus_int32>(bytes.size()), pcm, 5760, 0);
      if (decoded > 0) s.samples += decoded;
    }
    writeRecord(json{{"ws", "binary"}, {"size", bytes.size()}, {"samples", decoded}, {"fnv", fnv1a(bytes)}});
    // The first frame after StopEvaluation is taken as the last slice: it brings the closing reply
    // at once, and its "on_frame" actions are not run.
    if (s.stopped) return stopReply(h);
    const json onFrame = s.entry.value("on_frame", json::object());
    // Frames are counted from 1, and the keys are texts: {"3": [...]} runs its actions on the
    // third frame.
    const std::string n = std::to_string(s.frames);
    if (onFrame.contains(n)) run(h, onFrame[n], 0);
  }

  // Reached from the grace timer or from a late frame, whichever is first. The flag is needed
  // beside cancel(), which cannot recall a handler already queued.
  void stopReply(websocketpp::connection_hdl h) {
    auto it = sessions_.find(h);
    if (it == sessions_.end() || it->second.finished) return;
    it->second.finished = true;
    if (it->second.grace) it->second.grace->cancel();
    run(h, it->second.entry.value("on_stop", json::array({{{"send", "result"}}, {{"send", "completed"}}})), 0);
  }

  // Runs the actions of a script list from `index`: messages, closes, drops and waits.
  void run(websocketpp::connection_hdl h, const json& actions, size_t index) {
    for (size_t i = index; actions.is_array() && i < actions.size(); ++i) {
      // Looked up afresh, because the connection may have closed during a wait.
      auto it = sessions_.find(h);
      if (it == sessions_.end()) return;
      const json& a = actions[i];
      if (a.contains("wait_ms")) {
        auto timer = std::make_shared<asio::steady_timer>(server_.get_io_service(),
                                                          std::chrono::milliseconds(a["wait_ms"].get<int>()));
        // The list is copied into the handler, since the caller's JSON may be gone by then. In
        // [send, wait, send] the wait at index 1 returns to the event loop, and the list resumes
        // at index 2; other messages are handled in between.
        timer->async_wait([this, h, actions, i, timer](const asio::error_code&) { run(h, actions, i + 1); });
        return;
      }
      act(h, it->second, a);
    }
  }

  // Carries out one action; the first key found in the order below decides. Send errors go to
  // `ec`, which keeps them from being thrown, so a message to a connection that is closing is just
  // lost.
  void act(websocketpp::connection_hdl h, Session& s, const json& a) {
    websocketpp::lib::error_code ec;
    auto header = [&](const char* name, const std::string& status) {
      return json{
          {"header", {{"name", name}, {"status", status}, {"statusText", "text " + status}, {"taskId", s.taskId}}}};
    };
    if (a.contains("send")) {
      // A text names a kind for sessionMessage, while any other JSON value is sent as it stands.
      const json& what = a["send"];
      const std::string text = what.is_string()
                                   ? sessionMessage(what.get<std::string>(), s.taskId, s.frames, s.samples).dump()
                                   : what.dump();
      server_.send(h, text, websocketpp::frame::opcode::text, ec);
    } else if (a.contains("text")) {
      // Sent without any check, so a script can send text that is not JSON.
      server_.send(h, a["text"].get<std::string>(), websocketpp::frame::opcode::text, ec);
    } else if (a.contains("error")) {
      server_.send(h, header("EvaluationError", a["error"].get<std::string>()).dump(), websocketpp::frame::opcode::text,
                   ec);
    } else if (a.contains("warning")) {
      server_.send(h, header("EvaluationWarning", a["warning"].get<std::string>()).dump(),
                   websocketpp::frame::opcode::text, ec);
    } else if (a.contains("result")) {
      json m = sessionMessage("result", s.taskId, s.frames, s.samples);
      m["header"]["status"] = a["result"].value("status", std::string("00000"));
      // "payload": false drops the payload, but "pad_bytes" beside it creates a new one holding
      // just the pad.
      if (!a["result"].value("payload", true)) m.erase("payload");
      // "pad_bytes": the payload carries a "pad" text of that many bytes.
      if (a["result"].contains("pad_bytes"))
        m["payload"]["pad"] = std::string(a["result"]["pad_bytes"].get<size_t>(), 'p');
      server_.send(h, m.dump(), websocketpp::frame::opcode::text, ec);
    } else if (a.contains("close")) {
      // A regular close with the scripted code, unlike "drop", which cuts the TCP connection
      // without a close frame.
      server_.close(h, static_cast<websocketpp::close::status::value>(a["close"].get<int>()), "closed by script", ec);
    } else if (a.contains("drop")) {
      auto con = server_.get_con_from_hdl(h, ec);
      if (ec) return;
      asio::error_code aec;
      con->get_raw_socket().shutdown(asio::ip::tcp::socket::shutdown_both, aec);
      con->get_raw_socket().close(aec);
    }
  }

  // Declared before server_ and so destroyed after it, which is why the destructor empties it by
  // hand.
  SessionMap sessions_;
  int sessions_count_ = 0;

  ServiceOptions options_;
  Script script_;
  Server server_;
  std::mutex record_mutex_;
};

using TlsContext = websocketpp::lib::shared_ptr<asio::ssl::context>;

}  // namespace

// Walks from separator to separator. A part without a blank line or a following separator ends the
// walk, and the parts before it are kept.
json parseMultipart(const std::string& contentType, const std::string& body) {
  json out = {{"fields", json::object()}, {"files", json::array()}};
  const auto at = contentType.find("boundary=");
  if (at == std::string::npos) return out;
  std::string boundary = contentType.substr(at + 9);
  // Takes the text between the quotes: for "abc" with its quotes the second one is at 4, which
  // leaves 3 characters.
  if (!boundary.empty() && boundary.front() == '"') boundary = boundary.substr(1, boundary.find('"', 1) - 1);
  const std::string sep = "--" + boundary;
  size_t pos = body.find(sep);
  while (pos != std::string::npos) {
    pos += sep.size();
    // Two dashes after the separator mark the end of the body.
    if (body.compare(pos, 2, "--") == 0) break;
    const size_t head_end = body.find("\r\n\r\n", pos);
    if (head_end == std::string::npos) break;
    // The line break before a separator belongs to the separator, so it is not counted as content.
    // The search starts right after the blank line, which allows empty parts.
    const size_t next = body.find("\r\n" + sep, head_end + 4);
    if (next == std::string::npos) break;
    const std::string head = body.substr(pos, head_end - pos);
    const std::string content = body.substr(head_end + 4, next - head_end - 4);
    const std::string name = attribute(head, "name");
    const auto file_at = head.find("filename=\"");
    // The presence of a filename makes the part a file. A repeated field name overwrites the
    // earlier value, while files are all kept.
    if (file_at == std::string::npos) {
      out["fields"][name] = content;
    } else {
      std::string type;
      const auto t = head.find("Content-Type: ");
      // 14 is the length of "Content-Type: ". If it is the last header line, no line break
      // follows; the length then becomes huge and substr stops at the end.
      if (t != std::string::npos) type = head.substr(t + 14, head.find("\r\n", t) - t - 14);
      out["files"].push_back({{"field", name},
                              {"filename", attribute(head, "filename")},
                              {"type", type},
                              {"size", content.size()},
                              {"hex", hex(content)}});
    }
    // Skips the line break, so that pos is on the separator again, as at the start of the loop.
    pos = next + 2;
  }
  return out;
}

int runTestService(const ServiceOptions& options, const std::function<void(uint16_t)>& listening,
                   const std::atomic<bool>& stop) {
  // With just one of the two paths given, the service runs as plain HTTP.
  if (options.cert_path.empty() || options.key_path.empty()) {
    Service<websocketpp::config::asio> plain(options);
    return plain.run(listening, stop);
  }
  Service<websocketpp::config::asio_tls> tls(options);
  const std::string cert = options.cert_path, key = options.key_path;
  // Set before run(), as websocketpp asks for a context for each new connection. The paths are
  // captured by value, and the files are read anew each time.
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

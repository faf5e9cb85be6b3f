// The HTTP client and the HTTP fallback upload against the local test
// service: form fields, file part, headers, time-outs, cancel, failures by
// reachability, payload delivery and certificate checks.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

#include "Base/Tool/HttpClient.h"
#include "facade_fixture.h"

namespace sprevian {
namespace testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Turns the client's asynchronous post into a blocking call: the callback fulfils a promise and
// this thread waits on its future. The callback holds `done` by reference, so the function must
// not return before the value is set. A request that never called back would hang the test here,
// and a second call back would throw, because a promise takes one value.
HttpResponse postAndWait(HttpRequest r) {
  std::promise<HttpResponse> done;
  HttpClient::shared().post(std::move(r), [&](const HttpResponse& resp) { done.set_value(resp); });
  return done.get_future().get();
}

class Http : public KitTest {
 public:
  // The client is shared across tests, so a request still running would reach into the next one.
  // The locals of the test body, its service among them, are already destroyed when this wait
  // starts.
  void TearDown() override { HttpClient::shared().waitIdle(); }
};

TEST_F(Http, PlainFormsTimeOutsAndClosedConnections) {
  // "/slow" never answers within the test: the time-out is the only way out.
  ServiceProcess service(path("/svc"), {{"/slow", {{{"delay_ms", 3600000}}}},
                                        {"/close", {{{"close", true}}}},
                                        {"*", {{{"status", 200}, {"json", {{"ok", true}}}}}}});
  HttpRequest r;
  r.url = "http://" + service.host() + "/form";
  r.fields = {{"a", "1"}, {"b", "two words"}};
  r.file = HttpFilePart{"file", "x.txt", "txt", {'h', 'i'}};
  r.headers = {{"X-Test", "yes"}};
  const HttpResponse ok = postAndWait(r);
  EXPECT_EQ(ok.error, http::kOk);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(json::parse(ok.body), (json{{"ok", true}}));
  // An ASSERT rather than an EXPECT: the lines below index the first record, which must exist.
  ASSERT_EQ(service.records().size(), 1u);
  const json rec = service.records()[0];
  EXPECT_EQ(rec["fields"], (json{{"a", "1"}, {"b", "two words"}}));
  // The service records file contents as hex: 'h' is 0x68 and 'i' is 0x69.
  EXPECT_EQ(rec["files"][0]["hex"], "6869");
  // The header was sent as "X-Test"; the record is looked up under the lower-case name.
  EXPECT_EQ(rec["headers"]["x-test"], "yes");
  struct Case {
    const char* name;
    std::string url;
    // In seconds: 0.3 makes the "/slow" row expire quickly, while 60 is far longer than the other
    // two failures take.
    double timeout;
    int error;
  };
  const Case cases[] = {
      {"time-out", "http://" + service.host() + "/slow", 0.3, http::kTimedOut},
      // Failures that come at once: a time-out of a minute never comes into them.
      {"connection closed without a reply", "http://" + service.host() + "/close", 60, http::kOther},
      {"nothing listens", "http://127.0.0.1:9/x", 60, http::kNotConnected},
  };
  for (const Case& c : cases) {
    HttpRequest q;
    q.url = c.url;
    q.timeout = c.timeout;
    EXPECT_EQ(postAndWait(q).error, c.error) << c.name;
  }
}

// The order of steps matters: waitRecords(1) returns once the service has seen the request, so
// cancelAll() meets a request that is under way and not one still to be sent. The callback must
// still come after a cancel, or the wait on the future would not end.
TEST_F(Http, CancelEndsRunningRequests) {
  // A reply that never comes within the test: only the cancel ends the request.
  ServiceProcess service(path("/svc"), {{"*", {{{"delay_ms", 3600000}}}}});
  HttpRequest r;
  r.url = "http://" + service.host() + "/slow";
  std::promise<int> done;
  HttpClient::shared().post(r, [&](const HttpResponse& resp) { done.set_value(resp.error); });
  ASSERT_TRUE(service.waitRecords(1));
  HttpClient::shared().cancelAll();
  EXPECT_EQ(done.get_future().get(), http::kCancelled);
}

// A peer that answers one request with a body without a declared length
// and without end, a little at a time, until the client goes.
class EndlessPeer {
 public:
  // Sets up everything before the thread starts. The socket already listens when the constructor
  // returns, so a client that connects before serve() reaches accept() waits in the backlog and is
  // not refused.
  EndlessPeer() {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, which leaves the port at 0: the system then picks a free one at bind(), and
    // getsockname() reads it back for url().
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(listen_, 1), 0);
    socklen_t n = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // If no client ever came, serve() still blocks in accept(); on Linux, shutting down the
  // listening socket makes that call return, so the join can finish. If a client did connect, the
  // join waits until a send to it fails, that is, until the client has closed its end.
  ~EndlessPeer() {
    ::shutdown(listen_, SHUT_RDWR);
    ::close(listen_);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/endless"; }
  size_t sent() const { return sent_.load(); }

 private:
  void serve() {
    const int c = ::accept(listen_, nullptr, nullptr);
    if (c < 0) return;
    char buf[4096];
    std::string head;
    // Searches all that was received so far, not just the latest piece, so the blank line ending
    // the headers is found even when it is split over two reads.
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      head.append(buf, static_cast<size_t>(n));
    }
    // Neither a length nor chunked encoding is declared, so under HTTP/1.1 the body ends only when
    // the connection closes. The client can't refuse it from the headers and has to count bytes.
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n";
    ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
    const std::string chunk(16 * 1024, 'x');
    for (;;) {
      // MSG_NOSIGNAL turns a write to a closed connection into an error return. Without it SIGPIPE
      // would end the whole test process when the client hangs up, which is the expected end of
      // this loop.
      const ssize_t n = ::send(c, chunk.data(), chunk.size(), MSG_NOSIGNAL);
      if (n <= 0) break;
      sent_ += static_cast<size_t>(n);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::close(c);
  }

  int listen_ = -1;
  uint16_t port_ = 0;
  // Atomic because the serving thread adds to it while sent() may be read from the test's thread.
  std::atomic<size_t> sent_{0};
  std::thread thread_;
};

TEST_F(Http, RepliesPastTheirBoundFailAtOnce) {
  // A reply is held whole until it is complete: a peer sending without end
  // pushed the kit to 180 MB in 5 s before the time-out came.
  const json script = {{"/small", {{{"json", {{"ok", true}}}, {"pad_bytes", 1000}}}},
                       {"/large", {{{"json", {{"ok", true}}}, {"pad_bytes", 200 * 1024}}}}};
  ServiceProcess service(path("/svc"), script);
  struct Case {
    const char* name;
    std::string route;
    size_t bound;
    int error;
  };
  // "/large" is padded by 204800 bytes: past a bound of 65536, within one of 262144. The same
  // reply thus fails or passes by the bound alone.
  const Case cases[] = {
      {"a reply within its bound", "/small", 64 * 1024, http::kOk},
      {"a declared length past the bound", "/large", 64 * 1024, http::kReplyTooLarge},
      {"the same reply with room for it", "/large", 256 * 1024, http::kOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest r;
    r.url = "http://" + service.host() + c.route;
    r.maxReplyBytes = c.bound;
    const HttpResponse resp = postAndWait(r);
    EXPECT_EQ(resp.error, c.error);
    if (c.error == http::kOk) {
      EXPECT_EQ(json::parse(resp.body)["ok"], true);
    } else {
      EXPECT_TRUE(resp.body.empty());  // no part of a refused reply is handed on
    }
  }
  // Without a declared length the body is counted as it comes; the time-out
  // (a minute) never comes into it.
  EndlessPeer peer;
  HttpRequest r;
  r.url = peer.url();
  r.timeout = 60;
  r.maxReplyBytes = 64 * 1024;
  // Five chunks of 16 KiB make 80 KiB, past the 64 KiB bound after a few milliseconds. If the
  // count did not stop the request, it would run into the time-out, whose code is kTimedOut, so
  // the error tells the two endings apart.
  const HttpResponse endless = postAndWait(r);
  EXPECT_EQ(endless.error, http::kReplyTooLarge);
  EXPECT_TRUE(endless.body.empty());
}

// The values show a floor of 60 seconds: 15 is raised to 60, while 60, 61 and 120 stay as they
// are. For the error code, the second argument matters when there is no connection: false gives
// 13011, true gives 23112. A time-out gives 23112 even with false.
TEST(UploadRules, TimeOutChoiceAndErrorCodes) {
  EXPECT_DOUBLE_EQ(SpeechEvaluation::uploadTimeout(120), 120);
  EXPECT_DOUBLE_EQ(SpeechEvaluation::uploadTimeout(61), 61);
  EXPECT_DOUBLE_EQ(SpeechEvaluation::uploadTimeout(60), 60);
  EXPECT_DOUBLE_EQ(SpeechEvaluation::uploadTimeout(15), 60);
  EXPECT_EQ(SpeechEvaluation::uploadErrorCode(http::kTimedOut, false), "23112");
  EXPECT_EQ(SpeechEvaluation::uploadErrorCode(http::kNotConnected, false), "13011");
  EXPECT_EQ(SpeechEvaluation::uploadErrorCode(http::kNotConnected, true), "23112");
}

// The fallback upload of a cloud take, over TLS.
class Upload : public FacadeTest {
 public:
  // Each step needs the one before: the service presents the certificate, the platform has to
  // trust it, and the service's host is known only once it has been started. The tokens expire a
  // million seconds after the injected clock's time and differ by language, so a test can tell
  // which one was sent.
  void SetUp() override {
    FacadeTest::SetUp();
    cert_ = makeCertificate(path("/tls"), "service");
    service_ = std::make_unique<ServiceProcess>(path("/svc"), json::object(), &cert_);
    const std::string ca = cert_.cert;
    changePlatform([&](PlatformSettings& s) { s.ca_file = ca; });
    CommonParams::shareParams().setServerAPI(service_->host());
    params_ = takeParams();
    params_->online = true;
    secretStore().set(kTokenKeyEn, {{"token", "tok-en"}, {"expireTime", now_->load() + 1e6}});
    secretStore().set(kTokenKeyJp, {{"token", "tok-jp"}, {"expireTime", now_->load() + 1e6}});
    facade_->setInitSDK(listener_, params_, {2, 0, 2});
    facade_->drainReports();
    // Drops the events of the initialisation, so that the tests count only what the upload itself
    // causes.
    listener_->clear();
    wav_ = path("/take.wav");
    writeFile(wav_, wavBytes(tone(100, 440, 8000)));
  }
  // Waits first, so that no callback runs while the service and the facade are taken down. The
  // reply limits are global and ReplyHandling lowers them, so the defaults are put back for later
  // tests.
  void TearDown() override {
    HttpClient::shared().waitIdle();
    http::setReplyLimits(http::ReplyLimits{});
    service_.reset();
    FacadeTest::TearDown();
  }

  // Returns once the client is idle, so the tests can check the service's records and the
  // listener's events straight away.
  void upload() {
    facade_->endSpeechEvaluationWithHTTP(wav_, "task-9");
    HttpClient::shared().waitIdle();
  }

  Certificate cert_;
  std::unique_ptr<ServiceProcess> service_;
  std::shared_ptr<SDKParams> params_;
  std::string wav_;
};

TEST_F(Upload, SendsTheFormFilePartAndHeaders) {
  service_->setScript({{"*", {{{"json", {{"payload", {{"overall", 77}}}}}}}}});
  upload();
  ASSERT_EQ(service_->records().size(), 1u);
  const json r = service_->records()[0];
  // Language and mode both shape the path: mode 2 appears as "sentence", and the Japanese test
  // below gets "word" from mode 1.
  EXPECT_EQ(r["path"], "/pev/en-US/sentence/v2/api");
  EXPECT_EQ(r["headers"]["authorization"], "Bearer tok-en");
  EXPECT_EQ(r["headers"]["sdk"], "ios");
  EXPECT_EQ(r["headers"]["version"], "1.6.0.0");
  EXPECT_EQ(r["headers"]["os"], "iOS");
  EXPECT_EQ(r["fields"]["format"], "wav");
  EXPECT_EQ(r["fields"]["langType"], "en-US");
  EXPECT_EQ(json::parse(r["fields"]["params"].get<std::string>())["mode"], "sentence");  // pretty JSON text
  ASSERT_EQ(r["files"].size(), 1u);
  EXPECT_EQ(r["files"][0]["field"], "audioFile");
  EXPECT_EQ(r["files"][0]["filename"], "task-9.wav");
  EXPECT_EQ(r["files"][0]["type"], "audio/mpeg");
  // A 44-byte WAV header and 3200 bytes of samples: 100 ms at 16000 samples a second, 2 bytes
  // each.
  EXPECT_EQ(r["files"][0]["size"], 44 + 3200);
  // The payload comes back as a cloud result; the recording goes.
  const auto results = listener_->of("result");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].online);
  // Only the content of "payload" is handed on, without its wrapper.
  EXPECT_EQ(json::parse(results[0].text), (json{{"overall", 77}}));
  EXPECT_FALSE(fs::exists(wav_));
}

// Each row runs a complete upload against one scripted reply. The rows together fix when the
// recording goes: after a result or an error it is deleted unless the host keeps recordings, but a
// reply without a payload leaves it in place even when `keep` is false.
TEST_F(Upload, ReplyHandling) {
  struct Case {
    const char* name;
    json script;
    Reachability reach;
    bool keep;                       // the host keeps recordings
    std::vector<std::string> kinds;  // listener calls
    std::string code;
    bool wavLeft;
  };
  // The same closed connection is reported as 23112 on Wi-Fi but as 13011 when the network is
  // unknown or not reachable.
  const Case cases[] = {
      {"payload, recordings kept",
       {{"*", {{{"json", {{"payload", {{"a", 1}}}}}}}}},
       Reachability::kWiFi,
       true,
       {"result"},
       "",
       true},
      {"reply without payload: nothing, file kept",
       {{"*", {{{"json", {{"other", 1}}}}}}},
       Reachability::kWiFi,
       false,
       {},
       "",
       true},
      {"failure while reachable", {{"*", {{{"close", true}}}}}, Reachability::kWiFi, false, {"error"}, "23112", false},
      {"failure, network state unknown",
       {{"*", {{{"close", true}}}}},
       Reachability::kUnknown,
       false,
       {"error"},
       "13011",
       false},
      {"failure without network",
       {{"*", {{{"close", true}}}}},
       Reachability::kNotReachable,
       true,
       {"error"},
       "13011",
       true},
      // The upload's bound is 16 KiB here: a longer reply, even one with a
      // payload, fails at once like a broken connection.
      {"a reply past the upload's bound",
       {{"*", {{{"json", {{"payload", {{"a", 1}}}}}, {"pad_bytes", 32 * 1024}}}}},
       Reachability::kWiFi,
       false,
       {"error"},
       "23112",
       false},
      {"a reply within it",
       {{"*", {{{"json", {{"payload", {{"a", 1}}}}}, {"pad_bytes", 8 * 1024}}}}},
       Reachability::kWiFi,
       false,
       {"result"},
       "",
       false},
  };
  http::ReplyLimits limits;
  limits.fallbackUpload = 16 * 1024;
  http::setReplyLimits(limits);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    listener_->clear();
    // Written afresh for each row, because an earlier row may have deleted it.
    writeFile(wav_, wavBytes(tone(100, 440, 8000)));
    service_->setScript(c.script);
    platform().setReachability(c.reach);
    facade_->setSaveAudio(c.keep);
    upload();
    std::vector<std::string> kinds;
    for (const auto& e : listener_->events()) kinds.push_back(e.kind);
    EXPECT_EQ(kinds, c.kinds);
    if (!c.code.empty()) {
      EXPECT_EQ(listener_->of("error")[0].code, c.code);
      EXPECT_EQ(listener_->of("error")[0].msg, ErrorCodes::zh(c.code));
      // The upload was given "task-9", yet its error carries no task id.
      EXPECT_FALSE(listener_->of("error")[0].taskId.has_value());
    }
    EXPECT_EQ(fs::exists(wav_), c.wavLeft);
  }
}

TEST_F(Upload, MissingRecordingSendsAnEmptyPartAndJapaneseUsesItsToken) {
  fs::remove(wav_);
  // The facade got this same object at initialisation, so the changes reach the upload without
  // another setInitSDK().
  params_->langType = "ja-JP";
  params_->mode = 1;
  upload();
  EXPECT_TRUE(fs::exists(wav_));  // created empty, then removed only after a reply
  ASSERT_EQ(service_->records().size(), 1u);
  const json r = service_->records()[0];
  EXPECT_EQ(r["path"], "/pev/ja-JP/word/v2/api");
  EXPECT_EQ(r["headers"]["authorization"], "Bearer tok-jp");
  // The recreated file has no bytes at all, not even a WAV header.
  EXPECT_EQ(r["files"][0]["size"], 0);
}

// Unlike a broken connection, a cancelled upload gives the listener no error, but the recording is
// still deleted. Waiting for the record first makes sure the cancel meets a request already sent.
TEST_F(Upload, CancelIsSilent) {
  // A reply that never comes within the test: only the cancel ends the upload.
  service_->setScript({{"*", {{{"delay_ms", 3600000}, {"json", {{"payload", 1}}}}}}});
  facade_->endSpeechEvaluationWithHTTP(wav_, "t");
  ASSERT_TRUE(service_->waitRecords(1));
  facade_->cancelRequest();
  HttpClient::shared().waitIdle();
  EXPECT_TRUE(listener_->events().empty());
  EXPECT_FALSE(fs::exists(wav_));
}

// Trusting only another certificate makes the TLS handshake fail before any HTTP is sent. The host
// sees the same code as for a connection that breaks while the network is reachable.
TEST_F(Upload, UntrustedCertificateFails) {
  const Certificate other = makeCertificate(path("/tls2"), "other");
  changePlatform([&](PlatformSettings& s) { s.ca_file = other.cert; });
  upload();
  EXPECT_TRUE(service_->records().empty());  // the request never reached the service
  const auto errors = listener_->of("error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].code, "23112");
}

}  // namespace
}  // namespace testing
}  // namespace sprevian

// HTTP client of the kit: each request runs on a worker thread of its own
// (libcurl), with a time-out, cancellation and multipart forms. Certificates
// are always verified; a CA file can be named for tests.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace sprevian {

// Transport outcome codes (the platform's URL error numbers).
namespace http {
constexpr int kOk = 0;
constexpr int kCancelled = -999;
constexpr int kTimedOut = -1001;
constexpr int kNotConnected = -1009;    // name resolution or connection failed
constexpr int kBadCertificate = -1202;  // the server's certificate was not trusted
constexpr int kReplyTooLarge = -1103;   // the reply's body passed the request's bound
constexpr int kOther = -1;

// Most bytes the reply of each route may hold. A reply is held in memory
// until it is complete, so a peer that sends without end would otherwise
// fill the memory until the time-out; past its bound a request fails at once.
struct ReplyLimits {
  size_t token = 64 * 1024;                 // a token and its expiry
  size_t logUpload = 64 * 1024;             // an acknowledgement
  size_t fallbackUpload = 8 * 1024 * 1024;  // one result document
  size_t cloudMessage = 8 * 1024 * 1024;    // one message of a cloud session: a result document at most
};
// The process-wide setting (defaults above).
void setReplyLimits(const ReplyLimits& limits);
ReplyLimits replyLimits();
}  // namespace http

struct HttpFilePart {
  std::string field;
  std::string filename;
  std::string mime;
  std::vector<uint8_t> bytes;
};

struct HttpRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::pair<std::string, std::string>> fields;  // multipart form fields
  std::optional<HttpFilePart> file;                         // one file part
  std::optional<std::string> body;                          // a plain body instead of a form
  double timeout = 60;                                      // seconds
  size_t maxReplyBytes = 64 * 1024;                         // longer replies fail with kReplyTooLarge
};

struct HttpResponse {
  int error = http::kOk;
  long status = 0;
  std::string body;
};

class HttpClient {
 public:
  using Completion = std::function<void(const HttpResponse&)>;
  static HttpClient& shared();

  // Sends a POST; `done` runs on the request's worker thread.
  void post(HttpRequest request, Completion done);
  // Cancels every running request (their completions get kCancelled).
  void cancelAll();
  bool hasTasks() const { return running_.load() > 0; }
  // Waits until every request has completed.
  void waitIdle();
  // Cancels every request and joins its thread; runs at process exit, before
  // the TLS library tears down what running requests still use. A request
  // posted afterwards starts no thread: its completion runs at once, with
  // kCancelled.
  void shutdown();

 private:
  HttpClient();
  void run(const HttpRequest& request, const Completion& done, const std::shared_ptr<std::atomic<bool>>& cancel);
  // Joins the threads of requests that have ended (mutex_ held).
  void reapFinished();

  std::mutex mutex_;
  std::condition_variable idle_;
  std::atomic<int> running_{0};
  std::map<uint64_t, std::shared_ptr<std::atomic<bool>>> cancels_;
  std::map<uint64_t, std::thread> threads_;  // one per request, joined once it has ended
  std::vector<uint64_t> finished_;           // requests whose thread has nothing left to do
  uint64_t next_ = 1;
  bool shutdown_ = false;  // the process exits
};

}  // namespace sprevian

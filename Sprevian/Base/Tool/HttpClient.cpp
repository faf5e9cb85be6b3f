/*
 * Sends each POST on a thread of its own through libcurl and hands the outcome to a completion on
 * that thread. One mutex guards the tables of threads, cancel flags and finished ids; transfers
 * and completions run without it. Cancelling only raises a flag, which libcurl's progress callback
 * polls. A thread cannot join itself, so it lists its id when done and the next post joins it.
 * After shutdown has begun, a post is answered as cancelled at once, on the caller's thread.
 */
#include "Base/Tool/HttpClient.h"

#include <curl/curl.h>

#include "Platform/Platform.h"
#include "Platform/ProcessExit.h"

namespace sprevian {

namespace {

// The reply's body, held up to its bound.
struct BodySink {
  std::string* body;
  size_t max;
  bool over = false;
};

size_t appendBody(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  // The body never exceeds max, so the subtraction cannot wrap. With max 100 and 90 bytes held, a
  // piece of 20 is refused whole and the body stays at 90.
  if (size * n > sink->max - sink->body->size()) {
    sink->over = true;
    return 0;  // ends the transfer
  }
  sink->body->append(data, size * n);
  return size * n;
}

std::mutex& limitsMutex() {
  static std::mutex m;
  return m;
}

// Callers hold limitsMutex while they use the reference; replyLimits therefore returns a copy.
http::ReplyLimits& currentLimits() {
  static http::ReplyLimits l;
  return l;
}

// A nonzero return makes libcurl stop with CURLE_ABORTED_BY_CALLBACK, which errorOf turns into
// kCancelled.
int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<std::atomic<bool>*>(user)->load() ? 1 : 0;
}

int errorOf(CURLcode rc) {
  switch (rc) {
    case CURLE_OK:
      return http::kOk;
    case CURLE_ABORTED_BY_CALLBACK:
      return http::kCancelled;
    case CURLE_OPERATION_TIMEDOUT:
      return http::kTimedOut;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return http::kNotConnected;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
      return http::kBadCertificate;
    default:
      return http::kOther;
  }
}

}  // namespace

void http::setReplyLimits(const ReplyLimits& limits) {
  std::lock_guard<std::mutex> lock(limitsMutex());
  currentLimits() = limits;
}

http::ReplyLimits http::replyLimits() {
  std::lock_guard<std::mutex> lock(limitsMutex());
  return currentLimits();
}

// Runs once, through the static in shared(), so libcurl is set up before the first transfer and
// the exit handler is registered a single time.
HttpClient::HttpClient() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  atProcessExit(ExitStage::kRequests, [] { HttpClient::shared().shutdown(); });
}

HttpClient& HttpClient::shared() {
  static HttpClient* c = new HttpClient();  // lives as long as the process
  return *c;
}

void HttpClient::post(HttpRequest request, Completion done) {
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  std::unique_lock<std::mutex> lock(mutex_);
  if (shutdown_) {
    // The process exits: no request starts; the completion hears it was cancelled.
    lock.unlock();
    HttpResponse cancelled;
    cancelled.error = http::kCancelled;
    if (done) done(cancelled);
    return;
  }
  // Joining under the lock cannot block for long: an id is listed only in the thread's last locked
  // step, after its completion has run.
  reapFinished();
  const uint64_t id = next_++;
  cancels_[id] = cancel;
  ++running_;
  // The lock is still held while the thread is stored, so even a request that ends at once cannot
  // list its id before the table has the entry.
  threads_[id] = std::thread([this, id, request = std::move(request), done = std::move(done), cancel] {
    run(request, done, cancel);
    // Reached only after the completion returned, so waitIdle also waits for completions. A
    // completion must not call waitIdle, as its own request still counts as running.
    std::lock_guard<std::mutex> lock(mutex_);
    cancels_.erase(id);
    finished_.push_back(id);
    --running_;
    idle_.notify_all();
  });
}

void HttpClient::reapFinished() {
  for (uint64_t id : finished_) {
    auto it = threads_.find(id);
    if (it == threads_.end()) continue;
    if (it->second.joinable()) it->second.join();  // it only has to return
    threads_.erase(it);
  }
  finished_.clear();
}

void HttpClient::shutdown() {
  std::map<uint64_t, std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    shutdown_ = true;
    for (auto& [id, flag] : cancels_) flag->store(true);
    // The threads are taken out and joined without the lock, because each needs it for its last
    // step; joining under it would deadlock.
    threads.swap(threads_);
    finished_.clear();
  }
  for (auto& [id, t] : threads) {
    if (!t.joinable()) continue;
    // A request's completion that ends the process cannot wait for itself.
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();
    } else {
      t.join();
    }
  }
}

// Does not wait: the requests end shortly afterwards, and their completions still run with
// kCancelled unless the transfer was already over.
void HttpClient::cancelAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& [id, flag] : cancels_) flag->store(true);
}

void HttpClient::waitIdle() {
  std::unique_lock<std::mutex> lock(mutex_);
  idle_.wait(lock, [this] { return running_.load() == 0; });
}

void HttpClient::run(const HttpRequest& request, const Completion& done,
                     const std::shared_ptr<std::atomic<bool>>& cancel) {
  HttpResponse response;
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    response.error = http::kOther;
    if (done) done(response);
    return;
  }
  // No "Expect: 100-continue" round trip before a form is sent.
  curl_slist* headers = curl_slist_append(nullptr, "Expect:");
  for (const auto& [k, v] : request.headers) headers = curl_slist_append(headers, (k + ": " + v).c_str());
  curl_mime* mime = nullptr;
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  // Timeouts must not rely on signals, since transfers run on several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Seconds to milliseconds: 60 becomes 60000.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout * 1000));
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  const std::string& ca = platform().settings().ca_file;
  if (!ca.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
  if (request.body) {
    // libcurl keeps only the pointer, so the request must live until the transfer ends. The
    // explicit size lets the body contain NUL bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body->size()));
  } else {
    mime = curl_mime_init(curl);
    for (const auto& [k, v] : request.fields) {
      curl_mimepart* part = curl_mime_addpart(mime);
      // The form copies names and data, so the loop's references need not outlive it.
      curl_mime_name(part, k.c_str());
      curl_mime_data(part, v.data(), v.size());
    }
    if (request.file) {
      curl_mimepart* part = curl_mime_addpart(mime);
      curl_mime_name(part, request.file->field.c_str());
      curl_mime_filename(part, request.file->filename.c_str());
      curl_mime_type(part, request.file->mime.c_str());
      curl_mime_data(part, reinterpret_cast<const char*>(request.file->bytes.data()), request.file->bytes.size());
    }
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
  }
  if (headers != nullptr) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  BodySink sink{&response.body, request.maxReplyBytes};
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  // A declared length past the bound fails before the body comes.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maxReplyBytes));
  // Progress reports are off by default; without this the cancel flag would never be polled.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, cancel.get());
  // A request cancelled before it got this far does not touch the network.
  const CURLcode rc = cancel->load() ? CURLE_ABORTED_BY_CALLBACK : curl_easy_perform(curl);
  // The sink is asked first, because libcurl reports a refused piece as a plain write error, which
  // errorOf would make kOther.
  response.error = sink.over || rc == CURLE_FILESIZE_EXCEEDED ? http::kReplyTooLarge : errorOf(rc);
  if (response.error == http::kReplyTooLarge) response.body.clear();
  // Must be read before the handle is cleaned up. An HTTP error status leaves error at kOk, so
  // completions have to judge the status or body themselves.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  if (mime != nullptr) curl_mime_free(mime);
  if (headers != nullptr) curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  // Called last, with the libcurl objects already released.
  if (done) done(response);
}

}  // namespace sprevian

// Fixtures of the kit's tests: a listener that records every callback, a
// scripted cloud client, the engine stand-in's script, audio and model
// package writers, certificates and the local test service process.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Base/Common/Protocols.h"

namespace sprevian {
namespace testing {

// Seconds a test waits for what it expects before it gives up.
constexpr double kWaitSeconds = 120;

using nlohmann::json;

// This run's own folder under ::testing::TempDir() (named by the process
// id), made on first use. CTest gives every run of a program the same
// scratch folder, and two runs of one program at once (CTest loops in one
// build tree) must not share the kit's folders, the engine stand-in's files
// or the service's script. A run that passes removes it at its end.
std::string scratchDir();

// One listener callback.
struct Event {
  std::string kind;  // "init", "start", "stopSending", "volume", "audio", "saved", "realtime", "result", "warning",
                     // "error", "wsStart"
  std::string code;
  OptString msg;
  OptString taskId;
  std::string text;  // result / realtime JSON, saved path
  bool online = false;
  double volume = 0;
  size_t bytes = 0;
};

class RecordingListener : public EvalListener {
 public:
  void engineInitState(const std::string& code, const OptString& msg) override;
  void onStartRecording() override;
  void onStopSending() override;
  void onGetVolume(double volume) override;
  void onGetAudio(const Bytes& pcm) override;
  void onSaveAudioFile(const std::string& path) override;
  void onRealtimeResult(const std::string& json) override;
  void onResult(const std::string& json, bool online) override;
  void onWarning(const std::string& code, const OptString& msg, const OptString& taskId) override;
  void onError(const std::string& code, const OptString& msg, const OptString& taskId) override;
  void onwsStart(const std::string& taskId) override;

  std::vector<Event> events() const;
  std::vector<Event> of(const std::string& kind) const;
  // Waits until an event of `kind` has arrived (true) or the time is up. The
  // default bound only ends a test that went wrong: a loaded machine running
  // sanitizer builds may take seconds for what an idle one does at once.
  bool waitFor(const std::string& kind, double seconds = kWaitSeconds);
  void clear();
  // Runs `seen` on the kit's thread at each callback, before it is recorded
  // (a test reads the kit's state as the listener hears of it).
  void setOnEvent(std::function<void(const Event&)> seen);

 private:
  void add(Event e);
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Event> events_;
  std::function<void(const Event&)> onEvent_;
};

// A cloud client whose replies a test scripts.
class ScriptedOnlineClient : public OnlineProtocol {
 public:
  struct Token {
    std::string code = "00000";
    std::string msg = "success";
    std::string token = "tok-1";
    double expireTime = 0;  // stored when code is "00000"
    std::vector<std::string> keys = {"kPlistSpeechDic"};
  };
  enum class Connect { kOpen, kFail, kPending };

  Token token;                       // outcome of every token request
  Connect connect = Connect::kOpen;  // outcome of every connection
  bool failAfterStop = false;        // the final flush ends in a connection failure
  std::string taskId = "cloud-task-1";
  double tokenDelay = 0.05;  // seconds before a token request completes

  std::vector<bool> tokenRequests() const;  // first-mode flag of each request
  std::vector<std::string> calls() const;   // names of the protocol calls in order
  Bytes received() const;                   // audio handed to the client

  std::shared_ptr<ErrCodes> createToken(const OptString& appId, const OptString& appSecret,
                                        const EvaluateLanguage& type, ListenerRef listener, bool isFirst,
                                        TokenBlock done) override;
  void connnectToWebSocket(std::shared_ptr<SDKParams> params, ListenerRef listener, const std::string& idfv,
                           const EvaluateLanguage& type, std::function<void(bool)> finish) override;
  void onlineCanStartRecord() override { note("onlineCanStartRecord"); }
  void handleOnlinePcmData(const Bytes& data) override;
  void onlineSendOpusData() override;
  void opusDataAndSendDataLast(bool) override { note("opusDataAndSendDataLast"); }
  void onlineStopEvaluate() override { note("onlineStopEvaluate"); }
  void deinitOnlineEvaluate() override { note("deinitOnlineEvaluate"); }
  std::string getOnlineTaskId() override { return taskId; }
  void setEvaluateParams(std::shared_ptr<SDKParams> params) override;
  json getEvaluateParams() override;
  std::map<std::string, std::string> getWebServerHeaderParaWithToken(const std::string& token) override;
  void setOnlineEvaluateDelegate(std::weak_ptr<OnlineEvaluateDelegate> d) override;
  // Reports a connection failure to the facade now.
  void failConnection();
  // Reports the pending connection (Connect::kPending) as started, on the
  // caller's thread; false when no connection is pending.
  bool startPending();
  // Waits until every token request has completed.
  void waitIdle() const;

 private:
  void note(const std::string& call);
  mutable std::mutex mutex_;
  std::shared_ptr<std::atomic<int>> inflight_ = std::make_shared<std::atomic<int>>(0);
  std::vector<bool> token_requests_;
  std::vector<std::string> calls_;
  Bytes received_;
  std::shared_ptr<SDKParams> params_;
  std::weak_ptr<OnlineEvaluateDelegate> delegate_;
  std::function<void(bool)> pending_;  // the start answer of a pending connection
};

// The recording engine stand-in's script and request log for one test.
class EngineScript {
 public:
  explicit EngineScript(const std::string& name);  // files under the test's scratch folder
  ~EngineScript();
  // {"<fn>": [{"rc": n, "reply": {...}}, ...]}; entries used in order, the last repeating.
  void set(const json& script);
  std::vector<json> calls(const std::string& fn = "") const;  // logged requests, optionally of one function
  void clear();                                               // forgets the logged requests
  const std::string& logPath() const { return log_; }

 private:
  std::string script_, log_;
};

// Audio.
Bytes tone(double ms, double hz, int16_t amplitude, int rate = 16000, int channels = 1);
Bytes silence(double ms);
struct WavOptions {
  int rate = 16000;
  int channels = 1;
  int bits = 16;
  int audioFormat = 1;
  bool list_chunk = false;  // a "LIST" chunk before "data"
  bool data_chunk = true;
};
Bytes wavBytes(const Bytes& pcm, const WavOptions& o = {});
void writeFile(const std::string& path, const Bytes& bytes);
Bytes readFile(const std::string& path);
// An MP3 file made with lame from interleaved 16-bit PCM; false when lame fails.
bool writeMp3(const std::string& path, const Bytes& pcm, int rate, int channels);
// Speech of `text` by espeak-ng at 16 kHz mono; empty when it is not available.
Bytes spokenTake(const std::string& text);

// Model packages in the resources folder.
struct PackageOptions {
  std::string version_text = "1.0.0\n";                            // "<lang>.txt" of the resources (empty: none)
  std::string installed_version = "1.0.0";                         // "version.txt" inside the package
  bool truncate = false;                                           // cut the gzip file in half
  std::vector<std::pair<std::string, std::string>> extra_entries;  // path -> content
  std::vector<std::pair<std::string, std::string>> links;          // symlink path -> target, in this order
  std::vector<std::pair<std::string, std::string>> hardlinks;      // hard link path -> linked entry, after the links
  // Entries of other types, after the hard links: path -> AE_IFIFO,
  // AE_IFCHR (device 1,3), AE_IFBLK (device 253,0) or AE_IFSOCK.
  std::vector<std::pair<std::string, unsigned>> specials;
  bool cpio = false;            // a cpio archive under the same name (a tar cannot carry a socket)
  std::string marker;           // content of "marker.txt" in the model folder
  bool without_config = false;  // a package without the option file
};
// Writes "<lang>.tar.gz" (a generated model folder with its option file
// named "config") and the version text into `bundle`.
void writeModelPackage(const std::string& bundle, const std::string& lang, const PackageOptions& o);

// A self-signed certificate (PEM files) for 127.0.0.1 and localhost, or for
// the host name `host`.
struct Certificate {
  std::string cert, key;
};
Certificate makeCertificate(const std::string& dir, const std::string& name, const std::string& host = "127.0.0.1");

// The local test service as a child process.
class ServiceProcess {
 public:
  ServiceProcess(const std::string& dir, const json& script, const Certificate* tls = nullptr);
  ~ServiceProcess();
  uint16_t port() const { return port_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  void setScript(const json& script);
  std::vector<json> records() const;
  bool waitRecords(size_t n, double seconds = kWaitSeconds) const;

 private:
  std::string script_, record_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  uint16_t port_ = 0;
};

// Waits until `done()` holds or the time is up (by default, a bound that
// only ends a test that went wrong).
bool waitUntil(const std::function<bool()>& done, double seconds = kWaitSeconds);

}  // namespace testing
}  // namespace sprevian

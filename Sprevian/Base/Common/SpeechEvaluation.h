// The one object a host talks to: start-up, takes from the microphone, files
// and pushed PCM, recordings and housekeeping, and the HTTP fallback. It
// reaches the clients only through their protocols.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "Base/Common/Protocols.h"

namespace sprevian {

class TaskQueue;

class SpeechEvaluation : public OfflineEvaluateDelegate,
                         public OnlineEvaluateDelegate,
                         public std::enable_shared_from_this<SpeechEvaluation> {
 public:
  // The process-wide facade, with the process-wide client table.
  static std::shared_ptr<SpeechEvaluation> sharedInstance();
  // A facade of its own over `factory` (tests, several hosts in one process).
  static std::shared_ptr<SpeechEvaluation> create(std::shared_ptr<ClientFactory> factory);
  ~SpeechEvaluation() override;

  // Configuration.
  void setServerAPI(const OptString& api);
  void setParamsJson(const nlohmann::json& dict);
  void setI18nType(int type);
  void setEnableWS(bool enable);
  void setInitSDK(ListenerRef listener, std::shared_ptr<SDKParams> params, const EvaluateLanguage& type);
  void setDelegate(ListenerRef listener);
  void loadModel(const EvaluateLanguage& type);

  // Checks (also run by every take start).
  bool commonCheck();
  ErrCodes checkAppIdAppSecret();
  bool checkBasicParameters(bool online);

  // Takes.
  void startRecording();
  void stopRecording();
  void cancleRecording();
  void releaseConnect();
  void startEvaluateOralWithWavPath(const std::string& path);
  void startEvaluateOralWithMp3Path(const std::string& path);
  void doStart(std::function<void(bool)> done);
  // False (the chunk not taken) for a caller whose start was refused.
  bool doSetData(const Bytes& data, bool isLast);
  void doStop();
  void cancelSetData();
  bool finish();
  static double calculateVolumeWithBuffer(const uint8_t* data, size_t length);
  double getVolume(const Bytes& data) const;

  // Recordings and housekeeping.
  void setSaveAudio(bool save);
  void setAudioSavePath(const OptString& path);
  std::string getWavFileFromPcmData(const std::string& pcmPath, const std::string& wavPath);
  void deleteOver7daysFiles(bool unused = false);
  void upLogs();
  void clearAudio();
  std::string getVersion() const;
  std::string getDeviceId() const;
  std::shared_ptr<SDKParams> getInitSDKParams() const;
  static bool isBundlePath(const std::string& path);
  static bool isSandboxPath(const std::string& path);
  // The WAV path of a take's recording (the task id reduced to a plain name).
  std::string wavPathFor(const std::string& taskId) const;

  // HTTP fallback.
  void endSpeechEvaluationWithHTTP(const std::string& wavPath, const std::string& fileName);
  void cancelRequest();
  // Seconds an upload may take: the response time-out from 61 s up, else 60 s.
  static double uploadTimeout(int32_t responseTimeout);
  // Kit code of a failed upload: 23112 for a time-out, else by reachability
  // (13011 unreachable or unknown, 23112 reachable).
  static std::string uploadErrorCode(int error, bool reachable);

  // Client callbacks.
  void endSpeechEvaluationWith(const std::string& msg) override;
  void offlineInitSDKSuccessWithType(const std::string& lang) override;
  void endOnlineSpeechEvaluationWith(const std::string& msg) override;
  void stopRecordAction() override;
  void exchangeOnlineToOffline() override;
  bool handOverLostResult() override;

  // State read by hosts and tests.
  bool sdkInitState() const { return sdkInitState_.load(); }
  bool onlineSDKInitState() const { return onlineSDKInitState_.load(); }
  bool isRecording() const { return recording_.load(); }
  bool needOfflineEvaluate() const { return needOfflineEvaluate_.load(); }
  bool needHTTPEvaluate() const { return needHTTPEvaluate_.load(); }
  bool englishOfflineSourceLoadSuccess() const { return englishLoaded_.load(); }
  bool chinessOfflineSourceLoadSuccess() const { return chineseLoaded_.load(); }
  ErrCodes errorCode() const;
  std::shared_ptr<OfflineProtocol> offlineClient() const;
  std::shared_ptr<OnlineProtocol> onlineClient() const;
  std::string folderPath() const;
  std::string savePcmPath() const;
  std::string currentTaskId() const;
  // Waits until the start-up reports issued so far have been delivered.
  void drainReports();

 private:
  explicit SpeechEvaluation(std::shared_ptr<ClientFactory> factory);

  // Start-up (SpeechEvaluationStartup.cpp).
  struct ReportState {
    bool setSdk = false;  // set sdkInitState to `sdk`
    bool sdk = false;
    bool setOnline = false;  // set onlineSDKInitState to `online`
    bool online = false;
  };
  void report(int number, const std::string& code, const OptString& msg, ReportState state);
  void successReport(int number);
  void initOnlineEvaluation(const EvaluateLanguage& t);
  void initOnlineJapaneseEvaluetion(const EvaluateLanguage& t);
  void initOfflineEvaluation(const EvaluateLanguage& t);
  void initAllEvaluation(const EvaluateLanguage& t);
  void mixedWait(const EvaluateLanguage& t, bool english, bool chinese);
  void creatLogFileAndUpLoadLogs();
  void releaseEngine(const std::shared_ptr<OfflineProtocol>& offline);
  std::shared_ptr<OnlineProtocol> getOnlineEvaluateObject();
  // A new cloud client (replacing the one before) with this facade as its delegate.
  std::shared_ptr<OnlineProtocol> newOnlineClient();
  // The cloud client of a take, made on first use, with this facade as its delegate.
  std::shared_ptr<OnlineProtocol> onlineClientForTake();
  std::shared_ptr<OfflineProtocol> getOfflineEvaluateObject();
  std::shared_ptr<OfflineProtocol> ensureOffline();
  void notSupported(const char* message);
  void storeTokenFields(const char* key);
  void requestToken(bool first, TokenBlock done);

  // Takes (SpeechEvaluationTakes.cpp).
  // One take at a time: a start claims the facade for its take until the
  // take stops (on the device, once its result was given), is cancelled, or
  // does not start. A start while a take holds the claim, or while a cloud
  // take's answer is still on its way, is refused with "13001" and changes
  // nothing of the running take (two takes at once would mix their audio in
  // the one engine session and leave one of them without an answer).
  // Returns the take's number, 0 when refused. A caller (thread) refused
  // while another one's take runs changes nothing of it: its data, stop,
  // cancel and finish calls are ignored until a take starts again.
  uint64_t claimTake();
  bool refusedCaller();
  // Ends the claim of `take` (0: of whichever take holds it).
  void releaseTake(uint64_t take = 0);
  uint64_t heldTake();  // 0 when no take holds the claim
  bool holdsTake(uint64_t take);
  void permissionGranted(bool granted, uint64_t take);
  void startCloudTake(uint64_t take);
  void cloudStartContinue(uint64_t take);
  void cloudTakeStarted();    // the service started a microphone take
  void sendWaitingToCloud();  // with the hand-over's lock held
  void startOfflineTake(uint64_t take);
  void startRecordpcm(std::function<void(const std::string&)> done);
  void handleBuffer(const Bytes& buffer, std::shared_ptr<std::atomic<bool>> keepGoing);
  // Sends a slice of a running capture (`capturing`), or the last slice of an
  // ended one when it holds at least `minLast` bytes.
  void sendSlice(const Bytes& slice, bool capturing, const std::shared_ptr<std::atomic<bool>>& keepGoing,
                 size_t minLast);
  void stopTake();  // the work of doStop
  // The work of the host calls of the same names, for the kit's own threads
  // and the caller that holds the take.
  bool setData(const Bytes& data, bool isLast);
  void doStopNow();
  void stopRecordingNow();
  void cancelNow();
  void cancelSetDataNow();
  void onSpeechResult();
  void askEngineResult(double startTime);
  Bytes readDatewith1920();
  Bytes readTempOfflineDatewith1920();
  void feedFile(const std::string& source);
  bool readSourceFor(const std::string& path, bool online, const std::string& time, Bytes& out);
  void replayKept(bool last);
  bool fallsBackOnDevice(const SDKParams& p);  // mode 0 to 3, kind 3, the model loaded
  bool handOverToEngine(const std::shared_ptr<SDKParams>& p);
  bool handOverHeld(const std::shared_ptr<SDKParams>& p);  // the work of handOverToEngine
  void answerPushedStart();
  std::string keptAudioAsWav();
  void resetTake();
  int64_t modeLimitMs(int64_t mode, const std::string& lang) const;
  void tell(const std::function<void(EvalListener&)>& call) const;

  // Recordings (SpeechEvaluationFiles.cpp).
  void preparePcmFile();
  std::string finishRecording(std::string& uploadName);
  void appendPcm(const Bytes& buffer);

  std::shared_ptr<ClientFactory> factory_;
  std::unique_ptr<TaskQueue> reportQueue_;  // start-up reports, in order
  std::unique_ptr<TaskQueue> permissionQueue_;

  mutable std::mutex mutex_;  // guards the fields below that are not atomic
  std::atomic<bool> sdkInitState_{false}, onlineSDKInitState_{false};
  std::atomic<bool> englishLoaded_{false}, chineseLoaded_{false};
  std::shared_ptr<SDKParams> sdkParams_;
  EvaluateLanguage type_;
  ErrCodes errorCode_;
  ErrCodes loadFailure_;  // first failed language of the last loadModel
  std::string token_, tokenExpireTime_, mode_, idfv_, folderPath_;
  ListenerRef delegate_, evalListener_;
  std::shared_ptr<OfflineProtocol> offline_;
  std::shared_ptr<OnlineProtocol> online_;
  nlohmann::json paramsDic_ = nlohmann::json::object();

  // Take state.
  std::atomic<bool> recording_{false}, isStop_{false}, isConnectSuccess_{false};
  std::atomic<bool> needOfflineEvaluate_{false}, needHTTPEvaluate_{false}, isOnline_{false};
  std::atomic<double> audioLenInMs_{0};
  std::atomic<double> startEvaluateTime_{0};
  std::mutex bufferMutex_;  // the two take buffers and the PCM file
  std::mutex routeMutex_;   // a cloud take's routing of audio, and its end, against the hand-over
  Bytes tempPcmData_, tempOfflinePcmData_;
  std::string currentTaskId_;
  std::function<void(bool)> connectBlock_;

  // Recordings.
  std::atomic<bool> userSaveAudio_{false};
  OptString saveAudioPath_;
  std::string savePcmPath_;
  bool isFile_ = false;
  bool pcmAvailable_ = false;
  std::string lastWavPath_;               // the WAV file of the last stopped microphone take
  std::atomic<bool> micTake_{false};      // the take's audio comes from the microphone
  std::atomic<bool> ended_{false};        // the take was stopped (its result requested)
  std::atomic<bool> resultAsked_{false};  // the engine's result of the take was asked
  std::mutex takeMutex_;                  // the two fields below
  uint64_t takeHolder_ = 0;               // the take holding the facade, 0 for none
  uint64_t takesStarted_ = 0;
  std::thread::id takeStarter_;        // the caller that started the last take
  std::set<std::thread::id> refused_;  // callers refused since then
  std::thread::id answering_;          // the thread giving a take's on-device answer
};

}  // namespace sprevian

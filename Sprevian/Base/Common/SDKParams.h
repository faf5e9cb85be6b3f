// Settings of the host's evaluations, engine kinds per language, the
// process-wide parameter store and the evaluation mode names.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace sprevian {

using OptString = std::optional<std::string>;
using OptJson = std::optional<nlohmann::json>;  // arrays given by the host

// Settings of a take. Numbers start at 0, flags at false, texts and arrays
// unset; the kit writes corrected values back into the host's object.
struct SDKParams {
  int32_t looseness = 0;        // 0-9; 0 becomes 4 at start-up
  double ratio = 0;             // 0.8-1.5
  int32_t connectTimeout = 0;   // seconds, 5-60; 0 becomes 15 at start-up
  int32_t responseTimeout = 0;  // seconds, 5-120; 0 becomes 15 at start-up
  int32_t scale = 0;            // 1-100; 0 becomes 100 at start-up
  OptString langType;           // "en-US", "zh-cmn-Hans-CN" or "ja-JP"
  int32_t sampleRate = 0;       // must be 16000
  OptString refText;
  OptString format;     // "mp3", "opus", anything else WAV or raw PCM
  int64_t mode = 0;     // 0-19
  bool online = false;  // true: cloud take
  OptString appId;
  OptString appSecret;
  OptString userId;
  bool phonemes = false;
  OptString comparison;
  bool realtime = false;
  bool enable_fluency_dict = false;
  bool audioUrl = false;
  OptString isProductionEnvironment;  // "YES" or "NO"; unset becomes "YES"
  bool realtime_full = false;
  int32_t mini = 0;
  int32_t pauseInterval = 0;  // 100-1000 ms, else 400
  OptString symbol;
  OptString clientData;
  int32_t maxPrefixSilence = 0;    // 1-30 s, else 0
  int32_t maxSuffixSilence = 0;    // 1-30 s, else 0
  int32_t maxPrefixSilenceMs = 0;  // 1-30000 ms, else 0
  int32_t maxSuffixSilenceMs = 0;  // 1-30000 ms, else 0
  OptString precision;             // "0.1", "0.25", "0.5", "1"; else sent as "0"
  OptJson answerArray;
  OptJson keywordArray;
  OptJson pointsArray;
  OptJson wrongWordArray;
  OptString para;
  OptString question;
  bool binary = false;
  OptJson pronunciation;
  int32_t connti = 0;
  int32_t accent = 0;
  bool initiativeSetAudio = false;  // the host pushes PCM; no capture, no audio session
  bool rhythm = false;
  OptString dict_type;
  OptString dict_input;
  OptJson clause_sign;
};

// Engine kind per language: 1 on the device, 2 cloud, 3 cloud with on-device
// fallback; any other value leaves the language unused.
struct EvaluateLanguage {
  int64_t english = 0;
  int64_t chinese = 0;
  int64_t japanese = 0;
};

// Mode number -> name; outside 0-19 "sentence".
std::string modeName(int64_t mode);

// The request value rules shared by both clients.
int32_t correctedPauseInterval(int32_t v);
int32_t correctedSilence(int32_t v);    // seconds
int32_t correctedSilenceMs(int32_t v);  // milliseconds
std::string sentPrecision(const OptString& p);

// Process-wide values that are not per take.
class CommonParams {
 public:
  static CommonParams& shareParams();
  // Assigns every entry that names a field; other keys are ignored.
  void setParamsWithModel(const nlohmann::json& dict);

  // Fields are read and written by the facade and the clients; the mutex
  // guards the texts, which several threads read during a take.
  std::string i18n() const;
  void setI18n(const std::string& v);
  std::string serverAPI() const;
  void setServerAPI(const std::string& v);
  nlohmann::json paramsDic() const;
  void setParamsDic(const nlohmann::json& v);
  OptString modelVersionEN() const;
  OptString modelVersionCN() const;
  void setModelVersions(const OptString& en, const OptString& cn);

  bool enableWs = false;
  bool phonemes = false;
  bool binary = false;
  bool rhythm = false;
  int32_t connti = 0;
  OptString testServerAPI, comparison, refText, para, question, dict_type, dict_input;
  OptJson answerArray, keywordArray, pointsArray, wrongWordArray, pronunciation, clause_sign;

  static std::string getwsBaseServerUrl();
  static std::string getHttpBaseServerUrl();

 private:
  mutable std::mutex mutex_;
  std::string i18n_;
  std::string serverAPI_;
  nlohmann::json paramsDic_ = nlohmann::json::object();
  OptString modelVersionEN_, modelVersionCN_;
};

}  // namespace sprevian

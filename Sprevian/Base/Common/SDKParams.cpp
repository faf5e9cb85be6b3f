/*
 * Applies the value rules for request settings and holds the process-wide parameter store. A JSON
 * object from the host fills the store entry by entry, and the accessors copy the guarded values
 * in and out under one mutex. The server URLs are put together from the stored server text at each
 * call.
 */
#include "Base/Common/SDKParams.h"

namespace sprevian {

using nlohmann::json;

// The mode is an index into the table, so the order of the names is fixed and the bound 19 must
// move with its length. Modes -1 and 20 both give "sentence", the name of mode 2.
std::string modeName(int64_t mode) {
  static const char* const kNames[] = {"phoneme",       "word",         "sentence",   "chapter",       "qa",
                                       "retell",        "topic",        "wordcheck",  "sentencecheck", "extchoice",
                                       "choice",        "elective",     "poem",       "recite",        "freedom",
                                       "sentence_kids", "chapter_kids", "freedompro", "freedomgec",    "wordspell"};
  if (mode < 0 || mode > 19) return "sentence";
  return kNames[mode];
}

// An outside value is replaced, not clamped: 99 and 1001 both become 400, while 100 and 1000 stay.
int32_t correctedPauseInterval(int32_t v) { return v > 1000 || v < 100 ? 400 : v; }
// Values above the limit also fall to 0: 30 stays 30, but 31 becomes 0.
int32_t correctedSilence(int32_t v) { return v < 1 || v > 30 ? 0 : v; }
int32_t correctedSilenceMs(int32_t v) { return v < 1 || v > 30000 ? 0 : v; }

std::string sentPrecision(const OptString& p) {
  // Compares text, not numbers, so "1" passes but "1.0" yields "0".
  if (p && (*p == "0.1" || *p == "0.25" || *p == "0.5" || *p == "1")) return *p;
  return "0";
}

CommonParams& CommonParams::shareParams() {
  static CommonParams* p = new CommonParams();  // once per process
  return *p;
}

namespace {

// A string is taken without JSON quotes and null unsets the field; other values become their JSON
// text, so 5 gives "5" and true gives "true".
OptString textOf(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return std::nullopt;
  return v.dump();
}

}  // namespace

// Fields whose key is absent keep their value. A typed key with the wrong type is skipped:
// "binary": 1 changes nothing, whereas "enableWs": 1 counts as true.
void CommonParams::setParamsWithModel(const json& dict) {
  if (!dict.is_object()) return;
  for (auto it = dict.begin(); it != dict.end(); ++it) {
    const std::string& k = it.key();
    const json& v = it.value();
    if (k == "i18n" && v.is_string())
      setI18n(v.get<std::string>());
    else if (k == "serverAPI" && v.is_string())
      setServerAPI(v.get<std::string>());
    else if (k == "enableWs" && (v.is_boolean() || v.is_number()))
      enableWs = v.is_boolean() ? v.get<bool>() : v.get<double>() != 0;
    else if (k == "phonemes" && v.is_boolean())
      phonemes = v.get<bool>();
    else if (k == "binary" && v.is_boolean())
      binary = v.get<bool>();
    else if (k == "rhythm" && v.is_boolean())
      rhythm = v.get<bool>();
    else if (k == "connti" && v.is_number())
      connti = v.get<int32_t>();
    else if (k == "testServerAPI")
      testServerAPI = textOf(v);
    else if (k == "comparison")
      comparison = textOf(v);
    else if (k == "refText")
      refText = textOf(v);
    else if (k == "para")
      para = textOf(v);
    else if (k == "question")
      question = textOf(v);
    else if (k == "dict_type")
      dict_type = textOf(v);
    else if (k == "dict_input")
      dict_input = textOf(v);
    else if (k == "answerArray")
      answerArray = v;
    else if (k == "keywordArray")
      keywordArray = v;
    else if (k == "pointsArray")
      pointsArray = v;
    else if (k == "wrongWordArray")
      wrongWordArray = v;
    else if (k == "pronunciation")
      pronunciation = v;
    else if (k == "clause_sign")
      clause_sign = v;
    else if (k == "modelVersionEN" || k == "modelVersionCN") {
      // Locked only in this branch because setI18n and setServerAPI lock the same non-recursive
      // mutex; a lock around the whole loop would deadlock.
      std::lock_guard<std::mutex> lock(mutex_);
      (k == "modelVersionEN" ? modelVersionEN_ : modelVersionCN_) = textOf(v);
    }
  }
}

std::string CommonParams::i18n() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return i18n_;
}
void CommonParams::setI18n(const std::string& v) {
  std::lock_guard<std::mutex> lock(mutex_);
  i18n_ = v;
}
std::string CommonParams::serverAPI() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return serverAPI_;
}
void CommonParams::setServerAPI(const std::string& v) {
  std::lock_guard<std::mutex> lock(mutex_);
  serverAPI_ = v;
}
json CommonParams::paramsDic() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return paramsDic_;
}
void CommonParams::setParamsDic(const json& v) {
  std::lock_guard<std::mutex> lock(mutex_);
  paramsDic_ = v;
}
OptString CommonParams::modelVersionEN() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return modelVersionEN_;
}
OptString CommonParams::modelVersionCN() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return modelVersionCN_;
}
// Replaces both versions under one lock; an unset argument clears its stored version.
void CommonParams::setModelVersions(const OptString& en, const OptString& cn) {
  std::lock_guard<std::mutex> lock(mutex_);
  modelVersionEN_ = en;
  modelVersionCN_ = cn;
}

// The stored text is appended as it stands, so it must not carry a scheme of its own.
std::string CommonParams::getwsBaseServerUrl() { return "wss://" + shareParams().serverAPI(); }
std::string CommonParams::getHttpBaseServerUrl() { return "http://" + shareParams().serverAPI(); }

}  // namespace sprevian

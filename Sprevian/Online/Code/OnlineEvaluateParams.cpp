// The StartEvaluation message of a take, the endpoint table and the
// connection headers.
#include <cmath>
#include <cstdlib>

#include "Base/Tool/CommonTool.h"
#include "Online/Code/OnlineEvaluate.h"

namespace sprevian {

using nlohmann::json;

namespace {

// Endpoint kind per mode: English, Mandarin, Japanese (null: no endpoint).
struct Endpoints {
  const char* en;
  const char* zh;
  // A null cell makes `endpointKind` return none, so the URL gets no endpoint path.
  const char* ja;
};
// The index is the mode number, so rows must stay in mode order, and the size 20 must match the 0
// to 19 bound in `endpointKind`. Mode 15, for example, gives "sentence_kids" for en-US, "sentence"
// for Mandarin and nothing for ja-JP.
constexpr Endpoints kEndpoints[20] = {
    {"phoneme", "phoneme", nullptr},
    {"word", "word", "word"},
    {"sentence", "sentence", "sentence"},
    {"chapter", "chapter", "chapter"},
    {"qa", nullptr, nullptr},
    {"retell", nullptr, nullptr},
    {"topic", nullptr, nullptr},
    {"wordcheck", "wordcheck", nullptr},
    {"sentencecheck", "sentencecheck", nullptr},
    {"extchoice", nullptr, nullptr},
    {"choice", nullptr, nullptr},
    {"elective", "elective", nullptr},
    {nullptr, "poem", nullptr},
    {"recite", "recite", nullptr},
    {"freedom", "freedom", nullptr},
    {"sentence_kids", "sentence", nullptr},
    {"chapter_kids", "chapter", nullptr},
    {"freedompro", nullptr, nullptr},
    {"freedomgec", nullptr, nullptr},
    {"wordspell", nullptr, nullptr},
};

// Members of the read-aloud modes' "params": always, and only for Mandarin.
enum Member : unsigned { kRefText = 1, kComparison = 2, kRealtimeFull = 4, kPhonemes = 8 };
// One group of modes with the same member set. Both masks combine `Member` bits, and `mandarin` is
// added to `always` when the take's tag is the Mandarin one.
struct ReadAloudRow {
  std::initializer_list<int64_t> modes;
  unsigned always;
  unsigned mandarin;
};
// Each mode stands in at most one row. Modes 4, 5, 6, 9 and 10 are absent because `answerMembers`
// fills theirs; mode 11 is served by both, getting "phonemes" here and "answer" there.
const ReadAloudRow kReadAloud[] = {
    {{0, 1, 7, 8, 19}, kRefText, kPhonemes},
    {{2, 15}, kRefText | kComparison | kRealtimeFull, kPhonemes},
    {{3, 13}, kRefText | kPhonemes | kRealtimeFull, 0},
    {{12}, kRefText, kPhonemes | kRealtimeFull},
    {{16}, kRefText | kRealtimeFull, kPhonemes},
    {{11, 14, 17, 18}, kPhonemes, 0},
};

// Reads a loosely typed host value as a flag. Text is judged by its first character after blanks
// and tabs: " yes" and "1" are true, while "no", "0" and an empty text are false. Null, lists and
// objects are false too.
bool flagOf(const json& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0;
  if (v.is_string()) {
    const std::string s = v.get<std::string>();
    const auto at = s.find_first_not_of(" \t");
    return at != std::string::npos && std::string("YyTt123456789").find(s[at]) != std::string::npos;
  }
  return false;
}

// Turns a scalar host value into text: true becomes "1" and the number 3 becomes "3". Null, lists
// and objects give none, so a host key that is present with such a value clears the setting.
OptString textOf(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return std::string(v.get<bool>() ? "1" : "0");
  if (v.is_number()) return v.dump();
  return std::nullopt;
}

// A JSON null becomes an absent list; any other type is kept unchecked, so later users must test
// for an array themselves.
OptJson listOf(const json& v) { return v.is_null() ? OptJson() : OptJson(v); }

bool nonEmptyList(const OptJson& v) { return v && v->is_array() && !v->empty(); }

// Host parameters whose "mode" names this take's mode also set these settings.
void applyHostParams(SDKParams& p, const json& dict, json& params) {
  // The raw host values go in first, unknown keys included. `buildStartEvaluation` later
  // overwrites the keys it sets itself, while a key it does not touch reaches the service as the
  // host gave it.
  for (auto it = dict.begin(); it != dict.end(); ++it) params[it.key()] = it.value();
  if (dict.contains("enable_fluency_dict")) p.enable_fluency_dict = flagOf(dict["enable_fluency_dict"]);
  if (dict.contains("dict_type")) p.dict_type = textOf(dict["dict_type"]);
  if (dict.contains("accent")) {
    const json& a = dict["accent"];
    // Numbers lose their fraction (2.9 becomes 2), text is read up to its first non-digit ("2x"
    // becomes 2), and text without a leading number, or any other type, gives 0.
    p.accent = a.is_number()   ? static_cast<int32_t>(a.get<double>())
               : a.is_string() ? std::atoi(a.get<std::string>().c_str())
                               : 0;
  }
  if (dict.contains("symbol")) p.symbol = textOf(dict["symbol"]);
  if (dict.contains("pronunciation")) p.pronunciation = listOf(dict["pronunciation"]);
  if (dict.contains("comparison")) p.comparison = textOf(dict["comparison"]);
  if (dict.contains("realtime_full")) p.realtime_full = flagOf(dict["realtime_full"]);
  if (dict.contains("rhythm")) p.rhythm = flagOf(dict["rhythm"]);
  if (dict.contains("clause_sign")) p.clause_sign = listOf(dict["clause_sign"]);
}

// The request value rules, written back into the settings.
void correctValues(SDKParams& p) {
  if (p.ratio == 0) p.ratio = 1.0;
  p.maxPrefixSilence = correctedSilence(p.maxPrefixSilence);
  p.maxSuffixSilence = correctedSilence(p.maxSuffixSilence);
  p.maxPrefixSilenceMs = correctedSilenceMs(p.maxPrefixSilenceMs);
  p.maxSuffixSilenceMs = correctedSilenceMs(p.maxSuffixSilenceMs);
  p.pauseInterval = correctedPauseInterval(p.pauseInterval);
}

// The ratio in single precision, rounded to 3 decimals with ties away from
// zero (a float times 1000 is exact in a double).
double sentRatio(double ratio) { return std::round(static_cast<double>(static_cast<float>(ratio)) * 1000.0) / 1000.0; }

json payloadOf(const SDKParams& p) {
  // Any format other than exactly "mp3", an absent one included, is announced as "opus_raw".
  json pl = {{"realtime", p.realtime},
             {"audioUrl", p.audioUrl},
             {"connti", p.connti},
             {"format", p.format.value_or("") == "mp3" ? "mp3" : "opus_raw"},
             {"sampleRate", p.sampleRate},
             {"looseness", p.looseness},
             {"ratio", sentRatio(p.ratio)},
             {"responseTimeout", p.responseTimeout},
             {"connectTimeout", p.connectTimeout},
             {"scale", p.scale},
             {"mini", p.mini},
             {"accent", p.accent},
             {"precision", sentPrecision(p.precision)},
             {"maxPrefixSilence", p.maxPrefixSilence},
             {"maxSuffixSilence", p.maxSuffixSilence},
             {"pauseInterval", p.pauseInterval},
             {"maxPrefixSilenceMs", p.maxPrefixSilenceMs},
             {"maxSuffixSilenceMs", p.maxSuffixSilenceMs}};
  // Absent optional texts are left out of the payload rather than sent as null.
  if (p.langType) pl["langType"] = *p.langType;
  if (p.userId) pl["userId"] = *p.userId;
  if (p.clientData) pl["clientData"] = *p.clientData;
  return pl;
}

// Checks one answer, keyword or wrong-word list; `points` also checks every
// item's "point" (mode 10).
void checkList(const std::string& name, const OptJson& list, bool points, std::vector<ParamFailure>& out) {
  // An absent or null list is reported as missing, a wrong type or an empty array as wrong. Either
  // ends the check, as there are no items to look at.
  if (!list || list->is_null()) return out.push_back({"23121", name + "参数缺失"});
  if (!list->is_array() || list->empty()) return out.push_back({"23122", name + "参数错误"});
  // The loop goes on after a bad item, so one pass collects the failures of the whole list, each
  // with its zero-based position, such as "answer[2].text".
  for (size_t i = 0; i < list->size(); ++i) {
    const json& item = (*list)[i];
    const std::string at = name + "[" + std::to_string(i) + "]";
    // Tested before the members because `contains` is false for a non-object, which would
    // otherwise be reported as a missing "text".
    if (!item.is_object()) {
      out.push_back({"23122", at + "参数类型错误"});
      continue;
    }
    if (!item.contains("text")) {
      out.push_back({"23121", at + ".text参数缺失"});
      continue;
    }
    // Comparing with a JSON string works for an item value of any type without throwing. There is
    // no `continue` here, so an item with an empty "text" can also report its "point".
    if (item["text"] == json("")) out.push_back({"23122", at + ".text参数错误"});
    if (!points) continue;
    if (!item.contains("point")) {
      out.push_back({"23121", at + ".point参数缺失"});
    } else if (item["point"] == json("")) {
      out.push_back({"23122", at + ".point参数错误"});
    }
  }
}

// An absent list leaves `params` untouched, so a value copied from the host parameters under the
// same key stays.
void putList(json& params, const char* key, const OptJson& list) {
  if (list && !list->is_null()) params[key] = *list;
}

void readAloudMembers(const SDKParams& p, json& params) {
  // This is an exact comparison without the fallback of `endpointLanguage`: a take without a
  // language tag does not get the Mandarin-only members.
  const bool zh = p.langType.value_or("") == "zh-cmn-Hans-CN";
  for (const ReadAloudRow& row : kReadAloud) {
    bool listed = false;
    for (int64_t m : row.modes) listed = listed || m == p.mode;
    if (!listed) continue;
    // For mode 2 the fixed bits are 1 + 2 + 4 = 7; Mandarin adds 8 for "phonemes", giving 15. For
    // mode 12 they are 1, and Mandarin raises them to 13.
    const unsigned members = row.always | (zh ? row.mandarin : 0u);
    // Absent texts are skipped, whereas the two flags below are sent whenever their bit is set,
    // also when false.
    if ((members & kRefText) && p.refText) params["refText"] = *p.refText;
    if ((members & kComparison) && p.comparison) params["comparison"] = *p.comparison;
    if (members & kRealtimeFull) params["realtime_full"] = p.realtime_full;
    if (members & kPhonemes) params["phonemes"] = p.phonemes;
  }
}

// Fills the members of the answer modes and checks their required lists. A failure does not stop
// the filling; it is added to `failures`, and the caller decides what to do with the message.
void answerMembers(const SDKParams& p, json& params, std::vector<ParamFailure>& failures) {
  switch (p.mode) {
    case 4: {
      json stem = json::object();
      if (p.para) stem["para"] = *p.para;
      if (p.question) stem["question"] = *p.question;
      // Sent even when both texts are absent, as an empty object. In this mode "answer" is the one
      // list that is checked; "keyword" and "distractor" are optional.
      params["stem"] = stem;
      checkList("answer", p.answerArray, false, failures);
      putList(params, "answer", p.answerArray);
      putList(params, "keyword", p.keywordArray);
      putList(params, "distractor", p.wrongWordArray);
      break;
    }
    case 5:
    case 6:
      checkList("answer", p.answerArray, false, failures);
      putList(params, "answer", p.answerArray);
      putList(params, "point", p.pointsArray);
      break;
    case 9:
      if (p.langType.value_or("") == "en-US") params["binary"] = p.binary;
      checkList("answer", p.answerArray, false, failures);
      checkList("keyword", p.keywordArray, false, failures);
      // Failures name this list "wrongWord", but the message carries it as "distractor".
      checkList("wrongWord", p.wrongWordArray, false, failures);
      putList(params, "answer", p.answerArray);
      putList(params, "keyword", p.keywordArray);
      putList(params, "distractor", p.wrongWordArray);
      break;
    case 10:
      checkList("answer", p.answerArray, true, failures);
      putList(params, "answer", p.answerArray);
      break;
    case 11:
      checkList("answer", p.answerArray, false, failures);
      putList(params, "answer", p.answerArray);
      break;
    default:
      break;
  }
}

}  // namespace

std::optional<std::string> endpointKind(const std::string& lang, int64_t mode) {
  // Guards the table access below, since the mode comes from the take's settings.
  if (mode < 0 || mode > 19) return std::nullopt;
  const Endpoints& e = kEndpoints[mode];
  const char* kind = lang == "en-US" ? e.en : lang == "ja-JP" ? e.ja : e.zh;
  if (kind == nullptr) return std::nullopt;
  return std::string(kind);
}

std::string endpointLanguage(const OptString& langType) {
  const std::string l = langType.value_or("");
  return l == "en-US" || l == "ja-JP" ? l : "zh-cmn-Hans-CN";
}

// The order decides which value wins: host parameters first, then the value corrections, then the
// non-empty process-wide values, and last the members written from the settled settings. As `p` is
// changed in place, a second build from the same settings starts from these results.
StartEvaluation buildStartEvaluation(SDKParams& p, const CommonParams& cp) {
  StartEvaluation out;
  const std::string kind = modeName(p.mode);
  json params = json::object();
  const json dict = cp.paramsDic();
  // `value` throws on anything but an object, hence the test before it. A missing "mode" yields
  // null, which never equals the mode's name, so the host parameters are then ignored.
  if (dict.is_object() && dict.value("mode", json()) == json(kind)) applyHostParams(p, dict, params);
  correctValues(p);
  // Non-empty process-wide values replace the take's settings.
  if (cp.refText && !cp.refText->empty()) p.refText = cp.refText;
  if (cp.comparison && !cp.comparison->empty()) p.comparison = cp.comparison;
  if (cp.para && !cp.para->empty()) p.para = cp.para;
  if (cp.question && !cp.question->empty()) p.question = cp.question;
  if (nonEmptyList(cp.pronunciation)) p.pronunciation = cp.pronunciation;
  if (nonEmptyList(cp.pointsArray)) p.pointsArray = cp.pointsArray;
  if (nonEmptyList(cp.answerArray)) p.answerArray = cp.answerArray;
  if (nonEmptyList(cp.keywordArray)) p.keywordArray = cp.keywordArray;
  if (nonEmptyList(cp.wrongWordArray)) p.wrongWordArray = cp.wrongWordArray;
  // From here on the settled settings replace the raw host copies. A host "symbol" of false was
  // stored as the text "0" and goes out as the number 0; an absent symbol goes out as 1.
  params["symbol"] = p.symbol.value_or("") == "0" ? 0 : 1;
  params["mode"] = kind;
  params["rhythm"] = p.rhythm;
  if (p.dict_type) params["dict_type"] = *p.dict_type;
  if (p.dict_input) params["dict_input"] = *p.dict_input;
  putList(params, "clause_sign", p.clause_sign);
  params["enable_fluency_dict"] = p.enable_fluency_dict;
  readAloudMembers(p, params);
  answerMembers(p, params, out.failures);
  putList(params, "pronunciation", p.pronunciation);
  json payload = payloadOf(p);
  payload["params"] = params;
  // In the JSON library a braced list of pairs that start with a string becomes an object, so
  // these braces give objects, not arrays.
  out.message = {{"header", {{"namespace", "SpeechEvaluator"}, {"name", "StartEvaluation"}}}, {"payload", payload}};
  return out;
}

// Builds the message and reports its list failures. The message is returned even when checks
// failed, so a caller must look at `isParamsError_`, which each call sets anew, before using it.
json OnlineEvaluation::getEvaluateParams() {
  std::shared_ptr<SDKParams> p;
  {
    // Held just to copy the pointer. The listener calls below run without the lock, so a listener
    // may call back into the client without a deadlock on this mutex.
    std::lock_guard<std::mutex> lock(mutex_);
    p = sdkParams_;
  }
  if (!p) {
    isParamsError_ = true;  // nothing to build from
    return json::object();
  }
  const StartEvaluation built = buildStartEvaluation(*p, CommonParams::shareParams());
  isParamsError_ = !built.failures.empty();
  const std::string kind = modeName(p->mode);
  for (const ParamFailure& f : built.failures) {
    // Each failure is logged before the listener hears of it, in the order found, and without a
    // task id.
    recordLine(std::nullopt, kind, f.code, f.msg);
    tell([&](EvalListener& l) { l.onError(f.code, f.msg, std::nullopt); });
  }
  return built.message;
}

std::map<std::string, std::string> OnlineEvaluation::getWebServerHeaderParaWithToken(const std::string& token) {
  std::string idfv;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    idfv = idfv_;
  }
  return {{"Authorization", "Bearer " + token},
          {"sdk", "ios"},
          {"version", kKitVersion},
          {"os", "iOS"},
          {"deviceId", idfv}};
}

std::string OnlineEvaluation::getWebServerUrl(const std::string& lang) {
  std::shared_ptr<SDKParams> p;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    p = sdkParams_;
  }
  const CommonParams& cp = CommonParams::shareParams();
  // `enableWs` selects the unencrypted scheme; otherwise the connection uses TLS.
  std::string url = (cp.enableWs ? "ws://" : "wss://") + cp.serverAPI();
  const std::string tag = endpointLanguage(lang);
  const auto kind = p ? endpointKind(tag, p->mode) : std::nullopt;
  // Mode 2 with "en-US" appends "/pev/en-US/sentence/v2/ws". Without settings, or when the
  // language has no endpoint for the mode, the URL ends after the server part.
  if (kind) url += "/pev/" + tag + "/" + *kind + "/v2/ws";
  return url;
}

}  // namespace sprevian

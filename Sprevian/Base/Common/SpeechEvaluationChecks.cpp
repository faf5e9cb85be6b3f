// Checks run before a take starts and at start-up.
#include <filesystem>

#include "Base/Common/SpeechEvaluation.h"
#include "Base/Tool/CommonTool.h"
#include "Platform/Platform.h"
#include "Platform/Store.h"

namespace sprevian {

namespace {

// Number of UTF-16 code units of a UTF-8 text.
size_t utf16Length(const std::string& s) {
  // Continuation bytes add nothing, so the count rests on lead bytes alone. The text "a中😀" has 1 +
  // 3 + 4 = 8 bytes and gives 1 + 1 + 2 = 4 units.
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    n += c >= 0xF0 ? 2 : 1;            // four-byte sequences are surrogate pairs
  }
  return n;
}

// One repairable parameter. Lambdas without captures convert to these plain function pointers, so
// the table carries no state. The value that fix sets must pass wrong, or the warning would come
// back at the next check.
struct RangeStep {
  const char* name;
  bool (*wrong)(const SDKParams&);
  void (*fix)(SDKParams&);
};

// Steps 4 to 8: a wrong value is replaced by its default and warned about.
const RangeStep kRangeSteps[] = {
    {"looseness", [](const SDKParams& p) { return p.looseness < 0 || p.looseness > 9; },
     [](SDKParams& p) { p.looseness = 4; }},
    {"connectTimeout", [](const SDKParams& p) { return p.connectTimeout < 5 || p.connectTimeout > 60; },
     [](SDKParams& p) { p.connectTimeout = 15; }},
    {"responseTimeout", [](const SDKParams& p) { return p.responseTimeout < 5 || p.responseTimeout > 120; },
     [](SDKParams& p) { p.responseTimeout = 15; }},
    {"scale", [](const SDKParams& p) { return p.scale < 1 || p.scale > 100; }, [](SDKParams& p) { p.scale = 100; }},
    {"ratio", [](const SDKParams& p) { return p.ratio < 0.8 || p.ratio > 1.5; }, [](SDKParams& p) { p.ratio = 1.0; }},
};

}  // namespace

// Tests presence, not content. appId comes first, so when both are absent the result names appId
// alone. setInitSDK ends the start-up on a code other than kSuccess.
ErrCodes SpeechEvaluation::checkAppIdAppSecret() {
  auto p = getInitSDKParams();
  if (!p || !p->appId) return ErrCodes{std::string("23121"), std::string("appId缺失")};
  if (!p->appSecret) return ErrCodes{std::string("23121"), std::string("appSecret缺失")};
  return ErrCodes{std::string(code::kSuccess), std::string("参数正常")};
}

// One of the two start flags is enough to pass. A take that is still recording is cancelled first,
// so the new take doesn't run into it.
bool SpeechEvaluation::commonCheck() {
  if (sdkInitState_.load() || onlineSDKInitState_.load()) {
    if (recording_.load()) cancelNow();
    return true;
  }
  const std::string task = currentTaskId();
  tell([&](EvalListener& l) {
    l.onError(code::kNotInitialised, std::string(code::kNotInitialisedMsg), task.empty() ? OptString() : task);
  });
  return false;
}

// Language, sample rate and mode end the check at the first wrong value, while the kRangeSteps
// values are repaired through the params pointer and the check goes on. The model and text checks
// further down apply to on-device takes.
bool SpeechEvaluation::checkBasicParameters(bool online) {
  auto params = getInitSDKParams();
  if (!params) return false;
  SDKParams& p = *params;
  const bool zh = CommonParams::shareParams().i18n() == "zh";
  // Cloud codes start with 231 and on-device codes with 232; the last digit is 1 for missing and 2
  // for wrong.
  const std::string wrong = online ? "23122" : "23222";
  const std::string missing = online ? "23121" : "23221";
  auto text = [zh](const std::string& name, bool isMissing) {
    return name +
           (zh ? (isMissing ? "参数缺失" : "参数错误") : (isMissing ? " parameter missing" : " parameter error"));
  };
  // An absent langType becomes an empty string and is therefore reported as wrong, not as missing.
  const std::string lang = p.langType.value_or("");
  if (lang != "en-US" && lang != "zh-cmn-Hans-CN" && lang != "ja-JP") {
    tell([&](EvalListener& l) { l.onError(wrong, text("langType", false), std::nullopt); });
    return false;
  }
  // Zero counts as not set: online, 0 gives 23121 and 8000 gives 23122.
  if (p.sampleRate != 16000) {
    const bool isMissing = p.sampleRate == 0;
    tell([&](EvalListener& l) { l.onError(isMissing ? missing : wrong, text("sampleRate", isMissing), std::nullopt); });
    return false;
  }
  if (p.mode < 0 || p.mode > 19) {
    tell([&](EvalListener& l) { l.onError(wrong, text("mode", false), std::nullopt); });
    return false;
  }
  // With looseness 12 and ratio 0.5 the take goes on with 4 and 1.0, after two warnings.
  for (const RangeStep& step : kRangeSteps) {
    if (!step.wrong(p)) continue;
    step.fix(p);
    tell([&](EvalListener& l) { l.onWarning(wrong, text(step.name, false), std::nullopt); });
  }
  if (online) return true;
  const std::string i18n = CommonParams::shareParams().i18n();
  const std::string task = currentTaskId();
  // Returns false in each case, so a check can report and leave in one statement. The log argument
  // decides whether the refusal also goes to the record log.
  auto refuse = [&](const std::string& code, bool log) {
    const OptString msg = ErrorCodes::message(code, i18n);
    if (log) {
      CommonTool::toRecordLog(task, std::string("other"), "error", std::nullopt, std::nullopt, std::nullopt,
                              std::nullopt, code, msg, false, params);
    }
    tell([&](EvalListener& l) { l.onError(code, msg, task); });
    return false;
  };
  // Copied under the lock, so that mutex_ is free again when refuse calls the listener.
  EvaluateLanguage kinds;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    kinds = type_;
  }
  // The value 2 asks for cloud scoring alone, as initOnlineEvaluation shows, so no model was
  // loaded for it.
  if ((lang == "en-US" ? kinds.english : kinds.chinese) == 2) return refuse("12103", true);
  const int64_t m = p.mode;
  // These modes need a reference text. Its limit counts UTF-16 units, so an emoji outside the
  // basic plane uses up two.
  if (m == 0 || m == 1 || m == 2 || m == 3 || m == 7 || m == 8) {
    if (!p.refText || p.refText->empty()) return refuse("23223", false);
    if (utf16Length(*p.refText) > static_cast<size_t>(CommonTool::getMaxChar(m, lang))) return refuse("23224", false);
  }
  std::error_code ec;
  const std::string modelLang = lang == "en-US" ? "en-US" : "zh-cmn-Hans-CN";
  // The overload with an error code doesn't throw; a failed lookup reads as a missing model and
  // refuses with 12150.
  if (!std::filesystem::exists(homePath("/Documents/model/pev/" + modelLang + "/config"), ec))
    return refuse("12150", true);
  // The stored flag must say the last load succeeded (a stored false refuses).
  const char* flag = lang == "en-US"            ? "initModelSuccessed_en"
                     : lang == "zh-cmn-Hans-CN" ? "initModelSuccessed_zh"
                                                : nullptr;
  // loadModel writes this flag. The comparison is with a JSON true, so a value of another type
  // refuses as well.
  if (flag != nullptr && userDefaults().get(flag) != nlohmann::json(true)) return refuse("12103", true);
  return true;
}

}  // namespace sprevian

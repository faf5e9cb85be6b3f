// HTTP fallback: the recording of a cloud take whose connection failed goes
// to the service in one multipart request; its payload comes back as a
// cloud result.
#include <filesystem>
#include <fstream>

#include "Base/Common/SpeechEvaluation.h"
#include "Base/Tool/CommonTool.h"
#include "Base/Tool/HttpClient.h"
#include "Base/Tool/ServiceJson.h"
#include "Platform/Platform.h"
#include "Platform/ProcessExit.h"
#include "Platform/Store.h"

namespace sprevian {

namespace fs = std::filesystem;
using nlohmann::json;

// The upload runs on a thread of HttpClient, so this returns before the outcome is known; it
// reaches the listener from the completion below. Without parameters or an online client nothing
// is sent and the listener hears nothing.
void SpeechEvaluation::endSpeechEvaluationWithHTTP(const std::string& wavPath, const std::string& fileName) {
  if (processExiting()) return;
  auto p = getInitSDKParams();
  auto online = onlineClient();
  if (!p || !online) return;
  HttpRequest r;
  r.timeout = uploadTimeout(p->responseTimeout);
  r.maxReplyBytes = http::replyLimits().fallbackUpload;
  // The parameters must be set first, because the form fields come from the message the client
  // builds from them.
  online->setEvaluateParams(p);
  const json message = online->getEvaluateParams();
  const json payload = message.is_object() ? message.value("payload", json::object()) : json::object();
  for (auto it = payload.begin(); it != payload.end(); ++it) {
    // The payload's own format is dropped, as the file sent is a WAV and the field must appear
    // once.
    if (it.key() == "format") continue;
    const json& v = it.value();
    // Plain strings go out raw, because dump() would put quotes around them: a value wav stays
    // wav, while the number 5 becomes the text 5. The params object is written as JSON indented by
    // 2.
    r.fields.emplace_back(it.key(), it.key() == "params" ? v.dump(2) : v.is_string() ? v.get<std::string>() : v.dump());
  }
  r.fields.emplace_back("format", "wav");
  const std::string lang = p->langType.value_or("");
  const json rec = secretStore().get(tokenKeyFor(lang));
  const std::string token =
      rec.is_object() && rec.value("token", json()).is_string() ? rec["token"].get<std::string>() : "";
  for (const auto& [k, v] : online->getWebServerHeaderParaWithToken(token)) r.headers.emplace_back(k, v);
  r.url = "https://" + CommonParams::shareParams().serverAPI() + "/pev/" + lang + "/" + modeName(p->mode) + "/v2/api";
  std::error_code ec;
  std::ifstream in(wavPath, std::ios::binary);
  Bytes audio;
  if (in) {
    audio.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } else if (!wavPath.empty() && !fs::exists(wavPath, ec)) {
    std::ofstream(wavPath, std::ios::binary);
  }
  r.file = HttpFilePart{"audioFile", fileName + ".wav", "audio/mpeg", std::move(audio)};
  // A weak pointer lets the object die while the request runs; the completion then does nothing.
  // The parameters are held strongly, as the log entry needs them.
  std::weak_ptr<SpeechEvaluation> self = weak_from_this();
  HttpClient::shared().post(std::move(r), [self, wavPath, p](const HttpResponse& resp) {
    auto s = self.lock();
    if (!s) return;
    std::error_code e;
    const bool keep = s->userSaveAudio_.load();
    // kOk means only that the transfer ended, whatever the HTTP status, so the body is still
    // checked for a payload.
    if (resp.error == http::kOk) {
      const json body = parseServiceJson(resp.body);
      if (body.is_object() && body.contains("payload")) {
        const std::string text = body["payload"].dump();
        s->tell([&](EvalListener& l) { l.onResult(text, true); });
        if (!keep) fs::remove(wavPath, e);
      }
      return;
    }
    if (!keep) fs::remove(wavPath, e);
    // A cancelled request is no failure to report: the recording is removed under the same rule,
    // but neither log nor listener hears of it.
    if (resp.error == http::kCancelled) return;
    const Reachability r = platform().reachability();
    const std::string code = uploadErrorCode(resp.error, r == Reachability::kCellular || r == Reachability::kWiFi);
    CommonTool::toRecordLog(std::nullopt, std::string("other"), "error", std::nullopt, std::nullopt, std::nullopt,
                            std::nullopt, code, ErrorCodes::zh(code), true, p);
    s->tell([&](EvalListener& l) { l.onError(code, ErrorCodes::zh(code), std::nullopt); });
  });
}

// Never less than 60 seconds: 30 gives 60, 90 stays 90.
double SpeechEvaluation::uploadTimeout(int32_t responseTimeout) { return responseTimeout >= 61 ? responseTimeout : 60; }

// A timeout gives 23112 even when offline; another failure gives 23112 with a network and 13011
// without.
std::string SpeechEvaluation::uploadErrorCode(int error, bool reachable) {
  if (error == http::kTimedOut) return "23112";
  return reachable ? "23112" : "13011";
}

// Cancels what is registered in the shared client, not just the uploads of this object.
void SpeechEvaluation::cancelRequest() {
  if (processExiting()) return;
  if (HttpClient::shared().hasTasks()) HttpClient::shared().cancelAll();
}

}  // namespace sprevian

// Text from the evaluation service and the host: service messages (one per
// line, in order, through the cloud client's reply handling; one nested
// thousands of levels deep once overflowed the stack copying its payload), the token
// endpoint's reply with its claims, Base64 claims, and host parameters and
// lists through the StartEvaluation builder. Every path returns normally and
// never reads or writes outside its buffers.
#include <cstdint>
#include <string>
#include <vector>

#include "Base/Tool/HttpClient.h"
#include "Base/Tool/ServiceJson.h"
#include "Online/Code/CloudLoop.h"
#include "Online/Code/OnlineEvaluate.h"
#include "Platform/Platform.h"
#include "testkit/fuzz_support.h"

namespace {

using namespace sprevian;

// The kit writes its record logs into the scratch folder; hosts point
// nowhere, so nothing leaves the machine.
void setUp() {
  static const bool done = [] {
    PlatformSettings s;
    s.home = pev::fuzzing::scratch_path("home");
    s.production_host = "127.0.0.1:9";
    s.test_host = "127.0.0.1:9";
    setPlatform(s);
    CommonParams::shareParams().setServerAPI("127.0.0.1:9");
    return true;
  }();
  (void)done;
}

void replies(const std::string& text) {
  auto client = std::make_shared<OnlineEvaluation>();
  size_t at = 0;
  while (at <= text.size()) {
    const size_t end = std::min(text.find('\n', at), text.size());
    client->webSocketManagerDidReceiveMessageWithString(text.substr(at, end - at));
    at = end + 1;
  }
  client->deinitOnlineEvaluate();
}

void startMessage(const std::string& text) {
  // Host parameters come as a value the host built; read from text here
  // under the same depth bound as service replies.
  const nlohmann::json j = parseServiceJson(text);
  if (!j.is_object()) return;
  SDKParams p;
  p.mode = j.value("mode", nlohmann::json()).is_number_integer() ? j["mode"].get<int64_t>() % 25 : 4;
  p.langType = "en-US";
  for (const char* k : {"answer", "keyword", "wrongWord", "point"}) {
    if (!j.contains(k)) continue;
    OptJson& list = std::string(k) == "answer"    ? p.answerArray
                    : std::string(k) == "keyword" ? p.keywordArray
                    : std::string(k) == "point"   ? p.pointsArray
                                                  : p.wrongWordArray;
    list = j[k];
  }
  CommonParams& cp = CommonParams::shareParams();
  cp.setParamsDic(j);
  const StartEvaluation built = buildStartEvaluation(p, cp);
  if (!built.message.contains("payload")) __builtin_trap();
  cp.setParamsDic(nlohmann::json::object());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 14)) return 0;
  setUp();
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (const auto decoded = base64DecodeString(text)) {
    if (decoded->size() > (text.size() + 3) / 4 * 3) __builtin_trap();
  }
  const TokenReply token = parseTokenReply(text);
  if (!token.json && token.tokenReadable) __builtin_trap();
  if (token.languages.size() > 3) __builtin_trap();
  replies(text);
  startMessage(text);
  CloudLoop::shared().drain();
  HttpClient::shared().waitIdle();  // record-log lines of chosen codes are sent
  return 0;
}

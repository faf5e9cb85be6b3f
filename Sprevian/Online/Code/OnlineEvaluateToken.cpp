// Token request: a signed POST to the service's authentication endpoint; the
// reply's token record is kept per language in the secret store, for every
// language its claims name.
#include <cctype>
#include <cstdint>

#include "Base/Tool/CommonTool.h"
#include "Base/Tool/HttpClient.h"
#include "Base/Tool/ServiceJson.h"
#include "Online/Code/OnlineEvaluate.h"
#include "Platform/Platform.h"
#include "Platform/Store.h"

namespace sprevian {

using nlohmann::json;

namespace {

// A reply's claims are searched for exactly these names, so a token for another language is not
// stored until its name is added here.
constexpr const char* kKnownLanguages[] = {"en-US", "zh-cmn-Hans-CN", "ja-JP"};
constexpr int kRetryTicks = 30;    // a background request that failed is sent again after this
constexpr int kTimeoutTicks = 20;  // time-out of one token request
constexpr int kFirstAttempts = 2;  // first-mode failures retried before giving up with 11010

// Takes the standard and the URL-safe alphabet alike, so '+' and '-' both give 62. For '=' it
// returns -1, which is why the decoder handles padding before calling it.
int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+' || c == '-') return 62;
  if (c == '/' || c == '_') return 63;
  return -1;
}

// The lead byte gives the number n of continuation bytes and the top bits of the code point; each
// continuation byte then adds six bits. For E4 BD A0, n is 2 and cp goes 0x4, 0x13D, 0x4F60. Empty
// input is valid.
bool validUtf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t n;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      cp = c & 0x07;
    } else {
      // A continuation byte with no lead (80 to BF), or a byte from F8 up, cannot start a
      // sequence.
      return false;
    }
    if (i + n >= s.size()) return false;  // the sequence runs past the end
    for (size_t k = 1; k <= n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Indexed by n, the smallest code point that needs that length. C0 AF decodes to 0x2F, below
    // 0x80, so this overlong form is refused, as are surrogates and values past 0x10FFFF.
    static const uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

// Lets the service send a code as a string or as an integer: 200 and "200" both give "200". Null,
// booleans, fractions and containers count as absent.
OptString textOf(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer() || v.is_number_unsigned()) return v.dump();
  return std::nullopt;
}

// A bearer token goes into a request header: only visible ASCII is accepted.
bool visibleAscii(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s) {
    // Bytes from 0x80 up fail whether char is signed or not: they are either negative or at least
    // 0x7F.
    if (c <= 0x20 || c >= 0x7F) return false;
  }
  return true;
}

// Percent-encodes everything but unreserved characters, so an application
// id stays one path segment.
std::string pathSegment(const std::string& s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  // Dots are unreserved and pass the loop, but a segment of just "." or ".." would be resolved as
  // a relative path step and change the URL's path.
  if (out == "." || out == "..") out = out == "." ? "%2E" : "%2E%2E";
  return out;
}

}  // namespace

// Missing padding is added first, as token segments usually come without it: "YWI" becomes "YWI="
// and gives "ab". A length of 4k+1 would need three pads, and the check on k below refuses that.
std::optional<std::string> base64DecodeString(const std::string& text) {
  std::string padded = text;
  while (padded.size() % 4 != 0) padded.push_back('=');
  std::string out;
  out.reserve(padded.size() / 4 * 3);
  for (size_t i = 0; i < padded.size(); i += 4) {
    int v[4];
    int pads = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = padded[i + static_cast<size_t>(k)];
      if (c == '=') {
        // Padding only closes the text, and at most two of it.
        if (i + 4 != padded.size() || k < 2) return std::nullopt;
        v[k] = 0;
        ++pads;
        continue;
      }
      if (pads > 0) return std::nullopt;
      v[k] = sextet(c);
      if (v[k] < 0) return std::nullopt;
    }
    // Four sextets make 24 bits, hence three bytes; each pad takes one byte off the end.
    const uint32_t triple = (static_cast<uint32_t>(v[0]) << 18) | (static_cast<uint32_t>(v[1]) << 12) |
                            (static_cast<uint32_t>(v[2]) << 6) | static_cast<uint32_t>(v[3]);
    out.push_back(static_cast<char>((triple >> 16) & 0xFF));
    if (pads < 2) out.push_back(static_cast<char>((triple >> 8) & 0xFF));
    if (pads < 1) out.push_back(static_cast<char>(triple & 0xFF));
  }
  if (!validUtf8(out)) return std::nullopt;
  return out;
}

// Fills the reply step by step and returns at the first part that does not fit, so whatever was
// read before stays usable. An error reply without data still carries its status and message, with
// tokenReadable false.
TokenReply parseTokenReply(const std::string& body) {
  TokenReply r;
  const json j = parseServiceJson(body);
  if (!j.is_object()) return r;
  r.json = true;
  r.status = textOf(j.value("status", json()));
  r.message = textOf(j.value("message", json()));
  r.data = j.value("data", json());
  if (!r.data.is_object()) return r;
  const json token = r.data.value("token", json());
  if (!token.is_string() || !visibleAscii(token.get<std::string>())) return r;
  const std::string t = token.get<std::string>();
  const auto first = t.find('.');
  if (first == std::string::npos) return r;
  const auto second = t.find('.', first + 1);
  // The claims are the text between the first two dots. In "h.p.s" the dots are at 1 and 3, so
  // substr(2, 1) gives "p"; without a second dot the rest of the token is taken.
  const auto text = base64DecodeString(t.substr(first + 1, second == std::string::npos ? second : second - first - 1));
  if (!text) return r;
  const json claims = parseServiceJson(*text);
  if (!claims.is_object()) return r;
  r.tokenReadable = true;
  for (const char* lang : kKnownLanguages) {
    if (claims.contains(lang)) r.languages.emplace_back(lang);
  }
  return r;
}

namespace {

// Copied whole into each retry, which therefore repeats the same credentials but is signed again
// with a new timestamp. The flag first selects how a transport failure is handled.
struct TokenRequest {
  std::string appId, appSecret;
  bool first = false;
  ListenerRef listener;
};

using TokenStatePtr = std::shared_ptr<OnlineEvaluation::TokenState>;

// Declared ahead because the failure handler below sends the request again, while the sender calls
// that handler.
void sendTokenRequest(const TokenStatePtr& st, const TokenRequest& req, std::shared_ptr<ErrCodes> record,
                      TokenBlock done);

std::shared_ptr<SDKParams> paramsOf(const TokenStatePtr& st) {
  std::lock_guard<std::mutex> lock(st->mutex);
  return st->params;
}

void tokenRecordLog(const TokenStatePtr& st, const std::string& code, const OptString& msg) {
  CommonTool::toRecordLog(std::nullopt, std::string("other"), "error", std::nullopt, std::nullopt, std::nullopt,
                          std::nullopt, code, msg, true, paramsOf(st));
}

// A request that got no reply: no network, a first-mode retry (or 11010),
// or a background retry after 30 ticks.
void tokenTransportFailure(const TokenStatePtr& st, const TokenRequest& req, ErrCodes& record, int error) {
  // Having no network is the one outcome told to the listener, and it ends the request without a
  // retry.
  if (error == http::kNotConnected) {
    record = ErrCodes{std::string("13011"), ErrorCodes::zh("13011")};
    tokenRecordLog(st, "13011", record.getMsg);
    if (auto l = req.listener.lock()) l->onError("13011", record.getMsg, std::nullopt);
    return;
  }
  if (req.first) {
    // The counter lives in the shared state, not in the request. Starting from 0, failures 1 and 2
    // send again at once and failure 3 records 11010.
    if (++st->num > kFirstAttempts) {
      record = ErrCodes{std::string("11010"), ErrorCodes::zh("11010")};
      tokenRecordLog(st, "11010", record.getMsg);
      return;
    }
    // A retry gets a fresh record and no completion: the caller's completion runs once, for the
    // first attempt, and a later success shows only in the secret store.
    sendTokenRequest(st, req, std::make_shared<ErrCodes>(), nullptr);
    return;
  }
  // Held weakly so that a waiting retry does not keep the state alive; once the state is gone, the
  // chain of retries ends.
  std::weak_ptr<OnlineEvaluation::TokenState> weak = st;
  CloudLoop::shared().after(kRetryTicks * st->tick, [weak, req] {
    if (auto s = weak.lock()) sendTokenRequest(s, req, std::make_shared<ErrCodes>(), nullptr);
  });
}

// Copies the reply's code and message into the record before anything else, so a body that is not
// JSON leaves both unset.
void tokenReply(const TokenStatePtr& st, const std::string& body, ErrCodes& record, const TokenBlock& done) {
  const TokenReply reply = parseTokenReply(body);
  record.getCode = reply.status;
  record.getMsg = reply.message;
  if (reply.status.value_or("") == code::kSuccess && reply.message.value_or("") == code::kSuccessMsg) {
    if (!reply.tokenReadable || reply.languages.empty()) {
      // A token whose claims name no language it can serve is a token error.
      record = ErrCodes{std::string("11008"), ErrorCodes::zh("11008")};
      tokenRecordLog(st, "11008", record.getMsg);
    } else {
      // The whole data object is stored, not just the token string, and the same object goes under
      // the key of each language named.
      for (const std::string& lang : reply.languages) secretStore().set(tokenKeyFor(lang), reply.data);
    }
    if (done) done(record);
    return;
  }
  if (done) done(record);
  const std::string status = reply.status.value_or("");
  // For these codes the log takes the built-in text, while the record keeps the service's own
  // message.
  const bool known =
      status == "11011" || status == "11012" || status == "11013" || status == "11014" || status == "11015";
  tokenRecordLog(st, status, known ? ErrorCodes::zh(status) : reply.message);
}

void sendTokenRequest(const TokenStatePtr& st, const TokenRequest& req, std::shared_ptr<ErrCodes> record,
                      TokenBlock done) {
  // Keeps the low 32 bits, so 2147483648 would become -2147483648. The signature and the body both
  // use this one value and must not differ.
  const auto timestamp = static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(platform().now())));
  const std::string ts = std::to_string(timestamp);
  const json body = {{"timestamp", timestamp},
                     {"signature", CommonTool::HmacSha1(req.appSecret, "appId=" + req.appId + "&timestamp=" + ts)},
                     {"sdk", "ios"},
                     {"i18n", CommonParams::shareParams().i18n()}};
  HttpRequest r;
  r.url = OnlineEvaluation::tokenUrl(req.appId);
  r.headers = {{"Content-Type", "application/json"}};
  r.body = body.dump(2);
  r.timeout = kTimeoutTicks * st->tick;
  r.maxReplyBytes = http::replyLimits().token;
  // The callback holds the state and the record strongly, so both outlive the object that started
  // the request.
  HttpClient::shared().post(std::move(r), [st, req, record, done](const HttpResponse& resp) {
    if (resp.error == http::kReplyTooLarge) {
      // No token reply is that long: like a reply that is not JSON, the
      // completion runs with an unset code, and no retry follows.
      if (done) done(*record);
      return;
    }
    // An empty body counts as no reply even when the transfer succeeded, and takes the same retry
    // path.
    if (resp.error != http::kOk || resp.body.empty()) {
      tokenTransportFailure(st, req, *record, resp.error);
      if (done) done(*record);
      return;
    }
    tokenReply(st, resp.body, *record, done);
  });
}

}  // namespace

// A configured server address wins over the environment setting, and only then can enableWs select
// plain http. Without one, only the stored string "NO" selects the test host; a missing value or a
// boolean false means production.
std::string OnlineEvaluation::tokenUrl(const std::string& appId) {
  const CommonParams& cp = CommonParams::shareParams();
  const std::string api = cp.serverAPI();
  std::string base;
  if (!api.empty()) {
    base = (cp.enableWs ? "http://" : "https://") + api;
  } else {
    const json env = userDefaults().get("isProductionEnvironment");
    const bool test = env.is_string() && env.get<std::string>() == "NO";
    base = "https://" + (test ? platform().settings().test_host : platform().settings().production_host);
  }
  return base + "/auth/v2/createToken/" + pathSegment(appId);
}

// Returns at once with a record that is still unset; the reply callback fills it later, so read it
// from the completion. A missing id or secret is sent as an empty string.
std::shared_ptr<ErrCodes> OnlineEvaluation::createToken(const OptString& appId, const OptString& appSecret,
                                                        const EvaluateLanguage& type, ListenerRef listener,
                                                        bool isFirst, TokenBlock done) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    type_ = type;
    evalListener_ = listener;
  }
  {
    std::lock_guard<std::mutex> lock(tokenState_->mutex);
    // Lock order is the token state's mutex first, then mutex_. Code that needs both must keep
    // this order, or two threads can deadlock.
    std::lock_guard<std::mutex> own(mutex_);
    tokenState_->params = sdkParams_;
  }
  auto record = std::make_shared<ErrCodes>();
  sendTokenRequest(tokenState_, TokenRequest{appId.value_or(""), appSecret.value_or(""), isFirst, listener}, record,
                   std::move(done));
  return record;
}

// A token request whose outcome nobody waits for (first mode off).
void OnlineEvaluation::requestTokenInBackground() {
  std::shared_ptr<SDKParams> p;
  ListenerRef l;
  EvaluateLanguage t;
  {
    // Copied out under the lock and used after it is released, since createToken locks the same
    // non-recursive mutex.
    std::lock_guard<std::mutex> lock(mutex_);
    p = sdkParams_;
    l = evalListener_;
    t = type_;
  }
  if (!p) return;
  createToken(p->appId, p->appSecret, t, l, false, nullptr);
}

// Counts first-mode transport failures other than a missing network.
int OnlineEvaluation::failedFirstAttempts() const { return tokenState_->num.load(); }

}  // namespace sprevian

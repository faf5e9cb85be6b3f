/*
 * Builds the replies of a fake cloud service from plain values and JSON settings, with no sockets
 * and nothing remembered between calls. tokenReply checks a request against hmacSha1Base64 and
 * answers with a three-part token put together by base64Encode. sessionMessage gives the JSON of
 * one message of an evaluation session, and checkUpgrade decides whether a WebSocket request may
 * open one. Refusals come back as values, so sending them is up to the caller.
 */
#include "service_cloud.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <chrono>
#include <cstdlib>
#include <regex>

namespace sprevian {
namespace testing {

using nlohmann::json;

std::string base64Encode(const std::string& bytes, bool urlSafe, bool padded) {
  const char* table = urlSafe ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
                              : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The casts to uint8_t keep bytes of 0x80 and above from being sign-extended over their
    // neighbours' bits.
    const uint32_t v = (static_cast<uint8_t>(bytes[i]) << 16) | (static_cast<uint8_t>(bytes[i + 1]) << 8) |
                       static_cast<uint8_t>(bytes[i + 2]);
    for (int k = 3; k >= 0; --k) out.push_back(table[(v >> (6 * k)) & 63]);
  }
  // One leftover byte gives two characters, two give three, and padding fills the group to four: a
  // 4-byte input becomes 4 + 2 characters and "==".
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    out.push_back(table[(v >> 18) & 63]);
    out.push_back(table[(v >> 12) & 63]);
    if (rest == 2) out.push_back(table[(v >> 6) & 63]);
    if (padded) out.append(rest == 1 ? "==" : "=");
  }
  return out;
}

std::string hmacSha1Base64(const std::string& key, const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), digest, &n);
  // SHA-1 gives 20 bytes, so the text has 28 characters: 24 for six whole groups, three for the
  // last two bytes and one "=".
  return base64Encode(std::string(reinterpret_cast<char*>(digest), n), false, true);
}

std::string fnv1a(const std::string& bytes) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ull;
  }
  // Room for 16 digits and the terminating zero; small values get leading zeros, so the width is
  // fixed.
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return buf;
}

json tokenReply(const json& spec, const std::string& appId, const std::string& body) {
  // Text that does not parse gives a discarded value instead of an exception; both fields then
  // stay null and the answer is 11011.
  const json request = json::parse(body, nullptr, false);
  const double wall = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  // A scripted "now" replaces the clock for the window check and the expiry alike: 1000 with
  // "expire_in" 7200 gives expireTime 8200.
  const double now = spec.value("now", wall);
  const json ts = request.is_object() ? request.value("timestamp", json()) : json();
  const json sig = request.is_object() ? request.value("signature", json()) : json();
  // The time stamp must be a JSON integer, since its digits are part of the signed text. The
  // signature is checked first, so a request that is both wrongly signed and late gets 11011.
  if (!ts.is_number_integer() || !sig.is_string() ||
      sig.get<std::string>() !=
          hmacSha1Base64(spec.value("secret", std::string("secret-1")), "appId=" + appId + "&timestamp=" + ts.dump())) {
    return json{{"status", "11011"}, {"message", "signature error"}};
  }
  if (std::abs(now - ts.get<double>()) > spec.value("window", 300.0)) {
    return json{{"status", "11015"}, {"message", "illegal time"}};
  }
  const bool url = spec.value("alphabet", std::string("std")) == "url";
  const bool padded = spec.value("padded", true);
  const std::string head = spec.value("token_head", std::string("{\"alg\":\"HS256\"}"));
  const std::string claims = spec.value("claims", std::string("{\"en-US\":1}"));
  // The third part encodes the fixed text "sig" and is not computed from the other two.
  const std::string token = base64Encode(head, url, padded) + "." + base64Encode(claims, url, padded) + "." +
                            base64Encode("sig", url, padded);
  return json{
      {"status", "00000"},
      {"message", "success"},
      {"data", {{"token", token}, {"expireTime", static_cast<int64_t>(now + spec.value("expire_in", 7200.0))}}}};
}

json sessionMessage(const std::string& kind, const std::string& taskId, int frames, long samples) {
  static const std::pair<const char*, const char*> kNames[] = {{"started", "EvaluationStarted"},
                                                               {"result", "EvaluationResult"},
                                                               {"completed", "EvaluationCompleted"},
                                                               {"realtime", "EvaluationRealtimeResult"}};
  // An unknown kind stays as the message name and gets no payload.
  std::string name = kind;
  for (const auto& [k, n] : kNames) {
    if (kind == k) name = n;
  }
  json m = {{"header", {{"name", name}, {"status", "00000"}, {"statusText", "success"}, {"taskId", taskId}}}};
  if (kind == "result") {
    // Floats with many decimals, beside whole numbers and texts.
    m["payload"] = {{"overall", 85.456789123},
                    {"accuracy", 90.0049},
                    {"fluency", 70.1},
                    {"words", {{{"word", "hello"}, {"score", 66.666666}}, {{"word", "world"}, {"score", 99.999}}}},
                    {"frames", frames},
                    {"samples", samples}};
  } else if (kind == "realtime") {
    m["payload"] = {{"overall", 12.3456789}, {"frames", frames}};
  }
  return m;
}

int checkUpgrade(const std::string& path, const json& headers, const json& entry) {
  static const std::regex kPath("^/pev/[^/]+/[^/]+/v2/ws$");
  // The whole path must match, so one with a query is refused too, ahead of a scripted "refuse".
  if (!std::regex_match(path, kPath)) return 404;
  if (entry.value("refuse", 0) != 0) return entry.value("refuse", 0);
  const std::string auth = headers.value("authorization", std::string());
  if (auth.rfind("Bearer ", 0) != 0 || auth.size() == 7) return 401;
  if (entry.contains("bearer") && auth != "Bearer " + entry["bearer"].get<std::string>()) return 401;
  // The lookup is by lower-case name, so the caller has to lower the header names first.
  for (const char* h : {"sdk", "version", "os", "deviceid"}) {
    if (!headers.contains(h)) return 400;
  }
  return 0;
}

}  // namespace testing
}  // namespace sprevian

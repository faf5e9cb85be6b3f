// The cloud routes of the local test service, apart from the server itself:
// the token endpoint's replies and the evaluation session's messages.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace sprevian {
namespace testing {

// Base64 of `bytes` in the standard or the URL-safe alphabet, padded or not.
std::string base64Encode(const std::string& bytes, bool urlSafe, bool padded);
// Base64 (standard, padded) of HMAC-SHA1(key, data).
std::string hmacSha1Base64(const std::string& key, const std::string& data);
// 64-bit FNV-1a of the bytes, as 16 hex digits.
std::string fnv1a(const std::string& bytes);

// The reply of the token endpoint to `body` (the request's JSON text) for
// application `appId`, following `spec`: {"secret", "now", "window",
// "claims" (text), "alphabet" ("std" | "url"), "padded", "expire_in",
// "token_head"}. A wrong signature gives 11011, a time stamp outside the
// window 11015.
nlohmann::json tokenReply(const nlohmann::json& spec, const std::string& appId, const std::string& body);

// A message of the evaluation session: "started", "result", "completed" or
// "realtime", with `taskId`; `frames` and `samples` describe the audio so far.
nlohmann::json sessionMessage(const std::string& kind, const std::string& taskId, int frames, long samples);

// The checks of an upgrade request to "/pev/<lang>/<kind>/v2/ws": 0 when
// it passes, else the HTTP status that refuses it (404 for another path, 401
// for a missing or other bearer token, 400 for a missing kit header).
int checkUpgrade(const std::string& path, const nlohmann::json& headers, const nlohmann::json& entry);

}  // namespace testing
}  // namespace sprevian

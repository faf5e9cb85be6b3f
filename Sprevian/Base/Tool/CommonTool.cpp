/*
 * Gives the rest of the kit its clock texts, request signature, device checks, loudness figure and
 * identifiers. Time, permission, network state and settings are read from the platform at each
 * call and not cached here, so two calls can answer differently. The date texts share formatLocal,
 * which applies the platform's UTC offset itself.
 */
#include "Base/Tool/CommonTool.h"

#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <cryptopp/hmac.h>
#include <cryptopp/sha.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>

#include "Platform/Platform.h"

namespace sprevian {

std::string orNull(const OptString& v) { return v ? *v : "(null)"; }

std::string CommonTool::currentTimeStr() {
  char buf[64];
  // Rounds to the nearest second, whereas formatLocal rounds down: 1700.6 gives 1701 here and 1700
  // there.
  std::snprintf(buf, sizeof buf, "%.0f", platform().now());
  return buf;
}

std::string CommonTool::formatLocal(double t, const char* format) {
  // The offset is added first and the sum split as if it were UTC, so the process's own time zone
  // plays no part.
  const std::time_t local = static_cast<std::time_t>(std::floor(t)) + platform().utcOffset(t);
  std::tm tm{};
  gmtime_r(&local, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

std::string CommonTool::getCuttentTime() { return formatLocal(platform().now(), "%Y-%m-%d %H:%M:%S"); }
std::string CommonTool::getTodayTime() { return formatLocal(platform().now(), "%Y-%m-%d"); }

// The 20-byte digest becomes 28 Base64 characters. The false argument keeps line breaks out of the
// text. The source owns the encoder and the encoder its sink, so they are not deleted here.
std::string CommonTool::HmacSha1(const std::string& key, const std::string& data) {
  const size_t klen = std::strlen(key.c_str());
  const size_t dlen = std::strlen(data.c_str());
  CryptoPP::HMAC<CryptoPP::SHA1> mac(reinterpret_cast<const CryptoPP::byte*>(key.data()), klen);
  CryptoPP::byte digest[CryptoPP::SHA1::DIGESTSIZE];
  mac.Update(reinterpret_cast<const CryptoPP::byte*>(data.data()), dlen);
  mac.Final(digest);
  std::string out;
  CryptoPP::StringSource src(digest, sizeof digest, true,
                             new CryptoPP::Base64Encoder(new CryptoPP::StringSink(out), false));
  return out;
}

// Modes 0 to 3 allow 50000, other values 100; the language has no influence.
int32_t CommonTool::getMaxChar(int64_t mode, const std::string& /*langType*/) {
  return mode >= 0 && mode <= 3 ? 50000 : 100;
}

bool CommonTool::getMicPhone() {
  switch (platform().micPermission()) {
    case MicPermission::kNotDetermined:
      // The request is made, but this call still answers false; the caller has to ask again once
      // permission is granted.
      platform().requestMicrophone(nullptr);
      return false;
    case MicPermission::kRestricted:
      platformLog("麦克风访问受限!");
      return false;
    case MicPermission::kDenied:
      platformLog("请设置允许访问麦克风");
      return false;
    case MicPermission::kAuthorized:
      return true;
  }
  return false;
}

bool CommonTool::getNetWork() {
  const Reachability r = platform().reachability();
  return r == Reachability::kCellular || r == Reachability::kWiFi;
}

double CommonTool::getVolume(const uint8_t* data, size_t size) {
  if (size == 0) return 0.0;
  double sum = 0;
  for (size_t i = 0; i + 1 < size; i += 2) {
    const int16_t v = static_cast<int16_t>(data[i] | (data[i + 1] << 8));
    // Negative samples count as -(v + 1), so -32768 becomes 32767 and -1 becomes 0. An odd last
    // byte is left out of the sum but counts in size. Two samples of 1000 give 2000 / 4 x 0.5 + 1
    // = 251, about 24.0.
    sum += v >= 0 ? v : -(v + 1);
  }
  return 10.0 * std::log10(sum / static_cast<double>(size) * 0.5 + 1.0);
}

std::string CommonTool::uuid() {
  // One generator per thread, so no lock is needed.
  static thread_local std::mt19937_64 rng(std::random_device{}());
  uint8_t b[16];
  for (int i = 0; i < 16; i += 8) {
    const uint64_t r = rng();
    std::memcpy(b + i, &r, 8);
  }
  // Sets the marks of a random (version 4) UUID: AB in byte 6 becomes 4B, and FF in byte 8 becomes
  // BF.
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return buf;
}

std::string CommonTool::logHost(const std::shared_ptr<SDKParams>& params) {
  const auto& s = platform().settings();
  // Only the exact text NO selects the test host; missing parameters or an unset value mean
  // production.
  if (params && params->isProductionEnvironment && *params->isProductionEnvironment == "NO") return s.test_host;
  return s.production_host;
}

}  // namespace sprevian

// Shared kit utilities: time texts, the request signature, the reference
// length limit, microphone and network tests, loudness, and the record logs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Base/Common/SDKParams.h"

namespace sprevian {

constexpr const char kKitVersion[] = "1.6.0.0";

class CommonTool {
 public:
  static std::string currentTimeStr();  // Unix seconds, no fraction
  static std::string getCuttentTime();  // local "yyyy-MM-dd HH:mm:ss"
  static std::string getTodayTime();    // local "yyyy-MM-dd"
  static std::string formatLocal(double t, const char* format);
  // Base64 of HMAC-SHA1(key, data); both taken up to their first NUL byte.
  static std::string HmacSha1(const std::string& key, const std::string& data);
  static int32_t getMaxChar(int64_t mode, const std::string& langType);
  static bool getMicPhone();
  static bool getNetWork();
  // 10 x log10(S / L x 0.5 + 1) over the sample magnitudes; 0 for no bytes.
  static double getVolume(const uint8_t* data, size_t size);
  static std::string uuid();  // a new random UUID text (upper case)

  // Appends one record-log line (and sends chosen cloud errors).
  static void toRecordLog(const OptString& taskId, const OptString& mode, const std::string& state,
                          const OptString& reftext, const OptString& decoder, const OptString& decoderErrcode,
                          const OptString& decoderErrmsg, const OptString& errcode, const OptString& errmsg,
                          bool isOnline, const std::shared_ptr<SDKParams>& params);
  // Creates the recordings folder, the record-log root, today's folder and
  // its two files, and stores their paths in the user defaults.
  static void creatLogFileAndUpLoadLogs();
  // Sends one record-log file; deletes it once sent (or when it is empty).
  // `done` runs when the request has ended (at once for an empty file).
  static void upLoadLogs(const std::string& path, const std::string& version, const std::shared_ptr<SDKParams>& params,
                         const std::string& deviceId, bool isOnline, std::function<void()> done = nullptr);

  // Host of the record-log uploads for the parameters' environment.
  static std::string logHost(const std::shared_ptr<SDKParams>& params);
};

// Text of an optional value as the logs write it: "(null)" when unset.
std::string orNull(const OptString& v);

}  // namespace sprevian

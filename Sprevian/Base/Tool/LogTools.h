// The kit log ("log.txt"): only texts about a microphone that failed to
// start are kept, and the file is sent on request.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Base/Common/SDKParams.h"

namespace sprevian {

class LogTools {
 public:
  static std::string logPath();  // home + "/Library/Caches/default/logData/log.txt"
  static void writeLogWith(const std::string& text);
  static void uploadLogFile();
  // Sends the kit log when it holds more than 29 bytes; `done` runs when the
  // request has ended (at once when nothing is sent).
  static void uploadLog(const std::shared_ptr<SDKParams>& params, std::function<void()> done = nullptr);
};

}  // namespace sprevian

/*
 * Appends selected texts to one log file under the home folder and, on request, posts the whole
 * file as a multipart form. Writing creates the file when it is missing. An upload deletes it only
 * after a 2xx reply, so the next accepted text starts a new file, while after a failure the same
 * lines go out with the next upload.
 */
#include "Base/Tool/LogTools.h"

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "Base/Tool/CommonTool.h"
#include "Base/Tool/HttpClient.h"
#include "Base/Tool/KeychainTool.h"
#include "Platform/Platform.h"

namespace sprevian {

namespace fs = std::filesystem;

std::string LogTools::logPath() { return homePath("/Library/Caches/default/logData/log.txt"); }

// Only makes sure that the folder and the file exist; nothing is sent, and an existing file keeps
// its lines.
void LogTools::uploadLogFile() {
  std::error_code ec;
  fs::create_directories(fs::path(logPath()).parent_path(), ec);
  if (!fs::exists(logPath(), ec)) std::ofstream(logPath(), std::ios::binary);
}

void LogTools::writeLogWith(const std::string& text) {
  // RecordTool's texts pass because they begin with this code, for example "13002--1-..." when
  // there was no capture source and rc is -1.
  if (text.find("13002") == std::string::npos) return;
  static std::mutex m;
  std::lock_guard<std::mutex> lock(m);
  std::error_code ec;
  if (!fs::exists(logPath(), ec)) uploadLogFile();
  std::ofstream out(logPath(), std::ios::binary | std::ios::app);
  out << CommonTool::getCuttentTime() << "-" << text << "\n";
}

void LogTools::uploadLog(const std::shared_ptr<SDKParams>& p, std::function<void()> done) {
  std::ifstream in(logPath(), std::ios::binary);
  std::stringstream ss;
  if (in) ss << in.rdbuf();
  const std::string bytes = ss.str();
  // A missing file reads as zero bytes and ends here too, with `done` run on the caller's thread.
  if (bytes.size() <= 29) {
    if (done) done();
    return;
  }
  HttpRequest r;
  r.url = "https://" + platform().settings().production_host + "/log/v1/save";
  r.maxReplyBytes = http::replyLimits().logUpload;
  r.fields = {{"sdk", "ios"}, {"version", kKitVersion}, {"os", "ios"}};
  if (p && p->appId) r.fields.emplace_back("appId", *p->appId);
  r.fields.emplace_back("deviceId", KeychainTool::getDeviceIDInKeychain());
  if (p && p->userId) r.fields.emplace_back("userId", *p->userId);
  if (p && p->langType) r.fields.emplace_back("langType", *p->langType);
  r.fields.emplace_back("online", "true");
  r.file = HttpFilePart{"file", "log.log", "txt", std::vector<uint8_t>(bytes.begin(), bytes.end())};
  const std::string path = logPath();
  HttpClient::shared().post(std::move(r), [path, done](const HttpResponse& resp) {
    if (resp.error == http::kOk && resp.status >= 200 && resp.status < 300) {
      platformLog("--上传日志---" + resp.body);
      std::error_code e;
      fs::remove(path, e);
    } else {
      writeLogWith("logFail");
    }
    if (done) done();
  });
}

}  // namespace sprevian

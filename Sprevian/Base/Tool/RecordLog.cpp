// Record logs: one folder per day with the cloud and the offline file, their
// lines, and their uploads.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Base/Tool/CommonTool.h"
#include "Base/Tool/HttpClient.h"
#include "Base/Tool/KeychainTool.h"
#include "Platform/Platform.h"
#include "Platform/Store.h"

namespace sprevian {

namespace fs = std::filesystem;

namespace {

bool isFolder(const std::string& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// A folder that exists is left alone with its content. Errors are not reported: a folder that
// could not be made shows only when the files in it cannot be opened.
void makeFolder(const std::string& p) {
  std::error_code ec;
  if (!isFolder(p)) {
    fs::remove(p, ec);  // a file in the way counts as missing
    fs::create_directories(p, ec);
  }
}

// Creates an empty file only when the path is free, because opening an existing one this way would
// truncate the lines it holds.
void touch(const std::string& p) {
  std::error_code ec;
  if (!fs::exists(p, ec)) std::ofstream(p, std::ios::binary);
}

// A missing setting and one that is not a string both give an empty text, which toRecordLog takes
// as "no path yet".
std::string stored(const char* key) {
  const auto v = userDefaults().get(key);
  return v.is_string() ? v.get<std::string>() : std::string();
}

// Best effort: without a path, or when the file cannot be opened, the line is dropped silently.
void append(const std::string& path, const std::string& line) {
  if (path.empty()) return;
  std::ofstream out(path, std::ios::binary | std::ios::app);
  if (out) out << line;
}

// Form fields shared by the record-log requests (a field without a value is left out).
std::vector<std::pair<std::string, std::string>> logFields(const std::shared_ptr<SDKParams>& p,
                                                           const std::string& version, const std::string& deviceId,
                                                           const std::string& online) {
  std::vector<std::pair<std::string, std::string>> f = {{"sdk", "ios"}, {"version", version}, {"os", "ios"}};
  if (p && p->appId) f.emplace_back("appId", *p->appId);
  f.emplace_back("deviceId", deviceId);
  if (p && p->userId) f.emplace_back("userId", *p->userId);
  // Unlike the app and user ids, the language is sent even when the parameters lack it, with
  // "en-US" in its place.
  f.emplace_back("langType", p && p->langType ? *p->langType : "en-US");
  f.emplace_back("online", online);
  return f;
}

// Builds the text after the head by state: nothing for "normal", the reference text for "oov", and
// "code|message" plus the engine part for "warning" and "error". Another state gives an empty
// text, so append() adds nothing to the file.
std::string offlineLine(const std::string& head, const std::string& state, const OptString& reftext,
                        const OptString& errcode, const OptString& errmsg, const OptString& engine) {
  if (state == "normal") return head + "\n";
  if (state == "oov") return head + " " + orNull(reftext) + "\n";
  if (state == "warning" || state == "error")
    return head + " " + orNull(errcode) + "|" + orNull(errmsg) + orNull(engine) + "\n";
  return std::string();
}

// Posts one line as the form field "data" and returns without waiting for the reply. Only a
// transport error is logged; a reply with a failing HTTP status passes unnoticed, and the line is
// not sent again.
void sendCloudLine(const std::string& line, const std::shared_ptr<SDKParams>& params) {
  HttpRequest r;
  r.url = "https://" + CommonTool::logHost(params) + "/log/v1/upload";
  r.maxReplyBytes = http::replyLimits().logUpload;
  r.fields = logFields(params, kKitVersion, KeychainTool::getDeviceIDInKeychain(), "true");
  r.fields.emplace_back("data", line);
  r.timeout = 60;
  HttpClient::shared().post(std::move(r), [](const HttpResponse& resp) {
    if (resp.error != http::kOk) platformLog(std::to_string(resp.error) + "-----1");
  });
}

}  // namespace

// Prepares the folder and the two files of the day and stores their paths in the user defaults,
// where toRecordLog finds them. Calling it again on the same day keeps the existing files and
// their lines.
void CommonTool::creatLogFileAndUpLoadLogs() {
  makeFolder(homePath("/Library/Caches/audioData/default"));
  const std::string root = homePath("/Library/Caches/logData");
  makeFolder(root);
  userDefaults().set("kLogDataPath", root);
  const std::string day = root + "/" + getTodayTime();
  makeFolder(day);
  userDefaults().set("kdateLogPath", day);
  touch(day + "/onLine.txt");
  touch(day + "/offLine.txt");
  userDefaults().set("konlineLogPath", day + "/onLine.txt");
  userDefaults().set("kofflineLogPath", day + "/offLine.txt");
}

void CommonTool::toRecordLog(const OptString& taskId, const OptString& mode, const std::string& state,
                             const OptString& reftext, const OptString& decoder, const OptString& decoderErrcode,
                             const OptString& decoderErrmsg, const OptString& errcode, const OptString& errmsg,
                             bool isOnline, const std::shared_ptr<SDKParams>& params) {
  std::string online = stored("konlineLogPath");
  std::string offline = stored("kofflineLogPath");
  std::error_code ec;
  // Both files must exist. An upload that succeeded has deleted its file, so the next line comes
  // through here, which creates the missing file and leaves the other one of the same day
  // untouched.
  if (online.empty() || offline.empty() || !fs::exists(online, ec) || !fs::exists(offline, ec)) {
    creatLogFileAndUpLoadLogs();
    // The paths are read again, so the first line of an installation is kept.
    online = stored("konlineLogPath");
    offline = stored("kofflineLogPath");
  }
  OptString engine;
  // With decoder "d", error code "5" and message "m" this gives "|d#5#m" and a line break; without
  // a decoder it stays unset.
  if (decoder) engine = "|" + *decoder + "#" + orNull(decoderErrcode) + "#" + orNull(decoderErrmsg) + "\n";
  const std::string head = "[" + currentTimeStr() + "] [" + orNull(taskId) + "] [" + orNull(mode) + "] [" + state + "]";
  // Offline lines go to the file whatever their state, and nothing is sent from here.
  if (!isOnline) {
    append(offline, offlineLine(head, state, reftext, errcode, errmsg, engine));
    return;
  }
  if (state != "error") return;
  // A cloud line begins with its line break, where an offline line ends with one, so the two files
  // are laid out differently.
  const std::string line = "\n" + head + " " + orNull(errcode) + "|" + orNull(errmsg);
  const std::string c = errcode.value_or("");
  // The codes are matched as substrings: "13002" passes through "13", "23110" already through
  // "110", while "23111" and "23114" contain neither and need their own tests. An absent code is
  // an empty text and matches none.
  const bool chosen = c.find("13") != std::string::npos || c.find("110") != std::string::npos ||
                      c.find("23110") != std::string::npos || c.find("23114") != std::string::npos ||
                      c.find("23111") != std::string::npos;
  if (!chosen) return;
  // The line is kept in the file whether or not this request succeeds, so a later upload of the
  // file can carry it again.
  sendCloudLine(line, params);
  append(online, line);
}

void CommonTool::upLoadLogs(const std::string& path, const std::string& version,
                            const std::shared_ptr<SDKParams>& params, const std::string& deviceId, bool isOnline,
                            std::function<void()> done) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  if (in) ss << in.rdbuf();
  const std::string bytes = ss.str();
  std::error_code ec;
  // An empty file and one that cannot be read look the same here: the path is removed, nothing is
  // sent, and `done` runs on the caller's thread before the method returns.
  if (bytes.empty()) {
    fs::remove(path, ec);
    if (done) done();
    return;
  }
  HttpRequest r;
  r.url = "https://" + logHost(params) + "/log/v1/upload";
  r.maxReplyBytes = http::replyLimits().logUpload;
  r.fields = logFields(params, version, deviceId, isOnline ? "true" : "false");
  r.file =
      HttpFilePart{"file", isOnline ? "onLine" : "offLine", "txt", std::vector<uint8_t>(bytes.begin(), bytes.end())};
  HttpClient::shared().post(std::move(r), [path, done](const HttpResponse& resp) {
    // Only a 2xx reply deletes the file; after anything else it stays for another upload. `done`
    // runs in both cases and is not told which one it was.
    if (resp.error == http::kOk && resp.status >= 200 && resp.status < 300) {
      std::error_code e;
      fs::remove(path, e);
    }
    if (done) done();
  });
}

}  // namespace sprevian

// Recordings of microphone takes (PCM while capturing, WAV at the stop) and
// housekeeping of old recordings and record-log folders.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "Base/Common/SpeechEvaluation.h"
#include "Base/Tool/CommonTool.h"
#include "Base/Tool/KeychainTool.h"
#include "Platform/Platform.h"
#include "Platform/ProcessExit.h"
#include "Platform/Store.h"

namespace sprevian {

namespace fs = std::filesystem;

namespace {

// Limits in seconds, to match ageOf: 7 × 86400 for recordings and 30 × 86400 for log folders that
// can't be uploaded.
constexpr double kSevenDays = 604800;
constexpr double kThirtyDays = 2592000;

// The test for an empty path matters because preparePcmFile leaves savePcmPath_ empty when there
// is nowhere to write.
bool readable(const std::string& path) { return !path.empty() && ::access(path.c_str(), R_OK) == 0; }

// A plain file name made from a task id that comes from outside: only
// letters, digits, "-" and "_" stay, anything else becomes "_".
std::string safeName(const std::string& id) {
  // Works byte by byte, so "a/b.1" becomes "a_b_1" and a three-byte character becomes three
  // underscores. An empty id stays empty.
  std::string out;
  for (char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    out.push_back(ok ? c : '_');
  }
  return out;
}

// Age in whole seconds of a file or folder, both times taken in local time.
double ageOf(const fs::path& p) {
  // A failed stat gives age 0, which keeps the entry from being deleted or uploaded. The time used
  // is the last modification, so writing to a file makes it young again.
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  const double created = static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9;
  const double now = platform().now();
  return std::round((now + platform().utcOffset(now)) - (created + platform().utcOffset(created)));
}

// Shifts the bytes out one by one, so the file is little-endian on each host: 32000 is 0x7D00 and
// is written as 00 7D 00 00.
void writeLe32(std::ofstream& out, uint32_t v) {
  const char b[4] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                     static_cast<char>((v >> 16) & 0xFF), static_cast<char>((v >> 24) & 0xFF)};
  out.write(b, 4);
}

void writeLe16(std::ofstream& out, uint16_t v) {
  const char b[2] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
  out.write(b, 2);
}

}  // namespace

void SpeechEvaluation::setSaveAudio(bool save) { userSaveAudio_ = save; }

// Without a path, preparePcmFile puts folderPath_ here. Set it before a take begins, because
// wavPathFor reads it again at the stop.
void SpeechEvaluation::setAudioSavePath(const OptString& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  saveAudioPath_ = path;
}

// Must run before the first appendPcm of a take. It takes bufferMutex_ while holding mutex_; code
// that needs both locks at once must keep that order.
void SpeechEvaluation::preparePcmFile() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!saveAudioPath_) saveAudioPath_ = folderPath_;
  const std::string save = *saveAudioPath_;
  // Decided for each save path: its last component holds a ".".
  isFile_ = fs::path(save).filename().string().find('.') != std::string::npos;
  std::error_code ec;
  savePcmPath_.clear();
  if (isFile_) {
    // An earlier recording at the target goes now, and the samples collect in "/a/take.wav.pcm".
    fs::remove(save, ec);
    savePcmPath_ = save + ".pcm";
  } else {
    if (!fs::is_directory(save, ec)) fs::create_directories(save, ec);
    // The PCM file lies beside the folder, not in it: "/a/takes" gives "/a/takes.pcm". If the
    // folder can't be read, the path stays empty and the take goes on without a file.
    if (readable(save)) savePcmPath_ = save + ".pcm";
  }
  // The temporary stream creates the file or empties it, so appendPcm starts from zero bytes.
  if (!savePcmPath_.empty()) std::ofstream(savePcmPath_, std::ios::binary | std::ios::trunc);
  std::lock_guard<std::mutex> buffers(bufferMutex_);
  // Written under bufferMutex_ because appendPcm reads it under that lock.
  pcmAvailable_ = readable(savePcmPath_);
}

// mutex_ is released before bufferMutex_ is taken, so this can't deadlock with preparePcmFile. The
// file is opened and closed for each buffer, which flushes it, and the two memory buffers grow
// even when there is no file.
void SpeechEvaluation::appendPcm(const Bytes& buffer) {
  std::string path;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    path = savePcmPath_;
  }
  std::lock_guard<std::mutex> lock(bufferMutex_);
  if (pcmAvailable_) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out.write(reinterpret_cast<const char*>(buffer.data()), static_cast<std::streamsize>(buffer.size()));
  }
  tempPcmData_.insert(tempPcmData_.end(), buffer.begin(), buffer.end());
  tempOfflinePcmData_.insert(tempOfflinePcmData_.end(), buffer.begin(), buffer.end());
}

// Locks mutex_ itself, so a caller must not hold it.
std::string SpeechEvaluation::wavPathFor(const std::string& taskId) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string save = saveAudioPath_.value_or(folderPath_);
  // In the default case the name comes from the task id, and the file goes one level up:
  // ".../audioData/default" with task "t1" gives ".../audioData/t1.wav".
  if (save == folderPath_) {
    const auto at = folderPath_.rfind("default");
    const std::string above = at == std::string::npos ? folderPath_ + "/" : folderPath_.substr(0, at);
    return above + safeName(taskId) + ".wav";
  }
  // With a path chosen by the host, the task id plays no part. The name is cut at its first dot,
  // so "/a/take.wav.pcm" gives "/a/take.wav" and "/a/takes.pcm" gives "/a/takes.wav".
  const fs::path pcm(savePcmPath_);
  const std::string name = pcm.filename().string();
  return (pcm.parent_path() / name.substr(0, name.find('.'))).string() + ".wav";
}

// uploadName goes in as the task id and comes back as the cleaned file name, or empty when there
// is no readable PCM file.
std::string SpeechEvaluation::finishRecording(std::string& uploadName) {
  const std::string pcm = savePcmPath();
  if (!readable(pcm)) {
    uploadName.clear();
    return std::string();
  }
  const std::string wav = wavPathFor(uploadName);
  uploadName = safeName(uploadName);
  std::error_code ec;
  if (!fs::exists(wav, ec)) std::ofstream(wav, std::ios::binary);
  if (fs::exists(pcm, ec)) {
    getWavFileFromPcmData(pcm, wav);
    // The listener hears of the WAV file after it has been written, and mutex_ is not held here.
    tell([&](EvalListener& l) { l.onSaveAudioFile(wav); });
    fs::remove(pcm, ec);
  }
  // Locked this late because wavPathFor takes the same non-recursive mutex.
  std::lock_guard<std::mutex> lock(mutex_);
  lastWavPath_ = wav;
  return wav;
}

// Loads the whole PCM file into memory and puts a 44-byte header before it. An unreadable PCM file
// gives a WAV with no samples. The path also comes back when the output can't be opened; an empty
// result means the process is ending.
std::string SpeechEvaluation::getWavFileFromPcmData(const std::string& pcmPath, const std::string& wavPath) {
  if (processExiting()) return std::string();
  std::ifstream in(pcmPath, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::ofstream out(wavPath, std::ios::binary | std::ios::trunc);
  if (!out) {
    platformLog("Error opening out file ");
    return wavPath;
  }
  const auto n = static_cast<uint32_t>(bytes.size());
  out.write("RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes. One second of audio has 32000 bytes, so 32036
  // is written here and the file has 32044 bytes.
  writeLe32(out, 36 + n);
  out.write("WAVE", 4);
  out.write("fmt ", 4);
  // Format chunk of 16 bytes: PCM, one channel, 16000 samples a second, 32000 bytes a second, 2
  // bytes per sample, 16 bits. It is fixed, which fits the single sample rate that
  // checkBasicParameters lets through.
  writeLe32(out, 16);
  writeLe16(out, 1);
  writeLe16(out, 1);
  writeLe32(out, 16000);
  writeLe32(out, 32000);
  writeLe16(out, 2);
  writeLe16(out, 16);
  out.write("data", 4);
  writeLe32(out, n);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return wavPath;
}

// The audio kept from a pushed or file take, written as a WAV file in the
// recordings folder.
std::string SpeechEvaluation::keptAudioAsWav() {
  Bytes kept;
  {
    // Copying under the lock keeps the slow file work below from holding up appendPcm.
    std::lock_guard<std::mutex> lock(bufferMutex_);
    kept = tempOfflinePcmData_;
  }
  std::string task;
  if (auto online = onlineClient()) task = online->getOnlineTaskId();
  // A fresh id stands in when there is no cloud task, so the file name isn't empty.
  if (task.empty()) task = CommonTool::uuid();
  const std::string dir = folderPath();
  std::error_code ec;
  fs::create_directories(dir, ec);
  const std::string pcm = dir + "/" + safeName(task) + ".pcm";
  {
    // The inner block closes the stream, so the samples are on file before getWavFileFromPcmData
    // reads them.
    std::ofstream out(pcm, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(kept.data()), static_cast<std::streamsize>(kept.size()));
  }
  const std::string wav = dir + "/" + safeName(task) + ".wav";
  getWavFileFromPcmData(pcm, wav);
  fs::remove(pcm, ec);
  return wav;
}

// Looks at the top level of the folder and leaves subfolders alone. A file exactly 604800 seconds
// old stays.
void SpeechEvaluation::deleteOver7daysFiles(bool) {
  if (processExiting()) return;
  const std::string dir = folderPath();
  std::error_code ec;
  if (dir.empty() || !fs::is_directory(dir, ec)) return;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    if (e.path().extension() == ".wav" && ageOf(e.path()) > kSevenDays) fs::remove(e.path(), ec);
  }
}

void SpeechEvaluation::upLogs() {
  if (processExiting()) return;
  const auto root = userDefaults().get("kLogDataPath");
  if (!root.is_string()) return;
  std::error_code ec;
  std::vector<fs::path> days;
  // The folders are listed before the work starts, since the loop below may remove some of them.
  for (const auto& e : fs::directory_iterator(root.get<std::string>(), ec)) days.push_back(e.path());
  const Reachability r = platform().reachability();
  const std::string version = kKitVersion;
  const std::string device = KeychainTool::getDeviceIDInKeychain();
  auto params = getInitSDKParams();
  for (const fs::path& day : days) {
    const double age = ageOf(day);
    // Without a network, logs wait for a later start and are dropped after 30 days.
    if (r == Reachability::kNotReachable) {
      if (age > kThirtyDays) fs::remove_all(day, ec);
      continue;
    }
    // Passes over a folder changed within the last half second, which rounds to 0, and one whose
    // age couldn't be read.
    if (age < 1) continue;
    // The day folder goes once both files are gone (after both requests ended).
    auto pending = std::make_shared<std::atomic<int>>(2);
    // fetch_sub returns the old value, 2 and then 1, so the upload that ends last does the check.
    // The counter is shared and day is copied because the callbacks may outlive this loop.
    auto settle = [day, pending] {
      if (pending->fetch_sub(1) != 1) return;
      std::error_code e;
      if (!fs::exists(day / "onLine.txt", e) && !fs::exists(day / "offLine.txt", e)) fs::remove_all(day, e);
    };
    CommonTool::upLoadLogs((day / "onLine.txt").string(), version, params, device, true, settle);
    CommonTool::upLoadLogs((day / "offLine.txt").string(), version, params, device, false, settle);
  }
}

// Removes the parent of the default recordings folder too; preparePcmFile creates the folder again
// when it is needed.
void SpeechEvaluation::clearAudio() {
  if (processExiting()) return;
  std::error_code ec;
  fs::remove_all(homePath("/Library/Caches/audioData"), ec);
}

// rfind from position 0 can match at the start alone, which makes this a prefix test.
// isSandboxPath does the same with the home folder.
bool SpeechEvaluation::isBundlePath(const std::string& path) {
  return path.rfind(platform().settings().bundle, 0) == 0;
}

bool SpeechEvaluation::isSandboxPath(const std::string& path) { return path.rfind(platform().settings().home, 0) == 0; }

}  // namespace sprevian

/*
 * Backs the tests with fakes, data builders and child processes. RecordingListener turns callbacks
 * into events that a test polls or waits for, and ScriptedOnlineClient answers the online protocol
 * from preset outcomes, replying later from a detached thread or the main queue. Both guard their
 * records with a mutex and release it before running foreign callbacks. EngineScript and
 * ServiceProcess exchange files with the code under test: a JSON script goes out and a log with
 * one JSON object per line comes back. Audio, model packages and certificates are built in code or
 * by command-line tools, mostly under the folder from scratchDir().
 */
#include "fixtures.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "Platform/Store.h"
#include "Platform/TaskQueue.h"
#include "testkit/model_folder.h"

// Handed to the spawn calls so that children inherit this process's environment.
extern char** environ;

namespace sprevian {
namespace testing {

namespace fs = std::filesystem;

std::string scratchDir() {
  // The path ends in a slash, so callers append file names directly.
  const std::string dir = ::testing::TempDir() + "run-" + std::to_string(getpid()) + "/";
  std::error_code ec;
  // Repeating this for an existing folder does no harm. The error is dropped, so a folder that
  // cannot be made shows up only when a file in it is opened.
  fs::create_directories(dir, ec);
  return dir;
}

namespace {

// A run that passed leaves no folder behind; a failed run's stays to be looked into.
class ScratchCleanup : public ::testing::Environment {
 public:
  // Runs once after the last test, since the object is registered as a global environment while
  // statics are initialised; GoogleTest then owns and deletes it. The error_code overload keeps a
  // failed removal from throwing.
  void TearDown() override {
    if (!::testing::UnitTest::GetInstance()->Passed()) return;
    std::error_code ec;
    fs::remove_all(scratchDir(), ec);
  }
};

::testing::Environment* const kScratchCleanup = ::testing::AddGlobalTestEnvironment(new ScratchCleanup);

}  // namespace

// ---- listener ----

void RecordingListener::add(Event e) {
  // The hook is copied under the lock but called without it, so it may call events() or
  // setOnEvent() itself; mutex_ is not recursive and would deadlock. Recording comes after the
  // hook, so when waitFor() sees an event, the hook has already finished for it.
  std::function<void(const Event&)> seen;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    seen = onEvent_;
  }
  if (seen) seen(e);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(e));
  }
  cv_.notify_all();
}

// An empty function turns the hook off. A callback that copied the old hook just before may still
// run it after this returns.
void RecordingListener::setOnEvent(std::function<void(const Event&)> seen) {
  std::lock_guard<std::mutex> lock(mutex_);
  onEvent_ = std::move(seen);
}

namespace {
Event ev(const char* kind, const std::string& code = "", const OptString& msg = std::nullopt,
         const OptString& task = std::nullopt) {
  Event e;
  e.kind = kind;
  e.code = code;
  e.msg = msg;
  e.taskId = task;
  return e;
}
}  // namespace

void RecordingListener::engineInitState(const std::string& code, const OptString& msg) { add(ev("init", code, msg)); }
void RecordingListener::onStartRecording() { add(ev("start")); }
void RecordingListener::onStopSending() { add(ev("stopSending")); }
void RecordingListener::onGetVolume(double volume) {
  Event e = ev("volume");
  e.volume = volume;
  add(e);
}
// Keeps only the size of the chunk, not its samples.
void RecordingListener::onGetAudio(const Bytes& pcm) {
  Event e = ev("audio");
  e.bytes = pcm.size();
  add(e);
}
void RecordingListener::onSaveAudioFile(const std::string& path) {
  Event e = ev("saved");
  e.text = path;
  add(e);
}
void RecordingListener::onRealtimeResult(const std::string& json) {
  Event e = ev("realtime");
  e.text = json;
  add(e);
}
void RecordingListener::onResult(const std::string& json, bool online) {
  Event e = ev("result");
  e.text = json;
  e.online = online;
  add(e);
}
void RecordingListener::onWarning(const std::string& code, const OptString& msg, const OptString& taskId) {
  add(ev("warning", code, msg, taskId));
}
void RecordingListener::onError(const std::string& code, const OptString& msg, const OptString& taskId) {
  add(ev("error", code, msg, taskId));
}
void RecordingListener::onwsStart(const std::string& taskId) { add(ev("wsStart", "", std::nullopt, taskId)); }

std::vector<Event> RecordingListener::events() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

std::vector<Event> RecordingListener::of(const std::string& kind) const {
  std::vector<Event> out;
  // events() takes the lock and returns a copy, so this loop must not hold mutex_ itself, and
  // callbacks may go on arriving meanwhile.
  for (const Event& e : events()) {
    if (e.kind == kind) out.push_back(e);
  }
  return out;
}

bool RecordingListener::waitFor(const std::string& kind, double seconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate is tested before the first wait, so an event recorded earlier counts at once. To
  // wait for a second event of the same kind, call clear() first. At the time limit the result is
  // that of one last test.
  return cv_.wait_for(lock, std::chrono::duration<double>(seconds), [&] {
    for (const Event& e : events_) {
      if (e.kind == kind) return true;
    }
    return false;
  });
}

void RecordingListener::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  events_.clear();
}

// ---- scripted cloud client ----

void ScriptedOnlineClient::note(const std::string& call) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back(call);
}

std::vector<bool> ScriptedOnlineClient::tokenRequests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return token_requests_;
}

std::vector<std::string> ScriptedOnlineClient::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

Bytes ScriptedOnlineClient::received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

std::shared_ptr<ErrCodes> ScriptedOnlineClient::createToken(const OptString&, const OptString&, const EvaluateLanguage&,
                                                            ListenerRef, bool isFirst, TokenBlock done) {
  // Returned at once and filled in by the thread below, so its code and message mean something
  // only once the completion has run.
  auto result = std::make_shared<ErrCodes>();
  Token t;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    token_requests_.push_back(isFirst);
    calls_.push_back("createToken");
    // The reply is fixed at this moment: changing the token member later affects only later
    // requests.
    t = token;
  }
  // The completion runs on a thread of its own, like an HTTP client's.
  const double delay = tokenDelay;
  // The thread holds its own reference to the counter and does not capture this, so it may outlive
  // the client. The count goes up before the thread starts, so a waitIdle() right after this call
  // cannot miss the request.
  auto inflight = inflight_;
  ++*inflight;
  std::thread([result, t, done, delay, inflight] {
    std::this_thread::sleep_for(std::chrono::duration<double>(delay));
    // The token is stored before done runs, so the completion can already read it from the store.
    // Another code leaves the store untouched.
    if (t.code == "00000") {
      for (const auto& key : t.keys) secretStore().set(key, json{{"token", t.token}, {"expireTime", t.expireTime}});
    }
    result->getCode = t.code;
    result->getMsg = t.msg;
    if (done) done(*result);
    // Lowered last, so waitIdle() covers the completion callback as well.
    --*inflight;
  }).detach();
  return result;
}

void ScriptedOnlineClient::connnectToWebSocket(std::shared_ptr<SDKParams> params, ListenerRef, const std::string&,
                                               const EvaluateLanguage&, std::function<void(bool)> finish) {
  Connect c;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back("connect");
    params_ = params;
    c = connect;
  }
  // An opened connection is answered through the main queue, not from inside this call. A failed
  // one never calls finish: the delegate hears of it instead. A pending one keeps finish for
  // startPending(), replacing an earlier one still waiting.
  if (c == Connect::kOpen) {
    mainQueue().async([finish] {
      if (finish) finish(true);
    });
  } else if (c == Connect::kFail) {
    // mutex_ has been released by now, which matters because failConnection() locks it.
    failConnection();
  } else {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_ = std::move(finish);
  }
}

bool ScriptedOnlineClient::startPending() {
  std::function<void(bool)> finish;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The swap takes the callback and leaves pending_ empty, so a connection is started once and a
    // second call returns false. It runs after the lock is released and may call back into the
    // client.
    finish.swap(pending_);
  }
  if (!finish) return false;
  finish(true);
  return true;
}

void ScriptedOnlineClient::waitIdle() const {
  // waitUntil() bounds the wait to its default, kWaitSeconds.
  waitUntil([this] { return inflight_->load() == 0; });
}

void ScriptedOnlineClient::failConnection() {
  std::weak_ptr<OnlineEvaluateDelegate> d;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    d = delegate_;
  }
  // Only the weak pointer is captured and it is locked at delivery, so a delegate destroyed in the
  // meantime is skipped and the client itself may be gone too.
  mainQueue().async([d] {
    if (auto delegate = d.lock()) delegate->exchangeOnlineToOffline();
  });
}

void ScriptedOnlineClient::handleOnlinePcmData(const Bytes& data) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back("handleOnlinePcmData");
  // Chunks are joined end to end; their number survives only as entries in calls_.
  received_.insert(received_.end(), data.begin(), data.end());
}

void ScriptedOnlineClient::onlineSendOpusData() {
  note("onlineSendOpusData");
  // The flush is noted before the failure is posted, so calls() shows it by the time the delegate
  // is told.
  if (failAfterStop) failConnection();
}

void ScriptedOnlineClient::setEvaluateParams(std::shared_ptr<SDKParams> params) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back("setEvaluateParams");
  params_ = params;
}

json ScriptedOnlineClient::getEvaluateParams() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Needs parameters from setEvaluateParams() or connnectToWebSocket() beforehand; the later of
  // the two calls wins. Unset optional fields come out as empty strings.
  const SDKParams& p = *params_;
  json params = {{"mode", modeName(p.mode)}, {"refText", p.refText.value_or("")}};
  return json{{"header", {{"namespace", "SpeechEvaluator"}, {"name", "StartEvaluation"}}},
              {"payload",
               {{"langType", p.langType.value_or("")},
                {"format", "opus_raw"},
                {"sampleRate", p.sampleRate},
                {"userId", p.userId.value_or("")},
                {"params", params}}}};
}

std::map<std::string, std::string> ScriptedOnlineClient::getWebServerHeaderParaWithToken(const std::string& t) {
  return {
      {"Authorization", "Bearer " + t}, {"sdk", "ios"}, {"version", "1.6.0.0"}, {"os", "iOS"}, {"deviceId", "dev-1"}};
}

void ScriptedOnlineClient::setOnlineEvaluateDelegate(std::weak_ptr<OnlineEvaluateDelegate> d) {
  std::lock_guard<std::mutex> lock(mutex_);
  delegate_ = std::move(d);
}

// ---- engine stand-in ----

EngineScript::EngineScript(const std::string& name)
    : script_(scratchDir() + name + ".script.json"), log_(scratchDir() + name + ".log.jsonl") {
  // Files left by an earlier fixture of the same name go first, so calls() does not count its
  // requests.
  std::remove(script_.c_str());
  std::remove(log_.c_str());
  // Environment variables belong to the whole process, so keep one EngineScript alive at a time: a
  // second redirects the first, and destroying either unsets the variables for both.
  setenv("PEV_RECORD_SCRIPT", script_.c_str(), 1);
  setenv("PEV_RECORD_LOG", log_.c_str(), 1);
  set(json::object());
}

EngineScript::~EngineScript() {
  unsetenv("PEV_RECORD_SCRIPT");
  unsetenv("PEV_RECORD_LOG");
}

// The temporary stream closes at the end of the statement, so the whole script is written out when
// this returns.
void EngineScript::set(const json& script) { std::ofstream(script_) << script.dump(); }

// Opening with trunc is enough to empty the log.
void EngineScript::clear() { std::ofstream(log_, std::ios::trunc); }

std::vector<json> EngineScript::calls(const std::string& fn) const {
  std::vector<json> out;
  std::ifstream in(log_);
  std::string line;
  while (std::getline(in, line)) {
    // With exceptions off, an incomplete line, such as one still being written, comes back
    // discarded and is skipped. A log that does not exist yet gives an empty list.
    json j = json::parse(line, nullptr, false);
    if (j.is_discarded()) continue;
    if (!fn.empty() && j.value("fn", std::string()) != fn) continue;
    out.push_back(j);
  }
  return out;
}

// ---- audio ----

Bytes tone(double ms, double hz, int16_t amplitude, int rate, int channels) {
  // Fractions of a frame are cut off. 20 ms at 16000 Hz is 320 frames, which makes 640 bytes in
  // mono and 1280 in stereo.
  const size_t frames = static_cast<size_t>(ms * rate / 1000.0);
  Bytes out;
  out.reserve(frames * 2 * static_cast<size_t>(channels));
  for (size_t i = 0; i < frames; ++i) {
    // The wave starts at zero. At 1000 Hz and a rate of 16000 a period is 16 frames, with the peak
    // at i = 4.
    const auto v = static_cast<int16_t>(amplitude * std::sin(2 * M_PI * hz * static_cast<double>(i) / rate));
    for (int c = 0; c < channels; ++c) {
      // Low byte first, and the same sample for each channel: -2 is 0xFFFE and is stored as FE FF.
      out.push_back(static_cast<uint8_t>(v & 0xFF));
      out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
    }
  }
  return out;
}

// 32 bytes per millisecond is 16 kHz mono with 16-bit samples, so 100 ms gives 3200 bytes.
Bytes silence(double ms) { return Bytes(static_cast<size_t>(ms * 32), 0); }

namespace {
void put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>((v >> (8 * i)) & 0xFF));
}
void put16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v & 0xFF));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
// Copies exactly four characters without the terminator, so t must have at least four.
void putTag(Bytes& b, const char* t) { b.insert(b.end(), t, t + 4); }
}  // namespace

Bytes wavBytes(const Bytes& pcm, const WavOptions& o) {
  Bytes b;
  putTag(b, "RIFF");
  // Placeholder for the RIFF size, filled in at the end when the total is known.
  put32(b, 0);
  putTag(b, "WAVE");
  putTag(b, "fmt ");
  put32(b, 16);
  put16(b, static_cast<uint16_t>(o.audioFormat));
  put16(b, static_cast<uint16_t>(o.channels));
  put32(b, static_cast<uint32_t>(o.rate));
  // Bytes per second, then bytes per frame: 16000 Hz, one channel and 16 bits give 32000 and 2.
  put32(b, static_cast<uint32_t>(o.rate * o.channels * o.bits / 8));
  put16(b, static_cast<uint16_t>(o.channels * o.bits / 8));
  put16(b, static_cast<uint16_t>(o.bits));
  if (o.list_chunk) {
    putTag(b, "LIST");
    // The size matches the ten bytes copied below; the literal's own terminator is left out. The
    // chunk adds 18 bytes with its header, moving "data" from offset 36 to 54.
    put32(b, 10);
    const char info[] = "INFOISFT\x02\x00";
    b.insert(b.end(), info, info + 10);
  }
  if (o.data_chunk) {
    putTag(b, "data");
    put32(b, static_cast<uint32_t>(pcm.size()));
  }
  // The samples are appended even without a "data" header, so pass empty pcm for a file that ends
  // after its other chunks.
  b.insert(b.end(), pcm.begin(), pcm.end());
  // The RIFF size leaves out the tag and the size field itself. With 640 bytes of samples after
  // the plain 44-byte header the file has 684 bytes and the field holds 676.
  const uint32_t riff = static_cast<uint32_t>(b.size() - 8);
  for (int i = 0; i < 4; ++i) b[4 + i] = static_cast<uint8_t>((riff >> (8 * i)) & 0xFF);
  return b;
}

void writeFile(const std::string& path, const Bytes& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives empty Bytes, just like an empty file. The streambuf
  // iterator keeps bytes that formatted input would skip as whitespace.
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

namespace {
// Runs a program found through PATH and waits for it, with its output discarded. No shell is
// involved, so arguments need no quoting. Returns the exit code, or -1 when the spawn fails or a
// signal ended the child.
int runCommand(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  // The pointers borrow from args, which outlives the spawn; the list must end in a null pointer.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
}  // namespace

bool writeMp3(const std::string& path, const Bytes& pcm, int rate, int channels) {
  const std::string wav = path + ".src.wav";
  WavOptions o;
  o.rate = rate;
  o.channels = channels;
  writeFile(wav, wavBytes(pcm, o));
  char khz[16];
  // lame takes the rate in kHz: 16000 becomes "16" and 44100 becomes "44.1". Naming the input's
  // own rate keeps lame from choosing another for the output.
  std::snprintf(khz, sizeof khz, "%g", rate / 1000.0);
  const int rc = runCommand({"lame", "--quiet", "-b", "128", "--resample", khz, wav, path});
  std::remove(wav.c_str());
  return rc == 0 && fs::exists(path);
}

Bytes spokenTake(const std::string& text) {
  const std::string dir = scratchDir();
  // Fixed names, so a later call overwrites the files; two calls at once in one process would
  // collide.
  const std::string wav = dir + "espeak.wav", raw = dir + "espeak16k.raw";
  if (runCommand({"espeak-ng", "-w", wav, text}) != 0) return {};
  // -D: no dither, so that a text gives the same take every run.
  const std::vector<std::string> convert = {
      "sox", "-D", wav, "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", "-t", "raw", raw};
  if (runCommand(convert) != 0) return {};
  // The raw file has no header, so its bytes are plain samples in the same layout as tone() gives
  // by default.
  return readFile(raw);
}

// ---- model packages ----

namespace {

// The meaning of link depends on type: the target for a symbolic link, the entry linked to for a
// regular file, which then becomes a hard link without content of its own.
void addEntry(archive* a, const std::string& path, const std::string& content, mode_t type,
              const std::string& link = "") {
  archive_entry* e = archive_entry_new();
  archive_entry_set_pathname(e, path.c_str());
  archive_entry_set_filetype(e, type);
  archive_entry_set_perm(e, type == AE_IFDIR ? 0755 : 0644);
  if (type == AE_IFLNK) archive_entry_set_symlink(e, link.c_str());
  if (type == AE_IFCHR) archive_entry_set_rdev(e, makedev(1, 3));
  if (type == AE_IFBLK) archive_entry_set_rdev(e, makedev(253, 0));
  if (type == AE_IFREG && !link.empty()) archive_entry_set_hardlink(e, link.c_str());
  // The size goes into the header, so it must be set before the header is written and match the
  // data that follows.
  archive_entry_set_size(e, type == AE_IFREG ? static_cast<la_int64_t>(content.size()) : 0);
  if (!link.empty()) archive_entry_set_size(e, 0);
  archive_write_header(a, e);
  if (type == AE_IFREG && link.empty()) archive_write_data(a, content.data(), content.size());
  archive_entry_free(e);
}

std::string fileText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  // For an empty file this sets the fail bit on ss, but str() still returns an empty string.
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

void writeModelPackage(const std::string& bundle, const std::string& lang, const PackageOptions& o) {
  const std::string work = scratchDir() + "package-src-" + lang;
  // Starting from an empty folder keeps files of an earlier package for the same language, such as
  // its marker, out of this one.
  fs::remove_all(work);
  const std::string folder = work + "/model/pev/" + lang;
  pev::testdata::ModelFolderSpec spec;
  spec.tag = lang;
  spec.language_models = false;
  std::string option_path, error;
  // A failed ASSERT returns from this function only, which is why it returns void; the caller goes
  // on with the test marked as failed.
  ASSERT_EQ(pev::testdata::write_model_folder(folder, spec, option_path, error), 0) << error;
  if (o.without_config) {
    fs::remove(option_path);
  } else {
    fs::rename(option_path, folder + "/config");
  }
  std::ofstream(folder + "/version.txt", std::ios::binary) << o.installed_version;
  if (!o.marker.empty()) std::ofstream(folder + "/marker.txt", std::ios::binary) << o.marker;
  fs::create_directories(bundle);
  const std::string package = bundle + "/" + lang + ".tar.gz";
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  if (o.cpio) {
    archive_write_set_format_cpio_newc(a);
  } else {
    archive_write_set_format_pax_restricted(a);
  }
  archive_write_open_filename(a, package.c_str());
  // Parent folders are written first, so an extractor reading in order meets them before their
  // contents.
  addEntry(a, "model/", "", AE_IFDIR);
  addEntry(a, "model/pev/", "", AE_IFDIR);
  // The walk yields a folder before what is in it, but not its starting point, so "model/pev" is
  // the only folder already added that has to be skipped.
  for (const auto& e : fs::recursive_directory_iterator(work + "/model")) {
    const std::string rel = fs::relative(e.path(), work).generic_string();
    if (rel == "model/pev") continue;
    if (e.is_directory()) {
      addEntry(a, rel + "/", "", AE_IFDIR);
    } else {
      addEntry(a, rel, fileText(e.path()), AE_IFREG);
    }
  }
  // These follow the model's own entries, so one that reuses a model path appears as a second,
  // later entry.
  for (const auto& [path, content] : o.extra_entries) addEntry(a, path, content, AE_IFREG);
  for (const auto& [path, target] : o.links) addEntry(a, path, "", AE_IFLNK, target);
  for (const auto& [path, target] : o.hardlinks) addEntry(a, path, "", AE_IFREG, target);
  for (const auto& [path, type] : o.specials) addEntry(a, path, "", static_cast<mode_t>(type));
  // Closing writes out the end of the archive and the gzip trailer, so it has to come before the
  // file is read back for cutting.
  archive_write_close(a);
  archive_write_free(a);
  if (o.truncate) {
    Bytes bytes = readFile(package);
    bytes.resize(bytes.size() / 2);
    writeFile(package, bytes);
  }
  const std::string version = bundle + "/" + lang + ".txt";
  // Removed first, so that an empty version_text leaves no version file even when an earlier
  // package put one there.
  std::remove(version.c_str());
  if (!o.version_text.empty()) std::ofstream(version, std::ios::binary) << o.version_text;
}

// ---- certificates ----

Certificate makeCertificate(const std::string& dir, const std::string& name, const std::string& host) {
  fs::create_directories(dir);
  Certificate c{dir + "/" + name + ".crt", dir + "/" + name + ".key"};
  const std::string names = host == "127.0.0.1" ? "IP:127.0.0.1,DNS:localhost" : "DNS:" + host;
  // -nodes leaves the key unencrypted, so it can be loaded without a passphrase.
  const int rc = runCommand({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                             "-nodes", "-keyout", c.key, "-out", c.cert, "-days", "2", "-subj", "/CN=" + host,
                             "-addext", "subjectAltName=" + names});
  // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
  // The paths are returned even when openssl fails.
  EXPECT_EQ(rc, 0) << "openssl could not make a certificate";
  return c;
}

// ---- test service ----

ServiceProcess::ServiceProcess(const std::string& dir, const json& script, const Certificate* tls) {
  fs::create_directories(dir);
  script_ = dir + "/service-script.json";
  record_ = dir + "/service-record.jsonl";
  // records() then starts from zero for this process.
  std::remove(record_.c_str());
  // Written before the spawn, since the child receives the path as an argument.
  setScript(script);
  const char* program = std::getenv("SPREVIAN_TEST_SERVICE");
  if (program == nullptr) {
    ADD_FAILURE() << "SPREVIAN_TEST_SERVICE is not set";
    // pid_ and stdin_ are still -1 here, so the destructor has nothing to stop.
    return;
  }
  int in_pipe[2], out_pipe[2];
  // Close-on-exec: a later child (another service) must not keep this one's input open.
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The copies made by dup2 do not carry close-on-exec, so the child keeps its ends as standard
  // input and output.
  posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  posix_spawn_file_actions_addclose(&fa, in_pipe[1]);
  posix_spawn_file_actions_addclose(&fa, out_pipe[0]);
  std::vector<std::string> args = {program, script_, record_};
  if (tls != nullptr) {
    args.push_back(tls->cert);
    args.push_back(tls->key);
  }
  std::vector<char*> argv;
  for (auto& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);
  const int rc = posix_spawn(&pid_, program, &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent must drop the child's ends: with the write end still open here, the read below
  // would never see end of file if the child died early.
  close(in_pipe[0]);
  close(out_pipe[1]);
  // Held open for the life of the object; closing it is the child's cue to exit.
  stdin_ = in_pipe[1];
  if (rc != 0) {
    pid_ = -1;
    close(out_pipe[0]);
    ADD_FAILURE() << "cannot start the test service";
    return;
  }
  FILE* out = fdopen(out_pipe[0], "r");
  unsigned port = 0;
  // Blocks until the child prints a line such as "port 40123" or closes its output, so port() is
  // valid once construction succeeds.
  if (out == nullptr || std::fscanf(out, "port %u", &port) != 1) ADD_FAILURE() << "the test service did not start";
  port_ = static_cast<uint16_t>(port);
  // Also closes the descriptor that fdopen took over. Nothing reads the child's output from here
  // on.
  if (out != nullptr) std::fclose(out);
}

ServiceProcess::~ServiceProcess() {
  if (stdin_ >= 0) close(stdin_);
  if (pid_ > 0) {
    int status = 0;
    // Allows the child up to 200 waits of 10 ms, about two seconds, to exit by itself.
    for (int i = 0; i < 200 && waitpid(pid_, &status, WNOHANG) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Zero means that the child is still running. If the loop already reaped it, waitpid returns
    // -1 here and no signal is sent.
    if (waitpid(pid_, &status, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      // Collects the killed child so that no zombie is left.
      waitpid(pid_, &status, 0);
    }
  }
}

void ServiceProcess::setScript(const json& script) { std::ofstream(script_) << script.dump(); }

std::vector<json> ServiceProcess::records() const {
  std::vector<json> out;
  std::ifstream in(record_);
  std::string line;
  while (std::getline(in, line)) {
    json j = json::parse(line, nullptr, false);
    if (!j.is_discarded()) out.push_back(j);
  }
  return out;
}

bool ServiceProcess::waitRecords(size_t n, double seconds) const {
  // The count covers the whole life of the process, not just the time since this call, and the
  // file is read again at each poll.
  return waitUntil([&] { return records().size() >= n; }, seconds);
}

bool waitUntil(const std::function<bool()>& done, double seconds) {
  // The steady clock keeps the limit right when the system time is changed.
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One last test catches a condition that came true during the final sleep, and gives a limit of
  // zero seconds a single check.
  return done();
}

}  // namespace testing
}  // namespace sprevian

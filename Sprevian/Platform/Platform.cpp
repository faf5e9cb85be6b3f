/*
 * Holds the process-wide platform object and fills in what its settings leave empty. platform()
 * builds one from defaults on first use, and setPlatform() puts another in its place; both work
 * under g_platform_mutex. homePath() and platformLog() go through platform() on each call, so they
 * follow the latest replacement.
 */
#include "Platform/Platform.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

#include "Platform/CaptureSource.h"

namespace sprevian {
namespace {

std::mutex g_platform_mutex;

// The installed platform and the ones it replaced. Never destroyed: a host
// thread may still reach the kit while the process ends.
struct Platforms {
  std::shared_ptr<Platform> current;
  // Earlier platforms stay alive: threads of an earlier test may still hold
  // a reference to one.
  std::vector<std::shared_ptr<Platform>> retired;
};

Platforms& platforms() {
  static auto* p = new Platforms();
  return *p;
}

double systemClock() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Seconds east of UTC at the instant `t`, not now, so daylight saving in force at that time
// counts. The fraction of `t` is dropped.
long systemUtcOffset(double t) {
  const std::time_t tt = static_cast<std::time_t>(t);
  std::tm local{};
  localtime_r(&tt, &local);
  return local.tm_gmtoff;
}

// "zh_CN.UTF-8" -> "zh-Hans-CN"; "en_US.UTF-8" -> "en-US"; empty -> "en-US".
std::string languageFromEnv() {
  const char* lang = std::getenv("LANG");
  std::string v = lang != nullptr ? lang : "";
  const auto dot = v.find('.');
  if (dot != std::string::npos) v.resize(dot);
  if (v.empty() || v == "C" || v == "POSIX") return "en-US";
  for (char& c : v) {
    if (c == '_') c = '-';
  }
  // Underscores are hyphens by now, so "zh_CN" matches here as "zh-CN", while "zh_TW" falls
  // through and is returned as "zh-TW".
  if (v.rfind("zh-CN", 0) == 0 || v == "zh") return "zh-Hans-CN";
  return v;
}

PlatformSettings withDefaults(PlatformSettings s) {
  if (s.home.empty()) {
    const char* h = std::getenv("HOME");
    s.home = std::string(h != nullptr ? h : "/tmp") + "/.sprevian";
  }
  // Needs the home folder settled first: with HOME=/home/u and both fields empty, home is
  // /home/u/.sprevian and bundle /home/u/.sprevian/bundle.
  if (s.bundle.empty()) s.bundle = s.home + "/bundle";
  if (s.preferred_language.empty()) s.preferred_language = languageFromEnv();
  // The three callbacks below get a default because Platform calls them without a check; `log` may
  // stay empty, and platformLog() tests it.
  if (!s.clock) s.clock = systemClock;
  if (!s.utc_offset) s.utc_offset = systemUtcOffset;
  if (!s.capture_factory) s.capture_factory = [] { return makeAlsaCaptureSource(); };
  return s;
}

}  // namespace

Platform::Platform(PlatformSettings s) : s_(withDefaults(std::move(s))) {}

void Platform::requestMicrophone(std::function<void(bool)> done) {
  const bool granted = s_.grant_microphone;
  // Only an undetermined permission takes the configured answer; one set earlier stands.
  if (mic_.load() == MicPermission::kNotDetermined) {
    mic_ = granted ? MicPermission::kAuthorized : MicPermission::kDenied;
  }
  const bool answer = mic_.load() == MicPermission::kAuthorized;
  // The thread holds its own copies of the callback and the answer and nothing of this object, so
  // a later permission change does not alter what is reported.
  std::thread([done = std::move(done), answer] {
    if (done) done(answer);
  }).detach();
}

bool Platform::askMicrophone() {
  if (mic_.load() == MicPermission::kNotDetermined) {
    mic_ = s_.grant_microphone ? MicPermission::kAuthorized : MicPermission::kDenied;
  }
  return mic_.load() == MicPermission::kAuthorized;
}

void Platform::setAudioCategory(const std::string& category) {
  // The lock is for the string, which audioCategory() may copy from another thread. The counter
  // goes up on every call, even when the category stays the same.
  std::lock_guard<std::mutex> lock(audio_mutex_);
  audio_category_ = category;
  ++category_changes_;
}

void Platform::setAudioActive(bool active) { audio_active_ = active; }

std::string Platform::audioCategory() const {
  std::lock_guard<std::mutex> lock(audio_mutex_);
  return audio_category_;
}

std::unique_ptr<CaptureSource> Platform::makeCapture() const { return s_.capture_factory(); }

Platform& platform() {
  std::lock_guard<std::mutex> lock(g_platform_mutex);
  std::shared_ptr<Platform>& current = platforms().current;
  if (!current) current = std::make_shared<Platform>(PlatformSettings{});
  // The reference is used after the lock is released; it stays valid because setPlatform() retires
  // a replaced platform instead of destroying it.
  return *current;
}

void setPlatform(PlatformSettings s) {
  // Built before the lock is taken, so reading the environment for defaults does not hold up
  // callers of platform().
  auto p = std::make_shared<Platform>(std::move(s));
  std::lock_guard<std::mutex> lock(g_platform_mutex);
  Platforms& all = platforms();
  if (all.current) all.retired.push_back(all.current);
  all.current = std::move(p);
}

std::string homePath(const std::string& suffix) { return platform().settings().home + suffix; }

void platformLog(const std::string& text) {
  const auto& log = platform().settings().log;
  if (log) log(text);
}

}  // namespace sprevian

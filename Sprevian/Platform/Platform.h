// Platform stand-ins of the kit on Linux: the settings a phone platform would
// supply (home and resources folders, bundle id, preferred language, service
// hosts, reachability, microphone permission, audio session, clock, the
// platform log) gathered in one injectable object. Tests replace it with
// `setPlatform`.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace sprevian {

enum class Reachability { kUnknown, kNotReachable, kCellular, kWiFi };
enum class MicPermission { kNotDetermined, kRestricted, kDenied, kAuthorized };

class CaptureSource;

struct PlatformSettings {
  std::string home;    // root folder of everything the kit writes; default $HOME/.sprevian
  std::string bundle;  // resources folder (model packages, version texts); default home + "/bundle"
  std::string bundle_id = "org.sprevian.host";  // names the device-id item
  std::string preferred_language;  // first preferred language; default from LANG ("zh_CN" gives "zh-Hans-CN")
  std::string production_host = "api.sprevian.invalid";  // service host in production
  std::string test_host = "test-api.sprevian.invalid";   // service host of the test environment
  std::string ca_file;                                   // extra CA bundle for HTTPS (tests); empty: the system's
  std::string vendor_id;                                 // vendor identifier of the device; empty: none
  // Seconds since 1970 (with fraction); default the system clock.
  std::function<double()> clock;
  // Offset of local time from UTC in seconds at a given time; default the system's zone.
  std::function<long(double)> utc_offset;
  // Makes the microphone capture source of a take; default the ALSA source.
  std::function<std::unique_ptr<CaptureSource>()> capture_factory;
  // Answer given to a microphone access request (the user's choice).
  bool grant_microphone = true;
  // The platform log (a phone platform's console): receives every message
  // the kit reports, one text without a line end. Default: none, and the
  // messages are dropped; the kit itself never writes to the standard streams.
  std::function<void(const std::string&)> log;
};

// Live platform state that changes while the kit runs.
class Platform {
 public:
  explicit Platform(PlatformSettings s);

  const PlatformSettings& settings() const { return s_; }
  double now() const { return s_.clock(); }
  long utcOffset(double t) const { return s_.utc_offset(t); }

  Reachability reachability() const { return reach_.load(); }
  void setReachability(Reachability r) { reach_ = r; }

  MicPermission micPermission() const { return mic_.load(); }
  void setMicPermission(MicPermission p) { mic_ = p; }
  // Asks for microphone access; `done(granted)` runs on a background thread.
  void requestMicrophone(std::function<void(bool)> done);
  // Asks for microphone access and returns the answer at once.
  bool askMicrophone();

  // Audio session: the last category set and whether it is active.
  void setAudioCategory(const std::string& category);
  void setAudioActive(bool active);
  std::string audioCategory() const;
  bool audioActive() const { return audio_active_.load(); }
  int audioCategoryChanges() const { return category_changes_.load(); }

  std::unique_ptr<CaptureSource> makeCapture() const;

 private:
  PlatformSettings s_;
  std::atomic<Reachability> reach_{Reachability::kUnknown};
  std::atomic<MicPermission> mic_{MicPermission::kNotDetermined};
  mutable std::mutex audio_mutex_;
  std::string audio_category_;
  std::atomic<bool> audio_active_{false};
  std::atomic<int> category_changes_{0};
};

// The process-wide platform; created with defaults on first use.
Platform& platform();
// Replaces the process-wide platform (defaults filled in for empty fields).
void setPlatform(PlatformSettings s);

// Path helpers under the home folder.
std::string homePath(const std::string& suffix);

// Writes `text` to the platform log of the process-wide platform, if it has one.
void platformLog(const std::string& text);

}  // namespace sprevian

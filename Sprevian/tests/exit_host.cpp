// A host that returns from main in the middle of a pushed cloud take, at
// the moment its first argument names, over the whole kit and the engine:
//   token      the take's token request is on its way (the service is slow)
//   starting   the socket is open, the service has not started the take
//   streaming  audio frames are going out
//   result     the take was stopped, its result is on its way
// It returns 0 once the moment is reached and 3 when it never comes. Its
// first exit handler, registered before the kit starts, runs after the
// kit's (as the TLS library's does): it ends the process with 4 when a kit
// thread is still there. A kit thread running while the process tears down
// what it uses ends the process otherwise (a crash, or the sanitizer's
// report).
//   usage: exit_host <moment> <home folder> <service host> <CA file> <service record file>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "Sprevian/Sprevian.h"

namespace {

using sprevian::OptString;

class Listener : public sprevian::EvalListener {
 public:
  void engineInitState(const std::string&, const OptString&) override {}
  void onResult(const std::string&, bool) override {}
  void onError(const std::string&, const OptString&, const OptString&) override {}
  void onWarning(const std::string&, const OptString&, const OptString&) override {}
  void onStartRecording() override {}
  void onGetVolume(double) override {}
  void onGetAudio(const sprevian::Bytes&) override {}
  void onSaveAudioFile(const std::string&) override {}
  void onRealtimeResult(const std::string&) override {}
};

// How many lines of the service's record file `match` holds.
int recorded(const std::string& file, const std::function<bool(const nlohmann::json&)>& match) {
  std::ifstream in(file);
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_discarded() && match(j)) ++n;
  }
  return n;
}

// Two minutes at most: a loaded machine may take long over a TLS connection.
bool waitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 12000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

bool isWs(const nlohmann::json& j, const char* kind) { return j.value("ws", std::string()) == kind; }

// The threads of the process, by id.
std::set<std::string> threads() {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) out.insert(e.path().filename());
  return out;
}

// The threads there were before the kit started (the libraries' own, such
// as a linear-algebra library's pool started when it was loaded).
std::set<std::string>& before() {
  static auto* t = new std::set<std::string>(threads());
  return *t;
}

// Threads there now that were not there before the kit started.
std::vector<std::string> kitThreads() {
  std::vector<std::string> out;
  for (const std::string& t : threads()) {
    if (before().count(t) == 0) out.push_back(t);
  }
  return out;
}

// Runs after the kit's exit handler: no thread the kit started is left (a
// thread that has just ended may take a moment to leave the list).
void noKitThreadLeft() {
  for (int i = 0; i < 200; ++i) {
    if (kitThreads().empty()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::fprintf(stderr, "exit_host: %zu threads of the kit still there at exit\n", kitThreads().size());
  std::_Exit(4);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: exit_host <moment> <home folder> <service host> <CA file> <service record file>\n");
    return 2;
  }
  before();
  std::atexit(noKitThreadLeft);
  const std::string moment = argv[1];
  const std::string records = argv[5];
  sprevian::PlatformSettings settings;
  settings.home = argv[2];
  settings.bundle = settings.home + "/bundle";
  settings.ca_file = argv[4];
  settings.preferred_language = "en-US";
  sprevian::setPlatform(settings);
  sprevian::registerKitClasses();

  auto params = std::make_shared<sprevian::SDKParams>();
  params->appId = "app-1";
  params->appSecret = "secret-1";
  params->userId = "user-1";
  params->langType = "en-US";
  params->sampleRate = 16000;
  params->mode = 2;
  params->refText = "hello world";
  params->ratio = 1.0;
  params->online = true;

  auto listener = std::make_shared<Listener>();
  auto kit = sprevian::SpeechEvaluation::sharedInstance();
  kit->setServerAPI(std::string(argv[3]));
  kit->setDelegate(listener);
  kit->setInitSDK(listener, params, {/*english=*/2, /*chinese=*/0, /*japanese=*/0});

  auto tokenRequests = [&] {
    return recorded(records, [](const nlohmann::json& j) {
      return j.value("path", std::string()).rfind("/auth/v2/createToken/", 0) == 0;
    });
  };
  // The start-up's token came (for "token", one that expires within the
  // hour, so the take asks for a new one before it connects).
  if (!waitFor([&] { return kit->sdkInitState(); })) return 3;
  if (moment == "token") {
    kit->doStart(nullptr);
    return waitFor([&] { return tokenRequests() >= 2; }) ? 0 : 3;
  }
  // The answer may come while the process exits, after main's locals are gone.
  auto started = std::make_shared<std::atomic<bool>>(false);
  kit->doStart([started](bool ok) { *started = ok; });
  if (moment == "starting")
    return waitFor([&] { return recorded(records, [](auto& j) { return isWs(j, "open"); }) >= 1; }) ? 0 : 3;
  if (!waitFor([&] { return started->load(); })) return 3;
  const sprevian::Bytes chunk(6400, 0x10);
  for (int i = 0; i < 4; ++i) kit->doSetData(chunk, false);
  if (moment == "streaming") {
    return waitFor([&] { return recorded(records, [](auto& j) { return isWs(j, "binary"); }) >= 1; }) ? 0 : 3;
  }
  if (moment == "result") {
    kit->doSetData(chunk, true);
    kit->doStop();
    return waitFor([&] {
      return recorded(records, [](auto& j) {
               return isWs(j, "text") && j.value("/json/header/name"_json_pointer, std::string()) == "StopEvaluation";
             }) >= 1;
    })
               ? 0
               : 3;
  }
  return 2;
}

// A host whose audio thread pushes PCM to an on-device take while main ends
// the process: the kit's English model package lies in the bundle of the
// home folder; the kit installs and loads it, the take starts, a thread of
// the host's own pushes a 20 ms chunk every 2 ms through
// `doSetData:isLast:` and keeps pushing, and main returns (or calls exit)
// once some chunks have gone. It returns 0 then, 3 when the take never
// started. Its audio thread still calling the kit while the process tears
// down what the kit and the engine use ends the process otherwise (a crash,
// or the sanitizer's report).
//   usage: exit_pcm_host <home folder> return|exit
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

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

std::atomic<int> g_pushed{0};

// The host's audio thread: a chunk every 2 ms, for as long as the process lives.
void pushForever() {
  sprevian::Bytes chunk(640);
  for (size_t i = 0; i < chunk.size(); i += 2) chunk[i] = static_cast<uint8_t>((i * 7) & 0x7F);
  for (;;) {
    sprevian::SpeechEvaluation::sharedInstance()->doSetData(chunk, false);
    ++g_pushed;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[2], "return") != 0 && std::strcmp(argv[2], "exit") != 0)) {
    std::fprintf(stderr, "usage: exit_pcm_host <home folder> return|exit\n");
    return 2;
  }
  sprevian::PlatformSettings settings;
  settings.home = argv[1];
  settings.bundle = settings.home + "/bundle";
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
  params->online = false;

  auto listener = std::make_shared<Listener>();
  auto kit = sprevian::SpeechEvaluation::sharedInstance();
  kit->setDelegate(listener);
  kit->setInitSDK(listener, params, {/*english=*/1, /*chinese=*/0, /*japanese=*/0});
  kit->drainReports();  // the start-up's success report admits takes
  bool started = false;
  kit->doStart([&started](bool ok) { started = ok; });
  if (!started) return 3;
  std::thread(pushForever).detach();
  for (int i = 0; i < 5000 && g_pushed.load() < 20; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (std::strcmp(argv[2], "exit") == 0) std::exit(0);
  return 0;
}

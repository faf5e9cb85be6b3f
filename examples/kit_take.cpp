// A host of the kit (header Sprevian/Sprevian.h, library libsprevian over
// libpev): start-up, which installs the English model package of the
// resources folder and loads it, one take of a WAV file on the device, and
// the listener callbacks that carry the start-up code and the result.
//   usage: kit_take <home folder> <resources folder> <take.wav> <reference text>
// The resources folder holds the package "en-US.tar.gz" (the tree
// model/pev/en-US/ with the option file "config" and "version.txt") and
// "en-US.txt", whose first line is the package's version.
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>

#include "Sprevian/Sprevian.h"

namespace {

using sprevian::OptString;

// The kit calls its listener on its own threads as well as on the host's.
class Listener : public sprevian::EvalListener {
 public:
  void engineInitState(const std::string& code, const OptString& msg) override {
    std::printf("start-up: %s %s\n", code.c_str(), msg.value_or("").c_str());
  }
  void onResult(const std::string& json, bool online) override {
    std::printf("result (%s): %s\n", online ? "cloud" : "device", json.c_str());
    results++;
  }
  void onError(const std::string& code, const OptString& msg, const OptString& /*taskId*/) override {
    std::printf("error: %s %s\n", code.c_str(), msg.value_or("").c_str());
  }
  void onWarning(const std::string& code, const OptString& msg, const OptString& /*taskId*/) override {
    std::printf("warning: %s %s\n", code.c_str(), msg.value_or("").c_str());
  }
  void onStartRecording() override {}
  void onGetVolume(double /*volume*/) override {}
  void onGetAudio(const sprevian::Bytes& /*pcm*/) override {}
  void onSaveAudioFile(const std::string& /*path*/) override {}
  void onRealtimeResult(const std::string& /*json*/) override {}

  std::atomic<int> results{0};
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: kit_take <home folder> <resources folder> <take.wav> <reference text>\n");
    return 2;
  }
  sprevian::PlatformSettings settings;
  settings.home = argv[1];    // everything the kit writes: models, logs, recordings
  settings.bundle = argv[2];  // the model packages the host carries
  sprevian::setPlatform(settings);
  sprevian::registerKitClasses();

  auto params = std::make_shared<sprevian::SDKParams>();
  params->appId = "app-id";  // the host's credentials of the cloud service
  params->appSecret = "app-secret";
  params->userId = "user-1";
  params->langType = "en-US";
  params->sampleRate = 16000;
  params->mode = 2;  // "sentence"
  params->refText = argv[4];
  params->format = "wav";
  params->ratio = 1.0;  // 0.8 to 1.5 (else the warning 23222)

  auto listener = std::make_shared<Listener>();
  auto kit = sprevian::SpeechEvaluation::sharedInstance();
  kit->setDelegate(listener);
  kit->setInitSDK(listener, params, {/*english=*/1, /*chinese=*/0, /*japanese=*/0});  // English on the device
  kit->drainReports();
  if (!kit->englishOfflineSourceLoadSuccess()) return 1;
  kit->startEvaluateOralWithWavPath(argv[3]);  // the take runs on this thread; the result reaches onResult
  return listener->results == 1 ? 0 : 1;
}

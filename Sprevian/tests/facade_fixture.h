// A facade over a scripted cloud client and the offline client, with the
// engine stand-in's script of the test.
#pragma once

#include <filesystem>
#include <fstream>

#include "Base/Common/SpeechEvaluation.h"
#include "Offline/Code/OfflineEvaluate.h"
#include "Platform/Store.h"
#include "Platform/TaskQueue.h"
#include "kit_fixture.h"
#include "testkit/model_folder.h"

// Skips a case whose assertions depend on replies scripted for the engine
// stand-in (the real engine gives its own).
#ifdef SPREVIAN_REAL_ENGINE
constexpr bool kScriptedEngine = false;
#define SCRIPTED_ENGINE_ONLY() GTEST_SKIP() << "asserts replies scripted for the engine stand-in"
#else
constexpr bool kScriptedEngine = true;  // requests are logged and replies scripted
#define SCRIPTED_ENGINE_ONLY() (void)0
#endif

namespace sprevian {
namespace testing {

class FacadeTest : public KitTest {
 public:
  void SetUp() override {
    KitTest::SetUp();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    engine_.reset();  // a case of a table runs SetUp again: the old script goes first
    engine_ = std::make_unique<EngineScript>(std::string(info->test_suite_name()) + "." + info->name());
    factory_ = std::make_shared<ClientFactory>();
    cloud_ = std::make_shared<ScriptedOnlineClient>();
    auto cloud = cloud_;
    auto made = onlineMade_;
    factory_->registerOnline(ClientFactory::kOnline, [cloud, made] {
      ++*made;
      return cloud;
    });
    factory_->registerOffline(ClientFactory::kOffline, [] { return std::make_shared<OfflineEvaluate>(); });
    // The stored environment matches the hosts' default, so stored tokens stay.
    userDefaults().set("isProductionEnvironment", "YES");
    facade_ = SpeechEvaluation::create(factory_);
    listener_ = std::make_shared<RecordingListener>();
    facade_->setDelegate(listener_);
  }

  void TearDown() override {
    if (cloud_) cloud_->waitIdle();
    mainQueue().drain();
    if (facade_) facade_->drainReports();
  }

  // The option file the engine load names: a generated model folder on the
  // real engine, a placeholder for the stand-in (which does not read it).
  void writeConfig(const std::string& lang) {
    const std::string dir = path("/Documents/model/pev/" + lang);
#ifdef SPREVIAN_REAL_ENGINE
    pev::testdata::ModelFolderSpec spec;
    spec.tag = lang;
    std::string option_path, error;
    ASSERT_EQ(pev::testdata::write_model_folder(dir, spec, option_path, error), 0) << error;
    std::filesystem::rename(option_path, dir + "/config");
#else
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/config") << "sample_rate=16000\n";
#endif
  }

  void storeToken(const char* key, double expiresIn) {
    secretStore().set(key, nlohmann::json{{"token", "stored"}, {"expireTime", now_->load() + expiresIn}});
  }

  // Start-up codes as the listener received them.
  std::vector<std::string> reportCodes() {
    facade_->drainReports();
    std::vector<std::string> out;
    for (const auto& e : listener_->of("init")) out.push_back(e.code);
    return out;
  }

  std::shared_ptr<ClientFactory> factory_;
  std::shared_ptr<ScriptedOnlineClient> cloud_;
  std::shared_ptr<int> onlineMade_ = std::make_shared<int>(0);
  std::shared_ptr<SpeechEvaluation> facade_;
  std::shared_ptr<RecordingListener> listener_;
  std::unique_ptr<EngineScript> engine_;
};

}  // namespace testing
}  // namespace sprevian

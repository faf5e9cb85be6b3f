// A model on read-only storage, on the real engine. A program of its own:
// the engine makes a language's loggers once per process, at its first load.
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "Offline/Code/ModelInstaller.h"
#include "facade_fixture.h"
#include "pev_api.h"

namespace sprevian {
namespace testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class ReadOnlyModel : public FacadeTest {
 public:
  void SetUp() override {
    FacadeTest::SetUp();
    engine_.reset();  // the real engine does not read the stand-in's script
  }
  void TearDown() override {
    FacadeTest::TearDown();
    pev_release_all();
  }
};

TEST_F(ReadOnlyModel, AModelWhoseLogFolderCannotBeMadeLoads) {
  // A model folder on read-only storage, with the log folder beside its
  // option file: every file was there, but the engine's loggers could not
  // be made and the load failed (-11000 "Logical error.", the kit 12150).
  // Here a file stands where the log folder would be made.
  PackageOptions o;
  o.extra_entries = {{"model/pev/en-US/log", "not a folder"}};
  writeModelPackage(platform().settings().bundle, "en-US", o);
  const std::string tmp = path("/tmp");
  fs::create_directories(tmp);
  const char* before = std::getenv("TMPDIR");
  const std::optional<std::string> old = before ? std::optional<std::string>(before) : std::nullopt;
  setenv("TMPDIR", tmp.c_str(), 1);
  facade_->setInitSDK(listener_, takeParams(), {1, 0, 0});
  if (old) {
    setenv("TMPDIR", old->c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  EXPECT_EQ(reportCodes(), std::vector<std::string>{"00000"});
  for (const auto& e : listener_->of("error")) ADD_FAILURE() << e.code << " " << e.msg.value_or("");
  EXPECT_EQ(userDefaults().get("initModelSuccessed_en"), json(true));
  EXPECT_TRUE(facade_->englishOfflineSourceLoadSuccess());
  EXPECT_NE(facade_->offlineClient()->sendOfflineParameters(facade_->getInitSDKParams()), "-1");
  // The logs went to the temporary folder, and say where they could not go.
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
  std::string info;
  std::error_code ec;
  for (fs::directory_iterator it(tmp + "/pev-log-" + std::to_string(getuid()), ec), end; !ec && it != end;
       it.increment(ec)) {
    if (it->path().filename().string().rfind("info", 0) != 0) continue;
    const Bytes bytes = readFile(it->path().string());
    info.assign(bytes.begin(), bytes.end());
  }
  EXPECT_NE(info.find("[init] log folder " + ModelInstaller::modelFolder("en-US") + "/log cannot be written"),
            std::string::npos)
      << info;
}

}  // namespace
}  // namespace testing
}  // namespace sprevian

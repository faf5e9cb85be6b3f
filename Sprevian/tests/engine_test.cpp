// The kit on the real engine: model package installation, start-up with the
// engine load, resets per language and mode, and the engine codes the kit
// maps. (Flows that need evaluation replies run on the engine stand-in in
// takes_test.cpp and offline_client_test.cpp.)
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Offline/Code/ModelInstaller.h"
#include "Offline/Code/OfflineEvaluate.h"
#include "facade_fixture.h"
#include "pev_api.h"
#include "testkit/model_folder.h"

namespace sprevian {
namespace testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class Installation : public KitTest {
 public:
  void TearDown() override { pev_release_all(); }
  std::string bundle() const { return platform().settings().bundle; }
  std::string marker(const std::string& lang) { return text(ModelInstaller::modelFolder(lang) + "/marker.txt"); }
  void install(const std::string& lang, const PackageOptions& o) {
    writeModelPackage(bundle(), lang, o);
    ModelInstaller::installLanguage(lang);
  }
};

TEST_F(Installation, VersionsDecideWhetherToUnpack) {
  struct Case {
    const char* name;
    std::string lang;
    std::string installed;  // version.txt inside the first package
    std::string resource;   // version text carried in the resources for the second run
    bool unpackedAgain;
  };
  const Case cases[] = {
      {"equal versions", "en-US", "1.0.0", "1.0.0\n", false},
      {"installed text with a line end never matches", "en-US", "1.0.0\n", "1.0.0\n", true},
      {"Mandarin CR LF still matches", "zh-cmn-Hans-CN", "1.0.0", "1.0.0\r\n", false},
      {"English CR LF does not", "en-US", "1.0.0", "1.0.0\r\n", true},
      {"no line end counts as 0.0.0", "en-US", "0.0.0", "1.0.0", false},
      {"no line end against another version", "en-US", "1.0.0", "1.0.0", true},
      {"another version", "en-US", "1.0.0", "1.0.1\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(path("/Documents"));
    PackageOptions first;
    first.installed_version = c.installed;
    first.marker = "first";
    install(c.lang, first);
    ASSERT_EQ(marker(c.lang), "first");
    PackageOptions second = first;
    second.version_text = c.resource;
    second.marker = "second";
    install(c.lang, second);
    EXPECT_EQ(marker(c.lang), c.unpackedAgain ? "second" : "first");
  }
}

TEST_F(Installation, WithoutAnInstalledVersionThePackageIsUnpacked) {
  PackageOptions o;
  o.version_text = "";  // no version text in the resources
  install("en-US", o);
  EXPECT_TRUE(fs::exists(ModelInstaller::configPath("en-US")));
  // The decompressed archive stays in the work folder.
  EXPECT_TRUE(fs::exists(path("/Documents/en-US/en-US.tar")));
}

TEST_F(Installation, FailedUpdatesKeepTheWorkingModel) {
  struct Case {
    const char* name;
    std::function<void(PackageOptions&)> spoil;
  };
  const Case cases[] = {
      {"truncated gzip", [](PackageOptions& o) { o.truncate = true; }},
      {"an entry that climbs out",
       [](PackageOptions& o) {
         o.extra_entries = {{"model/pev/en-US/../../../evil.txt", "x"}};
       }},
      {"an absolute entry",
       [](PackageOptions& o) {
         o.extra_entries = {{"/tmp/sprevian-evil.txt", "x"}};
       }},
      {"an entry outside the language's folder",
       [](PackageOptions& o) {
         o.extra_entries = {{"model/other.txt", "x"}};
       }},
      {"a link leading out",
       [](PackageOptions& o) {
         o.links = {{"model/pev/en-US/out", "../../../../etc"}};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(path("/Documents"));
    PackageOptions good;
    good.marker = "working";
    install("en-US", good);
    PackageOptions bad;
    bad.version_text = "2.0.0\n";
    bad.marker = "broken";
    c.spoil(bad);
    writeModelPackage(bundle(), "en-US", bad);
    EXPECT_TRUE(ModelInstaller::installLanguage("en-US"));  // the installed model stays usable
    EXPECT_EQ(marker("en-US"), "working");
    EXPECT_TRUE(fs::exists(ModelInstaller::configPath("en-US")));
    EXPECT_FALSE(fs::exists(path("/evil.txt")));
    EXPECT_FALSE(fs::exists(path("/Documents/evil.txt")));
    EXPECT_FALSE(fs::exists(path("/Documents/model/other.txt")));
    EXPECT_FALSE(fs::exists("/tmp/sprevian-evil.txt"));
    for (const auto& e : fs::directory_iterator(path("/Documents"))) {
      EXPECT_EQ(e.path().filename().string().rfind(".staging", 0), std::string::npos) << e.path();
    }
  }
}

TEST_F(Installation, FirstInstallOfABrokenPackageLeavesNoFolder) {
  PackageOptions bad;
  bad.truncate = true;
  writeModelPackage(bundle(), "en-US", bad);
  EXPECT_FALSE(ModelInstaller::installLanguage("en-US"));
  EXPECT_FALSE(fs::exists(ModelInstaller::modelFolder("en-US")));
}

TEST_F(Installation, CarriedVersionsAreRecorded) {
  PackageOptions en;
  en.version_text = "3.1.4\nnotes";
  install("en-US", en);
  PackageOptions zh;
  zh.version_text = "2.7";  // no line end
  writeModelPackage(bundle(), "zh-cmn-Hans-CN", zh);
  ModelInstaller::CopyOfflineModel();
  EXPECT_EQ(CommonParams::shareParams().modelVersionEN(), std::optional<std::string>("3.1.4"));
  EXPECT_EQ(CommonParams::shareParams().modelVersionCN(), std::optional<std::string>("0.0.0"));
}

TEST_F(Installation, ZipArchivesAreExtractedOrCleanedUp) {
  // A zip archive made with libarchive's writer.
  const std::string zip = path("/pack.zip");
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  archive_write_open_filename(a, zip.c_str());
  archive_entry* e = archive_entry_new();
  archive_entry_set_pathname(e, "inner/readme.txt");
  archive_entry_set_filetype(e, AE_IFREG);
  archive_entry_set_perm(e, 0644);
  archive_entry_set_size(e, 5);
  archive_write_header(a, e);
  archive_write_data(a, "hello", 5);
  archive_entry_free(e);
  archive_write_close(a);
  archive_write_free(a);
  EXPECT_TRUE(ModelInstaller::unzipWithFilePath(zip, path("/out/a/b"), "unused"));
  EXPECT_EQ(text(path("/out/a/b/inner/readme.txt")), "hello");
  EXPECT_FALSE(fs::exists(zip));  // deleted once extracted
  writeFile(zip, Bytes(100, 7));
  EXPECT_FALSE(ModelInstaller::unzipWithFilePath(zip, path("/out/c"), "unused"));
  EXPECT_FALSE(fs::exists(path("/out/c")));  // the destination goes on failure
}

TEST_F(Installation, GunzipReadErrorsFail) {
  writeFile(path("/bad.gz"), Bytes{0x1f, 0x8b, 0x08, 0x00, 1, 2, 3});
  EXPECT_FALSE(ModelInstaller::decompressGzipFile(path("/bad.gz"), path("/out.tar")));
  EXPECT_FALSE(fs::exists(path("/out.tar")));
  EXPECT_EQ(takePlatformLog(), std::vector<std::string>{});
  // Files that cannot be opened are named on the platform log.
  EXPECT_FALSE(ModelInstaller::decompressGzipFile(path("/missing.gz"), path("/out.tar")));
  EXPECT_EQ(takePlatformLog(), std::vector<std::string>{"Failed to open gz file: " + path("/missing.gz")});
  EXPECT_FALSE(ModelInstaller::decompressGzipFile(path("/bad.gz"), path("/no/such/folder/out.tar")));
  EXPECT_EQ(takePlatformLog(),
            std::vector<std::string>{"Failed to open output file: " + path("/no/such/folder/out.tar")});
}

// Start-up and takes on the real engine.
class RealEngine : public FacadeTest {
 public:
  void SetUp() override {
    FacadeTest::SetUp();
    // The real engine does not read the stand-in's script.
    engine_.reset();
    writeModelPackage(platform().settings().bundle, "en-US", PackageOptions{});
  }
  void TearDown() override {
    FacadeTest::TearDown();
    pev_release_all();
  }
};

TEST_F(RealEngine, StartUpInstallsLoadsAndResets) {
  auto p = takeParams();
  p->refText = pev::testdata::demo_sentences()[0];
  facade_->setInitSDK(listener_, p, {1, 0, 0});
  EXPECT_EQ(reportCodes(), std::vector<std::string>{"00000"});
  EXPECT_EQ(userDefaults().get("initModelSuccessed_en"), json(true));
  EXPECT_TRUE(facade_->englishOfflineSourceLoadSuccess());
  auto offline = facade_->offlineClient();
  const std::string first = offline->getOfflineTaskId();
  // Resets of the basic modes rename the language's one session each time.
  std::string previous = first;
  for (int64_t mode : {0, 1, 2, 3}) {
    SCOPED_TRACE(mode);
    p->mode = mode;
    p->refText = mode == 0 ? "hello" : mode == 1 ? "hello" : pev::testdata::demo_sentences()[0];
    const std::string task = offline->sendOfflineParameters(p);
    EXPECT_NE(task, "-1");
    EXPECT_NE(task, previous);
    EXPECT_EQ(offline->getOfflineTaskId(), task);
    previous = task;
  }
  EXPECT_TRUE(listener_->of("error").empty());
}

TEST_F(RealEngine, EngineCodesMapToKitCodes) {
  facade_->setInitSDK(listener_, takeParams(), {1, 0, 0});
  ASSERT_EQ(reportCodes(), std::vector<std::string>{"00000"});
  auto offline = facade_->offlineClient();
  listener_->clear();
  // A language that is already loaded fails the option-file step: 12141.
  CommonParams::shareParams().setI18n("en");
  EXPECT_FALSE(offline->loadOfflineModel("d", listener_, true));
  ASSERT_EQ(listener_->of("error").size(), 1u);
  EXPECT_EQ(listener_->of("error")[0].code, "12141");
  EXPECT_EQ(listener_->of("error")[0].msg, std::optional<std::string>("Model file error"));
  // After a release, a reset names a session the engine no longer knows.
  listener_->clear();
  offline->releaseSoe();
  const std::string task = offline->sendOfflineParameters(facade_->getInitSDKParams());
  EXPECT_NE(task, "-1");
  ASSERT_EQ(listener_->of("error").size(), 1u);
  EXPECT_EQ(listener_->of("error")[0].code, "-11002");
  EXPECT_EQ(listener_->of("error")[0].msg,
            std::optional<std::string>("Cannot find the session corresponding to this uuid."));
}

TEST_F(RealEngine, BrokenOptionFileIsReported) {
  const std::string dir = path("/Documents/model/pev/en-US");
  fs::create_directories(dir);
  std::ofstream(dir + "/version.txt") << "1.0.0";
  std::ofstream(dir + "/config") << "no option here\n";
  OfflineEvaluate offline;
  auto l = std::make_shared<RecordingListener>();
  EXPECT_FALSE(offline.loadOfflineModel("d", l, true));
  ASSERT_EQ(l->of("error").size(), 1u);
  EXPECT_TRUE(offline.loadError().getCode.has_value());
  EXPECT_NE(offline.loadError().getCode, std::optional<std::string>("00000"));
}

TEST_F(RealEngine, MandarinLoadsAndResets) {
  writeModelPackage(platform().settings().bundle, "zh-cmn-Hans-CN", PackageOptions{});
  auto p = takeParams("zh-cmn-Hans-CN", 1);
  p->refText = "你好";
  facade_->setInitSDK(listener_, p, {0, 1, 0});
  EXPECT_EQ(reportCodes(), std::vector<std::string>{"00000"});
  EXPECT_TRUE(facade_->chinessOfflineSourceLoadSuccess());
  auto offline = facade_->offlineClient();
  const std::string before = offline->getOfflineTaskId();
  const std::string task = offline->sendOfflineParameters(facade_->getInitSDKParams());
  for (const auto& e : listener_->of("error")) ADD_FAILURE() << e.code << " " << e.msg.value_or("");
  EXPECT_NE(task, before);
}

}  // namespace
}  // namespace testing
}  // namespace sprevian

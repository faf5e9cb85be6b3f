// The kit on the real engine: model package installation, start-up with the
// engine load, resets per language and mode, and the engine codes the kit
// maps. (Flows that need evaluation replies run on the engine stand-in in
// takes_test.cpp and offline_client_test.cpp.)
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Every link under `folder` resolves inside it.
void expectNoLinkLeaves(const std::string& folder) {
  std::error_code ec;
  if (!fs::exists(folder, ec)) return;
  const std::string inside = fs::canonical(folder).string();
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (!e.is_symlink()) continue;
    const std::string to = fs::weakly_canonical(e.path(), ec).string();
    EXPECT_TRUE(to == inside || to.rfind(inside + "/", 0) == 0) << e.path() << " -> " << to;
  }
}

class Installation : public KitTest {
 public:
  void TearDown() override {
    ModelInstaller::setLimits(ModelInstaller::Limits{});
    pev_release_all();
  }
  std::string bundle() const { return platform().settings().bundle; }
  std::string marker(const std::string& lang) { return text(ModelInstaller::modelFolder(lang) + "/marker.txt"); }
  void install(const std::string& lang, const PackageOptions& o) {
    writeModelPackage(bundle(), lang, o);
    ModelInstaller::installLanguage(lang);
  }
  // No staging folder and no model set aside stays beside the Documents
  // folder's entries or the model folders.
  void expectNoLeftovers() {
    std::error_code ec;
    for (const std::string& dir : {path("/Documents"), path("/Documents/model/pev")}) {
      for (const auto& e : fs::directory_iterator(dir, ec)) {
        const std::string name = e.path().filename().string();
        EXPECT_EQ(name.rfind(".staging", 0), std::string::npos) << e.path();
        EXPECT_EQ(name.rfind(".previous", 0), std::string::npos) << e.path();
      }
    }
  }
};

// An update whose moves fail: the installed model stays or comes back.
class FailingMoves : public Installation {
 public:
  void TearDown() override {
    ModelInstaller::setMove(nullptr);
    Installation::TearDown();
  }
  // Installs a working model, then offers version 2 with the moves failing
  // as `fails` (from, to) says, as across devices.
  void updateWith(const std::function<bool(const std::string&, const std::string&)>& fails) {
    fs::remove_all(path("/Documents"));
    PackageOptions good;
    good.marker = "working";
    install("en-US", good);
    ASSERT_EQ(marker("en-US"), "working");
    ModelInstaller::setMove([fails](const std::string& from, const std::string& to) {
      std::error_code ec;
      if (fails(from, to)) return std::make_error_code(std::errc::cross_device_link);
      fs::rename(from, to, ec);
      return ec;
    });
    PackageOptions next;
    next.version_text = "2.0.0\n";
    next.installed_version = "2.0.0";
    next.marker = "next";
    writeModelPackage(bundle(), "en-US", next);
  }
};

TEST_F(FailingMoves, TheInstalledModelStaysOrComesBack) {
  const std::string folder = fs::weakly_canonical(ModelInstaller::modelFolder("en-US")).string();
  struct Case {
    const char* name;
    std::function<bool(const std::string&, const std::string&)> fails;
  };
  const Case cases[] = {
      {"the new model cannot move in",
       [](const std::string& from, const std::string&) { return from.find("/.staging-") != std::string::npos; }},
      {"the installed model cannot move aside",
       [folder](const std::string& from, const std::string&) { return from == folder; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    updateWith(c.fails);
    EXPECT_TRUE(ModelInstaller::installLanguage("en-US"));
    EXPECT_EQ(marker("en-US"), "working");
    EXPECT_TRUE(fs::exists(ModelInstaller::configPath("en-US")));
    expectNoLeftovers();
    // The next start-up with the moves working installs the update.
    ModelInstaller::setMove(nullptr);
    EXPECT_TRUE(ModelInstaller::installLanguage("en-US"));
    EXPECT_EQ(marker("en-US"), "next");
    expectNoLeftovers();
  }
}

TEST_F(FailingMoves, AModelLeftAsideComesBackAtTheNextStart) {
  // The new model cannot move in and the old one cannot move back (as when
  // the process ends between the moves): the model waits aside, and the next
  // start-up puts it back even when the update fails again.
  const std::string folder = fs::weakly_canonical(ModelInstaller::modelFolder("en-US")).string();
  updateWith([folder](const std::string&, const std::string& to) { return to == folder; });
  EXPECT_FALSE(ModelInstaller::installLanguage("en-US"));
  ModelInstaller::setMove(nullptr);
  PackageOptions broken;
  broken.version_text = "3.0.0\n";
  broken.truncate = true;
  writeModelPackage(bundle(), "en-US", broken);
  EXPECT_TRUE(ModelInstaller::installLanguage("en-US"));
  EXPECT_EQ(marker("en-US"), "working");
  expectNoLeftovers();
}

TEST_F(Installation, AModelFolderOnAnotherFileSystemUpdates) {
  // The model folder reached through a link onto another file system (a
  // tmpfs): the unpacked package could not be renamed across devices after
  // the installed model was deleted, and every later start-up failed 12150.
  struct stat shm {
  }, home{};
  if (::stat("/dev/shm", &shm) != 0 || ::stat(home_.c_str(), &home) != 0 || shm.st_dev == home.st_dev) {
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  const std::string other = "/dev/shm/sprevian-" + std::to_string(::getpid()) + "-model";
  fs::remove_all(other);
  fs::create_directories(other);
  fs::create_directories(path("/Documents"));
  fs::create_symlink(other, path("/Documents/model"));
  PackageOptions good;
  good.marker = "working";
  install("en-US", good);
  EXPECT_EQ(marker("en-US"), "working");
  PackageOptions next;
  next.version_text = "2.0.0\n";
  next.installed_version = "2.0.0";
  next.marker = "next";
  install("en-US", next);
  EXPECT_EQ(marker("en-US"), "next");
  EXPECT_TRUE(fs::exists(other + "/pev/en-US/config"));
  expectNoLeftovers();
  fs::remove_all(other);
}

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
      {"an absolute link",
       [](PackageOptions& o) {
         o.links = {{"model/pev/en-US/root", "/"}};
       }},
      // Text alone cannot judge links: "g" leads back to the model folder,
      // and "up" reads as the model folder too (21 names, 21 ".."), but
      // through "g" it climbs 21 folders above it, to "/".
      {"a chain of links through the model folder",
       [](PackageOptions& o) {
         std::string deep, ups;
         for (int i = 0; i < 20; ++i) {
           deep += "d" + std::to_string(i) + "/";
           ups += "../";
         }
         o.links = {{"model/pev/en-US/" + deep + "g", ups}, {"model/pev/en-US/up", deep + "g/" + ups + ".."}};
       }},
      // "x" stays inside while "s" is not there; the later "s" makes it climb out.
      {"a link a later entry turns outward",
       [](PackageOptions& o) {
         o.links = {{"model/pev/en-US/x", "s/d/../.."}, {"model/pev/en-US/s", "."}};
       }},
      {"a hard link to a link, which then resolves from another folder",
       [](PackageOptions& o) {
         o.links = {{"model/pev/en-US/a/l", ".."}};
         o.hardlinks = {{"model/pev/en-US/h", "model/pev/en-US/a/l"}};
       }},
      {"the model folder replaced by a link",
       [](PackageOptions& o) {
         o.links = {{"model/pev/en-US", "."}};
       }},
      {"a folder leading to it replaced by a link",
       [](PackageOptions& o) {
         o.links = {{"model/pev", "."}};
       }},
      // Only folders, regular files and links: no device, FIFO or socket
      // ever lands in the model folder (a block device would be a world-readable
      // disk when the kit runs privileged).
      {"a FIFO beside the model",
       [](PackageOptions& o) {
         o.specials = {{"model/pev/en-US/pipe", AE_IFIFO}};
       }},
      {"a FIFO in place of the option file",
       [](PackageOptions& o) {
         o.specials = {{"model/pev/en-US/config", AE_IFIFO}};
       }},
      {"a character device in place of a weight file",
       [](PackageOptions& o) {
         o.specials = {{"model/pev/en-US/am.weight", AE_IFCHR}};
       }},
      {"a block device",
       [](PackageOptions& o) {
         o.specials = {{"model/pev/en-US/disk", AE_IFBLK}};
       }},
      {"a socket",
       [](PackageOptions& o) {
         o.cpio = true;
         o.specials = {{"model/pev/en-US/sock", AE_IFSOCK}};
       }},
      // No start-up could load the model such a package installed: every
      // later one failed with 12150.
      {"no option file", [](PackageOptions& o) { o.without_config = true; }},
      {"an empty option file",
       [](PackageOptions& o) {
         o.extra_entries = {{"model/pev/en-US/config", ""}};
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
    expectNoLeftovers();
    expectNoLinkLeaves(ModelInstaller::modelFolder("en-US"));
    for (const auto& e : fs::recursive_directory_iterator(ModelInstaller::modelFolder("en-US"))) {
      const fs::file_type type = e.symlink_status().type();
      EXPECT_TRUE(type == fs::file_type::directory || type == fs::file_type::regular || type == fs::file_type::symlink)
          << e.path();
    }
  }
}

TEST_F(Installation, StartUpsAtOnceLeaveOneWholeModel) {
  // Two start-ups at once shared fixed names for the archive, the staging
  // folder and the model set aside, and took no turns: the installed folder
  // said version 2.0.0 but held part of its files (or the old model was
  // gone), and since the version matched nothing installed it again.
  constexpr int kFiles = 392;
  PackageOptions next;
  next.version_text = "2.0.0\n";
  next.installed_version = "2.0.0";
  next.marker = "next";
  for (int i = 0; i < kFiles; ++i) {
    next.extra_entries.push_back({"model/pev/en-US/many/f" + std::to_string(i) + ".txt", "file " + std::to_string(i)});
  }
  auto installInChild = [] {
    const pid_t pid = fork();
    if (pid == 0) _exit(ModelInstaller::installLanguage("en-US") ? 0 : 1);
    return pid;
  };
  struct Case {
    const char* name;
    std::function<void()> startUps;
  };
  const Case cases[] = {
      {"two threads of one process",
       [] {
         std::thread a([] { EXPECT_TRUE(ModelInstaller::installLanguage("en-US")); });
         std::thread b([] { EXPECT_TRUE(ModelInstaller::installLanguage("en-US")); });
         a.join();
         b.join();
       }},
      {"two processes",
       [&] {
         const pid_t a = installInChild();
         const pid_t b = installInChild();
         for (const pid_t pid : {a, b}) {
           int status = 0;
           ASSERT_EQ(waitpid(pid, &status, 0), pid);
           EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
         }
       }},
  };
  for (const Case& c : cases) {
    for (int trial = 0; trial < 3; ++trial) {
      SCOPED_TRACE(std::string(c.name) + ", trial " + std::to_string(trial + 1));
      fs::remove_all(path("/Documents"));
      PackageOptions good;
      good.marker = "working";
      install("en-US", good);
      ASSERT_EQ(marker("en-US"), "working");
      writeModelPackage(bundle(), "en-US", next);
      c.startUps();
      // One whole model: the new one, with every file of its package.
      EXPECT_EQ(text(ModelInstaller::modelFolder("en-US") + "/version.txt"), "2.0.0");
      EXPECT_EQ(marker("en-US"), "next");
      EXPECT_TRUE(fs::is_regular_file(ModelInstaller::configPath("en-US")));
      int whole = 0;
      for (int i = 0; i < kFiles; ++i) {
        const std::string name = "/many/f" + std::to_string(i) + ".txt";
        whole += text(ModelInstaller::modelFolder("en-US") + name) == "file " + std::to_string(i) ? 1 : 0;
      }
      EXPECT_EQ(whole, kFiles);
      expectNoLeftovers();
      for (const auto& e : fs::directory_iterator(path("/Documents/en-US"))) {
        EXPECT_EQ(e.path().filename(), "en-US.tar");  // the archive is left in place, nothing else
      }
    }
  }
}

TEST_F(Installation, AnInstallationKilledMidWayIsClearedByTheNext) {
  // What a start-up killed while unpacking left (its staging folder, its
  // archive being written) goes at the next start-up; the model it was
  // replacing is whole.
  PackageOptions good;
  good.marker = "working";
  install("en-US", good);
  const std::string staging = path("/Documents/model/pev/.staging-en-US-k1ll3d");
  fs::create_directories(staging + "/model/pev/en-US");
  std::ofstream(staging + "/model/pev/en-US/half.txt") << "half";
  std::ofstream(path("/Documents/en-US/.en-US.tar-k1ll3d")) << "half an archive";
  PackageOptions next;
  next.version_text = "2.0.0\n";
  next.marker = "next";
  writeModelPackage(bundle(), "en-US", next);
  EXPECT_TRUE(ModelInstaller::installLanguage("en-US"));
  EXPECT_EQ(marker("en-US"), "next");
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_FALSE(fs::exists(path("/Documents/en-US/.en-US.tar-k1ll3d")));
  expectNoLeftovers();
}

TEST_F(Installation, LinksInsideThePackageResolvingInsideAreKept) {
  PackageOptions o;
  o.links = {
      {"model/pev/en-US/alias", "config"}, {"model/pev/en-US/sub/up", ".."}, {"model/pev/en-US/x", "sub/up/config"}};
  o.hardlinks = {{"model/pev/en-US/copy", "model/pev/en-US/config"}};
  install("en-US", o);
  const std::string folder = ModelInstaller::modelFolder("en-US");
  EXPECT_EQ(text(folder + "/alias"), text(ModelInstaller::configPath("en-US")));
  EXPECT_EQ(text(folder + "/x"), text(ModelInstaller::configPath("en-US")));
  EXPECT_EQ(text(folder + "/copy"), text(ModelInstaller::configPath("en-US")));
  expectNoLinkLeaves(folder);
}

TEST_F(Installation, HomeFolderBehindALinkInstalls) {
  // The application's folders reached through a link (as "/var" is on some
  // systems): every installation failed "Cannot extract through symlink" on
  // the target's own path, and every on-device take then failed 12150.
  const std::string real = path("/real");
  fs::create_directories(real + "/home");
  fs::create_symlink(real, path("/linked"));
  changePlatform([&](PlatformSettings& s) {
    s.home = path("/linked/home");
    s.bundle = path("/linked/home/bundle");
  });
  PackageOptions o;
  o.marker = "installed";
  install("en-US", o);
  EXPECT_EQ(marker("en-US"), "installed");
  EXPECT_TRUE(fs::exists(real + "/home/Documents/model/pev/en-US/config"));
  // Links inside the package are still judged: one leading out fails the update.
  PackageOptions bad;
  bad.version_text = "2.0.0\n";
  bad.marker = "broken";
  bad.links = {{"model/pev/en-US/out", "../../../.."}};
  install("en-US", bad);
  EXPECT_EQ(marker("en-US"), "installed");
  expectNoLinkLeaves(ModelInstaller::modelFolder("en-US"));
}

TEST_F(Installation, UnpackedSizeAndEntriesAreBounded) {
  PackageOptions good;
  good.marker = "working";
  install("en-US", good);
  // The bounds: the working package's contents and entries, and a little more.
  uint64_t bytes = 0, entries = 3;  // "model", "model/pev" and the model folder
  for (const auto& e : fs::recursive_directory_iterator(ModelInstaller::modelFolder("en-US"))) {
    ++entries;
    if (e.is_regular_file()) bytes += e.file_size();
  }
  ModelInstaller::Limits small;
  small.maxBytes = bytes + 100 * 1024;
  small.maxEntries = entries + 10;
  ModelInstaller::setLimits(small);
  const std::string kib60(60 * 1024, 'a');
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> extra;
    bool installs;
  };
  std::vector<std::pair<std::string, std::string>> many;
  for (int i = 0; i < 12; ++i) many.push_back({"model/pev/en-US/f" + std::to_string(i), "x"});
  const Case cases[] = {
      // 8 MiB of zeros pack into a few KiB: the gunzip step stops at its bound.
      {"a gzip bomb", {{"model/pev/en-US/bomb", std::string(8 << 20, '\0')}}, false},
      // 180 KiB pass the gunzip bound (the archive's headers have room) but not the contents' bound.
      {"contents past the bound",
       {{"model/pev/en-US/a", kib60}, {"model/pev/en-US/b", kib60}, {"model/pev/en-US/c", kib60}},
       false},
      {"more entries than allowed", many, false},
      {"a package within both bounds", {{"model/pev/en-US/a", kib60}}, true},
  };
  int version = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PackageOptions next;
    next.version_text = std::to_string(version++) + ".0.0\n";
    next.installed_version = next.version_text.substr(0, next.version_text.size() - 1);
    next.marker = "next";
    next.extra_entries = c.extra;
    writeModelPackage(bundle(), "en-US", next);
    EXPECT_TRUE(ModelInstaller::installLanguage("en-US"));
    EXPECT_EQ(marker("en-US"), c.installs ? "next" : "working");
    if (c.installs) continue;
    // Nothing of the refused package stays: no staging folder, no decompressed archive.
    expectNoLeftovers();
    EXPECT_FALSE(fs::exists(path("/Documents/en-US/en-US.tar")));
    uint64_t written = 0;
    for (const auto& e : fs::recursive_directory_iterator(path("/Documents"))) {
      if (e.is_regular_file()) written += e.file_size();
    }
    EXPECT_LT(written, 2 * bytes + 200 * 1024);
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

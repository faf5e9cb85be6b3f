// Recordings of microphone takes, the WAV header, housekeeping of old files
// and record-log folders, record-log lines and the kit log.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "Base/Tool/CommonTool.h"
#include "Base/Tool/HttpClient.h"
#include "Base/Tool/LogTools.h"
#include "facade_fixture.h"

namespace sprevian {
namespace testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Reads in binary, so newlines and UTF-8 text compare byte for byte. A file that can't be opened
// also gives an empty string, so a comparison with "" does not prove that the file exists.
std::string text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The caller must make sure that at + 3 is inside the buffer. The top byte is widened to unsigned
// before its shift, because a value of 0x80 or more shifted by 24 would not fit a signed int.
uint32_t le32(const Bytes& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// Ages are counted back from the fixture's clock, not the machine's, and cut to whole seconds. The
// ASSERT leaves only this helper: a failed utimes fails the test, but the caller still runs on.
void setAge(const std::string& path, double now, double age) {
  const double t = now - age;
  struct timeval tv[2];
  tv[0].tv_sec = tv[1].tv_sec = static_cast<time_t>(t);
  tv[0].tv_usec = tv[1].tv_usec = 0;
  ASSERT_EQ(::utimes(path.c_str(), tv), 0) << path;
}

class Recordings : public FacadeTest {
 public:
  // The config and the scripted reset must be in place before setInitSDK. The reset copies taskId_
  // at this point, so a test that wants another id sets it first. Draining the reports and then
  // clearing the listener keeps the events of the initialisation out of later checks.
  void start() {
    writeConfig("en-US");
    engine_->set(
        {{"pev_reset_session", {{{"rc", 0}, {"reply", {{"error_code", 0}, {"uuid", taskId_}, {"lang", "en-US"}}}}}}});
    facade_->setInitSDK(listener_, takeParams(), {1, 0, 0});
    facade_->drainReports();
    listener_->clear();
  }

  // One short microphone take; returns the saved WAV path.
  std::string take() {
    listener_->clear();
    // The wait below compares this count with the size of the new samples; a count left from an
    // earlier take could end it too early or never match.
    mic_->delivered = 0;
    // The tone comes to 3200 bytes: 100 ms at 16000 samples a second, two bytes each.
    mic_->options.pcm = tone(100, 440, 8000);
    facade_->startRecording();
    EXPECT_TRUE(listener_->waitFor("start"));
    // Stopping before the last byte is delivered would cut the recording short and make its file
    // size depend on timing.
    EXPECT_TRUE(waitUntil([&] { return mic_->delivered.load() == mic_->options.pcm.size(); }));
    facade_->stopRecording();
    // Read with no wait, so the "saved" event has to arrive before stopRecording returns. Without
    // one the result is an empty path, which fails the caller's comparison.
    const auto saved = listener_->of("saved");
    return saved.empty() ? std::string() : saved[0].text;
  }

  // Sent back as the uuid of the scripted session reset; with no save path set, the WAV file is
  // named after it.
  std::string taskId_ = "T-1";
};

TEST_F(Recordings, SavePaths) {
  SCRIPTED_ENGINE_ONLY();  // the task ids come from scripted resets
  struct Case {
    const char* name;
    std::function<OptString(Recordings&)> savePath;
    std::string task;
    // Functions rather than strings, so that each path is asked of the fixture after the SetUp of
    // its own case.
    std::function<std::string(Recordings&)> pcm, wav;
  };
  // With no save path the WAV name comes from the task id, where each dot and slash turns into an
  // underscore: "../x" gives "___x.wav". A path ending in .wav is kept, and its PCM file adds .pcm
  // to the whole name. A path without an extension gains .pcm or .wav, and a dot in a parent
  // folder does not count as one.
  const Case cases[] = {
      {"default: beside and above the default folder", [](Recordings&) { return OptString(); }, "T-1",
       [](Recordings& t) { return t.path("/Library/Caches/audioData/default.pcm"); },
       [](Recordings& t) { return t.path("/Library/Caches/audioData/T-1.wav"); }},
      {"a task id that climbs stays inside", [](Recordings&) { return OptString(); }, "../x",
       [](Recordings& t) { return t.path("/Library/Caches/audioData/default.pcm"); },
       [](Recordings& t) { return t.path("/Library/Caches/audioData/___x.wav"); }},
      {"a file path", [](Recordings& t) { return OptString(t.path("/rec/take1.wav")); }, "T-1",
       [](Recordings& t) { return t.path("/rec/take1.wav.pcm"); },
       [](Recordings& t) { return t.path("/rec/take1.wav"); }},
      {"a folder path", [](Recordings& t) { return OptString(t.path("/rec/session")); }, "T-1",
       [](Recordings& t) { return t.path("/rec/session.pcm"); },
       [](Recordings& t) { return t.path("/rec/session.wav"); }},
      {"a dotted folder keeps its name", [](Recordings& t) { return OptString(t.path("/my.rec/take2.wav")); }, "T-1",
       [](Recordings& t) { return t.path("/my.rec/take2.wav.pcm"); },
       [](Recordings& t) { return t.path("/my.rec/take2.wav"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Ends the fixture that the framework or the previous case set up, so that no case sees
    // another's files or settings. The framework's own TearDown closes the last one.
    TearDown();
    SetUp();
    taskId_ = c.task;
    start();
    const OptString save = c.savePath(*this);
    if (save) fs::create_directories(fs::path(*save).parent_path());  // the host's folder
    facade_->setAudioSavePath(save);
    const std::string wav = take();
    EXPECT_EQ(wav, c.wav(*this));
    EXPECT_EQ(facade_->savePcmPath(), c.pcm(*this));
    EXPECT_FALSE(fs::exists(c.pcm(*this)));  // the PCM file goes once the WAV file is written
    // A 44-byte header followed by the 3200 bytes of the tone.
    EXPECT_EQ(fs::file_size(wav), 44u + 3200u);
  }
}

// Two takes in one session, first with a file path and then with a folder path: the choice made
// for the first must not carry over to the second. In the folder case the folder itself is made,
// while the WAV file lands beside it and not inside.
TEST_F(Recordings, FileModeIsDecidedForEachSavePath) {
  start();
  facade_->setAudioSavePath(path("/rec/take1.wav"));
  writeFile(path("/rec/take1.wav"), Bytes(10, 1));  // left by an earlier take: replaced
  EXPECT_EQ(take(), path("/rec/take1.wav"));
  facade_->setAudioSavePath(path("/rec/later"));
  EXPECT_EQ(take(), path("/rec/later.wav"));
  EXPECT_TRUE(fs::is_directory(path("/rec/later")));
}

TEST_F(Recordings, WavHeader) {
  // One second of sound: 16000 samples of two bytes.
  writeFile(path("/in.pcm"), Bytes(32000, 7));
  facade_->getWavFileFromPcmData(path("/in.pcm"), path("/out.wav"));
  const Bytes wav = readFile(path("/out.wav"));
  ASSERT_EQ(wav.size(), 32044u);
  EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
  // The RIFF length leaves out its own first 8 bytes: 32044 - 8 = 32036, or 36 header bytes plus
  // the data.
  EXPECT_EQ(le32(wav, 4), 32036u);
  EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(le32(wav, 16), 16u);
  // Two 16-bit fields checked in one read: the low half is the format at offset 20, the high half
  // the channel count at offset 22. The read at offset 32 works the same way.
  EXPECT_EQ(le32(wav, 20), 0x00010001u);  // PCM, one channel
  EXPECT_EQ(le32(wav, 24), 16000u);
  EXPECT_EQ(le32(wav, 28), 32000u);
  EXPECT_EQ(le32(wav, 32), 0x00100002u);  // block align 2, 16 bits
  EXPECT_EQ(std::string(wav.begin() + 36, wav.begin() + 40), "data");
  EXPECT_EQ(le32(wav, 40), 32000u);
  EXPECT_EQ(wav[44], 7);
  EXPECT_EQ(takePlatformLog(), std::vector<std::string>{});
  // A WAV file that cannot be written is reported on the platform log.
  facade_->getWavFileFromPcmData(path("/in.pcm"), path("/no/such/folder/out.wav"));
  EXPECT_EQ(takePlatformLog(), std::vector<std::string>{"Error opening out file "});
}

TEST_F(Recordings, WavFilesOlderThanSevenDaysGo) {
  start();
  const std::string dir = facade_->folderPath();
  const double week = 604800;
  // The three files pin the rule from each side: a WAV file of exactly 604800 seconds stays, one
  // second more removes it, and a text file stays even at 30 weeks.
  writeFile(dir + "/exactly.wav", {1});
  writeFile(dir + "/older.wav", {1});
  writeFile(dir + "/old.txt", {1});
  setAge(dir + "/exactly.wav", now_->load(), week);
  setAge(dir + "/older.wav", now_->load(), week + 1);
  setAge(dir + "/old.txt", now_->load(), 30 * week);
  facade_->deleteOver7daysFiles();
  EXPECT_TRUE(fs::exists(dir + "/exactly.wav"));
  EXPECT_FALSE(fs::exists(dir + "/older.wav"));
  EXPECT_TRUE(fs::exists(dir + "/old.txt"));
  // Unlike the sweep by age, this removes the whole folder, with the two files that survived it.
  facade_->clearAudio();
  EXPECT_FALSE(fs::exists(path("/Library/Caches/audioData")));
}

TEST_F(Recordings, RecordLogLines) {
  struct Case {
    const char* name;
    OptString mode;
    std::string state;
    OptString reftext, decoder, dcode, dmsg, code, msg;
    bool online;
    std::string line;  // after "[time] [task] "
  };
  // The state decides which arguments reach the line. A warning with no engine part ends in
  // "(null)" straight after the message, with no bar between; an error joins its engine part as
  // function#code#message and ends in two newlines.
  const Case cases[] = {
      {"normal", std::string("word"), "normal", {}, {}, {}, {}, {}, {}, false, "[word] [normal]\n"},
      {"oov",
       std::string("word"),
       "oov",
       std::string("zorb|glim"),
       {},
       {},
       {},
       {},
       {},
       false,
       "[word] [oov] zorb|glim\n"},
      {"warning without an engine part",
       std::string("word"),
       "warning",
       {},
       {},
       {},
       {},
       std::string("23202"),
       std::string("音频长度超限"),
       false,
       "[word] [warning] 23202|音频长度超限(null)\n"},
      {"error with the engine part",
       std::string("other"),
       "error",
       {},
       std::string("pev_init_model"),
       std::string("-10000"),
       std::string("Config file not exist."),
       std::string("12141"),
       std::string("模型文件错误"),
       false,
       "[other] [error] 12141|模型文件错误|pev_init_model#-10000#Config file not exist.\n\n"},
  };
  start();
  const std::string file = userDefaults().get("kofflineLogPath").get<std::string>();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptied before each case, so that the comparison sees one line alone and not those of
    // earlier cases.
    std::ofstream(file, std::ios::trunc).close();
    CommonTool::toRecordLog(std::string("T"), c.mode, c.state, c.reftext, c.decoder, c.dcode, c.dmsg, c.code, c.msg,
                            c.online, nullptr);
    EXPECT_EQ(text(file), "[1700000000] [T] " + c.line);
  }
  std::ofstream(file, std::ios::trunc).close();
  // A state outside the known ones writes nothing, not even the time and task prefix.
  CommonTool::toRecordLog(std::string("T"), std::string("word"), "unknown", {}, {}, {}, {}, {}, {}, false, nullptr);
  EXPECT_EQ(text(file), "");
}

TEST_F(Recordings, FirstRecordLogLineOfAnInstallationIsKept) {
  // start() is left out on purpose: the log path must still be unset, so that this call both
  // creates the file and writes into it.
  ASSERT_TRUE(userDefaults().get("kofflineLogPath").is_null());
  CommonTool::toRecordLog(std::string("T"), std::string("word"), "normal", {}, {}, {}, {}, {}, {}, false, nullptr);
  const json file = userDefaults().get("kofflineLogPath");
  ASSERT_TRUE(file.is_string());
  EXPECT_EQ(text(file.get<std::string>()), "[1700000000] [T] [word] [normal]\n");
}

// Uploads go to the local service over TLS with a fixture-made certificate.
class LogUploads : public Recordings {
 public:
  void SetUp() override {
    Recordings::SetUp();
    // The service's certificate is also given to the client as its CA file, which lets the TLS
    // check pass. Both hosts name the same service, so the environment setting does not matter
    // here.
    cert_ = makeCertificate(path("/tls"), "service");
    service_ = std::make_unique<ServiceProcess>(path("/service"), json::object(), &cert_);
    const std::string host = service_->host(), ca = cert_.cert;
    changePlatform([&](PlatformSettings& s) {
      s.production_host = host;
      s.test_host = host;
      s.ca_file = ca;
    });
  }
  void TearDown() override {
    // Uploads still running need the service and the fixture's folders, so they finish before
    // either is taken down.
    HttpClient::shared().waitIdle();
    service_.reset();
    Recordings::TearDown();
  }
  Certificate cert_;
  std::unique_ptr<ServiceProcess> service_;
};

TEST_F(LogUploads, CloudErrorsAreFilteredThenWrittenAndSent) {
  // Sets konlineLogPath, which the next line reads as a string.
  CommonTool::creatLogFileAndUpLoadLogs();
  const std::string file = userDefaults().get("konlineLogPath").get<std::string>();
  auto p = takeParams();
  CommonTool::toRecordLog({}, std::string("other"), "error", {}, {}, {}, {}, std::string("23202"),
                          std::string("音频长度超限"), true, p);
  CommonTool::toRecordLog({}, std::string("other"), "warning", {}, {}, {}, {}, std::string("13011"),
                          std::string("无网络连接"), true, p);
  // Lets a wrongly started upload finish first; otherwise the check for no records could pass
  // merely by being early. The two calls above show that neither an error with code 23202 nor a
  // warning with code 13011 gets through.
  HttpClient::shared().waitIdle();
  EXPECT_EQ(text(file), "");
  EXPECT_TRUE(service_->records().empty());
  CommonTool::toRecordLog({}, std::string("other"), "error", {}, {}, {}, {}, std::string("13011"),
                          std::string("无网络连接"), true, p);
  HttpClient::shared().waitIdle();
  // Cloud lines carry their newline in front, where offline lines end with it, and an unset task
  // id is written as "(null)".
  EXPECT_EQ(text(file), "\n[1700000000] [(null)] [other] [error] 13011|无网络连接");
  ASSERT_EQ(service_->records().size(), 1u);
  const json r = service_->records()[0];
  EXPECT_EQ(r["path"], "/log/v1/upload");
  EXPECT_EQ(r["fields"]["data"], "\n[1700000000] [(null)] [other] [error] 13011|无网络连接");
  EXPECT_EQ(r["fields"]["online"], "true");
  EXPECT_EQ(r["fields"]["appId"], "app-1");
  EXPECT_EQ(r["fields"]["langType"], "en-US");
  EXPECT_FALSE(r["fields"].contains("appSecret"));
}

TEST_F(LogUploads, DayFoldersAreSentOrPruned) {
  start();  // creates today's folder
  const std::string root = userDefaults().get("kLogDataPath").get<std::string>();
  const std::string old_day = root + "/2023-10-01", recent_day = root + "/2023-11-01";
  writeFile(old_day + "/onLine.txt", {'a'});
  writeFile(old_day + "/offLine.txt", {'b'});
  writeFile(recent_day + "/onLine.txt", {});
  writeFile(recent_day + "/offLine.txt", {});
  // Creating files in a folder renews its modification time, so the ages are set only after the
  // writes.
  setAge(old_day, now_->load(), 31 * 86400.0);
  setAge(recent_day, now_->load(), 29 * 86400.0);
  // Without a network the first pass can only prune, which shows the 30-day limit apart from the
  // uploads: 31 days goes, 29 stays.
  platform().setReachability(Reachability::kNotReachable);
  facade_->upLogs();
  EXPECT_FALSE(fs::exists(old_day));  // older than 30 days
  EXPECT_TRUE(fs::exists(recent_day));
  // With network: each file goes up (empty ones are only deleted), then the folder.
  writeFile(recent_day + "/offLine.txt", {'c', 'd'});
  // At two seconds old the folder is far from the age limit, so its removal below can only come
  // from the upload pass.
  setAge(recent_day, now_->load(), 2);
  platform().setReachability(Reachability::kWiFi);
  facade_->upLogs();
  HttpClient::shared().waitIdle();
  EXPECT_TRUE(waitUntil([&] { return !fs::exists(recent_day); }));
  std::vector<std::string> sent;
  for (const auto& r : service_->records()) {
    EXPECT_EQ(r["path"], "/log/v1/upload");
    for (const auto& f : r["files"])
      sent.push_back(f["filename"].get<std::string>() + ":" + r["fields"]["online"].get<std::string>());
  }
  // Just one entry: the empty onLine file was not sent, and the pruned folder never reached the
  // service. The file name arrives without its extension.
  EXPECT_EQ(sent, std::vector<std::string>{"offLine:false"});
}

TEST_F(LogUploads, KitLogKeepsOnlyCaptureFailuresAndSendsPastTwentyNineBytes) {
  LogTools::writeLogWith("anything else");
  EXPECT_FALSE(fs::exists(LogTools::logPath()));
  LogTools::writeLogWith("13002-x");  // 19 + 1 + 7 + 1 = 28 bytes
  EXPECT_EQ(text(LogTools::logPath()), "2023-11-14 22:13:20-13002-x\n");
  // The 28 bytes are too few to send, so the line stays in the file and goes up with the next one.
  LogTools::uploadLog(takeParams());
  HttpClient::shared().waitIdle();
  EXPECT_TRUE(service_->records().empty());
  LogTools::writeLogWith("13002-y");
  LogTools::uploadLog(takeParams());
  HttpClient::shared().waitIdle();
  ASSERT_EQ(service_->records().size(), 1u);
  const json r = service_->records()[0];
  EXPECT_EQ(r["path"], "/log/v1/save");
  EXPECT_EQ(r["files"][0]["filename"], "log.log");
  // Both lines of 28 bytes, so the file is sent whole.
  EXPECT_EQ(r["files"][0]["size"], 56);
  EXPECT_FALSE(fs::exists(LogTools::logPath()));  // sent: deleted
}

TEST_F(LogUploads, RepliesPastTheirBoundKeepTheLogs) {
  // Both log routes' replies are an acknowledgement: 100 KiB is past their
  // 64 KiB bound, so the upload fails and the files stay for a later one.
  service_->setScript({{"*", {{{"json", {{"code", 0}}}, {"pad_bytes", 100 * 1024}}}}});
  // The text has 35 characters, so the line takes 19 + 1 + 35 + 1 = 56 bytes, enough to be sent.
  LogTools::writeLogWith("13002-a long enough capture failure");
  LogTools::uploadLog(takeParams());
  start();
  const std::string root = userDefaults().get("kLogDataPath").get<std::string>();
  const std::string day = root + "/2023-11-01";
  writeFile(day + "/offLine.txt", {'c', 'd'});
  // Young enough that pruning by age cannot touch it; whether the file stays depends on the
  // upload's result alone.
  setAge(day, now_->load(), 2);
  facade_->upLogs();
  HttpClient::shared().waitIdle();
  std::set<std::string> routes;
  for (const auto& r : service_->records()) routes.insert(r["path"].get<std::string>());
  // Without this check the files might remain simply because no upload was tried. A set is used
  // because the order of the two uploads does not matter.
  EXPECT_EQ(routes, (std::set<std::string>{"/log/v1/save", "/log/v1/upload"}));  // both were sent
  EXPECT_TRUE(fs::exists(LogTools::logPath()));
  EXPECT_TRUE(fs::exists(day + "/offLine.txt"));
}

}  // namespace
}  // namespace testing
}  // namespace sprevian

// Cloud takes through the facade with the real cloud client and the local
// test service: every failure of the service ends the take with one result
// and loses no audio (the engine takes over for fallback languages in modes
// 0 to 3; otherwise the recording is uploaded), and no file the kit writes
// holds the token or the application secret.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "Base/Tool/RecordTool.h"
#include "facade_fixture.h"
#include "online_fixture.h"
#include "testkit/audio.h"

namespace sprevian {
namespace testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char kSecret[] = "app-secret-Z31kq";
const json kResultScript = {
    {"pev_get_result", {{{"rc", 0}, {"reply", {{"error_code", 0}, {"result", {{"overall", 80.123}}}}}}}}};

enum class Failure {
  kUnreachable,
  kDropMidTake,
  kSilentAtStart,
  kAfterTheStop,
  kSilentAfterTheStop,
  kTextAfterTheStop
};
enum class Input { kMicrophone, kPushed, kFile };

const char* nameOf(Failure f) {
  static const char* const kNames[] = {"unreachable at connect", "dropping mid-take",
                                       "silent at start",        "failing after the stop",
                                       "silent after the stop",  "sending text that is not JSON after the stop"};
  return kNames[static_cast<int>(f)];
}

const char* nameOf(Input i) {
  static const char* const kNames[] = {"microphone", "pushed PCM", "file"};
  return kNames[static_cast<int>(i)];
}

// The service's script for a failure (unreachable needs no service).
json scriptFor(Failure f) {
  switch (f) {
    case Failure::kDropMidTake:
      // At the first frame: a take whose connection opens late (a loaded
      // machine) may send all its audio in one frame before its stop.
      return {{"ws", {{{"on_frame", {{"1", {{{"drop", true}}}}}}}}}};
    case Failure::kSilentAtStart:
      return {{"ws", {{{"on_start", json::array()}}}}};
    case Failure::kAfterTheStop:
      return {{"ws", {{{"on_stop", {{{"drop", true}}}}}}}};
    case Failure::kSilentAfterTheStop:
      return {{"ws", {{{"on_stop", json::array()}}}}};
    case Failure::kTextAfterTheStop:
      return {{"ws", {{{"on_stop", {{{"text", "<html>502 Bad Gateway</html>"}}}}}}}};
    default:
      return json::object();
  }
}

// The first "waveTime" in a result document.
std::optional<double> waveTime(const json& j) {
  if (j.is_object()) {
    if (j.contains("waveTime") && j["waveTime"].is_number()) return j["waveTime"].get<double>();
    for (const auto& [k, v] : j.items()) {
      if (auto w = waveTime(v)) return w;
    }
  } else if (j.is_array()) {
    for (const auto& v : j) {
      if (auto w = waveTime(v)) return w;
    }
  }
  return std::nullopt;
}

std::string hexOf(const Bytes& b) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t c : b) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 0xF]);
  }
  return out;
}

// Audio of a take the engine evaluates: on the real engine the reference
// text spoken by espeak-ng (none when it is missing), on the stand-in a tone
// of `ms` milliseconds.
Bytes engineAudio(const std::string& dir, int ms) {
  if (kScriptedEngine) return tone(ms, 440, 8000);
  static const Bytes speech = [&dir] {
    std::string error;
    fs::create_directories(dir);
    const auto pcm = asr::frontend::fixtures::synthesise("hello world", dir + "/hello.wav", error);
    Bytes b;
    for (int16_t v : pcm) {
      b.push_back(static_cast<uint8_t>(v & 0xFF));
      b.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
    }
    return b;
  }();
  return speech;
}

class Fallback : public FacadeTest {
 public:
  void SetUp() override {
    FacadeTest::SetUp();
    tick_ = kTick;
    factory_->registerOnline(ClientFactory::kOnline, [this] {
      OnlineEvaluation::Options o;
      o.tick = tick_;
      return std::make_shared<OnlineEvaluation>(o);
    });
    secretStore().set(kTokenKeyEn, json{{"token", kToken}, {"expireTime", now_->load() + 4 * 86400}});
  }

  void TearDown() override {
    if (facade_) {
      if (auto c = facade_->onlineClient()) c->deinitOnlineEvaluate();
    }
    CloudLoop::shared().drain();
    FacadeTest::TearDown();
    HttpClient::shared().waitIdle();
    service_.reset();  // ended before a next case clears the test's folder
  }

  // The service (TLS with the kit trusting `cert`, else plain) as the host.
  void serve(const json& script, bool tls = false) {
    if (tls) {
      cert_ = makeCertificate(path("/tls"), "service");
      changePlatform([&](PlatformSettings& s) { s.ca_file = cert_.cert; });
    }
    service_ = std::make_unique<ServiceProcess>(path("/svc"), script, tls ? &cert_ : nullptr);
    CommonParams::shareParams().setServerAPI(service_->host());
    CommonParams::shareParams().enableWs = !tls;
  }

  // An initialised facade with English of kind `english` and the settings of
  // a cloud take. Its time-outs, in ticks, fire only where the service never
  // answers: a minute unless the case is about one (the open is bounded by
  // the connect time-out too, so a start time-out leaves it 10 s).
  void start(int64_t english, int64_t mode, int32_t connectTimeout = 1500, int32_t responseTimeout = 1500) {
    writeConfig("en-US");
    engine_->set(kResultScript);
    params_ = takeParams("en-US", mode);
    params_->online = true;
    params_->appSecret = kSecret;
    params_->connectTimeout = connectTimeout;
    params_->responseTimeout = responseTimeout;
    if (mode == 5) params_->answerArray = json::array({{{"text", "a retold story"}}});
    facade_->setInitSDK(listener_, params_, EvaluateLanguage{english, 0, 0});
    facade_->drainReports();
    listener_->clear();
  }

  void take(Input in, const Bytes& audio) {
    switch (in) {
      case Input::kMicrophone:
        mic_->options.pcm = audio;
        mic_->options.realtime = true;
        facade_->startRecording();
        ASSERT_TRUE(listener_->waitFor("start"));
        ASSERT_TRUE(waitUntil([&] { return mic_->delivered.load() == audio.size(); }));
        facade_->stopRecording();
        return;
      case Input::kPushed: {
        auto started = std::make_shared<std::atomic<bool>>(false);
        facade_->doStart([started](bool ok) { *started = ok; });
        ASSERT_TRUE(waitUntil([&] { return started->load(); }));
        for (size_t at = 0; at < audio.size(); at += 1920) {
          const size_t n = std::min<size_t>(1920, audio.size() - at);
          facade_->doSetData(Bytes(audio.begin() + static_cast<long>(at), audio.begin() + static_cast<long>(at + n)),
                             at + n == audio.size());
          std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
        facade_->doStop();
        return;
      }
      case Input::kFile:
        writeFile(path("/take.wav"), wavBytes(audio));
        facade_->startEvaluateOralWithWavPath(path("/take.wav"));
        return;
    }
  }

  // What the service has recorded so far: binary frames and the names of
  // the text messages.
  struct Seen {
    size_t frames = 0;
    std::vector<std::string> texts;
  };
  Seen seen() const {
    Seen s;
    for (const auto& r : service_->records()) {
      const std::string kind = r.value("ws", std::string());
      if (kind == "binary") ++s.frames;
      if (kind == "text") s.texts.push_back(r.value("/json/header/name"_json_pointer, std::string()));
    }
    return s;
  }

  // The service saw the take fail where its script made it fail. The
  // service's thread records a message after the client has sent it, so the
  // check waits for the records the script implies before it judges them:
  // on a loaded machine the host's result may come first.
  void expectFailedAsScripted(Failure f) {
    auto stoppedIn = [](const Seen& s) {
      return std::find(s.texts.begin(), s.texts.end(), "StopEvaluation") != s.texts.end();
    };
    waitUntil([&] {
      const Seen s = seen();
      switch (f) {
        case Failure::kDropMidTake:
          return s.frames >= 1;
        case Failure::kSilentAtStart:
          return !s.texts.empty();
        case Failure::kAfterTheStop:
        case Failure::kSilentAfterTheStop:
        case Failure::kTextAfterTheStop:
          return stoppedIn(s);
        default:
          return true;
      }
    });
    const Seen s = seen();
    const size_t frames = s.frames;
    const std::vector<std::string>& texts = s.texts;
    const bool stopped = stoppedIn(s);
    switch (f) {
      case Failure::kDropMidTake:
        EXPECT_GE(frames, 1u);
        break;
      case Failure::kSilentAtStart:
        EXPECT_EQ(frames, 0u);
        EXPECT_EQ(texts, std::vector<std::string>{"StartEvaluation"});
        break;
      case Failure::kAfterTheStop:
      case Failure::kSilentAfterTheStop:
      case Failure::kTextAfterTheStop:
        EXPECT_TRUE(stopped);
        break;
      default:
        break;
    }
  }

  size_t engineBytes() {
    size_t n = 0;
    for (const auto& c : engine_->calls("pev_set_data")) n += c.value("data_bytes", 0);
    return n;
  }

  // The engine evaluated every byte of the take, once: the stand-in logged
  // them all and one result call; the real engine's "waveTime" (ms) is the
  // take's length (16 kHz 16-bit: 32 bytes a millisecond, to within one).
  void expectWholeTake(const std::string& result, const Bytes& audio) {
    if (kScriptedEngine) {
      EXPECT_EQ(engineBytes(), audio.size());
      EXPECT_EQ(engine_->calls("pev_get_result").size(), 1u);
      return;
    }
    const auto w = waveTime(json::parse(result));
    ASSERT_TRUE(w.has_value()) << result;
    EXPECT_NEAR(*w, audio.size() / 32.0, 1.0);
  }

  std::shared_ptr<SDKParams> params_;
  std::unique_ptr<ServiceProcess> service_;
  Certificate cert_;
  double tick_ = kTick;  // of the cloud clients the facade makes
};

TEST_F(Fallback, EveryFailureOfAFallbackTakeEndsInOneOfflineResultWithAllItsAudio) {
  struct Case {
    int64_t mode;
    Failure failure;
    Input input;
  };
  // Every failure with every input, the modes 0 to 3 taking turns.
  std::vector<Case> cases;
  int m = 0;
  // The service may also take the whole take and its stop and then give no
  // readable result: the kit still holds every byte, so the engine takes
  // over there too (before, the host got only 23112).
  for (Failure f : {Failure::kUnreachable, Failure::kDropMidTake, Failure::kSilentAtStart, Failure::kAfterTheStop,
                    Failure::kSilentAfterTheStop, Failure::kTextAfterTheStop}) {
    for (Input in : {Input::kMicrophone, Input::kPushed, Input::kFile}) cases.push_back({m++ % 4, f, in});
  }
  const Bytes audio = engineAudio(scratchDir() + "speech", 600);  // ten 60 ms frames or more
  if (audio.empty()) GTEST_SKIP() << "espeak-ng is not installed";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(nameOf(c.failure)) + ", " + nameOf(c.input) + ", mode " + std::to_string(c.mode));
    TearDown();
    SetUp();
    if (c.failure != Failure::kUnreachable) serve(scriptFor(c.failure));
    if (c.failure == Failure::kSilentAtStart) {
      start(3, c.mode, 250);
    } else if (c.failure == Failure::kSilentAfterTheStop || c.failure == Failure::kTextAfterTheStop) {
      start(3, c.mode, 1500, 50);
    } else {
      start(3, c.mode);
    }
    take(c.input, audio);
    ASSERT_TRUE(listener_->waitFor("result"));
    ASSERT_TRUE(waitUntil([&] { return facade_->needOfflineEvaluate(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto results = listener_->of("result");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0].online);
    expectWholeTake(results[0].text, audio);
    if (service_) expectFailedAsScripted(c.failure);
  }
}

TEST_F(Fallback, WithoutAnOnDeviceFallbackALostResultIsTheTimeOut) {
  struct Case {
    const char* name;
    int64_t english;
    int64_t mode;
    Failure failure;
  };
  const Case cases[] = {
      {"cloud only, silent after the stop", 2, 2, Failure::kSilentAfterTheStop},
      {"cloud only, text after the stop", 2, 2, Failure::kTextAfterTheStop},
      {"fallback language in mode 5, silent after the stop", 3, 5, Failure::kSilentAfterTheStop},
  };
  const Bytes audio = tone(600, 440, 8000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    serve(scriptFor(c.failure));
    start(c.english, c.mode, 1500, 50);
    take(Input::kPushed, audio);
    ASSERT_TRUE(listener_->waitFor("error"));
    mainQueue().drain();
    CloudLoop::shared().drain();
    const auto errors = listener_->of("error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].code, "23112");
    EXPECT_TRUE(listener_->of("result").empty());
    EXPECT_FALSE(facade_->needOfflineEvaluate());
    EXPECT_TRUE(engine_->calls("pev_get_result").empty());
    expectFailedAsScripted(c.failure);
  }
}

TEST_F(Fallback, StrayRepliesBeforeTheResultKeepTheCloudResult) {
  // A line the kit cannot read before the result (not JSON, or nested past
  // the bound) is ignored: the cloud result that follows reaches the host.
  // Before, the first such line after the stop handed the take to the
  // engine and the cloud result was lost; a reply nested 30,000 deep
  // crashed the host.
  auto deep = [](int depth) {
    return std::string(R"({"header":{"name":"EvaluationResult","status":"00000"},"payload":)") +
           std::string(static_cast<size_t>(depth), '[') + std::string(static_cast<size_t>(depth), ']') + "}";
  };
  const std::pair<const char*, std::string> cases[] = {
      {"a line that is not JSON", "<html>502 Bad Gateway</html>"},
      {"a result nested 30,000 deep", deep(30000)},
      {"a result nested 10,000 deep", deep(10000)},
  };
  const Bytes audio = engineAudio(scratchDir() + "speech", 600);
  if (audio.empty()) GTEST_SKIP() << "espeak-ng is not installed";
  for (const auto& [name, stray] : cases) {
    SCOPED_TRACE(name);
    TearDown();
    SetUp();
    serve({{"ws", {{{"on_stop", {{{"text", stray}}, {{"send", "result"}}, {{"send", "completed"}}}}}}}});
    start(3, 2);
    take(Input::kPushed, audio);
    ASSERT_TRUE(listener_->waitFor("result"));
    mainQueue().drain();
    CloudLoop::shared().drain();
    const auto results = listener_->of("result");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].online);
    EXPECT_EQ(json::parse(results[0].text)["overall"], 85.46);
    EXPECT_LT(results[0].text.size(), 1000u);
    EXPECT_FALSE(facade_->needOfflineEvaluate());
    EXPECT_TRUE(engine_->calls("pev_get_result").empty());
    EXPECT_TRUE(listener_->of("error").empty());
  }
}

TEST_F(Fallback, UntrustedCertificatesFailAndTheEngineTakesOver) {
  const std::pair<const char*, const char*> cases[] = {{"certificate for another host name", "other.example"},
                                                       {"certificate from an untrusted authority", "127.0.0.1"}};
  const Bytes audio = engineAudio(scratchDir() + "speech", 300);
  if (audio.empty()) GTEST_SKIP() << "espeak-ng is not installed";
  for (const auto& [name, host] : cases) {
    SCOPED_TRACE(name);
    TearDown();
    SetUp();
    cert_ = makeCertificate(path("/tls"), "service", host);
    // The kit trusts the service's own certificate when it names another
    // host, and another certificate when it names the right one.
    const std::string trusted =
        std::string(host) == "127.0.0.1" ? makeCertificate(path("/tls"), "trusted").cert : cert_.cert;
    changePlatform([&](PlatformSettings& s) { s.ca_file = trusted; });
    service_ = std::make_unique<ServiceProcess>(path("/svc"), json::object(), &cert_);
    CommonParams::shareParams().setServerAPI(service_->host());
    start(3, 2);
    take(Input::kPushed, audio);
    ASSERT_TRUE(listener_->waitFor("result"));
    EXPECT_FALSE(listener_->of("result")[0].online);
    EXPECT_TRUE(facade_->needOfflineEvaluate());
    expectWholeTake(listener_->of("result")[0].text, audio);
    for (const auto& r : service_->records()) EXPECT_NE(r.value("ws", std::string()), "upgrade");
  }
}

TEST_F(Fallback, WithoutAHandOverTheWholeTakeIsUploaded) {
  struct Case {
    const char* name;
    int64_t english;
    int64_t mode;
    Input input;
    const char* route;
  };
  const Case cases[] = {
      {"cloud only, microphone", 2, 2, Input::kMicrophone, "/pev/en-US/sentence/v2/api"},
      {"cloud only, pushed PCM", 2, 2, Input::kPushed, "/pev/en-US/sentence/v2/api"},
      {"fallback language in mode 5, microphone", 3, 5, Input::kMicrophone, "/pev/en-US/retell/v2/api"},
      {"fallback language in mode 5, pushed PCM", 3, 5, Input::kPushed, "/pev/en-US/retell/v2/api"},
  };
  const Bytes audio = tone(600, 440, 8000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    serve({{"ws", {{{"task_id", "../x"}, {"on_frame", {{"1", {{{"drop", true}}}}}}}}},
           {c.route, {{{"json", {{"payload", {{"overall", 77.456}}}}}}}}},
          true);
    start(c.english, c.mode);
    take(c.input, audio);
    ASSERT_TRUE(listener_->waitFor("result"));
    const auto results = listener_->of("result");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].online);
    EXPECT_EQ(json::parse(results[0].text)["overall"], 77.456);
    EXPECT_TRUE(facade_->needHTTPEvaluate());
    std::vector<json> uploads;
    for (const auto& r : service_->records()) {
      if (r.value("path", std::string()) == c.route) uploads.push_back(r);
    }
    ASSERT_EQ(uploads.size(), 1u);
    const json& file = uploads[0]["files"][0];
    EXPECT_EQ(file["field"], "audioFile");
    EXPECT_EQ(file["size"], 44 + audio.size());
    EXPECT_EQ(file["hex"].get<std::string>().substr(88), hexOf(audio));  // the data after the 44-byte header
    EXPECT_EQ(uploads[0]["headers"]["authorization"], std::string("Bearer ") + kToken);
    // The service's task id "../x" names no file outside the recordings folder.
    EXPECT_FALSE(fs::exists(path("/Library/Caches/audioData/x.wav")));
    EXPECT_FALSE(fs::exists(path("/Library/Caches/x.wav")));
  }
}

TEST_F(Fallback, NoFileTheKitWritesHoldsTheTokenOrTheSecret) {
  // A fallback language (the engine loaded, its logs written): a take with
  // record-log lines (a token error from the service) and a refreshed
  // token, then a take whose connection drops and the engine evaluates.
  const Bytes audio = engineAudio(scratchDir() + "speech", 300);
  if (audio.empty()) GTEST_SKIP() << "espeak-ng is not installed";
  tick_ = kRoomyTick;  // the token request the error brings must not time out
  serve({{"ws", {{{"on_frame", {{"2", {{{"error", "11008"}}}}}}}, {{"on_frame", {{"2", {{{"drop", true}}}}}}}}},
         {"/auth/v2/createToken/app-1", {{{"token", {{"now", 1.7e9}, {"secret", kSecret}}}}}}},
        true);
  start(3, 2);
  take(Input::kPushed, audio);
  ASSERT_TRUE(listener_->waitFor("error"));
  EXPECT_EQ(listener_->of("error")[0].code, "11008");
  HttpClient::shared().waitIdle();
  ASSERT_TRUE(waitUntil([&] {
    const json rec = secretStore().get(kTokenKeyEn);
    return rec.is_object() && rec.value("token", std::string()) != kToken;
  }));
  const std::string fresh = secretStore().get(kTokenKeyEn)["token"];
  mainQueue().drain();
  take(Input::kPushed, audio);
  ASSERT_TRUE(listener_->waitFor("result"));
  EXPECT_FALSE(listener_->of("result")[0].online);
  std::vector<json> upgrades;
  for (const auto& r : service_->records()) {
    if (r.value("ws", std::string()) == "upgrade") upgrades.push_back(r);
  }
  ASSERT_EQ(upgrades.size(), 2u);
  EXPECT_EQ(upgrades[1]["headers"]["authorization"], "Bearer " + fresh);  // the refreshed token went out
  size_t scanned = 0;
  bool recordLogSeen = false;
  for (const auto& e : fs::recursive_directory_iterator(home_)) {
    if (!e.is_regular_file()) continue;
    const std::string p = e.path().string();
    if (p == secretStore().path()) continue;  // the owner-only secret store itself
    if (p.find("/svc/") != std::string::npos || p.find("/tls/") != std::string::npos) continue;  // the service's own
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    ++scanned;
    recordLogSeen = recordLogSeen || text.find("11008|") != std::string::npos;
    for (const std::string& secret : {std::string(kToken), fresh, std::string(kSecret)}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << p << " holds a secret";
    }
  }
  EXPECT_TRUE(recordLogSeen);
  EXPECT_GT(scanned, 2u);
  // The scan reads what files hold: the secret store itself holds the token.
  std::ifstream store(secretStore().path());
  std::stringstream held;
  held << store.rdbuf();
  EXPECT_NE(held.str().find(fresh), std::string::npos);
}

// A microphone take whose cloud connection opens late, with the scripted
// cloud client: the test decides the moment the service starts the take.
class LateStart : public Fallback {
 public:
  enum class Moment { kDuringCapture, kAtTheStop, kAfterTheStop };
  static constexpr std::pair<const char*, Moment> kMoments[] = {{"during the capture", Moment::kDuringCapture},
                                                                {"at the stop", Moment::kAtTheStop},
                                                                {"after the stop", Moment::kAfterTheStop}};

  void SetUp() override {
    Fallback::SetUp();
    auto cloud = cloud_;
    factory_->registerOnline(ClientFactory::kOnline, [cloud] { return cloud; });
    cloud_->connect = ScriptedOnlineClient::Connect::kPending;
  }

  // A take of `audio` whose connection starts at `moment`.
  void takeStartingAt(Moment moment, const Bytes& audio) {
    mic_->options.pcm = audio;
    mic_->options.realtime = true;
    // At the stop: after the capture's final buffer, before the take ends.
    if (moment == Moment::kAtTheStop) {
      listener_->setOnEvent([this](const Event& e) {
        if (e.kind == "saved") EXPECT_TRUE(cloud_->startPending());
      });
    }
    facade_->startRecording();
    ASSERT_TRUE(listener_->waitFor("start"));
    if (moment == Moment::kDuringCapture) {
      ASSERT_TRUE(waitUntil([&] { return mic_->delivered.load() >= audio.size() / 3; }));
      ASSERT_TRUE(waitUntil([&] { return cloud_->startPending(); }));
    }
    ASSERT_TRUE(waitUntil([&] { return mic_->delivered.load() == audio.size(); }));
    facade_->stopRecording();
    if (moment == Moment::kAfterTheStop) ASSERT_TRUE(waitUntil([&] { return cloud_->startPending(); }));
  }
};

TEST_F(LateStart, TheServiceGetsEveryByteOnceAndOneStopWhateverMomentItStarts) {
  // Before, a start that came while the stop waited for the capture's end
  // sent the whole take again and a second stop (or the stop before it).
  const Bytes audio = tone(600, 440, 8000);
  for (const auto& [name, moment] : kMoments) {
    SCOPED_TRACE(name);
    TearDown();
    SetUp();
    start(3, 3);
    takeStartingAt(moment, audio);
    mainQueue().drain();
    EXPECT_EQ(cloud_->received(), audio);
    const auto calls = cloud_->calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "onlineSendOpusData"), 1);
    EXPECT_EQ(calls.back(), "onlineSendOpusData");  // the stop after the last audio
    EXPECT_TRUE(engine_->calls("pev_get_result").empty());
  }
}

TEST_F(LateStart, AFailureAfterALateStartHandsTheWholeTakeToTheEngineOnce) {
  const Bytes audio = engineAudio(scratchDir() + "speech", 600);
  if (audio.empty()) GTEST_SKIP() << "espeak-ng is not installed";
  for (const auto& [name, moment] : kMoments) {
    SCOPED_TRACE(name);
    TearDown();
    SetUp();
    start(3, 3);
    cloud_->failAfterStop = true;
    takeStartingAt(moment, audio);
    ASSERT_TRUE(listener_->waitFor("result"));
    mainQueue().drain();
    const auto results = listener_->of("result");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0].online);
    expectWholeTake(results[0].text, audio);
  }
}

TEST_F(LateStart, AStopFromTheStartCallEndsTheCaptureAndTheTake) {
  // Before, the take was marked recording only after the host heard that it
  // started: a stop from that call was ignored and the capture ran on.
  start(3, 3);
  const Bytes audio = tone(600, 440, 8000);
  mic_->options.pcm = audio;
  mic_->options.realtime = true;
  listener_->setOnEvent([this](const Event& e) {
    if (e.kind == "start") facade_->stopRecording();
  });
  facade_->startRecording();
  ASSERT_TRUE(listener_->waitFor("start"));
  ASSERT_TRUE(waitUntil([&] { return cloud_->startPending(); }));
  EXPECT_FALSE(RecordTool::shared().isRecording());
  EXPECT_FALSE(facade_->isRecording());
  const size_t heard = mic_->delivered.load();
  EXPECT_EQ(cloud_->received(), Bytes(audio.begin(), audio.begin() + static_cast<long>(heard)));
  const auto calls = cloud_->calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "onlineSendOpusData"), 1);
  EXPECT_EQ(calls.back(), "onlineSendOpusData");
}

// Runs of this program at the same time (ctest loops in one build tree, all
// given the same scratch folder) keep to folders of their own: before, a
// second run cleared the first's kit folder, scripted its service and
// truncated its engine log, so the first run's takes failed as not scripted
// and lost audio from its log, and its folder could not be cleared.
TEST(KitScratch, RunsOfTheProgramAtTheSameTimeWriteIntoFoldersOfTheirOwn) {
  const ::testing::TestInfo& info = *::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string(info.test_suite_name()) + "." + info.name();
  const std::string home = kitHomeOf(info);
  const std::string log = EngineScript(name).logPath();
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Another run: the paths it would use, one a line.
    close(out[0]);
    const std::string paths = kitHomeOf(info) + "\n" + EngineScript(name).logPath() + "\n";
    const bool written = write(out[1], paths.data(), paths.size()) == static_cast<ssize_t>(paths.size());
    _exit(written ? 0 : 1);
  }
  close(out[1]);
  std::string paths;
  char buf[512];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) paths.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::istringstream lines(paths);
  std::string otherHome, otherLog;
  ASSERT_TRUE(std::getline(lines, otherHome) && std::getline(lines, otherLog)) << paths;
  EXPECT_NE(otherHome, home);
  EXPECT_NE(otherLog, log);
  // Both stay inside the scratch folder the program was given.
  for (const std::string& p : {home, log, otherHome, otherLog}) EXPECT_EQ(p.rfind(::testing::TempDir(), 0), 0u) << p;
  const fs::path otherRun = fs::path(otherLog).parent_path();
  if (otherRun != fs::path(log).parent_path() && otherLog.rfind(::testing::TempDir(), 0) == 0) fs::remove_all(otherRun);
}

}  // namespace
}  // namespace testing
}  // namespace sprevian

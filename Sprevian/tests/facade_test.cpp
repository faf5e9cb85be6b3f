// Facade start-up (reports, tokens, environment, engine load, absent client
// classes) and the parameter checks before a take.
#include <gtest/gtest.h>

#include <filesystem>

#include "Base/Tool/CommonTool.h"
#include "Online/Code/OpusManager.h"
#include "facade_fixture.h"

namespace sprevian {
namespace testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Seconds in a day. storeToken adds a span to the fixture's clock, so 4 * kDay stores a record
// that expires 345600 seconds after the test's present.
constexpr double kDay = 86400;

class StartUp : public FacadeTest {};

// Every row is a start-up of its own. Together they show when a token is asked for: without a
// record of the language at once, with 2 days left in the background, with 4 days left not at all.
TEST_F(StartUp, ReportsFollowTheCloudTokenAndTheEngineLoad) {
  struct Case {
    const char* name;
    // One number per language, in the order English, Mandarin, Japanese: 0 starts nothing, 1 is on
    // the device, 2 the cloud, 3 both. {1, 2, 0} is English on the device with Mandarin in the
    // cloud.
    EvaluateLanguage kinds;
    // Runs after the row's SetUp and before start-up. It takes the fixture as an argument because
    // the table is built before the loop replaces the fixture's clients; nullptr leaves it empty
    // and is skipped.
    std::function<void(StartUp&)> prepare;
    std::vector<std::string> codes;   // reports in order
    std::vector<bool> tokenRequests;  // first-mode flag of each token request
    // One usable side is enough: the row with "00000" from the cloud and "12150" from the device
    // still expects true.
    bool sdkInitState;
  };
  const Case cases[] = {
      {"English cloud without a token: the request's report only", {2, 0, 0}, nullptr, {"00000"}, {true}, true},
      {"English cloud, token for 4 more days: nothing requested",
       {2, 0, 0},
       [](StartUp& t) { t.storeToken(kTokenKeyEn, 4 * kDay); },
       {"00000"},
       {},
       true},
      {"English cloud, token for 2 more days: refreshed in the background",
       {2, 0, 0},
       [](StartUp& t) { t.storeToken(kTokenKeyEn, 2 * kDay); },
       {"00000"},
       {false},
       true},
      {"English cloud, refused token",
       {2, 0, 0},
       [](StartUp& t) {
         // The scripted client answers the request with this code, which must come through
         // unchanged as the start-up report and leave the kit not initialised.
         t.cloud_->token = {"11013", "appid不存在", "", 0, {}};
       },
       {"11013"},
       {true},
       false},
      {"Mandarin cloud reads its own record",
       {0, 2, 0},
       [](StartUp& t) { t.storeToken(kTokenKeyEn, 4 * kDay); },
       {"00000"},
       {true},
       true},
      {"both cloud languages: one request", {2, 2, 0}, nullptr, {"00000"}, {true}, true},
      {"Japanese cloud", {0, 0, 2}, [](StartUp& t) { t.storeToken(kTokenKeyJp, 4 * kDay); }, {"00000"}, {}, true},
      {"English on the device", {1, 0, 0}, [](StartUp& t) { t.writeConfig("en-US"); }, {"00000"}, {}, true},
      {"reports in the order issued: cloud, then on-device",
       {1, 2, 0},
       [](StartUp& t) { t.storeToken(kTokenKeyZh, 4 * kDay); },
       {"00000", "12150"},
       {},
       true},
      {"Japanese on the device starts nothing", {0, 0, 1}, nullptr, {}, {}, false},
      {"all kinds 0 start nothing", {0, 0, 0}, nullptr, {}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // TearDown waits for the cloud client and drains the queued reports before SetUp replaces the
    // listener and the facade, so a late completion of one row cannot be counted in the next.
    TearDown();
    SetUp();
    if (c.prepare) c.prepare(*this);
    facade_->setInitSDK(listener_, takeParams(), c.kinds);
    // A first-mode request still in flight reports when it completes.
    if (!c.tokenRequests.empty()) waitUntil([&] { return listener_->of("init").size() >= c.codes.size(); });
    // reportCodes drains pending reports before it reads them, so a row that expects none also
    // fails on a report that was still queued.
    EXPECT_EQ(reportCodes(), c.codes);
    EXPECT_EQ(cloud_->tokenRequests(), c.tokenRequests);
    EXPECT_EQ(facade_->sdkInitState(), c.sdkInitState);
  }
}

// The log files and the audio folder must exist even when no language is started, since the
// parameter checks write refusals to the offline log.
TEST_F(StartUp, AllKindsZeroStillPrepareTheLogFolders) {
  facade_->setInitSDK(listener_, takeParams(), {0, 0, 0});
  EXPECT_TRUE(reportCodes().empty());
  const std::string day = path("/Library/Caches/logData/") + CommonTool::getTodayTime();
  EXPECT_TRUE(fs::exists(day + "/onLine.txt"));
  EXPECT_TRUE(fs::exists(day + "/offLine.txt"));
  EXPECT_TRUE(fs::is_directory(path("/Library/Caches/audioData/default")));
  // The full path is stored in the defaults; OnDeviceAdmission finds the log through this key.
  EXPECT_EQ(userDefaults().get("kofflineLogPath"), json(day + "/offLine.txt"));
}

TEST_F(StartUp, MissingAppIdOrSecretStopsEverything) {
  auto p = takeParams();
  p->appId.reset();
  // Asks for a cloud and an on-device language, so the two empty checks below prove that the
  // missing id stops both the token request and the engine load.
  facade_->setInitSDK(listener_, p, {2, 1, 0});
  ASSERT_EQ(reportCodes(), std::vector<std::string>{"23121"});
  EXPECT_EQ(listener_->of("init")[0].msg, std::optional<std::string>("appId缺失"));
  EXPECT_TRUE(cloud_->tokenRequests().empty());
  EXPECT_TRUE(engine_->calls("pev_init_model").empty());
  p->appId = "";  // an empty text passes
  p->appSecret.reset();
  // The listener keeps its events across start-ups; without this the second check would see two
  // codes instead of one.
  listener_->clear();
  facade_->setInitSDK(listener_, p, {2, 0, 0});
  ASSERT_EQ(reportCodes(), std::vector<std::string>{"23121"});
  EXPECT_EQ(listener_->of("init")[0].msg, std::optional<std::string>("appSecret缺失"));
}

TEST_F(StartUp, FailedEngineLoadIsReportedWithItsCode) {
  // No option file: 12150 with its message, not "00000".
  facade_->setI18nType(1);
  facade_->setInitSDK(listener_, takeParams(), {1, 0, 0});
  ASSERT_EQ(reportCodes(), std::vector<std::string>{"12150"});
  EXPECT_EQ(listener_->of("init")[0].msg, std::optional<std::string>("Resource file does not exist"));
  // The failure is stored as false, not left absent. A later on-device check refuses either state
  // with 12103, as the rows of OnDeviceAdmission show.
  EXPECT_EQ(userDefaults().get("initModelSuccessed_en"), json(false));
  EXPECT_FALSE(facade_->sdkInitState());
}

// The stored environment is compared with the one the host passes: the same value keeps the
// tokens, a different one removes those of all three languages. All kinds are 0, so this happens
// even when nothing is started.
TEST_F(StartUp, EnvironmentSwitchRemovesEveryTokenRecord) {
  userDefaults().set("isProductionEnvironment", "YES");
  for (const char* key : {kTokenKeyEn, kTokenKeyZh, kTokenKeyJp}) storeToken(key, 4 * kDay);
  auto p = takeParams();
  p->isProductionEnvironment = "YES";
  facade_->setInitSDK(listener_, p, {0, 0, 0});
  for (const char* key : {kTokenKeyEn, kTokenKeyZh, kTokenKeyJp}) EXPECT_TRUE(secretStore().has(key)) << key;
  p->isProductionEnvironment = "NO";
  facade_->setInitSDK(listener_, p, {0, 0, 0});
  for (const char* key : {kTokenKeyEn, kTokenKeyZh, kTokenKeyJp}) EXPECT_FALSE(secretStore().has(key)) << key;
  EXPECT_EQ(userDefaults().get("isProductionEnvironment"), json("NO"));
  // The switch to "NO" also moves the service address to the test host.
  EXPECT_EQ(CommonParams::shareParams().serverAPI(), platform().settings().test_host);
}

TEST_F(StartUp, MixedStartUpWaitsForTheFirstTokenRequest) {
  SCRIPTED_ENGINE_ONLY();  // counts the engine calls
  writeConfig("en-US");
  // The delay gives the order below its meaning: a start-up that did not wait would load the
  // engine within the 0.2 s and report "00000" before "13011".
  cloud_->tokenDelay = 0.2;
  cloud_->token = {"13011", "无网络连接", "", 0, {}};
  facade_->setInitSDK(listener_, takeParams(), {3, 0, 0});
  // setInitSDK returned after the completion: its report precedes the load's.
  EXPECT_EQ(facade_->errorCode().getCode, std::optional<std::string>("00000"));
  EXPECT_EQ(reportCodes(), (std::vector<std::string>{"13011", "00000"}));
  // The two states part here: the failed token leaves the cloud side uninitialised, while the
  // loaded engine alone makes the whole kit count as initialised.
  EXPECT_FALSE(facade_->onlineSDKInitState());
  EXPECT_TRUE(facade_->sdkInitState());
  EXPECT_EQ(engine_->calls("pev_init_model").size(), 1u);
  EXPECT_EQ(userDefaults().get("initModelSuccessed_en"), json(true));
}

TEST_F(StartUp, MixedLanguagesLoadEachLanguageOncePerLoad) {
  SCRIPTED_ENGINE_ONLY();  // counts the engine calls
  writeConfig("en-US");
  writeConfig("zh-cmn-Hans-CN");
  // With 4 days left the mixed Mandarin start needs no token request, so the counts below come
  // from the engine loads alone.
  storeToken(kTokenKeyZh, 4 * kDay);
  // English on the device, Mandarin mixed: two loads, each of both languages.
  facade_->setInitSDK(listener_, takeParams(), {1, 3, 0});
  const auto inits = engine_->calls("pev_init_model");
  ASSERT_EQ(inits.size(), 4u);
  std::vector<std::string> langs;
  // The log holds the engine's request as JSON text inside the record, so it is parsed a second
  // time to reach the language.
  for (const auto& c : inits) langs.push_back(json::parse(c["request"].get<std::string>())["lang"]);
  EXPECT_EQ(langs, (std::vector<std::string>{"en-US", "zh-cmn-Hans-CN", "en-US", "zh-cmn-Hans-CN"}));
  // Each load first or last releases everything once: two loads give two releases and, with two
  // languages each, four model inits.
  EXPECT_EQ(engine_->calls("pev_release_all").size(), 2u);
  EXPECT_TRUE(facade_->englishOfflineSourceLoadSuccess());
  EXPECT_TRUE(facade_->chinessOfflineSourceLoadSuccess());
}

// The cloud client is made anew on every start-up, the offline client is kept, and the engine is
// still released and loaded again, once per start-up.
TEST_F(StartUp, SecondStartUpReloadsAndReplacesTheCloudClient) {
  SCRIPTED_ENGINE_ONLY();  // counts the engine calls
  writeConfig("en-US");
  storeToken(kTokenKeyZh, 4 * kDay);
  facade_->setInitSDK(listener_, takeParams(), {1, 2, 0});
  const auto offline = facade_->offlineClient();
  EXPECT_EQ(reportCodes().size(), 2u);
  facade_->setInitSDK(listener_, takeParams(), {1, 2, 0});
  // The listener is not cleared in between, so the second start-up adds its two reports to the
  // first two.
  EXPECT_EQ(reportCodes().size(), 4u);
  EXPECT_EQ(*onlineMade_, 2);
  EXPECT_EQ(facade_->offlineClient(), offline);
  EXPECT_EQ(engine_->calls("pev_release_all").size(), 2u);
  EXPECT_EQ(engine_->calls("pev_init_model").size(), 2u);
}

// A kind whose client class is not registered gives one report, 11111, with a message for that
// kind. Mixed is refused as a whole when only the cloud class is absent; it does not fall back to
// the device.
TEST_F(StartUp, AbsentClientClassesAreNotSupported) {
  struct Case {
    const char* name;
    const char* missing;
    EvaluateLanguage kinds;
    const char* msg;
  };
  const Case cases[] = {
      {"cloud", ClientFactory::kOnline, {2, 0, 0}, "当前不支持在线评分"},
      {"on-device", ClientFactory::kOffline, {1, 0, 0}, "当前不支持离线评分"},
      {"mixed", ClientFactory::kOnline, {3, 0, 0}, "当前不支持混合评分"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    // The option file is present, so a refusal cannot come from a missing model, which would be
    // 12150.
    writeConfig("en-US");
    factory_->remove(c.missing);
    // Made again after the removal, so the facade under test is created from a factory that
    // already lacks the class.
    facade_ = SpeechEvaluation::create(factory_);
    facade_->setDelegate(listener_);
    facade_->setInitSDK(listener_, takeParams(), c.kinds);
    ASSERT_EQ(reportCodes(), std::vector<std::string>{"11111"});
    EXPECT_EQ(listener_->of("init")[0].msg, std::optional<std::string>(c.msg));
    EXPECT_EQ(facade_->errorCode().getCode, std::optional<std::string>("11111"));
  }
}

TEST_F(StartUp, EncoderFailuresReachTheHostsListener) {
  // The facade hands its listener to the encoder's process-wide one.
  facade_->setInitSDK(listener_, takeParams(), {0, 0, 0});
  OpusManager encoder;
  EXPECT_TRUE(encoder.encodePCMData(Bytes(10, 0)).empty());
  const auto errors = listener_->of("error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].code, "23100");
  // The encoder's listener is shared by the process; left in place, it would pass encoder failures
  // of later tests to this test's listener.
  setOpusListener({});
}

TEST_F(StartUp, MessageLanguageAndTimeOutDefaults) {
  facade_->setI18nType(7);
  facade_->setInitSDK(listener_, takeParams(), {0, 0, 0});
  EXPECT_EQ(CommonParams::shareParams().i18n(), "en");
  CommonParams::shareParams().setI18n("jp");
  facade_->setInitSDK(listener_, takeParams(), {0, 0, 0});
  EXPECT_EQ(CommonParams::shareParams().i18n(), "en");
  CommonParams::shareParams().setI18n("");
  // The settings are copied, changed in one field and set again as a whole, so the folders and
  // hosts of the fixture stay as they were.
  PlatformSettings s = platform().settings();
  s.preferred_language = "zh-Hans-CN";
  setPlatform(s);
  facade_->setInitSDK(listener_, takeParams(), {0, 0, 0});
  EXPECT_EQ(CommonParams::shareParams().i18n(), "zh");
  // Given and kept seconds: 0 becomes the default 15, 3 is raised to the minimum 5, and 5, 6 and
  // 40 stay.
  const std::pair<int, int> timeouts[] = {{0, 15}, {3, 5}, {5, 5}, {6, 6}, {40, 40}};
  for (const auto& [given, kept] : timeouts) {
    // Start-up writes its corrections into the host's own object, so each pair needs fresh
    // parameters.
    auto p = takeParams();
    p->connectTimeout = given;
    p->responseTimeout = given;
    facade_->setInitSDK(listener_, p, {0, 0, 0});
    EXPECT_EQ(p->connectTimeout, kept) << given;
    EXPECT_EQ(p->responseTimeout, kept) << given;
    EXPECT_EQ(p->looseness, 4);
    EXPECT_EQ(p->scale, 100);
    EXPECT_EQ(p->isProductionEnvironment, std::optional<std::string>("YES"));
  }
}

class ParameterChecks : public FacadeTest {
 public:
  // An initialised facade with both languages loaded on the device.
  void start(const EvaluateLanguage& kinds = {1, 1, 0}) {
    writeConfig("en-US");
    writeConfig("zh-cmn-Hans-CN");
    params_ = takeParams();
    facade_->setInitSDK(listener_, params_, kinds);
    // Reports are drained before the listener is cleared; the other way round, a late start-up
    // report would appear among the events a case compares in full.
    facade_->drainReports();
    listener_->clear();
  }
  // The same object the facade was started with: a case changes it here and the next check sees
  // the change without another start-up.
  std::shared_ptr<SDKParams> params_;
};

// An error ends the check, so a failing row has exactly one event; warnings let it go on and the
// take is still admitted.
TEST_F(ParameterChecks, EachStepReportsItsCodeAndMessage) {
  struct Case {
    const char* name;
    std::function<void(SDKParams&)> change;
    // Also decides the code family: a wrong language is 23122 for a cloud take and 23222 for one
    // on the device.
    bool online;
    const char* i18n;
    bool result;
    std::vector<std::tuple<std::string, std::string, std::string>> events;  // kind, code, message
  };
  const std::string longText(101, 'a');
  const Case cases[] = {
      {"language",
       [](SDKParams& p) { p.langType = "fr-FR"; },
       true,
       "zh",
       false,
       {{"error", "23122", "langType参数错误"}}},
      {"language, English messages",
       [](SDKParams& p) { p.langType = "fr-FR"; },
       false,
       "en",
       false,
       {{"error", "23222", "langType parameter error"}}},
      {"sample rate missing",
       [](SDKParams& p) { p.sampleRate = 0; },
       true,
       "zh",
       false,
       {{"error", "23121", "sampleRate参数缺失"}}},
      {"sample rate wrong",
       [](SDKParams& p) { p.sampleRate = 44100; },
       false,
       "en",
       false,
       {{"error", "23222", "sampleRate parameter error"}}},
      {"mode", [](SDKParams& p) { p.mode = 20; }, true, "en", false, {{"error", "23122", "mode parameter error"}}},
      {"warnings in step order",
       [](SDKParams& p) {
         // Set in another order than reported: the events follow the order of the checks,
         // looseness, scale, ratio, not that of the assignments.
         p.ratio = 2;
         p.looseness = 12;
         p.scale = 0;
       },
       true,
       "zh",
       true,
       {{"warning", "23122", "looseness参数错误"},
        {"warning", "23122", "scale参数错误"},
        {"warning", "23122", "ratio参数错误"}}},
      {"time-outs",
       [](SDKParams& p) {
         p.connectTimeout = 61;
         p.responseTimeout = 121;
       },
       false,
       "en",
       true,
       {{"warning", "23222", "connectTimeout parameter error"},
        {"warning", "23222", "responseTimeout parameter error"}}},
      {"no reference text",
       [](SDKParams& p) { p.refText = ""; },
       false,
       "en",
       false,
       {{"error", "23223", "Evaluation text content error"}}},
      {"101 characters in mode 7",
       [&](SDKParams& p) {
         p.mode = 7;
         p.refText = longText;
       },
       false,
       "zh",
       false,
       {{"error", "23224", "测评文本长度超限"}}},
      {"101 characters in mode 8",
       [&](SDKParams& p) {
         p.mode = 8;
         p.refText = longText;
       },
       false,
       "en",
       false,
       {{"error", "23224", "Evaluation text length exceeds limit"}}},
      // 100 Chinese characters are 100 UTF-16 units (300 bytes); 51 emoji are 102 units.
      {"100 Chinese characters in mode 7",
       [](SDKParams& p) {
         p.mode = 7;
         std::string t;
         for (int i = 0; i < 100; ++i) t += "好";
         p.refText = t;
       },
       false,
       "en",
       true,
       {}},
      {"51 emoji in mode 7",
       [](SDKParams& p) {
         p.mode = 7;
         std::string t;
         // Each emoji is one code point but a surrogate pair in UTF-16. Counting code points would
         // give 51 and wrongly admit the text; counting units gives 102, over the limit of 100.
         for (int i = 0; i < 51; ++i) t += "\xF0\x9F\x98\x80";
         p.refText = t;
       },
       false,
       "en",
       false,
       {{"error", "23224", "Evaluation text length exceeds limit"}}},
      {"modes 4 to 6 take no text",
       [](SDKParams& p) {
         p.mode = 5;
         p.refText.reset();
       },
       false,
       "en",
       true,
       {}},
      {"cloud takes skip the on-device steps", [](SDKParams& p) { p.refText.reset(); }, true, "en", true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    start();
    // Set after start(), because start-up settles the message language itself and would replace a
    // value set earlier.
    CommonParams::shareParams().setI18n(c.i18n);
    // Changed only after start-up, which corrects some values itself: a time-out of 3 would
    // already be 5 by the time of the check.
    c.change(*params_);
    EXPECT_EQ(facade_->checkBasicParameters(c.online), c.result);
    std::vector<std::tuple<std::string, std::string, std::string>> got;
    for (const auto& e : listener_->events()) got.emplace_back(e.kind, e.code, e.msg.value_or(""));
    EXPECT_EQ(got, c.events);
  }
}

// A warning is more than a notice: the value is replaced in the host's object, so the host reads
// back 4, 100 and 1.0 after the check.
TEST_F(ParameterChecks, WrongValuesAreCorrectedInTheHostsSettings) {
  start();
  params_->looseness = 12;
  params_->scale = 101;
  params_->ratio = 0.5;
  EXPECT_TRUE(facade_->checkBasicParameters(false));
  EXPECT_EQ(params_->looseness, 4);
  EXPECT_EQ(params_->scale, 100);
  EXPECT_DOUBLE_EQ(params_->ratio, 1.0);
}

// An on-device take needs a kind that includes the device, the option file on disk and, except for
// Japanese, a stored load flag of true. A missing file gives 12150, the other refusals 12103.
TEST_F(ParameterChecks, OnDeviceAdmission) {
  struct Case {
    const char* name;
    EvaluateLanguage kinds;
    std::function<void(ParameterChecks&)> change;
    const char* code;  // nullptr: admitted
  };
  const Case cases[] = {
      {"English cloud-only kind", {2, 1, 0}, nullptr, "12103"},
      {"Japanese is judged by the Mandarin kind",
       {1, 2, 0},
       [](ParameterChecks& t) { t.params_->langType = "ja-JP"; },
       "12103"},
      {"Japanese needs the Mandarin option file but no flag",
       {1, 1, 0},
       [](ParameterChecks& t) {
         t.params_->langType = "ja-JP";
         // Removing the English flag refuses an English take in a row below; for Japanese the
         // missing Mandarin flag is not looked at.
         userDefaults().remove("initModelSuccessed_zh");
       },
       nullptr},
      {"option file missing",
       {1, 1, 0},
       [](ParameterChecks& t) { fs::remove(t.path("/Documents/model/pev/en-US/config")); },
       "12150"},
      {"load flag absent",
       {1, 1, 0},
       [](ParameterChecks&) { userDefaults().remove("initModelSuccessed_en"); },
       "12103"},
      {"stored NO refuses",
       {1, 1, 0},
       [](ParameterChecks&) { userDefaults().set("initModelSuccessed_en", false); },
       "12103"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    start(c.kinds);
    if (c.change) c.change(*this);
    EXPECT_EQ(facade_->checkBasicParameters(false), c.code == nullptr);
    const auto errors = listener_->of("error");
    if (c.code == nullptr) {
      EXPECT_TRUE(errors.empty());
      continue;
    }
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].code, c.code);
    // The refusal is also written to the offline record log.
    std::ifstream log(userDefaults().get("kofflineLogPath").get<std::string>());
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    // The bar after the code ends the field, so a longer code that merely starts with the same
    // digits does not match.
    EXPECT_NE(text.find(std::string("[other] [error] ") + c.code + "|"), std::string::npos) << text;
  }
}

// No setInitSDK has run here; the refusal still reaches the listener because SetUp handed it over
// with setDelegate.
TEST_F(ParameterChecks, TakesAreRefusedBeforeStartUp) {
  facade_->setI18nType(0);
  EXPECT_FALSE(facade_->commonCheck());
  const auto errors = listener_->of("error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].code, "10001");
  EXPECT_EQ(errors[0].msg, std::optional<std::string>("SDK未初始化"));
}

}  // namespace
}  // namespace testing
}  // namespace sprevian

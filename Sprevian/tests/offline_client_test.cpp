// The offline client over the recording engine stand-in: requests it
// writes, the engine-to-kit code table, partial results, the envelope and
// the result time limit. (The same client on the real engine: engine_test.cpp.)
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Offline/Code/OfflineEvaluate.h"
#include "Platform/Store.h"
#include "kit_fixture.h"

namespace sprevian {
namespace testing {
namespace {

using nlohmann::json;

// Keeps the arguments of the delegate's calls in call order, so the tests can count how often a
// take was ended. What the listener gets is recorded separately, since a warning may or may not
// end the take.
class DelegateLog : public OfflineEvaluateDelegate {
 public:
  void endSpeechEvaluationWith(const std::string& msg) override { ends.push_back(msg); }
  void offlineInitSDKSuccessWithType(const std::string& lang) override { loaded.push_back(lang); }
  std::vector<std::string> ends, loaded;
};

class OfflineClient : public KitTest {
 public:
  // The base set-up wipes and recreates the home folder, so it has to run before the model folders
  // are written. Each language gets an option file because loading fails without one, before the
  // engine is called.
  void SetUp() override {
    KitTest::SetUp();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Without this, the assignment below would build the new script before destroying an old one.
    engine_.reset();
    engine_ = std::make_unique<EngineScript>(std::string("offline.") + info->name());
    client_ = std::make_shared<OfflineEvaluate>();
    client_->setEvaluateDelegate(delegate_);
    client_->setListen(listener_);
    for (const char* lang : {"en-US", "zh-cmn-Hans-CN"}) {
      std::filesystem::create_directories(path("/Documents/model/pev/") + lang);
      std::ofstream(path("/Documents/model/pev/") + lang + "/config") << "x=1\n";
    }
  }

  // The request of the n-th call of `fn` (from the end when n < 0).
  json request(const std::string& fn, int n = -1) {
    const auto calls = engine_->calls(fn);
    EXPECT_FALSE(calls.empty()) << fn;
    if (calls.empty()) return json();
    // A negative `n` relies on unsigned wrap-around: with three calls, -1 gives index 2, the
    // latest. An index outside the list makes at() throw.
    const size_t i = n < 0 ? calls.size() + static_cast<size_t>(n) : static_cast<size_t>(n);
    return json::parse(calls.at(i)["request"].get<std::string>());
  }

  // Returns an empty string when no log path was stored: the stream then opens nothing, and the
  // checks that search the text fail normally.
  std::string offlineLog() {
    const json p = userDefaults().get("kofflineLogPath");
    std::ifstream in(p.is_string() ? p.get<std::string>() : std::string());
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  std::unique_ptr<EngineScript> engine_;
  std::shared_ptr<OfflineEvaluate> client_;
  std::shared_ptr<DelegateLog> delegate_ = std::make_shared<DelegateLog>();
  std::shared_ptr<RecordingListener> listener_ = std::make_shared<RecordingListener>();
};

// Follows a load from the model, through the session, to the next take. The session id "S1" comes
// from the engine's reply; it becomes the current task id at once and goes out as "old_id" with
// the next reset.
TEST_F(OfflineClient, LoadWritesItsRequestsAndOpensASession) {
  engine_->set(
      {{"pev_get_version", {{{"rc", 0}, {"reply", {{"error_code", 0}, {"version", "1.6.0.0"}}}}}},
       {"pev_init_session", {{{"rc", 0}, {"reply", {{"error_code", 0}, {"uuid", "S1"}, {"lang", "en-US"}}}}}}});
  // The last argument chooses the language: true loads en-US here, while false leads to the
  // Mandarin model in MissingOptionFileFailsWithoutCallingTheEngine.
  ASSERT_TRUE(client_->loadOfflineModel("device-1", listener_, true));
  const json init = request("pev_init_model");
  EXPECT_EQ(init["config_path"], path("/Documents/model/pev/en-US/config"));
  EXPECT_EQ(init["sample_rate"], "16000");
  EXPECT_EQ(init["lang"], "en-US");
  EXPECT_EQ(request("pev_init_session")["lang"], "en-US");
  EXPECT_EQ(client_->getOfflineTaskId(), "S1");
  EXPECT_EQ(delegate_->loaded, std::vector<std::string>{"en-US"});
  EXPECT_FALSE(client_->loadError().getCode.has_value());
  // The next reset of the language renames that session.
  auto p = takeParams();
  client_->sendOfflineParameters(p);
  EXPECT_EQ(request("pev_reset_session")["old_id"], "S1");
}

TEST_F(OfflineClient, LoadFailuresMapEngineCodes) {
  struct Case {
    const char* name;
    const char* fn;
    int rc;
    const char* code;
    const char* msg;
  };
  // The same engine code is translated by the function that returned it: -32767 becomes 12151 from
  // the model call but 12152 from the session call, and -11000 becomes 12150 from the first but
  // passes through the second unchanged. A code without a translation reaches the host as its
  // decimal text, with the engine's own message.
  const Case cases[] = {
      {"init buffer too small", "pev_init_model", -32767, "12151", "Initialization failed"},
      {"init language not ready", "pev_init_model", -11000, "12150", "Resource file does not exist"},
      {"init option file", "pev_init_model", -10000, "12141", "Model file error"},
      {"init other", "pev_init_model", -11002, "-11002", "Missing key."},
      {"session buffer too small", "pev_init_session", -32767, "12152", "Initialization failed"},
      {"session other", "pev_init_session", -11000, "-11000", "Missing key."},
  };
  // The expected messages are the English ones, so the language is set before the first load.
  CommonParams::shareParams().setI18n("en");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    listener_->clear();
    // The session rows need this script to take the place of the previous row's: with the model
    // call still failing, the load would not get as far as the session.
    engine_->set({{c.fn, {{{"rc", c.rc}, {"reply", {{"error_code", c.rc}, {"message", "Missing key."}}}}}}});
    EXPECT_FALSE(client_->loadOfflineModel("d", listener_, true));
    const auto errors = listener_->of("error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].code, c.code);
    EXPECT_EQ(errors[0].msg, std::optional<std::string>(c.msg));
    EXPECT_EQ(client_->loadError().getCode, std::optional<std::string>(c.code));
    // The log holds the raw engine code even where the host got a translated one, for example
    // "|pev_init_model#-32767#Missing key." beside 12151.
    EXPECT_NE(offlineLog().find(std::string("|") + c.fn + "#" + std::to_string(c.rc) + "#Missing key."),
              std::string::npos);
  }
}

TEST_F(OfflineClient, MissingOptionFileFailsWithoutCallingTheEngine) {
  std::filesystem::remove(path("/Documents/model/pev/zh-cmn-Hans-CN/config"));
  EXPECT_FALSE(client_->loadOfflineModel("d", listener_, false));
  // The option file is checked before any engine call. The host gets 12150, the same code as when
  // the engine itself reports the language as not ready.
  EXPECT_TRUE(engine_->calls().empty());
  EXPECT_EQ(client_->loadError().getCode, std::optional<std::string>("12150"));
  // The first record-log line of the installation is kept.
  EXPECT_NE(offlineLog().find("[other] [error] 12150|"), std::string::npos) << offlineLog();
}

// Each row lists only the members that matter to it; others in the request go unchecked. The modes
// run 0 phoneme, 1 word, 2 sentence, 3 chapter, and both the language and the mode decide which
// members are sent.
TEST_F(OfflineClient, ResetParamsFollowLanguageAndMode) {
  struct Case {
    const char* name;
    std::string lang;
    int64_t mode;
    std::function<void(SDKParams&)> change;
    json expected;  // members the params object must hold (null: must be absent)
  };
  const Case cases[] = {
      {"English word",
       "en-US",
       1,
       nullptr,
       {{"mode", "word"}, {"dict_type", "IPA88"}, {"accent", 0}, {"dict_input", nullptr}, {"realtime_full", nullptr}}},
      {"English phoneme", "en-US", 0, nullptr, {{"mode", "phoneme"}, {"dict_input", "CMU"}, {"accent", 0}}},
      {"English sentence: accent 3, comparison",
       "en-US",
       2,
       nullptr,
       {{"accent", 3}, {"comparison", ""}, {"realtime_full", false}, {"phonemes", nullptr}}},
      {"English chapter",
       "en-US",
       3,
       [](SDKParams& p) { p.phonemes = true; },
       {{"clause_sign", json::array()}, {"phonemes", true}, {"dict_input", "CMU"}}},
      {"Mandarin sentence",
       "zh-cmn-Hans-CN",
       2,
       [](SDKParams& p) { p.refText = "你好hello"; },
       {{"refText", "你好hello"}, {"comparison", ""}, {"phonemes", false}, {"accent", nullptr}}},
      {"Mandarin chapter",
       "zh-cmn-Hans-CN",
       3,
       [](SDKParams& p) { p.enable_fluency_dict = true; },
       {{"enable_fluency_dict", true}, {"clause_sign", json::array()}, {"realtime_full", false}}},
      {"English text loses Chinese characters",
       "en-US",
       2,
       [](SDKParams& p) { p.refText = "good 你好 day"; },
       {{"refText", "good  day"}}},
      {"symbol 0", "en-US", 1, [](SDKParams& p) { p.symbol = "0"; }, {{"symbol", 0}}},
      {"symbol other", "en-US", 1, [](SDKParams& p) { p.symbol = "x"; }, {{"symbol", 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = takeParams(c.lang, c.mode);
    // A row with nullptr leaves this function empty, and calling an empty std::function would
    // throw.
    if (c.change) c.change(*p);
    client_->sendOfflineParameters(p);
    const json params = request("pev_reset_session")["params"];
    for (auto it = c.expected.begin(); it != c.expected.end(); ++it) {
      // Absence is tested with contains(): reading a missing member through value() below would
      // yield null and could not be told from a member sent as null.
      if (it.value().is_null()) {
        EXPECT_FALSE(params.contains(it.key())) << it.key() << " in " << params.dump();
      } else {
        EXPECT_EQ(params.value(it.key(), json()), it.value()) << it.key() << " in " << params.dump();
      }
    }
  }
  // The client edits the caller's object, not just the request. Removing the two Chinese
  // characters leaves the spaces on both sides, hence the double space.
  auto p = takeParams("en-US", 2);
  p->refText = "good 你好 day";
  client_->sendOfflineParameters(p);
  EXPECT_EQ(p->refText, std::optional<std::string>("good  day"));  // written back
}

TEST_F(OfflineClient, TopLevelValueRules) {
  struct Case {
    const char* name;
    std::function<void(SDKParams&)> change;
    const char* key;
    json sent;
  };
  // The rows sit on both sides of the limits. A pauseInterval from 100 to 1000 is kept, while 99
  // and 1001 both become 400 instead of the nearest limit. A silence of 30 is kept, while 31
  // becomes 0. The ratio 1.2345 is about 1.23450005 in single precision, just above the half, so
  // it rounds up to 1.235.
  const Case cases[] = {
      {"ratio 0.75", [](SDKParams& p) { p.ratio = 0.75; }, "ratio", 1.0},
      {"ratio 1.6", [](SDKParams& p) { p.ratio = 1.6; }, "ratio", 1.0},
      {"ratio 0.9", [](SDKParams& p) { p.ratio = 0.9; }, "ratio", 0.9},
      {"ratio 1.2345 (single precision, 3 decimals)", [](SDKParams& p) { p.ratio = 1.2345; }, "ratio", 1.235},
      {"pauseInterval 99", [](SDKParams& p) { p.pauseInterval = 99; }, "pauseInterval", 400},
      {"pauseInterval 1001", [](SDKParams& p) { p.pauseInterval = 1001; }, "pauseInterval", 400},
      {"pauseInterval 100", [](SDKParams& p) { p.pauseInterval = 100; }, "pauseInterval", 100},
      {"pauseInterval 1000", [](SDKParams& p) { p.pauseInterval = 1000; }, "pauseInterval", 1000},
      {"precision 0.3", [](SDKParams& p) { p.precision = "0.3"; }, "precision", "0"},
      {"precision 0.25", [](SDKParams& p) { p.precision = "0.25"; }, "precision", "0.25"},
      {"precision unset", nullptr, "precision", "0"},
      {"silence 31 s", [](SDKParams& p) { p.maxPrefixSilence = 31; }, "maxPrefixSilence", 0},
      {"silence 30 s", [](SDKParams& p) { p.maxSuffixSilence = 30; }, "maxSuffixSilence", 30},
      {"silence 30001 ms", [](SDKParams& p) { p.maxSuffixSilenceMs = 30001; }, "maxSuffixSilenceMs", 0},
      {"format", nullptr, "format", "pcm"},
      {"do_vad", nullptr, "do_vad", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = takeParams();
    if (c.change) c.change(*p);
    client_->sendOfflineParameters(p);
    const json sent = request("pev_reset_session")[c.key];
    // Ratios went through single precision and rounding, so they are compared with a tolerance.
    // The other values must match exactly, including their type: precision is sent as a string.
    if (c.sent.is_number_float()) {
      EXPECT_NEAR(sent.get<double>(), c.sent.get<double>(), 1e-9);
    } else {
      EXPECT_EQ(sent, c.sent);
    }
  }
  auto p = takeParams();
  p->pauseInterval = 50;
  p->ratio = 0.75;
  client_->sendOfflineParameters(p);
  EXPECT_EQ(p->pauseInterval, 400);  // corrections stay in the host's settings
  EXPECT_DOUBLE_EQ(p->ratio, 1.0);
}

// The host's dictionary names the mode it is meant for. Under "word" its members replace the kit's
// own, such as refText, and add new ones. The following sentence take on the same client must show
// no trace of them.
TEST_F(OfflineClient, HostParametersApplyOnlyUnderTheirModeName) {
  CommonParams::shareParams().setParamsDic({{"mode", "word"}, {"refText", "replaced"}, {"extra", 5}});
  client_->sendOfflineParameters(takeParams("en-US", 1));
  EXPECT_EQ(request("pev_reset_session")["params"]["refText"], "replaced");
  EXPECT_EQ(request("pev_reset_session")["params"]["extra"], 5);
  client_->sendOfflineParameters(takeParams("en-US", 2));
  EXPECT_EQ(request("pev_reset_session")["params"]["refText"], "hello world");
  EXPECT_FALSE(request("pev_reset_session")["params"].contains("extra"));
}

TEST_F(OfflineClient, ResetFailuresEndTheTake) {
  struct Case {
    const char* name;
    int rc;
    const char* code;  // nullptr: no error, the result is fetched at once
    bool ends;
  };
  // The codes are those of a reset: -11000 gives 23223 here, though it gives 12150 when the model
  // is loaded.
  const Case cases[] = {
      {"not ready", -11000, "23223", true},
      {"too long", -11003, "23224", true},
      {"unknown session", -11002, "-11002", true},
      {"all words out of vocabulary", -20101, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    listener_->clear();
    delegate_->ends.clear();
    engine_->set(
        {{"pev_reset_session", {{{"rc", c.rc}, {"reply", {{"error_code", c.rc}, {"message", "m"}, {"uuid", "T"}}}}}}});
    const std::string task = client_->sendOfflineParameters(takeParams());
    // When all words are out of vocabulary there is no audio to wait for: the result is requested
    // at once and the caller gets "-1" instead of the "T" in the reply.
    if (c.code == nullptr) {
      EXPECT_EQ(task, "-1");
      EXPECT_FALSE(engine_->calls("pev_get_result").empty());
      continue;
    }
    EXPECT_EQ(task, "T");
    const auto errors = listener_->of("error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].code, c.code);
    // The id in a failed reply is still taken over, so the host can match the error to its take.
    EXPECT_EQ(errors[0].taskId, std::optional<std::string>("T"));
    EXPECT_EQ(delegate_->ends.size(), c.ends ? 1u : 0u);
  }
}

// At 16 kHz with 2 bytes a sample, 1 ms is 32 bytes, and the client sends whole milliseconds,
// holding the rest. Each row pushes chunks and then asks for the result, which flushes what is
// still held, so the sizes in `sent` show both the splitting and the remainder.
TEST_F(OfflineClient, ShortChunksAreHeldAndJoinedNeverDropped) {
  struct Push {
    size_t bytes;
    bool last;
  };
  struct Case {
    const char* name;
    std::vector<Push> pushes;
    bool reset_between;        // a new take's reset after the pushes, before the result
    std::vector<size_t> sent;  // bytes of every engine call, in order (the result request flushes)
  };
  // In the third row 29 + 640 = 669 bytes hold 20 whole milliseconds: 640 go out and 29 stay until
  // the result request. Five chunks of 7 bytes make 35: nothing goes out at 28, then 32 are sent
  // and 3 remain. A chunk marked last ends the holding, so 29 + 5 goes out as 34.
  const Case cases[] = {
      {"whole milliseconds go out as they are", {{640, false}, {32, false}}, false, {640, 32}},
      {"29 bytes wait for the next chunk", {{29, false}, {3, false}}, false, {32}},
      {"29 bytes then 640: the part past 20 ms waits", {{29, false}, {640, false}}, false, {640, 29}},
      {"31 bytes then 33", {{31, false}, {33, false}}, false, {64}},
      {"seven-byte chunks", {{7, false}, {7, false}, {7, false}, {7, false}, {7, false}}, false, {32, 3}},
      {"the last chunk sends what is held", {{29, false}, {5, true}}, false, {34}},
      {"a short last chunk alone", {{29, true}}, false, {29}},
      {"an empty last chunk sends the held bytes", {{20, false}, {0, true}}, false, {20}},
      {"the result request sends the held bytes", {{20, false}}, false, {20}},
      {"a new take's reset drops the old take's bytes", {{20, false}}, true, {}},
  };
  engine_->set(json{{"pev_get_result", {{{"rc", 0}, {"reply", {{"error_code", 0}, {"result", json::object()}}}}}}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine_->clear();
    client_->sendOfflineParameters(takeParams());
    for (const Push& p : c.pushes) client_->handleOfflinePcmData(Bytes(p.bytes, 1), p.last);
    // The held bytes belong to the earlier take; if they survived this reset they would appear as
    // a call of 20 bytes at the start of the new one.
    if (c.reset_between) client_->sendOfflineParameters(takeParams());
    client_->offLineGetResult(platform().now(), true);
    std::vector<size_t> sent;
    for (const auto& call : engine_->calls("pev_set_data")) sent.push_back(call["data_bytes"].get<size_t>());
    EXPECT_EQ(sent, c.sent);
    // The size named in the request must be that of the joined data actually passed, not of the
    // chunk pushed. The last-packet flag stays false even for a chunk pushed as the last.
    for (const auto& call : engine_->calls("pev_set_data")) {
      const json r = json::parse(call["request"].get<std::string>());
      EXPECT_EQ(r["wav_data_size"], call["data_bytes"]);
      EXPECT_EQ(r["bool_last_packet"], false);
    }
  }
}

TEST_F(OfflineClient, ChunksAndTheirReplies) {
  client_->sendOfflineParameters(takeParams());
  struct Case {
    const char* name;
    int rc;
    const char* kind;  // listener call
    const char* code;
    bool taskId;
    bool ends;
  };
  // Only leading silence lets the take go on; the other three end it. Just the last two rows carry
  // the task id. The code -11003 means 23202 here but 23224 on a reset.
  const Case cases[] = {
      {"leading silence", -11009, "warning", "23209", false, false},
      {"trailing silence", -11008, "warning", "23208", false, true},
      {"audio too long", -11003, "warning", "23202", true, true},
      {"other failure", -10005, "error", "-10005", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    listener_->clear();
    delegate_->ends.clear();
    engine_->set({{"pev_set_data", {{{"rc", c.rc}, {"reply", {{"error_code", c.rc}, {"message", "m"}}}}}}});
    // 640 bytes are 20 whole milliseconds, so the call reaches the engine at once. A chunk under
    // 32 bytes would be held, and the scripted reply would not come.
    client_->handleOfflinePcmData(Bytes(640, 1), false);
    const auto events = listener_->of(c.kind);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, c.code);
    EXPECT_EQ(events[0].taskId.has_value(), c.taskId);
    EXPECT_EQ(delegate_->ends.size(), c.ends ? 1u : 0u);
  }
}

// The four replies are a, a, b and one without a result, and the listener gets two partials: the
// repeated one and the empty one are both passed over.
TEST_F(OfflineClient, IdenticalPartialsAreSentOnce) {
  client_->sendOfflineParameters(takeParams());
  const json a = {{"error_code", 0},
                  {"result", {{"hypothesis", "hello"}, {"wordInfo", json::array({{{"word", "hello"}}})}}}};
  const json b = {{"error_code", 0}, {"result", {{"hypothesis", "hello world"}}}};
  engine_->set({{"pev_set_data",
                 {{{"rc", 0}, {"reply", a}},
                  {{"rc", 0}, {"reply", a}},
                  {{"rc", 0}, {"reply", b}},
                  {{"rc", 0}, {"reply", {{"error_code", 0}}}}}}});
  for (int i = 0; i < 4; ++i) client_->handleOfflinePcmData(Bytes(640, 1), false);
  const auto partials = listener_->of("realtime");
  ASSERT_EQ(partials.size(), 2u);
  const json first = json::parse(partials[0].text);
  EXPECT_EQ(first["hypothesis"], "hello");
  EXPECT_EQ(first["taskId"], client_->getOfflineTaskId());
  const json second = json::parse(partials[1].text);
  EXPECT_EQ(second["wordInfo"], json::array());  // absent: an empty array
}

TEST_F(OfflineClient, ResultEnvelope) {
  // The two versions differ on purpose: the English take must report the first of them.
  CommonParams::shareParams().setModelVersions(std::string("2.0.1"), std::string("3.0.0"));
  engine_->set(
      {{"pev_get_version", {{{"rc", 0}, {"reply", {{"error_code", 0}, {"version", "1.6.0.0"}}}}}},
       {"pev_get_result",
        {{{"rc", 0},
          {"reply",
           {{"error_code", 0}, {"result", {{"overall", 85.456}, {"fluency", 90.0}, {"wordInfo", json::array()}}}}}}}}});
  // The empty device id is deliberate; the envelope must then carry an 11-character placeholder.
  ASSERT_TRUE(client_->loadOfflineModel("", listener_, true));
  auto p = takeParams();
  p->clientData = "cd";
  client_->sendOfflineParameters(p);
  // The stop time equals the present clock time, so the result's time limit plays no part here.
  client_->offLineGetResult(now_->load(), true);
  const auto results = listener_->of("result");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_FALSE(results[0].online);
  const json env = json::parse(results[0].text);
  const json& conn = env["params"]["connection"];
  EXPECT_EQ(conn["sdk"], "iOS");
  EXPECT_EQ(conn["version"], "1.6.0.0");
  EXPECT_EQ(conn["online"], false);
  EXPECT_EQ(conn["appId"], "app-1");
  EXPECT_EQ(conn["userId"], "user-1");
  EXPECT_EQ(conn["core"], "1.6.0.0");
  EXPECT_EQ(conn["deviceId"].get<std::string>().size(), 11u);  // placeholder for an empty id
  EXPECT_EQ(conn["gateway"], "");
  EXPECT_EQ(conn["modelVersion"], "2.0.1");
  const json& req = env["params"]["request"];
  EXPECT_EQ(req["langType"], "en-US");
  EXPECT_EQ(req["format"], "pcm");
  EXPECT_EQ(req["clientData"], "cd");
  EXPECT_EQ(req["precision"], "0");
  EXPECT_EQ(req["params"]["mode"], "sentence");
  EXPECT_FALSE(env["params"].contains("phonemes"));  // English sentence
  EXPECT_EQ(env["refText"], "hello world");
  // 85.456 becomes 85.46, and the member moves from the engine's "result" object to the top of the
  // envelope.
  EXPECT_EQ(env["overall"], 85.46);  // engine members at the top, rounded to 2 decimals
  EXPECT_EQ(env["fluency"], 90);
  EXPECT_EQ(env["taskId"], client_->getOfflineTaskId());
  EXPECT_EQ(env["audioUrl"], "");
  EXPECT_DOUBLE_EQ(env["timestamp"].get<double>(), now_->load());
}

TEST_F(OfflineClient, ResultCodes) {
  struct Case {
    const char* name;
    int rc;
    std::string text;  // reply text ("" : a JSON reply with rc)
    std::vector<std::string> kinds;
  };
  // The silence codes mean something else here than in a data call: there they bring a warning
  // alone, here the warning is followed by the result.
  const Case cases[] = {
      {"no valid result is still delivered", -20100, "", {"result"}},
      {"empty audio warns, then delivers", -11000, "", {"warning", "result"}},
      {"short audio warns, then delivers", -11007, "", {"warning", "result"}},
      // A silence limit no data call answered: the take was evaluated.
      {"leading silence warns, then delivers", -11009, "", {"warning", "result"}},
      {"trailing silence warns, then delivers", -11008, "", {"warning", "result"}},
      {"other code: error, no result", -32768, "", {"error"}},
      {"reply that is not JSON: nothing", -1, "not json", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    listener_->clear();
    json entry = {{"rc", c.rc}, {"reply", {{"error_code", c.rc}, {"message", "m"}, {"result", json::object()}}}};
    // With this member the engine answers with plain text instead of the JSON reply built above;
    // the client then tells the listener nothing.
    if (!c.text.empty()) entry["reply_text"] = c.text;
    engine_->set({{"pev_get_result", {entry}}});
    client_->sendOfflineParameters(takeParams());
    client_->offLineGetResult(now_->load(), true);
    std::vector<std::string> kinds;
    for (const auto& e : listener_->events()) kinds.push_back(e.kind);
    EXPECT_EQ(kinds, c.kinds);
  }
}

// The replies are used in order: the first says that the buffer is too small, the second holds the
// result. The named size, 1200100, has to be larger than kReplyBytes and within kMaxReplyBytes, or
// there would be no second call. That call must use exactly this length.
TEST_F(OfflineClient, AResultLargerThanTheBufferIsAskedForAgain) {
  // The engine keeps a result its reply buffer cannot hold and names the
  // size it needs; before, the host got the error -32767 and no result.
  const json big = {{"error_code", 0}, {"result", {{"overall", 80}, {"text", std::string(1200000, 'x')}}}};
  const json short_reply = {{"error_code", -32767}, {"message", "Insufficient buffer size."}, {"size", 1200100}};
  engine_->set({{"pev_get_result", {{{"rc", -32767}, {"reply", short_reply}}, {{"rc", 0}, {"reply", big}}}}});
  client_->sendOfflineParameters(takeParams());
  client_->offLineGetResult(now_->load(), true);
  const auto results = listener_->of("result");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(json::parse(results[0].text)["text"].get<std::string>().size(), 1200000u);
  EXPECT_TRUE(listener_->of("error").empty());
  const auto calls = engine_->calls("pev_get_result");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0]["len"], OfflineEvaluate::kReplyBytes);
  EXPECT_EQ(calls[1]["len"], 1200100);
  // A size that is not larger than the buffer, or past the client's bound:
  // the error as the engine gave it.
  for (const json& size : {json(1000), json(OfflineEvaluate::kMaxReplyBytes + 1), json()}) {
    // Three sizes that must not lead to a retry: one too small to help, one just past the upper
    // bound, and null. Each makes a single engine call, which is why the recorded calls are
    // cleared for each row.
    SCOPED_TRACE(size.dump());
    listener_->clear();
    engine_->clear();
    json odd = short_reply;
    odd["size"] = size;
    engine_->set({{"pev_get_result", {{{"rc", -32767}, {"reply", odd}}}}});
    client_->sendOfflineParameters(takeParams());
    client_->offLineGetResult(now_->load(), true);
    EXPECT_EQ(engine_->calls("pev_get_result").size(), 1u);
    ASSERT_EQ(listener_->of("error").size(), 1u);
    EXPECT_EQ(listener_->of("error")[0].code, "-32767");
  }
}

// The limit is measured on the injected clock: the stop time is taken, the clock is moved on, and
// the result is requested with the old stop time, so the test has no real waiting. Past the limit
// the host gets the error 23212 in place of a result, although the engine has one scripted.
TEST_F(OfflineClient, ResultLaterThanTheModesLimit) {
  struct Case {
    int64_t mode;
    double late;
    bool delivered;
  };
  // 25 s after the stop: within the 40 s of "sentence", past the 20 s of other modes.
  const Case cases[] = {{2, 25, true}, {1, 25, false}, {1, 19, true}, {2, 41, false}};
  engine_->set({{"pev_get_result", {{{"rc", 0}, {"reply", {{"error_code", 0}, {"result", json::object()}}}}}}});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + " after " + std::to_string(c.late));
    listener_->clear();
    client_->sendOfflineParameters(takeParams("en-US", c.mode));
    const double stopped = now_->load();
    advance(c.late);
    client_->offLineGetResult(stopped, true);
    EXPECT_EQ(listener_->of("result").size(), c.delivered ? 1u : 0u);
    const auto errors = listener_->of("error");
    EXPECT_EQ(errors.size(), c.delivered ? 0u : 1u);
    if (!errors.empty()) EXPECT_EQ(errors[0].code, "23212");
  }
}

TEST_F(OfflineClient, OutOfVocabularyWordsAreLogged) {
  // Only words with a non-zero fakePron are listed: "zorb" with 1 and "glim" with 2 are joined by
  // a bar, while "plain" with 0 is left out although its type is also "oov".
  const json words = json::array({{{"type", "oov"}, {"fakePron", 1}, {"refText", "zorb"}},
                                  {{"type", "oov"}, {"fakePron", 0}, {"refText", "plain"}},
                                  {{"type", "oov"}, {"fakePron", 2}, {"refText", "glim"}}});
  engine_->set({{"pev_get_result", {{{"rc", 0}, {"reply", {{"error_code", 0}, {"result", {{"wordInfo", words}}}}}}}}});
  client_->sendOfflineParameters(takeParams());
  client_->offLineGetResult(now_->load(), true);
  const std::string log = offlineLog();
  EXPECT_NE(log.find("[sentence] [oov] zorb|glim\n"), std::string::npos) << log;
  // The list of words comes in addition to the take's ordinary log line and does not replace it.
  EXPECT_NE(log.find("[sentence] [normal]\n"), std::string::npos) << log;
}

}  // namespace
}  // namespace testing
}  // namespace sprevian

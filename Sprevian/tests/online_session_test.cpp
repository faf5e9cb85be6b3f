// The cloud session against the local test service: when a token is
// requested, the connection and its headers, StartEvaluation, audio frames,
// replies, time-outs and connection failures, over plain and TLS sockets.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>

#include "Online/Code/WebSocketManager.h"
#include "online_fixture.h"
#include "service_cloud.h"

namespace sprevian {
namespace testing {
namespace {

using nlohmann::json;

constexpr double kDay = 86400;

json tokenEntry() {
  return json{{"token", {{"now", 1.7e9}, {"claims", "{\"en-US\":1,\"zh-cmn-Hans-CN\":1,\"ja-JP\":1}"}}}};
}

// Audio of `bytes` bytes: a counting pattern, so every slice differs.
Bytes pattern(size_t bytes) {
  Bytes b(bytes);
  for (size_t i = 0; i < bytes; ++i) b[i] = static_cast<uint8_t>((i * 7 + i / 1920) & 0xFF);
  return b;
}

class Session : public CloudTest {
 public:
  // Hands `audio` to the client in chunks of `chunk` bytes, then the final flush.
  void push(const Bytes& audio, size_t chunk = 1000) {
    for (size_t at = 0; at < audio.size(); at += chunk) {
      const size_t n = std::min(chunk, audio.size() - at);
      client_->handleOnlinePcmData(
          Bytes(audio.begin() + static_cast<long>(at), audio.begin() + static_cast<long>(at + n)));
    }
    client_->onlineSendOpusData();
  }

  // The texts (by name) and binary frames ("bin") the service received, in order.
  std::vector<std::string> traffic() const {
    std::vector<std::string> out;
    for (const auto& r : service_->records()) {
      const std::string kind = r.value("ws", std::string());
      if (kind == "binary") out.push_back("bin");
      if (kind == "text") out.push_back(r.value("/json/header/name"_json_pointer, std::string("?")));
    }
    return out;
  }
};

TEST_F(Session, TokenLifeLeftDecidesWhenANewTokenIsRequested) {
  struct Case {
    const char* name;
    double left;      // seconds the stored token has left
    bool first;       // a new token is requested before the connection
    bool background;  // a new token is requested beside it
  };
  const Case cases[] = {
      {"3599 s: token first", 3599, true, false},
      {"3600 s: at once, nothing requested", 3600, false, false},
      {"3601 s: at once, refreshed beside", 3601, false, true},
      {"3 days: at once, refreshed beside", 259200, false, true},
      {"more than 3 days: nothing requested", 259201, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    serve({{"/auth/v2/createToken/app-1", {tokenEntry()}}});
    storeToken(kTokenKeyEn, c.left, "old-token");
    makeClient({}, kRoomyTick);  // the token request before the connection must not time out
    ASSERT_TRUE(startTake(cloudParams()));
    if (c.background) ASSERT_TRUE(waitUntil([&] { return records("http").size() == 1; }));
    EXPECT_EQ(records("http").size(), c.first || c.background ? 1u : 0u);
    const auto all = service_->records();
    ASSERT_FALSE(all.empty());
    const auto upgrade = records("upgrade");
    ASSERT_EQ(upgrade.size(), 1u);
    if (c.first) {
      EXPECT_FALSE(all[0].contains("ws"));  // the token request came before the upgrade
      const std::string fresh = secretStore().get(kTokenKeyEn)["token"];
      EXPECT_EQ(upgrade[0]["headers"]["authorization"], "Bearer " + fresh);
    } else {
      EXPECT_EQ(upgrade[0]["headers"]["authorization"], "Bearer old-token");
    }
  }
}

TEST_F(Session, ConnectionCarriesTheKitHeadersToTheEndpointOfItsModeAndLanguage) {
  struct Case {
    const char* lang;
    int64_t mode;
    const char* path;
    const char* sentMode;
  };
  const Case cases[] = {
      {"en-US", 2, "/pev/en-US/sentence/v2/ws", "sentence"},
      {"zh-cmn-Hans-CN", 15, "/pev/zh-cmn-Hans-CN/sentence/v2/ws", "sentence_kids"},
      {"en-US", 15, "/pev/en-US/sentence_kids/v2/ws", "sentence_kids"},
      {"ja-JP", 1, "/pev/ja-JP/word/v2/ws", "word"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    TearDown();
    SetUp();
    serve(json::object());
    ASSERT_TRUE(startTake(cloudParams(c.lang, c.mode)));
    const auto upgrade = records("upgrade");
    ASSERT_EQ(upgrade.size(), 1u);
    EXPECT_EQ(upgrade[0]["path"], c.path);
    const json& h = upgrade[0]["headers"];
    EXPECT_EQ(h["authorization"], std::string("Bearer ") + kToken);
    EXPECT_EQ(h["sdk"], "ios");
    EXPECT_EQ(h["version"], "1.6.0.0");
    EXPECT_EQ(h["os"], "iOS");
    EXPECT_EQ(h["deviceid"], "dev-1");
    const auto texts = records("text");
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0]["json"]["payload"]["params"]["mode"], c.sentMode);
    EXPECT_EQ(listener_->of("wsStart").size(), 1u);
  }
}

TEST_F(Session, NextTakeOnOneClientClosesThePreviousConnectionFirst) {
  serve(json::object());
  ASSERT_TRUE(startTake(cloudParams("en-US", 1)));
  const auto firstManager = client_->websocketManager();
  ASSERT_TRUE(firstManager);
  const auto first = firstManager->socket();
  ASSERT_TRUE(first);
  // A stored token with days left: the next connect opens at once, and the
  // previous connection is already on its way out when it returns.
  open(cloudParams("en-US", 2));
  EXPECT_NE(first->readyState(), ReadyState::kOpen);
  EXPECT_EQ(firstManager->connectType(), WebSocketManager::kNotConnected);
  EXPECT_NE(client_->websocketManager(), firstManager);
  ASSERT_TRUE(waitUntil([&] { return started_.load() == 2; }));
  ASSERT_TRUE(waitUntil([&] { return records("close").size() == 1; }));
  const auto upgrades = records("upgrade");
  ASSERT_EQ(upgrades.size(), 2u);
  EXPECT_EQ(upgrades[0]["path"], "/pev/en-US/word/v2/ws");
  EXPECT_EQ(upgrades[1]["path"], "/pev/en-US/sentence/v2/ws");
  // Closing the previous connection is no failure of the new take.
  EXPECT_TRUE(delegate_->calls().empty());
  push(tone(60, 440, 8000));
  ASSERT_TRUE(listener_->waitFor("result"));
}

TEST_F(Session, ModeWithoutAnEndpointOpensNothingAndEndsTheTake) {
  struct Case {
    const char* lang;
    int64_t mode;
    const char* i18n;
    const char* msg;
  };
  const Case cases[] = {{"en-US", 12, "en", "mode parameter error"},
                        {"ja-JP", 0, "zh", "mode参数错误"},
                        {"zh-cmn-Hans-CN", 4, "en", "mode parameter error"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lang) + " " + std::to_string(c.mode));
    TearDown();
    SetUp();
    serve({{"/auth/v2/createToken/app-1", {tokenEntry()}}});
    CommonParams::shareParams().setI18n(c.i18n);
    open(cloudParams(c.lang, c.mode));
    ASSERT_TRUE(listener_->waitFor("error"));
    EXPECT_EQ(listener_->of("error")[0].code, "23122");
    EXPECT_EQ(listener_->of("error")[0].msg, std::optional<std::string>(c.msg));
    EXPECT_TRUE(waitUntil([&] { return delegate_->count("stopRecordAction") == 1; }));
    EXPECT_TRUE(service_->records().empty());
  }
}

TEST_F(Session, FailedListCheckSendsNothingAndStartsNoTimer) {
  serve(json::object());
  auto p = cloudParams("en-US", 4);  // no answer list
  // A start time-out of 5 s (the open's bound too): a timer started would
  // fire within the wait below.
  p->connectTimeout = 10;
  makeClient({}, kRoomyTick);
  open(p);
  ASSERT_TRUE(waitUntil([&] { return records("open").size() == 1; }));
  ASSERT_TRUE(listener_->waitFor("error"));
  EXPECT_EQ(listener_->of("error")[0].code, "23121");
  EXPECT_EQ(listener_->of("error")[0].msg, std::optional<std::string>("answer参数缺失"));
  EXPECT_TRUE(client_->isParamsError());
  // Well past the start time-out: nothing sent, no failure, the connection stays.
  std::this_thread::sleep_for(std::chrono::duration<double>((p->connectTimeout + 4) * kRoomyTick));
  EXPECT_TRUE(records("text").empty());
  EXPECT_TRUE(delegate_->calls().empty());
  ASSERT_TRUE(client_->websocketManager());
  EXPECT_EQ(client_->websocketManager()->connectType(), WebSocketManager::kOpen);
}

TEST_F(Session, FramesAtTheStopEndWithStopEvaluationOrOnePaddedSlice) {
  struct Case {
    const char* name;
    size_t bytes;
    std::vector<std::string> traffic;
  };
  const Case cases[] = {
      {"3 x 1920 bytes: three frames, StopEvaluation last",
       3 * 1920,
       {"StartEvaluation", "bin", "bin", "bin", "StopEvaluation"}},
      {"3 x 1920 + 1 bytes: three frames, StopEvaluation, a padded frame",
       3 * 1920 + 1,
       {"StartEvaluation", "bin", "bin", "bin", "StopEvaluation", "bin"}},
      {"less than a slice: StopEvaluation, a padded frame", 100, {"StartEvaluation", "StopEvaluation", "bin"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    serve(json::object());
    ASSERT_TRUE(startTake(cloudParams()));
    push(pattern(c.bytes));
    ASSERT_TRUE(listener_->waitFor("result"));
    EXPECT_EQ(traffic(), c.traffic);
    // Every frame is one 60 ms Opus packet.
    for (const auto& f : records("binary")) EXPECT_EQ(f["samples"], 960);
  }
}

TEST_F(Session, Mp3AndOpusFormatsSendTheirSlicesUnchanged) {
  const std::pair<const char*, const char*> cases[] = {{"mp3", "mp3"}, {"opus", "opus_raw"}};
  for (const auto& [format, label] : cases) {
    SCOPED_TRACE(format);
    TearDown();
    SetUp();
    serve(json::object());
    auto p = cloudParams();
    p->format = format;
    ASSERT_TRUE(startTake(p));
    const Bytes audio = pattern(2 * 1920 + 100);
    push(audio, 700);
    ASSERT_TRUE(listener_->waitFor("result"));
    EXPECT_EQ(records("text")[0]["json"]["payload"]["format"], label);
    Bytes last(audio.begin() + 2 * 1920, audio.end());
    last.resize(1920, 0);
    const std::string expected[] = {fnv1a(std::string(audio.begin(), audio.begin() + 1920)),
                                    fnv1a(std::string(audio.begin() + 1920, audio.begin() + 3840)),
                                    fnv1a(std::string(last.begin(), last.end()))};
    const auto frames = records("binary");
    ASSERT_EQ(frames.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(frames[i]["size"], 1920);
      EXPECT_EQ(frames[i]["fnv"], expected[i]) << i;
    }
  }
}

TEST_F(Session, FailedEncodeReports23100AndSendsNoFrame) {
  serve(json::object());
  OnlineEvaluation::Options o;
  o.makeEncoder = [] {
    auto e = std::make_unique<OpusManager>();
    e->opusDestory();  // every encode now fails
    return e;
  };
  makeClient(o);
  ASSERT_TRUE(startTake(cloudParams()));
  push(tone(120, 440, 8000));  // two slices
  ASSERT_TRUE(waitUntil([&] { return listener_->of("error").size() == 2; }));
  for (const auto& e : listener_->of("error")) EXPECT_EQ(e.code, "23100");
  ASSERT_TRUE(listener_->waitFor("result"));
  EXPECT_EQ(traffic(), (std::vector<std::string>{"StartEvaluation", "StopEvaluation"}));
}

// Holds the first encoding-failure report until the test lets it go.
class HeldReports : public RecordingListener {
 public:
  void onError(const std::string& code, const OptString& msg, const OptString& taskId) override {
    if (!entered_.exchange(true)) {
      reached_.set_value();
      release_.get_future().wait();
    }
    RecordingListener::onError(code, msg, taskId);
  }
  std::promise<void> reached_, release_;

 private:
  std::atomic<bool> entered_{false};
};

TEST_F(Session, ClientReleasedWhileItsQueueSendsEndsOnAnotherThread) {
  serve(json::object());
  auto held = std::make_shared<HeldReports>();
  setOpusListener(held);
  OnlineEvaluation::Options o;
  o.makeEncoder = [] {
    auto e = std::make_unique<OpusManager>();
    e->opusDestory();  // every encode fails and is reported
    return e;
  };
  makeClient(o);
  ASSERT_TRUE(startTake(cloudParams()));
  client_->handleOnlinePcmData(tone(60, 440, 8000));
  // The take's queue is inside the send; the host lets the client go, so
  // the send's own hold on the client is the last one.
  held->reached_.get_future().wait();
  client_->deinitOnlineEvaluate();
  std::weak_ptr<OnlineEvaluation> gone = client_;
  client_.reset();
  EXPECT_FALSE(gone.expired());
  held->release_.set_value();
  // The client ends once the send returns; its queue is ended off its own
  // thread (ending it on that thread would leave the thread running on a
  // freed queue).
  EXPECT_TRUE(waitUntil([&] { return gone.expired(); }));
  CloudLoop::shared().drain();
  EXPECT_EQ(held->of("error").size(), 1u);
  setOpusListener({});
}

TEST_F(Session, FinalResultIsRoundedToTwoDecimalsAndRealtimeResultsAreNot) {
  serve({{"ws", {{{"task_id", "task-77"}, {"on_frame", {{"1", {{{"send", "realtime"}}}}}}}}}});
  auto p = cloudParams();
  p->realtime = true;
  ASSERT_TRUE(startTake(p));
  EXPECT_EQ(listener_->of("wsStart")[0].taskId, std::optional<std::string>("task-77"));
  push(tone(120, 440, 8000));
  ASSERT_TRUE(listener_->waitFor("result"));
  ASSERT_EQ(listener_->of("realtime").size(), 1u);
  const json realtime = json::parse(listener_->of("realtime")[0].text);
  EXPECT_EQ(realtime["overall"], 12.3456789);
  const auto results = listener_->of("result");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].online);
  // The service's 85.456789123, 90.0049, 70.1, 66.666666 and 99.999 at two decimals.
  const json r = json::parse(results[0].text);
  EXPECT_EQ(r["overall"], 85.46);
  EXPECT_EQ(r["accuracy"], 90);
  EXPECT_EQ(r["fluency"], 70.1);
  EXPECT_EQ(r["words"][0]["score"], 66.67);
  EXPECT_EQ(r["words"][1]["score"], 100);
  EXPECT_EQ(r["words"][1]["word"], "world");
  EXPECT_EQ(r["frames"], 2);
  EXPECT_TRUE(r["frames"].is_number_integer());
  EXPECT_EQ(client_->getOnlineTaskId(), "task-77");
  // EvaluationCompleted followed: the take is torn down and the facade told to end it.
  ASSERT_TRUE(waitUntil([&] { return delegate_->count("stopRecordAction") == 1; }));
  EXPECT_FALSE(client_->websocketManager());
  EXPECT_FALSE(client_->isRecording());
}

class Replies : public Session {
 public:
  // Starts a take whose service sends `actions` (its script's actions)
  // right after EvaluationStarted, under the task id "t-9".
  void startWith(const json& actions) {
    json onStart = json::array({{{"send", "started"}}});
    for (const auto& a : actions) onStart.push_back(a);
    serve({{"ws", {{{"task_id", "t-9"}, {"on_start", onStart}}}}, {"/auth/v2/createToken/app-1", {tokenEntry()}}});
    storeToken(kTokenKeyEn, 4 * kDay);
    ASSERT_TRUE(startTake(cloudParams()));
  }

  void receive(const json& header, const std::optional<json>& payload = std::nullopt) {
    json m = {{"header", header}};
    if (payload) m["payload"] = *payload;
    CloudLoop::shared().sync([&] { client_->webSocketManagerDidReceiveMessageWithString(m.dump()); });
  }
};

// The service's warnings carry "text <status>" as their text.
TEST_F(Replies, WarningsByStatus) {
  struct Case {
    const char* status;
    std::vector<std::string> delegateCalls;
  };
  const Case cases[] = {
      {"23113", {}},
      {"23108", {"end:句尾静音长度超过阈值"}},  // ends with the table's message
      {"23102", {"end:text 23102"}},            // ends with the service's text
      {"23555", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    TearDown();
    SetUp();
    startWith({{{"warning", c.status}}});
    ASSERT_TRUE(listener_->waitFor("warning"));
    const auto w = listener_->of("warning");
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].code, c.status);
    EXPECT_EQ(w[0].msg, std::optional<std::string>(std::string("text ") + c.status));
    EXPECT_EQ(w[0].taskId, std::optional<std::string>("t-9"));
    EXPECT_TRUE(waitUntil([&] { return delegate_->calls().size() == c.delegateCalls.size(); }));
    EXPECT_EQ(delegate_->calls(), c.delegateCalls);
    EXPECT_TRUE(client_->websocketManager());  // a warning keeps the connection
    EXPECT_TRUE(listener_->of("error").empty());
  }
}

TEST_F(Replies, EveryErrorEndsTheTakeAndActsByItsStatus) {
  struct Case {
    const char* status;
    const char* kind;    // "error" or "warning" reaching the listener
    const char* code;    // its code
    OptString taskId;    // its task id
    bool refresh;        // a token request follows
    const char* logged;  // record-log line from its task id on, or null for no line
    std::vector<std::string> delegateCalls;
  };
  const OptString task = std::string("t-9"), empty = std::string();
  const std::vector<std::string> end = {"end:"};
  const Case cases[] = {
      {"11002", "error", "11002", task, true, "[(null)] [other] [error] 11002|text 11002", end},
      {"11003", "error", "11003", task, false, "[t-9] [other] [error] 11003|text 11003", end},
      {"11006", "error", "11006", task, false, "[t-9] [other] [error] 11006|text 11006", end},
      {"11009", "error", "11009", task, false, "[t-9] [other] [error] 11009|text 11009", end},
      {"11012", "error", "11012", task, false, "[t-9] [other] [error] 11012|text 11012", end},
      {"11013", "error", "11013", task, false, "[t-9] [other] [error] 11013|text 11013", end},
      {"11016", "error", "11016", task, false, "[t-9] [other] [error] 11016|text 11016", end},
      {"11004", "error", "11004", task, true, "[t-9] [other] [error] 11004|text 11004", end},
      {"11019", "error", "11019", task, true, "[t-9] [other] [error] 11019|text 11019", end},
      {"11005", "error", "11005", task, false, nullptr, end},
      {"11007", "error", "11018", empty, true, nullptr, end},
      {"11018", "error", "11018", empty, true, nullptr, end},
      {"11008", "error", "11008", task, true, "[t-9] [other] [error] 11008|text 11008", {"end:", "end:token错误"}},
      // The record log keeps only codes it uploads (23114 among these), with "error" as mode text.
      {"23100", "error", "23100", task, false, nullptr, end},
      {"23114", "error", "23114", task, false, "[t-9] [error] [error] 23114|text 23114", end},
      {"23120", "error", "23120", task, false, nullptr, end},
      {"23121", "error", "23121", task, false, nullptr, end},
      {"23122", "error", "23122", task, false, nullptr, end},
      {"23123", "error", "23123", task, false, nullptr, end},
      {"23101", "error", "23101", task, false, nullptr, end},
      {"23124", "error", "23124", task, false, nullptr, end},
      {"23112", "error", "23301", task, false, nullptr, end},
      {"23102", "warning", "23102", task, false, nullptr, {"end:", "end:音频长度超限"}},
      {"23103", "warning", "23103", task, false, nullptr, end},
      {"23104", "warning", "23104", task, false, nullptr, end},
      {"29999", "error", "29999", task, false, nullptr, end},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    TearDown();
    SetUp();
    startWith({{{"error", c.status}}});
    ASSERT_TRUE(listener_->waitFor(c.kind));
    const auto events = listener_->of(c.kind);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, c.code);
    EXPECT_EQ(events[0].msg, std::optional<std::string>(std::string("text ") + c.status));
    EXPECT_EQ(events[0].taskId, c.taskId);
    EXPECT_EQ(delegate_->calls(), c.delegateCalls);
    EXPECT_FALSE(client_->websocketManager());
    EXPECT_TRUE(waitUntil([&] { return records("close").size() == 1; }));
    if (c.refresh) EXPECT_TRUE(waitUntil([&] { return records("http").size() == 1; }));
    if (c.logged != nullptr) EXPECT_TRUE(waitUntil([&] { return !recordLog().empty(); }));
    HttpClient::shared().waitIdle();
    EXPECT_EQ(records("http").size(), c.refresh ? 1u : 0u);
    const auto log = recordLog();
    if (c.logged == nullptr) {
      EXPECT_TRUE(log.empty());
    } else {
      ASSERT_EQ(log.size(), 1u);
      EXPECT_NE(log[0].find(c.logged), std::string::npos) << log[0];
    }
    // The take is over: no frames, no stop, no failure report.
    EXPECT_EQ(delegate_->count("exchange"), 0);
  }
}

TEST_F(Replies, ResultsWithoutPayloadAndOtherMessages) {
  startWith(json::array());
  // A result of another status changes only the task id.
  receive({{"name", "EvaluationResult"}, {"status", "11003"}, {"taskId", "t-1"}}, json{{"overall", 1}});
  EXPECT_TRUE(listener_->of("result").empty());
  EXPECT_EQ(client_->getOnlineTaskId(), "t-1");
  // Unknown names are ignored, their task id kept.
  receive({{"name", "EvaluationSomething"}, {"taskId", "t-2"}});
  EXPECT_EQ(client_->getOnlineTaskId(), "t-2");
  // A real-time result without a payload is ignored.
  receive({{"name", "EvaluationRealtimeResult"}, {"status", "00000"}, {"taskId", "t-3"}});
  EXPECT_TRUE(listener_->of("realtime").empty());
  EXPECT_TRUE(client_->websocketManager());
  // A text that is not JSON clears the task id.
  CloudLoop::shared().sync([&] { client_->webSocketManagerDidReceiveMessageWithString("{not json"); });
  EXPECT_EQ(client_->getOnlineTaskId(), "");
  // A final result without a payload: 23130 with its task id, and the take ends.
  receive({{"name", "EvaluationResult"}, {"status", "00000"}, {"taskId", "t-4"}});
  const auto errors = listener_->of("error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].code, "23130");
  EXPECT_EQ(errors[0].msg, std::optional<std::string>("评分失败"));
  EXPECT_EQ(errors[0].taskId, std::optional<std::string>("t-4"));
  EXPECT_TRUE(listener_->of("result").empty());
  EXPECT_FALSE(client_->websocketManager());
}

TEST_F(Replies, RepliesNestedPastTheBoundAreIgnoredLikeTextThatIsNotJson) {
  // One text frame whose payload nests arrays tens of thousands deep: the
  // copy of the payload overflowed the cloud thread's stack, and one 10,000
  // deep became a 200 MB pretty-printed result. The engine's bound on
  // requests (64 levels below the top) holds for replies too.
  startWith(json::array());
  auto nested = [](const char* name, int depth) {
    return std::string(R"({"header":{"name":")") + name + R"(","status":"00000","taskId":"t-deep"},"payload":)" +
           std::string(static_cast<size_t>(depth), '[') + std::string(static_cast<size_t>(depth), ']') + "}";
  };
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"a result 30,000 deep", nested("EvaluationResult", 30000)},
      {"a result 10,000 deep", nested("EvaluationResult", 10000)},
      {"a result one level past the bound", nested("EvaluationResult", 65)},
      {"a real-time result 30,000 deep", nested("EvaluationRealtimeResult", 30000)},
      {"a string holding a NUL",
       std::string(R"({"header":{"name":"EvaluationResult","status":"00000","taskId":"t-nul"},"payload":{"a":"x)") +
           std::string(1, '\0') + R"("}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CloudLoop::shared().sync([&] { client_->webSocketManagerDidReceiveMessageWithString(c.text); });
    EXPECT_EQ(client_->getOnlineTaskId(), "");  // refused as a text that is not JSON
    EXPECT_TRUE(listener_->of("result").empty());
    EXPECT_TRUE(listener_->of("realtime").empty());
    EXPECT_TRUE(listener_->of("error").empty());
    EXPECT_TRUE(client_->websocketManager());
  }
  // At the bound the result passes, written compact: the host gets the
  // service's payload rounded, never indented.
  receive({{"name", "EvaluationResult"}, {"status", "00000"}, {"taskId", "t-ok"}},
          json::parse(std::string(64, '[') + "1.23456" + std::string(64, ']')));
  const auto results = listener_->of("result");
  ASSERT_EQ(results.size(), 1u);
  json expected = 1.23;
  for (int i = 0; i < 64; ++i) expected = json::array({expected});
  EXPECT_EQ(results[0].text, expected.dump());
  receive({{"name", "EvaluationRealtimeResult"}, {"status", "00000"}, {"taskId", "t-rt"}}, json{{"overall", 1.5}});
  ASSERT_EQ(listener_->of("realtime").size(), 1u);
  EXPECT_EQ(listener_->of("realtime")[0].text, R"({"overall":1.5})");
}

TEST_F(Session, StopResponseTimeOutsEndTheTake) {
  // No connection yet: the token is still on its way when the stop comes
  // (the service never answers within the test).
  serve({{"/auth/v2/createToken/app-1", {{{"delay_ms", 3600000}}}}});
  auto p = cloudParams();
  p->connectTimeout = 5;
  makeClient();
  client_->connnectToWebSocket(p, listener_, "dev-1", EvaluateLanguage{2, 0, 0}, nullptr);
  client_->onlineSendOpusData();
  ASSERT_TRUE(listener_->waitFor("error"));
  EXPECT_EQ(listener_->of("error")[0].code, "23110");
  EXPECT_EQ(listener_->of("error")[0].msg, std::optional<std::string>("连接超时"));
  ASSERT_TRUE(waitUntil([&] { return records("http").size() == 1; }));
  HttpClient::shared().waitIdle();  // the token request gives up ...
  std::this_thread::sleep_for(std::chrono::duration<double>(5 * kTick));
  EXPECT_TRUE(records("upgrade").empty());  // ... and the ended take opens nothing
  EXPECT_NE(recordLog().back().find("23110|连接超时"), std::string::npos);

  // Connected, but no result comes.
  TearDown();
  SetUp();
  serve({{"ws", {{{"on_stop", json::array()}}}}});
  auto q = cloudParams();
  q->responseTimeout = 10;
  ASSERT_TRUE(startTake(q));
  push(tone(60, 440, 8000));
  ASSERT_TRUE(listener_->waitFor("error"));
  EXPECT_EQ(listener_->of("error")[0].code, "23112");
  EXPECT_EQ(listener_->of("error")[0].msg, std::optional<std::string>("返回结果超时"));
  EXPECT_FALSE(client_->websocketManager());
  EXPECT_TRUE(waitUntil([&] { return records("close").size() == 1; }));
}

TEST_F(Session, ResultsPastTheBoundOfAResultDocumentFailTheConnection) {
  // A wide result of 30 MB was held whole and parsed into a tree 28 times
  // its size on the cloud thread (860 MB, 21 s), while the timers and the
  // heartbeat waited. A message is bounded as the upload's result is: 8 MiB.
  const size_t bound = http::ReplyLimits{}.cloudMessage;
  ASSERT_EQ(bound, 8u * 1024 * 1024);
  ASSERT_EQ(bound, http::ReplyLimits{}.fallbackUpload);
  struct Case {
    const char* name;
    size_t pad;      // bytes of the result's "pad" text (its header and scores add some 300)
    bool delivered;  // the result reaches the host; else the connection fails (the facade takes the take over)
  };
  const Case cases[] = {
      {"a result within the bound", bound - 4096, true},
      {"a result past the bound", bound + 1, false},
      {"a result of 30 MB", 30u * 1000 * 1000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    serve({{"ws", {{{"on_stop", {{{"result", {{"pad_bytes", c.pad}}}}, {{"send", "completed"}}}}}}}});
    auto p = cloudParams();
    p->responseTimeout = 1500;  // ticks: the service takes its time to write 30 MB
    ASSERT_TRUE(startTake(p));
    push(tone(120, 440, 8000));
    ASSERT_TRUE(waitUntil([&] { return !listener_->of("result").empty() || delegate_->count("exchange") > 0; }));
    const auto results = listener_->of("result");
    if (c.delivered) {
      ASSERT_EQ(results.size(), 1u);
      EXPECT_EQ(json::parse(results[0].text)["pad"].get<std::string>().size(), c.pad);
      EXPECT_EQ(delegate_->count("exchange"), 0);
    } else {
      EXPECT_TRUE(results.empty());
      EXPECT_EQ(delegate_->count("exchange"), 1);
      EXPECT_TRUE(waitUntil([&] { return !client_->websocketManager(); }));
    }
    EXPECT_TRUE(listener_->of("error").empty());
  }
}

TEST_F(Session, ConnectionFailuresGoToTheFacadeOnce) {
  struct Case {
    const char* name;
    json script;
    std::string host;  // service host instead of the local service's ("": the service)
    bool failure;      // the facade is asked to take the take over
    bool result;       // the service's result reached the listener
  };
  const Case cases[] = {
      {"nothing listens", json::object(), "127.0.0.1:9", true, false},
      {"the upgrade is refused", {{"ws", {{{"refuse", 403}}}}}, "", true, false},
      {"no EvaluationStarted within the connect time-out", {{"ws", {{{"on_start", json::array()}}}}}, "", true, false},
      {"closed by the service mid-stream", {{"ws", {{{"on_frame", {{"2", {{{"close", 1000}}}}}}}}}}, "", true, false},
      {"dropped mid-stream", {{"ws", {{{"on_frame", {{"2", {{{"drop", true}}}}}}}}}}, "", true, false},
      {"closed after StopEvaluation, before a result", {{"ws", {{{"on_stop", {{{"close", 1001}}}}}}}}, "", true, false},
      {"closed after the result",
       {{"ws", {{{"on_stop", {{{"send", "result"}}, {{"close", 1000}}}}}}}},
       "",
       false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    serve(c.script);
    if (!c.host.empty()) CommonParams::shareParams().setServerAPI(c.host);
    auto p = cloudParams();
    // The start time-out of the silent service: 10 s, the open's bound too.
    if (c.script.contains("ws") && c.script["ws"][0].contains("on_start")) p->connectTimeout = 250;
    if (startOrFail(p)) {
      for (int i = 0; i < 4; ++i) {
        client_->handleOnlinePcmData(tone(60, 440, 8000));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      client_->onlineSendOpusData();
    }
    if (c.failure) {
      ASSERT_TRUE(waitUntil([&] { return delegate_->count("exchange") == 1; }));
      // The client ends its session right after handing the take over.
      EXPECT_TRUE(waitUntil([&] { return !client_->websocketManager(); }));
    }
    if (c.result) ASSERT_TRUE(listener_->waitFor("result"));
    std::this_thread::sleep_for(std::chrono::duration<double>(30 * kTick));
    EXPECT_EQ(delegate_->count("exchange"), c.failure ? 1 : 0);
    EXPECT_EQ(listener_->of("result").size(), c.result ? 1u : 0u);
    EXPECT_TRUE(listener_->of("error").empty());  // no time-out report besides
  }
}

TEST_F(Session, FlushAfterATeardownDoesNothing) {
  serve(json::object());
  auto p = cloudParams();
  // Time-outs of 5 s (the open's bound too), so that the wait below passes them.
  p->connectTimeout = 10;
  p->responseTimeout = 10;
  makeClient({}, kRoomyTick);
  ASSERT_TRUE(startTake(p));
  client_->handleOnlinePcmData(tone(100, 440, 8000));
  client_->deinitOnlineEvaluate();
  client_->onlineSendOpusData();
  // Past every time-out the take had running: a timer left behind by the
  // teardown would report an error by then.
  std::this_thread::sleep_for(std::chrono::duration<double>((p->connectTimeout + 4) * kRoomyTick));
  EXPECT_EQ(sentNames(), (std::vector<std::string>{"StartEvaluation"}));
  EXPECT_TRUE(listener_->of("error").empty());
}

TEST_F(Session, FramesFlowWhileReachabilitySaysNotReachable) {
  serve(json::object());
  ASSERT_TRUE(startTake(cloudParams()));
  platform().setReachability(Reachability::kNotReachable);
  push(tone(120, 440, 8000));
  ASSERT_TRUE(listener_->waitFor("result"));
  EXPECT_EQ(records("binary").size(), 2u);
}

TEST_F(Session, SecureConnectionsVerifyTheChainAndTheHostName) {
  struct Case {
    const char* name;
    const char* certHost;  // the name the service's certificate is for
    bool trusted;          // the kit's CA file holds the service's certificate
    bool opens;
  };
  const Case cases[] = {
      {"trusted certificate for 127.0.0.1", "127.0.0.1", true, true},
      {"certificate for another host name", "other.example", true, false},
      {"certificate from an untrusted authority", "127.0.0.1", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    cert_ = makeCertificate(path("/tls"), "service", c.certHost);
    const Certificate other = makeCertificate(path("/tls"), "other", "127.0.0.1");
    changePlatform([&](PlatformSettings& s) { s.ca_file = c.trusted ? cert_.cert : other.cert; });
    service_ = std::make_unique<ServiceProcess>(path("/svc"), json::object(), &cert_);
    CommonParams::shareParams().setServerAPI(service_->host());
    CommonParams::shareParams().enableWs = false;
    EXPECT_EQ(startOrFail(cloudParams()), c.opens);
    if (c.opens) {
      push(tone(60, 440, 8000));
      EXPECT_TRUE(listener_->waitFor("result"));
    } else {
      EXPECT_TRUE(waitUntil([&] { return delegate_->count("exchange") == 1; }));
      EXPECT_TRUE(records("upgrade").empty());
    }
  }
}

// ---- the connection manager on its own ----

class ManagerEvents : public WebSocketManagerDelegate {
 public:
  void webSocketManagerDidReceiveMessageWithString(const std::string& text) override { add("message:" + text); }
  void webSocketManagerDidOpen(const std::shared_ptr<WebSocket>&) override { add("open"); }
  void webSocketManagerConnectErr(const std::shared_ptr<WebSocket>&) override { add("error"); }
  void webSocketManagerDidCloseByPeer(const std::shared_ptr<WebSocket>&, int code, const std::string&) override {
    add("peerClose:" + std::to_string(code));
  }
  std::vector<std::string> events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  int count(const std::string& e) const {
    int n = 0;
    for (const auto& x : events()) n += x == e ? 1 : 0;
    return n;
  }

 private:
  void add(const std::string& e) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(e);
  }
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

class Manager : public CloudTest {
 public:
  void SetUp() override {
    CloudTest::SetUp();
    events_ = std::make_shared<ManagerEvents>();
    WebSocketManager::Options o;
    o.tick = kTick;
    manager_ = std::make_shared<WebSocketManager>(o);
    manager_->setDelegate(events_);
  }
  void TearDown() override {
    if (manager_) manager_->deinitWebSocket();
    CloudTest::TearDown();
  }
  std::shared_ptr<WebSocket> connect(const std::string& kind = "sentence") {
    std::shared_ptr<WebSocket> got;
    manager_->connectServerWithUrlStr(
        "ws://" + service_->host() + "/pev/en-US/" + kind + "/v2/ws",
        {{"Authorization", "Bearer t"}, {"sdk", "ios"}, {"version", "1"}, {"os", "iOS"}, {"deviceId", "d"}}, 1500,
        [&](std::shared_ptr<WebSocket> s) { got = s; });
    return got;
  }
  std::shared_ptr<ManagerEvents> events_;
  std::shared_ptr<WebSocketManager> manager_;
};

TEST_F(Manager, OpenConnectionPingsEveryTenTicksWithAnEmptyPayload) {
  serve(json::object());
  auto socket = connect();
  ASSERT_TRUE(socket);
  EXPECT_EQ(socket->readyState(), ReadyState::kConnecting);
  manager_->sendStringToServer("before the open");  // dropped
  ASSERT_TRUE(waitUntil([&] { return events_->count("open") == 1; }));
  EXPECT_EQ(socket->readyState(), ReadyState::kOpen);
  EXPECT_EQ(manager_->connectType(), WebSocketManager::kOpen);
  EXPECT_FALSE(manager_->connectTimerRunning());
  EXPECT_TRUE(manager_->heartbeatRunning());
  ASSERT_TRUE(waitUntil([&] { return records("ping").size() >= 2; }));
  for (const auto& p : records("ping")) EXPECT_EQ(p["size"], 0);
  EXPECT_TRUE(records("text").empty());
  // A close the kit starts: state 0, no callback, no more pings or texts.
  manager_->closeSocket();
  EXPECT_EQ(manager_->connectType(), WebSocketManager::kNotConnected);
  ASSERT_TRUE(waitUntil([&] { return records("close").size() == 1; }));
  EXPECT_EQ(records("close")[0]["code"], 1000);
  const size_t pings = records("ping").size();
  manager_->sendStringToServer("after the close");
  std::this_thread::sleep_for(std::chrono::duration<double>(25 * kTick));
  EXPECT_EQ(records("ping").size(), pings);
  EXPECT_TRUE(records("text").empty());
  EXPECT_EQ(socket->readyState(), ReadyState::kClosed);
  EXPECT_EQ(events_->events(), (std::vector<std::string>{"open"}));
}

TEST_F(Manager, CloseByThePeerReadsTwoAndStopsTheHeartbeat) {
  serve({{"ws", {{{"on_open", {{{"wait_ms", 50}}, {{"close", 1001}}}}}}}});
  connect();
  ASSERT_TRUE(waitUntil([&] { return events_->count("peerClose:1001") == 1; }));
  EXPECT_EQ(manager_->connectType(), WebSocketManager::kFailed);
  EXPECT_FALSE(manager_->heartbeatRunning());
  std::this_thread::sleep_for(std::chrono::duration<double>(25 * kTick));
  EXPECT_TRUE(records("ping").empty());
}

TEST_F(Manager, SecondConnectClosesTheFirstSocketFirst) {
  serve(json::object());
  auto first = connect("word");
  ASSERT_TRUE(waitUntil([&] { return events_->count("open") == 1; }));
  auto second = connect("sentence");
  EXPECT_NE(first, second);
  EXPECT_NE(first->readyState(), ReadyState::kOpen);
  EXPECT_EQ(manager_->duration(), 0);  // the connect timer starts afresh
  EXPECT_TRUE(manager_->connectTimerRunning());
  ASSERT_TRUE(waitUntil([&] { return events_->count("open") == 2; }));
  ASSERT_TRUE(waitUntil([&] { return records("close").size() == 1; }));
  EXPECT_EQ(manager_->socket(), second);
  const auto upgrades = records("upgrade");
  ASSERT_EQ(upgrades.size(), 2u);
  EXPECT_EQ(upgrades[0]["path"], "/pev/en-US/word/v2/ws");
  // Only the current socket's callbacks reach the delegate.
  EXPECT_EQ(events_->events(), (std::vector<std::string>{"open", "open"}));
}

TEST_F(Manager, OpenIsBoundedByTheConnectTimeOut) {
  // A listener that never answers the upgrade request.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  const auto begun = std::chrono::steady_clock::now();
  manager_->connectServerWithUrlStr("ws://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/pev/en-US/word/v2/ws", {},
                                    5, nullptr);
  EXPECT_TRUE(manager_->connectTimerRunning());
  ASSERT_TRUE(waitUntil([&] { return events_->count("error") == 1; }));
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
  EXPECT_GE(waited, 5 * kTick * 0.9);
  EXPECT_EQ(manager_->connectType(), WebSocketManager::kFailed);
  EXPECT_FALSE(manager_->connectTimerRunning());
  EXPECT_GE(manager_->duration(), 3);
  ::close(fd);
}

}  // namespace
}  // namespace testing
}  // namespace sprevian

// Token requests against the local test service: the signed body, the
// records the claims name, refusals and their record-log lines, transport
// failures with the first-mode retries and the background retry, and the
// request's address.
#include <gtest/gtest.h>

#include <future>

#include "online_fixture.h"

namespace sprevian {
namespace testing {
namespace {

using nlohmann::json;

const char kRoute[] = "/auth/v2/createToken/app-1";
constexpr double kNow = 1.7e9;  // the kit's clock in these tests

// A token reply the service builds after checking the signature and time.
json issue(const std::string& claims, const std::string& alphabet = "std", bool padded = true) {
  return json{{"token", {{"now", kNow}, {"claims", claims}, {"alphabet", alphabet}, {"padded", padded}}}};
}

class Token : public CloudTest {
 public:
  // Runs one token request and returns what its completion received. The
  // client's tick is roomy unless the test made the client.
  ErrCodes request(bool first, const std::string& secret = "secret-1") {
    if (!client_) makeClient({}, kRoomyTick);
    std::promise<ErrCodes> done;
    auto once = std::make_shared<std::once_flag>();
    client_->createToken(std::string("app-1"), secret, EvaluateLanguage{2, 2, 2}, listener_, first,
                         [&done, once](const ErrCodes& r) { std::call_once(*once, [&] { done.set_value(r); }); });
    auto f = done.get_future();
    EXPECT_EQ(f.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    return f.get();
  }

  std::string storedToken(const char* key) const {
    const json rec = secretStore().get(key);
    return rec.is_object() ? rec.value("token", std::string()) : std::string();
  }
};

TEST_F(Token, SignedRequestStoresTheRecordOfEveryLanguageItsClaimsName) {
  struct Case {
    const char* name;
    json entry;
    std::vector<const char*> stored;  // token records written
    int segmentLengthMod4;            // of the claims segment as sent
  };
  // Claims texts chosen for their Base64 form (worked out by hand from the
  // 3-byte groups): "????" gives 22 characters with "_" in the URL-safe
  // alphabet, "~?" gives 19 with "_", "?>" gives "+" in the standard one.
  const Case cases[] = {
      {"only ja-JP, standard, padded", issue("{\"ja-JP\":1}"), {kTokenKeyJp}, 0},
      {"4n+2 characters, URL-safe, unpadded", issue("{\"en-US\":\"????\"}", "url", false), {kTokenKeyEn}, 2},
      {"4n+3 characters, URL-safe, unpadded", issue("{\"en-US\":\"~?\"}", "url", false), {kTokenKeyEn}, 3},
      {"Mandarin with '+', standard, padded", issue("{\"zh-cmn-Hans-CN\":\"?>\"}"), {kTokenKeyZh}, 0},
      {"all three languages",
       issue("{\"en-US\":1,\"zh-cmn-Hans-CN\":1,\"ja-JP\":1,\"fr-FR\":1}"),
       {kTokenKeyEn, kTokenKeyZh, kTokenKeyJp},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    serve({{kRoute, {c.entry}}});
    // Records of every language from an earlier request: those the claims
    // do not name stay as they were.
    for (const char* key : {kTokenKeyEn, kTokenKeyZh, kTokenKeyJp}) {
      secretStore().set(key, json{{"token", "earlier"}, {"expireTime", kNow + 60}});
    }
    const ErrCodes r = request(false);
    EXPECT_EQ(r.getCode, std::optional<std::string>("00000"));
    EXPECT_EQ(r.getMsg, std::optional<std::string>("success"));
    for (const char* key : {kTokenKeyEn, kTokenKeyZh, kTokenKeyJp}) {
      const bool expected = std::find(c.stored.begin(), c.stored.end(), std::string(key)) != c.stored.end();
      EXPECT_EQ(storedToken(key) != "earlier", expected) << key;
    }
    const std::string token = storedToken(c.stored.front());
    const auto a = token.find('.'), b = token.rfind('.');
    ASSERT_NE(a, b);
    EXPECT_EQ((b - a - 1) % 4, static_cast<size_t>(c.segmentLengthMod4));
    // The request as the service saw it.
    const auto http = records("http");
    ASSERT_EQ(http.size(), 1u);
    EXPECT_EQ(http[0]["method"], "POST");
    EXPECT_EQ(http[0]["headers"]["content-type"], "application/json");
    const json body = json::parse(http[0]["body"].get<std::string>());
    EXPECT_EQ(body["timestamp"], 1700000000);
    EXPECT_EQ(body["sdk"], "ios");
    EXPECT_EQ(body["i18n"], "en");
  }
}

TEST_F(Token, ClaimsNamingNoLanguageOrUnreadableAreATokenError) {
  const auto reply = [](const std::string& token) {
    return json{
        {"json",
         {{"status", "00000"}, {"message", "success"}, {"data", {{"token", token}, {"expireTime", kNow + 7200}}}}}};
  };
  const std::pair<const char*, json> cases[] = {
      {"claims name only an unknown language", issue("{\"fr-FR\":1}")},
      {"no second segment", reply("onlyonesegment")},
      {"second segment not Base64", reply("a.%%%%.c")},
      {"second segment of length 4n+1", reply("a.eyJlb.c")},
      {"claims not JSON", reply("a.bm90IGpzb24.c")},  // "not json"
      {"token with a line break", reply("a.eyJlbi1VUyI6MX0\r\nX-Injected: 1.c")},
  };
  for (const auto& [name, entry] : cases) {
    SCOPED_TRACE(name);
    TearDown();
    SetUp();
    serve({{kRoute, {entry}}});
    const ErrCodes r = request(false);
    EXPECT_EQ(r.getCode, std::optional<std::string>("11008"));
    EXPECT_EQ(r.getMsg, std::optional<std::string>("token错误"));
    for (const char* key : {kTokenKeyEn, kTokenKeyZh, kTokenKeyJp}) EXPECT_FALSE(secretStore().has(key)) << key;
    const auto log = recordLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("[(null)] [other] [error] 11008|token错误"), std::string::npos) << log[0];
  }
}

TEST_F(Token, RefusalsReachTheCompletionAndTheRecordLog) {
  struct Case {
    const char* name;
    json entry;
    std::string secret;
    const char* code;
    const char* logged;  // the record-log text after the code
  };
  const Case cases[] = {
      {"wrong secret: the service refuses the signature", issue("{\"en-US\":1}"), "other-secret", "11011",
       "signature错误"},
      {"time stamp outside the service's window", json{{"token", {{"now", kNow + 3600}, {"claims", "{\"en-US\":1}"}}}},
       "secret-1", "11015", "非法的当前时间"},
      {"appid not available", json{{"json", {{"status", "11012"}, {"message", "x"}}}}, "secret-1", "11012",
       "appid不可用"},
      {"appid missing", json{{"json", {{"status", "11013"}, {"message", "x"}}}}, "secret-1", "11013", "appid不存在"},
      {"token not made", json{{"json", {{"status", "11014"}, {"message", "x"}}}}, "secret-1", "11014", "生成token错误"},
      {"another status keeps the reply's message", json{{"json", {{"status", "11099"}, {"message", "busy"}}}},
       "secret-1", "11099", "busy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    serve({{kRoute, {c.entry}}});
    const ErrCodes r = request(false, c.secret);
    EXPECT_EQ(r.getCode, std::optional<std::string>(c.code));
    EXPECT_FALSE(secretStore().has(kTokenKeyEn));
    ASSERT_TRUE(waitUntil([&] { return !recordLog().empty(); }));
    EXPECT_NE(recordLog()[0].find(std::string(c.code) + "|" + c.logged), std::string::npos) << recordLog()[0];
  }
}

TEST_F(Token, ReplyThatIsNotJsonLeavesTheCodeUnset) {
  serve({{kRoute, {{{"body", "<html>busy</html>"}}}}});
  const ErrCodes r = request(true);
  EXPECT_FALSE(r.getCode.has_value());
  EXPECT_EQ(records("http").size(), 1u);  // a reply came: no retry
  EXPECT_EQ(client_->failedFirstAttempts(), 0);
}

TEST_F(Token, ReplyPastItsBoundLeavesTheCodeUnsetWithoutRetry) {
  // A real token reply with 100 KiB of padding: past the token route's
  // 64 KiB, refused as it comes, nothing stored, no retry.
  json entry = issue(R"({"en-US":1})");
  entry["pad_bytes"] = 100 * 1024;
  serve({{kRoute, {entry}}});
  // The request's time-out (20 ticks) must not come before a slow machine
  // has read the reply up to its bound.
  makeClient({}, kRoomyTick);
  const ErrCodes r = request(true);
  EXPECT_FALSE(r.getCode.has_value());
  EXPECT_EQ(records("http").size(), 1u);
  EXPECT_EQ(client_->failedFirstAttempts(), 0);
  EXPECT_EQ(storedToken(kTokenKeyEn), "");
}

TEST_F(Token, NoNetworkGives13011ToTheListenerWithoutRetry) {
  CommonParams::shareParams().setServerAPI("127.0.0.1:9");  // nothing listens there
  const ErrCodes r = request(true);
  EXPECT_EQ(r.getCode, std::optional<std::string>("13011"));
  EXPECT_EQ(r.getMsg, std::optional<std::string>("无网络连接"));
  ASSERT_EQ(listener_->of("error").size(), 1u);
  EXPECT_EQ(listener_->of("error")[0].code, "13011");
  EXPECT_FALSE(listener_->of("error")[0].taskId.has_value());
  EXPECT_EQ(client_->failedFirstAttempts(), 0);
  ASSERT_EQ(recordLog().size(), 1u);
  EXPECT_NE(recordLog()[0].find("13011|无网络连接"), std::string::npos);
}

TEST_F(Token, ThreeFailedFirstModeAttemptsGive11010Once) {
  const std::pair<const char*, json> cases[] = {
      {"the service drops the connection", json{{"close", true}}},
      // The service never answers within the test: each attempt ends by its
      // time-out, however slow the machine.
      {"no reply within 20 ticks", json{{"delay_ms", 3600000}}},
  };
  for (const auto& [name, entry] : cases) {
    SCOPED_TRACE(name);
    TearDown();
    SetUp();
    serve({{kRoute, {entry}}});
    makeClient();
    // The caller hears at once that no code is known yet; the retries run behind.
    const ErrCodes r = request(true);
    EXPECT_FALSE(r.getCode.has_value());
    ASSERT_TRUE(waitUntil([&] { return recordLog().size() == 1; }));
    EXPECT_NE(recordLog()[0].find("11010|获取token超时"), std::string::npos);
    EXPECT_EQ(records("http").size(), 3u);
    EXPECT_EQ(client_->failedFirstAttempts(), 3);
    // Attempts used up: the next first-mode failure gives up at once.
    const ErrCodes again = request(true);
    EXPECT_EQ(again.getCode, std::optional<std::string>("11010"));
    EXPECT_EQ(records("http").size(), 4u);
  }
}

TEST_F(Token, BackgroundFailureIsRetriedAfterThirtyTicks) {
  // The roomy tick: the retried request must not time out (15 s of waiting).
  serve({{kRoute, {{{"close", true}}, issue("{\"en-US\":1}")}}});
  const auto sent = std::chrono::steady_clock::now();
  const ErrCodes r = request(false);
  EXPECT_FALSE(r.getCode.has_value());
  ASSERT_TRUE(waitUntil([&] { return secretStore().has(kTokenKeyEn); }, 120));
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
  EXPECT_GE(waited, 30 * kRoomyTick);
  EXPECT_EQ(records("http").size(), 2u);
  EXPECT_EQ(client_->failedFirstAttempts(), 0);  // background failures are not counted
}

TEST_F(Token, AddressFollowsTheHostSettingAndTheEnvironment) {
  CommonParams& cp = CommonParams::shareParams();
  changePlatform([](PlatformSettings& s) {
    s.production_host = "prod.example";
    s.test_host = "test.example";
  });
  struct Case {
    const char* name;
    std::string serverAPI;
    bool enableWs;
    const char* environment;
    const char* url;
  };
  const Case cases[] = {
      {"host set, secure", "svc.example", false, "YES", "https://svc.example/auth/v2/createToken/app-1"},
      {"host set, plain when enableWs", "svc.example", true, "YES", "http://svc.example/auth/v2/createToken/app-1"},
      {"no host, test environment: https whatever enableWs", "", true, "NO",
       "https://test.example/auth/v2/createToken/app-1"},
      {"no host, production", "", false, "YES", "https://prod.example/auth/v2/createToken/app-1"},
  };
  for (const Case& c : cases) {
    cp.setServerAPI(c.serverAPI);
    cp.enableWs = c.enableWs;
    userDefaults().set("isProductionEnvironment", c.environment);
    EXPECT_EQ(OnlineEvaluation::tokenUrl("app-1"), c.url) << c.name;
  }
  // An application id stays one path segment.
  cp.setServerAPI("svc.example");
  cp.enableWs = false;
  EXPECT_EQ(OnlineEvaluation::tokenUrl("../a?b#c"), "https://svc.example/auth/v2/createToken/..%2Fa%3Fb%23c");
  EXPECT_EQ(OnlineEvaluation::tokenUrl(".."), "https://svc.example/auth/v2/createToken/%2E%2E");
}

TEST_F(Token, TestEnvironmentRequestReachesTheTestHostOverTls) {
  serve({{kRoute, {issue("{\"en-US\":1}")}}}, true);
  const std::string host = service_->host();
  changePlatform([&](PlatformSettings& s) {
    s.test_host = host;
    s.production_host = "127.0.0.1:9";
  });
  CommonParams::shareParams().setServerAPI("");
  CommonParams::shareParams().enableWs = true;
  userDefaults().set("isProductionEnvironment", "NO");
  const ErrCodes r = request(true);
  EXPECT_EQ(r.getCode, std::optional<std::string>("00000"));
  EXPECT_EQ(records("http").size(), 1u);
  EXPECT_TRUE(secretStore().has(kTokenKeyEn));
}

}  // namespace
}  // namespace testing
}  // namespace sprevian

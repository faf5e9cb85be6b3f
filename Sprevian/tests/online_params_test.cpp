// The StartEvaluation message as a table (value rules, members per mode, host
// parameters, list checks), the endpoint table, and the decoding of token
// claims.
#include <gtest/gtest.h>

#include "Online/Code/OnlineEvaluate.h"
#include "kit_fixture.h"

namespace sprevian {
namespace testing {
namespace {

using nlohmann::json;

// Checks, with no service running, what the client puts into its opening message and how it reads
// texts that come back. A test takes settings from takeParams, changes a few and passes them to
// buildStartEvaluation, which merges in the process-wide CommonParams, normalises the values,
// writes them back into the same settings and returns the message with its list failures. So a
// written-back value can be checked only after a build. The endpoint, Base64 and service message
// tests at the end call plain functions and need no fixture.
class StartMessage : public KitTest {
 public:
  // Takes the settings by non-const reference because the build changes them: after this call p
  // holds the values that were sent, which several tests read next.
  json params(SDKParams& p) {
    return buildStartEvaluation(p, CommonParams::shareParams()).message["payload"]["params"];
  }
  json payload(SDKParams& p) { return buildStartEvaluation(p, CommonParams::shareParams()).message["payload"]; }
  // These values belong to the process, not to a take. A refText left behind would replace the
  // text of the next test's take, and a left parameter dictionary would apply to each later take
  // of its mode.
  void TearDown() override {
    CommonParams& cp = CommonParams::shareParams();
    cp.refText.reset();
    cp.answerArray.reset();
    cp.setParamsDic(json::object());
  }
};

TEST_F(StartMessage, HeaderAndPayloadOfASentenceTake) {
  auto p = takeParams("en-US", 2);
  p->userId = "user-1";
  p->clientData = "opaque";
  p->looseness = 4;
  p->scale = 100;
  p->connectTimeout = 15;
  p->responseTimeout = 20;
  // A format asked for as wav goes out as opus_raw, as opus does in the value table below, while
  // mp3 keeps its name there.
  p->format = "wav";
  const json m = buildStartEvaluation(*p, CommonParams::shareParams()).message;
  EXPECT_EQ(m["header"], (json{{"namespace", "SpeechEvaluator"}, {"name", "StartEvaluation"}}));
  const json& pl = m["payload"];
  EXPECT_EQ(pl["langType"], "en-US");
  EXPECT_EQ(pl["format"], "opus_raw");
  EXPECT_EQ(pl["sampleRate"], 16000);
  EXPECT_EQ(pl["userId"], "user-1");
  EXPECT_EQ(pl["clientData"], "opaque");
  EXPECT_EQ(pl["connectTimeout"], 15);
  EXPECT_EQ(pl["responseTimeout"], 20);
  EXPECT_EQ(pl["realtime"], false);
  EXPECT_EQ(pl["params"]["mode"], "sentence");
  EXPECT_EQ(pl["params"]["refText"], "hello world");
  // Unset texts leave their members out.
  p->userId.reset();
  p->clientData.reset();
  // Builds a second time from the settings the first build has already written to, so a text
  // cleared between two builds must not linger in the new message.
  const json again = payload(*p);
  EXPECT_FALSE(again.contains("userId"));
  EXPECT_FALSE(again.contains("clientData"));
}

TEST_F(StartMessage, ValueRulesAreSentAndWrittenBack) {
  struct Case {
    const char* name;
    std::function<void(SDKParams&)> set;
    const char* member;
    // Held as JSON so that type counts as well as value: precision must be the text "0", which
    // does not equal the number 0. Fractions compare as doubles, so a ratio of 0.8 has to arrive
    // as 0.8 and not as the widened float 0.800000012.
    json sent;
    std::function<bool(const SDKParams&)> writtenBack;
  };
  // For rows that check only the sent value and make no claim about the settings afterwards.
  const auto always = [](const SDKParams&) { return true; };
  // Limits as the value rules give them: pause 100-1000 else 400, silences
  // 1-30 s and 1-30000 ms else 0; the ratio in single precision to 3 decimals.
  const Case cases[] = {
      {"pause 99", [](SDKParams& p) { p.pauseInterval = 99; }, "pauseInterval", 400,
       [](const SDKParams& p) { return p.pauseInterval == 400; }},
      {"pause 100", [](SDKParams& p) { p.pauseInterval = 100; }, "pauseInterval", 100, always},
      {"pause 1000", [](SDKParams& p) { p.pauseInterval = 1000; }, "pauseInterval", 1000, always},
      {"pause 1001", [](SDKParams& p) { p.pauseInterval = 1001; }, "pauseInterval", 400, always},
      {"prefix silence 30", [](SDKParams& p) { p.maxPrefixSilence = 30; }, "maxPrefixSilence", 30, always},
      {"prefix silence 31", [](SDKParams& p) { p.maxPrefixSilence = 31; }, "maxPrefixSilence", 0,
       [](const SDKParams& p) { return p.maxPrefixSilence == 0; }},
      {"suffix silence 0", [](SDKParams& p) { p.maxSuffixSilence = 0; }, "maxSuffixSilence", 0, always},
      {"suffix ms 30000", [](SDKParams& p) { p.maxSuffixSilenceMs = 30000; }, "maxSuffixSilenceMs", 30000, always},
      {"suffix ms 30001", [](SDKParams& p) { p.maxSuffixSilenceMs = 30001; }, "maxSuffixSilenceMs", 0, always},
      {"prefix ms 1", [](SDKParams& p) { p.maxPrefixSilenceMs = 1; }, "maxPrefixSilenceMs", 1, always},
      {"ratio 0 becomes 1", [](SDKParams& p) { p.ratio = 0; }, "ratio", 1.0,
       [](const SDKParams& p) { return p.ratio == 1.0; }},
      {"ratio 0.8", [](SDKParams& p) { p.ratio = 0.8; }, "ratio", 0.8, always},
      // float(1.2345) = 1.23450005054..., so 1.235.
      {"ratio 1.2345", [](SDKParams& p) { p.ratio = 1.2345; }, "ratio", 1.235, always},
      // 1.0625 is a float exactly: the tie at 1062.5 goes away from zero.
      {"ratio 1.0625", [](SDKParams& p) { p.ratio = 1.0625; }, "ratio", 1.063, always},
      {"precision 0.3", [](SDKParams& p) { p.precision = "0.3"; }, "precision", "0", always},
      {"precision 0.25", [](SDKParams& p) { p.precision = "0.25"; }, "precision", "0.25", always},
      {"precision unset", [](SDKParams& p) { p.precision.reset(); }, "precision", "0", always},
      {"format mp3", [](SDKParams& p) { p.format = "mp3"; }, "format", "mp3", always},
      {"format opus", [](SDKParams& p) { p.format = "opus"; }, "format", "opus_raw", always},
  };
  for (const Case& c : cases) {
    // Each row starts from fresh settings, since the build of one row would otherwise leave its
    // corrected values to the next.
    auto p = takeParams();
    c.set(*p);
    // This build must come before the write-back check below, which reads what it left in p. A
    // member missing from the message reads as null here and fails the comparison under the row's
    // name.
    EXPECT_EQ(payload(*p)[c.member], c.sent) << c.name;
    EXPECT_TRUE(c.writtenBack(*p)) << c.name;
  }
}

// The setting is compared as text, not as a number: "00" still sends 1, and so does an unset
// symbol.
TEST_F(StartMessage, SymbolIsOneUnlessTheTextZero) {
  const std::pair<OptString, int> cases[] = {
      {std::nullopt, 1}, {std::string("0"), 0}, {std::string("1"), 1}, {std::string("00"), 1}};
  for (const auto& [symbol, sent] : cases) {
    auto p = takeParams();
    p->symbol = symbol;
    EXPECT_EQ(params(*p)["symbol"], sent) << symbol.value_or("nil");
  }
}

TEST_F(StartMessage, MembersPerModeAndLanguage) {
  struct Case {
    int64_t mode;
    const char* lang;
    std::vector<const char*> present;
    // Names only the members worth ruling out for this mode and language; a member in neither list
    // is not checked.
    std::vector<const char*> absent;
  };
  // Every mode carries symbol, mode, rhythm and enable_fluency_dict.
  const Case cases[] = {
      {0, "en-US", {"refText"}, {"phonemes", "comparison", "realtime_full"}},
      {0, "zh-cmn-Hans-CN", {"refText", "phonemes"}, {"comparison"}},
      {2, "en-US", {"refText", "comparison", "realtime_full"}, {"phonemes"}},
      {15, "zh-cmn-Hans-CN", {"refText", "comparison", "realtime_full", "phonemes"}, {}},
      {3, "en-US", {"refText", "phonemes", "realtime_full"}, {"comparison"}},
      {12, "en-US", {"refText"}, {"phonemes", "realtime_full"}},
      {12, "zh-cmn-Hans-CN", {"refText", "phonemes", "realtime_full"}, {}},
      {16, "en-US", {"refText", "realtime_full"}, {"phonemes"}},
      {14, "en-US", {"phonemes"}, {"refText"}},
      {18, "ja-JP", {"phonemes"}, {"refText"}},
      {11, "en-US", {"phonemes", "answer"}, {"refText"}},
      {4, "en-US", {"stem", "answer", "keyword", "distractor"}, {"refText", "phonemes"}},
      {5, "en-US", {"answer", "point"}, {"refText"}},
      {9, "en-US", {"binary", "answer", "keyword", "distractor"}, {"refText"}},
      {9, "zh-cmn-Hans-CN", {"answer", "keyword", "distractor"}, {"binary"}},
      {10, "en-US", {"answer"}, {"point", "keyword"}},
      {20, "en-US", {}, {"refText", "phonemes"}},  // outside 0-19: "sentence", no mode members
  };
  // One item with both text and point, so the same list can stand for answers, keywords, points
  // and wrong words.
  const json item = json::array({{{"text", "a"}, {"point", "1"}}});
  for (const Case& c : cases) {
    auto p = takeParams(c.lang, c.mode);
    p->comparison = "standard";
    p->para = "para";
    // Fills every list whatever the mode. A member that is absent is then left out because of the
    // mode and language, not because its setting was empty.
    p->answerArray = p->keywordArray = p->pointsArray = p->wrongWordArray = item;
    const json pr = params(*p);
    for (const char* k : {"symbol", "mode", "rhythm", "enable_fluency_dict"}) {
      EXPECT_TRUE(pr.contains(k)) << c.mode << " " << k;
    }
    for (const char* k : c.present) EXPECT_TRUE(pr.contains(k)) << c.mode << " " << c.lang << " " << k;
    for (const char* k : c.absent) EXPECT_FALSE(pr.contains(k)) << c.mode << " " << c.lang << " " << k;
  }
  auto kids = takeParams("zh-cmn-Hans-CN", 15);
  // The message says sentence_kids for Chinese too, although the endpoint table below gives plain
  // sentence for the same mode and language.
  EXPECT_EQ(params(*kids)["mode"], "sentence_kids");
  auto qa = takeParams("en-US", 4);
  qa->para = "a passage";
  // The passage is wrapped in an object under stem rather than sent as a bare text.
  EXPECT_EQ(params(*qa)["stem"], (json{{"para", "a passage"}}));
}

TEST_F(StartMessage, HostParametersApplyUnderTheirOwnModeOnly) {
  CommonParams& cp = CommonParams::shareParams();
  // The mode entry decides whether the rest applies: "sentence" matches the take of mode 2 below
  // but not the one of mode 1. Only that exact key has this role; mode_hint passes through like
  // any other extra key.
  const json host = {{"mode", "sentence"},    {"extra_key", 7},      {"symbol", 0},     {"accent", 2},
                     {"realtime_full", true}, {"dict_type", "kids"}, {"mode_hint", "x"}};
  cp.setParamsDic(host);
  auto p = takeParams("en-US", 2);
  const json pr = params(*p);
  EXPECT_EQ(pr["extra_key"], 7);
  EXPECT_EQ(pr["mode_hint"], "x");
  EXPECT_EQ(pr["symbol"], 0);  // the host's 0 becomes the setting "0"
  EXPECT_EQ(pr["dict_type"], "kids");
  EXPECT_EQ(pr["realtime_full"], true);
  EXPECT_EQ(p->accent, 2);
  EXPECT_EQ(p->symbol, std::optional<std::string>("0"));
  // accent is looked up in the payload itself, one level above params, where the other host values
  // above were found.
  EXPECT_EQ(payload(*p)["accent"], 2);
  // Another mode's parameters change nothing.
  auto word = takeParams("en-US", 1);
  const json other = params(*word);
  EXPECT_FALSE(other.contains("extra_key"));
  // The take of mode 1 keeps the default symbol of 1, although the host's 0 is still set in the
  // shared parameters.
  EXPECT_EQ(other["symbol"], 1);
  EXPECT_EQ(word->accent, 0);
}

TEST_F(StartMessage, ProcessWideValuesReplaceTheTakesSettings) {
  CommonParams& cp = CommonParams::shareParams();
  cp.refText = "from the host";
  cp.answerArray = json::array({{{"text", "yes"}}});
  auto p = takeParams("en-US", 2);
  EXPECT_EQ(params(*p)["refText"], "from the host");
  // The replacement also lands in the take's own settings, not just in the message.
  EXPECT_EQ(p->refText, std::optional<std::string>("from the host"));
  cp.refText = "";  // an empty value replaces nothing
  // Needs a new take: p already holds the host's text from the build above, so it could not show
  // that the empty value was ignored.
  auto q = takeParams("en-US", 2);
  EXPECT_EQ(params(*q)["refText"], "hello world");
  auto qa = takeParams("en-US", 11);
  // The list set at the top of the test still applies, and this take has set none of its own.
  EXPECT_EQ(params(*qa)["answer"], *cp.answerArray);
}

TEST_F(StartMessage, ListChecksReportEveryFailureWithItsIndex) {
  struct Case {
    const char* name;
    int64_t mode;
    std::function<void(SDKParams&)> set;
    // Pairs of code and message in the order they are reported. In these rows 23121 stands for
    // something missing, and 23122 for something present but empty or of the wrong type.
    std::vector<std::pair<std::string, std::string>> failures;
  };
  const json ok = json::array({{{"text", "a"}}});
  const Case cases[] = {
      {"mode 4: no answer list", 4, [](SDKParams&) {}, {{"23121", "answer参数缺失"}}},
      {"mode 4: empty answer list",
       4,
       [](SDKParams& p) { p.answerArray = json::array(); },
       {{"23122", "answer参数错误"}}},
      {"mode 4: empty text",
       4,
       [](SDKParams& p) {
         p.answerArray = json::array({{{"text", ""}}});
       },
       {{"23122", "answer[0].text参数错误"}}},
      {"mode 5: item not an object, item without text",
       5,
       [](SDKParams& p) {
         // Item 0 is good, item 1 is a text instead of an object, and item 2 is an object without
         // text. Both bad items are reported with indexes counted from 0, so checking goes on
         // after the first failure.
         p.answerArray = json::array({{{"text", "a"}}, "b", {{"t", 1}}});
       },
       {{"23122", "answer[1]参数类型错误"}, {"23121", "answer[2].text参数缺失"}}},
      {"mode 9: no keywords; wrong words under their own name",
       9,
       [ok](SDKParams& p) {
         // The answers are good, so the two failures come from the other lists: keywords were
         // never set, and the only wrong word has an empty text.
         p.answerArray = ok;
         p.wrongWordArray = json::array({{{"text", ""}}});
       },
       {{"23121", "keyword参数缺失"}, {"23122", "wrongWord[0].text参数错误"}}},
      {"mode 10: text without point, empty point",
       10,
       [](SDKParams& p) {
         // Both items have a text, so only the points fail: item 0 lacks one, item 1 has an empty
         // one.
         p.answerArray = json::array({{{"text", "a"}}, {{"text", "b"}, {"point", ""}}});
       },
       {{"23121", "answer[0].point参数缺失"}, {"23122", "answer[1].point参数错误"}}},
      {"mode 11: a good list", 11, [ok](SDKParams& p) { p.answerArray = ok; }, {}},
      {"mode 2: lists are not checked", 2, [](SDKParams&) {}, {}},
  };
  for (const Case& c : cases) {
    auto p = takeParams("en-US", c.mode);
    c.set(*p);
    const StartEvaluation built = buildStartEvaluation(*p, CommonParams::shareParams());
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& f : built.failures) got.emplace_back(f.code, f.msg);
    // Compares whole lists, so an extra failure, a missing one or a changed order fails the row.
    // An empty expected list means the build must report nothing.
    EXPECT_EQ(got, c.failures) << c.name;
    // The list goes into the message as given, also after a failure.
    if (p->answerArray) EXPECT_EQ(built.message["payload"]["params"]["answer"], *p->answerArray) << c.name;
  }
}

TEST(Endpoints, KindPerModeAndLanguage) {
  struct Case {
    const char* lang;
    int64_t mode;
    // No value means that the pair has no kind: the language does not offer the mode, as with
    // Chinese and mode 4, or the mode lies outside 0 to 19.
    std::optional<std::string> kind;
  };
  const Case cases[] = {
      {"en-US", 0, "phoneme"},
      {"zh-cmn-Hans-CN", 0, "phoneme"},
      {"ja-JP", 0, std::nullopt},
      {"ja-JP", 1, "word"},
      {"ja-JP", 3, "chapter"},
      {"en-US", 4, "qa"},
      {"zh-cmn-Hans-CN", 4, std::nullopt},
      {"en-US", 12, std::nullopt},
      {"zh-cmn-Hans-CN", 12, "poem"},
      {"en-US", 15, "sentence_kids"},
      {"zh-cmn-Hans-CN", 15, "sentence"},
      {"zh-cmn-Hans-CN", 16, "chapter"},
      {"en-US", 16, "chapter_kids"},
      {"en-US", 19, "wordspell"},
      {"zh-cmn-Hans-CN", 19, std::nullopt},
      {"en-US", 20, std::nullopt},
      {"en-US", -1, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(endpointKind(c.lang, c.mode), c.kind) << c.lang << " " << c.mode;
  // An unknown language and an unset one both fall back to Chinese; ja-JP below is known and stays
  // as it is.
  EXPECT_EQ(endpointLanguage(std::string("fr-FR")), "zh-cmn-Hans-CN");
  EXPECT_EQ(endpointLanguage(std::nullopt), "zh-cmn-Hans-CN");
  EXPECT_EQ(endpointLanguage(std::string("ja-JP")), "ja-JP");
}

TEST(Claims, Base64OfEitherAlphabetPaddedOrNot) {
  struct Case {
    const char* name;
    std::string text;
    // No value means the text was refused, which differs from the empty string that an empty input
    // gives. Length decides part of this: 10 characters are 4*2+2 and get two '=', while 5 are
    // 4+1, and the 6 bits left over cannot fill a byte.
    std::optional<std::string> decoded;
  };
  // Encodings worked out by hand from RFC 4648's alphabet tables.
  const Case cases[] = {
      {"padded", "eyJhIjoxfQ==", "{\"a\":1}"},
      {"4n+2 gets two '='", "eyJhIjoxfQ", "{\"a\":1}"},
      {"4n+3 gets one '='", "eyJhIjoiYmNkIn0", "{\"a\":\"bcd\"}"},
      {"standard '/'", "Pz8/", "???"},
      {"URL-safe '_'", "Pz8_", "???"},
      {"standard '+'", "fn5+", "~~~"},
      {"URL-safe '-'", "fn5-", "~~~"},
      {"empty", "", ""},
      {"4n+1 is not Base64", "eyJhI", std::nullopt},
      {"padding inside", "ey==eyJh", std::nullopt},
      {"three '='", "e===", std::nullopt},
      {"a character outside both alphabets", "ey*h", std::nullopt},
      {"bytes that are not UTF-8", "/w", std::nullopt},    // 0xFF
      {"a cut UTF-8 sequence", "4oI", std::nullopt},       // E2 82
      {"a whole UTF-8 sequence", "4oKs", "\xE2\x82\xAC"},  // the euro sign
  };
  for (const Case& c : cases) EXPECT_EQ(base64DecodeString(c.text), c.decoded) << c.name;
}

TEST(ServiceMessages, HeaderMembersAndPayload) {
  const ServiceMessage m = parseServiceMessage(
      R"({"header":{"name":"EvaluationError","status":23112,"statusText":"late","taskId":"t-1"},"payload":[1]})");
  EXPECT_TRUE(m.json);
  EXPECT_EQ(m.name, "EvaluationError");
  EXPECT_EQ(m.status, std::optional<std::string>("23112"));  // a number is read as its text
  EXPECT_EQ(m.statusText, std::optional<std::string>("late"));
  EXPECT_EQ(m.taskId, std::optional<std::string>("t-1"));
  // The payload is kept as it came, here an array; unlike the header it need not be an object.
  EXPECT_EQ(m.payload, json::array({1}));
  // Only the first text is broken JSON. The others parse but have no header object: an array at
  // the top, a header that is a text, and no header at all. The json flag must be false for these
  // as well, so it means a usable message, not merely valid syntax.
  for (const char* bad : {"not json", "[1,2]", R"({"header":"x"})", R"({"payload":{}})"}) {
    const ServiceMessage b = parseServiceMessage(bad);
    EXPECT_FALSE(b.json) << bad;
    EXPECT_FALSE(b.taskId.has_value()) << bad;
  }
}

}  // namespace
}  // namespace testing
}  // namespace sprevian

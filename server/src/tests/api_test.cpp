// The exported functions through the shared library.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <tuple>

#include "testkit/api_fixture.h"
#include "testkit/audio.h"
#include "tools/common/status.h"

namespace {

using namespace pevtest;

// Compared byte for byte, so key order and spacing count. It is 59 characters long, which makes 60
// the smallest buffer that holds it with its zero.
const char kInsufficient[] = R"({"error_code":-32767,"message":"Insufficient buffer size."})";

// The model folders are written once for the suite, while the engine's languages and sessions are
// process-wide and dropped after each test. A test therefore loads its language and opens its
// sessions itself, and may not rely on what an earlier one left.
class Api : public ::testing::Test {
 protected:
  // The strings hold the path of the option file inside the folder, which the load requests pass
  // as "config_path".
  static void SetUpTestSuite() {
    en_ = new std::string(model_folder("api_en", spec_for("en-US")));
    zh_ = new std::string(model_folder("api_zh", spec_for("zh-cmn-Hans-CN")));
  }
  static void TearDownTestSuite() {
    delete en_;
    delete zh_;
  }
  // Runs after a failed ASSERT too, so a test that stops halfway leaves no session behind for the
  // next one. It also expects 0 when the test has loaded nothing.
  void TearDown() override { EXPECT_EQ(pev_release_all(), 0); }

  // A failed ASSERT in this helper returns from the helper alone; the test goes on and reports its
  // own failures as well.
  static void load_en() { ASSERT_EQ(call(pev_init_model, load_request("en-US", *en_)).rc, 0); }
  static void open_session(const std::string& tag, const std::string& id) {
    ASSERT_EQ(call(pev_init_session, session_request(tag, id)).rc, 0);
  }

  // Static because SetUpTestSuite runs before a fixture object exists, and pointers so that their
  // lifetime ends in TearDownTestSuite.
  static std::string* en_;
  static std::string* zh_;
};
std::string* Api::en_ = nullptr;
std::string* Api::zh_ = nullptr;

// Needs no loaded language and passes a null request, so what is measured here is the buffer rule
// by itself: a reply of n characters needs n + 1 bytes, otherwise the short reply is tried,
// otherwise the buffer stays zero.
TEST_F(Api, VersionReplyAndTheBufferRule) {
  const Reply full = call_raw(pev_get_version, nullptr, 100);
  ASSERT_EQ(full.rc, 0);
  EXPECT_EQ(full.body["version"], "1.6.0.0");
  EXPECT_EQ(full.body["message"], "Success");
  // Pins the number of keys, so a key added to the reply fails here.
  EXPECT_EQ(full.body.size(), 4u);
  const std::string date = full.body["date"];
  // Compares the length of the date, 20 characters, and not its value.
  EXPECT_EQ(date.size(), std::string("Nov 17 2025 16:00:43").size());
  const int len = static_cast<int>(full.text.size());

  // One byte longer than the reply fits; as long as the reply does not.
  EXPECT_EQ(call_raw(pev_get_version, nullptr, len + 1).rc, 0);
  // As long as the text means no room for the closing zero, so the call has to fall back to the
  // short reply.
  const Reply tight = call_raw(pev_get_version, nullptr, len);
  EXPECT_EQ(tight.rc, pev::kErrBufferTooSmall);
  EXPECT_EQ(tight.text, kInsufficient);
  EXPECT_EQ(std::strlen(kInsufficient), 59u);
  // The insufficient-buffer reply itself needs 60 bytes.
  EXPECT_EQ(call_raw(pev_get_version, nullptr, 60).text, kInsufficient);
  // 59 is the edge: the short reply's characters would fit but not its zero, and a cut-off JSON
  // text must not be written.
  for (int small : {59, 10, 1}) {
    const Reply r = call_raw(pev_get_version, nullptr, small);
    EXPECT_EQ(r.rc, pev::kErrBufferTooSmall) << small;
    EXPECT_TRUE(r.text.empty()) << small;  // all zero
  }
  // Without a usable length there is nowhere to write, so the return code alone tells the caller.
  for (int none : {0, -1, -100})
    EXPECT_EQ(call_raw(pev_get_version, nullptr, none).rc, pev::kErrBufferTooSmall) << none;
  // A null buffer is refused even with a positive length.
  EXPECT_EQ(pev_get_version(nullptr, 100, nullptr), pev::kErrBufferTooSmall);
}

// The calls do their work although the reply does not fit, so the order of the cases matters: the
// reset renames s1 to s1b before the result case asks for s1b, and s2 is opened before it is
// released. The release uses a tag that is not loaded, which keeps en-US available for the checks
// after the loop.
TEST_F(Api, EveryFunctionKeepsTheBufferRule) {
  load_en();
  open_session("en-US", "s1");
  const struct {
    const char* name;
    Fn fn;
    json request;
  } cases[] = {
      {"init_model", pev_init_model, load_request("en-US", *en_)},
      {"init_session", pev_init_session, session_request("en-US", "s2")},
      {"reset", pev_reset_session, reset_request("en-US", "s1", "s1b")},
      {"get_result", pev_get_result, session_request("en-US", "s1b")},
      {"release_session", pev_release_session, session_request("en-US", "s2")},
      {"release_model", pev_release_model, {{"lang", "fr-FR-with-a-long-tag-that-needs-room"}}},
      {"bad json", pev_init_session, "{"},
  };
  for (const auto& c : cases) {
    // A string case is sent as it stands. Dumping it would add quotes and turn the broken "{" into
    // a valid JSON string.
    const std::string text = c.request.is_string() ? c.request.get<std::string>() : c.request.dump();
    // None of these lengths holds even the short reply, so the code is set and the buffer stays
    // empty.
    for (int len : {59, 20, 0, -3}) {
      const Reply r = call_raw(c.fn, text.c_str(), len);
      EXPECT_EQ(r.rc, pev::kErrBufferTooSmall) << c.name << " " << len;
      EXPECT_TRUE(r.text.empty()) << c.name << " " << len;
    }
    // The short reply of a reset can carry the new id as well, so it is checked separately below.
    if (c.fn != pev_reset_session) {
      const Reply r = call_raw(c.fn, text.c_str(), 60);
      EXPECT_EQ(r.rc, pev::kErrBufferTooSmall) << c.name;
      EXPECT_EQ(r.text, kInsufficient) << c.name;
    }
  }
  // The work of a call stands although its reply did not fit: s1 was reset
  // to s1b, and the reset's short reply names the new id.
  const Reply reset = call(pev_reset_session, reset_request("en-US", "s1b", "s1c"), 80);
  // 80 bytes suffice here: the 59 characters grow by 13 for the "uuid" key with "s1c", and the
  // zero makes 73.
  EXPECT_EQ(reset.rc, pev::kErrBufferTooSmall);
  EXPECT_EQ(reset.body["uuid"], "s1c");
  // Not ready instead of bad input shows that the session is found under s1c, so the rename took
  // place despite the short reply.
  EXPECT_EQ(call(pev_get_result, session_request("en-US", "s1c")).rc, pev::kErrNotReady);  // no audio
  const Reply data = set_data(
      {{"lang", "en-US"}, {"uuid", "s1c"}, {"sample_rate", "16000"}, {"bool_last_packet", true}, {"wav_data_size", 0}},
      {}, 30);
  EXPECT_EQ(data.rc, pev::kErrBufferTooSmall);
}

// The short reply of a reset that found its session names the new id, also
// when the new id equals the old one.
TEST_F(Api, ShortResetReplyNamesTheNewId) {
  load_en();
  open_session("en-US", "same-id");
  // 76 characters, so a buffer of 90 has room for it; the full success reply does not fit and the
  // short one must appear.
  const std::string expected = R"({"error_code":-32767,"message":"Insufficient buffer size.","uuid":"same-id"})";
  const Reply r = call(pev_reset_session, reset_request("en-US", "same-id", "same-id"), 90);
  EXPECT_EQ(r.rc, pev::kErrBufferTooSmall);
  EXPECT_EQ(r.text, expected);
  // Refused before the rename (no new id): the short reply names no id.
  json no_new = reset_request("en-US", "same-id", "x");
  // The buffer stays at 90, large enough for a short reply with an id, so a missing "uuid" below
  // is a decision and not a lack of room.
  no_new.erase("new_id");
  EXPECT_EQ(call(pev_reset_session, no_new, 90).text, kInsufficient);
  // Not found: nothing was renamed either.
  EXPECT_EQ(call(pev_reset_session, reset_request("en-US", "other", "y"), 70).text, kInsufficient);
}

// One take of 1.2 s of a voiced vowel (sound, so that the final pass runs and
// consumes the take's result) in 640-byte packets, the last one flagged.
void feed_vowel(const std::string& id) {
  // 19200 samples at 16000 per second are 1.2 s, which the loop cuts into 60 packets of 320
  // samples.
  const std::vector<int16_t> s = asr::frontend::fixtures::voiced_vowel(19200, 140.0, 8000.0);
  for (size_t at = 0; at < s.size(); at += 320) {
    // Starts as zeros, so a last block shorter than 320 samples would be padded with silence and
    // still match the 640 bytes the request claims.
    std::vector<char> packet(640, 0);
    // Limits the copy to the samples left; the factor 2 turns samples into bytes.
    std::memcpy(packet.data(), s.data() + at, std::min<size_t>(320, s.size() - at) * 2);
    // The last flag is true for the packet that reaches the end: at 18880, 18880 + 320 equals
    // 19200.
    const json request = {{"lang", "en-US"},
                          {"uuid", id},
                          {"sample_rate", "16000"},
                          {"bool_last_packet", at + 320 >= s.size()},
                          {"wav_data_size", 640}};
    // The reply is not looked at; a refused packet would show up in the result the caller asks for
    // afterwards.
    set_data(request, packet);
  }
}

// A result the caller's buffer cannot hold is kept, not lost: the short reply
// says the buffer length it needs ("size": the reply and the zero after it),
// and the next result call of the take answers it. Before, the result was
// consumed unwritten and every later call answered "Function not implement.".
TEST_F(Api, AResultThatDoesNotFitIsKeptForTheNextResultCall) {
  load_en();
  open_session("en-US", "k1");
  // A session gives a result only after a reset, which starts the take and here also renames it.
  ASSERT_EQ(call(pev_reset_session, reset_request("en-US", "k1", "k2")).rc, 0);
  feed_vowel("k2");
  // 200 bytes lie between the two replies: enough for the short one with its "size", too few for
  // the result.
  const Reply small = call(pev_get_result, session_request("en-US", "k2"), 200);
  ASSERT_EQ(small.rc, pev::kErrBufferTooSmall);
  EXPECT_EQ(small.body["message"], "Insufficient buffer size.");
  ASSERT_TRUE(small.body.contains("size")) << small.text;
  // Taken from the reply and not written as a constant, since the length depends on the scores and
  // the words in the result.
  const int needed = small.body["size"].get<int>();
  EXPECT_GT(needed, 200);
  // One byte short of the size: still kept, the same size named again.
  const Reply short_by_one = call(pev_get_result, session_request("en-US", "k2"), needed - 1);
  ASSERT_EQ(short_by_one.rc, pev::kErrBufferTooSmall);
  EXPECT_EQ(short_by_one.body["size"], needed);
  // Exactly the named size must do: the text takes needed - 1 bytes and the zero the last one.
  const Reply whole = call(pev_get_result, session_request("en-US", "k2"), needed);
  EXPECT_NE(whole.rc, pev::kErrBufferTooSmall);
  EXPECT_EQ(whole.text.size(), static_cast<size_t>(needed - 1));
  EXPECT_EQ(whole.body["uuid"], "k2");
  ASSERT_TRUE(whole.body["result"].is_object());
  // In milliseconds: 1.2 s of audio is 1200, with 1 ms allowed either way.
  EXPECT_NEAR(whole.body["result"].value("waveTime", 0.0), 1200.0, 1.0);
  // Given once, the result is gone, as for a result written at once.
  EXPECT_EQ(call(pev_get_result, session_request("en-US", "k2"), 1 << 20).rc, pev::kErrNotSupported);

  // A reset drops a kept result: the next take answers its own.
  ASSERT_EQ(call(pev_reset_session, reset_request("en-US", "k2", "k3")).rc, 0);
  feed_vowel("k3");
  // Leaves k3's result kept and unread, so that the reset to k4 has something to drop.
  ASSERT_EQ(call(pev_get_result, session_request("en-US", "k3"), 200).rc, pev::kErrBufferTooSmall);
  ASSERT_EQ(call(pev_reset_session, reset_request("en-US", "k3", "k4")).rc, 0);
  feed_vowel("k4");
  const Reply next = call(pev_get_result, session_request("en-US", "k4"), 1 << 20);
  EXPECT_NE(next.rc, pev::kErrBufferTooSmall);
  // The id shows whose result came back: the kept one of k3 would still carry its old name.
  EXPECT_EQ(next.body["uuid"], "k4");
  // Too small for the short reply with its size: the plain short reply.
  ASSERT_EQ(call(pev_reset_session, reset_request("en-US", "k4", "k5")).rc, 0);
  feed_vowel("k5");
  // The "size" key takes at least 11 more characters for a size of three digits, so 59 grow to 70
  // and 65 bytes cannot hold them. The plain short reply still fits.
  EXPECT_EQ(call(pev_get_result, session_request("en-US", "k5"), 65).text, kInsufficient);
}

// Session ids are bounded (256 bytes): every reply echoes the id, and a
// 20,000-character new id made even the short reply of a reset outgrow a
// host's 15,000-byte buffer, so the host lost track of its session.
TEST_F(Api, SessionIdsAreBounded) {
  load_en();
  // The two lengths on either side of the limit: 256 is accepted, 257 refused.
  const std::string longest(256, 'a');
  const std::string too_long(257, 'a');
  const Reply refused = call(pev_init_session, session_request("en-US", too_long), 15000);
  EXPECT_EQ(refused.rc, pev::kErrBadInput);
  EXPECT_EQ(refused.body["message"], "The keyword \"uuid\" out of range.");
  // The refused id is not echoed; the reply holds an empty one, so its length does not depend on
  // the input.
  EXPECT_EQ(refused.body["uuid"], "");
  ASSERT_EQ(call(pev_init_session, session_request("en-US", longest)).rc, 0);
  const std::string huge(20000, 'n');
  const Reply reset = call(pev_reset_session, reset_request("en-US", longest, huge), 15000);
  EXPECT_EQ(reset.rc, pev::kErrBadInput);
  EXPECT_EQ(reset.body["message"], "The keyword \"new_id\" out of range.");
  // The reset answers with the old id, because it was refused before the rename.
  EXPECT_EQ(reset.body["uuid"], longest);
  // One byte over the limit is refused for "new_id" as it is for "uuid". This leaves the session
  // under `longest`, where the next call has to find it.
  EXPECT_EQ(call(pev_reset_session, reset_request("en-US", longest, too_long)).rc, pev::kErrBadInput);
  // The session kept its id.
  EXPECT_EQ(call(pev_reset_session, reset_request("en-US", longest, "short")).rc, 0);
}

// The buffer rule and the session lookup report what they refuse to the
// engine's logs (their texts are checked in the engine test), never on the
// standard streams.
TEST_F(Api, RefusalsPrintNothing) {
  load_en();
  open_session("en-US", "first");
  // A last packet without "wav_data_size", for the case whose 40 bytes are too few for even the
  // short reply.
  const json data = {{"lang", "en-US"}, {"uuid", "first"}, {"sample_rate", "16000"}, {"bool_last_packet", true}};
  const json ghost = session_request("en-US", "ghost");
  // The calls are stored as functions and not as replies: they must run between the start and the
  // end of the capture, not while the table is built.
  const struct {
    const char* name;
    std::function<int()> run;
    int rc;
  } cases[] = {
      {"result of an unknown session", [&] { return call(pev_get_result, ghost).rc; }, pev::kErrBadInput},
      {"release of an unknown session", [&] { return call(pev_release_session, ghost).rc; }, pev::kErrBadInput},
      {"reset of an unknown session", [&] { return call(pev_reset_session, reset_request("en-US", "ghost", "g2")).rc; },
       pev::kErrBadInput},
      {"data for an unknown session",
       [&] {
         return set_data({{"lang", "en-US"}, {"uuid", "ghost"}, {"sample_rate", "16000"}, {"bool_last_packet", false}},
                         {})
             .rc;
       },
       pev::kErrBadInput},
      {"data reply too long", [&] { return set_data(data, {}, 40).rc; }, pev::kErrBufferTooSmall},
      {"result reply too long", [&] { return call(pev_get_result, session_request("en-US", "first"), 61).rc; },
       pev::kErrBufferTooSmall},
  };
  // The capture works on the process's output descriptors, so it also catches what the shared
  // library prints and not just the test's own streams. Both captures are ended in each round
  // before the next one starts.
  for (const auto& c : cases) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(c.run(), c.rc) << c.name;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << c.name;
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << c.name;
  }
}

// A function reads its keys in a fixed order and names the first one missing. Until the keys of
// its first group are read the echoed fields stay empty, even for a key the request did hold.
TEST_F(Api, MissingKeysAreNamedInOrder) {
  load_en();
  const json base = {{"lang", "en-US"}, {"sample_rate", "16000"}, {"uuid", "u"}, {"config_path", *en_}};
  const struct {
    const char* name;
    Fn fn;
    // The orders differ: init_session looks for "sample_rate" before "uuid", the result and
    // release calls after it.
    std::vector<std::string> keys;  // tested in this order
    std::vector<std::string> echoed;
  } cases[] = {
      {"init_model", pev_init_model, {"lang", "sample_rate", "config_path"}, {"lang", "sample_rate"}},
      {"init_session", pev_init_session, {"lang", "sample_rate", "uuid"}, {"lang", "sample_rate", "uuid"}},
      {"get_result", pev_get_result, {"lang", "uuid", "sample_rate"}, {"lang", "sample_rate", "uuid"}},
      {"release_session", pev_release_session, {"lang", "uuid", "sample_rate"}, {"lang", "sample_rate", "uuid"}},
      {"release_model", pev_release_model, {"lang"}, {"lang", "uuid"}},
  };
  for (const auto& c : cases) {
    for (size_t i = 0; i < c.keys.size(); ++i) {
      // For get_result and i = 1 the request loses "uuid" and "sample_rate" but keeps "lang"; the
      // reply has to name "uuid".
      json req = base;
      // Drop this key and every later one: the first missing one is named.
      for (size_t j = i; j < c.keys.size(); ++j) req.erase(c.keys[j]);
      const Reply r = call(c.fn, req);
      EXPECT_EQ(r.rc, pev::kErrBadInput) << c.name << " " << c.keys[i];
      EXPECT_EQ(r.body["message"], "The keyword \"" + c.keys[i] + "\" could not be found.") << c.name;
      for (const std::string& e : c.echoed) {
        // By the time "config_path" is looked for, "lang" and "sample_rate" have been read and are
        // echoed. That case is checked after the loop.
        if (c.fn == pev_init_model && c.keys[i] == "config_path") continue;
        EXPECT_EQ(r.body[e], "") << c.name << " echo " << e;
      }
    }
  }
  // config_path is tested after the two echoed keys were read.
  const Reply no_config = call(pev_init_model, {{"lang", "en-US"}, {"sample_rate", "16000"}});
  // Shows the echo the loop skipped: the language is back in the reply although the load is
  // refused.
  EXPECT_EQ(no_config.body["lang"], "en-US");
  EXPECT_EQ(no_config.rc, pev::kErrBadInput);
}

// Every key of every function given a value of another JSON kind: the
// reply names the key, and the call changes nothing.
TEST_F(Api, WrongKindsAreNamed) {
  // A language and a session are in place, so that a refusal can come from the value's kind alone
  // and the end of the test can tell that nothing was changed.
  load_en();
  open_session("en-US", "kind");
  const json session = session_request("en-US", "kind");
  const json data = {{"lang", "en-US"}, {"uuid", "kind"}, {"sample_rate", "16000"}, {"bool_last_packet", false}};
  const json reset = reset_request("en-US", "kind", "kind2");
  const struct {
    const char* name;
    // pev_set_data also takes a pointer to the samples, so it does not fit the Fn type; null
    // stands for it.
    Fn fn;  // null: pev_set_data
    json request;
    std::vector<std::pair<std::string, json>> keys;  // key and a value of the wrong kind
  } cases[] = {
      {"init_model",
       pev_init_model,
       load_request("en-US", *en_),
       {{"lang", 1}, {"sample_rate", 16000}, {"config_path", json::array()}}},
      {"init_session", pev_init_session, session, {{"lang", true}, {"sample_rate", 16000}, {"uuid", 7}}},
      {"get_result", pev_get_result, session, {{"lang", nullptr}, {"sample_rate", 16000}, {"uuid", {{"a", 1}}}}},
      {"release_session", pev_release_session, session, {{"lang", 2}, {"sample_rate", 16000.0}, {"uuid", false}}},
      {"release_model", pev_release_model, {{"lang", "en-US"}}, {{"lang", json::array({"en-US"})}}},
      {"reset",
       pev_reset_session,
       reset,
       {{"old_id", 1}, {"lang", 2}, {"sample_rate", 16000}, {"scale", "50"}, {"looseness", nullptr}, {"new_id", 3}}},
      {"set_data", nullptr, data, {{"bool_last_packet", 1}, {"lang", 1}, {"uuid", 1}, {"sample_rate", 16000}}},
  };
  for (const auto& c : cases) {
    for (const auto& kv : c.keys) {
      // Starts from the valid request each time, so one key is wrong at a time and the reply must
      // name that one.
      json req = c.request;
      req[kv.first] = kv.second;
      const Reply r = c.fn != nullptr ? call(c.fn, req) : set_data(req, {});
      EXPECT_EQ(r.rc, pev::kErrBadInput) << c.name << " " << kv.first;
      EXPECT_EQ(r.body["message"], "The keyword \"" + kv.first + "\" has a wrong type.") << c.name << " " << kv.first;
    }
  }
  // The session and the language are untouched: never reset, no result.
  EXPECT_EQ(call(pev_get_result, session).rc, pev::kErrNoResult);
  // A new session opens, so the refused release did not unload the language.
  EXPECT_EQ(call(pev_init_session, session_request("en-US", "kind-b")).rc, 0);
}

// Whatever the text, a request that cannot be used gives bad input and a reply that is itself
// valid JSON.
TEST_F(Api, BadRequestsGiveErrorReplies) {
  load_en();
  open_session("en-US", "s");
  // The requests are raw text because a json object could not express a broken document, a null
  // pointer or invalid UTF-8.
  const struct {
    const char* name;
    Fn fn;
    const char* text;
  } cases[] = {
      {"not json", pev_init_session, "{lang"},
      {"null", pev_init_session, nullptr},
      {"array", pev_get_result, "[1,2]"},
      {"number", pev_release_model, "7"},
      {"rate as number", pev_init_session, R"({"lang":"en-US","sample_rate":16000,"uuid":"x"})"},
      {"lang as object", pev_get_result, R"({"lang":{},"sample_rate":"16000","uuid":"s"})"},
      {"config as number", pev_init_model, R"({"lang":"en-US","sample_rate":"16000","config_path":3})"},
      {"uuid as null", pev_release_session, R"({"lang":"en-US","sample_rate":"16000","uuid":null})"},
      {"old_id as number", pev_reset_session, R"({"old_id":1})"},
      {"bad utf8", pev_init_session, "{\"lang\":\"\xff\xfe\",\"sample_rate\":\"16000\",\"uuid\":\"x\"}"},
  };
  for (const auto& c : cases) {
    const Reply r = call_raw(c.fn, c.text);
    EXPECT_EQ(r.rc, pev::kErrBadInput) << c.name;
    // The reply must parse even where the request held bytes that are no UTF-8, so such bytes may
    // not be copied into it as they are.
    EXPECT_TRUE(r.body.contains("message")) << c.name;
  }
  // Data calls go through set_data, which passes the samples too, and therefore have a table of
  // their own.
  const struct {
    const char* name;
    json request;
  } data_cases[] = {
      {"no last flag", {{"lang", "en-US"}, {"uuid", "s"}, {"sample_rate", "16000"}}},
      {"last flag as int", {{"lang", "en-US"}, {"uuid", "s"}, {"sample_rate", "16000"}, {"bool_last_packet", 1}}},
      {"rate as number", {{"lang", "en-US"}, {"uuid", "s"}, {"sample_rate", 16000}, {"bool_last_packet", false}}},
  };
  for (const auto& c : data_cases) {
    const Reply r = set_data(c.request, {});
    EXPECT_EQ(r.rc, pev::kErrBadInput) << c.name;
    EXPECT_EQ(r.body["error_code"], pev::kErrBadInput) << c.name;
  }
}

// The requests reset "a" to "a", so an accepted one leaves the session under the same id for the
// cases after it. The order of the table does not matter for that reason.
TEST_F(Api, ResetChecks) {
  load_en();
  open_session("en-US", "a");
  const json sentence = {{"mode", "sentence"}, {"refText", "hello"}};
  // Sets one top-level key on an otherwise valid reset, so the outcome depends on that key alone.
  auto with = [&](const std::string& key, const json& value) {
    json r = reset_request("en-US", "a", "a", sentence);
    r[key] = value;
    return r;
  };
  // Replaces the whole settings object and, if asked, the language. No Mandarin session is open:
  // the cases that name a missing key show that the settings are checked before the session is
  // looked up, and the last case gets as far as the lookup.
  auto params = [&](const json& p, const std::string& lang = "en-US") { return reset_request(lang, "a", "a", p); };
  // Pairs of values mark the limits: scale 1 and 100 pass, 0 and 101 do not; looseness 0 and 9
  // pass, -1 and 10 do not; 100 answers pass, 101 do not. A number outside the range is told apart
  // from a value of another kind, though true is accepted as a scale. The long answer has 10 << 20
  // = 10485760 bytes, the figure its message repeats.
  const struct {
    const char* name;
    json request;
    int rc;
    std::string message;
  } cases[] = {
      {"scale 0", with("scale", 0), pev::kErrBadInput, "The keyword \"scale\" out of range."},
      {"scale 101", with("scale", 101), pev::kErrBadInput, "The keyword \"scale\" out of range."},
      {"scale huge", with("scale", 1e20), pev::kErrBadInput, "The keyword \"scale\" out of range."},
      {"scale text", with("scale", "50"), pev::kErrBadInput, "The keyword \"scale\" has a wrong type."},
      {"scale 1", with("scale", 1), 0, "Success."},
      {"scale 100", with("scale", 100), 0, "Success."},
      {"scale 50.9", with("scale", 50.9), 0, "Success."},
      {"scale true", with("scale", true), 0, "Success."},
      {"looseness -1", with("looseness", -1), pev::kErrBadInput, "The keyword \"looseness\" out of range."},
      {"looseness 10", with("looseness", 10), pev::kErrBadInput, "The keyword \"looseness\" out of range."},
      {"looseness 0", with("looseness", 0), 0, "Success."},
      {"looseness 9", with("looseness", 9), 0, "Success."},
      {"params string", with("params", "sentence"), pev::kErrBadInput, "The keyword \"mode\" could not be found."},
      {"no mode", params({{"refText", "x"}}), pev::kErrBadInput, "The keyword \"mode\" could not be found."},
      {"bogus mode", params({{"mode", "exchoice"}}), pev::kErrNotSupported, "Mode not supported."},
      {"word needs text", params({{"mode", "word"}}), pev::kErrBadInput, "The keyword \"refText\" could not be found."},
      {"en poem needs answer", params({{"mode", "poem"}}), pev::kErrBadInput,
       "The keyword \"answer\" could not be found."},
      {"en recite needs text", params({{"mode", "recite"}}), pev::kErrBadInput,
       "The keyword \"refText\" could not be found."},
      {"zh poem needs text", params({{"mode", "poem"}}, "zh-CN"), pev::kErrBadInput,
       "The keyword \"refText\" could not be found."},
      {"zh elective needs answer", params({{"mode", "elective"}}, "zh"), pev::kErrBadInput,
       "The keyword \"answer\" could not be found."},
      {"extchoice keyword", params({{"mode", "extchoice"}, {"answer", json::array()}}), pev::kErrBadInput,
       "The keyword \"keyword\" could not be found."},
      {"extchoice distractor", params({{"mode", "extchoice"}, {"answer", json::array()}, {"keyword", 1}}),
       pev::kErrBadInput, "The keyword \"distractor\" could not be found."},
      {"freedom needs nothing", params({{"mode", "freedom"}}), 0, "Success."},
      {"qa with answer", params({{"mode", "qa"}, {"answer", json::array()}}), 0, "Success."},
      {"qa with an answer of ten megabytes",
       params({{"mode", "qa"}, {"answer", json::array({{{"text", std::string(10u << 20, 'a')}}})}}), pev::kErrTooLong,
       "The input text exceeds the maximum length limit: \"answer\" holds 10485760 bytes, at most 10000."},
      {"qa with 101 answers", params({{"mode", "qa"}, {"answer", json(101, {{"text", "yes"}})}}), pev::kErrTooLong,
       "The input text exceeds the maximum length limit: \"answer\" holds 101 entries, at most 100."},
      {"qa with 100 answers", params({{"mode", "qa"}, {"answer", json(100, {{"text", "yes"}})}}), 0, "Success."},
      {"word of 1001 bytes", params({{"mode", "word"}, {"refText", std::string(1001, 'a')}}), pev::kErrTooLong,
       "The input text exceeds the maximum length limit: \"refText\" holds 1001 bytes, at most 1000."},
      {"zh poem, unknown session", params({{"mode", "poem"}, {"refText", "x"}}, "zh-CN"), pev::kErrBadInput,
       "Cannot find the session corresponding to this uuid."},
  };
  for (const auto& c : cases) {
    const Reply r = call(pev_reset_session, c.request);
    EXPECT_EQ(r.rc, c.rc) << c.name;
    // The message is compared as well, because several refusals share one code.
    EXPECT_EQ(r.body["message"], c.message) << c.name;
  }
  // Without old_id the reply holds exactly two keys.
  const Reply bare = call(pev_reset_session, {{"lang", "en-US"}});
  // Nothing is echoed at this point, not even the "lang" the request holds.
  EXPECT_EQ(bare.body.size(), 2u);
  EXPECT_EQ(bare.body["message"], "The keyword \"old_id\" could not be found.");
}

TEST_F(Api, ResetRenamesAndEchoes) {
  load_en();
  open_session("en-US", "old");
  const Reply r = call(pev_reset_session, reset_request("en-US", "old", "new"));
  ASSERT_EQ(r.rc, 0) << r.text;
  // The whole object is compared, so an extra key or a changed echo fails too; "uuid" is the new
  // id.
  EXPECT_EQ(r.body, json({{"error_code", 0},
                          {"lang", "en-US"},
                          {"message", "Success."},
                          {"mode", "sentence"},
                          {"sample_rate", "16000"},
                          {"uuid", "new"}}));
  // The old id is gone; a second reset under it finds nothing and echoes it.
  const Reply again = call(pev_reset_session, reset_request("en-US", "old", "newer"));
  EXPECT_EQ(again.rc, pev::kErrBadInput);
  // With no session found there is no rename, so the reply holds the id that was asked for and not
  // "newer".
  EXPECT_EQ(again.body["uuid"], "old");
  EXPECT_EQ(again.body["message"], "Cannot find the session corresponding to this uuid.");
  // A reset without new_id is refused and leaves the id as it was.
  json no_new = reset_request("en-US", "new", "x");
  // Removes the key from a valid request, so the refusal can have no other cause.
  no_new.erase("new_id");
  const Reply refused = call(pev_reset_session, no_new);
  EXPECT_EQ(refused.rc, pev::kErrBadInput);
  EXPECT_EQ(refused.body["message"], "The keyword \"new_id\" could not be found.");
  // Works only if the refused reset left the session under "new".
  EXPECT_EQ(call(pev_reset_session, reset_request("en-US", "new", "newest")).rc, 0);
  // A settings value of the wrong kind fails the reset after the rename.
  json bad = reset_request("en-US", "newest", "final");
  // The settings are read after the rename. The reset therefore fails with the session already
  // called "final", and a caller has to go on with that id.
  bad["params"]["binary"] = "yes";
  const Reply failed = call(pev_reset_session, bad);
  EXPECT_EQ(failed.rc, pev::kErrBadInput);
  EXPECT_EQ(failed.body["message"], "The keyword \"binary\" has a wrong type.");
  EXPECT_EQ(failed.body["uuid"], "final");
  // The session is reachable under the new id and can be reset again after the failure.
  EXPECT_EQ(call(pev_reset_session, reset_request("en-US", "final", "ok")).rc, 0);
}

TEST_F(Api, SessionsAreFoundByIdLanguageAndRate) {
  load_en();
  // The two sessions differ in their rate alone; the second opens although the id is in use at
  // 16000.
  ASSERT_EQ(call(pev_init_session, {{"lang", "en-US"}, {"sample_rate", "16000"}, {"uuid", "same"}}).rc, 0);
  ASSERT_EQ(call(pev_init_session, {{"lang", "en-US"}, {"sample_rate", "8000"}, {"uuid", "same"}}).rc, 0);
  // Each rate reaches its own session.
  json r8 = reset_request("en-US", "same", "eight");
  r8["sample_rate"] = "8000";
  EXPECT_EQ(call(pev_reset_session, r8).rc, 0);
  // Finds its session under "same" although the other one has just been renamed, so the first
  // reset touched the 8000 session alone.
  EXPECT_EQ(call(pev_reset_session, reset_request("en-US", "same", "sixteen")).rc, 0);
  const Reply got = call(pev_get_result, {{"lang", "en-US"}, {"sample_rate", "8000"}, {"uuid", "eight"}});
  // The session is found and has a take, but no data call came before.
  EXPECT_EQ(got.rc, pev::kErrNotReady);  // no audio was given
  EXPECT_EQ(got.body["message"], "Audio content is empty.");
  EXPECT_EQ(got.body["sample_rate"], "8000");
  // The tag is compared byte for byte.
  EXPECT_EQ(call(pev_get_result, {{"lang", "en"}, {"sample_rate", "16000"}, {"uuid", "sixteen"}}).rc,
            pev::kErrBadInput);
  // Four bytes are two 16-bit samples, enough for an accepted last packet.
  const Reply data = set_data({{"lang", "en-US"},
                               {"uuid", "sixteen"},
                               {"sample_rate", "16000"},
                               {"bool_last_packet", true},
                               {"wav_data_size", 4}},
                              {0, 0, 0, 0});
  EXPECT_EQ(data.rc, pev::kOk);
  // The reply echoes the last flag as a boolean, and the id of the session that took the data.
  EXPECT_EQ(data.body["last_packet"], true);
  EXPECT_EQ(data.body["uuid"], "sixteen");
  // Release, then nothing finds it.
  EXPECT_EQ(call(pev_release_session, session_request("en-US", "sixteen")).rc, 0);
  EXPECT_EQ(call(pev_get_result, session_request("en-US", "sixteen")).rc, pev::kErrBadInput);
  // A second release is an error for a session, unlike the release of a language that is not
  // loaded.
  EXPECT_EQ(call(pev_release_session, session_request("en-US", "sixteen")).rc, pev::kErrBadInput);
}

// An id names one session: a reset to an id that another open session of the
// same language and rate holds is refused with nothing changed, so that no
// data or result call meant for one take reaches another. The same id under
// another rate, a session's own id, and an id given up are no clash.
TEST_F(Api, AResetNeverTakesAnIdAnotherSessionHolds) {
  load_en();
  open_session("en-US", "a");
  open_session("en-US", "b");
  // After this "take-1" belongs to the first session, with the default text of reset_request.
  ASSERT_EQ(call(pev_reset_session, reset_request("en-US", "a", "take-1")).rc, 0);
  const json good_morning = {{"mode", "sentence"}, {"refText", "good morning"}};
  // A reset to the session's own id is no clash. It also gives "b" a text of its own, by which the
  // two takes can be told apart below.
  ASSERT_EQ(call(pev_reset_session, reset_request("en-US", "b", "b", good_morning)).rc, 0);

  const Reply refused = call(pev_reset_session, reset_request("en-US", "b", "take-1", good_morning));
  EXPECT_EQ(refused.rc, pev::kErrBadInput);
  // The refusal echoes "b", the id the session still has, and not the one it asked for.
  EXPECT_EQ(refused.body, json({{"error_code", pev::kErrBadInput},
                                {"lang", "en-US"},
                                {"message", "The keyword \"new_id\" is already held by another session."},
                                {"mode", "sentence"},
                                {"sample_rate", "16000"},
                                {"uuid", "b"}}));
  // Each take is where it was: "take-1" answers for "hello world", "b" for
  // "good morning" (no audio: the reference words, forced).
  const Reply a = call(pev_get_result, session_request("en-US", "take-1"), 1 << 20);
  const Reply b = call(pev_get_result, session_request("en-US", "b"), 1 << 20);
  // Each result must hold a word of its own text and none of the other's, which would fail if the
  // refused reset had moved or replaced a take.
  for (const auto& [reply, said, other] : {std::make_tuple(a, "hello", "good"), std::make_tuple(b, "good", "hello")}) {
    // The code reports the missing audio, yet the reply carries a result to search.
    EXPECT_EQ(reply.rc, pev::kErrNotReady) << reply.text;
    ASSERT_TRUE(reply.body.contains("result")) << reply.text;
    const std::string result = reply.body["result"].dump();
    EXPECT_NE(result.find(said), std::string::npos) << result;
    EXPECT_EQ(result.find(other), std::string::npos) << result;
  }

  // Another rate is another session's key.
  ASSERT_EQ(call(pev_init_session, {{"lang", "en-US"}, {"sample_rate", "8000"}, {"uuid", "c"}}).rc, 0);
  // The same new id as above, now at 8000, where no session holds it.
  json eight = reset_request("en-US", "c", "take-1");
  eight["sample_rate"] = "8000";
  EXPECT_EQ(call(pev_reset_session, eight).rc, 0);
  // Once "take-1" of 16000 is released, its id is free.
  EXPECT_EQ(call(pev_release_session, session_request("en-US", "take-1")).rc, 0);
  // The very reset refused before goes through once the holder is gone.
  EXPECT_EQ(call(pev_reset_session, reset_request("en-US", "b", "take-1")).rc, 0);
  // "b" was renamed by the line above, so nothing answers to it any more.
  EXPECT_EQ(call(pev_release_session, session_request("en-US", "b")).rc, pev::kErrBadInput);
}

// Follows a language through load, a second load, release and reload. Two codes tell the states
// apart: opening a session without its language is "not ready", using a session that went with its
// language is "bad input".
TEST_F(Api, LoadReleaseAndReload) {
  EXPECT_EQ(call(pev_init_session, session_request("en-US", "x")).rc, pev::kErrNotReady);
  const Reply loaded = call(pev_init_model, load_request("en-US", *en_));
  ASSERT_EQ(loaded.rc, 0) << loaded.text;
  EXPECT_EQ(loaded.body["use_lm"], true);
  EXPECT_EQ(loaded.body["sample_rate"], "16000");
  const Reply twice = call(pev_init_model, load_request("en-US", *en_));
  // Loading a language twice is refused with the code and message of a missing file, although the
  // path is valid. The first load stays in use, as the session opened below shows.
  EXPECT_EQ(twice.rc, pev::kErrFileMissing);
  EXPECT_EQ(twice.body["message"], "Config file not exist.");
  EXPECT_EQ(twice.body["config_path"], *en_);
  ASSERT_EQ(call(pev_init_model, load_request("zh-cmn-Hans-CN", *zh_)).rc, 0);
  open_session("en-US", "e1");
  open_session("zh-cmn-Hans-CN", "z1");
  // Releasing English ends its sessions; Mandarin keeps working.
  const Reply released = call(pev_release_model, {{"lang", "en-US"}});
  // The reply has an empty "uuid" although the request named none.
  EXPECT_EQ(released.body, json({{"error_code", 0}, {"lang", "en-US"}, {"message", "Success."}, {"uuid", ""}}));
  // The session went with the language, so its id is unknown now.
  EXPECT_EQ(call(pev_reset_session, reset_request("en-US", "e1", "e2")).rc, pev::kErrBadInput);
  EXPECT_EQ(call(pev_init_session, session_request("en-US", "e3")).rc, pev::kErrNotReady);
  EXPECT_EQ(
      call(pev_reset_session, reset_request("zh-cmn-Hans-CN", "z1", "z2", {{"mode", "sentence"}, {"refText", "你好"}}))
          .rc,
      0);
  // Releasing what is not loaded succeeds.
  EXPECT_EQ(call(pev_release_model, {{"lang", "en-US"}}).rc, 0);
  EXPECT_EQ(call(pev_release_model, {{"lang", "never"}}).rc, 0);
  // Loads the released language again in the same process, from the same folder.
  ASSERT_EQ(call(pev_init_model, load_request("en-US", *en_)).rc, 0);
  open_session("en-US", "e4");
  EXPECT_EQ(pev_release_all(), 0);
  // pev_release_all also ended the Mandarin session, which the release of English had left alone.
  EXPECT_EQ(call(pev_get_result, session_request("zh-cmn-Hans-CN", "z2")).rc, pev::kErrBadInput);
  EXPECT_EQ(call(pev_init_session, session_request("zh-cmn-Hans-CN", "z3")).rc, pev::kErrNotReady);
  // Mandarin is loaded by itself this time, so its load does not lean on English being there.
  ASSERT_EQ(call(pev_init_model, load_request("zh-cmn-Hans-CN", *zh_)).rc, 0);
  open_session("zh-cmn-Hans-CN", "z4");
  EXPECT_EQ(pev_release_all(), 0);
  EXPECT_EQ(pev_release_all(), 0);  // nothing left: still fine
}

// Start-up failures, each from a folder that differs in one file or key.
TEST_F(Api, StartUpFailures) {
  // Writes an English folder that differs from the usual one by the given option lines, under a
  // name of its own so that the cases do not overwrite each other.
  auto variant = [](const std::string& name, std::vector<std::string> lines) {
    auto s = spec_for("en-US");
    s.extra_option_lines = std::move(lines);
    return model_folder(name, s);
  };
  // No changed option here: the damage is done to the finished folder's file.
  const std::string corrupt_lm = variant("bad_lm", {});
  {
    const std::string bin = corrupt_lm.substr(0, corrupt_lm.rfind('/')) + "/phone_lm.bin";
    // Opened for reading and writing, which keeps the content; opened for writing alone it would
    // be emptied. One byte at offset 100 is then replaced.
    std::fstream f(bin, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(100);
    f.put('\x7f');
  }
  const std::string bad_units = variant("bad_units", {"dict-path=units_bad.dict"});
  {
    // The option names the file without a folder, so it is put next to the option file. That
    // folder exists only once `variant` has written it.
    const std::string dir = bad_units.substr(0, bad_units.rfind('/'));
    // The length is given explicitly so that exactly these three bytes are written.
    std::ofstream(dir + "/units_bad.dict", std::ios::binary) << std::string("\x01\x02\x03", 3);
  }
  // The messages are compared to the letter, their spelling included. The case with another
  // language's weights reaches into the folder SetUpTestSuite wrote for Mandarin and needs it
  // beside its own. The codes do not follow from the kind of fault alone: a missing detection
  // model is bad data, a missing replacement file "not ready".
  const struct {
    const char* name;
    std::string tag;
    std::string config;
    int rc;
    std::string message;
  } cases[] = {
      {"no option file", "en-US", ::testing::TempDir() + "nothing.conf", pev::kErrFileMissing,
       "Config file not exist."},
      {"option file is a folder", "en-US", ::testing::TempDir(), pev::kErrFileMissing, "Config file not exist."},
      {"file of another language", "en", *en_, pev::kErrFileMissing, "Config file not exist."},
      {"bpe missing", "en-US", variant("no_bpe", {"bpe-path=missing.model"}), pev::kErrFileMissing,
       "BPE file path error"},
      {"weights missing", "en-US", variant("no_am", {"model-path=missing.weight"}), pev::kErrFileMissing,
       "Model path error"},
      {"weights of another language", "en-US", variant("zh_am", {"model-path=../api_zh/am.weight"}), pev::kErrBadData,
       "Model mismatch error."},
      {"weights not protected", "en-US", variant("plain_am", {"model-path=bpe.model"}), pev::kErrBadData,
       "Model mismatch error."},
      {"detection missing", "en-US", variant("no_det", {"model-path-detection=missing.weight"}), pev::kErrBadData,
       "Model detection error."},
      {"phone model missing", "en-US", variant("no_lm", {"phone-language-model-path=missing.bin"}),
       pev::kErrFileMissing, "Ngram lauguage model path error."},
      {"word model missing", "en-US", variant("no_wlm", {"word-language-model-path=missing.bin"}), pev::kErrFileMissing,
       "Ngram lauguage model path error."},
      {"phone model damaged", "en-US", corrupt_lm, pev::kErrBadData, "Ngram lauguage model format error."},
      {"change-norm missing", "en-US", variant("no_norm", {"change-norm-file=missing.txt"}), pev::kErrNotReady,
       "Model init error."},
      {"advanced-replace missing", "en-US", variant("no_repl", {"advanced-replace-file=missing.txt"}),
       pev::kErrNotReady, "Model init error."},
      {"units missing", "en-US", variant("no_units", {"dict-path=missing.dict"}), pev::kErrFileMissing,
       "Ngram lauguage model path error."},
      {"units damaged", "en-US", bad_units, pev::kErrNoRecord, "Dict file format error."},
      {"word units missing", "en-US", variant("no_wunits", {"dict-word-path=missing.dict"}), pev::kErrFileMissing,
       "Word unit file error."},
  };
  for (const auto& c : cases) {
    // Uses the case's tag and not a fixed one, since one case loads an English file under "en".
    const Reply r = call(pev_init_model, load_request(c.tag, c.config));
    EXPECT_EQ(r.rc, c.rc) << c.name << " " << r.text;
    EXPECT_EQ(r.body["message"], c.message) << c.name;
    // Not loaded: no session can be opened.
    EXPECT_EQ(call(pev_init_session, session_request(c.tag, "s")).rc, pev::kErrNotReady) << c.name;
    // Clears the engine after each case, so that a load that got through against expectation
    // cannot change the outcome of the next.
    EXPECT_EQ(pev_release_all(), 0);
  }
  // The file of another language loads under its own tag.
  EXPECT_EQ(call(pev_init_model, load_request("en-US", *en_)).rc, 0);
}

// A folder without language models still loads and says so in "use_lm"; one with models that are
// not in the binary form loads and uses them.
TEST_F(Api, LanguageModelsAreOptional) {
  auto s = spec_for("en-US");
  s.language_models = false;
  const Reply r = call(pev_init_model, load_request("en-US", model_folder("no_lms", s)));
  ASSERT_EQ(r.rc, 0) << r.text;
  EXPECT_EQ(r.body["use_lm"], false);
  auto arpa = spec_for("zh-cmn-Hans-CN");
  // The models are there but not written as binary files, so the flag must be true as for the
  // usual folder.
  arpa.binary_language_models = false;
  const Reply z = call(pev_init_model, load_request("zh-cmn-Hans-CN", model_folder("arpa_lms", arpa)));
  ASSERT_EQ(z.rc, 0) << z.text;
  EXPECT_EQ(z.body["use_lm"], true);
}

}  // namespace

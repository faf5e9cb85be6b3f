// Hostile request text through the exported functions, on a thread with a
// 512 KiB stack (the usual size of a phone application's secondary
// threads): nesting that a recursive reader or writer would follow down to a
// stack overflow, and NUL characters that C-string consumers would cut.
#include <gtest/gtest.h>

#include <pthread.h>

#include <functional>
#include <string>
#include <vector>

#include "testkit/api_fixture.h"
#include "tools/common/status.h"

namespace {

using namespace pevtest;

constexpr const char* kEn = "en-US";
constexpr size_t kSmallStack = 512 * 1024;

// Runs `fn` on a new thread with a 512 KiB stack and waits for it.
void on_small_stack(const std::function<void()>& fn) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, kSmallStack), 0);
  pthread_t thread;
  auto body = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, body, const_cast<std::function<void()>*>(&fn)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

// `levels` arrays, each inside the one before.
std::string nest(size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// The text of `object` with one more member, `key` holding `raw` (JSON text).
std::string with_member(const json& object, const std::string& key, const std::string& raw) {
  json base = object;
  base.erase(key);
  std::string text = base.dump();
  text.pop_back();  // the closing brace
  if (!base.empty()) text += ",";
  return text + json(key).dump() + ":" + raw + "}";
}

// The request `base` with arrays nested down to `levels` levels below its
// top level, at the end of `path` (the members on the way are objects of
// `base`, each one level).
std::string nested_request(const json& base, const std::vector<std::string>& path, size_t levels) {
  if (path.size() == 1) return with_member(base, path[0], nest(levels));
  const json inner = base.contains(path[0]) ? base[path[0]] : json::object();
  const std::vector<std::string> rest(path.begin() + 1, path.end());
  return with_member(base, path[0], nested_request(inner, rest, levels - 1));
}

struct Function {
  const char* name;
  std::function<int(char*, int, const char*)> fn;
  json request;
  std::vector<std::string> path;  // where the nesting goes
  int rc_at_64;                   // the answer to the request 64 levels deep
};

int set_data_640(char* out, int len, const char* request) {
  static const std::vector<char> pcm(640, 0);
  return pev_set_data(out, len, request, pcm.data());
}

Reply call_on_small_stack(const std::function<int(char*, int, const char*)>& fn, const std::string& text) {
  Reply r;
  on_small_stack([&] {
    std::vector<char> out(1 << 16);
    r.rc = fn(out.data(), static_cast<int>(out.size()), text.c_str());
    r.text = out.data();
  });
  if (!r.text.empty()) r.body = json::parse(r.text);
  return r;
}

class RequestBounds : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { config_ = new std::string(model_folder("bounds_en", spec_for(kEn))); }
  static void TearDownTestSuite() { delete config_; }
  void TearDown() override { pev_release_all(); }
  static std::string* config_;
};
std::string* RequestBounds::config_ = nullptr;

// Every function, in the order of one take: 64 levels are read as usual;
// 65 and 100,000 (the 200 KB request that overflowed the stack) are refused
// with -11002 naming the key, before the request is acted on.
TEST_F(RequestBounds, NestingIsBoundedInEveryFunction) {
  const json sentence = {{"mode", "sentence"}, {"refText", "hello world"}};
  const json data = {
      {"lang", kEn}, {"uuid", "b"}, {"sample_rate", "16000"}, {"bool_last_packet", false}, {"wav_data_size", 640}};
  // The version call takes no request: it never reads it.
  const std::vector<Function> take = {
      {"pev_get_version", pev_get_version, json::object(), {"deep"}, pev::kOk},
      {"pev_init_model", pev_init_model, load_request(kEn, *config_), {"deep"}, pev::kOk},
      {"pev_init_session", pev_init_session, session_request(kEn, "a"), {"deep"}, pev::kOk},
      {"pev_reset_session", pev_reset_session, reset_request(kEn, "a", "b", sentence), {"params", "deep"}, pev::kOk},
      {"pev_set_data", set_data_640, data, {"deep"}, pev::kOk},
      // 20 ms of silence: the take holds no speech.
      {"pev_get_result", pev_get_result, session_request(kEn, "b"), {"deep"}, pev::kErrNotReady},
  };
  const std::vector<Function> release = {
      {"pev_release_session", pev_release_session, session_request(kEn, "b"), {"deep"}, pev::kOk},
      {"pev_release_model", pev_release_model, json{{"lang", kEn}}, {"deep"}, pev::kOk},
  };
  for (const Function& f : take) {
    const Reply r = call_on_small_stack(f.fn, nested_request(f.request, f.path, 64));
    EXPECT_EQ(r.rc, f.rc_at_64) << f.name << " " << r.text.substr(0, 300);
  }
  for (const Function& f : take) {
    for (size_t levels : {65, 100000}) {
      const Reply r = call_on_small_stack(f.fn, nested_request(f.request, f.path, levels));
      if (std::string(f.name) == "pev_get_version") {
        EXPECT_EQ(r.rc, pev::kOk) << levels;
        continue;
      }
      EXPECT_EQ(r.rc, pev::kErrBadInput) << f.name << " " << levels;
      EXPECT_EQ(r.body.value("message", ""), "The keyword \"deep\" is nested too deeply.") << f.name << " " << levels;
    }
  }
  for (const Function& f : release) {
    for (size_t levels : {65, 100000}) {
      EXPECT_EQ(call_on_small_stack(f.fn, nested_request(f.request, f.path, levels)).rc, pev::kErrBadInput) << f.name;
    }
  }
  // "params" itself 100,000 arrays deep, the reported request.
  const Reply params =
      call_on_small_stack(pev_reset_session, nested_request(reset_request(kEn, "b", "c"), {"params"}, 100000));
  EXPECT_EQ(params.rc, pev::kErrBadInput);
  EXPECT_EQ(params.body.value("message", ""), "The keyword \"params\" is nested too deeply.");
  // A comparison reference is kept by the session: 64 levels of it too.
  const Reply compared = call_on_small_stack(
      pev_reset_session, nested_request(reset_request(kEn, "b", "b", sentence), {"params", "comparisonResult"}, 64));
  EXPECT_EQ(compared.rc, pev::kOk) << compared.text;
  // A top level that is itself nested names no key.
  const Reply top = call_on_small_stack(pev_init_session, nest(100000));
  EXPECT_EQ(top.rc, pev::kErrBadInput);
  EXPECT_EQ(top.body.value("message", ""), "The request is nested too deeply.");
  // Nothing was acted on: the session still has its id, and the language
  // is still loaded.
  for (const Function& f : release) {
    const Reply r = call_on_small_stack(f.fn, nested_request(f.request, f.path, 64));
    EXPECT_EQ(r.rc, f.rc_at_64) << f.name << " " << r.text;
  }
}

// A NUL character in any string of a request (a "\u0000" escape) is refused
// with -11002 naming the key that holds it: the engine passes text on as C
// strings, which would end at the NUL and evaluate a shorter text.
TEST_F(RequestBounds, NulCharactersAreRefused) {
  ASSERT_EQ(call(pev_init_model, load_request(kEn, *config_)).rc, 0);
  ASSERT_EQ(call(pev_init_session, session_request(kEn, "a")).rc, 0);
  const std::string nul("hello\0world", 11);
  const json answers = json::array({{{"text", "hello"}}});
  struct Case {
    const char* name;
    json params;
    json top;
    const char* key;  // named in the message
  } cases[] = {
      {"reference text", {{"mode", "sentence"}, {"refText", nul}}, json::object(), "refText"},
      {"answer", {{"mode", "qa"}, {"answer", json::array({{{"text", nul}}})}}, json::object(), "text"},
      {"keyword",
       {{"mode", "extchoice"}, {"answer", answers}, {"keyword", json::array({nul})}, {"distractor", answers}},
       json::object(),
       "keyword"},
      {"key point",
       {{"mode", "topic"}, {"answer", answers}, {"point", json::array({{{"text", nul}}})}},
       json::object(),
       "text"},
      {"a key itself", {{"mode", "sentence"}, {"refText", "hello"}, {nul, 1}}, json::object(), "params"},
      {"new id", {{"mode", "sentence"}, {"refText", "hello"}}, {{"new_id", nul}}, "new_id"},
      {"precision", {{"mode", "sentence"}, {"refText", "hello"}}, {{"precision", "0.5" + nul}}, "precision"},
  };
  for (const Case& c : cases) {
    json req = reset_request(kEn, "a", "b", c.params);
    for (auto it = c.top.begin(); it != c.top.end(); ++it) req[it.key()] = it.value();
    const Reply r = call(pev_reset_session, req);
    EXPECT_EQ(r.rc, pev::kErrBadInput) << c.name;
    EXPECT_EQ(r.body.value("message", ""), "The keyword \"" + std::string(c.key) + "\" holds a NUL character.")
        << c.name;
  }
  // The other functions too, before acting on the request.
  EXPECT_EQ(call(pev_init_model, load_request(kEn, "/no" + nul)).body.value("message", ""),
            "The keyword \"config_path\" holds a NUL character.");
  EXPECT_EQ(call(pev_get_result, session_request(kEn, "a" + nul)).rc, pev::kErrBadInput);
  EXPECT_EQ(call(pev_release_session, session_request(kEn, "a" + nul)).rc, pev::kErrBadInput);
  // None of them renamed or released the session; the same text without
  // the NUL is a take.
  json clean = reset_request(kEn, "a", "b", {{"mode", "sentence"}, {"refText", "hello world"}});
  const Reply r = call(pev_reset_session, clean);
  EXPECT_EQ(r.rc, pev::kOk) << r.text;
}

}  // namespace

// Fuzzes whole takes: sequences of pev_set_data packets (empty, odd-sized,
// larger than a recognition chunk, byte counts up to what the input holds),
// results and resets in between, and raw request text for both functions.
// The first byte picks the language and the mode of the take; every later
// operation reads its kind and sizes from the input. Aborts on a reply that
// breaks the reply rule (see api_fuzz.cpp) or on a write past a buffer.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "engine.h"
#include "pev_api.h"
#include "session.h"
#include "testkit/model_folder.h"
#include "tests/engine_sessions.h"

namespace {

const char* const kTags[] = {"en-US", "zh-cmn-Hans-CN"};
const char* const kModes[] = {"word", "sentence", "chapter", "wordcheck", "phoneme", "freedom", "qa", "recite"};
constexpr size_t kGuard = 32;
constexpr int kReply = 1 << 20;

struct Input {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  uint8_t byte() { return at < size ? data[at++] : 0; }
  size_t left() const { return size - at; }
};

void check_reply(const std::vector<char>& buf, int rc) {
  for (size_t i = kReply; i < buf.size(); ++i) {
    if (buf[i] != '\x5a') std::abort();
  }
  const size_t text = strnlen(buf.data(), kReply);
  if (text == 0 || text == static_cast<size_t>(kReply)) std::abort();
  const nlohmann::json reply = nlohmann::json::parse(buf.data(), buf.data() + text, nullptr, false);
  if (!reply.is_object() || reply.value("error_code", 1) != rc || !reply.contains("message")) std::abort();
}

int call(int (*fn)(char*, int, const char*), const std::string& request) {
  std::vector<char> buf(kReply + kGuard, '\x5a');
  const int rc = fn(buf.data(), kReply, request.c_str());
  check_reply(buf, rc);
  return rc;
}

int data(const nlohmann::json& request, const std::vector<char>& pcm) {
  std::vector<char> buf(kReply + kGuard, '\x5a');
  const int rc = pev_set_data(buf.data(), kReply, request.dump().c_str(), pcm.data());
  check_reply(buf, rc);
  return rc;
}

nlohmann::json reset_request(const char* tag, const char* mode, const std::string& id) {
  nlohmann::json params = {{"mode", mode}};
  const bool zh = tag == kTags[1];
  if (std::strcmp(mode, "qa") == 0) {
    params["answer"] = nlohmann::json::array({{{"text", zh ? "你好" : "hello world"}}});
  } else if (std::strcmp(mode, "freedom") != 0) {
    params["refText"] = zh ? "你好。你好。" : "hello world. good morning.";
  }
  return {{"old_id", id}, {"new_id", id},   {"lang", tag},      {"sample_rate", "16000"},
          {"scale", 100}, {"looseness", 4}, {"params", params}, {"realtime", true}};
}

// One packet: its byte count from the input (possibly odd, possibly beyond a
// chunk), its bytes from the input when there are enough, else noise.
void packet(Input& in, const char* tag, bool last) {
  const size_t kinds[] = {0, 1, 639, 640, 22001};
  size_t bytes = kinds[in.byte() % 5];
  std::vector<char> pcm(bytes + 1);
  for (size_t i = 0; i < bytes; ++i) pcm[i] = static_cast<char>(in.left() ? in.byte() : (i * 37) & 0xff);
  data({{"lang", tag}, {"uuid", "t"}, {"sample_rate", "16000"}, {"bool_last_packet", last}, {"wav_data_size", bytes}},
       pcm);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static const std::string dir =
      (std::filesystem::temp_directory_path() / ("pev_take_fuzz_" + std::to_string(::getpid()))).string();
  for (const char* tag : kTags) {
    pev::testdata::ModelFolderSpec spec;
    spec.tag = tag;
    std::string config, error;
    if (pev::testdata::write_model_folder(dir + "/" + tag, spec, config, error) != 0) std::abort();
    call(pev_init_model, nlohmann::json{{"lang", tag}, {"sample_rate", "16000"}, {"config_path", config}}.dump());
    call(pev_init_session, nlohmann::json{{"lang", tag}, {"sample_rate", "16000"}, {"uuid", "t"}}.dump());
  }
  std::atexit([] {
    pev_release_all();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  Input in{bytes, size};
  const uint8_t first = in.byte();
  const char* tag = kTags[first & 1];
  const char* mode = kModes[(first >> 1) % 8];
  nlohmann::json reset = reset_request(tag, mode, "t");
  if (first & 0x80) reset.erase("realtime");
  call(pev_reset_session, reset.dump());
  for (int op = 0; op < 24 && in.left() > 0; ++op) {
    switch (in.byte() % 6) {
      case 0:
      case 1:
      case 2:
        packet(in, tag, false);
        break;
      case 3:
        packet(in, tag, true);
        break;
      case 4:
        call(pev_get_result, nlohmann::json{{"lang", tag}, {"sample_rate", "16000"}, {"uuid", "t"}}.dump());
        break;
      default: {
        // Raw request text for the data or the result call.
        const size_t n = std::min<size_t>(in.byte(), in.left());
        const std::string text(reinterpret_cast<const char*>(bytes + in.at), n);
        in.at += n;
        std::vector<char> buf(kReply + kGuard, '\x5a');
        const std::vector<char> pcm(64, 0);
        const int rc = (n & 1) ? pev_set_data(buf.data(), kReply, text.c_str(), pcm.data())
                               : pev_get_result(buf.data(), kReply, text.c_str());
        check_reply(buf, rc);
      }
    }
  }
  // A data call may leave a pass running: the process must not exit
  // (destroying the engine's tables) under it.
  pevtest::wait_for_worker_passes();
  return 0;
}

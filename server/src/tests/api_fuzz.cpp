// Fuzzes the request text of every exported function. The first input byte
// picks the function, the second the reply buffer's length; the rest is the
// request. A loaded language and an open session give the fuzzer something
// to reach. Aborts on a write past the reply buffer, and on a reply that is
// not a JSON object whose "error_code" equals the returned value, that has
// no "message", or that is not followed by zeros to the end of the buffer.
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

std::string g_config;

void load() {
  const std::string req = R"({"lang":"en-US","sample_rate":"16000","config_path":")" + g_config + R"("})";
  std::vector<char> out(4096);
  pev_init_model(out.data(), static_cast<int>(out.size()), req.c_str());
  pev_init_session(out.data(), static_cast<int>(out.size()), R"({"lang":"en-US","sample_rate":"16000","uuid":"s"})");
}

// The reply rule of every exported function but pev_release_all: nothing, or
// a JSON object carrying the returned code and a message, then only zeros.
void check_reply(const std::vector<char>& buf, int len, int rc) {
  if (len <= 0) return;
  const size_t size = static_cast<size_t>(len);
  const size_t text = strnlen(buf.data(), size);
  if (text == size) std::abort();  // no terminating zero inside the buffer
  for (size_t i = text; i < size; ++i) {
    if (buf[i] != 0) std::abort();
  }
  if (text == 0) return;  // not even the short reply fits
  const nlohmann::json reply = nlohmann::json::parse(buf.data(), buf.data() + text, nullptr, false);
  if (!reply.is_object()) std::abort();
  const auto code = reply.find("error_code");
  if (code == reply.end() || !code->is_number_integer() || code->get<int>() != rc) std::abort();
  const auto message = reply.find("message");
  if (message == reply.end() || !message->is_string()) std::abort();
}

// The PCM buffer of a data call. The interface cannot see the buffer's
// size, so the claimed "wav_data_size" must be true: a claim up to just
// above the longest packet the engine takes (600 s, 19200000 bytes) gets a
// buffer of exactly that size; any other claim gets 1024 bytes, and the
// engine must refuse it without reading.
size_t pcm_bytes(const std::string& request) {
  const nlohmann::json r = nlohmann::json::parse(request, nullptr, false);
  if (!r.is_object()) return 1024;
  const auto size = r.find("wav_data_size");
  if (size == r.end() || !size->is_number_integer() || size->get<int64_t>() < 0 || size->get<int64_t>() > 19200002) {
    return 1024;
  }
  return static_cast<size_t>(size->get<int64_t>());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Logs go to the model folder's files; console output would flood.
  pev::testdata::ModelFolderSpec spec;
  spec.log_rotate_days = 30;
  // One folder per process: fuzzers of several build trees may run at once.
  static const std::string dir =
      (std::filesystem::temp_directory_path() / ("pev_fuzz_models_" + std::to_string(::getpid()))).string();
  std::string error;
  if (pev::testdata::write_model_folder(dir + "/en", spec, g_config, error) != 0) std::abort();
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  });
  load();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int which = data[0] % 9;
  const int len = static_cast<int>(data[1]) * 4 - 32;  // includes zero and negative lengths
  const std::string request(reinterpret_cast<const char*>(data + 2), size - 2);
  constexpr size_t kGuard = 32;
  std::vector<char> buf(static_cast<size_t>(len > 0 ? len : 0) + kGuard, '\x5a');
  const std::vector<char> pcm(pcm_bytes(request), 0);
  int rc = 0;
  switch (which) {
    case 0:
      rc = pev_get_version(buf.data(), len, request.c_str());
      break;
    case 1:
      rc = pev_init_model(buf.data(), len, request.c_str());
      break;
    case 2:
      rc = pev_init_session(buf.data(), len, request.c_str());
      break;
    case 3:
      rc = pev_reset_session(buf.data(), len, request.c_str());
      break;
    case 4:
      rc = pev_set_data(buf.data(), len, request.c_str(), pcm.data());
      break;
    case 5:
      rc = pev_get_result(buf.data(), len, request.c_str());
      break;
    case 6:
      rc = pev_release_session(buf.data(), len, request.c_str());
      break;
    case 7:
      rc = pev_release_model(buf.data(), len, request.c_str());
      break;
    default:
      rc = pev_release_all();
      break;
  }
  for (size_t i = static_cast<size_t>(len > 0 ? len : 0); i < buf.size(); ++i) {
    if (buf[i] != '\x5a') std::abort();
  }
  if (rc > 0) std::abort();
  if (which != 8) check_reply(buf, len, rc);
  // Keep the state small and the language loaded.
  bool reload = false;
  {
    std::lock_guard<std::mutex> lock(pev_mtx_session_list);
    reload = g_pev_l_session.size() > 64 || g_pev_l_session.empty();
  }
  if (reload || which >= 7) {
    pev_release_all();
    load();
  }
  // A data call may leave a pass running: the process must not exit
  // (destroying the engine's tables) under it.
  pevtest::wait_for_worker_passes();
  return 0;
}

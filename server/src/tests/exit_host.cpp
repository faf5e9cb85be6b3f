// A host program that ends while another of its threads still calls the
// engine. main sets up, starts the calling threads, waits the given
// milliseconds and then returns from main or calls exit(0).
//
//   pev_exit_host <shape> <return|exit> <en option file> <zh option file> <delay ms>
//
// Shapes:
//   feed        an English take; a thread sends a 20 ms packet every 2 ms
//   load        Mandarin loaded; a thread loads English
//   first-load  nothing loaded; a thread loads English (the engine's first call)
//   release     two takes of each language with their result calls on threads
//               of their own, and a thread releasing Mandarin, then English
//
// A static object made at the start of main is destroyed after the engine's
// exit handler has run (that handler is registered later); from then on every
// call must be refused at once ("Model for this language is not loaded."),
// and it waits a little so that the calling threads make such calls.
//
// Exit code 0 when the process ended cleanly; 2 for bad arguments, 3 when the
// set-up failed, 4 when a call begun after the engine's exit handler was
// answered as if the engine still ran.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "pev_api.h"
#include "tools/common/status.h"

namespace {

std::atomic<bool> g_engine_ended{false};

struct EngineEndWatch {
  ~EngineEndWatch() {
    g_engine_ended.store(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
};

// A call begun once the engine's exit handler has run must be refused.
template <class Call>
int checked(Call call) {
  const bool after_end = g_engine_ended.load();
  const int rc = call();
  if (after_end && rc != pev::kErrNotReady) std::_Exit(4);
  return rc;
}

const char* const kEn = "en-US";
const char* const kZh = "zh-cmn-Hans-CN";

int call(int (*fn)(char*, int, const char*), const std::string& request) {
  std::vector<char> out(1 << 16);
  return checked([&] { return fn(out.data(), static_cast<int>(out.size()), request.c_str()); });
}

std::string load_request(const char* tag, const std::string& config) {
  return std::string("{\"lang\":\"") + tag + "\",\"sample_rate\":\"16000\",\"config_path\":\"" + config + "\"}";
}

std::string session_request(const char* tag, const std::string& id) {
  return std::string("{\"lang\":\"") + tag + "\",\"sample_rate\":\"16000\",\"uuid\":\"" + id + "\"}";
}

std::string data_request(const char* tag, const std::string& id, size_t bytes) {
  return std::string("{\"bool_last_packet\":false,\"lang\":\"") + tag + "\",\"sample_rate\":\"16000\",\"uuid\":\"" +
         id + "\",\"wav_data_size\":" + std::to_string(bytes) + "}";
}

// A session in a "freedom" take.
bool open_take(const char* tag, const std::string& id) {
  if (call(pev_init_session, session_request(tag, id)) != 0) return false;
  const std::string reset = std::string("{\"lang\":\"") + tag + "\",\"looseness\":4,\"new_id\":\"" + id +
                            "\",\"old_id\":\"" + id +
                            "\",\"params\":{\"mode\":\"freedom\"},\"sample_rate\":\"16000\",\"scale\":100}";
  return call(pev_reset_session, reset) == 0;
}

// `ms` of a tone that wanders, as 16-bit little-endian PCM.
std::vector<char> sound(int ms) {
  std::vector<char> bytes(static_cast<size_t>(ms) * 32);
  for (size_t i = 0; i < bytes.size() / 2; ++i) {
    const double t = static_cast<double>(i) / 16000.0;
    const auto v = static_cast<int16_t>(8000.0 * std::sin(2.0 * 3.14159265 * (300.0 + 200.0 * std::sin(t)) * t));
    std::memcpy(bytes.data() + 2 * i, &v, 2);
  }
  return bytes;
}

// The calling threads run until the process ends; they are never joined.
void feed(const std::string& en) {
  if (call(pev_init_model, load_request(kEn, en)) != 0 || !open_take(kEn, "exit-feed")) std::exit(3);
  std::thread([] {
    const std::vector<char> packet = sound(20);
    const std::string request = data_request(kEn, "exit-feed", packet.size());
    std::vector<char> out(1 << 16);
    for (;;) {
      checked([&] { return pev_set_data(out.data(), static_cast<int>(out.size()), request.c_str(), packet.data()); });
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }).detach();
}

void load_in_thread(const std::string& en) {
  std::thread([en] { call(pev_init_model, load_request(kEn, en)); }).detach();
}

void release(const std::string& en, const std::string& zh) {
  if (call(pev_init_model, load_request(kEn, en)) != 0 || call(pev_init_model, load_request(kZh, zh)) != 0) {
    std::exit(3);
  }
  const std::vector<char> take = sound(3000);
  for (const char* tag : {kEn, kZh}) {
    for (int i = 0; i < 2; ++i) {
      const std::string id = std::string("exit-") + tag + std::to_string(i);
      if (!open_take(tag, id)) std::exit(3);
      std::vector<char> out(1 << 16);
      pev_set_data(out.data(), static_cast<int>(out.size()), data_request(tag, id, take.size()).c_str(), take.data());
      const std::string request = session_request(tag, id);
      std::thread([request] {
        std::vector<char> result(1 << 22);
        checked([&] { return pev_get_result(result.data(), static_cast<int>(result.size()), request.c_str()); });
      }).detach();
    }
  }
  std::thread([] {
    call(pev_release_model, std::string("{\"lang\":\"") + kZh + "\"}");
    call(pev_release_model, std::string("{\"lang\":\"") + kEn + "\"}");
  }).detach();
}

}  // namespace

int main(int argc, char** argv) {
  static EngineEndWatch watch;
  if (argc != 6) return 2;
  const std::string shape = argv[1], how = argv[2], en = argv[3], zh = argv[4];
  const int delay = std::atoi(argv[5]);
  if (shape == "feed") {
    feed(en);
  } else if (shape == "load") {
    if (call(pev_init_model, load_request(kZh, zh)) != 0) return 3;
    load_in_thread(en);
  } else if (shape == "first-load") {
    load_in_thread(en);
  } else if (shape == "release") {
    release(en, zh);
  } else {
    return 2;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  if (how == "exit") std::exit(0);
  return 0;
}

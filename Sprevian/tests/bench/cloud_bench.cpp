// The cloud client's cost per 60 ms slice (Opus encoding plus the frame
// send on an open WebSocket to a local service), on the take's serial queue
// and alone, the CPU an open connection's timers and heartbeat use while
// idle, and the reading of a result reply at two sizes.
#include <benchmark/benchmark.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <memory>
#include <thread>

#include "Base/Tool/PrecisionJSONSerialization.h"
#include "Online/Code/CloudLoop.h"
#include "Online/Code/OnlineEvaluate.h"
#include "Online/Code/OpusManager.h"
#include "Online/Code/WebSocketManager.h"
#include "Platform/Platform.h"
#include "Platform/TaskQueue.h"
#include "test_service.h"
#include "testkit/scratch.h"

namespace {

using namespace sprevian;

// A local service on a thread of its own, and the kit's home in a scratch folder.
class LocalService {
 public:
  LocalService() : dir_("sprevian_cloud_bench_") {
    PlatformSettings s;
    s.home = dir_.path() + "home";
    setPlatform(s);
    std::ofstream(dir_.path() + "script.json") << "{}";
    testing::ServiceOptions o;
    o.script_path = dir_.path() + "script.json";
    o.record_path = "/dev/null";
    std::atomic<uint16_t> port{0};
    thread_ = std::thread([this, o, &port] {
      testing::runTestService(
          o, [&](uint16_t p) { port = p; }, stop_);
    });
    while (port.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    url_ = "ws://127.0.0.1:" + std::to_string(port.load()) + "/pev/en-US/sentence/v2/ws";
  }
  ~LocalService() {
    stop_ = true;
    thread_.join();
  }
  const std::string& url() const { return url_; }

 private:
  pev::testdata::ScratchDir dir_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::string url_;
};

class Opened : public WebSocketManagerDelegate {
 public:
  void webSocketManagerDidOpen(const std::shared_ptr<WebSocket>&) override { open = true; }
  std::atomic<bool> open{false};
};

// An open connection of the manager to the local service.
std::shared_ptr<WebSocketManager> openManager(const LocalService& service, const std::shared_ptr<Opened>& events,
                                              double tick) {
  WebSocketManager::Options o;
  o.tick = tick;
  auto m = std::make_shared<WebSocketManager>(o);
  m->setDelegate(events);
  m->connectServerWithUrlStr(
      service.url(),
      {{"Authorization", "Bearer b"}, {"sdk", "ios"}, {"version", "1"}, {"os", "iOS"}, {"deviceId", "d"}}, 15, nullptr);
  while (!events->open.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return m;
}

std::vector<uint8_t> speechLikeSlice() {
  std::vector<uint8_t> s(OpusManager::kFrameBytes);
  for (int i = 0; i < OpusManager::kFrameSamples; ++i) {
    const double t = i / 16000.0;
    const auto v = static_cast<int16_t>(6000 * std::sin(2 * M_PI * 220 * t) + 2000 * std::sin(2 * M_PI * 1230 * t));
    s[2 * i] = static_cast<uint8_t>(v & 0xFF);
    s[2 * i + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
  }
  return s;
}

// Encoding alone.
void BM_EncodeSlice(benchmark::State& state) {
  OpusManager enc;
  const auto slice = speechLikeSlice();
  for (auto _ : state) benchmark::DoNotOptimize(enc.encodePCMData(slice));
}
BENCHMARK(BM_EncodeSlice);

// Encoding and sending on the take's serial queue, as the client's flush
// does; wall time, so the loop's socket write counts too.
void BM_EncodeAndSendOnTheSerialQueue(benchmark::State& state) {
  LocalService service;
  auto events = std::make_shared<Opened>();
  auto manager = openManager(service, events, 1.0);
  auto enc = std::make_shared<OpusManager>();
  TaskQueue queue("pcmHandleQueue");
  const auto slice = speechLikeSlice();
  int64_t n = 0;
  for (auto _ : state) {
    queue.async([&] { manager->sendDataToServer(enc->encodePCMData(slice)); });
    if (++n % 32 == 0) {
      queue.sync([] {});
      CloudLoop::shared().drain();
    }
  }
  queue.sync([] {});
  CloudLoop::shared().drain();
  manager->deinitWebSocket();
}
BENCHMARK(BM_EncodeAndSendOnTheSerialQueue)->UseRealTime();

// CPU of the cloud loop's thread per second of wall time while a connection
// stays open and idle, its heartbeat and a one-second timer running
// (one-tenth-second ticks: ten times the product's rate).
void BM_IdleOpenConnection(benchmark::State& state) {
  LocalService service;
  auto events = std::make_shared<Opened>();
  auto manager = openManager(service, events, 0.1);
  LoopTimer timer;
  std::atomic<int> ticks{0};
  timer.start(0.1, true, [&] { ++ticks; });
  const auto loopCpu = [] {
    double seconds = 0;
    CloudLoop::shared().sync([&] {
      timespec t{};
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
      seconds = t.tv_sec + t.tv_nsec / 1e9;
    });
    return seconds;
  };
  double used = 0, wall = 0;
  for (auto _ : state) {
    const double c0 = loopCpu();
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    used += loopCpu() - c0;
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  timer.stop();
  manager->deinitWebSocket();
  state.counters["loop_cpu_us_per_s"] = 1e6 * used / wall;
  state.counters["ticks"] = ticks.load();
}
BENCHMARK(BM_IdleOpenConnection)->Iterations(1)->Unit(benchmark::kMillisecond);

// A service result of `words` words of three phones each, as the service
// sends it.
std::string resultMessage(int64_t words) {
  nlohmann::json list = nlohmann::json::array();
  for (int64_t i = 0; i < words; ++i) {
    nlohmann::json phones = nlohmann::json::array();
    for (int64_t k = 0; k < 3; ++k) {
      phones.push_back(
          {{"phone", "ax"}, {"score", 73.456789}, {"start", i * 300 + k * 100}, {"end", i * 300 + k * 100 + 100}});
    }
    list.push_back({{"word", "word" + std::to_string(i)}, {"score", 81.23456}, {"phones", phones}});
  }
  const nlohmann::json m = {{"header", {{"name", "EvaluationResult"}, {"status", "00000"}, {"taskId", "t"}}},
                            {"payload", {{"overall", 85.4567}, {"words", list}}}};
  return m.dump();
}

// A result reply as the client reads it: the parse under the depth bound
// and the rounded compact text the host receives.
void BM_ResultReply(benchmark::State& state) {
  const std::string text = resultMessage(state.range(0));
  for (auto _ : state) {
    const ServiceMessage m = parseServiceMessage(text);
    benchmark::DoNotOptimize(PrecisionJSONSerialization::compactDataWithJSONObject(m.payload, 2));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
  state.counters["reply_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ResultReply)->Arg(10)->Arg(300)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

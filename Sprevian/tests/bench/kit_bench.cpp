// The kit's own cost per 20 ms buffer on the on-device path (volume, WAV
// check, request JSON, engine reply parse, partial comparison) with the
// engine replaced by an immediate canned reply.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Base/Common/SpeechEvaluation.h"
#include "Offline/Code/OfflineEvaluate.h"
#include "Platform/Platform.h"
#include "Platform/Store.h"
#include "pev_api.h"

namespace {

// Counts the chunks handed to pev_set_data over the whole process. It is not reset when a take
// restarts, so the partial replies keep advancing across takes.
int g_calls = 0;

// A partial reply of a five-word sentence; it changes every tenth chunk.
std::string partialReply(int n) {
  // The words stay the same from call to call: word 2, for instance, has score 82.5, start 600 and
  // end 880.
  std::string words;
  for (int i = 0; i < 5; ++i) {
    if (i) words += ",";
    words += R"({"word":"w)" + std::to_string(i) + R"(","score":8)" + std::to_string(i) + R"(.5,"start":)" +
             std::to_string(i * 300) + R"(,"end":)" + std::to_string(i * 300 + 280) + "}";
  }
  // Only the number at the end of the hypothesis depends on `n`. Integer division holds it for ten
  // calls: 0 to 9 give 0, 10 to 19 give 1.
  return R"({"error_code":0,"message":"Success.","result":{"hypothesis":"w0 w1 w2 w3 w4 )" + std::to_string(n / 10) +
         R"(","wordInfo":[)" + words + "]}}";
}

// Copies at most len - 1 bytes and always terminates what it writes, so a longer text is cut
// short. With no room to write, it leaves `out` alone and still returns 0.
int reply(char* out, int len, const std::string& text) {
  if (out == nullptr || len <= 0) return 0;
  const size_t n = std::min(text.size(), static_cast<size_t>(len) - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
  return 0;
}

// Discards every report. The volume and the size of each partial go through DoNotOptimize, so the
// compiler must still produce them.
class NullListener : public sprevian::EvalListener {
 public:
  void engineInitState(const std::string&, const sprevian::OptString&) override {}
  void onStartRecording() override {}
  void onGetVolume(double v) override { benchmark::DoNotOptimize(v); }
  void onGetAudio(const sprevian::Bytes&) override {}
  void onSaveAudioFile(const std::string&) override {}
  void onRealtimeResult(const std::string& j) override { benchmark::DoNotOptimize(j.size()); }
  void onResult(const std::string&, bool) override {}
  void onWarning(const std::string&, const sprevian::OptString&, const sprevian::OptString&) override {}
  void onError(const std::string&, const sprevian::OptString&, const sprevian::OptString&) override {}
};

}  // namespace

extern "C" {
// These definitions have C linkage to match the engine's API, so the client's calls land here and
// the timings hold no recognition work. Each one ignores its request and answers with fixed JSON,
// except pev_set_data.
int pev_get_version(char* out, int len, const char*) {
  return reply(out, len, R"({"error_code":0,"version":"1.6.0.0"})");
}
int pev_init_model(char* out, int len, const char*) { return reply(out, len, R"({"error_code":0})"); }
int pev_init_session(char* out, int len, const char*) {
  return reply(out, len, R"({"error_code":0,"uuid":"s","lang":"en-US"})");
}
int pev_reset_session(char* out, int len, const char*) {
  return reply(out, len, R"({"error_code":0,"uuid":"t","lang":"en-US"})");
}
// The post-increment gives the first chunk n = 0.
int pev_set_data(char* out, int len, const char*, const char*) { return reply(out, len, partialReply(g_calls++)); }
int pev_get_result(char* out, int len, const char*) { return reply(out, len, R"({"error_code":0,"result":{}})"); }
int pev_release_session(char* out, int len, const char*) { return reply(out, len, R"({"error_code":0})"); }
int pev_release_model(char* out, int len, const char*) { return reply(out, len, R"({"error_code":0})"); }
int pev_release_all(void) { return 0; }
}

static void BM_OnDeviceBuffer(benchmark::State& state) {
  using namespace sprevian;
  const std::string home = (std::filesystem::temp_directory_path() / "sprevian-bench").string();
  std::filesystem::remove_all(home);
  PlatformSettings s;
  s.home = home;
  setPlatform(s);
  // The folder must come first, because an ofstream does not create missing folders.
  std::filesystem::create_directories(home + "/Documents/model/pev/en-US");
  { std::ofstream(home + "/Documents/model/pev/en-US/config") << "x=1\n"; }
  // A factory of its own, holding just the offline client, keeps the process-wide table out of the
  // run.
  auto factory = std::make_shared<ClientFactory>();
  factory->registerOffline(ClientFactory::kOffline, [] { return std::make_shared<OfflineEvaluate>(); });
  auto facade = SpeechEvaluation::create(factory);
  auto listener = std::make_shared<NullListener>();
  facade->setDelegate(listener);
  auto p = std::make_shared<SDKParams>();
  p->appId = "a";
  p->appSecret = "s";
  p->langType = "en-US";
  p->sampleRate = 16000;
  p->mode = 2;
  p->refText = "w0 w1 w2 w3 w4";
  p->realtime = true;
  facade->setInitSDK(listener, p, {1, 0, 0});
  facade->drainReports();
  facade->doStart([](bool) {});
  // 20 ms of 16 kHz 16-bit mono audio: 320 samples of 2 bytes.
  std::vector<uint8_t> chunk(640);
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<uint8_t>((i * 37) & 0xFF);
  int64_t n = 0;
  for (auto _ : state) {
    // 1000 buffers of 20 ms are 20 s of audio, half the limit. The restart happens with the clock
    // paused, so its cost stays out of the per-buffer time.
    if (++n % 1000 == 0) {  // a new take before the sentence's 40 s limit
      state.PauseTiming();
      facade->doStart([](bool) {});
      state.ResumeTiming();
    }
    // `false` marks the buffer as not the last, so pushing never ends the take.
    facade->doSetData(chunk, false);
  }
  state.SetItemsProcessed(state.iterations());
  std::filesystem::remove_all(home);
}
BENCHMARK(BM_OnDeviceBuffer);

// What a fresh zeroed reply buffer per chunk would add (the client keeps one).
static void BM_ZeroedReplyBufferPerChunk(benchmark::State& state) {
  for (auto _ : state) {
    // Allocation, zeroing and release all fall inside the timed loop; passing on the pointer keeps
    // the compiler from dropping the unused buffer.
    std::vector<char> buf(1024000, 0);
    benchmark::DoNotOptimize(buf.data());
  }
}
BENCHMARK(BM_ZeroedReplyBufferPerChunk);

BENCHMARK_MAIN();

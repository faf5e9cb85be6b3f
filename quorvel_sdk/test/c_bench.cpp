// The engine calls of the module's "setData" made directly from C++ on the
// recording stand-in engine: the baseline of bench/setdata.mjs.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "pev_api.h"

namespace {

void BM_SetDataFromC(benchmark::State& state) {
  const std::string request =
      "{\"bool_last_packet\":false,\"lang\":\"en-US\",\"sample_rate\":\"16000\",\"uuid\":\"bench\","
      "\"wav_data_size\":640}";
  const std::vector<char> chunk(640, 0);
  for (auto _ : state) {
    std::vector<char> out(1000000, '\0');  // the module's zeroed reply buffer
    benchmark::DoNotOptimize(pev_set_data(out.data(), static_cast<int>(out.size()), request.c_str(), chunk.data()));
  }
}
BENCHMARK(BM_SetDataFromC);

}  // namespace

BENCHMARK_MAIN();

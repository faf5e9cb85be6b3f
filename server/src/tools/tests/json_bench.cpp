// Parse time of request text by the number of keys of one object: the
// bounded parse must stay linear (the insertion-ordered map alone compares
// each new key with every key before it).
#include <benchmark/benchmark.h>

#include <string>

#include "tools/common/common.h"

namespace {

// {"lang":"en-US",...,"k0":0,"k1":1,...}: the keys of a data request and
// `keys` more.
std::string request_with_keys(size_t keys) {
  std::string text = R"({"lang":"en-US","sample_rate":"16000","uuid":"b","bool_last_packet":false)";
  for (size_t i = 0; i < keys; ++i) text += ",\"k" + std::to_string(i) + "\":" + std::to_string(i);
  return text + "}";
}

void BM_ParseRequestKeys(benchmark::State& state) {
  const std::string text = request_with_keys(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(vorozeruduv::common::cgostr_to_json(text.c_str()));
  state.counters["bytes"] = static_cast<double>(text.size());
  state.counters["ns_per_key"] = benchmark::Counter(
      static_cast<double>(state.range(0)), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ParseRequestKeys)->Arg(20000)->Arg(80000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

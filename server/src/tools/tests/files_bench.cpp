// Throughput of the weight-file reader (float and 8-bit bodies, protected and
// not) and of the dictionary reader.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "testkit/dict_file_writer.h"
#include "testkit/scratch.h"
#include "testkit/weight_writer.h"
#include "tools/common/file.h"
#include "tools/nuvex/weight.h"

namespace {

using vorozeruduv::nuvex::Model;
using vorozeruduv::nuvex::NamedTensor;

// A network-like set of tensors holding `total` values in all.
std::vector<NamedTensor> make_tensors(size_t total) {
  std::vector<NamedTensor> tensors;
  // One tensor holds at most 262144 values, so 1 << 20 values make 4 tensors and 8 << 20 make 32.
  // A remainder would go into a shorter last tensor.
  const size_t per_tensor = 1024 * 256;
  size_t left = total;
  for (int layer = 0; left > 0; ++layer) {
    const size_t n = std::min(left, per_tensor);
    NamedTensor t{"encoder.layers." + std::to_string(layer) + ".weight", {n}, std::vector<float>(n)};
    // Adding the layer shifts the sine curve, so tensors differ from one another while the values
    // stay between -1 and 1.
    for (size_t i = 0; i < n; ++i) t.values[i] = std::sin(0.001f * static_cast<float>(i + layer));
    tensors.push_back(std::move(t));
    left -= n;
  }
  return tensors;
}

// The image is built in memory before the timed loop, so neither encoding nor disk access counts
// towards the result.
void BM_LoadWeight(benchmark::State& state) {
  const size_t total = static_cast<size_t>(state.range(0));
  const bool protected_file = state.range(1) != 0;
  const bool fixed_point = state.range(2) != 0;
  std::string image;
  if (vorozeruduv::nuvex::encode_weight(make_tensors(total), protected_file, fixed_point,
                                        vorozeruduv::nuvex::WeightFileHeader(), image) != 0) {
    state.SkipWithError("cannot build the weight image");
    return;
  }
  for (auto _ : state) {
    // A fresh model per iteration keeps tensors from piling up; creating and destroying it is part
    // of the measured time.
    Model model;
    std::string header_line;
    const int rc = vorozeruduv::nuvex::load_weight_from_memory(image, model, header_line, "ASR1.0", protected_file);
    if (rc != 0) {
      state.SkipWithError("load failed");
      // SkipWithError does not leave the loop by itself, so the break is required.
      break;
    }
    benchmark::DoNotOptimize(model.size());
  }
  // The rate counts encoded bytes, and float and 8-bit images differ in size for the same number
  // of values. Compare such runs by time and the values counter rather than by bytes per second.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(image.size()));
  state.counters["values"] = static_cast<double>(total);
}
// values, protected, 8-bit
BENCHMARK(BM_LoadWeight)
    ->Args({1 << 20, 0, 0})
    ->Args({1 << 20, 1, 0})
    ->Args({1 << 20, 1, 1})
    ->Args({8 << 20, 1, 1})
    ->Unit(benchmark::kMillisecond);

void BM_DecodeFixPoint(benchmark::State& state) {
  std::vector<int8_t> codes(1 << 16);
  // 37 is odd, so i * 37 modulo 256 runs through all 256 codes before repeating; the 65536 entries
  // hold each code 256 times.
  for (size_t i = 0; i < codes.size(); ++i) codes[i] = static_cast<int8_t>(i * 37);
  for (auto _ : state) {
    float sum = 0.0f;
    // Summing makes the result depend on each decoded value, so the compiler cannot drop the
    // calls.
    for (int8_t q : codes) sum += vorozeruduv::nuvex::decode_fix_point_int8(q, 236);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(codes.size()));
}
BENCHMARK(BM_DecodeFixPoint);

void BM_ReadDictFile(benchmark::State& state) {
  const pev::testdata::ScratchDir scratch("pev_files_bench_");
  const std::string path = scratch.path() + "units.bin";
  std::vector<std::pair<std::string, std::string>> records;
  for (int64_t i = 0; i < state.range(0); ++i) records.emplace_back("unit_" + std::to_string(i), std::to_string(i));
  if (vorozeruduv::common::write_dict_file(path, records) != 0) {
    state.SkipWithError("cannot write the dictionary");
    return;
  }
  for (auto _ : state) {
    // read_file adds to an existing table, so a new map per iteration makes each run insert its
    // keys instead of overwriting old ones.
    std::map<std::string, std::string> table;
    if (vorozeruduv::common::read_file(path, table, "\t") != 0) {
      state.SkipWithError("read failed");
      break;
    }
    benchmark::DoNotOptimize(table.size());
  }
  // Items are records, so the reported rate is records per second.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ReadDictFile)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

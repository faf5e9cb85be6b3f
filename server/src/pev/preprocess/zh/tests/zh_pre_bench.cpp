// Mandarin preprocessing as a session reset does it: a 10-character
// sentence, a 300-character paragraph in mode "chapter", 30 and 300
// characters full of numbers, and the start-up of the preprocessor. PEV_ZH_DICT_DIR may name a folder of annotation
// dictionaries converted from public pinyin data (scripts/build_zh_dict.sh);
// the small built-in ones are used otherwise.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "testkit/zh_fixture.h"

namespace {

using pev::pre::testing_zh::ZhResources;

// A temporary folder of this run, removed when the program ends.
std::string scratch(const std::string& name) {
  struct Folders {
    std::vector<std::string> dirs;
    ~Folders() {
      std::error_code ec;
      for (const auto& d : dirs) std::filesystem::remove_all(d, ec);
    }
  };
  static Folders folders;
  folders.dirs.push_back((std::filesystem::temp_directory_path() /
                          ("pev_zh_bench_" + std::to_string(static_cast<long>(getpid())) + "_" + name))
                             .string());
  return folders.dirs.back();
}

pev::testdata::ModelFolderSpec bench_spec() {
  auto spec = pev::pre::testing_zh::zh_spec();
  if (const char* dir = std::getenv("PEV_ZH_DICT_DIR")) spec.zh_dict_dir = dir;
  return spec;
}

ZhResources& resources() {
  static ZhResources r(scratch("run"), bench_spec());
  return r;
}

// 30 characters with punctuation, a polyphone, a digit and a Latin letter.
const char kSentence30[] = "今天天气很好，我们去北京银行看展览。明天下雨吗？我有3个A。";

void run(benchmark::State& state, const std::string& text, const char* mode) {
  ZhResources& r = resources();
  if (r.init_status != 0) {
    state.SkipWithError(r.error.c_str());
    return;
  }
  std::vector<pev::WordInfo> words;
  for (auto _ : state) {
    words.clear();
    const int status = r.pre->process(words, text, mode, nullptr, {}, {}, "CMU", 1);
    benchmark::DoNotOptimize(status);
  }
  state.counters["records"] = static_cast<double>(words.size());
}

void BM_Sentence10(benchmark::State& state) { run(state, "我们去北京银行看展览", "sentence"); }
BENCHMARK(BM_Sentence10)->Unit(benchmark::kMicrosecond);

void BM_Paragraph300(benchmark::State& state) {
  std::string text;
  for (int i = 0; i < 10; ++i) text += kSentence30;
  run(state, text, "chapter");
}
BENCHMARK(BM_Paragraph300)->Unit(benchmark::kMicrosecond);

// Digits read aloud: 30 characters of dates, counts, times, amounts and
// percentages, and ten of them (the cost grows with the text).
const char kNumbers30[] = "2023年12月25日10:30，我有2个哥哥，￥99.9，50%。";

void BM_Numbers30(benchmark::State& state) { run(state, kNumbers30, "sentence"); }
BENCHMARK(BM_Numbers30)->Unit(benchmark::kMicrosecond);

void BM_Numbers300(benchmark::State& state) {
  std::string text;
  for (int i = 0; i < 10; ++i) text += kNumbers30;
  run(state, text, "chapter");
}
BENCHMARK(BM_Numbers300)->Unit(benchmark::kMicrosecond);

// Building the preprocessor from its files (the folder is written once).
void BM_StartUp(benchmark::State& state) {
  static const std::string dir = scratch("startup");
  static const bool written = [] {
    ZhResources once(dir, bench_spec());
    return once.init_status == 0;
  }();
  if (!written) {
    state.SkipWithError("cannot write the folder");
    return;
  }
  pev::Option option;
  option.parse_option((dir + "/" + pev::testdata::kOptionFile).c_str());
  for (auto _ : state) {
    pev::pre::ZhPreProcess pre(&option);
    std::shared_ptr<spdlog::logger> none;
    benchmark::DoNotOptimize(pre.init(&option, none, none));
  }
}
BENCHMARK(BM_StartUp)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// Shared fixture of the English preprocessor tests: a small dictionary built
// from data/words.txt, the BPE files and common words of data/, an Option
// pointing at them and a preprocessor built from that Option.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/option.h"
#include "core/record.h"
#include "pev/dict/zipdict.h"
#include "pev/preprocess/en/pre.h"
#include "testkit/dict_builder.h"

namespace pev {
namespace pre {
namespace testing_en {

inline std::string data_path(const std::string& name) { return std::string(PEV_EN_TEST_DATA) + "/" + name; }

struct EnResources {
  pev::Option option;
  pev::dict::ZipDict dict;
  std::unique_ptr<EnPreProcess> pre;

  EnResources() {
    const std::string dict_file = "en_test_dict.txt";
    pev::dict_tool::BuildOptions build;
    pev::dict_tool::BuildReport report;
    build_ok = pev::dict_tool::build_dictionary(data_path("words.txt"), dict_file, build, report) == 0;
    option.lang = "en-US";
    option.log_level = 2;
    option.cmu_dict_path = dict_file;
    option.bpe_path = data_path("bpe.txt");
    option.pre_bpe_path = data_path("pre_bpe.txt");
    option.common_word_path = data_path("common.txt");
    dict_ok = dict.init(dict_file) == 0;
    pre = std::make_unique<EnPreProcess>(&option);
  }

  bool build_ok = false;
  bool dict_ok = false;
};

// Built once per test program.
inline EnResources& resources() {
  static EnResources r;
  return r;
}

struct RunResult {
  int status = 0;
  std::vector<pev::WordInfo> words;
};

// The whole template step (parse, then check) on one reference text.
inline RunResult run(const std::string& text, const std::string& mode, const Pronunciations& pron = {},
                     const std::vector<std::string>& clause_signs = {}, const std::string& dict_input = "CMU",
                     int symbol = 1) {
  EnResources& r = resources();
  RunResult result;
  result.status = r.pre->process(result.words, text, mode, &r.dict, pron, clause_signs, dict_input, symbol);
  return result;
}

inline std::vector<std::string> labels(const std::vector<pev::WordInfo>& words) {
  std::vector<std::string> out;
  for (const auto& w : words) out.push_back(w.label);
  return out;
}

inline std::vector<std::string> raw_texts(const std::vector<pev::WordInfo>& words) {
  std::vector<std::string> out;
  for (const auto& w : words) out.push_back(w.raw_text);
  return out;
}

}  // namespace testing_en
}  // namespace pre
}  // namespace pev

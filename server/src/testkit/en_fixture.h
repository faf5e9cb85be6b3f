// The English preprocessor over the small resources of data/ (PEV_EN_TEST_DATA):
// a dictionary built from data/words.txt, the BPE files and common words, an
// Option pointing at them and a preprocessor built from that Option. Shared by
// the English tests, benchmark and fuzz target.
#pragma once

#include <memory>
#include <string>
#include <vector>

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
  // The dictionary is built into `scratch_dir`, or `dict_file` (a full
  // dictionary) is taken when given.
  explicit EnResources(const std::string& scratch_dir, const std::string& dict_file = "") {
    std::string dict_path = dict_file;
    if (dict_path.empty()) {
      dict_path = scratch_dir + "en_test_dict.txt";
      pev::dict_tool::BuildOptions build;
      pev::dict_tool::BuildReport report;
      build_ok = pev::dict_tool::build_dictionary(data_path("words.txt"), dict_path, build, report) == 0;
    }
    option.lang = "en-US";
    option.log_level = 2;
    option.cmu_dict_path = dict_path;
    option.bpe_path = data_path("bpe.txt");
    option.pre_bpe_path = data_path("pre_bpe.txt");
    option.common_word_path = data_path("common.txt");
    dict_ok = dict.init(dict_path) == 0;
    pre = std::make_unique<EnPreProcess>(&option);
  }

  pev::Option option;
  pev::dict::ZipDict dict;
  std::unique_ptr<EnPreProcess> pre;
  bool build_ok = true;
  bool dict_ok = false;
};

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

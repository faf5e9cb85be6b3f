// Shared fixture of the Mandarin preprocessor tests, benchmarks and fuzz
// targets: the Mandarin text files of a test model folder, an Option read
// from its option file and a preprocessor initialised from that Option.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/option.h"
#include "core/record.h"
#include "pev/preprocess/zh/pre.h"
#include "testkit/model_folder.h"

namespace pev {
namespace pre {
namespace testing_zh {

struct ZhResources {
  pev::Option option;
  std::unique_ptr<ZhPreProcess> pre;
  int init_status = -1;
  std::string error;
  std::string folder;

  // Writes the files into `dir` and initialises a preprocessor from them.
  ZhResources(const std::string& dir, const pev::testdata::ModelFolderSpec& spec) : folder(dir) {
    std::string option_path;
    if (pev::testdata::write_zh_text_folder(dir, spec, option_path, error) != 0) return;
    option.parse_option(option_path.c_str());
    pre = std::make_unique<ZhPreProcess>(&option);
    std::shared_ptr<spdlog::logger> none;
    init_status = pre->init(&option, none, none);
    error = pre->init_error();
  }
};

inline pev::testdata::ModelFolderSpec zh_spec(const std::string& tagger_label = "-") {
  pev::testdata::ModelFolderSpec spec;
  spec.tag = "zh-cmn-Hans-CN";
  spec.zh_tagger_label = tagger_label;
  return spec;
}

struct RunResult {
  int status = 0;
  std::vector<pev::WordInfo> words;
};

// The whole template step (parse, then check) on one reference text.
inline RunResult run(ZhPreProcess& pre, const std::string& text, const std::string& mode,
                     const Pronunciations& pron = {}, const std::vector<std::string>& clause_signs = {}, int symbol = 1,
                     const std::vector<std::string>* phone_symbols = nullptr) {
  RunResult result;
  result.status = pre.process(result.words, text, mode, phone_symbols, pron, clause_signs, "CMU", symbol);
  return result;
}

// One field of every record (members of the record's bases too).
template <typename Field, typename Record>
std::vector<Field> field_of(const std::vector<pev::WordInfo>& words, Field Record::*member) {
  std::vector<Field> out;
  for (const auto& w : words) out.push_back(w.*member);
  return out;
}

inline std::vector<int> tones(const std::vector<pev::WordInfo>& words) {
  std::vector<int> out;
  for (const auto& w : words) out.push_back(w.tone.reference);
  return out;
}

}  // namespace testing_zh
}  // namespace pre
}  // namespace pev

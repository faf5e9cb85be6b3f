// pev_model_tool <folder> [tag] [--detection] [--arpa] [--console-log]
//                [--word-list FILE] [--realistic] [--int8] [--subsampling 4|6|8]
//                [--zh-dict DIR]
// Writes a small deterministic model folder (toy test data) for a language,
// "en-US" by default, and prints the option file's path. English folders get
// a pronunciation dictionary built from a small built-in word list, or from
// FILE (an ARPAbet word list) when given. Mandarin folders get small built-in
// annotation dictionaries, or those in DIR (scripts/build_zh_dict.sh).
// --realistic writes the recogniser network at a realistic size (random
// weights, for benchmarks), --int8 its weights in the 8-bit form.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "program_support/usage.h"
#include "testkit/model_folder.h"

namespace {

const pev::programs::Usage kUsage(
    "pev_model_tool",
    "usage: pev_model_tool <folder> [en-US|zh-cmn-Hans-CN] [--detection] [--arpa] [--console-log]\n"
    "                      [--word-list FILE] [--realistic] [--int8] [--subsampling 4|6|8] [--zh-dict DIR]\n"
    "  Writes a small generated model folder (test data, not a trained model) and prints its option file.\n");

// Reads the command line into `spec` and `folder`; returns -1 to go on, or
// the status to exit with.
int parse_args(int argc, char** argv, std::string& folder, pev::testdata::ModelFolderSpec& spec) {
  if (pev::programs::Usage::help_asked(argc, argv)) return kUsage.help();
  bool tag_given = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--detection") {
      spec.detection_model = true;
    } else if (arg == "--arpa") {
      spec.binary_language_models = false;
    } else if (arg == "--console-log") {
      spec.log_rotate_days = 0;
    } else if (arg == "--realistic") {
      spec.realistic_network = true;
    } else if (arg == "--int8") {
      spec.int8_weights = true;
    } else if (arg == "--subsampling" || arg == "--word-list" || arg == "--zh-dict") {
      if (!has_value) return kUsage.refuse(arg + " needs a value");
      const std::string value = argv[++i];
      if (arg == "--word-list") spec.word_list = value;
      if (arg == "--zh-dict") spec.zh_dict_dir = value;
      if (arg == "--subsampling") {
        spec.subsampling = std::atoi(value.c_str());
        if (value != "4" && value != "6" && value != "8") return kUsage.refuse("--subsampling must be 4, 6 or 8");
      }
    } else if (pev::programs::is_option(arg)) {
      return kUsage.unknown_option(arg);
    } else if (folder.empty()) {
      folder = arg;
    } else if (!tag_given) {
      spec.tag = arg;
      tag_given = true;
    } else {
      return kUsage.refuse("unexpected argument " + arg);
    }
  }
  if (folder.empty()) return kUsage.refuse("the model folder is missing");
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string folder;
  pev::testdata::ModelFolderSpec spec;
  const int status = parse_args(argc, argv, folder, spec);
  if (status >= 0) return status;
  std::string option_path, error;
  const int rc = pev::testdata::write_model_folder(folder, spec, option_path, error);
  if (rc != 0) {
    std::fprintf(stderr, "failed (%d): %s\n", rc, error.c_str());
    return 1;
  }
  std::printf("%s\n", option_path.c_str());
  return 0;
}

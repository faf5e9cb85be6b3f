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
#include <cstring>
#include <string>

#include "testkit/model_folder.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: %s <folder> [tag] [--detection] [--arpa] [--console-log] [--word-list FILE] [--realistic] "
                 "[--int8] [--subsampling 4|6|8] [--zh-dict DIR]\n",
                 argv[0]);
    return 2;
  }
  pev::testdata::ModelFolderSpec spec;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--detection") == 0) {
      spec.detection_model = true;
    } else if (std::strcmp(argv[i], "--arpa") == 0) {
      spec.binary_language_models = false;
    } else if (std::strcmp(argv[i], "--console-log") == 0) {
      spec.log_rotate_days = 0;
    } else if (std::strcmp(argv[i], "--realistic") == 0) {
      spec.realistic_network = true;
    } else if (std::strcmp(argv[i], "--int8") == 0) {
      spec.int8_weights = true;
    } else if (std::strcmp(argv[i], "--subsampling") == 0 && i + 1 < argc) {
      spec.subsampling = std::atoi(argv[++i]);
      if (spec.subsampling != 4 && spec.subsampling != 6 && spec.subsampling != 8) {
        std::fprintf(stderr, "subsampling must be 4, 6 or 8\n");
        return 2;
      }
    } else if (std::strcmp(argv[i], "--word-list") == 0 && i + 1 < argc) {
      spec.word_list = argv[++i];
    } else if (std::strcmp(argv[i], "--zh-dict") == 0 && i + 1 < argc) {
      spec.zh_dict_dir = argv[++i];
    } else if (argv[i][0] == '-') {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return 2;
    } else {
      spec.tag = argv[i];
    }
  }
  std::string option_path, error;
  const int rc = pev::testdata::write_model_folder(argv[1], spec, option_path, error);
  if (rc != 0) {
    std::fprintf(stderr, "failed (%d): %s\n", rc, error.c_str());
    return 1;
  }
  std::printf("%s\n", option_path.c_str());
  return 0;
}

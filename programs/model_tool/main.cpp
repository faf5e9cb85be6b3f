// pev_model_tool <folder> [tag] [--detection] [--arpa] [--console-log]
//                [--word-list FILE] [--realistic] [--int8] [--subsampling 4|6|8]
//                [--zh-dict DIR] [--coded] [--coded-take WAV TEXT]
// Writes a small deterministic model folder (toy test data) for a language,
// "en-US" by default, and prints the option file's path. English folders get
// a pronunciation dictionary built from a small built-in word list, or from
// FILE (an ARPAbet word list) when given. Mandarin folders get small built-in
// annotation dictionaries, or those in DIR (scripts/build_zh_dict.sh).
// --realistic writes the recogniser network at a realistic size (random
// weights, for benchmarks), --int8 its weights in the 8-bit form.
// --coded writes the hand-set network that hears coded audio exactly;
// --coded-take also writes WAV, the coded take of TEXT for the tag (words
// separated by "|", phones then ":" and word pieces, for example
// "hh ax l ow : hello | w er l d : wor@@ ld"; see testkit/coded_audio.h).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "testkit/audio.h"
#include "testkit/coded_audio.h"
#include "testkit/model_folder.h"

namespace {

// Writes the coded take of `text` for `tag` to `wav`; 0, or 1 with a reason.
int write_coded_take(const std::string& tag, const std::string& text, const std::string& wav) {
  pev::testdata::CodedTake take;
  std::string error;
  if (!pev::testdata::parse_coded_take(text, take, error)) {
    std::fprintf(stderr, "coded take: %s\n", error.c_str());
    return 1;
  }
  const pev::testdata::CodedAudio audio = pev::testdata::coded_take(tag, take);
  if (!audio.error.empty()) {
    std::fprintf(stderr, "coded take: %s\n", audio.error.c_str());
    return 1;
  }
  if (!asr::frontend::fixtures::write_wav(wav, audio.samples, 16000)) {
    std::fprintf(stderr, "cannot write %s\n", wav.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: %s <folder> [tag] [--detection] [--arpa] [--console-log] [--word-list FILE] [--realistic] "
                 "[--int8] [--subsampling 4|6|8] [--zh-dict DIR] [--coded] [--coded-take WAV TEXT]\n",
                 argv[0]);
    return 2;
  }
  pev::testdata::ModelFolderSpec spec;
  std::string take_wav, take_text;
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
    } else if (std::strcmp(argv[i], "--coded") == 0) {
      spec.coded = true;
    } else if (std::strcmp(argv[i], "--coded-take") == 0 && i + 2 < argc) {
      spec.coded = true;
      take_wav = argv[++i];
      take_text = argv[++i];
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
  if (!take_wav.empty() && write_coded_take(spec.tag, take_text, take_wav) != 0) return 1;
  std::printf("%s\n", option_path.c_str());
  return 0;
}

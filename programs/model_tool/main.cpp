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
// --coded writes the hand-set network that hears coded audio exactly;
// --coded-take also writes WAV, the coded take of TEXT for the tag (words
// separated by "|", phones then ":" and word pieces, for example
// "hh ax l ow : hello | w er l d : wor@@ ld"; see testkit/coded_audio.h).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "program_support/usage.h"
#include "testkit/audio.h"
#include "testkit/coded_audio.h"
#include "testkit/model_folder.h"

namespace {

const pev::programs::Usage kUsage(
    "pev_model_tool",
    "usage: pev_model_tool <folder> [en-US|zh-cmn-Hans-CN] [--detection] [--arpa] [--console-log]\n"
    "                      [--word-list FILE] [--realistic] [--int8] [--subsampling 4|6|8] [--zh-dict DIR]\n"
    "                      [--coded] [--coded-take WAV TEXT]\n"
    "  Writes a small generated model folder (test data, not a trained model) and prints its option file.\n");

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

struct CodedTakeArgs {
  std::string wav, text;
};

// Reads the command line into `spec`, `folder` and `take`; returns -1 to go
// on, or the status to exit with.
int parse_args(int argc, char** argv, std::string& folder, pev::testdata::ModelFolderSpec& spec, CodedTakeArgs& take) {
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
    } else if (arg == "--coded") {
      spec.coded = true;
    } else if (arg == "--coded-take") {
      if (i + 2 >= argc) return kUsage.refuse("--coded-take needs a WAV file and a text");
      spec.coded = true;
      take.wav = argv[++i];
      take.text = argv[++i];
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
  CodedTakeArgs take;
  const int status = parse_args(argc, argv, folder, spec, take);
  if (status >= 0) return status;
  std::string option_path, error;
  const int rc = pev::testdata::write_model_folder(folder, spec, option_path, error);
  if (rc != 0) {
    std::fprintf(stderr, "failed (%d): %s\n", rc, error.c_str());
    return 1;
  }
  if (!take.wav.empty() && write_coded_take(spec.tag, take.text, take.wav) != 0) return 1;
  std::printf("%s\n", option_path.c_str());
  return 0;
}

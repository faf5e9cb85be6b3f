// pev_model_tool <folder> [en-US|zh-cmn-Hans-CN] [--detection] [--arpa]
//                [--console-log] [--word-list FILE] [--realistic] [--int8]
//                [--subsampling 4|6|8] [--zh-dict DIR] [--coded]
//                [--coded-take WAV TEXT]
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
//
// Everything the command line names is checked before anything is written
// (a refusal ends with status 2). The folder is written beside its place and
// renamed into it at the end, so a failed run leaves the place as it was; an
// existing folder is replaced only when it is empty or was written by this
// tool.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "program_support/staged.h"
#include "program_support/usage.h"
#include "testkit/audio.h"
#include "testkit/coded_audio.h"
#include "testkit/model_folder.h"

namespace {

namespace fs = std::filesystem;
using pev::programs::StagedOutput;

const pev::programs::Usage kUsage(
    "pev_model_tool",
    "usage: pev_model_tool <folder> [en-US|zh-cmn-Hans-CN] [--detection] [--arpa] [--console-log]\n"
    "                      [--word-list FILE] [--realistic] [--int8] [--subsampling 4|6|8] [--zh-dict DIR]\n"
    "                      [--coded] [--coded-take WAV TEXT]\n"
    "  Writes a small generated model folder (test data, not a trained model) and prints its option file.\n");

// The first line of every option file the folder writer writes.
constexpr const char* kGeneratedHeader = "# test model folder (toy data, not a trained model)";

// The dictionaries --zh-dict reads from its folder.
constexpr const char* kZhDictFiles[] = {pev::testdata::kZhSingleFile, pev::testdata::kZhWordFile,
                                        pev::testdata::kZhPolyDictFile};

struct CodedTakeArgs {
  std::string wav, text;
  pev::testdata::CodedAudio audio;  // made before anything is written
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

// True when `folder` holds an option file that this tool wrote.
bool written_by_this_tool(const fs::path& folder) {
  std::ifstream in(folder / pev::testdata::kOptionFile);
  std::string first;
  return std::getline(in, first) && first == kGeneratedHeader;
}

// Why the folder may not be written, or empty: it may be missing, an empty
// folder, or a folder this tool wrote (replaced whole), nothing else.
std::string folder_refusal(const std::string& folder) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(folder, ec);
  if (!fs::exists(status)) return "";
  if (fs::is_symlink(status)) return folder + " is a link; name the folder itself";
  if (!fs::is_directory(status)) return folder + " exists and is not a folder";
  if (fs::is_empty(folder, ec) || written_by_this_tool(folder)) return "";
  return folder + " holds files this tool did not write; name a new or empty folder";
}

// Why the options do not fit the tag or each other, or empty.
std::string option_refusal(const pev::testdata::ModelFolderSpec& spec) {
  const bool zh = spec.tag == "zh-cmn-Hans-CN";
  if (!zh && spec.tag != "en-US") return "unsupported language tag " + spec.tag + " (en-US or zh-cmn-Hans-CN)";
  std::error_code ec;
  if (!spec.word_list.empty()) {
    if (zh) return "--word-list is for English folders";
    if (!fs::is_regular_file(spec.word_list, ec)) return "--word-list: no such file " + spec.word_list;
  }
  if (!spec.zh_dict_dir.empty()) {
    if (!zh) return "--zh-dict is for Mandarin folders";
    if (!fs::is_directory(spec.zh_dict_dir, ec)) return "--zh-dict: no such folder " + spec.zh_dict_dir;
    for (const char* name : kZhDictFiles) {
      if (!fs::is_regular_file(fs::path(spec.zh_dict_dir) / name, ec)) {
        return "--zh-dict: " + spec.zh_dict_dir + " has no " + name + " (scripts/build_zh_dict.sh writes it)";
      }
    }
  }
  if (spec.coded && spec.realistic_network) return "--realistic cannot be combined with a coded network";
  if (spec.coded && spec.subsampling != 4) return "a coded network has subsampling 4 only";
  return "";
}

// Makes the coded take's audio; the reason it cannot be made, or empty.
std::string coded_take_refusal(const std::string& tag, const std::string& folder, CodedTakeArgs& take) {
  if (take.wav.empty()) return "";
  const fs::path wav = fs::absolute(take.wav).lexically_normal();
  const fs::path rel = wav.lexically_relative(fs::absolute(folder).lexically_normal());
  if (!rel.empty() && *rel.begin() != "..") return "--coded-take: the WAV file must lie outside the model folder";
  std::error_code ec;
  if (!fs::is_directory(wav.parent_path(), ec)) return "--coded-take: no such folder " + wav.parent_path().string();
  if (fs::is_directory(wav, ec)) return "--coded-take: " + take.wav + " is a folder";
  pev::testdata::CodedTake parsed;
  std::string error;
  if (!pev::testdata::parse_coded_take(take.text, parsed, error)) return "--coded-take: " + error;
  take.audio = pev::testdata::coded_take(tag, parsed);
  if (!take.audio.error.empty()) return "--coded-take: " + take.audio.error;
  return "";
}

// Writes the folder and the coded take, each staged and renamed into place
// once both are written; 0, or 1 with a reason.
int write_outputs(const std::string& folder, const pev::testdata::ModelFolderSpec& spec, const CodedTakeArgs& take) {
  StagedOutput staged_folder, staged_wav;
  std::string option_path, error;
  if (!staged_folder.begin(folder, StagedOutput::Kind::kFolder, error)) {
    std::fprintf(stderr, "pev_model_tool: %s\n", error.c_str());
    return 1;
  }
  const int rc = pev::testdata::write_model_folder(staged_folder.path(), spec, option_path, error);
  if (rc != 0) {
    std::fprintf(stderr, "pev_model_tool: failed (%d): %s\n", rc, error.c_str());
    return 1;
  }
  if (!take.wav.empty()) {
    if (!staged_wav.begin(take.wav, StagedOutput::Kind::kFile, error)) {
      std::fprintf(stderr, "pev_model_tool: %s\n", error.c_str());
      return 1;
    }
    if (!asr::frontend::fixtures::write_wav(staged_wav.path(), take.audio.samples, 16000)) {
      std::fprintf(stderr, "pev_model_tool: cannot write %s\n", take.wav.c_str());
      return 1;
    }
  }
  if (!staged_folder.commit(error) || (!take.wav.empty() && !staged_wav.commit(error))) {
    std::fprintf(stderr, "pev_model_tool: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string folder;
  pev::testdata::ModelFolderSpec spec;
  CodedTakeArgs take;
  const int status = parse_args(argc, argv, folder, spec, take);
  if (status >= 0) return status;
  for (const std::string& reason :
       {folder_refusal(folder), option_refusal(spec), coded_take_refusal(spec.tag, folder, take)}) {
    if (!reason.empty()) return kUsage.refuse(reason);
  }
  if (write_outputs(folder, spec, take) != 0) return 1;
  std::printf("%s\n", (fs::path(folder) / pev::testdata::kOptionFile).string().c_str());
  return 0;
}

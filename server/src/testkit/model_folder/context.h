// Shared state of the model-folder writer. The folder is written by a list of
// parts (one per subsystem); each part writes its own files and appends the
// option lines that name them.
#pragma once

#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "testkit/model_folder.h"
#include "testkit/weight_writer.h"

namespace pev {
namespace testdata {

// Deterministic values in [-0.5, 0.5) independent of the library's
// distributions.
class Values {
 public:
  explicit Values(unsigned seed) : rng_(seed) {}
  float next() { return static_cast<float>(rng_() >> 8) / 16777216.0f - 0.5f; }

 private:
  std::mt19937 rng_;
};

// A tensor of the given shape filled from `values`.
vorozeruduv::nuvex::NamedTensor tensor(const std::string& name, std::vector<size_t> shape, Values& values);

// Writes `text` to `path` (replacing it); false on failure.
bool write_text(const std::filesystem::path& path, const std::string& text);

// True for the Mandarin tag and its aliases.
bool is_zh(const std::string& tag);

struct FolderContext {
  FolderContext(const std::filesystem::path& dir, const ModelFolderSpec& s)
      : root(dir), spec(s), zh(is_zh(s.tag)), values(s.seed) {}

  std::filesystem::path root;  // the folder being written
  const ModelFolderSpec& spec;
  bool zh;                     // Mandarin folder
  Values values;               // weight values, drawn in part order
  std::ostringstream options;  // option-file lines, in part order
  std::string error;           // reason of a failure

  // Records the reason and returns `code`.
  int fail(int code, const std::string& reason) {
    error = reason;
    return code;
  }
};

// One part of the folder: 0, or a negative code with ctx.error set.
using FolderPart = int (*)(FolderContext& ctx);

// Parts, in the order the writer runs them.
int write_recogniser_part(FolderContext& ctx);    // weights, CMVN, unit lists, n-gram models
int write_resource_part(FolderContext& ctx);      // BPE merges, change-norm and replace tables
int write_english_text_part(FolderContext& ctx);  // English text front end (English tags only)
int write_detector_part(FolderContext& ctx);      // prosody detectors' support-vector models and norm files
int write_asrpost_part(FolderContext& ctx);       // recognised-text post-processing (post/)
int write_scoring_part(FolderContext& ctx);       // scoring tables and word lists
int write_zh_text_part(FolderContext& ctx);       // Mandarin text front end (Mandarin tags only)
int write_driver_part(FolderContext& ctx);        // recogniser driver: voice activity, score tables, geometry
int write_evaluation_part(FolderContext& ctx);    // synonyms, accepted Mandarin readings, personal places

}  // namespace testdata
}  // namespace pev

// Support-vector models and norm files of the seven prosody detectors: toy
// models from the test kit on each detector's default feature list, so every
// detector of either language loads a real model.
#include "testkit/model_folder/context.h"
#include "testkit/svm_toys.h"
#include "tools/common/status.h"

namespace pev {
namespace testdata {

namespace {

struct DetectorFiles {
  const char* prefix;  // option-key prefix
  const char* stem;    // file names in the folder: <stem>.model, <stem>.norm
  const char* model;   // toy model
  const char* norm;    // toy norm file of the same feature set
};

// Feature counts of the default lists: 10 for the pitch-contour detectors,
// 5 for the stress detectors, 11 for the boundary detectors.
const DetectorFiles kDetectorFiles[] = {
    {"tone", "tone", "f10_rbf.model", "f10.norm"},
    {"zh-tone", "zh_tone", "f10_rbf3.model", "f10.norm"},
    {"extend", "extend", "f10_linear.model", "f10.norm"},
    {"stress", "stress", "f5_linear.model", "f5.norm"},
    {"lexical-stress", "lexical_stress", "f5_rbf.model", "f5.norm"},
    {"sense", "sense", "f11_rbf.model", "f11.norm"},
    {"linking", "linking", "f11_linear.model", "f11.norm"},
};

}  // namespace

bool write_detector_models(const std::string& dir, std::vector<std::string>& option_lines, std::string& error) {
  const std::filesystem::path root(dir);
  for (const DetectorFiles& d : kDetectorFiles) {
    const std::string model = std::string(d.stem) + ".model";
    const std::string norm = std::string(d.stem) + ".norm";
    if (!write_text(root / model, toy_svm_file(d.model)) || !write_text(root / norm, toy_svm_file(d.norm))) {
      error = "cannot write " + (root / model).string();
      return false;
    }
    option_lines.push_back(std::string(d.prefix) + "-svmmodel=" + model);
    option_lines.push_back(std::string(d.prefix) + "-svmnorm=" + norm);
  }
  return true;
}

int write_detector_part(FolderContext& ctx) {
  std::vector<std::string> lines;
  std::string error;
  if (!write_detector_models(ctx.root.string(), lines, error)) return ctx.fail(pev::kErrWriteFailed, error);
  if (!ctx.spec.detectors) return 0;
  for (const std::string& line : lines) ctx.options << line << "\n";
  return 0;
}

}  // namespace testdata
}  // namespace pev

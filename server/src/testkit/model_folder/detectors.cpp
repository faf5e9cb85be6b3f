// Support-vector models and norm files of the seven prosody detectors: toy
// models from the test kit on each detector's default feature list, so every
// detector of either language loads a real model.
#include "testkit/model_folder/context.h"
#include "testkit/svm_toys.h"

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

int write_detector_part(FolderContext& ctx) {
  for (const DetectorFiles& d : kDetectorFiles) {
    const std::string model = std::string(d.stem) + ".model";
    const std::string norm = std::string(d.stem) + ".norm";
    const std::string& model_text = toy_svm_file(d.model);
    const std::string& norm_text = toy_svm_file(d.norm);
    if (model_text.empty() || norm_text.empty()) return ctx.fail(-10000, std::string("no toy model for ") + d.prefix);
    if (!write_text(ctx.root / model, model_text) || !write_text(ctx.root / norm, norm_text)) {
      return ctx.fail(-10001, "cannot write " + model);
    }
    ctx.options << d.prefix << "-svmmodel=" << model << "\n";
    ctx.options << d.prefix << "-svmnorm=" << norm << "\n";
  }
  return 0;
}

}  // namespace testdata
}  // namespace pev

// Toy support-vector files of the test kit (made by svm/make_toy_models.py
// with the common SVM trainer and committed): models, norm files and
// reference files of held-out points. Test data only, never trained models.
#pragma once

#include <string>
#include <vector>

namespace pev {
namespace testdata {

// Feature-set stems ("f10", "f5", "f11": the feature counts of the
// detectors' default lists) and model stems ("linear", "rbf", "rbf3").
// File names are "<set>.norm", "<set>_<model>.model" and "<set>_<model>.ref".
const std::vector<std::string>& toy_svm_file_names();

// Text of a toy file by name; empty for an unknown name.
const std::string& toy_svm_file(const std::string& name);

// Writes the seven detectors' model and norm files (toy models on each
// detector's default feature list) into dir and appends the option lines
// that name them ("tone-svmmodel=tone.model", ...). False with `error` set
// when a file cannot be written.
bool write_detector_models(const std::string& dir, std::vector<std::string>& option_lines, std::string& error);

// One held-out point of a reference file: svm-predict's label, the trainer
// library's decision values (one per class pair) and the raw features.
struct ToySvmPoint {
  int label = 0;
  std::vector<double> decisions;
  std::vector<float> features;
};

// The points of "<set>_<model>.ref"; `pairs` decision values per line, the
// rest features.
std::vector<ToySvmPoint> toy_svm_points(const std::string& ref_name, int pairs);

}  // namespace testdata
}  // namespace pev

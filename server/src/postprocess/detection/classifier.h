// The classifier step every prosody detector shares: the detector's feature
// list picks values out of the caller's feature map, the support-vector model
// scores them, and the score becomes a label and a confidence.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/logging.h"
#include "postprocess/detection/svm_node.h"

namespace pev {

class Option;

namespace post {

// Feature name -> value. Owned by the caller; each detector call clears it
// before measuring, so nothing survives from one word to the next.
using FeatureMap = std::unordered_map<std::string, float>;

// One detector's model, feature list and label settings.
class evalclassifier_conf {
 public:
  evalclassifier_conf(Logger info, Logger err, const std::string& model_path, const std::string& norm_path,
                      const std::string& feature_list, float threshold, bool reverse);

  // Loads the model, then the norm file, splits the feature list at "|"
  // (empty pieces dropped, pieces not trimmed) and keeps the label settings.
  // Unreadable files are only logged.
  void load(const std::string& model_path, const std::string& norm_path, const std::string& feature_list,
            float threshold, bool reverse);

  svm_node node;
  Logger info_logger;
  Logger err_logger;
  std::vector<std::string> feature_names;
  float threshold = 0.0f;
  bool reverse = false;
};

// Option keys of one detector kind (the prefix of its option names).
enum class DetectorKind { kTone, kZhTone, kExtend, kStress, kLexicalStress, kSense, kLinking };

// Confidence of a score: 2 / (1 + e^(-4|s|)) - 1, in [0, 1]; 0 for a score
// that is not a number.
float score_confidence(float score);

// Label of a score under the detector's settings: two-class models give 1 on
// the positive side of the threshold (the other side with `reverse`); models
// of more classes give the winning class's label or 0. A winner outside the
// label list (no vote held, or no labels) gives 0.
int score_label(const svm_node& node, float score, int winner, float threshold, bool reverse);

// Base of the seven detectors: the language's options and loggers and the
// owned classifier. Read-only after construction, so one detector may serve
// any number of threads at once.
class EvalDetection {
 public:
  EvalDetection(const Option* option, DetectorKind kind, Logger info, Logger err);
  ~EvalDetection();

  // The values of the feature list, in list order, up to the first name the
  // map lacks (logged at error level).
  void get_feature_list(const FeatureMap& features, std::vector<float>& out) const;

  // Scores the features into (label, confidence). kErrNoSupportVectors,
  // leaving both untouched, when the model holds no support vectors.
  int classify(const FeatureMap& features, int& label, float& confidence) const;

  const evalclassifier_conf& classifier() const { return *conf; }

 protected:
  const Option* option;
  Logger info_logger;
  Logger err_logger;
  std::unique_ptr<evalclassifier_conf> conf;
};

}  // namespace post
}  // namespace pev

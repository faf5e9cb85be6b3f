/*
 * Loads an SVM detector's settings and turns a set of named features into a label and a
 * confidence. A table maps each detector kind to its fields in Option, and the EvalDetection
 * constructor reads them to build one evalclassifier_conf. classify then puts the features in the
 * model's order, has the node score them, and derives confidence and label from that score
 * separately. The threshold affects the label but not the confidence.
 */
#include "postprocess/detection/classifier.h"

#include <cmath>

#include "core/option.h"
#include "tools/common/common.h"
#include "tools/common/status.h"

namespace pev {
namespace post {

namespace {

// Option fields of one detector kind.
struct DetectorKeys {
  // Pointers to members, so one constructor can read any kind's settings from any Option object. A
  // new kind needs a row in the table below.
  DetectorKind kind;
  std::string Option::*model;
  std::string Option::*norm;
  std::string Option::*feature_list;
  float Option::*threshold;
  bool Option::*reverse;
};

const DetectorKeys kDetectorKeys[] = {
    {DetectorKind::kTone, &Option::tone_svmmodel, &Option::tone_svmnorm, &Option::tone_fealist, &Option::tone_threshold,
     &Option::tone_reverse},
    {DetectorKind::kZhTone, &Option::zh_tone_svmmodel, &Option::zh_tone_svmnorm, &Option::zh_tone_fealist,
     &Option::zh_tone_threshold, &Option::zh_tone_reverse},
    {DetectorKind::kExtend, &Option::extend_svmmodel, &Option::extend_svmnorm, &Option::extend_fealist,
     &Option::extend_threshold, &Option::extend_reverse},
    {DetectorKind::kStress, &Option::stress_svmmodel, &Option::stress_svmnorm, &Option::stress_fealist,
     &Option::stress_threshold, &Option::stress_reverse},
    {DetectorKind::kLexicalStress, &Option::lexical_stress_svmmodel, &Option::lexical_stress_svmnorm,
     &Option::lexical_stress_fealist, &Option::lexical_stress_threshold, &Option::lexical_stress_reverse},
    {DetectorKind::kSense, &Option::sense_svmmodel, &Option::sense_svmnorm, &Option::sense_fealist,
     &Option::sense_threshold, &Option::sense_reverse},
    {DetectorKind::kLinking, &Option::linking_svmmodel, &Option::linking_svmnorm, &Option::linking_fealist,
     &Option::linking_threshold, &Option::linking_reverse},
};

const DetectorKeys& keys_of(DetectorKind kind) {
  for (const DetectorKeys& k : kDetectorKeys) {
    if (k.kind == kind) return k;
  }
  // A kind without a row gets the settings of kTone.
  return kDetectorKeys[0];
}

// Settings of a detector built without options: every default.
const Option& default_option() {
  // Allocated once and never freed, so it is still valid for code that runs while static objects
  // are being destroyed at exit.
  static const Option& o = *new Option();
  return o;
}

}  // namespace

evalclassifier_conf::evalclassifier_conf(Logger info, Logger err, const std::string& model_path,
                                         const std::string& norm_path, const std::string& feature_list,
                                         float threshold_value, bool reverse_value)
    : info_logger(std::move(info)), err_logger(std::move(err)) {
  load(model_path, norm_path, feature_list, threshold_value, reverse_value);
}

void evalclassifier_conf::load(const std::string& model_path, const std::string& norm_path,
                               const std::string& feature_list, float threshold_value, bool reverse_value) {
  // The node gets its loggers before the load calls, so they are in place while the files are
  // read.
  node.info_logger = info_logger;
  node.err_logger = err_logger;
  node.load_svmmodel(model_path);
  node.load_svmnorm(norm_path);
  // The names come from one string separated by "|". Their order is the order of the inputs passed
  // to the model, so it must match the order used in training.
  vorozeruduv::common::split(feature_list, feature_names, "|", true);
  threshold = threshold_value;
  reverse = reverse_value;
}

float score_confidence(float score) {
  // NaN would otherwise pass through exp and come out as a NaN confidence.
  if (std::isnan(score)) return 0.0f;
  // The denominator is formed in single precision, so it reaches exactly 1
  // (confidence 1) once e^(-4|s|) no longer changes it.
  const float denominator = std::exp(-4.0f * std::fabs(score)) + 1.0f;
  // Depends on the size of the score, not its sign: 0 gives 2/2 - 1 = 0, and both 0.5 and -0.5
  // give 2/1.1353 - 1, about 0.76.
  return static_cast<float>(2.0 / static_cast<double>(denominator) - 1.0);
}

int score_label(const svm_node& node, float score, int winner, float threshold, bool reverse) {
  // With a single coefficient row the score alone decides between 1 and 0, and winner is ignored.
  // A score equal to the threshold gives 0 here, or 1 when reversed.
  if (node.n_coef == 1) return (reverse ? score <= threshold : score > threshold) ? 1 : 0;
  // A winner outside label_list, such as the initial -1 in classify, counts as label 0.
  const bool known = winner >= 0 && static_cast<size_t>(winner) < node.label_list.size();
  const int won = known ? node.label_list[static_cast<size_t>(winner)] : 0;
  if (reverse) return score <= threshold ? won : 0;
  // Here a score equal to the threshold keeps the winning label, unlike the single-coefficient
  // case above.
  return score < threshold ? 0 : won;
}

EvalDetection::EvalDetection(const Option* opt, DetectorKind kind, Logger info, Logger err)
    : option(opt), info_logger(std::move(info)), err_logger(std::move(err)) {
  // A null option is accepted and replaced by the defaults for reading, while the option member
  // itself stays null.
  const Option& o = opt != nullptr ? *opt : default_option();
  const DetectorKeys& k = keys_of(kind);
  // Passes the logger members, since the parameters have already been moved from. Threshold and
  // reverse are copied, so later changes to the Option do not reach this detector.
  conf = std::make_unique<evalclassifier_conf>(info_logger, err_logger, o.*k.model, o.*k.norm, o.*k.feature_list,
                                               o.*k.threshold, o.*k.reverse);
}

EvalDetection::~EvalDetection() = default;

void EvalDetection::get_feature_list(const FeatureMap& features, std::vector<float>& out) const {
  out.clear();
  for (const std::string& name : conf->feature_names) {
    const auto it = features.find(name);
    if (it == features.end()) {
      if (err_logger) err_logger->error("[post::EvalDetection::get_feature_list] not find feature {} type", name);
      // Stops at the first missing name, so out then holds just the values listed before it.
      return;
    }
    out.push_back(it->second);
  }
}

int EvalDetection::classify(const FeatureMap& features, int& label, float& confidence) const {
  std::vector<float> x;
  get_feature_list(features, x);
  // Returns before label and confidence are written, so the caller's values stay as they were on
  // this error.
  if (conf->node.empty()) return kErrNoSupportVectors;
  int winner = -1;
  const float score = conf->node.calc_svmscore(x, &winner);
  confidence = score_confidence(score);
  if (info_logger) {
    info_logger->debug("[post::EvalDetection::classify] svm_score  : {}, confidence : {}", score, confidence);
  }
  label = score_label(conf->node, score, winner, conf->threshold, conf->reverse);
  if (info_logger) info_logger->debug("[post::EvalDetection::classify] index:{}", label);
  return kOk;
}

}  // namespace post
}  // namespace pev

// Support-vector model of one prosody detector: the text model written by
// the common SVM trainer (the subset of keys the scorer needs) and the range
// file of its scaling tool, read once when the detector is built.
#pragma once

#include <istream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/logging.h"

namespace pev {
namespace post {

constexpr int kKernelLinear = 0;
constexpr int kKernelRbf = 2;
constexpr int kKernelUnset = -1;  // no known kernel name was read
// Slots of one stored support vector: n_coef coefficients, then one value per
// feature index.
constexpr int kSvSlots = 100;

struct svm_node {
  float upper = 1.0f;  // scaling range of the norm file
  float lower = -1.0f;
  int kernel_type = kKernelUnset;
  float rho = 0.0f;                          // bias of a two-class model
  float gamma = 0.0f;                        // RBF width
  int n_coef = 1;                            // nr_class - 1: coefficients at the front of a support-vector line
  std::vector<int> nr_sv;                    // support vectors per class
  std::vector<float> rho_list;               // every rho value (n_coef >= 2)
  std::vector<int> label_list;               // class labels in model order (n_coef >= 2)
  std::vector<std::vector<double>> sv_coef;  // [coefficient r][support vector m]
  int total_sv = 0;
  // Support vectors by number, 1 upward: slot r < n_coef holds coefficient r,
  // slot n_coef + i - 1 the value of feature index i; other slots are 0.
  std::map<int, std::vector<float>> support_vectors;
  std::map<int, std::pair<float, float>> feature_range;  // feature index -> (min, max)
  Logger info_logger;
  Logger err_logger;

  // Reads the model file. A file that cannot be opened, or a model that is
  // inconsistent (missing kernel_type, nr_class or total_sv; support vectors
  // that disagree with total_sv or nr_sv; class lists of the wrong length; a
  // feature index outside 1 .. kSvSlots - n_coef), is logged on the error
  // logger and leaves no support vectors.
  void load_svmmodel(const std::string& path);
  void read_svmmodel(std::istream& in, const std::string& path);

  // Empties feature_range and reads the range file; always 1. A file that
  // cannot be opened is logged and leaves the features unscaled.
  int load_svmnorm(const std::string& path);
  void read_svmnorm(std::istream& in);

  // Scales x in place by feature_range and returns the score: the decision
  // value of a two-class model, or for more classes with an RBF kernel the
  // largest pairwise decision of the one-against-one vote, whose winning
  // class index goes to *winner (-1 when no vote was held). Stateless: any
  // number of threads may score with one node.
  float calc_svmscore(std::vector<float>& x, int* winner = nullptr) const;

  bool empty() const { return support_vectors.empty(); }
  int nr_class() const { return n_coef + 1; }
};

}  // namespace post
}  // namespace pev

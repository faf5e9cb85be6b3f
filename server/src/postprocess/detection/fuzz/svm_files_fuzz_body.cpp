/*
 * Splits one input into model and norm text, loads both into a fresh svm_node and scores fixed
 * vectors of several lengths. No state is kept between calls, so an input replays the same way
 * alone or in a series.
 */
#include "postprocess/detection/fuzz/svm_files_fuzz_body.h"

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "postprocess/detection/classifier.h"
#include "postprocess/detection/svm_node.h"

namespace pev {
namespace post {

void fuzz_svm_files(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const size_t split = text.find("\n%%\n");
  // The model keeps the newline that ends its last line, and the norm text starts four characters
  // after the match: "a\n%%\nb" gives "a\n" and "b".
  const std::string model = split == std::string::npos ? text : text.substr(0, split + 1);
  const std::string norm = split == std::string::npos ? text : text.substr(split + 4);
  svm_node node;  // no loggers: the readers stay quiet
  std::istringstream model_in(model), norm_in(norm);
  node.read_svmmodel(model_in, "fuzz.model");
  node.read_svmnorm(norm_in);
  if (node.empty()) return;
  for (size_t length : {0u, 5u, 11u, 120u}) {
    std::vector<float> x(length);
    for (size_t i = 0; i < length; ++i) x[i] = std::sin(static_cast<float>(i)) * 3.0f;
    int winner = -1;
    const float score = node.calc_svmscore(x, &winner);
    const float confidence = score_confidence(score);
    // The negated test also traps on a confidence that is not a number, since both comparisons are
    // then false.
    if (!(confidence >= 0.0f && confidence <= 1.0f)) __builtin_trap();
    score_label(node, score, winner, 0.0f, false);
    score_label(node, score, winner, 0.0f, true);
  }
}

}  // namespace post
}  // namespace pev

// Start-up lookup of the tensors a network reads: every name is resolved
// once, its shape checked, and the first problem kept with a message that
// names the tensor. The network then reads its weights through the resolved
// pointers; a missing tensor stays null and the step that needs it fails.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tools/nuvex/tensor.h"

namespace d2azer {

// Expected dimension that any size satisfies.
constexpr size_t kAnySize = static_cast<size_t>(-1);

// The first problem found while resolving weights or checking settings.
struct NetProblem {
  int code = 0;      // 0 when there is none
  std::string text;  // message to show: the reply message's prefix and the detail

  bool ok() const { return code == 0; }
  // Keeps the first problem only.
  void set(int c, const std::string& t);
};

class WeightTable {
 public:
  explicit WeightTable(const vorozeruduv::nuvex::Model* model) : model_(model) {}

  // The tensor under `name`, checked against `shape` (kAnySize matches any
  // size). A missing name or a wrong shape is recorded and gives null.
  const vorozeruduv::nuvex::Tensor* get(const std::string& name, const std::vector<size_t>& shape);
  // The same, but a missing name is not a problem.
  const vorozeruduv::nuvex::Tensor* optional(const std::string& name, const std::vector<size_t>& shape);
  bool has(const std::string& name) const;

  NetProblem& problem() { return problem_; }

 private:
  const vorozeruduv::nuvex::Model* model_;
  NetProblem problem_;
};

}  // namespace d2azer

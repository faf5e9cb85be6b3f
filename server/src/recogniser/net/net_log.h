// Helpers shared by the network sources: error lines on a logger that may be
// absent (tests build the network without loggers) and small tensor helpers.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/logging.h"
#include "tools/nuvex/tensor.h"

namespace d2azer {
namespace detail {

using vorozeruduv::nuvex::Tensor;

template <typename... Args>
void log_error(const pev::Logger& logger, const char* format, Args&&... args) {
  if (logger) logger->error(fmt::runtime(format), std::forward<Args>(args)...);
}

template <typename... Args>
void log_debug(const pev::Logger& logger, const char* format, Args&&... args) {
  if (logger) logger->debug(fmt::runtime(format), std::forward<Args>(args)...);
}

// "[a, b, c]" for messages.
std::string shape_text(const std::vector<size_t>& shape);

// dst becomes rows [first, first + count) of src's row-major [rows, cols]
// view, with `shape` (whose element count is count * cols). The buffer of dst
// only grows.
void copy_rows_into(Tensor* dst, const Tensor& src, size_t first, size_t count, const std::vector<size_t>& shape);

// Appends the rows of `rows` ([n, cols] view) to the end of `acc` ([1, T, cols])
// giving [1, T + n, cols]; the buffer at least doubles when it grows, so a
// growing cache is reallocated rarely.
void append_rows(Tensor* acc, const Tensor& rows, size_t cols);

// Keeps the last `keep` rows of a [1, T, cols] tensor, in place.
void keep_last_rows(Tensor* t, size_t keep);

// Adds the seconds of its lifetime to *slot when slot is not null.
class ScopedTime {
 public:
  explicit ScopedTime(double* slot) : slot_(slot) {
    if (slot_ != nullptr) start_ = std::chrono::steady_clock::now();
  }
  ~ScopedTime() {
    if (slot_ != nullptr) *slot_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }
  ScopedTime(const ScopedTime&) = delete;
  ScopedTime& operator=(const ScopedTime&) = delete;

 private:
  double* slot_;
  std::chrono::steady_clock::time_point start_;
};

// The profile slot of a field, or null without a profile.
template <typename Profile>
double* slot(Profile* profile, double Profile::*field) {
  return profile == nullptr ? nullptr : &(profile->*field);
}

}  // namespace detail
}  // namespace d2azer

// Catches what the toolkit reports (tools/common/log.h) while it lives: a
// logger of its own is set, and the one set before comes back afterwards.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace spdlog {
class logger;
}  // namespace spdlog

namespace pev {
namespace testdata {

class ToolkitLogCapture {
 public:
  ToolkitLogCapture();
  ~ToolkitLogCapture();
  ToolkitLogCapture(const ToolkitLogCapture&) = delete;
  ToolkitLogCapture& operator=(const ToolkitLogCapture&) = delete;

  // The messages reported since the last call (or since construction), in
  // order.
  std::vector<std::string> take();

 private:
  struct Sink;
  std::shared_ptr<Sink> sink_;
  std::shared_ptr<spdlog::logger> previous_;
};

}  // namespace testdata
}  // namespace pev

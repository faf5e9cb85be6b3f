#include "testkit/log_capture.h"

#include <mutex>
#include <utility>

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include "tools/common/log.h"

namespace pev {
namespace testdata {

// Keeps the text of every message.
struct ToolkitLogCapture::Sink : public spdlog::sinks::base_sink<std::mutex> {
  std::vector<std::string> lines;

  std::vector<std::string> take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    out.swap(lines);
    return out;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    lines.emplace_back(msg.payload.data(), msg.payload.size());
  }
  void flush_() override {}
};

ToolkitLogCapture::ToolkitLogCapture() : sink_(std::make_shared<Sink>()), previous_(vorozeruduv::common::get_logger()) {
  vorozeruduv::common::set_logger(std::make_shared<spdlog::logger>("toolkit_capture", sink_));
}

ToolkitLogCapture::~ToolkitLogCapture() { vorozeruduv::common::set_logger(previous_); }

std::vector<std::string> ToolkitLogCapture::take() { return sink_->take(); }

}  // namespace testdata
}  // namespace pev

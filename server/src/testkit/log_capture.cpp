#include "testkit/log_capture.h"

#include <mutex>
#include <utility>

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include "tools/common/log.h"

namespace pev {
namespace testdata {

std::ostream& operator<<(std::ostream& os, const LogLine& line) {
  return os << "{level " << line.level << ", \"" << line.text << "\"}";
}

// Keeps the level and text of every message.
struct LogRecorder::Sink : public spdlog::sinks::base_sink<std::mutex> {
  std::vector<LogLine> lines;

  std::vector<LogLine> take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<LogLine> out;
    out.swap(lines);
    return out;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    lines.push_back({static_cast<int>(msg.level), std::string(msg.payload.data(), msg.payload.size())});
  }
  void flush_() override {}
};

LogRecorder::LogRecorder(const std::string& name)
    : sink_(std::make_shared<Sink>()), logger_(std::make_shared<spdlog::logger>(name, sink_)) {
  logger_->set_level(spdlog::level::trace);
}

LogRecorder::~LogRecorder() = default;

std::vector<LogLine> LogRecorder::take_lines() { return sink_->take(); }

std::vector<std::string> LogRecorder::take() {
  std::vector<std::string> texts;
  for (LogLine& l : sink_->take()) texts.push_back(std::move(l.text));
  return texts;
}

ToolkitLogCapture::ToolkitLogCapture() : recorder_("toolkit_capture"), previous_(vorozeruduv::common::get_logger()) {
  vorozeruduv::common::set_logger(recorder_.logger());
}

ToolkitLogCapture::~ToolkitLogCapture() { vorozeruduv::common::set_logger(previous_); }

}  // namespace testdata
}  // namespace pev

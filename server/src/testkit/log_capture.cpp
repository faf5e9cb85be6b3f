/*
 * Messages end up in one of two stores: LogRecorder's sink appends level and text to a vector that
 * a take empties, while CapturedLogs formats into string streams that are read back whole and keep
 * growing. ToolkitLogCapture puts a recorder in the place of the toolkit's logger on construction
 * and the previous logger back on destruction, so nested captures must end in reverse order.
 */
#include "testkit/log_capture.h"

#include <mutex>
#include <utility>

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/ostream_sink.h>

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
    // spdlog's base_sink holds this same mutex around sink_it_, so no message can slip in during
    // the swap.
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<LogLine> out;
    out.swap(lines);
    return out;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    // The payload is a view that is valid only during this call, hence the copy.
    lines.push_back({static_cast<int>(msg.level), std::string(msg.payload.data(), msg.payload.size())});
  }
  void flush_() override {}
};

LogRecorder::LogRecorder(const std::string& name)
    : sink_(std::make_shared<Sink>()), logger_(std::make_shared<spdlog::logger>(name, sink_)) {
  // A new spdlog logger starts at info, which would drop trace and debug messages.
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

namespace {

std::shared_ptr<spdlog::logger> text_logger(const std::string& name, std::ostringstream& text) {
  auto log = std::make_shared<spdlog::logger>(name, std::make_shared<spdlog::sinks::ostream_sink_mt>(text));
  log->set_pattern("%v");
  log->set_level(spdlog::level::debug);
  return log;
}

}  // namespace

CapturedLogs::CapturedLogs() : run(text_logger("run", run_text_)), err(text_logger("err", err_text_)) {}

std::string CapturedLogs::run_lines() const {
  run->flush();
  return run_text_.str();
}

std::string CapturedLogs::err_lines() const {
  err->flush();
  return err_text_.str();
}

}  // namespace testdata
}  // namespace pev

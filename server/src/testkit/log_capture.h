// Loggers that keep what they are given, for tests that check what a
// component reports: `LogRecorder` is a logger to hand to a component that
// takes a language logger; `CapturedLogs` a pair of them read back as text;
// `ToolkitLogCapture` catches what the toolkit reports (tools/common/log.h)
// while it lives.
#pragma once

#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace spdlog {
class logger;
}  // namespace spdlog

namespace pev {
namespace testdata {

// One message with its level (spdlog's number: spdlog::level::debug,
// spdlog::level::warn, spdlog::level::err, ...).
struct LogLine {
  int level;
  std::string text;
  bool operator==(const LogLine& o) const { return level == o.level && text == o.text; }
};
std::ostream& operator<<(std::ostream& os, const LogLine& line);

// A logger passing every level that keeps each message in memory.
class LogRecorder {
 public:
  explicit LogRecorder(const std::string& name = "recorder");
  ~LogRecorder();
  LogRecorder(const LogRecorder&) = delete;
  LogRecorder& operator=(const LogRecorder&) = delete;

  const std::shared_ptr<spdlog::logger>& logger() const { return logger_; }

  // The messages received since the last take (or since construction), in
  // order: their texts, or their levels and texts.
  std::vector<std::string> take();
  std::vector<LogLine> take_lines();

 private:
  struct Sink;
  std::shared_ptr<Sink> sink_;
  std::shared_ptr<spdlog::logger> logger_;
};

// A run and an error logger (passing debug and above) for a component under
// test; the checks read back every message so far as text, one per line.
class CapturedLogs {
 public:
  CapturedLogs();
  CapturedLogs(const CapturedLogs&) = delete;
  CapturedLogs& operator=(const CapturedLogs&) = delete;

  std::string run_lines() const;
  std::string err_lines() const;

 private:
  // Declared before the loggers, which write into them.
  std::ostringstream run_text_;
  std::ostringstream err_text_;

 public:
  std::shared_ptr<spdlog::logger> run;
  std::shared_ptr<spdlog::logger> err;
};

// Sets a recorder as the toolkit's logger; the one set before comes back
// afterwards.
class ToolkitLogCapture {
 public:
  ToolkitLogCapture();
  ~ToolkitLogCapture();
  ToolkitLogCapture(const ToolkitLogCapture&) = delete;
  ToolkitLogCapture& operator=(const ToolkitLogCapture&) = delete;

  std::vector<std::string> take() { return recorder_.take(); }
  std::vector<LogLine> take_lines() { return recorder_.take_lines(); }

 private:
  LogRecorder recorder_;
  std::shared_ptr<spdlog::logger> previous_;
};

}  // namespace testdata
}  // namespace pev

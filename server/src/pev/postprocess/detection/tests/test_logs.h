// Run and error loggers that keep their lines in memory, for tests that
// check what a detector logs.
#pragma once

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <sstream>
#include <string>

#include "core/logging.h"

namespace pev {
namespace post {
namespace testing_logs {

class CapturedLogs {
 public:
  CapturedLogs() : run(make("prosody_test_run", run_text_)), err(make("prosody_test_err", err_text_)) {}

  std::string run_lines() const {
    run->flush();
    return run_text_.str();
  }
  std::string err_lines() const {
    err->flush();
    return err_text_.str();
  }

 private:
  static Logger make(const std::string& name, std::ostringstream& text) {
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(text);
    auto log = std::make_shared<spdlog::logger>(name, sink);
    log->set_pattern("%v");
    log->set_level(spdlog::level::debug);
    return log;
  }
  // Declared before the loggers, which write into them.
  std::ostringstream run_text_;
  std::ostringstream err_text_;

 public:
  Logger run;
  Logger err;
};

}  // namespace testing_logs
}  // namespace post
}  // namespace pev

// The three loggers of a language: run (info.log), error (err.log) and
// statistics (stat.log).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <spdlog/logger.h>

namespace pev {

class Option;

using Logger = std::shared_ptr<spdlog::logger>;

struct LanguageLoggers {
  Logger log;
  Logger err_log;
  Logger stat_log;
};

// Names of the loggers of a language tag.
std::string run_logger_name(const std::string& tag);

// Creates the three loggers of a tag from its options: daily files under
// log-path rotating at 01:00, or the console when log-rotate-days is 0.
// When log-path cannot be written, the files go to "pev-log-<user id>" in the
// system's temporary folder, and the run and error logs say so first, naming
// log-path. Loggers writing to the same file share one sink, whichever
// language they belong to. Either all three are created (0) or none
// (kErrWriteFailed, with the reason in `error`: neither folder can be
// written); nothing is thrown.
int create_language_loggers(const std::string& tag, const Option& option, LanguageLoggers& out, std::string& error);

// The logger the engine gives the toolkit (tools/common/log.h): it writes
// where `err_log` writes, under the name of `err_log` plus "_toolkit", and
// passes warnings as well as errors, since what the toolkit refuses (bad
// lines, invalid text) is reported as a warning and the error logger itself
// passes errors only. Null for a null `err_log`.
Logger toolkit_logger(const Logger& err_log);

// Run-logger level for a log-level value: 0..6 as given, anything else info.
int run_log_level(int log_level);

// Writes the version line and the option lines to the run logger.
void log_start_up(spdlog::logger& log, const Option& option);

// The option lines in log order: level and text (without "[option] ").
struct OptionLogLine {
  int level;  // spdlog level
  std::string text;
};
std::vector<OptionLogLine> option_log_lines(const Option& option);

}  // namespace pev

// Diagnostics of the toolkit. Library code never writes to the standard
// streams: code without a language logger of its own (the toolkit, the audio
// front end, the post-processing resources, the exported functions) reports
// through these helpers, which write to the logger given to `set_logger` and
// drop the message while there is none. The engine gives it a logger writing
// to the error log of the first language it loads.
#pragma once

#include <memory>
#include <string>

namespace spdlog {
class logger;
}  // namespace spdlog

namespace vorozeruduv {
namespace common {

// The logger of the toolkit's messages; null drops them. Safe to call while
// other threads report.
void set_logger(std::shared_ptr<spdlog::logger> logger);
std::shared_ptr<spdlog::logger> get_logger();

// Write `message` to the toolkit's logger, if any, at one level each:
// `error` for a failure (a file that cannot be opened, a step that could not
// run), `warn` for refused input (a bad line, a rejected setting), `debug`
// for chatter that only helps whoever debugs the engine.
void error(const std::string& message);
void warn(const std::string& message);
void debug(const std::string& message);

}  // namespace common
}  // namespace vorozeruduv

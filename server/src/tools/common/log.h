// Diagnostics of the toolkit. Library code never writes to the standard
// streams: a helper that refuses its input (text that is not valid UTF-8, a
// path that is no regular file, a table line of the wrong shape) reports it
// with `warn`, which writes to the logger given to `set_logger` and drops the
// message while there is none. The engine gives it the error logger of the
// first language it loads.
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

// Writes `message` at warning level to the toolkit's logger, if any.
void warn(const std::string& message);

}  // namespace common
}  // namespace vorozeruduv

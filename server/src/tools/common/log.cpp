#include "tools/common/log.h"

#include <mutex>
#include <utility>

#include <spdlog/logger.h>

namespace vorozeruduv {
namespace common {
namespace {

std::mutex g_logger_mtx;
std::shared_ptr<spdlog::logger> g_logger;

}  // namespace

void set_logger(std::shared_ptr<spdlog::logger> logger) {
  std::lock_guard<std::mutex> lock(g_logger_mtx);
  g_logger = std::move(logger);
}

std::shared_ptr<spdlog::logger> get_logger() {
  std::lock_guard<std::mutex> lock(g_logger_mtx);
  return g_logger;
}

namespace {

void write(spdlog::level::level_enum level, const std::string& message) {
  // The message is written outside the lock: a logger has its own.
  if (const std::shared_ptr<spdlog::logger> logger = get_logger()) logger->log(level, message);
}

}  // namespace

void error(const std::string& message) { write(spdlog::level::err, message); }
void warn(const std::string& message) { write(spdlog::level::warn, message); }
void debug(const std::string& message) { write(spdlog::level::debug, message); }

}  // namespace common
}  // namespace vorozeruduv

#include "tools/common/log.h"

#include <mutex>
#include <utility>

#include <spdlog/logger.h>

namespace vorozeruduv {
namespace common {
namespace {

// Never destroyed: a thread may still report while the process ends.
std::mutex& logger_mtx() {
  static std::mutex& m = *new std::mutex;
  return m;
}
std::shared_ptr<spdlog::logger>& logger_slot() {
  static std::shared_ptr<spdlog::logger>& logger = *new std::shared_ptr<spdlog::logger>;
  return logger;
}

}  // namespace

void set_logger(std::shared_ptr<spdlog::logger> logger) {
  std::lock_guard<std::mutex> lock(logger_mtx());
  logger_slot() = std::move(logger);
}

std::shared_ptr<spdlog::logger> get_logger() {
  std::lock_guard<std::mutex> lock(logger_mtx());
  return logger_slot();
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

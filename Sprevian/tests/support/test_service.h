// Local test service of the kit's tests: an HTTP (or HTTPS) server on
// 127.0.0.1 over websocketpp and standalone Asio. Every request is appended
// to a record file as one JSON line (method, path, headers, form fields, file
// parts); replies follow a script file, route by route. WebSocket routes can
// be added beside the HTTP handler.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace sprevian {
namespace testing {

struct ServiceOptions {
  std::string script_path;  // {"<path>" or "*": [{"status", "body" | "json", "pad_bytes", "delay_ms", "close"}, ...]}
  std::string record_path;  // one JSON line per request
  std::string cert_path;    // PEM certificate and key: TLS when both are given
  std::string key_path;
};

// Serves until `stop` becomes true; `listening(port)` runs once the port is bound.
// Returns 0, or 1 when the service could not start.
int runTestService(const ServiceOptions& options, const std::function<void(uint16_t)>& listening,
                   const std::atomic<bool>& stop);

// Parses a multipart/form-data body into {"fields": {...}, "files": [...]}.
nlohmann::json parseMultipart(const std::string& contentType, const std::string& body);

}  // namespace testing
}  // namespace sprevian

// Typed reading of request keys with the engine's error replies.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "tools/common/status.h"

namespace pev {

// Outcome of reading a JSON value as an int.
enum class IntRead { kOk, kNotNumber, kOutOfRange };

// Number as an int: integers must fit, fractions are truncated toward zero,
// true and false count as 1 and 0.
IntRead json_to_int(const nlohmann::ordered_json& v, int& out);

// Reads keys of one request object. On failure the reply gets "message" and
// "error_code" kErrBadInput and the getter returns false.
class RequestReader {
 public:
  RequestReader(const nlohmann::ordered_json& object, nlohmann::json& reply) : obj_(object), reply_(reply) {}

  bool has(const std::string& key) const { return obj_.is_object() && obj_.contains(key); }
  // Presence test; false (with the missing-key reply) when absent.
  bool require(const std::string& key);
  bool require_string(const std::string& key, std::string& out);

  // Optional keys: absent leaves `out` unchanged and returns true.
  bool get_string(const std::string& key, std::string& out);
  bool get_int(const std::string& key, int& out);
  bool get_float(const std::string& key, float& out);
  bool get_bool(const std::string& key, bool& out);

  void fail(const std::string& message);

 private:
  const nlohmann::ordered_json& obj_;
  nlohmann::json& reply_;
};

}  // namespace pev

#include "request.h"

#include <cmath>
#include <limits>

namespace pev {

std::string missing_key_message(const std::string& key) { return "The keyword \"" + key + "\" could not be found."; }

std::string range_message(const std::string& key) { return "The keyword \"" + key + "\" out of range."; }

std::string type_message(const std::string& key) { return "The keyword \"" + key + "\" has a wrong type."; }

int json_to_int(const nlohmann::ordered_json& v, int& out) {
  constexpr int kMax = std::numeric_limits<int>::max(), kMin = std::numeric_limits<int>::min();
  if (v.is_boolean()) {
    out = v.get<bool>() ? 1 : 0;
    return 0;
  }
  if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(kMax)) return -2;
    out = static_cast<int>(u);
    return 0;
  }
  if (v.is_number_integer()) {
    const int64_t i = v.get<int64_t>();
    if (i > kMax || i < kMin) return -2;
    out = static_cast<int>(i);
    return 0;
  }
  if (v.is_number_float()) {
    const double d = std::trunc(v.get<double>());
    if (!std::isfinite(d) || d > kMax || d < kMin) return -2;
    out = static_cast<int>(d);
    return 0;
  }
  return -1;
}

void RequestReader::fail(const std::string& message) {
  reply_["message"] = message;
  reply_["error_code"] = kErrRequest;
}

bool RequestReader::require(const std::string& key) {
  if (has(key)) return true;
  fail(missing_key_message(key));
  return false;
}

bool RequestReader::require_string(const std::string& key, std::string& out) {
  if (!require(key)) return false;
  return get_string(key, out);
}

bool RequestReader::get_string(const std::string& key, std::string& out) {
  if (!has(key)) return true;
  const auto& v = obj_[key];
  if (!v.is_string()) {
    fail(type_message(key));
    return false;
  }
  out = v.get<std::string>();
  return true;
}

bool RequestReader::get_int(const std::string& key, int& out) {
  if (!has(key)) return true;
  const int rc = json_to_int(obj_[key], out);
  if (rc == -1) fail(type_message(key));
  if (rc == -2) fail(range_message(key));
  return rc == 0;
}

bool RequestReader::get_float(const std::string& key, float& out) {
  if (!has(key)) return true;
  const auto& v = obj_[key];
  if (!v.is_number()) {
    fail(type_message(key));
    return false;
  }
  const double d = v.get<double>();
  if (std::fabs(d) > std::numeric_limits<float>::max()) {
    fail(range_message(key));
    return false;
  }
  out = static_cast<float>(d);
  return true;
}

bool RequestReader::get_bool(const std::string& key, bool& out) {
  if (!has(key)) return true;
  const auto& v = obj_[key];
  if (!v.is_boolean()) {
    fail(type_message(key));
    return false;
  }
  out = v.get<bool>();
  return true;
}

}  // namespace pev

/*
 * Turns JSON values into C++ types and writes an error reply when a value is missing, has the
 * wrong type or does not fit. The getters share one pattern: an absent key succeeds at once, a bad
 * value goes through fail(), and the output is assigned only after every check has passed. Callers
 * can therefore preset defaults and chain getters, stopping at the first false.
 */
#include "request.h"

#include <cmath>
#include <limits>

namespace pev {

IntRead json_to_int(const nlohmann::ordered_json& v, int& out) {
  constexpr int kMax = std::numeric_limits<int>::max(), kMin = std::numeric_limits<int>::min();
  if (v.is_boolean()) {
    out = v.get<bool>() ? 1 : 0;
    return IntRead::kOk;
  }
  // Unsigned values are tested first because is_number_integer() is true for them as well;
  // 3000000000 is reported as out of range here.
  if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(kMax)) return IntRead::kOutOfRange;
    out = static_cast<int>(u);
    return IntRead::kOk;
  }
  if (v.is_number_integer()) {
    const int64_t i = v.get<int64_t>();
    if (i > kMax || i < kMin) return IntRead::kOutOfRange;
    out = static_cast<int>(i);
    return IntRead::kOk;
  }
  if (v.is_number_float()) {
    // Truncation comes before the range test, so 2147483647.9 still fits as 2147483647.
    const double d = std::trunc(v.get<double>());
    if (!std::isfinite(d) || d > kMax || d < kMin) return IntRead::kOutOfRange;
    out = static_cast<int>(d);
    return IntRead::kOk;
  }
  return IntRead::kNotNumber;
}

void RequestReader::fail(const std::string& message) {
  reply_["message"] = message;
  reply_["error_code"] = kErrBadInput;
}

bool RequestReader::require(const std::string& key) {
  if (has(key)) return true;
  fail(msg::keyword_missing(key));
  return false;
}

bool RequestReader::require_string(const std::string& key, std::string& out) {
  if (!require(key)) return false;
  return get_string(key, out);
}

bool RequestReader::get_string(const std::string& key, std::string& out) {
  if (!has(key)) return true;
  // The const operator[] requires the key to exist, which the has() test above ensures.
  const auto& v = obj_[key];
  if (!v.is_string()) {
    fail(msg::keyword_wrong_type(key));
    return false;
  }
  out = v.get<std::string>();
  return true;
}

bool RequestReader::get_int(const std::string& key, int& out) {
  if (!has(key)) return true;
  const IntRead rc = json_to_int(obj_[key], out);
  if (rc == IntRead::kNotNumber) fail(msg::keyword_wrong_type(key));
  if (rc == IntRead::kOutOfRange) fail(msg::keyword_out_of_range(key));
  return rc == IntRead::kOk;
}

bool RequestReader::get_float(const std::string& key, float& out) {
  if (!has(key)) return true;
  const auto& v = obj_[key];
  // Booleans are not numbers here, so true is refused although get_int() reads it as 1.
  if (!v.is_number()) {
    fail(msg::keyword_wrong_type(key));
    return false;
  }
  const double d = v.get<double>();
  // Checked while still a double, because converting a value beyond float's range is undefined.
  if (std::fabs(d) > std::numeric_limits<float>::max()) {
    fail(msg::keyword_out_of_range(key));
    return false;
  }
  out = static_cast<float>(d);
  return true;
}

bool RequestReader::get_bool(const std::string& key, bool& out) {
  if (!has(key)) return true;
  const auto& v = obj_[key];
  if (!v.is_boolean()) {
    fail(msg::keyword_wrong_type(key));
    return false;
  }
  out = v.get<bool>();
  return true;
}

}  // namespace pev

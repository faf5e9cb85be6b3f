/*
 * Makes a rounded copy of a JSON value and writes that copy as text, indented or compact. The copy
 * is built recursively, so the stack it needs grows with the nesting of the value; the input
 * itself is not changed.
 */
#include "Base/Tool/PrecisionJSONSerialization.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace sprevian {

using nlohmann::json;

namespace {

// Fixed-point text with `precision` decimals read back; a whole number is
// kept as an integer so that it prints without a fraction.
json rounded(double v, unsigned precision) {
  // The largest double has 309 digits before the point, so with a sign and the point there is
  // still room for 88 decimals.
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.*f", static_cast<int>(precision), v);
  const double r = std::strtod(buf, nullptr);
  // Below 2^53 a double holds each whole number exactly, so the cast loses nothing. With precision
  // 2, 3.004 becomes "3.00" and then the integer 3, while 3.14159 stays the float 3.14.
  if (std::isfinite(r) && r == std::floor(r) && std::fabs(r) < 9007199254740992.0) {
    return json(static_cast<int64_t>(r));
  }
  return json(r);
}

}  // namespace

json PrecisionJSONSerialization::processObject(const json& value, unsigned precision) {
  if (value.is_object()) {
    json out = json::object();
    for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = processObject(it.value(), precision);
    return out;
  }
  if (value.is_array()) {
    json out = json::array();
    for (const auto& e : value) out.push_back(processObject(e, precision));
    return out;
  }
  if (value.is_number_float()) return rounded(value.get<double>(), precision);
  return value;
}

std::string PrecisionJSONSerialization::dataWithJSONObject(const json& value, unsigned precision) {
  return processObject(value, precision).dump(2);
}

std::string PrecisionJSONSerialization::compactDataWithJSONObject(const json& value, unsigned precision) {
  return processObject(value, precision).dump();
}

}  // namespace sprevian

// JSON writer that rounds every floating-point number to a fixed number of
// decimals first; integers, booleans, strings and null stay as they are.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace sprevian {

class PrecisionJSONSerialization {
 public:
  static nlohmann::json processObject(const nlohmann::json& value, unsigned precision);
  // Pretty-printed text of the rounded copy.
  static std::string dataWithJSONObject(const nlohmann::json& value, unsigned precision);
  // Compact text of the rounded copy: for values from outside, whose
  // indentation would grow with the square of their depth.
  static std::string compactDataWithJSONObject(const nlohmann::json& value, unsigned precision);
};

}  // namespace sprevian

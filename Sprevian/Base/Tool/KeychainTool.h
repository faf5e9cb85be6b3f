// Device identity kept in the secret store: one stable identifier per
// bundle id, created the first time it is asked for.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace sprevian {

class KeychainTool {
 public:
  static std::string getDeviceIDInKeychain();
  static void save(const std::string& key, const nlohmann::json& data);
  static nlohmann::json load(const std::string& key);  // null when absent
  static void remove(const std::string& key);
};

}  // namespace sprevian

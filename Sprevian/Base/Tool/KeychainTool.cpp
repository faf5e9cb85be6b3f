/*
 * Keeps JSON values under string keys in the platform's secret store and derives the device
 * identifier from it: a stored identifier is returned as it is, otherwise one is chosen, saved and
 * returned.
 */
#include "Base/Tool/KeychainTool.h"

#include "Base/Tool/CommonTool.h"
#include "Platform/Platform.h"
#include "Platform/Store.h"

namespace sprevian {

void KeychainTool::save(const std::string& key, const nlohmann::json& data) {
  secretStore().remove(key);
  secretStore().set(key, data);
}

nlohmann::json KeychainTool::load(const std::string& key) { return secretStore().get(key); }

void KeychainTool::remove(const std::string& key) { secretStore().remove(key); }

std::string KeychainTool::getDeviceIDInKeychain() {
  const std::string key = platform().settings().bundle_id + ".uniqueid";
  const nlohmann::json v = load(key);
  // An empty string or a value of another type counts as absent, and the identifier chosen below
  // overwrites it.
  if (v.is_string() && !v.get<std::string>().empty()) return v.get<std::string>();
  std::string id = platform().settings().vendor_id;
  if (id.empty() || id == "00000000-0000-0000-0000-000000000000") id = CommonTool::uuid();
  save(key, id);
  return id;
}

}  // namespace sprevian

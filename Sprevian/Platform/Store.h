// Persistent key-value stores under the home folder: the user defaults (a
// JSON settings file) and the secret store (a JSON file readable only by its
// owner). Every change rewrites the file atomically (temporary file, rename).
#pragma once

#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace sprevian {

class JsonStore {
 public:
  // `mode`: permission bits of the file; the folder gets the matching
  // search bits.
  JsonStore(std::string path, unsigned mode);
  nlohmann::json get(const std::string& key) const;  // null when absent
  bool has(const std::string& key) const;
  void set(const std::string& key, const nlohmann::json& value);
  void remove(const std::string& key);
  const std::string& path() const { return path_; }

 private:
  nlohmann::json load() const;
  void save(const nlohmann::json& all) const;
  std::string path_;
  unsigned mode_;
  mutable std::mutex mutex_;
};

// "<home>/Library/Preferences/<bundle id>.json" of the current platform.
JsonStore& userDefaults();
// "<home>/Library/Keychain/secrets.json" of the current platform (mode 0600).
JsonStore& secretStore();

// Token records of the service, one per language, kept in the secret store.
constexpr const char kTokenKeyEn[] = "kPlistSpeechDic";
constexpr const char kTokenKeyZh[] = "kPlistSpeechDic_Zh";
constexpr const char kTokenKeyJp[] = "kPlistSpeechDic_JP";
// The token record key of a language tag ("en-US", "ja-JP", any other: Mandarin).
const char* tokenKeyFor(const std::string& lang);

}  // namespace sprevian

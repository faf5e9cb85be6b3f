/*
 * Keeps small key-value stores as JSON files. Nothing is cached: a read loads the whole file, and
 * a change loads, edits and saves it under the store's mutex. userDefaults() and secretStore()
 * choose path and file mode, and storeAt() returns the same object for the same path, so its users
 * share that mutex.
 */
#include "Platform/Store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "Platform/Platform.h"

namespace sprevian {

namespace fs = std::filesystem;
using nlohmann::json;

JsonStore::JsonStore(std::string path, unsigned mode) : path_(std::move(path)), mode_(mode) {}

json JsonStore::load() const {
  std::ifstream in(path_, std::ios::binary);
  if (!in) return json::object();
  std::stringstream ss;
  ss << in.rdbuf();
  // Parsing without exceptions: malformed text yields a discarded value, which is no object and so
  // becomes an empty one, as for a missing file.
  json all = json::parse(ss.str(), nullptr, false);
  return all.is_object() ? all : json::object();
}

void JsonStore::save(const json& all) const {
  const fs::path p(path_);
  std::error_code ec;
  fs::create_directories(p.parent_path(), ec);
  // Mode 0600 has no group or other bits, so its folder gets 0700; 0644 leaves 044 and gives 0755.
  const unsigned dir_mode = (mode_ & 0077) == 0 ? 0700 : 0755;
  ::chmod(p.parent_path().c_str(), dir_mode);
  // Written beside the target and renamed over it, so a failed write leaves the old contents in
  // place.
  const std::string tmp = path_ + ".tmp";
  // The umask can narrow this mode, and a leftover file keeps its own; the fchmod below settles
  // it.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode_);
  if (fd < 0) return;
  ::fchmod(fd, mode_);
  const std::string text = all.dump(2);
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // Flushed before the rename, so the final name never replaces good contents with data not yet on
  // disk.
  const bool ok = done == text.size() && ::fsync(fd) == 0;
  ::close(fd);
  if (ok) {
    ::rename(tmp.c_str(), path_.c_str());
  } else {
    ::unlink(tmp.c_str());
  }
}

json JsonStore::get(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const json all = load();
  auto it = all.find(key);
  return it == all.end() ? json() : *it;
}

// A missing key reads as null, so a key stored with a null value counts as absent too.
bool JsonStore::has(const std::string& key) const { return !get(key).is_null(); }

void JsonStore::set(const std::string& key, const json& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  json all = load();
  all[key] = value;
  save(all);
}

void JsonStore::remove(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  json all = load();
  if (all.erase(key) > 0) save(all);
}

namespace {

JsonStore& storeAt(const std::string& path, unsigned mode) {
  static std::mutex m;
  // One per path, for the process (never destroyed: kit threads read the
  // stores until the exit handler has stopped them).
  static auto* stores = new std::map<std::string, std::unique_ptr<JsonStore>>();
  std::lock_guard<std::mutex> lock(m);
  // A new path gets an empty slot here, filled below; `mode` matters only on that first call.
  auto& s = (*stores)[path];
  if (!s) s = std::make_unique<JsonStore>(path, mode);
  return *s;
}

}  // namespace

JsonStore& userDefaults() {
  const auto& s = platform().settings();
  return storeAt(s.home + "/Library/Preferences/" + s.bundle_id + ".json", 0644);
}

JsonStore& secretStore() { return storeAt(homePath("/Library/Keychain/secrets.json"), 0600); }

const char* tokenKeyFor(const std::string& lang) {
  if (lang == "en-US") return kTokenKeyEn;
  if (lang == "ja-JP") return kTokenKeyJp;
  return kTokenKeyZh;
}

}  // namespace sprevian

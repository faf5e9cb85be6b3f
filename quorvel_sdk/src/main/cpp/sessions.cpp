#include "sessions.h"

#include <cstring>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "exit.h"
#include "pev_api.h"
#include "quorvel_sdk.h"

namespace quorvel {
namespace {

constexpr size_t kReply = 15000;

// What all environments share. Never destroyed: an environment may go while
// the process ends.
struct Registry {
  std::shared_mutex release;  // held whole by release_all, shared by every step
  std::mutex mutex;           // the fields below
  uint64_t generation = 1;    // counts the releases of everything
  // Languages "initModel" loaded since the last release, by generation.
  std::map<std::string, uint64_t> loaded;
  std::map<std::string, std::unique_ptr<std::mutex>> chains;  // per language; never removed
  bool first_taken = false;                                   // an environment keeps its ids in sessionIdMap
  uint64_t environments = 0;
};

Registry& registry() {
  static Registry* r = new Registry();
  return *r;
}

std::mutex& chain_of(const std::string& lang) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  std::unique_ptr<std::mutex>& m = r.chains[lang];
  if (!m) m = std::make_unique<std::mutex>();
  return *m;
}

uint64_t generation() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.generation;
}

// Calls a session function of the engine with a JSON request; its code.
// Once the process has begun to exit, the engine is left alone.
int call(int (*fn)(char*, int, const char*), const nlohmann::json& request) {
  const EngineCall engine;
  std::string refused;
  if (!engine.allowed()) return refused_at_exit(refused);
  std::vector<char> out(kReply, '\0');
  return fn(out.data(), static_cast<int>(out.size()), request.dump().c_str());
}

}  // namespace

EnvSessions::EnvSessions() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  serial_ = ++r.environments;
  first_ = !r.first_taken;
  r.first_taken = true;
  ids_ = first_ ? &sessionIdMap : &own_ids_;
}

EnvSessions::~EnvSessions() {
  std::shared_lock<std::shared_mutex> release(registry().release);
  for (const auto& [lang, made] : made_) {
    std::lock_guard<std::mutex> chain(chain_of(lang));
    if (made.generation != generation()) continue;  // released with everything
    call(pev_release_session, {{"lang", lang}, {"sample_rate", made.rate}, {"uuid", (*ids_)[lang]}});
  }
  if (!first_) return;
  sessionIdMap.clear();
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.first_taken = false;
}

EnvSessions::Step::Step(const std::string& lang) : release_(registry().release), chain_(chain_of(lang)) {}

bool EnvSessions::has_session(const std::string& lang) const {
  auto it = made_.find(lang);
  return it != made_.end() && it->second.generation == generation();
}

void EnvSessions::registered(const std::string& lang, const std::string& rate, bool made) {
  (*ids_)[lang] = "";
  if (!made) {
    made_.erase(lang);
    return;
  }
  const uint64_t now = generation();
  made_[lang] = Made{rate, now};
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.loaded[lang] = now;
}

std::string EnvSessions::old_id_for_reset(const std::string& lang, const std::string& rate) {
  if (has_session(lang)) return (*ids_)[lang];
  bool loaded = false;
  uint64_t now = 0;
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.loaded.find(lang);
    now = r.generation;
    loaded = it != r.loaded.end() && it->second == now;
  }
  if (loaded) {
    // Another environment loaded the language: this one's own session, under
    // an id no other environment makes.
    const std::string id = "quorvel-env" + std::to_string(serial_) + "-" + lang;
    if (call(pev_init_session, {{"lang", lang}, {"sample_rate", rate}, {"uuid", id}}) == 0) {
      made_[lang] = Made{rate, now};
      (*ids_)[lang] = id;
    }
  }
  return (*ids_)[lang];
}

void EnvSessions::store(const std::string& lang, const std::string& id) { (*ids_)[lang] = id; }

// "env<serial>:" opens no other environment's ids: the serial ends at the
// colon. The language keeps one environment's ids of two languages apart
// even for an engine that compares ids alone.
std::string EnvSessions::prefix(const std::string& lang) const {
  return "env" + std::to_string(serial_) + ":" + lang + ":";
}

std::string EnvSessions::engine_id(const std::string& lang, const std::string& id) const { return prefix(lang) + id; }

std::string EnvSessions::script_id(const std::string& lang, const std::string& id) const {
  const std::string own = prefix(lang);
  return id.compare(0, own.size(), own) == 0 ? id.substr(own.size()) : std::string();
}

void EnvSessions::release_all() {
  Registry& r = registry();
  std::unique_lock<std::shared_mutex> release(r.release);
  {
    const EngineCall engine;
    if (engine.allowed()) pev_release_all();
  }
  std::lock_guard<std::mutex> lock(r.mutex);
  ++r.generation;
  r.loaded.clear();
}

}  // namespace quorvel

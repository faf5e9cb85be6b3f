// The engine sessions of the script environments that load the module. The
// engine's sessions belong to the process, but every script environment (the
// main script thread, each worker thread) takes with sessions of its own:
// two threads taking one language at once never rename or end each other's
// session. An environment's session of a language is the one its
// "initModel" registered under the empty id or, when another environment
// loaded the language, one it makes on its first reset; its resets chain
// from that session's id, and the sessions it made are released when the
// environment goes. A script's session ids are its own too: the engine knows
// them under the environment's prefix, so a data or result call of one
// environment never reaches another's session, whatever ids the scripts
// choose.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>

namespace quorvel {

class EnvSessions {
 public:
  // One environment's sessions. The first environment keeps its ids in the
  // exported sessionIdMap; any other keeps them in a map of its own.
  EnvSessions();
  // Releases the sessions this environment made that are still there.
  ~EnvSessions();
  EnvSessions(const EnvSessions&) = delete;
  EnvSessions& operator=(const EnvSessions&) = delete;

  // A start-up or reset of `lang` runs as one step: no other start-up or
  // reset of the language and no release of everything runs meanwhile.
  class Step {
   public:
    explicit Step(const std::string& lang);

   private:
    std::shared_lock<std::shared_mutex> release_;
    std::lock_guard<std::mutex> chain_;
  };

  // "initModel" loaded `lang` and registered its session under the empty id
  // (`made`: the engine made the session).
  void registered(const std::string& lang, const std::string& rate, bool made);
  // The old id of a reset of `lang`. An environment without a session of the
  // language makes its own first when another environment loaded it.
  std::string old_id_for_reset(const std::string& lang, const std::string& rate);
  // The id the language's session holds after a reset.
  void store(const std::string& lang, const std::string& id);

  // The engine's id for the script's session id `id` of `lang`: unique to
  // this environment.
  std::string engine_id(const std::string& lang, const std::string& id) const;
  // The script's id for the engine's id of this environment's session of
  // `lang` ("" for an id the script did not give: the session as "initModel"
  // or a first reset made it).
  std::string script_id(const std::string& lang, const std::string& id) const;

  // "releaseModelAll": the engine releases everything; every environment's
  // sessions are gone (an environment keeps its ids, as one thread does).
  static void release_all();

 private:
  struct Made {
    std::string rate;
    uint64_t generation = 0;  // of the engine's loads, counted by release_all
  };
  bool has_session(const std::string& lang) const;
  std::string prefix(const std::string& lang) const;

  bool first_ = false;
  uint64_t serial_ = 0;
  std::map<std::string, std::string> own_ids_;
  std::map<std::string, std::string>* ids_ = nullptr;  // language -> id of this environment's session
  std::map<std::string, Made> made_;                   // the sessions this environment made
};

}  // namespace quorvel

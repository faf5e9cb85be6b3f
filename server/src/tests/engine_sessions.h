// The engine's open sessions, seen from tests linked with the engine itself:
// one looked up by its id, and a wait for the passes data calls left on the
// worker pool.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine.h"
#include "session.h"

namespace pevtest {

inline std::shared_ptr<pev::Session> session_named(const std::string& id) {
  std::lock_guard<std::mutex> lock(pev_mtx_session_list);
  for (const auto& s : g_pev_l_session) {
    if (s->uuid() == id) return s;
  }
  return nullptr;
}

// Returns once no open session has a recognition pass on the worker pool.
inline void wait_for_worker_passes() {
  std::vector<std::shared_ptr<pev::Session>> sessions;
  {
    std::lock_guard<std::mutex> lock(pev_mtx_session_list);
    sessions.assign(g_pev_l_session.begin(), g_pev_l_session.end());
  }
  for (const auto& s : sessions) s->wait_recognition();
}

}  // namespace pevtest

// Host programs run by the exit tests: started with extra environment
// variables, waited for, their wait status described.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fixtures.h"

extern char** environ;

namespace sprevian {
namespace testing {

// The program an environment variable names (a failure when it is unset).
inline std::string programFrom(const char* variable) {
  const char* program = std::getenv(variable);
  if (program == nullptr) ADD_FAILURE() << variable << " is not set";
  return program != nullptr ? program : "";
}

// Starts `args` (the program first) with this process's environment and
// `extraEnv` ("NAME=value"); -1 when it cannot start.
inline pid_t spawnHost(std::vector<std::string> args, const std::vector<std::string>& extraEnv = {}) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env(extraEnv);
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (args.empty() || posix_spawn(&pid, args[0].c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) {
    ADD_FAILURE() << "cannot start " << (args.empty() ? std::string() : args[0]);
    return -1;
  }
  return pid;
}

// Waits for a started host to end (killed after two minutes); its wait status.
inline int waitHost(pid_t pid) {
  if (pid < 0) return -1;
  int status = 0;
  const bool ended = waitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 120);
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    ADD_FAILURE() << "the host did not end";
  }
  return status;
}

inline std::string describe(int status) {
  if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  return "status " + std::to_string(status);
}

}  // namespace testing
}  // namespace sprevian

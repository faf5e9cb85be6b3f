#include "program_support/staged.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace pev {
namespace programs {

namespace fs = std::filesystem;

namespace {

// ".<name>.<what>-XXXXXX" beside `target`, a pattern for mkdtemp/mkstemp.
std::string temp_pattern(const fs::path& target, const char* what) {
  return (target.parent_path() / ("." + target.filename().string() + "." + what + "-XXXXXX")).string();
}

// Opens `path` (not through a link) and takes its exclusive lock without
// waiting; the descriptor holding the lock, or -1.
int lock_path(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// True when no running writer holds `path`: its writer ended without
// removing it. What cannot be opened counts as held, and is left alone.
bool abandoned(const fs::path& path) {
  const int fd = lock_path(path.string());
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// Removes the temporary folders and files beside `target` that runs which
// ended without finishing left: ".<name>.partial-<suffix>" of a writer that
// no longer holds it, and ".<name>.old-<suffix>" unless its writer's staged
// ".<name>.partial-<suffix>" is still held.
void clear_leftovers(const fs::path& target) {
  const std::string partial = "." + target.filename().string() + ".partial-";
  const std::string old = "." + target.filename().string() + ".old-";
  std::error_code ec;
  std::vector<fs::path> dead;
  for (fs::directory_iterator it(target.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(partial, 0) == 0 && abandoned(it->path())) dead.push_back(it->path());
    if (name.rfind(old, 0) == 0) {
      const fs::path staged = target.parent_path() / (partial + name.substr(old.size()));
      std::error_code missing;
      if (!fs::exists(fs::symlink_status(staged, missing)) || abandoned(staged)) dead.push_back(it->path());
    }
  }
  for (const fs::path& p : dead) fs::remove_all(p, ec);
}

// Creates a new folder or empty file from `pattern`; its path, or empty.
std::string make_temp(std::string pattern, StagedOutput::Kind kind) {
  if (kind == StagedOutput::Kind::kFolder) return ::mkdtemp(pattern.data()) ? pattern : std::string();
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) return std::string();
  ::close(fd);
  return pattern;
}

// The target as an absolute path without "." or ".." parts or a trailing
// separator, so that its folder and name are those of what it names.
fs::path plain_target(const std::string& target) {
  fs::path path = fs::absolute(target).lexically_normal();
  if (!path.has_filename()) path = path.parent_path();
  return path;
}

}  // namespace

StagedOutput::~StagedOutput() {
  if (!committed_) {
    std::error_code ec;
    if (!staged_.empty()) fs::remove_all(staged_, ec);
    if (!created_.empty()) fs::remove_all(created_, ec);
  }
  if (lock_ >= 0) ::close(lock_);
}

bool StagedOutput::begin(const std::string& target, Kind kind, std::string& error) {
  const fs::path path = plain_target(target);
  if (path == path.root_path()) {
    error = "cannot write " + target + " as a whole";
    return false;
  }
  // The highest missing folder above the target goes again on failure.
  std::error_code ec;
  for (fs::path up = path.parent_path(); !up.empty() && up != up.root_path() && !fs::exists(up, ec);
       up = up.parent_path()) {
    created_ = up.string();
  }
  if (!fs::create_directories(path.parent_path(), ec) && ec) {
    error = "cannot create " + path.parent_path().string() + ": " + ec.message();
    return false;
  }
  target_ = path.string();
  clear_leftovers(path);
  staged_ = make_temp(temp_pattern(path, "partial"), kind);
  if (staged_.empty()) {
    error = "cannot create a temporary " + std::string(kind == Kind::kFolder ? "folder" : "file") + " beside " +
            target + ": " + std::strerror(errno);
    return false;
  }
  kind_ = kind;
  lock_ = lock_path(staged_);
  if (lock_ < 0) {
    error = "cannot lock " + staged_ + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool StagedOutput::commit(std::string& error) {
  if (staged_.empty() || committed_) {
    error = "nothing staged";
    return false;
  }
  // A folder cannot be renamed over a folder holding files: the old one
  // goes aside first (onto an empty folder of its own, which rename
  // replaces). A file is replaced by the rename itself.
  std::error_code ec;
  std::string aside;
  if (kind_ == Kind::kFolder && fs::is_directory(fs::symlink_status(target_, ec))) {
    // Named after the staged folder: a later run keeps it while this run
    // holds that folder's lock.
    const std::string suffix = staged_.substr(staged_.rfind(".partial-") + 9);
    aside =
        (fs::path(target_).parent_path() / ("." + fs::path(target_).filename().string() + ".old-" + suffix)).string();
    if (::mkdir(aside.c_str(), 0700) != 0) {
      error = "cannot move " + target_ + " aside: " + std::strerror(errno);
      return false;
    }
    if (std::rename(target_.c_str(), aside.c_str()) != 0) {
      error = "cannot move " + target_ + " aside: " + std::strerror(errno);
      fs::remove(aside, ec);
      return false;
    }
  }
  if (std::rename(staged_.c_str(), target_.c_str()) != 0) {
    error = "cannot rename " + staged_ + " to " + target_ + ": " + std::strerror(errno);
    if (!aside.empty()) std::rename(aside.c_str(), target_.c_str());
    return false;
  }
  committed_ = true;
  if (!aside.empty()) fs::remove_all(aside, ec);
  return true;
}

}  // namespace programs
}  // namespace pev

#include "program_support/staged.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace pev {
namespace programs {

namespace fs = std::filesystem;

namespace {

// ".<name>.<what>-XXXXXX" beside `target`, a pattern for mkdtemp/mkstemp.
std::string temp_pattern(const fs::path& target, const char* what) {
  return (target.parent_path() / ("." + target.filename().string() + "." + what + "-XXXXXX")).string();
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
  if (committed_) return;
  std::error_code ec;
  if (!staged_.empty()) fs::remove_all(staged_, ec);
  if (!created_.empty()) fs::remove_all(created_, ec);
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
  staged_ = make_temp(temp_pattern(path, "partial"), kind);
  if (staged_.empty()) {
    error = "cannot create a temporary " + std::string(kind == Kind::kFolder ? "folder" : "file") + " beside " +
            target + ": " + std::strerror(errno);
    return false;
  }
  kind_ = kind;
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
    aside = make_temp(temp_pattern(target_, "old"), Kind::kFolder);
    if (aside.empty() || std::rename(target_.c_str(), aside.c_str()) != 0) {
      error = "cannot move " + target_ + " aside: " + std::strerror(errno);
      if (!aside.empty()) fs::remove(aside, ec);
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

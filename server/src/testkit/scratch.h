// A scratch folder of its own under the system's temporary folder (TMPDIR),
// for benchmarks, fuzz targets and programs that write files (tests use
// ::testing::TempDir()). Removed with everything in it when the object goes.
// Header only, so that a target links nothing for it.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace pev {
namespace testdata {

class ScratchDir {
 public:
  // A new folder named <prefix> plus a unique suffix; throws
  // std::runtime_error when none can be created.
  explicit ScratchDir(const std::string& prefix) {
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    const std::string pattern = ((ec ? std::filesystem::path("/tmp") : base) / (prefix + "XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("cannot create a scratch folder for " + prefix);
    path_ = std::string(name.data()) + "/";
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // The folder, ending with '/'.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace testdata
}  // namespace pev

// A scratch folder of its own under the system's temporary folder, for
// benchmarks, fuzz targets and programs that write files (tests use
// ::testing::TempDir()). Removed with everything in it when the object goes.
#pragma once

#include <string>

namespace pev {
namespace testdata {

class ScratchDir {
 public:
  // A new folder named <prefix> plus a unique suffix; throws
  // std::runtime_error when none can be created.
  explicit ScratchDir(const std::string& prefix);
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // The folder, ending with '/'.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace testdata
}  // namespace pev

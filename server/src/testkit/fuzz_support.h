// Helpers of the fuzz targets (header only, so that a target links nothing
// for them): a per-process scratch folder under the system's temporary folder.
// The targets need nothing to keep quiet: the libraries never write to the
// standard streams, and the toolkit's messages are dropped while no logger
// is set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "testkit/scratch.h"

namespace pev {
namespace fuzzing {

// Path of `name` in this process's scratch folder, created on first use under
// the temporary folder (TMPDIR) and removed when the process exits normally.
inline std::string scratch_path(const std::string& name) {
  static const testdata::ScratchDir dir("pev_fuzz_");
  return dir.path() + name;
}

// Writes the bytes to `path`, replacing it; false on failure.
inline bool write_file(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

}  // namespace fuzzing
}  // namespace pev

// Shared helpers of the front-end tests: scratch folders in the build tree.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

namespace fe_test {

// A fresh folder below the working directory (the test's build folder).
inline std::string scratch_dir(const std::string& name) {
  const std::string root = "frontend_scratch";
  ::mkdir(root.c_str(), 0755);
  const std::string dir = root + "/" + name;
  ::mkdir(dir.c_str(), 0755);
  return dir;
}

inline void write_text(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

}  // namespace fe_test

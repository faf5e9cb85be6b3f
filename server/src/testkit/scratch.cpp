/*
 * Creates a uniquely named folder on construction and removes it with its contents on destruction,
 * falling back to /tmp when the system gives no temporary folder.
 */
#include "testkit/scratch.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace pev {
namespace testdata {

ScratchDir::ScratchDir(const std::string& prefix) {
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  std::string pattern = (ec ? std::filesystem::path("/tmp") : base) / (prefix + "XXXXXX");
  // mkdtemp replaces the six X's in place, so it needs a writable buffer ending in a null byte.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("cannot create a scratch folder for " + prefix);
  path_ = std::string(name.data()) + "/";
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace testdata
}  // namespace pev

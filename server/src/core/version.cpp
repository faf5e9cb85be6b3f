/*
 * Formats the engine's version and build stamp; __DATE__ and __TIME__ are fixed when this source
 * is compiled, not when the program is linked.
 */
#include "core/version.h"

#include <fmt/format.h>

namespace pev {

std::string version_text() {
  return fmt::format("{}.{}.{}.{}", kVersionMajor, kVersionMinor, kVersionPatch, kVersionBuild);
}

const char* build_date() { return __DATE__; }
const char* build_time() { return __TIME__; }

std::string build_stamp() { return std::string(build_date()) + " " + build_time(); }

}  // namespace pev

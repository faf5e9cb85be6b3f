// Engine version and build stamp.
#pragma once

#include <string>

namespace pev {

constexpr int kVersionMajor = 1;
constexpr int kVersionMinor = 6;
constexpr int kVersionPatch = 0;
constexpr int kVersionBuild = 0;

// "1.6.0.0"
std::string version_text();
// Build date and time, as in "Nov 17 2025 16:00:43".
std::string build_stamp();
// The build date ("Nov 17 2025") and time ("16:00:43") separately.
const char* build_date();
const char* build_time();

}  // namespace pev

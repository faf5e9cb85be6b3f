// Helpers of the reader tests: readings compared with their blanks made single.
#pragma once

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace readers_test {

using Readings = std::vector<std::string>;

// Readings with their blanks made single.
inline Readings words(const Readings& readings) {
  Readings out;
  for (const auto& r : readings) {
    std::istringstream in(r);
    std::string s, w;
    while (in >> w) s += (s.empty() ? "" : " ") + w;
    out.push_back(s);
  }
  return out;
}

}  // namespace readers_test

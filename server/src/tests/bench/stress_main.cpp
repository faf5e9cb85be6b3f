// The engine under stress, one shape at a time (see stress.h):
//   pev_stress --shape beside|same|random [--seconds S] [--takes N]
//              [--threads N] [--seed N]
// Prints the figures; exits 1 when a reply or document was unexpected or no
// take ran.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "testkit/scratch.h"
#include "tests/bench/stress.h"

int main(int argc, char** argv) {
  pevstress::Options o;
  o.seconds = 60;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i], value = argv[i + 1];
    if (key == "--shape" && pevstress::shape_named(value, o.shape)) continue;
    if (key == "--seconds")
      o.seconds = std::atof(value.c_str());
    else if (key == "--takes")
      o.takes = std::strtoull(value.c_str(), nullptr, 10);
    else if (key == "--threads")
      o.threads = std::atoi(value.c_str());
    else if (key == "--seed")
      o.seed = std::strtoull(value.c_str(), nullptr, 10);
    else {
      std::fprintf(stderr, "usage: %s --shape beside|same|random [--seconds S] [--takes N] [--threads N] [--seed N]\n",
                   argv[0]);
      return 2;
    }
  }
  try {
    pev::testdata::ScratchDir dir("pev_stress_");
    o.folder = dir.path();
    const pevstress::Report r = pevstress::run(o);
    std::printf("%s: %s\n", pevstress::shape_name(o.shape), pevstress::describe(r).c_str());
    for (const std::string& f : r.failures) std::printf("  unexpected: %s\n", f.c_str());
    return r.unexpected == 0 && r.takes > 0 ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}

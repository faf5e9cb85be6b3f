// pev_fuzz_seeds <source root>
// Writes the seed corpora of every fuzz target into the source tree (the
// committed corpus/ folders beside the targets). Needs espeak-ng for the
// takes of speech.
#include <cstdio>
#include <string>

#include "testkit/fuzz_seeds.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <source root>\n", argv[0]);
    return 2;
  }
  std::string error;
  if (pev::testdata::write_fuzz_seeds(argv[1], error) != 0) {
    std::fprintf(stderr, "failed: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

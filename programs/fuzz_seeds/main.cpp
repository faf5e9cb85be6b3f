// pev_fuzz_seeds <source root>
// Writes the seed corpora of every fuzz target into the source tree (the
// committed corpus/ folders beside the targets). Needs espeak-ng for the
// takes of speech.
#include <cstdio>
#include <string>

#include "program_support/usage.h"
#include "testkit/fuzz_seeds.h"

int main(int argc, char** argv) {
  const pev::programs::Usage usage("pev_fuzz_seeds",
                                   "usage: pev_fuzz_seeds <source root>\n"
                                   "  Writes the seed corpora of the fuzz targets into the source tree.\n");
  if (pev::programs::Usage::help_asked(argc, argv)) return usage.help();
  for (int i = 1; i < argc; ++i) {
    if (pev::programs::is_option(argv[i])) return usage.unknown_option(argv[i]);
  }
  if (argc != 2) return usage.refuse("needs the source root");
  std::string error;
  if (pev::testdata::write_fuzz_seeds(argv[1], error) != 0) {
    std::fprintf(stderr, "failed: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

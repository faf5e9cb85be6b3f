// Command-line front of the Mandarin dictionary converter.
//
//   pev_zh_dict_tool CHARACTERS PHRASES OUT_DIR
//
// CHARACTERS: lines "character TAB reading,reading,..." (tone marks);
// PHRASES: lines "phrase TAB syllable syllable ..." (tone marks).
#include <cstdio>
#include <string>

#include "program_support/usage.h"
#include "testkit/zh_dict_builder.h"

int main(int argc, char** argv) {
  const pev::programs::Usage usage("pev_zh_dict_tool", "usage: pev_zh_dict_tool CHARACTERS PHRASES OUT_DIR\n");
  if (pev::programs::Usage::help_asked(argc, argv)) return usage.help();
  for (int i = 1; i < argc; ++i) {
    if (pev::programs::is_option(argv[i])) return usage.unknown_option(argv[i]);
  }
  if (argc != 4) return usage.refuse("needs CHARACTERS, PHRASES and OUT_DIR");
  pev::zh_dict::Report report;
  std::string error;
  if (pev::zh_dict::convert(argv[1], argv[2], argv[3], report, error) != 0) {
    std::fprintf(stderr, "pev_zh_dict_tool: %s\n", error.c_str());
    return 1;
  }
  std::printf("characters %zu: %zu with one reading, %zu polyphones; phrases %zu: %zu words; %zu skipped\n",
              report.characters, report.singles, report.polyphones, report.phrases, report.words, report.skipped);
  return 0;
}

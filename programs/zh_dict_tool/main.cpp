// Command-line front of the Mandarin dictionary converter.
//
//   pev_zh_dict_tool CHARACTERS PHRASES OUT_DIR
//
// CHARACTERS: lines "character TAB reading,reading,..." (tone marks);
// PHRASES: lines "phrase TAB syllable syllable ..." (tone marks).
#include <cstdio>
#include <string>

#include "testkit/zh_dict_builder.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: pev_zh_dict_tool CHARACTERS PHRASES OUT_DIR\n");
    return 2;
  }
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

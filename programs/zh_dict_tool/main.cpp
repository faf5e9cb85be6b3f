// Command-line front of the Mandarin dictionary converter.
//
//   pev_zh_dict_tool CHARACTERS PHRASES OUT_DIR [--cedict WORDS]
//
// CHARACTERS: lines "character TAB reading,reading,..." (tone marks, most
// common first); PHRASES: lines "phrase TAB syllable syllable ..." (tone
// marks); WORDS: lines "word TAB syl1 syl2 ... TAB definitions [TAB
// traditional]" (CEDICT readings: tone digits, neutral tone 5; the word in
// traditional characters, when it is written otherwise).
#include <cstdio>
#include <string>
#include <vector>

#include "program_support/usage.h"
#include "testkit/zh_dict_builder.h"

int main(int argc, char** argv) {
  const pev::programs::Usage usage("pev_zh_dict_tool",
                                   "usage: pev_zh_dict_tool CHARACTERS PHRASES OUT_DIR [--cedict WORDS]\n");
  if (pev::programs::Usage::help_asked(argc, argv)) return usage.help();
  std::vector<std::string> args;
  pev::zh_dict::Sources sources;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--cedict") {
      if (i + 1 >= argc) return usage.refuse("--cedict needs a file");
      sources.cedict = argv[++i];
    } else if (pev::programs::is_option(arg)) {
      return usage.unknown_option(arg);
    } else {
      args.push_back(arg);
    }
  }
  if (args.size() != 3) return usage.refuse("needs CHARACTERS, PHRASES and OUT_DIR");
  sources.characters = args[0];
  sources.phrases = args[1];
  pev::zh_dict::Report report;
  std::string error;
  if (pev::zh_dict::convert(sources, args[2], report, error) != 0) {
    std::fprintf(stderr, "pev_zh_dict_tool: %s\n", error.c_str());
    return 1;
  }
  std::printf(
      "characters %zu: %zu with one reading, %zu polyphones; phrases %zu, word list %zu: %zu words; %zu skipped\n",
      report.characters, report.singles, report.polyphones, report.phrases, report.cedict, report.words,
      report.skipped);
  return 0;
}

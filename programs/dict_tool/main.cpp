// Command-line front of the dictionary builder.
//
//   pev_dict_tool build INPUT OUTPUT [--accent N] [--info TEXT]
//                 [--no-merge-clusters] [--no-rhotic]
//   pev_dict_tool lookup DICT WORD...
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pev/dict/zipdict.h"
#include "program_support/usage.h"
#include "testkit/dict_builder.h"

namespace {

// Turns the command line into one of two jobs: building a dictionary file through the test kit, or
// loading one and printing the pronunciations of given words. main drops the program and command
// names and passes the rest to a handler, whose return value becomes the exit status. Both
// handlers finish checking their arguments before they open a dictionary or start a build. Lookup
// results go to stdout, the build report and failures to stderr.
const pev::programs::Usage kUsage(
    "pev_dict_tool",
    "usage: pev_dict_tool build INPUT OUTPUT [--accent N] [--info TEXT] [--no-merge-clusters] [--no-rhotic]\n"
    "       pev_dict_tool lookup DICT WORD...\n");

int run_build(const std::vector<std::string>& args) {
  pev::dict_tool::BuildOptions options;
  std::vector<std::string> files;
  for (size_t i = 0; i < args.size(); ++i) {
    const bool has_value = i + 1 < args.size();
    if (args[i] == "--accent" || args[i] == "--info") {
      if (!has_value) return kUsage.refuse(args[i] + " needs a value");
      const std::string& value = args[++i];
      // i already stands on the value here, so the option's name is one place back: for "--accent
      // 2" at places 0 and 1, i is 1 and args[0] is compared.
      if (args[i - 1] == "--info") {
        options.info = value;
        continue;
      }
      options.accent = std::atoi(value.c_str());
      // The length test refuses text that atoi would still read as a number in range, such as "2x"
      // or "02".
      if (value.size() != 1 || options.accent < 0 || options.accent > 3) {
        return kUsage.refuse("--accent must be 0, 1, 2 or 3");
      }
    } else if (args[i] == "--no-merge-clusters") {
      options.merge_clusters = false;
    } else if (args[i] == "--no-rhotic") {
      options.rhotic_vowels = false;
    } else if (pev::programs::is_option(args[i])) {
      return kUsage.unknown_option(args[i]);
    } else {
      // File names are only collected here and counted after the loop, so options may stand
      // before, between or after them.
      files.push_back(args[i]);
    }
  }
  if (files.size() != 2) return kUsage.refuse("build needs INPUT and OUTPUT");
  pev::dict_tool::BuildReport report;
  const int rc = pev::dict_tool::build_dictionary(files[0], files[1], options, report);
  // Warnings and counts are printed before rc is examined, so a failed build shows them too.
  for (const auto& w : report.warnings) std::fprintf(stderr, "warning: %s\n", w.c_str());
  std::fprintf(stderr, "lines %zu, words %zu, pronunciations %zu, duplicates %zu, skipped %zu, collisions %zu\n",
               report.lines, report.words, report.variants, report.duplicates, report.skipped, report.hash_collisions);
  if (rc != 0) std::fprintf(stderr, "error: building %s failed (%d)\n", files[1].c_str(), rc);
  return rc == 0 ? 0 : 1;
}

int run_lookup(const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    if (pev::programs::is_option(a)) return kUsage.unknown_option(a);
  }
  if (args.empty()) return kUsage.refuse("lookup needs DICT");
  pev::dict::ZipDict dict;
  const int rc = dict.init(args[0]);
  if (rc != 0) {
    std::fprintf(stderr, "error: cannot load %s (%d)\n", args[0].c_str(), rc);
    return 1;
  }
  int missing = 0;
  // Place 0 is the dictionary, so words start at 1. With no words the loop is skipped, and a
  // dictionary that loads gives status 0.
  for (size_t i = 1; i < args.size(); ++i) {
    std::vector<pev::syllable> variants;
    if (!dict.get_syllable(variants, args[i])) {
      std::printf("%s\t(not found)\n", args[i].c_str());
      // A missing word does not end the run: the remaining words are still looked up, and the
      // count turns the final status into 1.
      ++missing;
      continue;
    }
    for (const auto& v : variants)
      std::printf("%s\t%s\t%s\t%d\n", args[i].c_str(), v.phones.c_str(), v.spelling.c_str(), v.accent);
  }
  return missing == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (pev::programs::Usage::help_asked(argc, argv)) return kUsage.help();
  if (argc < 2) return kUsage.refuse("a command is missing");
  const std::string command = argv[1];
  // argc is at least 2 here, so the range is valid; it is empty when the command stands alone.
  std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "build") return run_build(args);
  if (command == "lookup") return run_lookup(args);
  return pev::programs::is_option(command) ? kUsage.unknown_option(command)
                                           : kUsage.refuse("unknown command " + command);
}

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
#include "testkit/dict_builder.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: pev_dict_tool build INPUT OUTPUT [--accent N] [--info TEXT] [--no-merge-clusters] "
               "[--no-rhotic]\n"
               "       pev_dict_tool lookup DICT WORD...\n");
  return 2;
}

int run_build(const std::vector<std::string>& args) {
  if (args.size() < 2) return usage();
  pev::dict_tool::BuildOptions options;
  for (size_t i = 2; i < args.size(); ++i) {
    if (args[i] == "--accent" && i + 1 < args.size()) {
      options.accent = std::atoi(args[++i].c_str());
      if (options.accent < 0 || options.accent > 3) return usage();
    } else if (args[i] == "--info" && i + 1 < args.size()) {
      options.info = args[++i];
    } else if (args[i] == "--no-merge-clusters") {
      options.merge_clusters = false;
    } else if (args[i] == "--no-rhotic") {
      options.rhotic_vowels = false;
    } else {
      return usage();
    }
  }
  pev::dict_tool::BuildReport report;
  const int rc = pev::dict_tool::build_dictionary(args[0], args[1], options, report);
  for (const auto& w : report.warnings) std::fprintf(stderr, "warning: %s\n", w.c_str());
  std::fprintf(stderr, "lines %zu, words %zu, pronunciations %zu, duplicates %zu, skipped %zu, collisions %zu\n",
               report.lines, report.words, report.variants, report.duplicates, report.skipped, report.hash_collisions);
  if (rc != 0) std::fprintf(stderr, "error: building %s failed (%d)\n", args[1].c_str(), rc);
  return rc == 0 ? 0 : 1;
}

int run_lookup(const std::vector<std::string>& args) {
  if (args.empty()) return usage();
  pev::dict::ZipDict dict;
  const int rc = dict.init(args[0]);
  if (rc != 0) {
    std::fprintf(stderr, "error: cannot load %s (%d)\n", args[0].c_str(), rc);
    return 1;
  }
  int missing = 0;
  for (size_t i = 1; i < args.size(); ++i) {
    std::vector<pev::syllable> variants;
    if (!dict.get_syllable(variants, args[i])) {
      std::printf("%s\t(not found)\n", args[i].c_str());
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
  if (argc < 2) return usage();
  const std::string command = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "build") return run_build(args);
  if (command == "lookup") return run_lookup(args);
  return usage();
}

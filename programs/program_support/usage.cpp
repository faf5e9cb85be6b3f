/*
 * Looks for a help request and prints the usage; the printing methods return an exit status and
 * leave ending the program to their caller.
 */
#include "program_support/usage.h"

#include <cstdio>
#include <cstring>

namespace pev {
namespace programs {

bool Usage::help_asked(int argc, char** argv) {
  // argv[0] is the program's name, so the scan starts at 1.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return true;
  }
  return false;
}

int Usage::help() const {
  std::fputs(text_.c_str(), stdout);
  return 0;
}

int Usage::refuse(const std::string& reason) const {
  std::fprintf(stderr, "%s: %s\n%s", program_.c_str(), reason.c_str(), text_.c_str());
  return kUsageError;
}

bool is_option(const std::string& arg) { return arg.size() > 1 && arg[0] == '-'; }

}  // namespace programs
}  // namespace pev

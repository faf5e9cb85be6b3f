// The command-line answers every program gives alike: "--help" or "-h"
// prints the usage on standard output and ends with status 0; a command line
// that a program refuses (an unknown option, a missing argument) prints the
// reason and the usage on standard error and ends with status 2, before the
// program has written anything.
#pragma once

#include <string>
#include <utility>

namespace pev {
namespace programs {

constexpr int kUsageError = 2;

class Usage {
 public:
  // `program` is the name printed in messages; `text` is the usage itself,
  // one command form a line, ending with a line break.
  Usage(std::string program, std::string text) : program_(std::move(program)), text_(std::move(text)) {}

  // True when an argument is "--help" or "-h".
  static bool help_asked(int argc, char** argv);

  // Prints the usage on standard output; returns 0.
  int help() const;

  // Prints "<program>: <reason>" and the usage on standard error; returns
  // kUsageError.
  int refuse(const std::string& reason) const;

  // refuse() for an option the program does not know.
  int unknown_option(const std::string& option) const { return refuse("unknown option " + option); }

 private:
  std::string program_;
  std::string text_;
};

// True for "-x" and "--x"; a lone "-" is an argument, not an option.
bool is_option(const std::string& arg);

}  // namespace programs
}  // namespace pev

// Stress shapes of the engine's lifetimes: whole takes on several threads
// through the exported functions while languages are loaded and released
// and sessions released beside them. Every reply is checked: its code and
// message must be one a caller can act on, and a take that no release
// touched must give the document the same take gives alone.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace pevstress {

enum class Shape {
  kBeside,  // takes of one language while the other loads and releases in a loop
  kSame,    // takes of a language while that language is released and reloaded
  kRandom,  // random calls of both languages, releases of sessions, languages and everything among them
};

// "beside", "same", "random"; false for another name.
bool shape_named(const std::string& name, Shape& shape);
const char* shape_name(Shape shape);

struct Options {
  Shape shape = Shape::kBeside;
  double seconds = 0.0;  // run time (0: no time bound)
  uint64_t takes = 0;    // stop once this many takes ended, by their result or a release (0: no bound)
  int threads = 8;       // calling threads of kRandom; the others run 4 takers and 1 loader
  uint64_t seed = 1;
  std::string folder;  // where the model folders are written (it must exist)
};

// The process's memory at one moment, in KB.
struct Memory {
  long resident = 0;   // resident pages
  long anonymous = 0;  // of those, not backed by a file (heap, stacks)
  long live = 0;       // bytes allocated and not freed
};

struct Report {
  uint64_t takes = 0;                 // takes that reached their result call
  uint64_t untouched = 0;             // of those, takes no release of their language or session overlapped
  uint64_t untouched_equal = 0;       // untouched takes whose document equals the take alone
  uint64_t ended_by_release = 0;      // takes a release ended with a clear error
  uint64_t calls = 0;                 // exported calls made
  uint64_t loads = 0;                 // successful loads
  uint64_t releases = 0;              // language releases (release_all counts once)
  std::map<int, uint64_t> codes;      // reply codes and their counts
  uint64_t unexpected = 0;            // replies or documents no caller could act on
  std::vector<std::string> failures;  // the first of them, described
  Memory before;                      // before the first load
  Memory after;                       // after the last release_all, as the engine leaves the process
  Memory trimmed;                     // then after the program's own malloc_trim(0)
  double trim_ms = 0.0;               // the time that trim took
};

// Writes the coded model folders of both languages, takes each language
// alone once for the documents to compare with, then runs the shape until
// the time or the take count is reached, and releases everything.
Report run(const Options& options);

// The report's figures on one line.
std::string describe(const Report& report);

}  // namespace pevstress

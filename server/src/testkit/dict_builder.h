// Builds the engine's pronunciation dictionary file from a plain word list
// ("WORD  PH1 PH2 ..." in ARPAbet with stress digits, one pronunciation per
// line, "WORD(2)" for further variants).
//
// Each pronunciation is mapped to the internal phone set, cut into syllables
// (maximal onset), given stress marks on the first phone of its stressed
// syllables ("'" primary, "," secondary), and aligned with the spelling of
// the word (one letter position or range per phone). Identical variants of a
// word are merged, headwords are sorted by the dictionary hash and every
// symbol is written as one code byte.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

#include "tools/common/status.h"

namespace pev {
namespace dict_tool {

struct BuildOptions {
  // Join onset t+r / d+r into tr / dr and coda t+s / d+z into ts / dz.
  bool merge_clusters = true;
  // Join a vowel with a following coda r into ir, ar or ur (ih/iy, eh, uh).
  bool rhotic_vowels = true;
  // Accent tag written with every variant: 0 untagged, 1, 2, or 3 for both.
  int accent = 0;
  // Info line (line 1); a summary is written when empty.
  std::string info;
};

struct BuildReport {
  size_t lines = 0;            // word lines read
  size_t words = 0;            // headwords written
  size_t variants = 0;         // pronunciation variants written
  size_t duplicates = 0;       // variants dropped as identical to an earlier one
  size_t skipped = 0;          // lines skipped (unknown phone, no phones, bad word)
  size_t hash_collisions = 0;  // headwords sharing a hash with the one before (read apart by their text)
  std::vector<std::string> warnings;
};

// One converted pronunciation.
struct Pronunciation {
  std::string phones;              // "hh ax - 'l ow"
  std::vector<std::string> plain;  // phones without marks or boundaries
};

// ARPAbet tokens ("HH", "AH0", ...) -> internal pronunciation. False with a
// message for an unknown phone or a pronunciation without phones.
bool convert_arpabet(const std::vector<std::string>& arpabet, const BuildOptions& options, Pronunciation& out,
                     std::string& error);

// Letter positions (1-based, "k" or "a_b") of each phone in the word; phones
// that share letters (x -> k s) get the same token.
std::vector<std::string> align_spelling(const std::string& word, const std::vector<std::string>& phones);

// Headword as stored: lower case, "(n)" variant suffix removed. Empty for a
// word that cannot be stored (blank, tab or control characters).
std::string headword_of(const std::string& word);

// Word -> its variants (phone string, spelling string), in input order.
using Lexicon = std::map<std::string, std::vector<std::pair<std::string, std::string>>>;

// Reads a word list. Lines starting with ";;;" or "#" and empty lines are
// ignored. Never fails: bad lines are counted and described in the report.
void read_word_list(std::istream& in, const BuildOptions& options, Lexicon& lexicon, BuildReport& report);

// Writes the dictionary file. 0, or pev::kErrFailed with a warning when a symbol table
// would need more than 223 symbols.
int write_dictionary(std::ostream& out, const Lexicon& lexicon, const BuildOptions& options, BuildReport& report);

// Reads `input` and writes `output`. 0; pev::kErrFileMissing when the input
// cannot be read; pev::kErrFailed when the output cannot be written or the
// tables overflow.
int build_dictionary(const std::string& input, const std::string& output, const BuildOptions& options,
                     BuildReport& report);

}  // namespace dict_tool
}  // namespace pev

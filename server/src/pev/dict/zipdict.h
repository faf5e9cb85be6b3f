// The compact, read-only English pronunciation dictionary.
//
// File layout (text, '\n'-terminated lines):
//   1  info line, kept as read
//   2  entry count (a capacity hint; must be above 0)
//   3  phone symbol table, tab-separated; symbol n has the code byte n + 33
//   4  spelling symbol table, same form
//   5+ word lines: headword, then per pronunciation variant a phone-code
//      field, a spelling-code field and an optional accent tag ("0".."3"),
//      all tab-separated. Lines are sorted by the headword hash; the lines of
//      one headword follow one another.
//
// Only a 32-bit hash of each headword is kept, with one encoded entry per
// hash in which every symbol takes one byte; a lookup hashes the word,
// binary-searches the hash and decodes the entry. The rare headwords that
// share a hash with another one are kept apart: their entries are stored
// with the headword text, and a lookup of that hash compares the word.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tools/common/status.h"

namespace pev {

// One pronunciation variant of a whole headword.
struct syllable {
  std::string spelling;  // letter positions per phone: "1 2_3 4"
  std::string phones;    // "hh ax - 'l ow"
  int accent = 0;        // 0 untagged, 1 or 2 that accent, 3 both
};

namespace dict {

// Headword hash: 32-bit FNV-1a in which each byte is taken as a signed 8-bit
// value (sign-extended before the XOR). Writers of the file use the same rule.
uint32_t headword_hash(const std::string& key);

class ZipDict {
 public:
  ZipDict() = default;
  ~ZipDict() = default;

  // Loads the file. 0; kErrFileMissing when the path is not a regular file; kErrBadInput when
  // a header line is missing, a word line is out of hash order, or a code byte
  // lies outside its symbol table; kErrBadData when the entry count is not above 0.
  // On failure the dictionary is empty (every lookup answers false), also
  // when it held an earlier file.
  int init(const std::string& path);

  // Whether the word (blanks removed) has an entry.
  bool find(const std::string& word) const;

  // Replaces `out` with the word's variants in file order and returns true;
  // returns false and leaves `out` alone for an unknown word.
  bool get_syllable(std::vector<pev::syllable>& out, const std::string& word) const;

  // Decodes one code field with a symbol table; symbols joined by blanks.
  // A byte outside the table contributes nothing (a loaded dictionary holds
  // no such byte).
  std::string decode(const std::vector<std::string>& table, const std::string& codes) const;

  // Appends the tab-separated pieces of a header line to `table`.
  int parse_dict(std::vector<std::string>& table, const std::string& line) const;

  const std::string& get_info() const { return info; }
  size_t size() const { return hashes.size(); }

 private:
  // The word's encoded entry, or null.
  const std::string* lookup(const std::string& word) const;

 public:
  // Filled by init and read-only afterwards.
  std::vector<std::string> phone_symbols;     // line 3
  std::vector<std::string> spelling_symbols;  // line 4
  std::vector<uint32_t> hashes;               // headword hashes, strictly ascending
  std::vector<std::string> entries;           // encoded variants, one per hash
  std::string info;                           // line 1
  // Hashes of two or more headwords (their entry above is empty): each
  // headword with its own encoded variants.
  std::unordered_map<uint32_t, std::vector<std::pair<std::string, std::string>>> shared;
};

}  // namespace dict
}  // namespace pev

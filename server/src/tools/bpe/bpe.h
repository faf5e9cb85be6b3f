// Byte-pair encoding of words into sub-word pieces: the one implementation
// shared by the English preprocessor (unknown words), the recogniser's
// hot-word tries and the recognised-text post-processing.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vorozeruduv {
namespace bpe {

// Hash of a (left, right) piece pair: the standard string hashes of both
// pieces combined by exclusive or.
struct hash_pair {
  size_t operator()(const std::pair<std::string, std::string>& p) const {
    return std::hash<std::string>()(p.first) ^ std::hash<std::string>()(p.second);
  }
};

// Merge ranks: a lower rank merges first.
using BpeRanks = std::unordered_map<std::pair<std::string, std::string>, uint64_t, hash_pair>;

// How a merge is chosen when the ranks are unusual (gaps left by a pair
// listed twice, ties). With distinct ranks 0..n-1 both rules agree.
struct BpeRules {
  // A pair merges only when its rank is below the number of entries of the
  // rank map (the recogniser's rule); otherwise any ranked pair merges.
  bool rank_below_table_size = false;
};

// Reads a merge file: each line trimmed and split at blanks (empty pieces
// dropped); a line of exactly two pieces is a rule whose rank is the number
// of rules before it; other lines are skipped without using a rank; a pair
// listed again takes the later rank. False (ranks untouched) when the file
// cannot be opened.
bool load_bpe_ranks(const std::string& path, BpeRanks& ranks);

// The word's characters up to its first NUL byte, each as its own UTF-8
// string. Empty for text that is not valid UTF-8.
std::vector<std::string> split_word2letters(const std::string& word);

// Greedy merging of the word's letters (with the end-of-word symbol "</w>")
// by rank. Writes the pieces to `out` and returns true when there is more
// than one; a word without pieces (empty, or invalid UTF-8) returns false and
// leaves `out` as it was. Among pairs of equal rank the one first in
// (left, right) byte order wins.
bool bpe_encode(std::vector<std::string>& out, const std::string& word, const BpeRanks& ranks,
                const BpeRules& rules = BpeRules());

// The pieces of bpe_encode with "@@" appended to every piece but the last.
// A word without pieces leaves `out` as it was, unmarked.
void bpe_segment(std::vector<std::string>& out, const std::string& word, const BpeRanks& ranks,
                 const BpeRules& rules = BpeRules());

}  // namespace bpe
}  // namespace vorozeruduv

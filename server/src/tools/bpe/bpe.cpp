#include "tools/bpe/bpe.h"

#include <fstream>
#include <limits>
#include <set>

#include "tools/common/common.h"

namespace vorozeruduv {
namespace bpe {

namespace {

const char kEndOfWord[] = "</w>";
constexpr size_t kEndOfWordLen = 4;

// Words longer than this give no pieces: real words are far shorter, and
// merging is quadratic in the word length.
constexpr size_t kMaxBpeChars = 256;

using Pair = std::pair<std::string, std::string>;

// The ranked pair to merge next, or null when none qualifies.
const Pair* best_pair(const std::vector<std::string>& symbols, const BpeRanks& ranks, const BpeRules& rules,
                      Pair& chosen) {
  // Distinct adjacent pairs in (left, right) order, so ties resolve the same
  // way whatever the word's order.
  std::set<Pair> pairs;
  for (size_t i = 0; i + 1 < symbols.size(); ++i) pairs.emplace(symbols[i], symbols[i + 1]);
  uint64_t limit =
      rules.rank_below_table_size ? static_cast<uint64_t>(ranks.size()) : std::numeric_limits<uint64_t>::max();
  const Pair* best = nullptr;
  for (const Pair& p : pairs) {
    const auto it = ranks.find(p);
    if (it == ranks.end()) continue;
    const bool take = rules.rank_below_table_size ? it->second < limit : (best == nullptr || it->second < limit);
    if (!take) continue;
    limit = it->second;
    chosen = p;
    best = &chosen;
  }
  return best;
}

// Merges every non-overlapping occurrence of `pair`, left to right.
void merge_pair(const std::vector<std::string>& symbols, const Pair& pair, std::vector<std::string>& merged) {
  merged.clear();
  size_t i = 0;
  while (i < symbols.size()) {
    if (symbols[i] == pair.first && i + 1 < symbols.size() && symbols[i + 1] == pair.second) {
      merged.push_back(symbols[i] + symbols[i + 1]);
      i += 2;
    } else {
      merged.push_back(symbols[i]);
      ++i;
    }
  }
}

}  // namespace

bool load_bpe_ranks(const std::string& path, BpeRanks& ranks) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string line;
  std::vector<std::string> pieces;
  uint64_t rank = 0;
  while (std::getline(in, line)) {
    common::trim(line);
    common::split(line, pieces, " ", true);
    if (pieces.size() != 2) continue;
    ranks[{pieces[0], pieces[1]}] = rank++;
  }
  return true;
}

std::vector<std::string> split_word2letters(const std::string& word) {
  const std::string text(word.c_str());  // the word ends at its first NUL byte
  std::vector<std::string> letters;
  common::Utf8Spliter spliter;
  if (spliter.split_utf8(text, letters) != 0) letters.clear();
  return letters;
}

bool bpe_encode(std::vector<std::string>& out, const std::string& word, const BpeRanks& ranks, const BpeRules& rules) {
  std::vector<std::string> symbols = split_word2letters(word);
  if (symbols.empty() || symbols.size() > kMaxBpeChars) return false;
  symbols.emplace_back(kEndOfWord);
  std::vector<std::string> merged;
  Pair chosen;
  while (symbols.size() > 1) {
    const Pair* pair = best_pair(symbols, ranks, rules, chosen);
    if (pair == nullptr) break;
    merge_pair(symbols, *pair, merged);
    symbols.swap(merged);
  }
  if (symbols.back() == kEndOfWord) symbols.pop_back();
  if (symbols.empty()) return false;
  std::string& last = symbols.back();
  if (last.size() >= kEndOfWordLen && last.compare(last.size() - kEndOfWordLen, kEndOfWordLen, kEndOfWord) == 0) {
    last.erase(last.size() - kEndOfWordLen);
  }
  out = std::move(symbols);
  return out.size() > 1;
}

void bpe_segment(std::vector<std::string>& out, const std::string& word, const BpeRanks& ranks, const BpeRules& rules) {
  // Only pieces of this word are marked: a word without pieces leaves the
  // output exactly as it was.
  if (!bpe_encode(out, word, ranks, rules)) return;
  for (size_t i = 0; i + 1 < out.size(); ++i) out[i] += "@@";
}

}  // namespace bpe
}  // namespace vorozeruduv

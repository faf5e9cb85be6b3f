// Sub-word units of unknown words: greedy byte-pair merging by rank.
#include <limits>

#include "pev/preprocess/en/pre.h"

namespace pev {
namespace pre {

namespace {

const char kEndOfWord[] = "</w>";
constexpr size_t kEndOfWordLen = 4;

// Words longer than this are left unsegmented: real words are far shorter,
// and merging is quadratic in the word length.
constexpr size_t kMaxBpeChars = 256;

}  // namespace

std::vector<std::string> EnPreProcess::split_word2letters(const std::string& word) const {
  // The word ends at its first NUL byte.
  const std::string text(word.c_str());
  std::vector<std::string> letters;
  if (utf8_spliter.split_utf8(text, letters) != 0) letters.clear();  // invalid UTF-8: no letters
  return letters;
}

bool EnPreProcess::bpe_encode(std::vector<std::string>& out, const std::string& word,
                              const BpeRanks& ranks) const {
  std::vector<std::string> symbols = split_word2letters(word);
  if (symbols.empty() || symbols.size() > kMaxBpeChars) return false;
  symbols.emplace_back(kEndOfWord);

  std::vector<std::string> merged;
  while (symbols.size() > 1) {
    // The ranked adjacent pair with the smallest rank.
    uint64_t best = std::numeric_limits<uint64_t>::max();
    const std::pair<std::string, std::string>* best_pair = nullptr;
    std::pair<std::string, std::string> key;
    std::pair<std::string, std::string> chosen;
    for (size_t i = 0; i + 1 < symbols.size(); ++i) {
      key.first = symbols[i];
      key.second = symbols[i + 1];
      const auto it = ranks.find(key);
      if (it != ranks.end() && (best_pair == nullptr || it->second < best)) {
        best = it->second;
        chosen = key;
        best_pair = &chosen;
      }
    }
    if (best_pair == nullptr) break;

    merged.clear();
    size_t i = 0;
    while (i < symbols.size()) {
      if (symbols[i] == chosen.first && i + 1 < symbols.size() && symbols[i + 1] == chosen.second) {
        merged.push_back(symbols[i] + symbols[i + 1]);
        i += 2;
      } else {
        merged.push_back(symbols[i]);
        ++i;
      }
    }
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

void EnPreProcess::bpe_segment(std::vector<std::string>& out, const std::string& word,
                               const BpeRanks& ranks) const {
  bpe_encode(out, word, ranks);
  for (size_t i = 0; i + 1 < out.size(); ++i) out[i] += "@@";
}

}  // namespace pre
}  // namespace pev

// Sub-word units of unknown words: the shared byte-pair encoding.
#include "pev/preprocess/en/pre.h"

namespace pev {
namespace pre {

std::vector<std::string> EnPreProcess::split_word2letters(const std::string& word) const {
  return vorozeruduv::bpe::split_word2letters(word);
}

bool EnPreProcess::bpe_encode(std::vector<std::string>& out, const std::string& word, const BpeRanks& ranks) const {
  return vorozeruduv::bpe::bpe_encode(out, word, ranks);
}

void EnPreProcess::bpe_segment(std::vector<std::string>& out, const std::string& word, const BpeRanks& ranks) const {
  vorozeruduv::bpe::bpe_segment(out, word, ranks);
}

}  // namespace pre
}  // namespace pev

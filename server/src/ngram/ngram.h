// Back-off n-gram language model: reads ARPA text files and the engine's own
// compact binary form (memory-mapped). All queries are const and may run
// from many threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tools/common/status.h"

namespace lm {
namespace ngram {

namespace detail {
class Lines;
}  // namespace detail

using WordIndex = uint32_t;

constexpr int kMaxOrder = 6;

// Context of the next word: the most recent word first.
struct State {
  WordIndex words[kMaxOrder - 1] = {};
  uint8_t length = 0;

  bool operator==(const State& other) const;
  bool operator!=(const State& other) const { return !(*this == other); }
};

struct FullScoreReturn {
  float prob = 0.0f;         // log10 probability of the word in context
  uint8_t ngram_length = 0;  // order of the n-gram that matched
};

class Vocabulary {
 public:
  // Id of a word; unknown words give NotFound(), the id of "<unk>".
  WordIndex Index(std::string_view word) const;
  WordIndex NotFound() const { return 0; }
  WordIndex BeginSentence() const { return begin_sentence_; }
  WordIndex EndSentence() const { return end_sentence_; }
  // Number of ids; every id is below it.
  WordIndex Bound() const { return static_cast<WordIndex>(words_.size()); }
  std::string_view Word(WordIndex id) const { return id < words_.size() ? words_[id] : std::string_view(); }

 private:
  friend class Model;
  void build(std::vector<std::string_view> words);

  std::vector<std::string_view> words_;
  std::unordered_map<std::string_view, WordIndex> index_;
  WordIndex begin_sentence_ = 0;
  WordIndex end_sentence_ = 0;
};

class Model {
 public:
  Model();
  ~Model();
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;

  // Loads an ARPA or binary file (told apart by the binary header). Returns
  // pev::kOk, pev::kErrFileMissing (no such regular file) or pev::kErrBadData
  // (malformed, truncated or inconsistent); `error` gets a short reason.
  static int open(const std::string& path, std::unique_ptr<Model>& out, std::string* error = nullptr);

  // Writes the compact binary form of this model: pev::kOk, or
  // pev::kErrWriteFailed when the file could not be written.
  int write_binary(const std::string& path) const;

  const Vocabulary& GetVocabulary() const { return vocab_; }
  int Order() const { return order_; }
  // Count of n-grams of order n (1..Order()).
  uint64_t count(int n) const;

  // State after "<s>" (empty when the model has no "<s>" or is a unigram).
  State BeginSentenceState() const;
  State NullContextState() const { return State(); }

  // log10 P(word | in_state) by back-off; out_state is the context for the
  // next word. Ids outside the vocabulary count as "<unk>".
  FullScoreReturn FullScore(const State& in_state, WordIndex word, State& out_state) const;

 private:
  struct Table {
    const uint32_t* data = nullptr;  // records of (n ids, prob bits, backoff bits)
    uint64_t count = 0;
  };

  int load_arpa(const std::string& path, std::string& error);
  // Steps of the ARPA reader: the records of one order (`line` holds the
  // line read last), and the unigram table and vocabulary with "<unk>" as
  // id 0. False with the reason in `why`.
  bool read_arpa_section(detail::Lines& lines, std::string_view& line, int n, int order, uint64_t declared,
                         size_t text_size, std::string& why);
  bool set_unigrams(const std::vector<std::string>& words, const std::vector<std::pair<float, float>>& uni,
                    std::string& why);
  int load_binary(const std::string& path, std::string& error);
  // The NUL-separated vocabulary of the binary form, "<unk>" first.
  bool read_binary_vocabulary(const unsigned char* at, uint32_t vocab_count, uint64_t vocab_bytes, std::string& error);
  // Record of the n-gram ids[0..n) (oldest word first), or null.
  const uint32_t* find(int n, const WordIndex* ids) const;
  void finish_load();

  int order_ = 0;
  Vocabulary vocab_;
  Table tables_[kMaxOrder];
  // Storage of an ARPA-loaded model.
  std::vector<std::string> owned_words_;
  std::vector<uint32_t> owned_tables_[kMaxOrder];
  // Mapping of a binary-loaded model.
  void* map_ = nullptr;
  size_t map_size_ = 0;
};

// The model type the recogniser and the answer rescoring use.
using QuantArrayTrieModel = Model;

}  // namespace ngram
}  // namespace lm

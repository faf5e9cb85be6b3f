// The neural word segmenter: a word dictionary folded into placeholder units,
// a bidirectional GRU over 8-bit quantised unit embeddings, and a tag per
// unit that says where a word ends and which part of speech it has.
//
// Model file (little-endian, read front to back, nothing after the end):
//   uint32 A units, int32 D embedding width, A x D uint8 embeddings,
//   D float scales, D float bases, int32 K tags, int32 M GRU units,
//   2M x K float output weights, K float output bias,
//   forward GRU block, backward GRU block (input D, units M; each: gate
//   kernel (D+M) x 2M, gate bias 2M, candidate kernel (D+M) x M, candidate
//   bias M, all float, row-major),
//   int32 N1 + N1 bytes unit trie, int32 N2 + N2 bytes word trie,
//   uint32 W + W x 2 bytes word information (character count, part of
//   speech id).
// Tag 0: the unit does not end a word; tag t >= 1: it ends a word whose part
// of speech is pos_names()[t - 1].
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pev/preprocess/zh/cws/double_array.h"
#include "pev/preprocess/zh/cws/gru_cell.h"

namespace tiny_utf8 {

// Byte length announced by a lead byte: 4, 3 or 2 for the multi-byte leads,
// 1 for everything else (continuation bytes and 0xF8..0xFF included).
int tiny_utf8_char_len(unsigned char lead);
// Characters of a NUL-terminated string, stepping by the announced lengths;
// a character cut short by the terminator still counts as one.
int tiny_utf8_len(const char* s);

}  // namespace tiny_utf8

namespace core_type {

// One output word.
struct word {
  std::string text;
  uint8_t char_count = 0;  // characters, wrapping modulo 256
  std::string pos;         // part-of-speech name
};

}  // namespace core_type

namespace rnn_cws {

// Most dictionary matches kept at one position (shortest first).
constexpr size_t kMaxPrefixMatches = 20;
// Largest tag count: tag K - 1 must name one of the 64 parts of speech.
constexpr int kMaxTags = 65;

// The sentence separators and the part-of-speech names (index = id).
const std::vector<std::string>& separators();
const std::vector<std::string>& pos_names();

class cws_model {
 public:
  // Parses a whole model image. Returns 0, or -11001 with the reason in
  // `error` when a count or offset leaves the image, a count breaks the
  // model's invariants, a trie is unsound or bytes follow the last field.
  static int load(const std::string& image, std::unique_ptr<cws_model>& out, std::string& error);

  // Sentences of `text`, each a list of UTF-8 characters (see
  // split_sentence in the source). Returns 1.
  int split_sentence(const std::string& text, std::vector<std::vector<std::string>>& sentences) const;
  // One word list per sentence. Returns 1.
  int segment(const std::string& text, std::vector<std::vector<core_type::word>>& result) const;
  // Raw n x K scores of a unit list.
  core_rnn_cell::Matrix score(const std::vector<std::string>& units) const;

  int hidden_size() const { return hidden_size_; }
  int embedding_size() const { return embedding_size_; }
  int tag_count() const { return tag_count_; }
  uint32_t unit_count() const { return unit_count_; }
  const DoubleArray& unit_trie() const { return unit_trie_; }
  const DoubleArray& word_trie() const { return word_trie_; }

 private:
  cws_model() = default;

  struct Units;
  Units build_units(const std::vector<std::string>& chars) const;
  std::vector<uint8_t> decode(const core_rnn_cell::Matrix& scores, const Units& units) const;

  uint32_t unit_count_ = 0;
  std::vector<uint8_t> embedding_;       // unit_count x D
  std::vector<float> embedding_base_;    // D
  std::vector<float> embedding_scale_;   // D
  core_rnn_cell::Matrix output_weight_;  // 2M x K
  core_rnn_cell::RowVector output_bias_;
  DoubleArray unit_trie_;
  DoubleArray word_trie_;
  std::vector<uint8_t> word_info_;  // W x {character count, part of speech id}
  int hidden_size_ = 0;
  int embedding_size_ = 0;
  int tag_count_ = 0;
  core_rnn_cell::GRUCell forward_cell_;
  core_rnn_cell::GRUCell backward_cell_;
};

}  // namespace rnn_cws

namespace tts {

// The segmenter as the Mandarin front end uses it.
class Segment {
 public:
  Segment() = default;

  // Reads the model file. 0; -10000 when it cannot be opened or read;
  // -11001 when its content is rejected. `error` names the reason.
  int load(const std::string& path, std::string& error);
  bool loaded() const { return model_ != nullptr; }

  // Words of `text` and their parts of speech, in text order (the vectors are
  // cleared first and stay parallel). Returns 0.
  int process(const std::string& text, std::vector<std::string>& words, std::vector<std::string>& pos_tags) const;

  const rnn_cws::cws_model* model() const { return model_.get(); }

 private:
  std::unique_ptr<rnn_cws::cws_model> model_;
};

}  // namespace tts

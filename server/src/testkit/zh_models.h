// Writers of the Mandarin front end's binary and JSON test files: the word
// segmenter's model image (tries built with Darts, tiny GRU weights) and the
// polyphone tagger's weights and alphabets. Test data only, never trained.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "testkit/weight_writer.h"

namespace pev {
namespace testdata {

// ---- Word segmenter ---------------------------------------------------------

struct GruBlock {
  std::vector<float> gate_kernel;       // (input + units) x 2 units, row-major
  std::vector<float> gate_bias;         // 2 units
  std::vector<float> candidate_kernel;  // (input + units) x units, row-major
  std::vector<float> candidate_bias;    // units
};

// Every field of a segmentation model file, in file order.
struct CwsModelParts {
  uint32_t units = 0;
  int32_t dim = 0;
  std::vector<uint8_t> embedding;  // units x dim
  std::vector<float> scale, base;  // dim each
  int32_t tags = 0;
  int32_t hidden = 0;
  std::vector<float> output_weight;  // 2 hidden x tags, row-major
  std::vector<float> output_bias;    // tags
  GruBlock forward, backward;
  std::string unit_trie;           // cell image
  std::string word_trie;           // cell image
  std::vector<uint8_t> word_info;  // per word: character count, part-of-speech id
};

// The cell image of a double-array trie holding `entries` (key -> value, any
// order, keys unique and non-empty), built with Darts; empty for no entries.
std::string build_trie_image(std::vector<std::pair<std::string, int>> entries);

// The model file bytes of `parts`.
std::string encode_cws_model(const CwsModelParts& parts);

// What a small segmentation model knows.
struct CwsLexicon {
  std::vector<std::string> units;                      // characters and placeholders; unit i gets id i + 2
  std::vector<std::pair<std::string, uint8_t>> words;  // dictionary word, part-of-speech id
};

// A tiny model over `lexicon`: embeddings and GRU weights from `seed`, small
// output weights and an output bias that favours `favoured_tag` for every
// unit (tag 0 joins a unit to the next one; a tag from 1 ends a word).
// Widths: embedding 4, GRU units 3, tags 65.
CwsModelParts make_cws_model(const CwsLexicon& lexicon, unsigned seed, int favoured_tag);

// ---- Polyphone tagger -------------------------------------------------------

struct TaggerSpec {
  std::vector<std::string> chars;   // the word alphabet (besides its UNKNOWN entry)
  std::vector<std::string> labels;  // the label alphabet (besides its UNKNOWN entry)
  // Label the output bias favours for every character; empty: none, the
  // labels then follow the random weights.
  std::string favoured_label;
  unsigned seed = 7;
  // Widths: word, position and flag embeddings, character feature, LSTM.
  size_t word_dim = 4, bmes_dim = 2, poly_dim = 2, char_dim = 3, char_feature = 3, lstm_units = 3;
};

// The name the alphabets give unknown input.
constexpr const char* kTaggerUnknown = "</unk>";

// Weights of the tagger (written unprotected). The label alphabet's indices
// are those of tagger_alphabet.
std::vector<vorozeruduv::nuvex::NamedTensor> tagger_weights(const TaggerSpec& spec);
// The alphabet JSON document: word, BMES, flag and label alphabets, each with
// its UNKNOWN entry at index 0.
std::string tagger_alphabet(const TaggerSpec& spec);

}  // namespace testdata
}  // namespace pev

/*
 * Builds the bytes of a word segmenter model and the weights and alphabets of a polyphone tagger
 * from small specs. make_cws_model fills a CwsModelParts, tries included, and encode_cws_model
 * lays it out in file order; tagger_weights and tagger_alphabet read the same TaggerSpec and must
 * agree on row counts and indices. Random weights come from one seeded Values object per model, so
 * moving or adding a draw shifts the numbers of the tensors after it. The output bias is set, not
 * drawn, and decides the favoured tag or label.
 */
#include "testkit/zh_models.h"

#include <algorithm>
#include <cstring>

#include <darts.h>
#include <nlohmann/json.hpp>

#include "testkit/model_folder/context.h"

namespace pev {
namespace testdata {

namespace {

// Shifts out the low byte first, so the file is little-endian on whatever host runs this:
// 0x01020304 becomes 04 03 02 01.
void put_u32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

void put_i32(std::string& out, int32_t v) { put_u32(out, static_cast<uint32_t>(v)); }

// Writes no count: the array's length has to follow from dimensions written before it.
void put_floats(std::string& out, const std::vector<float>& values) {
  for (float v : values) {
    uint32_t u = 0;
    std::memcpy(&u, &v, 4);
    put_u32(out, u);
  }
}

std::vector<float> draw(Values& values, size_t n, float scale) {
  std::vector<float> out(n);
  for (float& v : out) v = values.next() * scale;
  return out;
}

// For input 4 and units 3 this draws 42 gate weights, 6 gate biases, 21 candidate weights and 3
// candidate biases; the gate arrays are twice as wide because they serve two gates.
GruBlock make_gru(Values& values, size_t input, size_t units) {
  GruBlock g;
  g.gate_kernel = draw(values, (input + units) * 2 * units, 1.0f);
  g.gate_bias = draw(values, 2 * units, 1.0f);
  g.candidate_kernel = draw(values, (input + units) * units, 1.0f);
  g.candidate_bias = draw(values, units, 1.0f);
  return g;
}

// The shape is not checked against the number of values; the caller keeps their product and size
// equal.
vorozeruduv::nuvex::NamedTensor named(const std::string& name, std::vector<size_t> shape, std::vector<float> v) {
  vorozeruduv::nuvex::NamedTensor t;
  t.name = name;
  t.shape = std::move(shape);
  t.values = std::move(v);
  return t;
}

// Bias that prefers `index` over every other of `n` outputs by a wide margin.
std::vector<float> favouring(size_t n, long index) {
  // An index outside 0..n-1, such as the tagger's -1 for no favoured label, leaves the bias all
  // zero.
  std::vector<float> bias(n, 0.0f);
  if (index >= 0 && static_cast<size_t>(index) < n) bias[static_cast<size_t>(index)] = 20.0f;
  return bias;
}

// Instance i gets index i + 1 because 0 belongs to the unknown entry. A repeated instance keeps
// its last index.
nlohmann::ordered_json alphabet(const std::vector<std::string>& instances) {
  nlohmann::ordered_json index = nlohmann::ordered_json::object();
  index[kTaggerUnknown] = 0;
  for (size_t i = 0; i < instances.size(); ++i) index[instances[i]] = i + 1;
  return {{"instance2index", index}, {"UNKNOWN", kTaggerUnknown}};
}

}  // namespace

std::string build_trie_image(std::vector<std::pair<std::string, int>> entries) {
  if (entries.empty()) return std::string();
  // Darts wants its keys in ascending byte order, which is how std::string compares.
  std::sort(entries.begin(), entries.end());
  std::vector<const char*> keys;
  std::vector<size_t> lengths;
  std::vector<int> values;
  for (const auto& e : entries) {
    // Points into `entries`, which must stay unchanged until the build is done.
    keys.push_back(e.first.c_str());
    lengths.push_back(e.first.size());
    values.push_back(e.second);
  }
  Darts::DoubleArray trie;
  if (trie.build(keys.size(), keys.data(), lengths.data(), values.data()) != 0) return std::string();
  // The length is passed explicitly because the image may hold zero bytes.
  return std::string(static_cast<const char*>(trie.array()), trie.size() * trie.unit_size());
}

std::string encode_cws_model(const CwsModelParts& p) {
  std::string out;
  put_u32(out, p.units);
  put_i32(out, p.dim);
  out.append(p.embedding.begin(), p.embedding.end());
  put_floats(out, p.scale);
  put_floats(out, p.base);
  put_i32(out, p.tags);
  put_i32(out, p.hidden);
  put_floats(out, p.output_weight);
  put_floats(out, p.output_bias);
  for (const GruBlock* g : {&p.forward, &p.backward}) {
    put_floats(out, g->gate_kernel);
    put_floats(out, g->gate_bias);
    put_floats(out, g->candidate_kernel);
    put_floats(out, g->candidate_bias);
  }
  // Unlike the float arrays, a trie is preceded by its size in bytes; an empty one is written as 0
  // and nothing more.
  put_i32(out, static_cast<int32_t>(p.unit_trie.size()));
  out += p.unit_trie;
  put_i32(out, static_cast<int32_t>(p.word_trie.size()));
  out += p.word_trie;
  // The count is in words, two bytes each: 6 bytes give 3.
  put_u32(out, static_cast<uint32_t>(p.word_info.size() / 2));
  out.append(p.word_info.begin(), p.word_info.end());
  return out;
}

CwsModelParts make_cws_model(const CwsLexicon& lexicon, unsigned seed, int favoured_tag) {
  Values values(seed);
  CwsModelParts p;
  // Unit ids start at 2, so ten units need twelve embedding rows; ids 0 and 1 have a row but no
  // trie key.
  p.units = static_cast<uint32_t>(lexicon.units.size() + 2);
  p.dim = 4;
  p.tags = 65;
  p.hidden = 3;
  const size_t dim = static_cast<size_t>(p.dim), hidden = static_cast<size_t>(p.hidden);
  p.embedding.resize(p.units * dim);
  // Maps a draw from -0.5..0.5 onto a byte: 0 gives 127.5, cut to 127.
  for (auto& b : p.embedding) b = static_cast<uint8_t>((values.next() + 0.5f) * 255.0f);
  p.scale = draw(values, dim, 0.02f);
  p.base = draw(values, dim, 1.0f);
  p.output_weight = draw(values, 2 * hidden * static_cast<size_t>(p.tags), 0.1f);
  p.output_bias = favouring(static_cast<size_t>(p.tags), favoured_tag);
  p.forward = make_gru(values, dim, hidden);
  p.backward = make_gru(values, dim, hidden);
  std::vector<std::pair<std::string, int>> units;
  for (size_t i = 0; i < lexicon.units.size(); ++i) units.emplace_back(lexicon.units[i], static_cast<int>(i + 2));
  p.unit_trie = build_trie_image(units);
  std::vector<std::pair<std::string, int>> words;
  for (size_t i = 0; i < lexicon.words.size(); ++i) {
    const std::string& w = lexicon.words[i].first;
    // The trie value is the word's position, so word i finds its two info bytes at 2i and 2i + 1.
    words.emplace_back(w, static_cast<int>(i));
    uint8_t chars = 0;
    // Counts the bytes that do not continue a UTF-8 sequence: "你好" has six bytes and gives 2.
    for (unsigned char c : w) chars = static_cast<uint8_t>(chars + ((c & 0xC0) != 0x80 ? 1 : 0));
    p.word_info.push_back(chars);
    p.word_info.push_back(lexicon.words[i].second);
  }
  p.word_trie = build_trie_image(words);
  return p;
}

std::vector<vorozeruduv::nuvex::NamedTensor> tagger_weights(const TaggerSpec& s) {
  Values values(s.seed);
  // One more row than entries, for the unknown entry at index 0 of the alphabet.
  const size_t words = s.chars.size() + 1, labels = s.labels.size() + 1;
  const size_t input = s.word_dim + s.bmes_dim + s.poly_dim + s.char_feature, h = s.lstm_units;
  const std::string w = "word_hidden.";
  std::vector<vorozeruduv::nuvex::NamedTensor> t;
  t.push_back(named(w + "wordrep.word_embedding.weight", {words, s.word_dim}, draw(values, words * s.word_dim, 1.0f)));
  // Five rows are B, M, E, S and unknown; the flag table below has three, for "0", "1" and
  // unknown.
  t.push_back(named(w + "wordrep.feature_embeddings.0.weight", {5, s.bmes_dim}, draw(values, 5 * s.bmes_dim, 1.0f)));
  t.push_back(named(w + "wordrep.feature_embeddings.1.weight", {3, s.poly_dim}, draw(values, 3 * s.poly_dim, 1.0f)));
  t.push_back(named(w + "wordrep.char_feature.char_embeddings.weight", {words, s.char_dim},
                    draw(values, words * s.char_dim, 1.0f)));
  t.push_back(named(w + "wordrep.char_feature.char_cnn.weight", {s.char_feature, s.char_dim, 3},
                    draw(values, s.char_feature * s.char_dim * 3, 1.0f)));
  t.push_back(named(w + "wordrep.char_feature.char_cnn.bias", {1, s.char_feature}, draw(values, s.char_feature, 1.0f)));
  for (const char* suffix : {"_l0", "_l0_reverse"}) {
    const std::string p = w + "lstm.";
    // The factor 4 stacks the LSTM's three gates and its cell input in one matrix: with the
    // default widths it is 12 x 11.
    t.push_back(named(p + "weight_ih" + suffix, {4 * h, input}, draw(values, 4 * h * input, 1.0f)));
    t.push_back(named(p + "weight_hh" + suffix, {4 * h, h}, draw(values, 4 * h * h, 1.0f)));
    t.push_back(named(p + "bias_ih" + suffix, {1, 4 * h}, draw(values, 4 * h, 1.0f)));
    t.push_back(named(p + "bias_hh" + suffix, {1, 4 * h}, draw(values, 4 * h, 1.0f)));
  }
  long favoured = -1;
  for (size_t i = 0; i < s.labels.size(); ++i) {
    // Adds 1 to match the label alphabet's indices; without a match `favoured` stays -1 and no
    // label is preferred.
    if (s.labels[i] == s.favoured_label) favoured = static_cast<long>(i + 1);
  }
  t.push_back(named(w + "hidden2tag.weight", {labels, 2 * h}, draw(values, labels * 2 * h, 0.5f)));
  t.push_back(named(w + "hidden2tag.bias", {1, labels}, favouring(labels, favoured)));
  return t;
}

std::string tagger_alphabet(const TaggerSpec& s) {
  nlohmann::ordered_json doc;
  doc["word_alphabet"] = alphabet(s.chars);
  // The order fixes the indices B 1, M 2, E 3, S 4, which the five-row embedding in tagger_weights
  // relies on.
  doc["bmes_alphabet"] = alphabet({"B", "M", "E", "S"});
  doc["poly_alphabet"] = alphabet({"0", "1"});
  doc["label_alphabet"] = alphabet(s.labels);
  return doc.dump(1);
}

}  // namespace testdata
}  // namespace pev

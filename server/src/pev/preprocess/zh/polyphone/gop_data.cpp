/*
 * Tags each polyphonic-text line with a reading label, using network weights and alphabets read
 * from two files. load fills the model, has check_model prove the tensor shapes and build the LSTM
 * objects and kernel, then reads the alphabets and has check_alphabets match them to the tables.
 * Only after that does loaded_ become true, and process refuses to run before it. process sends
 * the lines through parse_text for ids, word_emb for the input matrix, the bidirectional LSTM and
 * the output layer, then turns the best column of each row back into a label. The shape and index
 * checks at load time are what let the later steps index tensors without checking again.
 */
#include "pev/preprocess/zh/polyphone/gop_data.h"

#include <fstream>
#include <iterator>
#include <map>
#include <utility>

#include "core/option.h"
#include "tools/common/file.h"
#include "tools/common/status.h"
#include "tools/nuvex/weight.h"
#include "tools/ops/ops.h"

namespace tts {

namespace nv = vorozeruduv::nuvex;

namespace {

// Must stay the first of these constants: the names below are built from it during static
// initialization, which runs in order of definition within a source file.
const std::string kPrefix = "word_hidden.";
const std::string kWordEmbedding = kPrefix + "wordrep.word_embedding.weight";
const std::string kBmesEmbedding = kPrefix + "wordrep.feature_embeddings.0.weight";
const std::string kPolyEmbedding = kPrefix + "wordrep.feature_embeddings.1.weight";
const std::string kCharEmbedding = kPrefix + "wordrep.char_feature.char_embeddings.weight";
const std::string kCharCnn = kPrefix + "wordrep.char_feature.char_cnn.weight";
const std::string kCharCnnBias = kPrefix + "wordrep.char_feature.char_cnn.bias";
const std::string kLstm = kPrefix + "lstm";
const std::string kOutWeight = kPrefix + "hidden2tag.weight";
const std::string kOutBias = kPrefix + "hidden2tag.bias";

// Largest index kept in an alphabet: indices address embedding rows.
constexpr double kMaxIndex = 1e9;

// The null test comes first so that a tensor absent from the model can be passed in directly.
bool is_matrix(const nv::Tensor* t) { return t != nullptr && t->dim() == 2 && t->size() > 0; }

}  // namespace

// The old content is dropped before anything is checked, so after a failure the alphabet is empty
// or partly filled and must not be used for lookups.
int Symbol::init(const nlohmann::json& doc, const std::string& name, std::string& error) {
  instance2index.clear();
  index2instance.clear();
  unknown_instance.clear();
  unknown_index = static_cast<size_t>(-1);
  auto fail = [&](const std::string& why) {
    error = name + ": " + why;
    return static_cast<int>(pev::kErrBadData);
  };
  if (!doc.is_object() || !doc.contains(name) || !doc[name].is_object()) return fail("missing");
  const nlohmann::json& object = doc[name];
  if (!object.contains("instance2index") || !object["instance2index"].is_object()) {
    return fail("no instance2index object");
  }
  if (!object.contains("UNKNOWN") || !object["UNKNOWN"].is_string()) return fail("no UNKNOWN string");
  unknown_instance = object["UNKNOWN"].get<std::string>();
  // Key order, as an ordered map would give it.
  std::map<std::string, nlohmann::json> entries;
  for (const auto& item : object["instance2index"].items()) entries.emplace(item.key(), item.value());
  for (const auto& entry : entries) {
    const nlohmann::json& v = entry.second;
    if (!v.is_number_integer() && !v.is_number_unsigned()) return fail("index of " + entry.first + " not a number");
    // The range is tested on a double so that negative and huge values are rejected before the
    // cast to size_t. Rounding of large integers cannot matter, as the limit lies far below the
    // point where doubles lose whole numbers.
    const double index = v.get<double>();
    if (index < 0 || index > kMaxIndex) return fail("index of " + entry.first + " out of range");
    const size_t i = static_cast<size_t>(index);
    instance2index[entry.first] = i;
    // If two instances share an index, the last in key order wins here while instance2index keeps
    // both: {"a": 3, "b": 3} maps 3 back to "b".
    index2instance[i] = entry.first;
    if (entry.first == unknown_instance) unknown_index = i;
  }
  // Without its UNKNOWN entry an unknown instance would have no row.
  if (unknown_index == static_cast<size_t>(-1)) return fail("UNKNOWN \"" + unknown_instance + "\" is not an instance");
  return 0;
}

// After a successful init the fallback is the index of a listed instance, so the result can
// address an embedding row once check_alphabets has passed.
size_t Symbol::index_of(const std::string& instance) const {
  const auto it = instance2index.find(instance);
  return it == instance2index.end() ? unknown_index : it->second;
}

namespace pre {

GopData::GopData(std::shared_ptr<spdlog::logger> run_logger, std::shared_ptr<spdlog::logger> error_logger)
    : logger(std::move(run_logger)), err_logger(std::move(error_logger)) {}

GopData::~GopData() { model_.release(); }

// Proves the shapes that word_emb and process rely on, and on the way builds the LSTM objects and
// char_kernel_. The order matters: each tensor is tested before its dimensions are used to judge
// the next one.
int GopData::check_model(std::string& why) {
  const nv::Tensor* words = model_[kWordEmbedding];
  const nv::Tensor* bmes = model_[kBmesEmbedding];
  const nv::Tensor* poly = model_[kPolyEmbedding];
  const nv::Tensor* chars = model_[kCharEmbedding];
  const nv::Tensor* cnn = model_[kCharCnn];
  const nv::Tensor* cnn_bias = model_[kCharCnnBias];
  const nv::Tensor* out = model_[kOutWeight];
  const nv::Tensor* out_bias = model_[kOutBias];
  for (const auto& named : {std::make_pair(&kWordEmbedding, words), std::make_pair(&kBmesEmbedding, bmes),
                            std::make_pair(&kPolyEmbedding, poly), std::make_pair(&kCharEmbedding, chars),
                            std::make_pair(&kOutWeight, out)}) {
    if (!is_matrix(named.second)) {
      why = "tensor " + *named.first + " missing or not a matrix";
      return pev::kErrBadData;
    }
  }
  // The dimension count is tested before shape() is indexed, and chars was already proven a matrix
  // by the loop above. At least two taps are needed because tap 1 is read below.
  if (cnn == nullptr || cnn->dim() != 3 || cnn->shape()[2] < 2 || cnn->shape()[1] != chars->cols() ||
      cnn->shape()[0] == 0) {
    why = "tensor " + kCharCnn + " missing or not Hc x Dc x K (K >= 2)";
    return pev::kErrBadData;
  }
  const size_t hc = cnn->shape()[0], dc = cnn->shape()[1], taps = cnn->shape()[2];
  if (cnn_bias == nullptr || cnn_bias->size() != hc) {
    why = "tensor " + kCharCnnBias + " missing or of the wrong size";
    return pev::kErrBadData;
  }
  forward_lstm_ = std::make_unique<lstm::Lstm>(&model_, kLstm, false, logger, err_logger);
  backward_lstm_ = std::make_unique<lstm::Lstm>(&model_, kLstm, false, logger, err_logger);
  // Width of one row made by word_emb, which joins these four parts. With 50, 10 and 10 embedding
  // columns and 30 filters, the LSTM must accept 100 inputs.
  const size_t input = words->cols() + bmes->cols() + poly->cols() + hc;
  const size_t hidden = forward_lstm_->hidden_size();
  for (bool backward : {false, true}) {
    const nv::Tensor* ih = model_[forward_lstm_->weight_name("weight_ih", backward)];
    const nv::Tensor* hh = model_[forward_lstm_->weight_name("weight_hh", backward)];
    const nv::Tensor* bih = model_[forward_lstm_->weight_name("bias_ih", backward)];
    const nv::Tensor* bhh = model_[forward_lstm_->weight_name("bias_hh", backward)];
    // An LSTM stacks the weights of its three gates and its cell candidate in one tensor, hence 4
    // * hidden rows; with hidden 128 that is 512.
    if (hidden == 0 || !is_matrix(ih) || !is_matrix(hh) || ih->cols() != input || ih->rows() != 4 * hidden ||
        hh->cols() != hidden || hh->rows() != 4 * hidden || bih == nullptr || bih->size() != 4 * hidden ||
        bhh == nullptr || bhh->size() != 4 * hidden) {
      why = "LSTM tensors under " + kLstm + " missing or of the wrong shape for input " + std::to_string(input);
      return pev::kErrBadData;
    }
  }
  // The output layer sees the forward and backward states side by side, so it needs twice the
  // hidden size in columns.
  if (out->cols() != 2 * hidden || out_bias == nullptr || out_bias->size() != out->rows()) {
    why = "tensors " + kOutWeight + " and " + kOutBias + " do not fit the LSTM";
    return pev::kErrBadData;
  }
  // Tap 1 of the kernel (Hc x Dc x K) as a Dc x Hc matrix.
  char_kernel_.resize(dc, hc);
  for (size_t d = 0; d < dc; ++d) {
    // Filter h, input d, tap 1 sits at (h * dc + d) * taps + 1. With hc 30, dc 20 and taps 3, h =
    // 2 and d = 5 read element 136 and write element 5 * 30 + 2 = 152. The swapped axes let
    // word_emb multiply embedding rows by this matrix directly.
    for (size_t h = 0; h < hc; ++h) char_kernel_.data()[d * hc + h] = cnn->data()[(h * dc + d) * taps + 1];
  }
  return 0;
}

// Needs a model that passed check_model, since the tables are dereferenced without a null test.
// The word alphabet is held against two tables because word_emb uses the same ids for the word and
// the character embedding.
int GopData::check_alphabets(std::string& why) const {
  // Every index of an input alphabet addresses a row of its tables.
  const struct {
    const Symbol* alphabet;
    const char* name;
    std::vector<std::string> tables;
  } inputs[] = {{&word_alphabet, "word_alphabet", {kWordEmbedding, kCharEmbedding}},
                {&bmes_alphabet, "bmes_alphabet", {kBmesEmbedding}},
                {&poly_alphabet, "poly_alphabet", {kPolyEmbedding}}};
  for (const auto& in : inputs) {
    for (const auto& table : in.tables) {
      const size_t rows = model_[table]->rows();
      for (const auto& entry : in.alphabet->instance2index) {
        if (entry.second >= rows) {
          why = std::string(in.name) + " index " + std::to_string(entry.second) + " past the rows of " + table;
          return pev::kErrBadData;
        }
      }
    }
  }
  const size_t labels = model_[kOutWeight]->rows();
  // Every output column needs a label, so gaps are refused; label indices past the last output are
  // accepted, as the network cannot produce them.
  for (size_t i = 0; i < labels; ++i) {
    if (label_alphabet.index2instance.count(i) == 0) {
      why = "label_alphabet has no label for output " + std::to_string(i);
      return pev::kErrBadData;
    }
  }
  return 0;
}

// Stops at the first alphabet that fails, leaving the earlier ones already replaced. The fit with
// the embedding tables is tested separately, by check_alphabets.
int GopData::set_alphabet(const nlohmann::json& doc, std::string& error) {
  int rc = word_alphabet.init(doc, "word_alphabet", error);
  if (rc == 0) rc = bmes_alphabet.init(doc, "bmes_alphabet", error);
  if (rc == 0) rc = poly_alphabet.init(doc, "poly_alphabet", error);
  if (rc == 0) rc = label_alphabet.init(doc, "label_alphabet", error);
  return rc;
}

int GopData::load(const pev::Option* option, std::string& error) {
  // Cleared first so that a failed reload leaves process returning kErrNotReady instead of running
  // on half-replaced data, including LSTM objects left from an earlier load.
  loaded_ = false;
  model_.release();
  const std::string weights = option != nullptr ? option->gop_module_file : std::string();
  const std::string alphabet = option != nullptr ? option->gop_json_file : std::string();
  std::string info;
  int rc = nv::load_weight(weights.c_str(), model_, info, "", false);
  if (rc != 0) {
    error = weights + (rc == pev::kErrFileMissing ? " cannot be read" : " is not a valid weight file");
    return rc;
  }
  if (logger) logger->debug("[gop] init model info : {} ({} tensors)", info, model_.size());
  std::string why;
  if ((rc = check_model(why)) != 0) {
    error = weights + ": " + why;
    return rc;
  }
  std::ifstream in(alphabet, std::ios::binary);
  if (alphabet.empty() || !in) {
    error = alphabet + " cannot be read";
    return pev::kErrFileMissing;
  }
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // With exceptions turned off, malformed text yields a discarded value, which is tested next.
  const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded()) {
    error = alphabet + ": not valid JSON";
    return pev::kErrBadData;
  }
  if ((rc = set_alphabet(doc, why)) != 0 || (rc = check_alphabets(why)) != 0) {
    error = alphabet + ": " + why;
    return rc;
  }
  loaded_ = true;
  return 0;
}

int GopData::parse_text(const std::vector<std::string>& lines, std::vector<std::string>& chars,
                        std::vector<size_t>& word_ids, std::vector<size_t>& bmes_ids,
                        std::vector<size_t>& poly_ids) const {
  word_ids.clear();
  bmes_ids.clear();
  poly_ids.clear();
  std::vector<std::string> pieces, parts;
  for (const auto& line : lines) {
    vorozeruduv::common::split(line, pieces, " ", true);
    // rfind with position 0 tests for a prefix. The [POS] field must be present, but its value is
    // not used.
    if (pieces.size() != 4 || pieces[1].rfind("[POS]", 0) != 0 || pieces[2].rfind("[BMES]", 0) != 0 ||
        pieces[3].rfind("[POLY]", 0) != 0) {
      if (err_logger) err_logger->error("[pre::poly] skip, invalid text window:{}", line);
      // Skipping the whole line keeps the id lists in step, but shifts later labels: five lines
      // with the second malformed give four labels, and the second label belongs to the third
      // line.
      continue;
    }
    chars.push_back(pieces[0]);
    word_ids.push_back(word_alphabet.index_of(pieces[0]));
    vorozeruduv::common::split(pieces[2], parts, "]", true);
    // Splitting "[BMES]S" at "]" leaves "S" as the second part. A tag without a value is looked up
    // as an empty string, which gives the unknown index unless the alphabet lists it.
    bmes_ids.push_back(bmes_alphabet.index_of(parts.size() > 1 ? parts[1] : std::string()));
    vorozeruduv::common::split(pieces[3], parts, "]", true);
    poly_ids.push_back(poly_alphabet.index_of(parts.size() > 1 ? parts[1] : std::string()));
  }
  return 0;
}

// Has no loaded_ test of its own, so a successful load must come first. `out` is assigned only
// once every step has succeeded.
int GopData::word_emb(const std::vector<size_t>& word_ids, const std::vector<size_t>& bmes_ids,
                      const std::vector<size_t>& poly_ids, nv::Tensor& out) const {
  nv::Tensor ew, eb, ep, ec, feature;
  int rc = nv::embedding(&ew, model_[kWordEmbedding], word_ids);
  if (rc == 0) rc = nv::embedding(&eb, model_[kBmesEmbedding], bmes_ids);
  if (rc == 0) rc = nv::embedding(&ep, model_[kPolyEmbedding], poly_ids);
  if (rc == 0) rc = nv::embedding(&ec, model_[kCharEmbedding], word_ids);
  if (rc != 0) {
    if (err_logger) err_logger->error("[gop] embedding fault ret : {}", rc);
    return rc;
  }
  // One row per character times the Dc x Hc kernel gives one row of Hc features per character; the
  // bias is then added to each row.
  if ((rc = nv::gemm(&feature, &ec, &char_kernel_, false, false, 1.0f, 0.0f, false)) != 0) {
    if (err_logger) err_logger->error("[gop] gemm fault ret : {}", rc);
    return rc;
  }
  if ((rc = nv::broadcast_add(&feature, model_[kCharCnnBias])) != 0) {
    if (err_logger) err_logger->error("[gop] broadcast_add fault ret : {}", rc);
    return rc;
  }
  // The order word, position, flag, feature must match what the LSTM weights expect. check_model
  // compares only the total width, so a swapped order would pass it and give wrong labels.
  for (const nv::Tensor* part : {&eb, &ep, &feature}) {
    if ((rc = nv::concat(&ew, part, 1)) != 0) {
      if (err_logger) err_logger->error("[gop] concat fault ret : {}", rc);
      return rc;
    }
  }
  out = std::move(ew);
  return 0;
}

int GopData::process(const std::vector<std::string>& lines, std::vector<std::string>& labels) const {
  if (!loaded_) return pev::kErrNotReady;
  std::vector<std::string> chars;
  std::vector<size_t> word_ids, bmes_ids, poly_ids;
  int rc = parse_text(lines, chars, word_ids, bmes_ids, poly_ids);
  nv::Tensor x, y, scores, best;
  if (rc == 0 && (rc = word_emb(word_ids, bmes_ids, poly_ids, x)) != 0) {
    if (err_logger) err_logger->error("[gop] word_emb fault ret : {}", rc);
    return rc;
  }
  if ((rc = lstm::bi_lstm(&y, &x, forward_lstm_.get(), backward_lstm_.get())) != 0) {
    if (err_logger) err_logger->error("[gop] bi_lstm fault ret : {}", rc);
    return rc;
  }
  y.reshape(x.rows(), y.cols());
  // The weight holds one row per label, so it is transposed to turn rows of 2 * hidden states into
  // rows of label scores.
  if ((rc = nv::gemm(&scores, &y, model_[kOutWeight], false, true, 1.0f, 0.0f, false)) != 0 ||
      (rc = nv::broadcast_add(&scores, model_[kOutBias])) != 0) {
    if (err_logger) err_logger->error("[gop] output layer fault ret : {}", rc);
    return rc;
  }
  std::vector<size_t> indices;
  if ((rc = nv::max(&best, indices, &scores)) != 0) {
    if (err_logger) err_logger->error("[gop] max fault ret : {}", rc);
    return rc;
  }
  // Cleared only now, so that each earlier error return leaves the caller's labels as they were.
  labels.clear();
  for (size_t index : indices) {
    const auto it = label_alphabet.index2instance.find(index);
    // The unknown index is tested first because another instance may share it: with unknown "U"
    // and "a" both at 0, index2instance holds "a", yet "U" is returned. The end() test covers a
    // label alphabet replaced through set_alphabet after load.
    labels.push_back(index == label_alphabet.unknown_index || it == label_alphabet.index2instance.end()
                         ? label_alphabet.unknown_instance
                         : it->second);
  }
  return 0;
}

}  // namespace pre
}  // namespace tts

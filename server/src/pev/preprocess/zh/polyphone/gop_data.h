// The polyphone tagger: per character of a text, a reading label for a
// polyphonic character or "-" (leave the reading to the dictionaries).
//
// Input: the lines of tts::SeqData::format_text. Network: the character, its
// word position and its polyphone flag are embedded, a character feature is
// added (the middle tap of a width-3 convolution over the character's own
// embedding), a bidirectional LSTM runs over the sequence and a linear layer
// scores every label; the best label per character wins (the lower index
// among equal scores).
//
// Files: a weight file (unprotected) with the tensors under "word_hidden.",
// and an alphabet JSON document with the objects "word_alphabet",
// "bmes_alphabet", "poly_alphabet" and "label_alphabet", each holding
// "instance2index" (instance -> index) and "UNKNOWN" (the instance that
// stands for unknown input, which must be one of the instances).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <spdlog/logger.h>
#include <nlohmann/json.hpp>

#include "tools/common/common.h"
#include "tools/lstm/lstm.h"
#include "tools/nuvex/tensor.h"

namespace pev {
class Option;
}  // namespace pev

namespace tts {

// One alphabet of the tagger.
class Symbol {
 public:
  // Fills the alphabet from the object `name` of `doc`. 0, or -11001 with the
  // reason in `error` when the object, its instance map (strings to
  // non-negative whole numbers) or its UNKNOWN entry is missing or malformed,
  // or the UNKNOWN entry is not one of the instances.
  int init(const nlohmann::json& doc, const std::string& name, std::string& error);
  // Index of an instance; the unknown index when it is not listed.
  size_t index_of(const std::string& instance) const;

  std::unordered_map<std::string, size_t> instance2index;
  std::unordered_map<size_t, std::string> index2instance;
  std::string unknown_instance;
  size_t unknown_index = static_cast<size_t>(-1);
};

namespace pre {

class GopData {
 public:
  GopData(std::shared_ptr<spdlog::logger> run_logger, std::shared_ptr<spdlog::logger> error_logger);
  ~GopData();
  GopData(const GopData&) = delete;
  GopData& operator=(const GopData&) = delete;

  // Loads the weight file (`gop-module-file`) and the alphabets
  // (`gop-json-file`) named by the option. 0; -10000 when a file cannot be
  // read; -11001 when a tensor is missing or of the wrong shape, the JSON is
  // malformed, an alphabet breaks the rules above or does not fit its
  // embedding table, or an output index has no label. `error` names the file.
  int load(const pev::Option* option, std::string& error);
  // The four alphabets of an alphabet document (checked as in load).
  int set_alphabet(const nlohmann::json& doc, std::string& error);

  // Labels of the input lines, one per well-formed line. 0, with `labels`
  // replaced; else the failing step's code (-20101 for no usable line) with
  // `labels` unchanged.
  int process(const std::vector<std::string>& lines, std::vector<std::string>& labels) const;
  // Characters and feature ids of the well-formed lines; malformed lines are
  // logged and skipped. Returns 0.
  int parse_text(const std::vector<std::string>& lines, std::vector<std::string>& chars, std::vector<size_t>& word_ids,
                 std::vector<size_t>& bmes_ids, std::vector<size_t>& poly_ids) const;
  // The network input: word, position, flag embeddings and character feature
  // side by side, one row per character.
  int word_emb(const std::vector<size_t>& word_ids, const std::vector<size_t>& bmes_ids,
               const std::vector<size_t>& poly_ids, vorozeruduv::nuvex::Tensor& out) const;

  bool loaded() const { return loaded_; }

  std::shared_ptr<spdlog::logger> logger;
  std::shared_ptr<spdlog::logger> err_logger;
  Symbol word_alphabet, bmes_alphabet, poly_alphabet, label_alphabet;

 private:
  int check_model(std::string& why);
  int check_alphabets(std::string& why) const;

  vorozeruduv::nuvex::Model model_;
  std::unique_ptr<lstm::Lstm> forward_lstm_;
  std::unique_ptr<lstm::Lstm> backward_lstm_;
  // The character feature's kernel: tap 1 of the convolution, Dc x Hc.
  vorozeruduv::nuvex::Tensor char_kernel_;
  bool loaded_ = false;
};

}  // namespace pre
}  // namespace tts

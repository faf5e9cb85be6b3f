// Punctuation restoration: a network (embedding, bidirectional GRU encoder,
// GRU decoder with attention and late fusion) predicts one punctuation tag
// for the gap after each word; the restorer writes each word followed by the
// text of its tag.
#pragma once

#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "asrpost/punc/vocab.h"
#include "tools/nuvex_cpu/nuvex_cpu.h"

namespace punc {

class CpuPunc {
 public:
  // max_seq_len: most ids one network run takes (end token included); texts
  // with more words run in windows of max_seq_len - 1 words (word pieces:
  // "@@" ends a piece the next one continues). A window other than the
  // text's last writes the tags up to a word's end, leaving a quarter of
  // its words as right context, and the next window starts there, so no tag
  // inside the text is read against a window's end. end_token: the source
  // token appended after the words of a window.
  CpuPunc(int max_seq_len, std::string end_token);
  ~CpuPunc();
  CpuPunc(const CpuPunc&) = delete;
  CpuPunc& operator=(const CpuPunc&) = delete;

  // Reads both vocabularies (an unreadable one stays empty), then the
  // weights, then checks that the network is complete and consistent: every
  // tensor present with shapes that fit one another, every source id a row
  // of "src_embedding", max_seq_len at least 2. pev::kOk makes the restorer
  // usable; pev::kErrFailed when the weight file cannot be opened;
  // pev::kErrBadData when the weights are malformed or incomplete (the
  // reason, naming the tensor, in load_error()).
  int load(const char* weight_path, const char* src_vocab_path, const char* punc_vocab_path);

  // Reads the tag conversion file into the rules (an empty path does
  // nothing; an unreadable file leaves every tag written as its name).
  // Always pev::kOk.
  int parse_conversion_file(const std::string& path);
  int parse_conversion(std::istream& in);

  // Writes the words, each followed by the text of its tag, into `output`.
  // An empty word list, or a network failure ("decoder error!" on standard
  // output), leaves `output` untouched. Always pev::kOk.
  int process(const std::vector<std::string>& words, std::string& output, const bool& is_zh, const bool& is_en) const;

  // One network run: ids.size() - 1 tags. pev::kOk, or pev::kErrFailed when
  // the network cannot run (tags then empty).
  int nnet(const std::vector<int>& ids, std::vector<int>& tags) const;
  // The bidirectional encoder: rows of the forward states next to the
  // backward states in text order, [T, 2H].
  int bigru(nuvex::TensorCpu& out, const nuvex::TensorCpu& forward_in, const nuvex::TensorCpu& backward_in,
            int h) const;

  bool loaded() const { return loaded_; }
  const std::string& load_error() const { return load_error_; }
  int max_seq_len() const { return max_seq_len_; }
  const std::string& end_token() const { return end_token_; }
  const Vocab& source_vocab() const { return src_vocab_; }
  const Vocab& punc_vocab() const { return punc_vocab_; }

 private:
  // Empty when the network is usable, else the reason.
  std::string check_network() const;
  // Appends word and tag text by the writing rules of the language.
  void write_word(std::string& out, const std::string& word, int tag, bool is_zh, bool is_en, bool all_latin) const;

  nuvex::ModelCpu weights_;
  Vocab src_vocab_;
  Vocab punc_vocab_;
  std::unique_ptr<nuvex::CpuGru> gru_;
  int max_seq_len_;
  std::string end_token_;
  bool loaded_ = false;
  std::string load_error_;
};

}  // namespace punc

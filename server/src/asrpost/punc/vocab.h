// Vocabularies of the punctuation restorer: token <-> id, plus the texts
// written for punctuation tags.
#pragma once

#include <istream>
#include <map>
#include <string>

namespace punc {

class Vocab {
 public:
  // Reads lines "token<TAB>id" (empty fields dropped; the id a decimal
  // integer). Other lines are reported on standard output and skipped; a
  // later pairing of a token or an id wins. pev::kOk, after which the
  // unknown token is "<UNK>"; pev::kErrFailed after a message when the file
  // cannot be opened.
  int load(const std::string& path);
  int load(std::istream& in);

  // The token of an id, or the empty string.
  std::string idx2word(int id) const;
  // The id of a word: its own, else that of the unknown token, else 0.
  int word2idx(const std::string& word) const;
  // Writes every pair into the punctuation rules, overwriting.
  void update_punc_rules(const std::map<std::string, std::string>& rules);

  std::map<std::string, int> token_to_id;
  std::map<int, std::string> id_to_token;
  std::string unknown_token;
  std::map<std::string, std::string> punc_rules;  // tag name -> text written
};

}  // namespace punc

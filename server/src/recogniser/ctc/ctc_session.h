// Search state a session keeps for the recogniser: one CTC search state per
// branch and the hot-word tries they walk. The language's CTC object, unit
// maps and merge ranks stay shared and read-only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "recogniser/ctc/ctc.h"
#include "recogniser/hotwords/hotwords.h"

namespace d2azer {

class CtcSession {
 public:
  CtcSession() { reset(); }
  CtcSession(const CtcSession&) = delete;
  CtcSession& operator=(const CtcSession&) = delete;

  // Rebuilds both tries from the reference words and their phone phrases,
  // then starts a new utterance.
  void set_hotwords(const std::string& lang, const std::vector<pev::WordInfo>& words,
                    const hotwords::PhraseLists& phrases, const hotwords::BpeRanks& ranks,
                    const hotwords::UnitMap& word_units, const hotwords::UnitMap& phone_units,
                    const pev::Logger& err_log);
  // Rebuilds the phone trie only (the word trie is kept), then starts a new
  // utterance.
  void set_phone_hotwords(const hotwords::PhraseLists& phrases, const hotwords::UnitMap& phone_units,
                          const pev::Logger& err_log);
  // Start of an utterance: both branches emptied and seeded at their roots.
  void reset();

  CtcState phone;
  CtcState word;

  const MTree& word_tree() const { return word_tree_; }
  const MTree& phone_tree() const { return phone_tree_; }
  const std::vector<uint64_t>& word_root_ids() const { return word_root_ids_; }
  const std::vector<uint64_t>& phone_root_ids() const { return phone_root_ids_; }

 private:
  MTree word_tree_;
  MTree phone_tree_;
  std::vector<uint64_t> word_root_ids_;
  std::vector<uint64_t> phone_root_ids_;
};

}  // namespace d2azer

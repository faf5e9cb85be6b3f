/*
 * Builds a session's hot-word tries and points both branch states at them. Each rebuild ends in
 * reset(), because the states hold plain pointers to the trie roots and to the root-id lists.
 */
#include "recogniser/ctc/ctc_session.h"

namespace d2azer {

void CtcSession::set_hotwords(const std::string& lang, const std::vector<pev::WordInfo>& words,
                              const hotwords::PhraseLists& phrases, const hotwords::BpeRanks& ranks,
                              const hotwords::UnitMap& word_units, const hotwords::UnitMap& phone_units,
                              const pev::Logger& err_log) {
  hotwords::init_hotwords(lang, words, phrases, ranks, word_units, phone_units, word_tree_, word_root_ids_, phone_tree_,
                          phone_root_ids_, err_log);
  reset();
}

void CtcSession::set_phone_hotwords(const hotwords::PhraseLists& phrases, const hotwords::UnitMap& phone_units,
                                    const pev::Logger& err_log) {
  hotwords::init_hotwords(phrases, phone_units, phone_tree_, phone_root_ids_, err_log);
  // The word branch restarts as well, though its trie is unchanged, so both branches count frames
  // from 0 again.
  reset();
}

void CtcSession::reset() {
  phone.reset(phone_tree_.root, &phone_root_ids_);
  word.reset(word_tree_.root, &word_root_ids_);
}

}  // namespace d2azer

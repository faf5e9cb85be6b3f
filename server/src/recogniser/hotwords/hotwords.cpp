/*
 * Builds prefix trees of numeric unit ids from reference words and hot-word phrases. Text is
 * checked for UTF-8, cut into pieces, and each piece is looked up in a unit map; the resulting ids
 * become a path from the root, with shared beginnings stored once. The two init_hotwords overloads
 * clear their trees, insert everything, and then copy the ids of the root's children into separate
 * lists. Those lists are snapshots, so a later change to a tree does not reach them. Word
 * splitting is delegated to the shared BPE code under the hot-word merge rules.
 */
#include "recogniser/hotwords/hotwords.h"

#include <limits>

#include <utf8.h>

#include "tools/common/common.h"

namespace d2azer {

// Linear search over the children; null means that no path continues with this unit.
const MNode* MNode::child(uint64_t unit) const {
  for (const MNode* c : children) {
    if (c->id == unit) return c;
  }
  return nullptr;
}

MNode* MNode::child(uint64_t unit) {
  for (MNode* c : children) {
    if (c->id == unit) return c;
  }
  return nullptr;
}

// The root exists from construction on, and insert and fill_root_ids rely on that by using it
// without a null check.
MTree::MTree() : root(new MNode()) {}

MTree::~MTree() { destoryTree(root); }

// Walks with an explicit stack instead of recursion, so a long phrase cannot exhaust the call
// stack. A node's child pointers are copied to the stack before the node is deleted. Null is
// accepted.
void MTree::destoryTree(MNode* node) {
  std::vector<MNode*> pending;
  if (node != nullptr) pending.push_back(node);
  while (!pending.empty()) {
    MNode* n = pending.back();
    pending.pop_back();
    pending.insert(pending.end(), n->children.begin(), n->children.end());
    delete n;
  }
}

// Replaces the root as well, so node pointers taken earlier, including the old root, are dangling
// afterwards.
void MTree::clear() {
  destoryTree(root);
  root = new MNode();
}

namespace hotwords {

namespace {

// Hot words never merge a pair ranked at or beyond the table's entry count.
vorozeruduv::bpe::BpeRules hotword_rules() {
  vorozeruduv::bpe::BpeRules rules;
  rules.rank_below_table_size = true;
  return rules;
}

bool valid_utf8(const std::string& text) { return utf8::find_invalid(text.begin(), text.end()) == text.end(); }

// The index is zero-based and, for phrases, counts within their own list. A null logger drops the
// message, but the caller skips the entry all the same.
void report_invalid(const pev::Logger& err_log, const char* what, size_t index) {
  if (err_log) err_log->error("[hotwords] {} {} is not valid UTF-8 and was skipped", what, index);
}

void fill_root_ids(const MTree& tree, std::vector<uint64_t>& root_ids) {
  root_ids.clear();
  for (const MNode* c : tree.root->children) root_ids.push_back(c->id);
}

// Inserts every phrase of a list, each split at single spaces.
void insert_phrases(const std::vector<std::string>& list, const UnitMap& units, MTree& tree,
                    const pev::Logger& err_log) {
  std::vector<std::string> pieces;
  for (size_t i = 0; i < list.size(); ++i) {
    if (!valid_utf8(list[i])) {
      report_invalid(err_log, "hot-word phrase", i);
      continue;
    }
    vorozeruduv::common::split(list[i], pieces, " ", false);
    insert(tree, pieces, units);
  }
}

// Word pieces of one reference word for the word trie.
std::vector<std::string> word_pieces(const std::string& lang, const std::string& label, const BpeRanks& ranks) {
  // For other languages the label stays one piece with its case unchanged, so it must match a unit
  // as written.
  if (lang != "en-US") return {label};
  std::string lowered = label;
  vorozeruduv::common::en_to_lower(lowered);
  std::vector<std::string> pieces;
  hotwords::bpe_segment(pieces, lowered, ranks);
  return pieces;
}

}  // namespace

std::vector<std::string> split_word2letters(const std::string& word) {
  return vorozeruduv::bpe::split_word2letters(word);
}

bool bpe_encode(std::vector<std::string>& out, const std::string& word, const BpeRanks& ranks) {
  return vorozeruduv::bpe::bpe_encode(out, word, ranks, hotword_rules());
}

void bpe_segment(std::vector<std::string>& out, const std::string& word, const BpeRanks& ranks) {
  vorozeruduv::bpe::bpe_segment(out, word, ranks, hotword_rules());
}

// Reads the leading digits of the mapped text, so "12 x" gives 12. On false, id is left untouched.
bool unit_id(const UnitMap& units, const std::string& unit, uint64_t& id) {
  if (unit.empty()) return false;
  const auto it = units.find(unit);
  if (it == units.end() || it->second.empty()) return false;
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  uint64_t v = 0;
  for (char ch : it->second) {
    if (ch < '0' || ch > '9') break;
    const uint64_t digit = static_cast<uint64_t>(ch - '0');
    // Tests before multiplying, so the value sticks at the maximum instead of wrapping. With v =
    // 1844674407370955161, digit 5 gives exactly the 64-bit maximum, while digit 6 exceeds the
    // bound and saturates.
    v = v > (kMax - digit) / 10 ? kMax : v * 10 + digit;
  }
  id = v;
  return true;
}

void insert(MTree& tree, const std::vector<std::string>& units, const UnitMap& map) {
  MNode* node = tree.root;
  for (size_t j = 0; j < units.size(); ++j) {
    uint64_t id = 0;
    // A unit without an id adds no node and does not move the position: "a b c" with b unknown is
    // stored as a followed by c.
    if (!unit_id(map, units[j], id)) continue;
    const bool last = j + 1 == units.size();
    MNode* next = node->child(id);
    if (next == nullptr) {
      next = new MNode();
      next->id = id;
      node->children.push_back(next);
    }
    // The flag is set on reused nodes too and is not cleared by later inserts, so "a b" remains a
    // complete entry after "a b c" extends it.
    if (last) next->end = true;
    node = next;
  }
}

void init_hotwords(const std::string& lang, const std::vector<pev::WordInfo>& words, const PhraseLists& phrases,
                   const BpeRanks& ranks, const UnitMap& word_units, const UnitMap& phone_units, MTree& word_tree,
                   std::vector<uint64_t>& word_root_ids, MTree& phone_tree, std::vector<uint64_t>& phone_root_ids,
                   const pev::Logger& err_log) {
  word_root_ids.clear();
  phone_root_ids.clear();
  word_tree.clear();
  phone_tree.clear();
  for (size_t i = 0; i < words.size(); ++i) {
    if (valid_utf8(words[i].label)) {
      insert(word_tree, word_pieces(lang, words[i].label, ranks), word_units);
    } else {
      report_invalid(err_log, "reference word", i);
    }
    // Phrase lists pair with words by index. Words beyond the last list get no phrases, lists
    // beyond the last word are ignored, and a word skipped for bad UTF-8 still has its phrases
    // inserted.
    if (i < phrases.size()) insert_phrases(phrases[i], phone_units, phone_tree, err_log);
  }
  fill_root_ids(word_tree, word_root_ids);
  fill_root_ids(phone_tree, phone_root_ids);
}

// Here the lists are not tied to words: all of them go into the one tree.
void init_hotwords(const PhraseLists& phrases, const UnitMap& units, MTree& tree, std::vector<uint64_t>& root_ids,
                   const pev::Logger& err_log) {
  root_ids.clear();
  tree.clear();
  for (const std::vector<std::string>& list : phrases) insert_phrases(list, units, tree, err_log);
  fill_root_ids(tree, root_ids);
}

}  // namespace hotwords
}  // namespace d2azer

// Hot-word tries: prefix trees over unit ids that hold the phrases a session
// expects to hear (its reference words and their phone readings). The CTC
// search walks them to boost units that continue a phrase. A session owns
// its tries; the unit maps and BPE merge ranks they are built from belong to
// the language and are only read.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/logging.h"
#include "core/record.h"
#include "tools/bpe/bpe.h"

namespace d2azer {

// One trie node.
struct MNode {
  uint64_t id = 0;               // unit id that leads to this node (0 in the root)
  bool end = false;              // a phrase ends here
  std::vector<MNode*> children;  // owned; insertion order; no two share an id

  // The child reached by `unit`, or null.
  const MNode* child(uint64_t unit) const;
  MNode* child(uint64_t unit);
};

// Owner of one trie. Starts with an empty root; destroying the tree frees
// every node.
class MTree {
 public:
  MTree();
  ~MTree();
  MTree(const MTree&) = delete;
  MTree& operator=(const MTree&) = delete;

  // Frees the node and everything below it; a null node does nothing. Works
  // without recursion, so a very long phrase cannot exhaust the stack.
  static void destoryTree(MNode* node);

  // Frees the nodes and starts again from an empty root.
  void clear();

  MNode* root = nullptr;
};

namespace hotwords {

// Byte-pair encoding of hot words: the shared implementation, under the
// rule that a pair whose rank is not below the rank table's entry count
// never merges.
using hash_pair = vorozeruduv::bpe::hash_pair;
using BpeRanks = vorozeruduv::bpe::BpeRanks;

std::vector<std::string> split_word2letters(const std::string& word);
bool bpe_encode(std::vector<std::string>& out, const std::string& word, const BpeRanks& ranks);
void bpe_segment(std::vector<std::string>& out, const std::string& word, const BpeRanks& ranks);

// Unit text -> unit id as decimal text (the language's unit map).
using UnitMap = std::map<std::string, std::string>;
// Per reference word, its phrases: unit texts separated by single spaces.
using PhraseLists = std::vector<std::vector<std::string>>;

// Id of a unit: false when the map lacks it or maps it to an empty value.
// The id is the run of decimal digits at the start of the value (0 when
// there is none), saturating at the largest 64-bit value.
bool unit_id(const UnitMap& units, const std::string& unit, uint64_t& id);

// Adds one unit sequence. Units the map cannot give are skipped; the node
// reached by the sequence's final unit is marked as a phrase end (nothing is
// marked when that final unit is skipped). Marks are never cleared.
void insert(MTree& tree, const std::vector<std::string>& units, const UnitMap& map);

// Builds both tries of a session. For each reference word: its word pieces
// go into the word trie (en-US: the label lower-cased, acronyms kept, then
// cut by BPE; other tags: the label as one piece), and each phrase of its
// list goes into the phone trie. Root ids receive the unit ids of each
// root's children in child order. Labels and phrases that are not valid
// UTF-8 are reported on `err_log` and skipped; a word without a phrase list
// has no phrases.
void init_hotwords(const std::string& lang, const std::vector<pev::WordInfo>& words, const PhraseLists& phrases,
                   const BpeRanks& ranks, const UnitMap& word_units, const UnitMap& phone_units, MTree& word_tree,
                   std::vector<uint64_t>& word_root_ids, MTree& phone_tree, std::vector<uint64_t>& phone_root_ids,
                   const pev::Logger& err_log);

// Builds one trie from every phrase of every list.
void init_hotwords(const PhraseLists& phrases, const UnitMap& units, MTree& tree, std::vector<uint64_t>& root_ids,
                   const pev::Logger& err_log);

}  // namespace hotwords
}  // namespace d2azer

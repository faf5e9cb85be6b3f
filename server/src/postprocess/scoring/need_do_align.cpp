// Whether a word's reference phones are the dictionary pronunciations of its
// parts joined in order, and if so the letters every phone spells.
#include <set>
#include <utility>

#include "pev/dict/zipdict.h"
#include "postprocess/scoring/post_packet.h"
#include "postprocess/scoring/word_text.h"
#include "tools/common/common.h"

namespace pev {

using scoring::tokens_of;
using scoring::trimmed;
using vorozeruduv::common::replace_str;

namespace {

bool is_trim_char(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string ltrim(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && is_trim_char(text[i])) ++i;
  return text.substr(i);
}

// The first combination of one alternative per part, in the order of the
// full enumeration (the last part's choice moving fastest), whose joined
// text equals the reference. Partial texts that can no longer become the
// reference are dropped, and a (part, matched length) pair that failed once
// is not searched again: the work stays polynomial in the number of parts.
class CombinationSearch {
 public:
  CombinationSearch(const std::vector<std::vector<std::string>>& alternatives, const std::string& ref)
      : chosen(alternatives.size(), 0), alternatives_(alternatives), ref_(ref) {}

  bool run() { return search(0, std::string()); }

  std::vector<size_t> chosen;

 private:
  // Whether some completion of a text that starts (after leading blanks)
  // with `lead` can trim to the reference.
  bool could_match(const std::string& lead) const {
    if (lead.size() <= ref_.size()) return ref_.compare(0, lead.size(), lead) == 0;
    if (lead.compare(0, ref_.size(), ref_) != 0) return false;
    for (size_t i = ref_.size(); i < lead.size(); ++i) {
      if (!is_trim_char(lead[i])) return false;
    }
    return true;
  }

  bool search(size_t part, const std::string& text) {
    if (part == alternatives_.size()) return trimmed(text) == ref_;
    const std::string lead = ltrim(text);
    if (!could_match(lead)) return false;
    const std::pair<size_t, size_t> key(part, lead.size());
    if (failed_.count(key) != 0) return false;
    for (size_t i = 0; i < alternatives_[part].size(); ++i) {
      chosen[part] = i;
      if (search(part + 1, text + alternatives_[part][i] + " ")) return true;
    }
    failed_.insert(key);
    return false;
  }

  const std::vector<std::vector<std::string>>& alternatives_;
  const std::string& ref_;
  std::set<std::pair<size_t, size_t>> failed_;
};

std::string plain_phones(const std::string& phones) { return replace_str(scoring::remove_markers(phones), "  ", " "); }

bool in_list(const std::vector<std::string>& list, const std::string& word) {
  for (const std::string& w : list) {
    if (w == word) return true;
  }
  return false;
}

// Letter-index tokens of one part shifted by `a` letters; the first token of
// the whole word reaches back to the first letter. False for a token that is
// not a letter index.
bool shift_tokens(std::vector<std::string>& tokens, int a, bool first_part) {
  for (size_t i = 0; i < tokens.size(); ++i) {
    const bool range = tokens[i].find('_') != std::string::npos;
    int x = 0, y = 0;
    if (!scoring::parse_index_token(tokens[i], x, y)) return false;
    if (range) {
      tokens[i] = std::to_string(x + a) + "_" + std::to_string(y + a);
    } else if (first_part && i == 0 && x + a != 1) {
      tokens[i] = "1_" + std::to_string(x + a);
    } else {
      tokens[i] = std::to_string(x + a);
    }
  }
  return true;
}

// Index positions after which a syllable ends: one per "-" of the entry's
// phone string, when the string has syllable marks at all.
std::set<size_t> syllable_ends(const std::string& phones, size_t index_count) {
  const std::vector<std::string> g = tokens_of(replace_str(scoring::remove_chars(phones, ",'"), "  ", " "), " ");
  std::set<size_t> ends;
  if (g.size() == index_count || g.size() == 1) return ends;
  size_t dashes = 0;
  for (size_t j = 1; j < g.size(); ++j) {
    if (g[j] != "-") continue;
    ends.insert(j - 1 - dashes);
    ++dashes;
  }
  return ends;
}

void cut_into_lists(const std::vector<std::string>& tokens, const std::set<size_t>& ends, SyllableTokens& lists) {
  std::vector<std::string> list;
  for (size_t i = 0; i < tokens.size(); ++i) {
    list.push_back(tokens[i]);
    if (ends.count(i) != 0) {
      lists.push_back(std::move(list));
      list.clear();
    }
  }
  if (!list.empty()) lists.push_back(std::move(list));
}

}  // namespace

namespace {

// The parts whose pronunciations make up the word: two dictionary words for
// a composed word, the hyphen pieces otherwise, or the word itself.
std::vector<std::string> word_parts(const WordInfo& word, const std::string& w,
                                    const std::unordered_set<std::string>& dict_words,
                                    const std::vector<std::string>& common) {
  std::vector<std::string> parts;
  if (word.fake_pron == 3) {
    for (int pass = 0; pass < 2 && parts.empty(); ++pass) {
      for (size_t m = 1; m + 1 < w.size(); ++m) {
        const std::string left = w.substr(0, w.size() - m), right = w.substr(w.size() - m);
        if (dict_words.count(left) == 0 || dict_words.count(right) == 0) continue;
        if (pass == 0 && !common.empty() && (!in_list(common, left) || !in_list(common, right))) continue;
        parts = {left, right};
        break;
      }
    }
  } else {
    parts = tokens_of(w, "-");
  }
  if (parts.empty()) parts.push_back(w);
  return parts;
}

}  // namespace

bool PostPacket::need_do_align(const WordInfo& word, const std::string& ref, SyllableTokens& index_lists,
                               SyllableTokens& letter_lists, std::string& spelling) const {
  index_lists.clear();
  letter_lists.clear();
  const std::string w = scoring::spelling_shown(word);
  if (w.find('-') == std::string::npos && word.fake_pron != 3 && dict_words.count(w) == 0) return false;
  const std::vector<std::string> parts = word_parts(word, w, dict_words, common_words);
  std::vector<std::vector<pev::syllable>> entries(parts.size());
  std::vector<std::vector<std::string>> alternatives(parts.size());
  for (size_t k = 0; k < parts.size(); ++k) {
    if (dict_words.count(parts[k]) == 0 || dictionary == nullptr) return false;
    if (!dictionary->get_syllable(entries[k], parts[k]) || entries[k].empty()) return false;
    for (const pev::syllable& e : entries[k]) alternatives[k].push_back(plain_phones(e.phones));
  }
  CombinationSearch search(alternatives, ref);
  if (!search.run()) return false;

  std::string remaining_ref = ref, remaining_spell = w;
  int offset = 0;
  for (size_t k = 0; k < parts.size(); ++k) {
    remaining_ref = trimmed(remaining_ref);
    const pev::syllable& e = entries[k][search.chosen[k]];
    const std::string b = alternatives[k][search.chosen[k]];
    std::vector<std::string> tokens = corrected_corner_markers(tokens_of(e.spelling, " "), parts[k]);
    if (parts.size() == 1 ? remaining_ref != b : (!b.empty() && remaining_ref.compare(0, b.size(), b) != 0)) {
      return false;
    }
    if (!is_legal_index(parts[k], tokens)) return false;
    remaining_ref.erase(0, b.size());
    const size_t pos = remaining_spell.find(parts[k]);
    if (pos == std::string::npos) return false;
    const std::set<size_t> ends = syllable_ends(e.phones, tokens.size());
    const int a = static_cast<int>(pos) + offset;
    if (!shift_tokens(tokens, a, k == 0)) return false;
    remaining_spell.erase(0, pos + parts[k].size());
    offset = a + static_cast<int>(parts[k].size());
    if (!remaining_spell.empty()) {
      const size_t gap = k + 1 == parts.size() ? remaining_spell.size() : remaining_spell.find(parts[k + 1]);
      if (gap == std::string::npos) return false;
      offset += static_cast<int>(gap);
      if (gap != 0 && !tokens.empty()) {
        remaining_spell.erase(0, gap);
        int x = 0, y = 0;
        scoring::parse_index_token(tokens.back(), x, y);
        tokens.back() = std::to_string(x) + "_" + std::to_string(y + static_cast<int>(gap));
      }
    }
    cut_into_lists(tokens, ends, index_lists);
  }
  const bool all_used = trimmed(remaining_ref).empty();
  if (all_used) {
    for (const auto& list : index_lists) {
      letter_lists.emplace_back();
      for (const std::string& token : list) letter_lists.back().push_back(scoring::letters_of(w, token));
    }
  }
  spelling = w;
  return all_used;
}

}  // namespace pev

// Phone notations: symbol lists of KK and IPA88, cutting written phone
// strings into symbols, and mapping symbols to the internal phone set.
#include <algorithm>

#include "pev/preprocess/en/pre.h"
#include "pev/tables/lang_tables.h"

namespace pev {
namespace pre {

namespace {

// Largest number of pronunciations a word's reference string combines.
constexpr size_t kMaxCombinations = 400;
// Combinations stop once the string is this long (one is always kept): a
// token of thousands of parts must not build a string of many megabytes.
constexpr size_t kMaxRefPhonemeBytes = 65536;

// For any other notation the null pointer makes get_phoneme fall back to `en_phones` and
// normalize_phoneme skip the mapping.
const StringMap* notation_map(const std::string& notation) {
  if (notation == "KK") return &phone_to_kk;
  if (notation == "IPA88") return &phone_to_ipa88;
  return nullptr;
}

bool list_has(const std::vector<std::string>& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

}  // namespace

// The result runs from the longest symbol to the shortest, on which normalize_phoneme relies when
// it takes the first symbol a token contains. A mapped notation adds to what `symbols` already
// holds, so pass it empty.
void EnPreProcess::get_phoneme(std::vector<std::string>& symbols, const std::string& notation) const {
  const StringMap* map = notation_map(notation);
  if (map == nullptr) {
    symbols = en_phones;
  } else {
    for (const auto& phone : notation_walk_order) {
      const auto it = map->find(phone);
      if (it == map->end()) continue;
      if (it->second.find('|') == std::string::npos) {
        symbols.push_back(it->second);
      } else {
        for (auto& alt : value_alternatives(it->second)) {
          if (!alt.empty()) symbols.push_back(alt);
        }
      }
    }
  }
  std::vector<std::pair<size_t, std::string>> keyed;
  keyed.reserve(symbols.size());
  // Length counts characters, not bytes. It is taken before the string is moved, as std::move
  // alone changes nothing.
  for (auto& s : symbols) keyed.emplace_back(chars_of(s).size(), std::move(s));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  symbols.clear();
  for (auto& k : keyed) symbols.push_back(std::move(k.second));
}

// A token is either cut completely into symbols or put out unchanged. The cut is greedy: a pair is
// tried first, then three characters, then one, and a choice is not taken back.
void EnPreProcess::split_phoneme(const std::vector<std::string>& tokens, const std::vector<std::string>& symbols,
                                 std::vector<std::string>& out) const {
  static const char* const kMarks[] = {",", ".", "?", "!", "，", "。", "？", "！", "/", "[", "]", "ˌ", "ˈ"};
  out.clear();
  for (const auto& token : tokens) {
    std::string t = token;
    for (const char* mark : kMarks) t = vorozeruduv::common::replace_str(t, mark, "");
    t = vorozeruduv::common::replace_str(t, ":", "ː");
    t = vorozeruduv::common::replace_str(t, " ", "");
    const std::vector<std::string> c = chars_of(t);
    if (c.empty()) continue;

    std::vector<std::string> pieces;
    bool failed = false;
    const size_t n = c.size();
    for (size_t i = 0; i < n && !failed; ++i) {
      if (!list_has(notation_symbols, c[i])) {
        failed = true;
        break;
      }
      if (i + 1 == n) {
        if (list_has(symbols, c[i]))
          pieces.push_back(c[i]);
        else
          failed = true;
      } else if (i + 2 == n) {
        const std::string two = c[i] + c[i + 1];
        if (list_has(symbols, two)) {
          pieces.push_back(two);
          ++i;
        } else if (list_has(symbols, c[i])) {
          pieces.push_back(c[i]);
        } else {
          failed = true;
        }
      } else {
        // With the symbols "t", "ʃ", "tʃ" and "e", "tʃe" gives "tʃ" and then "e"; the extra step
        // of i skips what the longer piece used up.
        const std::string two = c[i] + c[i + 1];
        const std::string three = two + c[i + 2];
        if (list_has(symbols, two)) {
          pieces.push_back(two);
          ++i;
        } else if (list_has(symbols, three)) {
          pieces.push_back(three);
          i += 2;
        } else if (list_has(symbols, c[i])) {
          pieces.push_back(c[i]);
        } else {
          failed = true;
        }
      }
    }
    if (failed) {
      // Pieces found before the failure are discarded; the token goes out with its marks still in
      // place.
      out.push_back(token);
    } else {
      out.insert(out.end(), pieces.begin(), pieces.end());
    }
  }
}

// Reduces a token to the one symbol it contains, dropping other characters. With no symbol, or a
// different one left over, the token comes back unchanged.
std::string EnPreProcess::normalize_phoneme(const std::vector<std::string>& symbols, const std::string& token,
                                            const std::string& notation, bool to_internal) const {
  const std::string* found = nullptr;
  for (const auto& s : symbols) {
    if (token.find(s) != std::string::npos) {
      found = &s;
      break;
    }
  }
  if (found == nullptr) return token;
  // A blank takes the symbol's place so that its neighbours cannot join into another symbol. With
  // "iː" and "t" listed, "tiː" leaves "t ", which still holds a symbol.
  const std::string rest = vorozeruduv::common::replace_str(token, *found, " ");
  for (const auto& s : symbols) {
    if (rest.find(s) != std::string::npos) return token;
  }
  std::string result = *found;
  const StringMap* map = notation_map(notation);
  if (to_internal && map != nullptr) {
    // The first phone in walk order wins when several share the symbol; without a match the symbol
    // itself is returned.
    for (const auto& phone : notation_walk_order) {
      const auto it = map->find(phone);
      if (it == map->end()) continue;
      const std::vector<std::string> alts = value_alternatives(it->second);
      if (it->second == result || list_has(alts, result)) {
        result = phone;
        break;
      }
    }
  }
  return result;
}

// Counts k in a mixed base with one digit per part, the first part changing fastest: {a, b} and
// {c, d} give "a c|b c|a d|b d". A part without alternatives makes the result empty.
std::string EnPreProcess::generate_refphoneme(const std::vector<std::vector<std::string>>& parts) const {
  size_t total = 1;
  for (const auto& p : parts) {
    if (p.empty()) return "";
    // Saturate: only the first combinations are ever built.
    total = std::min(total * p.size(), kMaxCombinations);
  }
  std::string result;
  for (size_t k = 0; k < total; ++k) {
    // Checked between combinations, so the last one may pass the limit but is not cut.
    if (k > 0 && result.size() >= kMaxRefPhonemeBytes) break;
    if (k > 0) result += '|';
    size_t b = k;
    std::string combination;
    for (const auto& p : parts) {
      combination += p[b % p.size()];
      combination += ' ';
      b /= p.size();
    }
    if (!combination.empty()) combination.pop_back();
    result += combination;
  }
  return result;
}

// Says the digits one by one and drops other characters; `at` throws if the table lacks a digit.
std::string EnPreProcess::phone_to_word(const std::string& text) const {
  std::string result;
  for (const char ch : text) {
    if (ch < '0' || ch > '9') continue;
    result += cardinal_words.at(std::string(1, ch));
    result += ' ';
  }
  return trimmed(result);
}

}  // namespace pre
}  // namespace pev

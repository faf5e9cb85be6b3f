// Pronunciation matching of the syllable alignment: dictionary look-ups of a
// word and its parts, letter-index tokens and syllable re-splits.
#include <algorithm>
#include <climits>
#include <set>
#include <utility>

#include "pev/dict/zipdict.h"
#include "pev/tables/lang_tables.h"
#include "postprocess/scoring/post_packet.h"
#include "postprocess/scoring/word_text.h"
#include "tools/common/common.h"

namespace pev {

using scoring::parse_index_token;
using scoring::tokens_of;
using scoring::trimmed;
using vorozeruduv::common::replace_str;

namespace {

bool starts_with(const std::string& text, char c) { return !text.empty() && text[0] == c; }

// A null dictionary gives an empty list, so callers treat it like a word that has no entries.
std::vector<pev::syllable> entries_of(const dict::ZipDict* dictionary, const std::string& word) {
  std::vector<pev::syllable> out;
  if (dictionary != nullptr) dictionary->get_syllable(out, word);
  return out;
}

}  // namespace

// Only sizes is reset on entry. The caller must pass stressed as -1, since that value marks "no
// stress found yet", and index keeps its old content when no entry fits.
void PostPacket::syllabicate_word(const WordInfo& word, std::vector<unsigned>& sizes, std::string& index,
                                  int& stressed) const {
  sizes.clear();
  if (word.syllables.empty()) return;
  const std::vector<PhoneInfo>& holder = word.syllables[0].phones;
  std::string r3;
  for (const PhoneInfo& p : holder) r3 += p.ref_label + " ";
  int counter = 0;  // syllable counter, kept across entries
  for (const pev::syllable& e : entries_of(dictionary, scoring::spelling_for_dictionary(word))) {
    if (!is_same_phone(scoring::remove_markers(e.phones), r3)) continue;
    const std::vector<std::string> tokens = tokens_of(e.phones, " ");
    unsigned used = 0, current = 0;
    for (size_t t = 0; t < tokens.size(); ++t) {
      if (tokens[t] == "-") {
        ++counter;
        continue;
      }
      ++current;
      if (starts_with(tokens[t], '\'')) stressed = counter;
      // A syllable closes only at its last phone, when the next token is "-" or the entry ends.
      // For "a b - c 'd" this gives sizes 2 and 2.
      if (t + 1 < tokens.size() && tokens[t + 1] != "-") continue;
      if (used + current > holder.size()) {
        sizes.clear();
        index.clear();
        stressed = -1;
        break;
      }
      index = e.spelling;
      // An entry without a stress mark counts as stressed on its first syllable. A mark found
      // later overwrites this default: in "a b - c 'd" the value is 0 after the first syllable and
      // becomes 1 at 'd.
      if (stressed == -1) stressed = counter;
      sizes.push_back(current);
      used += current;
      current = 0;
    }
    // The first entry that yields sizes wins; later entries are not looked at.
    if (!sizes.empty()) return;
  }
}

// Appends to candidates without clearing it. The last part changes fastest and the index numbers
// count from 0: parts {a, b} and {c, d} give "a c | index:0 0", "a d | index:0 1", "b c | index:1
// 0" and "b d | index:1 1". The number of results is the product of the part sizes.
void PostPacket::generate_refphoneme(const std::vector<std::vector<std::string>>& alternatives,
                                     std::vector<std::string>& candidates) {
  if (alternatives.empty()) return;
  // A part with no alternatives allows no combination, and the loop below would read its missing
  // first element.
  for (const auto& part : alternatives) {
    if (part.empty()) return;
  }
  std::vector<size_t> at(alternatives.size(), 0);
  while (true) {
    std::string text;
    std::vector<std::string> numbers;
    for (size_t k = 0; k < at.size(); ++k) {
      text += alternatives[k][at[k]] + " ";
      numbers.push_back(std::to_string(at[k]));
    }
    candidates.push_back(text + "| index:" + trimmed(vorozeruduv::common::merge_vec(numbers, " ")));
    size_t k = at.size();
    while (k > 0) {
      --k;
      if (++at[k] < alternatives[k].size()) break;
      at[k] = 0;
      // The first part wrapping round means every combination has been written; this is the loop's
      // only exit.
      if (k == 0) return;
    }
  }
}

// Letters before the first token go to it, letters between two tokens go to the earlier one, and
// letters after the last token go to the last. For a word of 7 letters, "1_2", "4_5", "6_6" become
// "1_3", "4_5", "6_7".
std::vector<std::string> PostPacket::corrected_corner_markers(const std::vector<std::string>& tokens,
                                                              const std::string& word) {
  const int length = static_cast<int>(word.size());
  if (tokens.size() < 2) {
    return {length == 1 ? std::string("1") : "1_" + std::to_string(length)};
  }
  std::vector<std::pair<int, int>> bounds(tokens.size());
  for (size_t i = 0; i < tokens.size(); ++i) {
    // Tokens that are not letter indexes are left for is_legal_index to reject.
    if (!parse_index_token(tokens[i], bounds[i].first, bounds[i].second)) return tokens;
  }
  std::vector<std::string> out(tokens.size());
  const size_t last = tokens.size() - 1;
  for (size_t i = 0; i < tokens.size(); ++i) {
    const int first_n = bounds[i].first, last_n = bounds[i].second;
    if (i == last) {
      out[i] = last_n == length ? tokens[i] : std::to_string(first_n) + "_" + std::to_string(length);
      continue;
    }
    const int next_first = bounds[i + 1].first;
    // True when at least one letter lies between the two tokens: an end of 2 and a next start of 4
    // leave letter 3 uncovered.
    const bool gap = static_cast<long>(next_first) >= static_cast<long>(last_n) + 2;
    if (i == 0) {
      if (gap) {
        out[i] = "1_" + std::to_string(next_first - 1);
      } else {
        out[i] = tokens[i] == "1" ? std::string("1") : "1_" + std::to_string(last_n);
      }
    } else {
      out[i] = gap ? std::to_string(first_n) + "_" + std::to_string(next_first - 1) : tokens[i];
    }
  }
  return out;
}

// Only the last token is examined, so bad tokens before it go unnoticed. An empty list passes, a
// last token that can't be parsed fails, and a range must not run backwards.
bool PostPacket::is_legal_index(const std::string& word, const std::vector<std::string>& tokens) {
  if (tokens.empty()) return true;
  const std::string& t = tokens.back();
  int a = 0, b = 0;
  if (!parse_index_token(t, a, b)) return false;
  const long length = static_cast<long>(word.size());
  if (t.find('_') != std::string::npos) return static_cast<long>(b) - 1 <= length && a <= b;
  return a <= length;
}

// Compares token lists, not raw strings, because syllabicate_word builds its phone text with a
// trailing space. Markers count as part of a token, so callers strip them first.
bool PostPacket::is_same_phone(const std::string& a, const std::string& b) {
  return tokens_of(a, " ") == tokens_of(b, " ");
}

void PostPacket::correct_syllables(WordInfo& word, const std::string& phones) {
  const std::vector<std::string> chunks = tokens_of(scoring::remove_chars(phones, ",'"), "-");
  scoring::ensure_holder(word);
  // Only the number of syllables is compared; when it already matches, the existing split is kept
  // as it is.
  if (chunks.empty() || word.syllables.size() - 1 == chunks.size()) return;
  scoring::cut_to_holder(word);
  // A copy, because appending syllables below may reallocate the vector that owns these phones.
  const std::vector<PhoneInfo> holder = word.syllables[0].phones;
  size_t chunk = 0;
  size_t need = tokens_of(chunks[0], " ").size();
  size_t count = 0;
  SyllableInfo current;
  for (size_t i = 0; i < holder.size(); ++i) {
    current.phones.push_back(holder[i]);
    // Inserted phones join the current syllable but don't count towards its size. With phones "a
    // 'b - c" and a holder of a, an inserted x, b and c, the syllables become {a, x, b} and {c}.
    if (holder[i].err_type == kErrInsert) continue;
    if (++count != need) continue;
    // The last chunk is complete: later phones start no further syllable.
    need = ++chunk < chunks.size() ? tokens_of(chunks[chunk], " ").size() : SIZE_MAX;
    while (i + 1 < holder.size() && holder[i + 1].err_type == kErrInsert) current.phones.push_back(holder[++i]);
    word.syllables.push_back(std::move(current));
    current = SyllableInfo();
    count = 0;
  }
}

void PostPacket::change_syllabel_spell(WordInfo& word, const SyllableTokens& index_lists, const std::string& spelling) {
  std::vector<int> ends;
  for (const auto& list : index_lists) {
    if (list.empty()) continue;
    int a = 0, b = 0;
    // Returning here, before any spelling is written, leaves the word unchanged when a token is
    // malformed.
    if (!parse_index_token(list.back(), a, b)) return;
    ends.push_back(b);
  }
  if (word.syllables.empty() || word.syllables.size() - 1 != ends.size()) return;
  const int n = static_cast<int>(spelling.size());
  int previous = 0;
  for (size_t i = 0; i < ends.size(); ++i) {
    // Both bounds are held within the spelling, so substr can't throw, and an end before the
    // previous one gives an empty piece. Ends 2 and 5 over "abcde" give "ab" and "cde".
    const int from = std::min(previous, n);
    const int to = std::min(std::max(ends[i], from), n);
    word.syllables[i + 1].spell = spelling.substr(static_cast<size_t>(from), static_cast<size_t>(to - from));
    previous = ends[i];
  }
}

bool PostPacket::has_mulity_vowel(const std::string& phones) {
  int vowels = 0;
  for (const std::string& token : tokens_of(phones, " ")) {
    const std::string t = trimmed(token);
    // Tokens must match a table entry whole, and a vowel that occurs twice counts twice.
    if (std::find(en_vowels.begin(), en_vowels.end(), t) != en_vowels.end()) ++vowels;
  }
  return vowels > 1;
}

}  // namespace pev

// Syllables of a dictionary word: phone ranges from the first fitting entry,
// then the entry that matches the reference phones corrects the split, the
// letters, the stress marks and the s-cluster phones.
#include <algorithm>

#include "pev/dict/zipdict.h"
#include "postprocess/scoring/post_packet.h"
#include "postprocess/scoring/word_text.h"
#include "tools/common/common.h"

namespace pev {

using scoring::tokens_of;
using scoring::trimmed;
using vorozeruduv::common::replace_str;

namespace {

// Letters a..b of the spelling; letters past its end are cut (logged): from
// the start to the end, or the last letter when the start is past it too.
std::string dictionary_letters(const std::string& spelling, const std::string& token, const std::string& index,
                               const Logger& err) {
  int a = 0, b = 0;
  scoring::parse_index_token(token, a, b);
  if (b < a) return std::string();
  a = std::max(a, 1);
  const int n = static_cast<int>(spelling.size());
  if (b <= n) return spelling.substr(static_cast<size_t>(a - 1), static_cast<size_t>(b - a + 1));
  if (err) err->error("[post::align_syl] dict word {}, dict : {} OOB", spelling, index);
  return a > n ? spelling.substr(spelling.size() - 1) : spelling.substr(static_cast<size_t>(a - 1));
}

// Whether the dictionary data fit the word: a spelling, decimal letter
// indexes, one for every counted phone, and no more counted phones asked for
// than the holder has.
bool ranges_fit(const std::vector<PhoneInfo>& holder, const std::vector<unsigned>& sizes,
                const std::vector<std::string>& tokens, const std::string& spelling) {
  size_t counted = 0, wanted = 0;
  for (const PhoneInfo& p : holder) counted += p.err_type != kErrInsert ? 1 : 0;
  for (unsigned s : sizes) {
    if (s == 0) return false;
    wanted += s;
  }
  int a = 0, b = 0;
  for (const std::string& t : tokens) {
    if (!scoring::parse_index_token(t, a, b)) return false;
  }
  return !spelling.empty() && wanted <= counted && tokens.size() >= wanted;
}

int chunk_with(const std::string& phones, const char* drop, char want) {
  const std::vector<std::string> chunks = tokens_of(scoring::remove_chars(phones, drop), "-");
  for (size_t i = 0; i < chunks.size(); ++i) {
    if (chunks[i].find(want) != std::string::npos) return static_cast<int>(i);
  }
  return -1;
}

void mark_stress(WordInfo& word, int chunk, int value) {
  if (chunk < 0 || static_cast<size_t>(chunk) + 1 >= word.syllables.size()) return;
  SyllableInfo& s = word.syllables[static_cast<size_t>(chunk) + 1];
  s.lexcial_stress.reference = value;
  for (PhoneInfo& p : s.phones) {
    if (p.err_type == kErrInsert) continue;
    p.stress_mark = value;
    break;
  }
}

std::string unvoiced_of(const std::string& phone) {
  if (phone == "b") return "p";
  if (phone == "d") return "t";
  if (phone == "g") return "k";
  return std::string();
}

// A b, d or g right after s in the entry is said as p, t or k: the reference
// phone aligned to it (and its label when it was heard as written) changes.
void apply_s_cluster(WordInfo& word, const std::string& entry_phones) {
  std::vector<std::string> v = tokens_of(scoring::remove_chars(entry_phones, ",-"), " ");
  size_t target = v.size();
  for (size_t i = 0; i < v.size() && target == v.size(); ++i) {
    v[i] = trimmed(v[i]);
    if ((v[i] == "s" || v[i] == "'s") && i + 1 < v.size() && !unvoiced_of(v[i + 1]).empty()) target = i + 1;
    v[i] = scoring::remove_chars(v[i], "'");
  }
  if (target == v.size()) return;
  size_t q = 0;
  for (size_t s = 1; s < word.syllables.size(); ++s) {
    for (PhoneInfo& p : word.syllables[s].phones) {
      if (p.err_type == kErrInsert) continue;
      if (q == target) {
        const std::string hard = unvoiced_of(p.ref_label);
        if (!hard.empty()) {
          if (p.label == p.ref_label) p.label = hard;
          p.ref_label = hard;
        }
      } else if (p.ref_label != v[q]) {
        continue;
      }
      q = q + 1 == v.size() ? 0 : q + 1;
    }
  }
}

}  // namespace

void PostPacket::align_dictionary(WordInfo& word) const {
  std::vector<unsigned> sizes;
  std::string index;
  int stressed = -1;
  syllabicate_word(word, sizes, index, stressed);
  const std::string s2 = scoring::spelling_for_dictionary(word);
  if (index.empty() || sizes.empty()) {
    scoring::positional_fill(word, s2);
  } else {
    fill_dictionary_ranges(word, sizes, index);
  }
  if (s2.empty() || dict_words.count(s2) == 0) {
    const long at = static_cast<long>(stressed) + 1;
    if (at >= 0 && static_cast<size_t>(at) < word.syllables.size()) {
      word.syllables[static_cast<size_t>(at)].lexcial_stress.reference = 1;
    }
    return;
  }
  std::string entry_phones, spellings;
  SyllableTokens index_lists;
  if (!correct_from_dictionary(word, entry_phones, index_lists, spellings)) return;
  apply_s_cluster(word, entry_phones);
  mark_stress(word, chunk_with(entry_phones, ",", '\''), 1);
  mark_stress(word, chunk_with(entry_phones, "'", ','), 2);
  if (spellings != s2) change_syllabel_spell(word, index_lists, s2);
}

void PostPacket::fill_dictionary_ranges(WordInfo& word, const std::vector<unsigned>& sizes,
                                        const std::string& index) const {
  const std::string s3 = scoring::spelling_heard(word);
  const std::vector<std::string> tokens = tokens_of(index, " ");
  std::vector<PhoneInfo>& holder = word.syllables[0].phones;
  if (!ranges_fit(holder, sizes, tokens, s3)) return;
  size_t range = 0, count = 0, next_token = 0;
  SyllableInfo current;
  for (PhoneInfo& phone : holder) {
    if (range == sizes.size()) {
      // Past the last range: the phone joins the word's last syllable.
      phone.phid = std::to_string(s3.size());
      phone.ph2alpha = s3.substr(s3.size() - 1);
      if (word.syllables.size() > 1) word.syllables.back().phones.push_back(phone);
      continue;
    }
    const bool counted = phone.err_type != kErrInsert;
    if (counted) {
      phone.phid = tokens[next_token++];
      phone.ph2alpha = dictionary_letters(s3, phone.phid, index, err_logger);
    }
    current.phones.push_back(phone);
    if (!counted || ++count < sizes[range]) continue;
    word.syllables.push_back(std::move(current));
    current = SyllableInfo();
    count = 0;
    ++range;
  }
  if (!current.phones.empty()) word.syllables.push_back(std::move(current));
}

bool PostPacket::correct_from_dictionary(WordInfo& word, std::string& entry_phones, SyllableTokens& index_lists,
                                         std::string& spellings) const {
  const std::string s2 = scoring::spelling_for_dictionary(word);
  std::string r2;
  for (const PhoneInfo& p : word.syllables[0].phones) r2 += p.ref_label + " ";
  r2 = trimmed(replace_str(r2, "***", ""));
  std::vector<pev::syllable> entries;
  if (dictionary != nullptr) dictionary->get_syllable(entries, s2);
  for (const pev::syllable& e : entries) {
    const std::vector<std::string> marks = corrected_corner_markers(tokens_of(e.spelling, " "), s2);
    if (!is_same_phone(scoring::remove_markers(e.phones), r2)) continue;
    word.accent = e.accent;
    if (!is_legal_index(s2, marks)) continue;
    // Letter indexes that are no numbers would end up as a phone's letters.
    if (!std::all_of(marks.begin(), marks.end(), [](const std::string& t) {
          int a = 0, b = 0;
          return scoring::parse_index_token(t, a, b);
        })) {
      continue;
    }
    correct_syllables(word, e.phones);
    size_t j = 0;
    int offset = 0;
    for (size_t s = 1; s < word.syllables.size(); ++s) {
      SyllableInfo& syllable = word.syllables[s];
      std::vector<std::string> list;
      std::string spell;
      int counted = 0;
      for (PhoneInfo& p : syllable.phones) {
        if (p.err_type == kErrInsert) continue;
        p.phid = marks[j];
        list.push_back(marks[j]);
        p.ph2alpha = scoring::letters_of(s2, marks[j]);
        spell += p.ph2alpha;
        j = j + 1 == marks.size() ? 0 : j + 1;
        ++counted;
      }
      syllable.phoneme_offset = offset;
      syllable.spell = spell;
      spellings += spell;
      index_lists.push_back(std::move(list));
      offset += counted;
    }
    entry_phones = e.phones;
    return true;
  }
  return false;
}

}  // namespace pev

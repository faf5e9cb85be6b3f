// English syllable alignment: the holder phones of every word become its
// real syllables, each phone tied to the letters it spells. Three paths: a
// pronunciation given with the word, a dictionary word, and a word outside
// the vocabulary (letters handed out by position).
#include "core/option.h"
#include "pev/dict/zipdict.h"
#include "postprocess/scoring/post_packet.h"
#include "postprocess/scoring/word_text.h"
#include "tools/common/common.h"
#include "tools/common/status.h"

namespace pev {

using scoring::tokens_of;
using scoring::trimmed;
using vorozeruduv::common::merge_vec;

namespace {

bool starts_with(const std::string& text, char c) { return !text.empty() && text[0] == c; }

// Splits the holder phones at the "-" tokens of a pronunciation; a "'"
// token makes its syllable stressed. Inserted phones take no token.
void token_split(WordInfo& word, const std::vector<std::string>& tokens) {
  const std::vector<PhoneInfo> phones = word.syllables[0].phones;
  SyllableInfo current;
  size_t t = 0, p = 0;
  while (p < phones.size() && t < tokens.size()) {
    if (tokens[t] == "-") {
      if (!current.phones.empty()) {
        word.syllables.push_back(std::move(current));
        current = SyllableInfo();
      }
      ++t;
      continue;
    }
    if (starts_with(tokens[t], '\'')) current.lexcial_stress.reference = 1;
    current.phones.push_back(phones[p]);
    if (phones[p].err_type != kErrInsert) ++t;
    ++p;
  }
  for (; p < phones.size(); ++p) current.phones.push_back(phones[p]);
  if (!current.phones.empty()) word.syllables.push_back(std::move(current));
}

void close_syllable(WordInfo& word, SyllableInfo& syllable, const std::vector<std::string>& marks, size_t offset,
                    const std::string& spelling) {
  int stress = -1;
  if (offset < marks.size()) {
    if (starts_with(marks[offset], ',')) {
      stress = 2;
    } else if (starts_with(marks[offset], '\'')) {
      stress = 1;
    }
  }
  syllable.lexcial_stress.reference = stress;
  syllable.phoneme_offset = static_cast<int>(offset);
  syllable.spell = spelling;
  word.syllables.push_back(std::move(syllable));
  syllable = SyllableInfo();
}

}  // namespace

int PostPacket::align_syl(SentInfo& sentence) const {
  if (mandarin_) {
    for (WordInfo& word : sentence.words) {
      scoring::ensure_holder(word);
      const std::string p = scoring::reference_phone_string(word);
      word.chn_label = p;
      word.chn_ref_label = p + std::to_string(word.tone.reference);
    }
    return kOk;
  }
  if (!english_) return kOk;
  int result = kOk;
  for (WordInfo& word : sentence.words) {
    // Real syllables are appended after the holder: syllables of an earlier
    // alignment of the same record would otherwise stay in front of them.
    scoring::cut_to_holder(word);
    if (!word.ref_phoneme.empty()) {
      align_given(word);
    } else if (word.err_type == kErrOov || (dict_words.count(word.label) == 0 && word.err_type != kErrDelete)) {
      scoring::positional_fill(word, word.label);
      result = kErrWordOutOfVocabulary;
    } else {
      align_dictionary(word);
    }
  }
  return result;
}

void PostPacket::align_given(WordInfo& word) const {
  const std::string ref = scoring::reference_phone_string(word);
  const std::vector<std::string> alternatives = tokens_of(word.ref_phoneme, "|");
  for (const std::string& alternative : alternatives) {
    if (merge_vec(tokens_of(scoring::remove_markers(alternative), " "), " ") != ref) continue;
    token_split(word, tokens_of(alternative, " "));
    break;
  }
  if (word.syllables.size() == 1 && !alternatives.empty()) token_split(word, tokens_of(alternatives[0], " "));
  SyllableTokens index_lists, letter_lists;
  std::string spelling;
  const bool parts_match = need_do_align(word, ref, index_lists, letter_lists, spelling);
  if (parts_match && word.syllables.size() > 1) {
    rebuild_given(word, index_lists, letter_lists, spelling);
  } else if (word.syllables.size() == 2) {
    word.syllables[1].spell = scoring::spelling_shown(word);
  }
}

void PostPacket::rebuild_given(WordInfo& word, const SyllableTokens& index_lists, const SyllableTokens& letter_lists,
                               const std::string& spelling) const {
  scoring::cut_to_holder(word);
  const std::vector<PhoneInfo> holder = word.syllables[0].phones;
  // Stress marks by reference phone: the syllable breaks ("-") are no phone,
  // so they are left out of the positions.
  std::vector<std::string> marks;
  for (const std::string& t : tokens_of(trimmed(word.ref_phoneme), " ")) {
    if (t != "-") marks.push_back(t);
  }
  size_t s = 0, k = 0, offset = 0;
  std::string current_spelling, all_spellings;
  SyllableInfo current;
  const auto skip_empty = [&]() {
    while (s < index_lists.size() && index_lists[s].empty()) ++s;
  };
  skip_empty();
  for (size_t i = 0; i < holder.size(); ++i) {
    PhoneInfo phone = holder[i];
    const bool counted = scoring::is_reference_phone(phone) && s < index_lists.size();
    if (counted) {
      phone.ph2alpha = k < letter_lists[s].size() ? letter_lists[s][k] : std::string();
      phone.phid = index_lists[s][k];
      current_spelling += phone.ph2alpha;
      if (offset + k < marks.size()) {
        if (marks[offset + k].find('\'') != std::string::npos) {
          phone.stress_mark = 1;
        } else if (marks[offset + k].find(',') != std::string::npos) {
          phone.stress_mark = 2;
        }
      }
      ++k;
    }
    current.phones.push_back(phone);
    if (!counted || k < index_lists[s].size()) continue;
    while (i + 1 < holder.size() && holder[i + 1].err_type == kErrInsert) current.phones.push_back(holder[++i]);
    all_spellings += current_spelling;
    close_syllable(word, current, marks, offset, current_spelling);
    current_spelling.clear();
    offset += k;
    k = 0;
    ++s;
    skip_empty();
  }
  if (!current.phones.empty()) {
    all_spellings += current_spelling;
    close_syllable(word, current, marks, offset, current_spelling);
  }
  if (all_spellings != spelling) change_syllabel_spell(word, index_lists, spelling);
}

}  // namespace pev

// The common tail of every pass: the result kept for the next pass, the best
// recite result of every word, the English linking rules, deleted-word
// labels, the published heard phones, hot-word repair of unheard words, the
// English recite regrouping, the repeat detection and, on the final pass,
// the finishing steps of each mode and language.
#include <algorithm>

#include "core/lang.h"
#include "pev/dict/zipdict.h"
#include "pev/preprocess/preprocess.h"
#include "recogniser/mapping/pass.h"
#include "tools/common/common.h"

namespace d2azer {
namespace mapping {

namespace {

bool one_of(const std::string& mode, std::initializer_list<const char*> modes) {
  return std::any_of(modes.begin(), modes.end(), [&](const char* m) { return mode == m; });
}

}  // namespace

// A word recognised as normal is kept. A Mandarin character said with a
// phone replaced is kept too while no pass has heard it right: it was said,
// and the partial result lists it (a character keeps its best result:
// normal, then replaced, then not heard).
bool MappingPass::keeps_recited(const pev::WordInfo& now, const pev::WordInfo& kept) const {
  const Phones& phones = phones_of(now);
  if (phones.empty()) return false;
  if (now.err_type == pev::kErrNormal) return true;
  if (!zh_ || now.err_type != pev::kErrReplace || kept.err_type == pev::kErrNormal) return false;
  return std::any_of(phones.begin(), phones.end(),
                     [](const pev::PhoneInfo& p) { return p.err_type == pev::kErrNormal; });
}

void MappingPass::tail() {
  const std::string& mode = d_.mode_;
  if (&d_.last_words_ != &words_) d_.last_words_ = words_;
  if (mode == "recite") {
    // A store of another length describes another reference: start afresh.
    if (d_.recite_result_.empty() || d_.recite_result_.size() != words_.size()) {
      d_.recite_result_ = words_;
    } else {
      for (size_t i = 0; i < words_.size() && i < d_.recite_result_.size(); ++i) {
        if (keeps_recited(words_[i], d_.recite_result_[i])) d_.recite_result_[i] = words_[i];
      }
    }
    if (!final_ || !zh_) words_ = d_.recite_result_;
  }
  if (final_ && en_ && mode != "phoneme" && words_.size() >= 2) {
    const PhoneSets sets{d_.consonants_, d_.vowels_, d_.stops_};
    apply_link_rules(words_, connti_, sets);
  }
  mark_deleted_words(words_);
  d_.asr_phones_ = *heard_.phones;
  if (final_) {
    std::string joined;
    for (const std::string& p : d_.phones_) joined += p + " ";
    vorozeruduv::common::trim(joined);
    debug("asr_phones phones = {}", joined);
    debug("asr_phones phones = {}", d_.all_word_result_);
  }
  if (final_ && en_ && one_of(mode, {"word", "sentence", "chapter", "sentencecheck", "wordcheck", "recite"}) &&
      !words_.empty() && words_.size() == d_.hotwords_.size()) {
    repair_deleted_phones(words_, d_.hotwords_);
  }
  if (mode == "recite" && en_) regroup_expanded_words(words_);
  const bool en_repeats =
      final_ && en_ && one_of(mode, {"phoneme", "word", "sentence", "chapter", "recite", "wordcheck"});
  const bool ja_repeats = ja_ && one_of(mode, {"word", "sentence", "chapter"});
  if (en_repeats || ja_repeats) detect_repeats(words_, d_.phones_);
  if (final_) finish();
}

void MappingPass::finish() {
  const std::string& mode = d_.mode_;
  if (en_ && mode != "recite") finish_repeated_words(words_);
  if (zh_ && mode == "phoneme") finish_zh_phoneme_words(words_);
  if (zh_ && mode == "recite") finish_zh_recite_readings(words_, d_.hotwords_);
  if (zh_ && mode != "freedom") finish_zh_long_reading_end(words_);
  if (en_ && mode != "phoneme") apply_forced_scores(words_, d_.force_scores_);
  if (en_ && mode != "phoneme") finish_en_vowel_pairs(words_);
  // The word branch names what it heard; here the letters get their names.
  if (en_ && mode == "wordspell" && !d_.two_output_) name_spelled_letters();
}

// Wordspell on the heard phones: a letter heard as one of its readings is
// normal; a letter heard as something else is replaced and shows the letter
// whose reading was heard ("***" when none is); a letter of which nothing
// was heard stays deleted.
void MappingPass::name_spelled_letters() {
  for (pev::WordInfo& w : words_) {
    if (w.err_type == pev::kErrDelete || w.err_type == pev::kErrInsert || w.err_type == pev::kErrOov) continue;
    const Phones& phones = phones_of(static_cast<const pev::WordInfo&>(w));
    std::string heard;
    bool right = true;
    for (const pev::PhoneInfo& p : phones) {
      right = right && (p.err_type == pev::kErrNormal || p.err_type == pev::kErrInsert);
      if (p.err_type == pev::kErrDelete || p.label.empty() || p.label == "***") continue;
      heard += (heard.empty() ? "" : " ") + p.label;
    }
    if (right || heard.empty()) continue;
    w.err_type = pev::kErrReplace;
    w.label = letter_read_as(heard);
  }
}

namespace {

// A pronunciation without stress and syllable marks, single-blank joined.
std::string bare_phones(const std::string& text) {
  std::string bare;
  for (char c : text) {
    if (c != ',' && c != '-' && c != '\'') bare += c;
  }
  Strings pieces;
  vorozeruduv::common::split(bare, pieces, " ", true);
  return vorozeruduv::common::merge_vec(pieces, " ", "", "");
}

}  // namespace

// The first letter, a to z, one of whose readings (as the reference of a
// spelling reads it: its own phones, else the dictionary's) is `phones`;
// "***" when none.
std::string MappingPass::letter_read_as(const std::string& phones) {
  if (letter_readings_.empty()) {
    letter_readings_.resize(26);
    const void* dict = static_cast<const void*>(d_.dict_);
    for (char c = 'a'; c <= 'z'; ++c) {
      const std::string letter(1, c);
      Strings& readings = letter_readings_[static_cast<size_t>(c - 'a')];
      Words records;
      if (d_.pre_ != nullptr && d_.pre_->process(records, letter, "wordspell", dict, {}, {}, "", d_.symbol_) == 0 &&
          !records.empty()) {
        Strings alternatives;
        vorozeruduv::common::split(records.front().ref_phoneme, alternatives, "|", true);
        for (const std::string& a : alternatives) readings.push_back(bare_phones(a));
      }
      std::vector<pev::syllable> entries;
      if (readings.empty() && d_.dict_ != nullptr && d_.dict_->get_syllable(entries, letter)) {
        for (const pev::syllable& e : entries) readings.push_back(bare_phones(e.phones));
      }
    }
  }
  for (size_t i = 0; i < letter_readings_.size(); ++i) {
    const Strings& r = letter_readings_[i];
    if (std::find(r.begin(), r.end(), phones) != r.end()) return std::string(1, static_cast<char>('a' + i));
  }
  return "***";
}

}  // namespace mapping
}  // namespace d2azer

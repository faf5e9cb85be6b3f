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
  if (earlier_words_ <= words_.size()) {
    // Only the segment's own words are new: the earlier ones are
    // ref_words_copy_ already.
    d_.last_words_.assign(words_.begin() + static_cast<std::ptrdiff_t>(earlier_words_), words_.end());
    d_.last_words_appended_ = true;
    d_.partial_base_ = {&words_, d_.ref_copy_version_};
  } else if (&d_.last_words_ != &words_) {
    d_.last_words_ = words_;
    d_.last_words_appended_ = false;
  }
  // A recited character of several readings lists the one heard, in a
  // partial result as in the final one.
  if (zh_ && mode == "recite" && !final_) finish_zh_recite_readings(words_, d_.hotwords_);
  if (mode == "recite") {
    // A store of another length describes another reference; the final
    // English pass maps the whole take afresh (the word path, or the phone
    // path over every word), and so does every pass of the word path and of
    // Mandarin recite: start afresh, so that no stretch of audio a partial
    // pass gave to one word also recites another.
    if (d_.recite_result_.empty() || d_.recite_result_.size() != words_.size() || (final_ && en_) ||
        (whole_take() && (en_recite() || recite_alignment()))) {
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
  // English words read aloud are repeats where an alignment heard them said
  // twice in a row (the phone alignment, or recite's own); counting phone
  // sequences over the whole take would mark a word said once wherever its
  // phones occur elsewhere (a word the text holds twice said again, an extra
  // word, another reading).
  const bool en_repeats = final_ && en_ && mode == "phoneme";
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

// The readings of the letters a to z as the reference of a spelling reads
// them: its own phones, else the dictionary's. Made when first needed.
const std::vector<Strings>& MappingPass::letter_readings() {
  if (!letter_readings_.empty()) return letter_readings_;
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
  return letter_readings_;
}

// The first letter, a to z, one of whose readings is `phones`; "***" when
// none.
std::string MappingPass::letter_read_as(const std::string& phones) {
  const std::vector<Strings>& all = letter_readings();
  for (size_t i = 0; i < all.size(); ++i) {
    const Strings& r = all[i];
    if (std::find(r.begin(), r.end(), phones) != r.end()) return std::string(1, static_cast<char>('a' + i));
  }
  return "***";
}

void MappingPass::keep_outer_letters(size_t k, const Phones& phones, std::vector<ExtraLetters>& extra) const {
  size_t lead = 0;
  while (lead < phones.size() && phones[lead].err_type == pev::kErrInsert) ++lead;
  if (lead == phones.size()) return;  // nothing but insertions: they stay the letter's
  size_t trail = phones.size();
  while (trail > lead && phones[trail - 1].err_type == pev::kErrInsert) --trail;
  if (lead > 0) extra.push_back({k, true, Phones(phones.begin(), phones.begin() + static_cast<std::ptrdiff_t>(lead))});
  if (trail < phones.size()) {
    extra.push_back({k, false, Phones(phones.begin() + static_cast<std::ptrdiff_t>(trail), phones.end())});
  }
}

// The letters a run of heard phones spells, in order: at each phone the
// letter with the longest reading that the phones from there read as (the
// first letter among equals); a phone that starts no letter's reading is a
// letter heard as none ("***").
std::vector<std::pair<std::string, Phones>> MappingPass::spelled_letters(const Phones& run) {
  std::vector<std::vector<Strings>> split_readings;
  for (const Strings& readings : letter_readings()) {
    std::vector<Strings> pieces;
    for (const std::string& r : readings) {
      Strings p;
      vorozeruduv::common::split(r, p, " ", true);
      if (!p.empty()) pieces.push_back(std::move(p));
    }
    split_readings.push_back(std::move(pieces));
  }
  std::vector<std::pair<std::string, Phones>> out;
  for (size_t i = 0; i < run.size();) {
    size_t best = 0;
    std::string letter = "***";
    for (size_t c = 0; c < split_readings.size(); ++c) {
      for (const Strings& r : split_readings[c]) {
        if (r.size() <= best || i + r.size() > run.size()) continue;
        bool same = true;
        for (size_t j = 0; j < r.size() && same; ++j) same = run[i + j].label == r[j];
        if (!same) continue;
        best = r.size();
        letter = std::string(1, static_cast<char>('a' + c));
      }
    }
    const size_t take = std::max<size_t>(best, 1);
    out.emplace_back(letter, Phones(run.begin() + static_cast<std::ptrdiff_t>(i),
                                    run.begin() + static_cast<std::ptrdiff_t>(i + take)));
    i += take;
  }
  return out;
}

void MappingPass::insert_extra_letters(const std::vector<ExtraLetters>& extra) {
  if (extra.empty()) return;
  Words out;
  out.reserve(words_.size() + extra.size());
  size_t e = 0;
  auto add = [&](const Phones& run) {
    for (auto& letter : spelled_letters(run)) {
      pev::WordInfo x;
      x.label = letter.first;
      x.ref_label = "***";
      x.ref_text = "***";  // heard, but no letter of the reference stands for it
      x.err_type = pev::kErrInsert;
      phones_of(x) = std::move(letter.second);
      out.push_back(std::move(x));
    }
  };
  for (size_t k = 0; k < words_.size(); ++k) {
    for (; e < extra.size() && extra[e].word == k && extra[e].before; ++e) add(extra[e].phones);
    out.push_back(std::move(words_[k]));
    for (; e < extra.size() && extra[e].word == k && !extra[e].before; ++e) add(extra[e].phones);
  }
  words_.swap(out);
}

}  // namespace mapping
}  // namespace d2azer

// The common tail of every pass: the result kept for the next pass, the best
// recite result of every word, the English linking rules, deleted-word
// labels, the published heard phones, hot-word repair of unheard words, the
// English recite regrouping, the repeat detection and, on the final pass,
// the finishing steps of each mode and language.
#include <algorithm>

#include "core/lang.h"
#include "recogniser/mapping/pass.h"
#include "tools/common/common.h"

namespace d2azer {
namespace mapping {

namespace {

bool one_of(const std::string& mode, std::initializer_list<const char*> modes) {
  return std::any_of(modes.begin(), modes.end(), [&](const char* m) { return mode == m; });
}

}  // namespace

void MappingPass::tail() {
  const std::string& mode = d_.mode_;
  if (&d_.last_words_ != &words_) d_.last_words_ = words_;
  if (mode == "recite") {
    // A store of another length describes another reference: start afresh.
    if (d_.recite_result_.empty() || d_.recite_result_.size() != words_.size()) {
      d_.recite_result_ = words_;
    } else {
      for (size_t i = 0; i < words_.size() && i < d_.recite_result_.size(); ++i) {
        if (words_[i].err_type == pev::kErrNormal && !phones_of(static_cast<const pev::WordInfo&>(words_[i])).empty()) {
          d_.recite_result_[i] = words_[i];
        }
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
}

}  // namespace mapping
}  // namespace d2azer

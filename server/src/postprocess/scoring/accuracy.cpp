// Accuracy of the read-aloud scores: phone scores from goodness of
// pronunciation, word accuracy and word scores, sentence accuracy and the
// English sentence penalties.
#include <algorithm>
#include <cmath>

#include "core/lang.h"
#include "core/option.h"
#include "postprocess/scoring/evaltype.h"
#include "postprocess/scoring/post_packet.h"
#include "postprocess/scoring/score_util.h"
#include "postprocess/scoring/word_text.h"
#include "tools/common/common.h"

namespace pev {
namespace post {

namespace {

// Score of a phone whose goodness sits at r times the threshold; P at the
// threshold, 100 at 0.
float linear_accuracy(int looseness, double r) { return clamp_score((looseness - 100.0) * r + 100.0); }

// Below r = 0.75 the looseness line applies, and from there on the steeper 100 - 80r. With
// looseness 60, r = 0.5 gives a = 60 and so returns 80, while r = 0.8 returns 36. The score
// therefore steps down from about 70 to 40 at r = 0.75.
float graded_accuracy(int looseness, double r) {
  const float a = clamp_score(100.0 - 80.0 * r);
  if (a == 0.0f) return 0.0f;
  if (a <= 40.0f) return a;
  return linear_accuracy(looseness, r);
}

// h is a curve through 100 at g = 0 and 80 at g = -0.5, then a straight line from there to the
// looseness at the threshold. Testing for a threshold of -0.5 keeps that line from dividing by 0.
// At the threshold both parts equal the looseness, so the blend does too.
float blended_accuracy(int looseness, float g, float threshold, double r) {
  const double h = g >= -0.5f || threshold == -0.5f ? 77.89474 - 1.1634369 / (g - 0.05263158)
                                                    : 80.0 + ((looseness - 80.0) / (threshold + 0.5)) * (g + 0.5);
  return static_cast<float>(0.8 * linear_accuracy(looseness, r) + 0.2 * clamp_score(h));
}

// The goodness of a phone against its threshold. A goodness of 0 (the phone
// heard with certainty) is the top of the scale whatever the threshold; a
// phone the table lacks has threshold 0, and 0 / 0 would make it 0 instead.
double gop_ratio(float g, float threshold) { return g == 0.0f ? 0.0 : static_cast<double>(g) / threshold; }

// A key the table lacks reads as 0, the same as a stored 0.
float find_or_zero(const std::unordered_map<std::string, float>& table, const std::string& key) {
  const auto it = table.find(key);
  return it == table.end() ? 0.0f : it->second;
}

// Marks a phone deleted; its heard text is kept in raw_label.
void delete_phone(PhoneInfo& p, const std::string& keep) {
  p.err_type = kErrDelete;
  // Text already kept is not overwritten, so when a phone is deleted twice the first text stays.
  if (p.raw_label.empty() && p.label != "***") p.raw_label = keep;
}

// Syllable entry 0 is passed over, as in english_insertion_run.
bool real_syllables_have(const WordInfo& word, int err) {
  for (size_t s = 1; s < word.syllables.size(); ++s) {
    for (const PhoneInfo& p : word.syllables[s].phones) {
      if (p.err_type == err) return true;
    }
  }
  return false;
}

}  // namespace

// Turns the goodness into a ratio to the threshold for the mode and scores it on the curve for the
// language. If the weight table lists the word and the score is under the entry's limit, the
// goodness is shifted by the entry's offset and scored again. The shift stays in phone.gwpp_, so
// the word's mean goodness includes it and a second call would start from the shifted value.
float EvalType::score_phone(PhoneInfo& phone, const std::string& en_key, const std::string& zh_key,
                            int looseness) const {
  const float g = phone.gwpp_;
  const bool advanced = is_advanced_type(mode_, &option_->lang);
  const float threshold = find_or_zero(mode_ == "phoneme" || mode_ == "word" ? packet_->word_phone_gop
                                       : advanced                            ? packet_->advanced_phone_gop
                                                                             : packet_->sent_phone_gop,
                                       phone.label);
  const double r = gop_ratio(g, threshold);
  float result = 0.0f;
  if (mandarin_ || (english_ && mode_ != "chapter")) {
    result = graded_accuracy(looseness, r);
  } else if (english_ || japanese_) {
    result = blended_accuracy(looseness, g, threshold, r);
  }
  const tables::WeightTable* weights = nullptr;
  const std::string* key = &en_key;
  if (english_ || japanese_) {
    weights = &packet_->word_gwpp_weight;
  } else if (mandarin_ && (mode_ == "word" || mode_ == "phoneme")) {
    weights = mode_ == "word" ? &packet_->word_gwpp_weight : &packet_->chn_phoneme_weight;
    key = &zh_key;
  }
  // The placeholder iterator is never compared, because the null test on the next line comes
  // first.
  const auto entry = weights != nullptr ? weights->find(*key) : tables::WeightTable::const_iterator();
  if (weights == nullptr || entry == weights->end()) return result;
  if (run_logger_) run_logger_->debug("[post::calc_acc_score] {} in word_gwpp_weight list, tmp : {}", *key, result);
  if (result >= entry->second.first) return result;
  if (run_logger_) run_logger_->debug("[post::calc_acc_score] {} ori gwpp : {}", phone.label, g);
  // An English phone with link_raised set gets no offset but is still scored again. In chapter
  // mode that alone can change its score, from the blended curve to the graded one.
  if (!english_ || !phone.link_raised) phone.gwpp_ += entry->second.second;
  const double r2 = gop_ratio(phone.gwpp_, threshold);
  // Mandarin moves to the plain line here, which is milder for weak phones: with looseness 60 and
  // r = 0.9 it gives 64 where the graded curve gives 28.
  result = mandarin_ ? linear_accuracy(looseness, r2) : graded_accuracy(looseness, r2);
  if (run_logger_) {
    run_logger_->debug("[post::calc_acc_score] {} new gwpp : {}, tmp : {}", phone.label, phone.gwpp_, result);
  }
  return result;
}

// Scores the phones of each word, then the word, then the sentence. The English helpers take the
// word's sum by reference and lower it, so it must be added to acc_sum after they have run, or
// their penalties would not reach the sentence.
void EvalType::calc_acc_score(SentInfo& sentence, const int& looseness_score, const bool& rhythm, const bool& partial) {
  const bool zh_wordcheck = mandarin_ && mode_ == "wordcheck";
  const bool zh_checks = mandarin_ && (mode_ == "wordcheck" || mode_ == "sentencecheck");
  const bool penalties = english_ && (mode_ == "word" || mode_ == "sentence" || mode_ == "chapter");
  double acc_sum = 0.0, phone_total = 0.0, zh_sum = 0.0, zh_count = 0.0;
  bool single_penalty = false;
  for (WordInfo& word : sentence.words) {
    if (word.err_type == kErrInsert || word.err_type == kErrOov || !has_phones(word)) continue;
    // Both keys are built before the phones are scored, since scoring can replace labels with
    // "***" and the weight table would then not be found by them.
    const std::string en_key = scoring::lower(word.label);
    std::string zh_key;
    for (const PhoneInfo& p : word.syllables[0].phones) zh_key += p.label;
    zh_key = scoring::trimmed(zh_key);
    float normal_sum = 0.0f, sum = 0.0f, gwpp_sum = 0.0f;
    int n = 0;
    for (size_t e = first_entry(english_); e < word.syllables.size(); ++e) {
      for (PhoneInfo& p : word.syllables[e].phones) {
        const bool scored = is_normal_or_replaced(word.err_type) &&
                            (is_normal_or_replaced(p.err_type) || (zh_wordcheck && p.err_type == kErrInsert));
        if (scored) {
          const float result = score_phone(p, en_key, zh_key, looseness_score);
          p.score = result;
          // A phone heard as another one in a check document stays replaced:
          // it was said wrong, not left out.
          const bool heard_wrong = zh_checks && p.err_type == kErrReplace;
          if (is_zero(result) && p.err_type != kErrInsert && !zh_wordcheck && !heard_wrong) delete_phone(p, p.label);
          if (p.err_type == kErrNormal) normal_sum += result;
          sum += clamp_score(result);
          gwpp_sum += p.gwpp_;
        }
        // Deleted phones count with nothing added, so phones of 90, 60 and 0 average 50. Inserted
        // ones do not raise the count.
        if (p.err_type == kErrNormal || p.err_type == kErrDelete || p.err_type == kErrReplace) ++n;
        // Phones that were not scored above are tested too, by the score they already held.
        if (is_zero(p.score) && p.err_type != kErrInsert && !zh_checks) {
          delete_phone(p, p.ref_label);
          if (!p.raw_label.empty()) p.label = "***";
        }
      }
    }
    word.accuracy = n >= 1 ? sum / static_cast<float>(n) : 0.0f;
    word.gwpp = n >= 1 ? gwpp_sum / static_cast<float>(n) : 0.0f;
    // This must come before english_word_score, which builds the word score from the accuracy
    // lowered here.
    if (penalties) english_insertion_run(sentence, word, sum, n, single_penalty);
    if (mandarin_) {
      mandarin_word_score(word, looseness_score, rhythm, partial);
      if (is_normal_or_replaced(word.err_type)) zh_sum += word.phn;
      // mandarin_word_score may have just marked the word deleted. It then still counts here but
      // adds no score, which pulls the sentence down.
      if (is_normal_or_replaced(word.err_type) || word.err_type == kErrDelete) zh_count += 1.0;
      continue;
    }
    if (english_ || japanese_) english_word_score(word, en_key, normal_sum, sum);
    acc_sum += sum;
    phone_total += n;
  }
  // Mandarin averages over words, the others over phones, so long words weigh more there. Two
  // phones at 100 and four at 70 give 480 / 6 = 80, not 85.
  double accuracy = mandarin_ ? zh_sum / zh_count : (phone_total < 1.0 ? 0.0 : acc_sum / phone_total);
  sentence.accuracy = static_cast<float>(accuracy);
  if (penalties) english_sentence_penalties(sentence, single_penalty);
  sentence.accuracy = clamp_score(sentence.accuracy);
}

// A normal English word below 75 with a deleted phone loses 5 points per
// phone of its longest closed run of inserted phones (2), 25 per phone for
// longer runs.
void EvalType::english_insertion_run(SentInfo& sentence, WordInfo& word, float& sum, int n,
                                     bool& single_penalty) const {
  if (word.matched || word.err_type != kErrNormal || !(word.accuracy < 75.0f) ||
      !real_syllables_have(word, kErrDelete)) {
    return;
  }
  bool started = false;
  int run = 0, longest = 0;
  for (size_t s = 1; s < word.syllables.size(); ++s) {
    for (const PhoneInfo& p : word.syllables[s].phones) {
      // A run counts only when a normal phone stands on both sides. Inserted phones before the
      // first normal one or after the last are left to english_sentence_penalties. Deleted and
      // replaced phones neither extend a run nor end it.
      if (p.err_type == kErrNormal) {
        if (started) longest = std::max(longest, run);
        started = true;
        run = 0;
      } else if (p.err_type == kErrInsert && started) {
        ++run;
      }
    }
  }
  if (longest <= 1) return;
  // A run of 2 costs 10 points and a run of 3 costs 75.
  const float k = longest == 2 ? 5.0f : 25.0f;
  word.accuracy = std::max(0.0f, word.accuracy - k * static_cast<float>(longest));
  // The sum is rebuilt from the lowered accuracy so that the sentence mean follows: 60 over 5
  // phones, less 10, makes it 250.
  sum = word.accuracy * static_cast<float>(n);
  // Tells english_sentence_penalties that this lone word has already paid, so it is not charged
  // twice.
  if (sentence.words.size() == 1) single_penalty = true;
}

void EvalType::english_word_score(WordInfo& word, const std::string& en_key, float normal_sum, float& sum) const {
  if (mode_ == "phoneme") {
    word.score = word.accuracy;
  } else if (mode_ == "wordcheck") {
    word.score = normal_sum / static_cast<float>(word.syllables.size());
    if (word.err_type == kErrReplace) {
      word.score *= 0.95f;
      // The sum is cut along with the score so that the sentence accuracy drops as well.
      sum *= 0.95f;
    }
  } else {
    if (mode_ == "sentencecheck" && word.err_type == kErrReplace) {
      const float v = calc_words_similarity(en_key, word.ref_label);
      word.accuracy *= v;
      sum *= v;
    }
    // Fluency weighs up to 0.2, in proportion to accuracy. Accuracy 80 and fluency 50 give w =
    // 0.16 and a score of 75.2. At accuracy 0 fluency has no say, so the word scores 0 and can be
    // marked deleted below.
    const float w = (word.accuracy / 100.0f) * 0.2f;
    word.score = w * word.fluency + (1.0f - w) * word.accuracy;
  }
  const bool keeps = mode_ == "phoneme" || mode_ == "sentencecheck" || (english_ && mode_ == "wordspell");
  if (is_zero(word.score) && is_normal_or_replaced(word.err_type) && !keeps) {
    word.err_type = kErrDelete;
    word.label = "***";
  }
}

}  // namespace post
}  // namespace pev

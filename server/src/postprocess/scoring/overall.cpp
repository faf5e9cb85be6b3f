// Integrity, the English one-word and fluency penalties, the sentence
// rejection, and the overall score with its calibration by mode.
#include <algorithm>
#include <cmath>

#include "core/option.h"
#include "postprocess/scoring/evaltype.h"
#include "postprocess/scoring/post_packet.h"
#include "postprocess/scoring/score_util.h"

namespace pev {
namespace post {

namespace {

// The word becomes deleted and shows "***"; a written form it had takes the
// label it was heard as.
void reject_word(WordInfo& w) {
  w.err_type = kErrDelete;
  // The label must be saved before the next line masks it. The "***" test keeps a second rejection
  // from replacing the saved label with the mask.
  if (!w.raw_label.empty() && w.label != "***") w.raw_label = w.label;
  w.label = "***";
}

// A normal word that still shows it was said: too few syllable entries, no
// deleted phone, or more than one normal phone in its real syllables.
bool says_something(const WordInfo& w) {
  if (w.syllables.size() < 2) return true;
  int deleted = 0, normal = 0;
  // Entry 0 is not counted here; the real syllables start at 1.
  for (size_t s = 1; s < w.syllables.size(); ++s) {
    for (const PhoneInfo& p : w.syllables[s].phones) {
      deleted += p.err_type == kErrDelete ? 1 : 0;
      normal += p.err_type == kErrNormal ? 1 : 0;
    }
  }
  // Two deleted phones and one normal phone give false, while two normal phones give true however
  // many were deleted.
  return deleted == 0 || normal > 1;
}

void set_all(WordInfo& w, float v) {
  w.score = v;
  w.fluency = v;
  w.accuracy = v;
  w.integrity = v;
}

}  // namespace

// Three or more words: a sentence with half its words deleted is rejected
// unless a normal word shows it was said; a sentence whose only normal word
// scored below 70 with at most half its phones normal loses that word.
void EvalType::english_rejection(SentInfo& sentence) const {
  std::vector<WordInfo>& words = sentence.words;
  size_t deleted = 0, normal = 0, last_normal = 0;
  bool said = false;
  for (size_t i = 0; i < words.size(); ++i) {
    if (words[i].err_type == kErrDelete) ++deleted;
    if (words[i].err_type != kErrNormal) continue;
    ++normal;
    last_normal = i;
    said = said || says_something(words[i]);
  }
  // The share is taken over all words, inserted and replaced ones included. Two deleted out of
  // four reach 0.5 and reject the sentence, two out of five do not.
  if (static_cast<double>(deleted) / static_cast<double>(words.size()) >= 0.5 && !said) {
    sentence.accuracy = 0.0f;
    for (WordInfo& w : words) {
      // Every word but the out-of-vocabulary ones turns into a deleted word here, including
      // inserted and replaced ones.
      if (w.err_type != kErrOov) reject_word(w);
    }
    return;
  }
  // last_normal names the word to judge only because exactly one normal word is required here.
  if (!(sentence.accuracy > 0.0f) || normal != 1 || !(words[last_normal].score < 70.0f)) return;
  WordInfo& k = words[last_normal];
  int good = 0, counted = 0;
  for (size_t s = 1; s < k.syllables.size(); ++s) {
    for (const PhoneInfo& p : k.syllables[s].phones) {
      good += p.err_type == kErrNormal ? 1 : 0;
      counted += p.err_type != kErrOov ? 1 : 0;
    }
  }
  // Two normal phones out of four remove the word, three out of five keep it. Inserted phones
  // weigh in the total and out-of-vocabulary ones do not. Without any counted phone the ratio is
  // not a number, the comparison fails and the word stays.
  if (!(static_cast<double>(good) / counted <= 0.5)) return;
  k.score = 0.0f;
  k.err_type = kErrDelete;
  if (!k.raw_label.empty() && k.label != "***") sentence.raw_label = k.label;
  k.label = "***";
  sentence.accuracy = 0.0f;
}

void EvalType::calc_inte_score(SentInfo& sentence) const {
  const float h = mode_ == "phoneme" || mode_ == "word" ? option_->word_inte_thres : option_->sent_inte_thres;
  const bool by_phone = option_->calculate_integrity_by_phone;
  if (sentence.words.empty()) {
    sentence.integrity = 0.0f;
    return;
  }
  int counted = 0, good = 0;
  for (WordInfo& w : sentence.words) {
    switch (w.err_type) {
      case kErrNormal:
      case kErrDelete:
      case kErrReplace:
      case kErrWrong:
      case kErrRepeat: {
        // This break leaves the switch before the word is counted, so with integrity by phone both
        // the words and the sentence end at 0.
        if (by_phone) {
          w.integrity = 0.0f;
          break;
        }
        ++counted;
        // Two measures share the threshold h: the sentence counts words by their accuracy, the
        // word counts its phones by their score. Three of four phones at or above h give the word
        // 75.
        if (w.accuracy >= h) ++good;
        int above = 0, all = 0;
        for (size_t e = first_entry(english_); e < w.syllables.size(); ++e) {
          for (const PhoneInfo& p : w.syllables[e].phones) {
            above += p.score >= h ? 1 : 0;
            ++all;
          }
        }
        w.integrity = all > 0 ? 100.0f * static_cast<float>(above) / static_cast<float>(all) : 0.0f;
        break;
      }
      case kErrOov:
        break;
      default:
        // Inserted words and other remaining types get 0 and stay out of the sentence's count.
        w.integrity = 0.0f;
    }
  }
  // This pass has to follow the first one, because it takes back integrity a word earned from its
  // phones when its accuracy is zero. The sentence's counts are already fixed by then.
  for (WordInfo& w : sentence.words) {
    if (w.err_type == kErrOov || !is_zero(w.accuracy)) continue;
    w.integrity = 0.0f;
    w.fluency = 0.0f;
  }
  sentence.integrity =
      !by_phone && counted > 0 ? 100.0f * static_cast<float>(good) / static_cast<float>(counted) : 0.0f;
}

// Takes a quarter off a lone English word when two or more inserted phones lie between its first
// and last normal phone.
void EvalType::update_word_score(SentInfo& sentence, const bool& partial) {
  if (partial || mode_ != "word" || !english_ || sentence.words.size() != 1) return;
  WordInfo& w = sentence.words[0];
  if (w.err_type != kErrNormal || w.matched || !(w.accuracy < 90.0f)) return;
  const std::vector<PhoneInfo>& holder = w.syllables[0].phones;
  // The size of the list stands for "no normal phone found yet".
  size_t first = holder.size(), last = 0;
  for (size_t i = 0; i < holder.size(); ++i) {
    if (holder[i].err_type != kErrNormal) continue;
    if (first == holder.size()) first = i;
    last = i;
  }
  // Two separate normal phones are needed for anything to lie between them; this also covers an
  // empty list.
  if (first == holder.size() || first >= last) return;
  int inserted = 0;
  for (size_t i = first; i < last; ++i) {
    // The counter moves only on inserted phones, because the left test short-circuits. The first
    // one continues, the second falls through to the penalty, and the return keeps a third from
    // applying it again. An accuracy of 80 becomes 60.
    if (holder[i].err_type != kErrInsert || ++inserted < 2) continue;
    w.score *= 0.75f;
    w.integrity *= 0.75f;
    w.accuracy *= 0.75f;
    sentence.integrity = w.integrity;
    sentence.accuracy = w.accuracy;
    return;
  }
}

namespace {

// Inserted phones at the start and at the end of a syllable; a syllable of
// inserted phones only counts from both ends.
int inserted_at_edges(const SyllableInfo& s) {
  const std::vector<PhoneInfo>& p = s.phones;
  size_t lead = 0, trail = 0;
  while (lead < p.size() && p[lead].err_type == kErrInsert) ++lead;
  while (trail < p.size() && p[p.size() - 1 - trail].err_type == kErrInsert) ++trail;
  // A syllable of three inserted phones gives 6, as each end counts all three.
  return static_cast<int>(lead + trail);
}

}  // namespace

void EvalType::after_score_flu(SentInfo& sentence) {
  std::vector<WordInfo>& words = sentence.words;
  double f = sentence.fluency;
  int nn = 0, ni = 0, nd = 0, nr = 0;
  for (const WordInfo& w : words) {
    nn += w.err_type == kErrNormal ? 1 : 0;
    ni += w.err_type == kErrInsert ? 1 : 0;
    nd += w.err_type == kErrDelete ? 1 : 0;
    nr += w.err_type == kErrReplace ? 1 : 0;
  }
  // For a phoneme or word with accuracy of 20 or less, fluency is dropped to 0 before the scaling
  // below.
  if ((mode_ == "phoneme" || mode_ == "word") && sentence.accuracy <= 20.0f) f = 0.0;
  int s = nn + ni + nd;
  // Replaced words enlarge the total only in sentencecheck, or when there is no normal, inserted
  // or deleted word.
  if (mode_ == "sentencecheck" || s == 0) s += nr;
  // Inserted and deleted words can cost at most half the fluency. With 8 normal, 1 inserted and 1
  // deleted the factor is 1 - 2/20, so 80 becomes 72.
  f = s == 0 ? 0.0 : f * (1.0 - static_cast<double>(ni + nd) / (2.0 * s));
  sentence.fluency = clamp_score(f);
  if (!english_) return;
  bool reset = false;
  // Every English mode gets its sentence values zeroed here, but only the three read modes below
  // carry the reset down to words and phones.
  if (std::fabs(sentence.accuracy) < 0.00001) {
    sentence.accuracy = sentence.integrity = sentence.fluency = 0.0f;
    reset = true;
  }
  const bool read_modes = mode_ == "chapter" || mode_ == "sentence" || mode_ == "word";
  if (!read_modes) return;
  if (words.size() >= 3) {
    // The first and last words are exempt. In the others each inserted phone at a syllable edge
    // costs 5 points of fluency, down to 0.
    for (size_t i = 1; i + 1 < words.size(); ++i) {
      int count = 0;
      for (size_t k = 1; k < words[i].syllables.size(); ++k) count += inserted_at_edges(words[i].syllables[k]);
      words[i].fluency = std::max(0.0f, words[i].fluency - 5.0f * static_cast<float>(count));
    }
  }
  if (!reset) return;
  for (WordInfo& w : words) {
    if (w.err_type != kErrOov) {
      set_all(w, 0.0f);
      w.err_type = kErrDelete;
      w.label = "***";
    }
    for (size_t k = 1; k < w.syllables.size(); ++k) {
      ProsodicInfo& stress = w.syllables[k].lexcial_stress;
      // The verdict is set to the opposite of the reference, so a rejected word's stress counts as
      // a mismatch: reference 0 or -1 gives 1, and 1 gives 0.
      if (stress.reference == -1 || stress.reference == 0) {
        stress.detection[0] = 1;
      } else if (stress.reference == 1) {
        stress.detection[0] = 0;
      }
      for (PhoneInfo& p : w.syllables[k].phones) {
        // Inserted and already deleted phones keep their label and score.
        if (!is_normal_or_replaced(p.err_type)) continue;
        p.label = "***";
        p.err_type = kErrDelete;
        p.score = 0.0f;
      }
    }
  }
}

int EvalType::update_score(SentInfo& sentence) {
  const double a = sentence.accuracy, fl = sentence.fluency;
  if (english_ || japanese_) {
    if (english_ && mode_ == "phoneme") {
      sentence.score = sentence.accuracy;
    } else {
      const double v = mode_ == "word" || (english_ && mode_ == "wordcheck") ? 0.1 : 0.2;
      // Fluency weighs more the higher the accuracy is. Accuracy 80 and fluency 60 with v 0.2 give
      // a share of 0.16 and a score of 9.6 + 67.2 = 76.8; with v 0.1 it is 78.4. The cast to float
      // is part of the result.
      const double share = static_cast<double>(static_cast<float>(a / 100.0)) * v;
      sentence.score = static_cast<float>(share * fl + (1.0 - share) * a);
    }
  } else if (mandarin_) {
    // Mandarin ignores the sentence's accuracy and fluency and averages the scores of all words,
    // inserted and deleted ones included.
    double sum = 0.0;
    for (const WordInfo& w : sentence.words) sum += w.score;
    // A sentence without words has no word to average.
    sentence.score = sentence.words.empty() ? 0.0f : static_cast<float>(sum / sentence.words.size());
  }
  // The values logged are those before calibration.
  if (run_logger_) {
    run_logger_->debug("[post::process] calc overall : {}, accuracy : {}, fluency : {}, integrity : {}", sentence.score,
                       sentence.accuracy, sentence.fluency, sentence.integrity);
  }
  // Calibration must come before the steps below, which copy the score to the single word and test
  // it for exactly 0 or 100.
  calibrate_by_mode(sentence);
  if (!english_) return 0;
  if (sentence.words.size() == 1) sentence.words[0].score = sentence.score;
  // Only an exact 0 or 100 spreads to the other scores; 99.9 leaves them alone.
  if ((mode_ != "phoneme" && mode_ != "word") || (sentence.score != 100.0f && sentence.score != 0.0f)) return 0;
  const float v = sentence.score;
  sentence.accuracy = sentence.fluency = sentence.integrity = v;
  for (WordInfo& w : sentence.words) {
    if (w.err_type == kErrInsert || w.err_type == kErrDelete || w.err_type == kErrOov) continue;
    set_all(w, v);
    for (size_t k = 1; k < w.syllables.size(); ++k) {
      for (PhoneInfo& p : w.syllables[k].phones) p.score = v;
    }
  }
  return 0;
}

// The mode picks the packet's table, and update rewrites the value in place. A mode not listed,
// such as wordcheck or sentencecheck, keeps its score uncalibrated.
void EvalType::calibrate_by_mode(SentInfo& sentence) const {
  const PostPacket& t = *packet_;
  if (mode_ == "phoneme") {
    debug("[post::process] use phoneme threshold");
    update(sentence.score, &t.phoneme_overall_update);
    // The English phoneme score was copied from accuracy, so accuracy follows the calibrated value
    // to stay equal.
    if (english_) sentence.accuracy = sentence.score;
  } else if (mode_ == "word") {
    debug("[post::process] use word threshold");
    update(sentence.score, &t.word_overall_update);
  } else if (mode_ == "sentence") {
    debug("[post::process] use sent threshold");
    update(sentence.score, &t.sent_overall_update);
  } else if (mode_ == "chapter" || mode_ == "poem" || mode_ == "recite") {
    debug("[post::process] use chap threshold");
    update(sentence.score, &t.chap_overall_update);
  } else if (mode_ == "qa") {
    debug("[post::process] use qa threshold");
    // Here the three components are calibrated after the overall score was computed from them, so
    // the score itself does not change.
    update(sentence.fluency, &t.qa_fluency_update);
    update(sentence.accuracy, &t.qa_accuracy_update);
    update(sentence.integrity, &t.qa_integrity_update);
  } else if (mode_ == "topic" || mode_ == "retell" || mode_ == "freedom") {
    debug("[post::process] use advanced threshold");
    update(sentence.fluency, &t.advanced_fluency_update);
    update(sentence.accuracy, &t.advanced_accuracy_update);
    update(sentence.integrity, &t.advanced_integrity_update);
    // Of these three modes only freedom calibrates the overall score too, and its last update
    // works on the whole sentence, after the single values are done.
    if (mode_ == "freedom") {
      update(sentence.score, &t.advanced_overall_update);
      update(sentence, &t.freedom_toupper, &t.freedom_toupper_keys);
    }
  }
}

}  // namespace post
}  // namespace pev

// Mandarin word scores (rhythm penalty, tone confidence, word tone weights)
// and the English sentence penalties of the accuracy pass.
#include <algorithm>

#include "core/option.h"
#include "postprocess/scoring/evaltype.h"
#include "postprocess/scoring/post_packet.h"
#include "postprocess/scoring/score_util.h"
#include "postprocess/scoring/table_files.h"
#include "postprocess/scoring/word_text.h"

namespace pev {
namespace post {

namespace {

// A reference of -1 means there is nothing to check. With flag_counts, has_reference excuses a
// mismatch, but the check still counts and so dilutes the misses.
void count_verdict(const ProsodicInfo& v, bool flag_counts, int& checks, int& misses) {
  if (v.reference == -1) return;
  ++checks;
  if (v.reference != v.detection[0] && !(flag_counts && v.has_reference)) ++misses;
}

// Moves the largest per-tone value to the reference tone's place.
void reorder_tones(ProsodicInfo& tone) {
  const int r = tone.reference;
  if (r < 0 || r > 4) return;
  // Starting at the reference and accepting only larger values leaves the order alone when the
  // reference ties for the top.
  int best = r;
  for (int i = 4; i >= 0; --i) {
    if (tone.detection[i] > tone.detection[best]) best = i;
  }
  if (best != r) std::swap(tone.detection[r], tone.detection[best]);
}

// The word's label heard as "***" and its error type deleted.
void delete_word(WordInfo& word) {
  word.err_type = kErrDelete;
  word.label = "***";
}

}  // namespace

// Reads word.phn, so that must be set first. A word with acc_mark set already holds a scaled
// confidence, which is returned as it is rather than scaled twice.
float EvalType::tone_confidence(const WordInfo& word, float confidence, int looseness) const {
  const int r = word.tone.reference;
  if (word.err_type == kErrDelete || word.phn == 0.0f || r == -1 || confidence <= -10.0f) return 0.0f;
  if (word.acc_mark) return confidence;
  const std::vector<float>& table =
      mode_ == "phoneme" || mode_ == "word" ? packet_->word_tone_gop : packet_->sent_tone_gop;
  // A tone outside the table has no threshold to scale by.
  if (r < 0 || static_cast<size_t>(r) >= table.size()) return confidence;
  // A confidence at half the table's value with looseness 60 gives 100 - 40 * 0.5 = 80.
  return clamp_score(100.0 + (looseness - 100.0) * confidence / table[static_cast<size_t>(r)]);
}

// The order matters: the rhythm penalty changes a phone score, the phone mean takes it in, and the
// tone confidence and word score build on that mean.
void EvalType::mandarin_word_score(WordInfo& word, int looseness, bool rhythm, bool partial) const {
  std::vector<PhoneInfo>& holder = word.syllables[0].phones;
  if (rhythm) {
    int checks = 0, misses = 0;
    // Unlike zh_tone below, a sense with has_reference set is left out of the checks altogether.
    if (word.sense.reference != -1 && !word.sense.has_reference) {
      ++checks;
      if (word.sense.reference != word.sense.detection[0]) ++misses;
    }
    count_verdict(word.extend, false, checks, misses);
    count_verdict(word.zh_tone, true, checks, misses);
    if (checks > 0) {
      for (auto p = holder.rbegin(); p != holder.rend(); ++p) {
        if (p->err_type == kErrInsert) continue;
        // Only the last phone that was not inserted pays. With a weight of 30 and one miss in two
        // checks it loses 15, which the mean below spreads over the word's phones.
        p->score = clamp_score(p->score - option_->rhythm_weight * static_cast<float>(misses) / checks);
        break;
      }
      if (run_logger_) run_logger_->debug("[post::calc_acc_score] {} rhythm : {}/{}", word.label, misses, checks);
    }
  }
  double phone_sum = 0.0;
  int phones = 0;
  for (const PhoneInfo& p : holder) {
    if (p.err_type == kErrInsert) continue;
    phone_sum += p.score;
    ++phones;
  }
  word.phn = phones > 0 ? static_cast<float>(phone_sum / phones) : 0.0f;
  // Kept because the field is overwritten just below, while mandarin_tone_weight adds its offset
  // to the unscaled value.
  const float raw_confidence = word.tone.confidence;
  const float c = tone_confidence(word, raw_confidence, looseness);
  word.tone.confidence = c;
  if (!partial) {
    // With phn 80 and c 50 the usual mix gives 70, and the phoneme mix, which leans more on the
    // phones, gives 74.
    word.score =
        mode_ == "phoneme" && word.merge_status == 0 ? (4.0f * word.phn + c) / 5.0f : (2.0f * word.phn + c) / 3.0f;
  } else {
    // In recite mode a later pass cannot lower a score the word already has.
    word.score = mode_ == "recite" ? std::max(word.score, word.phn) : word.phn;
  }
  mandarin_tone_weight(word, raw_confidence, looseness);
  if (is_zero(word.score) && is_normal_or_replaced(word.err_type) && mode_ != "phoneme" && mode_ != "wordspell") {
    delete_word(word);
  }
  // Set last, because mandarin_tone_weight calls tone_confidence again and would get its raw value
  // back unscaled if the mark were already there.
  if (!partial) word.acc_mark = true;
}

// Words listed in the word tone weight table whose score beats the limits
// take their confidence from the table's offset.
void EvalType::mandarin_tone_weight(WordInfo& word, float raw_confidence, int looseness) const {
  const std::vector<PhoneInfo>& holder = word.syllables[0].phones;
  if (holder.size() <= 1) return;
  std::string key;
  // The key is the reference labels joined in order, followed by the tone number. Inserted and
  // deleted phones are left out, so a word with a deleted phone is looked up under a shorter key.
  for (const PhoneInfo& p : holder) {
    if (is_normal_or_replaced(p.err_type)) key += p.ref_label;
  }
  if (!key.empty()) key += std::to_string(word.tone.reference);
  const auto entry = packet_->word_tone_weight.find(key);
  if (entry == packet_->word_tone_weight.end()) return;
  const std::vector<std::string> numbers = scoring::tokens_of(entry->second, " ");
  float a = 0.0f, b = 0.0f, e = 0.0f;
  // The entry is text holding the score limit, the phone limit and the offset. One that does not
  // parse leaves the word as it was.
  if (numbers.size() != 3 || !tables::leading_float(numbers[0], a) || !tables::leading_float(numbers[1], b) ||
      !tables::leading_float(numbers[2], e)) {
    return;
  }
  if (!(a < word.score && b < word.phn)) return;
  float t = e + raw_confidence;
  if (e + t >= 0.0f) t = -0.01f;
  word.tone.confidence = tone_confidence(word, t, looseness);
  // Replaces the score set by mandarin_word_score, using the 2 to 1 mix in all modes.
  word.score = (2.0f * word.phn + word.tone.confidence) / 3.0f;
  reorder_tones(word.tone);
}

// A lone word pays for extra phones at its ends, sentences of three or more words go to
// english_rejection, and two words get no penalty here.
void EvalType::english_sentence_penalties(SentInfo& sentence, bool single_penalty) const {
  std::vector<WordInfo>& words = sentence.words;
  if (words.size() == 1) {
    WordInfo& w = words[0];
    bool deleted_phone = false;
    for (size_t s = 1; s < w.syllables.size() && !deleted_phone; ++s) {
      for (const PhoneInfo& p : w.syllables[s].phones) deleted_phone = deleted_phone || p.err_type == kErrDelete;
    }
    if (w.matched || w.err_type != kErrNormal || !(w.accuracy < 75.0f) || !deleted_phone || single_penalty) return;
    const std::vector<PhoneInfo>& holder = w.syllables[0].phones;
    size_t lead = 0, trail = 0;
    while (lead < holder.size() && holder[lead].err_type != kErrNormal) ++lead;
    while (trail < holder.size() && holder[holder.size() - 1 - trail].err_type == kErrInsert) ++trail;
    if (lead <= 2 && trail <= 2) return;
    const float m = static_cast<float>(std::max(lead, trail));
    // Up to two phones at either end are free. Three cost 15 points and four cost 60.
    const float penalty = m < 4 ? 5.0f * m : 15.0f * m;
    w.accuracy = std::max(0.0f, w.accuracy - penalty);
    // This may fall below 0, and calc_acc_score clamps it after the call.
    sentence.accuracy -= penalty;
    return;
  }
  if (words.size() >= 3) english_rejection(sentence);
}

}  // namespace post
}  // namespace pev

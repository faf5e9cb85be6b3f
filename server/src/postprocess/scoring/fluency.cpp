// Fluency of the read-aloud scores: phone duration scores, word fluency,
// sentence fluency and speech rate, and the pause pass over the words.
#include <algorithm>
#include <cmath>

#include "core/lang.h"
#include "core/option.h"
#include "pev/tables/zh_tables.h"
#include "postprocess/scoring/evaltype.h"
#include "postprocess/scoring/post_packet.h"
#include "postprocess/scoring/score_util.h"

namespace pev {
namespace post {

namespace {

constexpr int kLongestPhone = 45;  // frames a phone may last before it is cut
constexpr int kPauseGap = 15;      // frames between words that may hold a pause

// Index of the first word after i that is not out of vocabulary; the size
// when there is none.
size_t next_in_vocabulary(const std::vector<WordInfo>& words, size_t i) {
  for (size_t j = i + 1; j < words.size(); ++j) {
    if (words[j].err_type != kErrOov) return j;
  }
  return words.size();
}

}  // namespace

// Running sums of the fluency pass.
struct FluencySums {
  double actual = 0.0;    // seconds the phones lasted
  double expected = 0.0;  // seconds the duration table expects
  double pause_seconds = 0.0;
  int pauses = 0;
  double fluency = 0.0;  // sum of word fluencies (0..1)
  int words = 0;
  double last_duration = 0.0;  // seconds of the last counted word's phones
  bool consonants_only = true;
};

// Seconds of one word's phones: as said, and mean and variance expected.
struct WordDurations {
  double actual = 0.0, mean = 0.0, variance = 0.0;
};

// Duration scores of the word's normal and replaced phones (each cut to 45
// frames first) and their sums. False when the word has no such phone.
bool EvalType::time_phones(WordInfo& word, const PhoneDurationTable& table, bool zh_phoneme, FluencySums& sums,
                           WordDurations& dur) const {
  const float spread = option_->flu_const0;
  bool timed = false;
  for (size_t e = first_entry(english_); e < word.syllables.size(); ++e) {
    std::vector<PhoneInfo>& phones = word.syllables[e].phones;
    for (size_t k = 0; k < phones.size(); ++k) {
      PhoneInfo& p = phones[k];
      if (!is_normal_or_replaced(p.err_type)) continue;
      timed = true;
      float d = static_cast<float>(p.end_time - p.start_time) / 100.0f;
      if (d * 100.0f > kLongestPhone) {
        // The last phone of a several-phone entry loses its end, every other
        // phone its start.
        if (phones.size() == 1 || k + 1 != phones.size()) {
          p.start_time = p.end_time - kLongestPhone;
        } else {
          p.end_time = p.start_time + kLongestPhone;
        }
        d = 0.45f;
      }
      const auto found = table.find(p.label);
      const frame_info expected = found != table.end() ? found->second : frame_info();
      if (zh_phoneme && d >= 0.3f) {
        const auto w = packet_->word_phone_duration.find(p.label);
        d = (d + (w != packet_->word_phone_duration.end() ? w->second.mean : 0.0f)) / 2.0f;
      }
      const float x = zh_phoneme ? d : static_cast<float>(p.end_time - p.start_time) / 100.0f;
      const float a = (d - expected.mean) * spread / expected.mean;
      p.contour_pos = static_cast<int>(clamp_score(100.0 * std::pow(0.1, static_cast<double>(a) * a)));
      sums.consonants_only = sums.consonants_only && !is_zh_consonant(p.ref_label);
      dur.actual += d;
      dur.mean += expected.mean;
      dur.variance += expected.variance;
      sums.actual += x;
      sums.expected += expected.mean;
    }
  }
  return timed;
}

void EvalType::calc_flu_score(SentInfo& sentence) {
  std::vector<WordInfo>& words = sentence.words;
  if (words.empty()) {
    sentence.speed = NAN;
    sentence.fluency = 0.0f;
    return;
  }
  const bool zh_phoneme = mandarin_ && mode_ == "phoneme";
  const PhoneDurationTable& table = mode_ == "phoneme" || mode_ == "word"     ? packet_->word_phone_duration
                                    : is_advanced_type(mode_, &option_->lang) ? packet_->advanced_phone_duration
                                                                              : packet_->sent_phone_duration;
  const float spread = option_->flu_const0;
  FluencySums sums;
  for (size_t i = 0; i < words.size(); ++i) {
    WordInfo& word = words[i];
    if (word.err_type == kErrInsert || word.err_type == kErrDelete || word.err_type == kErrOov || !has_phones(word)) {
      continue;
    }
    WordDurations dur;
    const bool timed = time_phones(word, table, zh_phoneme, sums, dur);
    if (zh_phoneme && word.chn_ref_label.find(' ') != std::string::npos) sums.consonants_only = false;
    const size_t next = next_in_vocabulary(words, i);
    if (next < words.size()) {
      const int gap = words[next].start_time - word.end_time;
      if (gap >= kPauseGap) {
        const double p = gap - (zh_phoneme ? 1.5 * option_->pause_sil_len : option_->pause_sil_len);
        if (p > 0) {
          ++sums.pauses;
          sums.pause_seconds += p / 100.0;
        }
      }
    }
    sums.last_duration = dur.actual;
    if (!timed) continue;
    const double z = (dur.actual - dur.mean) / std::sqrt(dur.variance);
    const double s = z >= 0 ? option_->flu_sigma : dur.mean / (std::sqrt(dur.variance) * spread);
    const double f = std::pow(static_cast<double>(option_->flu_alpha), (z / s) * (z / s));
    // Phones missing from the duration table make the quotient undefined;
    // the record keeps a number.
    word.fluency = clamp_score(f * 100.0);
    sums.fluency += f;
    ++sums.words;
  }
  sentence.speed = static_cast<float>(sums.actual / sums.expected);
  const int n = sums.words;
  const double count_factor =
      n > 1 ? std::pow(static_cast<double>(n - 1) / (sums.pauses + n - 1), option_->flu_sil_count_exp) : 1.0;
  const double pause_seconds = zh_phoneme ? sums.pause_seconds / 5.0 : sums.pause_seconds;
  const double duration_factor =
      sums.last_duration > 0 ? std::pow(sums.actual / (sums.actual + pause_seconds), option_->flu_sil_dur_exp) : 1.0;
  double fluency = n > 0 ? (sums.fluency / n) * count_factor * duration_factor * 100.0 : 0.0;
  if (zh_phoneme && fluency > 40 && fluency < 65 && sums.consonants_only) fluency *= 1.5;
  sentence.fluency = static_cast<float>(fluency);
}

void EvalType::pause_pass(SentInfo& sentence, int pause_threshold_ms) const {
  std::vector<WordInfo>& words = sentence.words;
  sentence.pause_count = 0;
  for (size_t i = 0; i + 1 < words.size(); ++i) {
    words[i].pause_duration = 0;
    words[i].pause_flag = 0;
  }
  for (size_t i = 0; i + 1 < words.size(); ++i) {
    const size_t next = next_in_vocabulary(words, i);
    if (next == words.size()) continue;
    const int gap = (words[next].start_time - words[i].end_time) * 10;
    words[i].pause_duration = std::max(gap, 0);
    if (gap >= pause_threshold_ms) {
      ++sentence.pause_count;
      words[i].pause_flag = 1;
    }
  }
}

int EvalType::calc_every_score(SentInfo& sentence, const int& looseness_score, const bool& rhythm, const bool& partial,
                               const int& pause_threshold_ms) {
  calc_flu_score(sentence);
  calc_acc_score(sentence, looseness_score, rhythm, partial);
  calc_inte_score(sentence);
  update_word_score(sentence, partial);
  after_score_flu(sentence);
  pause_pass(sentence, pause_threshold_ms);
  if (option_->log_level < 2 && run_logger_) {
    for (const WordInfo& word : sentence.words) {
      nlohmann::json dump;
      to_json(dump, word);
      run_logger_->debug("[post::calc_every_score] calc wordinfo : {}", dump.dump());
    }
  }
  return 0;
}

}  // namespace post
}  // namespace pev

/*
 * Turns raw scores into the scores shown to clients, and word timings into a speaking rate. A raw
 * score from 0 to 100 is first made stricter or milder by a ratio, then brought to the full mark,
 * and last rounded to a step on its decimal text. The rate comes from one of two mean durations,
 * chosen by language and mode, and both end in the same limit of 0 to 500. The functions keep no
 * state between calls, so they can be called in any order.
 */
#include "writers/presentation.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/lang.h"

namespace pev {

namespace {

// The comparison is exact, so only these four double values round. A step such as 0.01, or a float
// 0.1 widened to double, leaves the score as it is.
bool is_rounding_step(double precision) {
  return precision >= 0.1 && (precision == 1.0 || precision == 0.5 || precision == 0.25 || precision == 0.1);
}

// Decimal text of an integer text (optionally negative) plus one, of any
// length: the integer part of a float can hold 39 digits.
std::string plus_one(std::string integer) {
  const bool negative = !integer.empty() && integer[0] == '-';
  if (negative) integer.erase(0, 1);
  if (negative) {
    // -m + 1 = -(m - 1): subtract one from the magnitude with borrow.
    if (integer.find_first_not_of('0') == std::string::npos) return "1";
    // Trailing zeros borrow and become 9: "100" turns into "199", the leading digit drops to give
    // "099", and the result is "-99".
    size_t i = integer.size();
    while (i > 0 && integer[i - 1] == '0') integer[--i] = '9';
    if (i > 0) --integer[i - 1];
    const size_t first = integer.find_first_not_of('0');
    if (first == std::string::npos) return "0";
    return "-" + integer.substr(first);
  }
  // Trailing nines carry: "199" becomes "200", while "999" becomes "000" and needs a new leading
  // 1.
  size_t i = integer.size();
  while (i > 0 && integer[i - 1] == '9') integer[--i] = '0';
  if (i == 0) return "1" + integer;
  ++integer[i - 1];
  return integer;
}

// The rounded text of the integer part and the first two decimals.
std::string rounded_text(const std::string& integer, char d1, char d2, double precision) {
  // Only two decimals decide; later ones are ignored.
  const int n = (d1 - '0') * 10 + (d2 - '0');
  if (precision == 1.0) return d1 >= '5' ? plus_one(integer) : integer;
  if (precision == 0.1) {
    if (d2 <= '4') return integer + "." + d1;
    // A first decimal of 9 has to carry into the integer part, as the character after '9' is not a
    // digit. So 85.95 becomes "86.0", while 85.15 becomes "85.2".
    if (d1 == '9') return plus_one(integer) + ".0";
    return integer + "." + static_cast<char>(d1 + 1);
  }
  if (precision == 0.5) {
    if (n < 25) return integer + ".0";
    return n < 50 ? integer + ".5" : plus_one(integer) + ".0";
  }
  if (n <= 20) return integer + ".00";
  if (n <= 25) return integer + ".25";
  if (n <= 50) return integer + ".50";
  return n <= 75 ? integer + ".75" : plus_one(integer) + ".00";
}

// Converting a double beyond the float range is undefined, so such values become infinite first.
// Not-a-number passes both comparisons and stays what it is.
float to_float(double value) {
  if (value > FLT_MAX) return INFINITY;
  if (value < -FLT_MAX) return -INFINITY;
  return static_cast<float>(value);
}

// Factor of the strictness transform for raw score s and coefficient k.
float strictness_factor(float s, float k) {
  if (s >= 0.0f && s <= 45.0f) {
    const float q = s / 45.0f;
    return 1.0f + k * (q * q);
  }
  // With k = 0.3, a score of 60 gives 1 + 0.3 * 15 / 45 = 1.1 here, and on the next line a score
  // of 80 gives 1 + 0.3 * 10 / 15 = 1.2.
  if (s > 45.0f && s < 75.0f) return 1.0f + k * (s - 45.0f) / 45.0f;
  if (s >= 75.0f && s < 90.0f) return 1.0f + k * (90.0f - s) / 15.0f;
  if (s >= 90.0f) {
    // The effect fades to nothing at 100. With k = 0.3, a score of 95 gives q = 0.5 and a factor
    // of 1.0375.
    const float q = (100.0f - s) / 10.0f;
    return to_float(1.0 + static_cast<double>(k) * std::pow(static_cast<double>(q), 3.0));
  }
  return 1.0f;  // negative or not a number
}

int64_t capped_rate(int64_t duration_ms) {
  if (duration_ms == 0) return 0;
  // Words per minute from the mean length of a word: 400 ms gives 150, and 100 ms gives 600, which
  // is cut to 500. A negative duration ends at 0.
  return std::clamp<int64_t>(60000 / duration_ms, 0, 500);
}

int64_t frames_ms(const InfoType& item) {
  // Times count in units of 10 ms. Widening before the subtraction lets an end before the start
  // come out negative.
  return (static_cast<int64_t>(item.end_time) - static_cast<int64_t>(item.start_time)) * 10;
}

// Mean length of the words, their scores telling which words count.
int64_t whole_sentence_rate(const SentInfo& sentence) {
  int64_t total = 0;
  int64_t counted = 0;
  for (const WordInfo& w : sentence.words) {
    // Every word adds its length, but only words scored above 0.1 count. Lengths of 300, 500 and
    // an uncounted 200 ms give 1000 / 2 = 500 ms, a rate of 120. With no counted word the total
    // stands for the mean.
    total += frames_ms(w);
    if (static_cast<double>(w.score) > 0.1) ++counted;
  }
  return capped_rate(counted > 0 ? total / counted : total);
}

// Duration of a word whose examined phones are all usable; false when a
// phone is spoiled (deleted, or scored below 0.1, and not an insertion).
bool valid_word_duration(const WordInfo& word, size_t first_syllable, int64_t& duration) {
  // Reset here, so the caller's old value does not matter. After a false result it may hold a
  // partial sum and must not be used. A word without any examined phone is valid with 0 ms.
  duration = 0;
  for (size_t s = first_syllable; s < word.syllables.size(); ++s) {
    for (const PhoneInfo& p : word.syllables[s].phones) {
      const bool spoiled = p.err_type != kErrInsert && (p.err_type == kErrDelete || static_cast<double>(p.score) < 0.1);
      if (spoiled) return false;
      if (p.err_type == kErrNormal || p.err_type == kErrInsert || p.err_type == kErrReplace) duration += frames_ms(p);
    }
  }
  return true;
}

// Mean duration of the valid words, the shortest and the longest left out
// from four words on.
int64_t trimmed_word_rate(const SentInfo& sentence, bool english) {
  std::vector<int64_t> durations;
  for (const WordInfo& w : sentence.words) {
    if (w.err_type == kErrDelete || w.err_type == kErrOov) continue;
    int64_t d = 0;
    if (valid_word_duration(w, english ? 1 : 0, d)) durations.push_back(d);
  }
  // Also protects the division at the end, which needs at least one duration.
  if (durations.empty()) return 0;
  int64_t n = static_cast<int64_t>(durations.size());
  // Lengths of 200, 300, 400 and 1000 ms leave 300 and 400, a mean of 350 and a rate of 171.
  // Starting at four ensures that at least two values remain.
  if (n >= 4) {
    std::sort(durations.begin(), durations.end());
    durations.erase(durations.begin());
    durations.pop_back();
    n -= 2;
  }
  int64_t sum = 0;
  for (int64_t d : durations) sum += d;
  return capped_rate(sum / n);
}

}  // namespace

float change_score_by_precision(const float& score, const double& precision) {
  if (!is_rounding_step(precision)) return score;
  // The float's exact value rounded to six decimals, as "%f" writes it:
  // "85.150002" for 85.15.
  char buffer[64];
  const auto written =
      std::to_chars(buffer, buffer + sizeof(buffer), static_cast<double>(score), std::chars_format::fixed, 6);
  const std::string text(buffer, written.ec == std::errc() ? written.ptr : buffer);
  const size_t dot = text.find('.');
  // Also covers a failed conversion, whose text is empty, and guarantees that both decimals read
  // below exist.
  if (dot == std::string::npos || dot + 2 >= text.size()) return score;  // "inf", "nan"
  const std::string rounded = rounded_text(text.substr(0, dot), text[dot + 1], text[dot + 2], precision);
  return to_float(std::strtod(rounded.c_str(), nullptr));
}

float change_score_by_ratio(const float& score, const float& ratio) {
  // Ratios above 1 act at 40 % of their excess: 1.5 becomes 1.2, so k is 0.2. A ratio of 0.8 gives
  // -0.2 directly, and at 1 both forms give 0, which leaves the score unchanged.
  const float k = (ratio > 1.0f ? 0.4f * ratio + 0.6f : ratio) - 1.0f;
  float t = score * strictness_factor(score, k);
  // Has to come before the limits, because std::max and std::min as called here would pass
  // not-a-number through.
  if (std::isnan(t)) return 0.0f;
  t = std::min(std::max(t, 0.0f), 100.0f);
  if (t < 0.000001f) return 0.0f;
  if (100.0f - t < 0.000001f) return 100.0f;
  return t;
}

float scale_score(const float& score, const float& ratio, const unsigned long& scale) {
  return change_score_by_ratio(score, ratio) * static_cast<float>(scale) / 100.0f;
}

float present_score(const float& score, const float& ratio, const unsigned long& scale, const double& precision) {
  // Rounding comes last, so the step applies to the scale shown. At ratio 1, a raw 71 on a scale
  // of 5 is 3.55, and a step of 1 makes it 4.
  return change_score_by_precision(scale_score(score, ratio, scale), precision);
}

void to_json(nlohmann::json& out, const AudioInfo& info) {
  out["audioInfo"] = {{"snr", static_cast<double>(info.snr)},
                      {"clip", static_cast<double>(info.clip)},
                      {"volume", static_cast<double>(info.volume)},
                      {"tipId", info.tip_id}};
}

int get_wpm(const SentInfo& sentence, const std::string& lang, const std::string& mode) {
  const bool english = util::Lang::is_en(lang);
  const bool zh_freedom = util::Lang::normalize(lang) == kZhTag && mode == "freedom";
  const bool en_advanced = english && is_advanced_type(mode, &lang);
  // Free Mandarin speech and the advanced English modes use the plain mean over the sentence.
  // Everything else uses the trimmed mean, which for English skips the first syllable of each
  // word.
  const int64_t rate =
      (zh_freedom || en_advanced) ? whole_sentence_rate(sentence) : trimmed_word_rate(sentence, english);
  return static_cast<int>(rate);
}

void get_sent_fluency(nlohmann::json& out, const SentInfo& sentence, const unsigned long& scale, const float& ratio,
                      const double& precision) {
  out["pause"] = sentence.pause_count;
  // Slow speech below 0.9 is 2, fast speech above 1.3 is 0, and the limits themselves count as
  // normal, 1.
  out["speed"] = sentence.speed < 0.9f ? 2 : (sentence.speed > 1.3f ? 0 : 1);
  out["overall"] = static_cast<double>(present_score(sentence.fluency, ratio, scale, precision));
}

void get_pause(const WordInfo& word, nlohmann::json& out) {
  out["type"] = word.pause_flag;
  out["duration"] = word.pause_duration;
}

}  // namespace pev

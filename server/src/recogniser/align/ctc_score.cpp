// CTC phone scores and tone helpers.
#include <cmath>

#include "pev/tables/zh_tables.h"
#include "recogniser/align/aligner.h"

namespace d2azer {

namespace {

// Written where the logarithm of 0 would be needed. It is no lower bound: a probability of 1e-6
// still gives about -13.8.
constexpr float kNoProbability = -10.0f;

bool ends_in_digit(const std::string& s, char lo, char hi) { return !s.empty() && s.back() >= lo && s.back() <= hi; }

float log_or_floor(float p) { return p == 0.0f ? kNoProbability : std::log(p); }

// Slots 0-6 of a tone-path record from the five tone probabilities and the
// own tone's probability.
void fill_tone_record(const float probs[5], float own, float* out) {
  float sum = 0.0f;
  for (int i = 0; i < 5; ++i) sum += probs[i];
  // `own` is one of the five values or 0, so with no negative probabilities a zero sum means a
  // zero `own`, and this test also prevents dividing by zero. For probabilities 0, 0.6, 0.2, 0, 0
  // and own 0.6, the sum is 0.8, tone 1 gets 75 percent, out[5] is about -0.22 and out[6] about
  // -0.29.
  out[6] = own == 0.0f ? kNoProbability : std::log(own / sum);
  if (sum != 0.0f) {
    for (int i = 0; i < 5; ++i) out[i] = probs[i] / sum * 100.0f;
    out[5] = std::log(sum);
  } else {
    for (int i = 0; i < 5; ++i) out[i] = 0.0f;
    out[5] = kNoProbability;
  }
}

}  // namespace

// Both tables are kept as plain pointers, not copied, so they must outlive the aligner. Without a
// unit map every unit probability is 0.
Aligner::Aligner(const std::string& lang, const pev::Logger& err_logger, const SimilarPhoneTable* similar,
                 const std::map<std::string, std::string>* phone_unit_map)
    : lang_(lang), err_logger_(err_logger), asr_er_ctc_weights_(similar), phone_unit_map_(phone_unit_map) {}

void Aligner::log_error(const std::string& message) const {
  // The logger may be null. The message goes in as an argument, so braces in it are not read as a
  // format.
  if (err_logger_) err_logger_->error("{}", message);
}

// `offset` is the index of the row's first float, not a row number. The unit's map entry holds its
// column as decimal text.
float Aligner::unit_probability(const float* posteriors, size_t count, uint64_t offset, const std::string& unit) const {
  if (phone_unit_map_ == nullptr || posteriors == nullptr) return 0.0f;
  const auto it = phone_unit_map_->find(unit);
  if (it == phone_unit_map_->end() || it->second.empty()) return 0.0f;
  uint64_t column = 0;
  for (char ch : it->second) {
    if (ch < '0' || ch > '9') break;
    column = column * 10 + static_cast<uint64_t>(ch - '0');
    // Stops early so that a long run of digits cannot overflow the column.
    if (column > count) return 0.0f;
  }
  // Compares by subtraction because offset + column could wrap; the first test keeps the
  // subtraction valid. With 100 floats and offset 90, column 9 is the last one accepted.
  if (offset >= count || column >= count - offset) return 0.0f;  // outside the posteriors
  return posteriors[offset + column];
}

// Adds the plain final and its form with "r": base "an" with tone 1 sums "an1" and "anr1". "er" is
// read alone, since a further "r" would ask for "err1". The base must come without its tone digit.
void Aligner::tone_probabilities(const float* posteriors, size_t count, uint64_t offset, const std::string& base,
                                 float probs[5]) const {
  for (int i = 0; i < 5; ++i) {
    const std::string digit(1, static_cast<char>('0' + i));
    if (base == "er") {
      probs[i] = unit_probability(posteriors, count, offset, "er" + digit);
    } else {
      probs[i] = unit_probability(posteriors, count, offset, base + digit) +
                 unit_probability(posteriors, count, offset, base + "r" + digit);
    }
  }
}

// `out` must have room for kCtcScoreSize floats. Phones scored without tones fill only out[5], and
// the other slots stay 0.
int Aligner::get_ctc_score(const float* posteriors, size_t count, const uint64_t& offset, const std::string& phone,
                           float* out) const {
  for (size_t i = 0; i < kCtcScoreSize; ++i) out[i] = 0.0f;
  if (lang_ == "en-US" || lang_ == "ja-JP" || pev::is_zh_consonant(phone)) {
    out[5] = log_or_floor(unit_probability(posteriors, count, offset, phone));
    return 0;
  }
  // A phone without a digit counts as tone 0. Digits 5 to 9 have no slot among the five
  // probabilities, so their own share becomes the floor value.
  const int own_tone = ends_in_digit(phone, '0', '9') ? phone.back() - '0' : 0;
  float probs[5];
  tone_probabilities(posteriors, count, offset, remove_tone(phone), probs);
  fill_tone_record(probs, own_tone <= 4 ? probs[own_tone] : 0.0f, out);
  return 0;
}

int Aligner::change_ctc_score(const float* posteriors, size_t count, const uint64_t& offset, const std::string& phone,
                              std::vector<float>& out) const {
  float record[kCtcScoreSize] = {0, 0, 0, 0, 0, 0, 0};
  if (lang_ == "en-US" || pev::is_zh_consonant(phone)) {
    record[5] = log_or_floor(unit_probability(posteriors, count, offset, phone));
  } else {
    std::string base = remove_tone(phone);
    // tone_probabilities adds the "r" form itself, so "anr4" is reduced to "an" here; left as
    // "anr" it would look up "anr" and "anrr". "er" keeps its "r" as part of the final.
    if (base != "er" && !base.empty() && base.back() == 'r') base.pop_back();
    float probs[5];
    tone_probabilities(posteriors, count, offset, base, probs);
    fill_tone_record(probs, probs[1], record);
  }
  for (size_t i = 0; i < kCtcScoreSize && i < out.size(); ++i) out[i] = record[i];
  return 0;
}

std::string Aligner::remove_tone(const std::string& phone) {
  return ends_in_digit(phone, '0', '9') ? phone.substr(0, phone.size() - 1) : phone;
}

// Narrower than remove_tone, which strips any digit: "a5" stays "a5" here and becomes "a" there.
std::string Aligner::erase_tone_not_recite(const std::string& phone) {
  return ends_in_digit(phone, '0', '4') ? phone.substr(0, phone.size() - 1) : phone;
}

void Aligner::erase_tone(std::string& phone) {
  if (phone.empty() || ends_in_digit(phone, '0', '4')) return;
  phone.pop_back();
  if (!phone.empty() && phone.back() == 'r') phone.pop_back();
}

bool Aligner::is_same_vowel(const std::string& first, const std::string& second, const std::string& before) {
  // Decided before any "r" is stripped, since "er" would shrink to "e" and then match "e" after
  // any phone. Otherwise "an" and "anr" count as the same; a tone digit at the end would hide the
  // "r".
  if (second == "er") return pev::is_zh_consonant(before) && first == "e";
  auto strip_r = [](std::string s) {
    if (!s.empty() && s.back() == 'r') s.pop_back();
    return s;
  };
  return strip_r(first) == strip_r(second);
}

}  // namespace d2azer

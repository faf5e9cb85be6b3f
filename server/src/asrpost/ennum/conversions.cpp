// Conversions of one group of English number words to digits.
#include <cstdint>
#include <limits>

#include "asrpost/ennum/en_num.h"

namespace {

constexpr int64_t kInt32Min = std::numeric_limits<int32_t>::min();
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

bool fits32(int64_t v) { return v >= kInt32Min && v <= kInt32Max; }

bool ends_with_s(const std::string& w) { return !w.empty() && w.back() == 's'; }

}  // namespace

std::string En_num::num_conversion(const std::vector<std::string>& words) const {
  // The current and thousands parts are 32-bit values, the millions and
  // billions parts 64-bit; a step that would leave those ranges gives no
  // reading, so the words stay as they were.
  int64_t current = 0, thousands = 0, millions = 0, billions = 0;
  for (const std::string& w : words) {
    if (w == "thousand") {
      thousands = 1000 * current;
      current = 0;
    } else if (w == "million" || w == "billion") {
      const int64_t part = thousands + current;
      if (!fits32(part)) return std::string();
      (w == "million" ? millions : billions) = part * (w == "million" ? 1000000 : 1000000000);
      thousands = current = 0;
    } else if (is_number(w)) {
      current += value(w);
    } else if (is_scale(w)) {
      current *= scale_words_.at(w);
    }
    if (!fits32(current) || !fits32(thousands)) return std::string();
  }
  // Each part is below 2^31 times 10^9, so the sum stays within 64 bits.
  return std::to_string(millions + current + thousands + billions);
}

std::string En_num::phone_num_conversion(const std::vector<std::string>& words) const {
  std::string out;
  for (size_t i = 0; i < words.size();) {
    const int32_t v = value(words[i]);
    if (v <= 19 || i + 1 == words.size()) {
      out += std::to_string(v);
      i += 1;
    } else if (is_number(words[i + 1]) && value(words[i + 1]) <= 9) {
      out += std::to_string(v + value(words[i + 1]));  // "seventy eight"
      i += 2;
    } else if (is_ordinal(words[i + 1]) && ordinal_value(words[i + 1]) <= 9) {
      out += std::to_string(v + ordinal_value(words[i + 1]));  // "twenty first"
      i += 2;
    } else {
      out += std::to_string(v);
      i += 1;
    }
  }
  return out;
}

std::string En_num::point_conversion(const std::vector<std::string>& words) const {
  size_t a = 0;
  while (a < words.size() && words[a] != "point") ++a;
  size_t f = a;
  for (size_t i = a; i < words.size(); ++i) {
    if (is_scale(words[i])) f = i;
  }
  const std::string integer = num_conversion(std::vector<std::string>(words.begin(), words.begin() + a));
  if (integer.empty()) return std::string();
  if (f == a) {
    const size_t from = std::min(words.size(), a + 1);
    return integer + "." + phone_num_conversion(std::vector<std::string>(words.begin() + from, words.end()));
  }
  // A scale word after the point stays a word: "2.5 million".
  return integer + "." + phone_num_conversion(std::vector<std::string>(words.begin() + a + 1, words.begin() + f)) +
         " " + joint_str(std::vector<std::string>(words.begin() + f, words.end()));
}

std::string En_num::fraction_conversion(const std::string& group) const {
  std::vector<std::string> words = split_words_by_space(group);
  if (words.empty()) return std::string();
  if (words.size() == 1) return std::to_string(ordinal_value(words[0]));
  std::string prefix;
  for (size_t k = 0; k < words.size(); ++k) {
    if (words[k] != "and") continue;
    // A whole number before "and": "two and three fifths" is 2 3/5.
    const std::string whole = num_conversion(std::vector<std::string>(words.begin(), words.begin() + k));
    if (whole.empty()) return group;
    prefix = whole + " ";
    words.erase(words.begin(), words.begin() + k + 1);
    break;
  }
  if (words.empty()) return group;
  for (const std::string& w : words) {
    if (!is_number(w) && !is_ordinal(w)) return group;
  }
  const int32_t n = value(words[0]);
  const size_t o = words.size() - 1;
  // A tens word and a digit ordinal is one ordinal ("twenty first" is 21).
  if (words.size() == 2 && n >= 20 && is_ordinal(words[1]) && !ends_with_s(words[1]) && ordinal_value(words[1]) <= 9) {
    return phone_num_conversion(words);
  }
  int32_t numerator = n;
  int32_t denominator;
  if (n != 1 && n >= 20 && o >= 2 && value(words[1]) <= 9) {
    numerator = n + value(words[1]);  // "twenty three fifths"
    denominator = o == 2 ? ordinal_value(words[2]) : value(words[2]) + ordinal_value(words[3]);
  } else {
    denominator = o <= 1 ? ordinal_value(words[1]) : value(words[1]) + ordinal_value(words[2]);
  }
  return prefix + std::to_string(numerator) + "/" + std::to_string(denominator);
}

std::string En_num::double_tiem_conversion(const std::vector<std::string>& words, bool& year,
                                           const bool& cardinal) const {
  int big = 0;
  for (const std::string& w : words) big += (value(w) > 10 || w == "o") ? 1 : 0;
  if (big == 0 && !year) return phone_num_conversion(words);
  // Only words that read as one cardinal give a cardinal: "ten fifteen" and
  // "seven thirty" are times, not sums.
  if (big <= 1 && cardinal && is_cardinal_run(words)) return num_conversion(words);
  if (words.empty()) return std::string();
  const int32_t first = value(words[0]);
  if (words.size() == 1) return addZero(first);
  int32_t hours, minutes;
  if (words.size() >= 3 && first >= 20 && value(words[1]) <= 9) {
    hours = first + value(words[1]);
    minutes = value(words[2]);
    if (minutes >= 20 && words.size() >= 4) minutes += value(words[3]);
  } else {
    hours = first;
    minutes = words.size() == 3 ? value(words[1]) + value(words[2]) : value(words[1]);
  }
  if (hours > 24 || minutes > 60 || year) {
    year = true;
    return addZero(hours) + addZero(minutes);
  }
  return addZero(hours) + ":" + addZero(minutes);
}

std::string En_num::addZero(int32_t n) const { return n > 9 ? std::to_string(n) : "0" + std::to_string(n); }

bool En_num::isYear(const std::vector<std::string>& groups, int32_t pos) const {
  if (pos > 0 && static_cast<size_t>(pos) <= groups.size() && groups[static_cast<size_t>(pos) - 1] == "in") return true;
  for (const std::string& g : groups) {
    if (is_month(g) || g == "year") return true;
  }
  return false;
}

// Ranges and digit codes: two amounts joined by a dash are said with "to"
// ("10-20", "1990–1995", "10-20%", "$10-$20", "9:00-17:00", "1st-3rd",
// "10 – 20"), and
// digits joined by hyphens that are no range are said one by one, a zero
// also as "oh" ("555-0123").
#include <algorithm>

#include "core/record.h"
#include "pev/preprocess/en/pre.h"
#include "pev/readers/numbers.h"
#include "pev/readers/units.h"
#include "pev/tables/lang_tables.h"

namespace pev {
namespace pre {

namespace {

using vorozeruduv::common::is_number;

// Readings of one side that a range combines, at most this many.
constexpr size_t kSideReadings = 2;

bool is_dash(const std::string& ch) { return ch == "-" || ch == "–"; }

// The text before and after the one dash of `text`; false when it holds no
// dash, more than one, or one at either end.
bool split_at_dash(const std::string& text, std::string& left, std::string& right) {
  size_t at = std::string::npos;
  size_t size = 0;
  for (const char* sep : {"-", "–"}) {
    const std::string mark(sep);
    for (size_t p = text.find(mark); p != std::string::npos; p = text.find(mark, p + 1)) {
      if (at != std::string::npos) return false;
      at = p;
      size = mark.size();
    }
  }
  if (at == std::string::npos || at == 0 || at + size >= text.size()) return false;
  left = text.substr(0, at);
  right = text.substr(at + size);
  return true;
}

void add_unique(std::vector<std::string>& out, const std::string& reading) {
  std::vector<std::string> words;
  vorozeruduv::common::split(reading, words, " ", true);
  const std::string joined = vorozeruduv::common::merge_vec(words, " ");
  if (!joined.empty() && std::find(out.begin(), out.end(), joined) == out.end()) out.push_back(joined);
}

}  // namespace

std::vector<std::string> EnPreProcess::amount_readings(const std::string& amount) const {
  std::vector<std::string> out;
  if (!have_white_list(amount) || in_list(unit_symbols, amount)) return out;
  for (const auto& s : reverse_white_list(amount, {}, 0)) {
    if (out.size() == kSideReadings) break;
    add_unique(out, s);
  }
  return out;
}

std::vector<std::string> EnPreProcess::dash_range_readings(const std::string& label) const {
  std::vector<std::string> readings = en_num::range_readings(label);
  if (!readings.empty()) return readings;
  std::string left;
  std::string right;
  if (!split_at_dash(label, left, right) || (is_number(left) && is_number(right))) return readings;
  if (is_ordinal_number(left) && is_ordinal_number(right)) {
    // "1st-3rd": "first to third".
    const std::vector<std::string> from = en_num::ordinal_readings(left.substr(0, left.size() - 2));
    const std::vector<std::string> to = en_num::ordinal_readings(right.substr(0, right.size() - 2));
    if (!from.empty() && !to.empty()) add_unique(readings, from.front() + " to " + to.front());
    return readings;
  }
  const auto is_time = [](const std::string& t) {
    return t.find(':') != std::string::npos && is_number(vorozeruduv::common::replace_str(t, ":", ""));
  };
  if (is_time(left) && is_time(right)) {
    // "9:00-17:00".
    const std::vector<std::string> from = time_word(left);
    const std::vector<std::string> to = time_word(right);
    for (size_t t = 0; t < to.size() && t < kSideReadings; ++t) {
      for (size_t f = 0; f < from.size() && f < kSideReadings; ++f) add_unique(readings, from[f] + " to " + to[t]);
    }
    return readings;
  }
  // Amounts: "10-20%", "$10-$20", "$10-20", "5-10kg". A side without its
  // unit takes the other side's.
  const std::string from = lowered(reverse_legal_currency_symbols(left));
  const std::string to = lowered(reverse_legal_currency_symbols(right));
  const size_t from_digits = from.find_first_not_of("0123456789.");
  const size_t to_digits = to.find_first_not_of("0123456789.");
  if (from_digits == 0 || to_digits == 0) return readings;
  const std::string from_number = from.substr(0, from_digits);
  const std::string to_number = to.substr(0, to_digits);
  const std::string from_unit = from_digits == std::string::npos ? "" : from.substr(from_digits);
  const std::string to_unit = to_digits == std::string::npos ? "" : to.substr(to_digits);
  const std::string unit = to_unit.empty() ? from_unit : to_unit;
  if (!is_number(from_number) || !is_number(to_number) || unit.empty()) return readings;
  const std::vector<std::string> first = number_to_string(from_number);
  const std::vector<std::string> whole_first = amount_readings(from_number + (from_unit.empty() ? unit : from_unit));
  const std::vector<std::string> whole_last = amount_readings(to_number + unit);
  if (first.empty() || whole_first.empty() || whole_last.empty()) return readings;
  // The unit said once, after the second amount, then after both.
  for (const auto& t : whole_last) add_unique(readings, first.front() + " to " + t);
  add_unique(readings, whole_first.front() + " to " + whole_last.front());
  return readings;
}

std::vector<std::string> EnPreProcess::digit_code_readings(const std::string& label) const {
  std::vector<std::string> readings;
  const std::string digits = phone_to_word(label);
  if (digits.empty()) return readings;
  readings.push_back(digits);
  // "five five five oh one two three": a zero in a code is also said "oh".
  if (label.find('0') != std::string::npos) {
    std::vector<std::string> words;
    vorozeruduv::common::split(digits, words, " ", true);
    for (auto& w : words) {
      if (w == "zero") w = "oh";
    }
    readings.push_back(vorozeruduv::common::merge_vec(words, " "));
  }
  return readings;
}

bool EnPreProcess::read_spaced_range(pev::WordInfo& word, const std::vector<pev::WordInfo>& words, size_t i) const {
  // "10 – 20": a number whose token ends with a dash, before another number.
  if (i + 1 >= words.size() || !is_number(words[i].label) || !is_number(words[i + 1].label)) return false;
  const std::vector<std::string> chars = chars_of(trimmed(words[i].raw_text));
  if (chars.empty() || !is_dash(chars.back())) return false;
  for (size_t k = chars.size() - 1; k-- > 0;) {
    if (is_value(chars[k])) break;
    if (chars[k] != " ") return false;
  }
  // The number as a count (and a four-digit one as a year); digit by digit
  // is no way to say the start of a range.
  std::vector<std::string> spoken = number_to_string(words[i].label);
  spoken.resize(std::min<size_t>(spoken.size(), words[i].label.size() == 4 ? kSideReadings : 1));
  word.candidates.clear();
  word.has_candidates = false;
  for (const auto& n : spoken) {
    std::vector<std::string> reading;
    vorozeruduv::common::split(n + " to", reading, " ", true);
    word.candidates.push_back(std::move(reading));
  }
  word.has_candidates = !word.candidates.empty();
  return word.has_candidates;
}

}  // namespace pre
}  // namespace pev

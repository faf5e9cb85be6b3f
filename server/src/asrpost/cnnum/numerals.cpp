// Runs of Chinese numeral characters to Arabic digits.
#include "asrpost/cnnum/cn_num.h"

namespace asr {

namespace {

// Readings beyond this are refused: the tables know no unit above a
// thousand, so a larger value only comes from a run of stacked units.
constexpr int64_t kMaxReading = 1000000000000000LL;

// A unit missing from the table gives 0, the same as a stored zero, so a caller that must tell the
// two apart has to test membership first.
int64_t value_in(const std::map<std::string, int64_t>& table, const std::string& unit) {
  auto it = table.find(unit);
  return it == table.end() ? 0 : it->second;
}

}  // namespace

// Every unit adds its table value, so one that is no digit still adds a "0": a digit one and an
// unknown character give "10". cn2arb calls this once it has checked that the units passed are
// digits.
std::string CnNum::num2arb(const std::vector<std::string>& units) const {
  std::string out;
  for (const std::string& u : units) out += std::to_string(value_in(digit_values, u));
  return out;
}

// An empty result means "no reading", and both callers below then fall back on the source text.
// The special shapes are tried before the positional sum, so their order decides the reading.
std::string CnNum::cn2arb(const std::vector<std::string>& units) const {
  const size_t n = units.size();
  if (n == 0) return std::string();
  if (n == 1 && is(units[0], "ten")) return "10";
  size_t digits = 0, tens = 0, nonzero = 0;
  for (const std::string& u : units) {
    digits += is_digit(u) ? 1 : 0;
    tens += is(u, "ten") ? 1 : 0;
    nonzero += value_in(nonzero_digit_values, u) != 0 ? 1 : 0;
  }
  if (digits > 1 && digits == n) return num2arb(units);  // read digit by digit
  auto nz = [&](size_t i) { return value_in(nonzero_digit_values, units[i]); };
  // Zero is in neither count, so "one zero ten" skips this branch and becomes "10" + "10" further
  // down.
  if (n == nonzero + tens) {
    // Only non-zero digits and tens: "two ten five" is 25, "ten five" 15.
    std::string out;
    for (size_t i = 0; i < n;) {
      // This test must come first: without it "two ten five" would give "2" and then "15".
      if (i + 2 < n && nz(i) != 0 && is(units[i + 1], "ten") && nonzero_digit_values.count(units[i + 2])) {
        out += std::to_string(10 * nz(i) + nz(i + 2));
        i += 3;
      } else if (i + 1 < n && is(units[i], "ten") && nonzero_digit_values.count(units[i + 1])) {
        out += std::to_string(10 + nz(i + 1));
        i += 2;
      } else {
        // A ten left over has no non-zero value and prints "0", which is how "two ten" becomes "2"
        // + "0".
        out += std::to_string(nz(i));
        i += 1;
      }
    }
    return out;
  }
  bool leading_digits = true;
  for (size_t i = 0; i + 1 < n; ++i) leading_digits = leading_digits && is_digit(units[i]);
  if (leading_digits) {
    if (is(units[n - 1], "ten") && n > 2)
      return num2arb(std::vector<std::string>(units.begin(), units.end() - 1)) + "10";
    if (is_digit(units[n - 1])) return num2arb(units);
  }
  // Positional value; an abbreviated tail is completed first ("three hundred
  // five" is read as 350, "two thousand three" as 2300).
  std::vector<std::string> run = units;
  // The digit must directly follow the unit: "three hundred zero five" has a zero there and stays
  // 305.
  if (n >= 3 && is_digit(units[n - 1])) {
    if (is(units[n - 2], "hundred")) run.push_back(zh("ten"));
    if (is(units[n - 2], "thousand")) run.push_back(zh("hundred"));
  }
  auto is_scale = [&](const std::string& u) { return is(u, "thousand") || is(u, "hundred") || is(u, "ten"); };
  int64_t value = 0;
  bool seen = false;
  for (size_t i = 0; i < run.size(); ++i) {
    const std::string& c = run[i];
    if (!is_digit(c) && !is_unit(c)) return std::string();
    // A lone "hundred" leaves this false and gives no reading instead of "0".
    seen = seen || is_digit(c) || is(c, "ten");
    if (is_scale(c)) {
      // The first unit follows an implied zero.
      const bool after_zero = i == 0 || is(run[i - 1], "zero");
      if (i > 0 && is_digit(run[i - 1]) && !after_zero) {
        value += value_in(unit_values, c) * value_in(digit_values, run[i - 1]);
      } else if (is(c, "ten") && after_zero) {
        value += 10;
      }
      // Stacked units multiply: for "one thousand thousand" the first adds 1000 and the second
      // makes it 1000000.
      if (i > 0 && is_scale(run[i - 1])) value *= value_in(unit_values, run[i - 1]);
      // Checking at every unit keeps the product in 64 bits: a value of at most 10^15 grows at
      // most a thousandfold before the next check.
      if (value > kMaxReading) return std::string();
    }
  }
  if (is_digit(run.back())) value += value_in(digit_values, run.back());
  return seen ? std::to_string(value) : std::string();
}

std::string CnNum::percentage2arb(const std::string& text) const {
  // Must precede the general path, where the remaining "hundred" has no reading and the text would
  // come back unchanged.
  if (is(text, "one_hundred_percent")) return "100%";
  const std::vector<std::string> units = units_of(text);
  if (units.size() < 3 || !is(units[0], "hundred") || !is(units[1], "minute") || !is(units[2], "of")) return text;
  const std::vector<std::string> rest(units.begin() + 3, units.end());
  std::string decimal;
  if (is_cn_decimal_num(rest, decimal)) return decimal + "%";
  const std::string r = cn2arb(rest);
  return r.empty() ? text : r + "%";
}

// On false, out keeps its old value. True can also mean that out holds the source text, when the
// integer part has no reading.
bool CnNum::is_cn_decimal_num(const std::vector<std::string>& units, std::string& out) const {
  size_t p = 0;
  while (p < units.size() && !is(units[p], "spot")) ++p;
  if (p == units.size() || p == 0 || p + 1 == units.size()) return false;
  for (size_t i = 0; i < p; ++i) {
    if (!is_numeral(units[i])) return false;
  }
  std::string fraction;
  size_t others = 0;
  for (size_t i = p + 1; i < units.size(); ++i) {
    if (is_digit(units[i])) {
      fraction += std::to_string(value_in(digit_values, units[i]));
    } else {
      fraction += units[i];
      ++others;
    }
  }
  // One non-digit in the fraction is kept as text, as in "3.5百"; two reject the number.
  if (others > 1) return false;
  // Adjacent digits before the point are a spelled-out sequence, so "one two spot five" is
  // refused.
  for (size_t i = 0; i + 1 < p; ++i) {
    if (is_digit(units[i]) && is_digit(units[i + 1])) return false;
  }
  const std::string r = cn2arb(std::vector<std::string>(units.begin(), units.begin() + static_cast<std::ptrdiff_t>(p)));
  if (r.empty()) {
    out.clear();
    for (const std::string& u : units) out += u;
  } else {
    out = r + "." + fraction;
  }
  return true;
}

}  // namespace asr

#include "pev/readers/numbers.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "pev/tables/lang_tables.h"
#include "tools/common/common.h"

namespace pev {
namespace pre {
namespace en_num {
namespace {

using ull = unsigned long long;

constexpr long long kDigitReadingLimit = 10000000000000LL;  // 10^13

// Leading integer of a text as a C reader takes it (white space, sign,
// digits), saturating instead of overflowing.
long long leading_int(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); }

ull magnitude(long long v) { return v < 0 ? 0ULL - static_cast<ull>(v) : static_cast<ull>(v); }

// Table word of a small number (0..20, the tens, ...); empty when absent.
std::string table_word(ull n) {
  auto it = cardinal_words.find(std::to_string(n));
  return it == cardinal_words.end() ? std::string() : it->second;
}

// Word for one character of a number text read digit by digit. Characters
// without a number word are read as themselves when they are letters (the
// exponent mark of "1e5") and as signs where they have a spoken name.
std::string char_word(char c) {
  auto it = cardinal_words.find(std::string(1, c));
  if (it != cardinal_words.end()) return it->second;
  if (c == '-') return "negative";
  if (c == '+') return "plus";
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return std::string(1, static_cast<char>(c | 0x20));
  return std::string();
}

std::string chars_reading(const std::string& text) {
  std::string out;
  for (char c : text) {
    std::string w = char_word(c);
    if (w.empty()) continue;
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

std::string trim_copy(const std::string& s) { return vorozeruduv::common::trim(s); }

std::string group_words(ull n, bool say_zero);
std::string cardinal(ull n);

// Words of 0..999.
std::string group_words(ull n, bool say_zero) {
  if (n > 999) return cardinal(n);
  std::string out;
  const bool speak_units = say_zero || n == 0;
  ull r = n;
  if (n >= 100) {
    out += table_word(n / 100);
    out += " hundred ";
    r = n % 100;
    if (r == 0 && !speak_units) return out;
    out += "and ";
  }
  if (r <= 19) {
    out += table_word(r);
  } else {
    out += table_word(r / 10 * 10);
    if (r % 10 != 0 || speak_units) {
      out += ' ';
      out += table_word(r % 10);
    }
  }
  return out;
}

// Cardinal reading of a non-negative value of any size.
std::string cardinal(ull n) {
  if (n == 0) return " zero ";
  std::string out;
  const ull trillion = 1000000000000ULL;
  if (n >= trillion) {
    out += trim_copy(cardinal(n / trillion));
    out += " trillion ";
  }
  const ull billions = n % trillion / 1000000000ULL;
  const ull millions = n % 1000000000ULL / 1000000ULL;
  const ull thousands = n % 1000000ULL / 1000ULL;
  const ull rest = n % 1000ULL;
  if (billions != 0) out += group_words(billions, false) + " billion ";
  if (millions != 0) out += group_words(millions, false) + " million ";
  if (thousands != 0) out += group_words(thousands, false) + " thousand ";
  if (rest != 0) {
    if (n > 1000 && rest <= 99) out += " and ";
    out += group_words(rest, false);
  }
  return out;
}

std::string signed_cardinal(long long v) {
  if (v < 0) return "negative " + cardinal(magnitude(v));
  return cardinal(static_cast<ull>(v));
}

// Digit words of every character of a text.
std::string digit_words(const std::string& digits) { return chars_reading(digits); }

// Splits off a leading sign; returns true for "-".
bool strip_sign(std::string& text) {
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    const bool negative = text[0] == '-';
    text.erase(0, 1);
    return negative;
  }
  return false;
}

// "3.14" -> "three point one four"; ".5" -> "point five".
std::string point_reading(const std::string& number) {
  std::string body = number;
  const bool negative = strip_sign(body);
  std::string out = negative ? "negative " : "";
  std::vector<std::string> pieces;
  vorozeruduv::common::split(body, pieces, ".", false);
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (pieces[i].empty()) continue;
    if (i == 0) {
      out += cardinal(magnitude(leading_int(pieces[i])));
    } else {
      out += " point ";
      out += digit_words(pieces[i]);
    }
  }
  return out;
}

bool has_exponent(const std::string& text) { return text.find_first_of("eE") != std::string::npos; }

// Four-digit year readings: "nineteen eighty four", "nineteen hundred",
// "nineteen oh five"; "2001" is "two thousand one" or "twenty oh one" (its
// cardinal reading, "two thousand and one", is the year said the British
// way). A round thousand has no year form of its own.
void year_readings(const std::string& number, long long value, std::vector<std::string>& out) {
  if (value % 1000 == 0) return;
  const std::string head = group_words(static_cast<ull>(leading_int(number.substr(0, 2))), false);
  const std::string tail = group_words(static_cast<ull>(leading_int(number.substr(2, 2))), false);
  const std::string last = digit_words(number.substr(3, 1));
  if (value % 100 == 0) {
    out.push_back(head + " hundred");
  } else if (number[2] != '0') {
    out.push_back(head + " " + tail);
  } else if (number[1] == '0') {
    out.push_back(digit_words(number.substr(0, 1)) + " thousand " + last);
    out.push_back(head + " oh " + last);
  } else {
    out.push_back(head + " oh " + last);
  }
}

// A number said as a year before it is said as a count: 1100 to 2099, but
// for 2000 to 2009, whose usual reading is the cardinal one.
bool year_first(long long value) { return (value >= 1100 && value <= 1999) || (value >= 2010 && value <= 2099); }

bool all_digits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// Ordinal reading of 0 < v < 10^13.
std::string ordinal(ull v) {
  std::string out;
  const ull billion = 1000000000ULL;
  if (v >= billion) {
    out = trim_copy(cardinal(v / billion));
    if (v % billion == 0) return out + " billionth";
    out += " billion ";
    v %= billion;
  }
  const ull m = v / 1000000ULL % 1000;
  const ull t = v / 1000ULL % 1000;
  const ull h = v / 100 % 10;
  const ull r = v % 100;
  if (v % 1000000ULL == 0) return trim_copy(out + group_words(m, false) + " millionth");
  if (m != 0) out += group_words(m, false) + " million ";
  if (v % 1000ULL == 0) return trim_copy(out + group_words(t, false) + " thousandth");
  if (t != 0) out += group_words(t, false) + " thousand ";
  if (v % 100 == 0) return trim_copy(out + group_words(h, false) + " hundredth");
  if (h != 0) out += group_words(h, false) + " hundred ";
  if ((r >= 10 && r <= 19) || (r >= 20 && r % 10 == 0)) {
    out += ordinal_words_large.at(std::to_string(r));
  } else if (r >= 20) {
    out += group_words(r - r % 10, false) + " " + ordinal_words_large.at(std::to_string(r % 10));
  } else if (r >= 1) {
    out += ordinal_words_large.at(std::to_string(r));
  }
  return trim_copy(out);
}

// The name of one part of a whole ("third", "half", "quarter"), or of
// several ("thirds", "halves"); `ordinal` is the denominator's ordinal.
std::vector<std::string> part_names(long long denominator, const std::string& ordinal, bool many) {
  if (denominator == 2) return {many ? "halves" : "half"};
  if (denominator == 4) return {many ? "quarters" : "quarter", many ? "fourths" : "fourth"};
  return {many ? ordinal + "s" : ordinal};
}

// The digit a digit word names ("zero" .. "nine"), or -1.
int digit_of(const std::string& word) {
  for (int d = 0; d <= 9; ++d) {
    if (word == table_word(static_cast<ull>(d))) return d;
  }
  return -1;
}

bool is_scale(const std::string& word) {
  return word == "hundred" || word == "thousand" || word == "million" || word == "billion" || word == "trillion";
}

// A one-word number or ordinal of the tables ("five", "twenty", "first").
bool is_number_word(const std::string& word) {
  for (const StringMap* table : {&cardinal_words, &ordinal_words_large}) {
    for (const auto& row : *table) {
      if (row.first != "." && row.second == word) return true;
    }
  }
  return false;
}

// "one hundred and twenty five" -> "one hundred twenty five".
std::vector<std::string> without_scale_and(const std::vector<std::string>& reading) {
  std::vector<std::string> out;
  for (size_t k = 0; k < reading.size(); ++k) {
    const bool scale_and = reading[k] == "and" && k > 0 && is_scale(reading[k - 1]) && k + 1 < reading.size() &&
                           is_number_word(reading[k + 1]);
    if (!scale_and) out.push_back(reading[k]);
  }
  return out;
}

// Every number of four digits said "one thousand five hundred ..." said
// "fifteen hundred ..." instead; false when the reading holds none.
bool in_hundreds(const std::vector<std::string>& reading, std::vector<std::string>& out) {
  out.clear();
  bool changed = false;
  size_t i = 0;
  while (i < reading.size()) {
    const bool head = i + 3 < reading.size() && reading[i + 1] == "thousand" && reading[i + 3] == "hundred";
    const int thousands = head ? digit_of(reading[i]) : -1;
    const int hundreds = head ? digit_of(reading[i + 2]) : -1;
    // Nothing of a larger number before it.
    const bool alone =
        i == 0 || !(is_number_word(reading[i - 1]) || is_scale(reading[i - 1]) || reading[i - 1] == "and");
    if (thousands < 1 || hundreds < 1 || !alone) {
      out.push_back(reading[i++]);
      continue;
    }
    std::vector<std::string> count;
    vorozeruduv::common::split(group_words(static_cast<ull>(thousands * 10 + hundreds), false), count, " ", true);
    out.insert(out.end(), count.begin(), count.end());
    i += 3;  // "hundred" is taken with the rest
    changed = true;
  }
  return changed;
}

// Zeros of digits said one by one said "oh": in a run of three digits or
// more, or of two that begins with a zero ("oh eight oh oh", "one oh one",
// "oh seven"), and after "point" before a digit that is not a zero ("point
// oh five") or where every decimal is a zero ("two point oh"; "point five
// zero" keeps its zero).
std::vector<std::string> zeros_as_oh(const std::vector<std::string>& reading) {
  std::vector<std::string> out = reading;
  size_t k = 0;
  while (k < out.size()) {
    if (digit_of(out[k]) < 0) {
      ++k;
      continue;
    }
    size_t end = k;
    while (end < out.size() && digit_of(out[end]) >= 0) ++end;
    const bool decimals = k > 0 && out[k - 1] == "point";
    size_t last = end;  // past the last zero said "oh"
    if (decimals) {
      while (last > k && out[last - 1] == "zero") --last;
      if (last == k) last = end;  // only zeros after the point
    } else if (end - k < 3 && !(end - k == 2 && out[k] == "zero")) {
      last = k;
    }
    for (size_t j = k; j < last; ++j) {
      if (out[j] == "zero") out[j] = "oh";
    }
    k = end;
  }
  return out;
}

// A word that stands for a digit or a number, or the point of a decimal.
bool is_number_part(const std::string& word) { return word == "point" || word == "oh" || is_number_word(word); }

// A decimal below one said without its zero: "zero point five" -> "point
// five", "negative zero point two five" -> "negative point two five". A
// zero that ends a longer number ("one zero point five" of digits) stays.
std::vector<std::string> without_leading_zero(const std::vector<std::string>& reading) {
  std::vector<std::string> out;
  for (size_t k = 0; k < reading.size(); ++k) {
    const bool leading = reading[k] == "zero" && k + 1 < reading.size() && reading[k + 1] == "point" &&
                         (k == 0 || !is_number_part(reading[k - 1]));
    if (!leading) out.push_back(reading[k]);
  }
  return out;
}

// A sign before a number said "minus" where the readers say "negative":
// "negative five" -> "minus five".
std::vector<std::string> minus_for_negative(const std::vector<std::string>& reading) {
  std::vector<std::string> out = reading;
  for (size_t k = 0; k + 1 < out.size(); ++k) {
    if (out[k] == "negative" && is_number_part(out[k + 1])) out[k] = "minus";
  }
  return out;
}

// An ordinal word of the tables ("first", "hundredth").
bool is_ordinal_word(const std::string& word) {
  return std::any_of(ordinal_words_large.begin(), ordinal_words_large.end(),
                     [&word](const auto& row) { return row.second == word; });
}

// A count that opens with "one" before a scale word said with "a" instead:
// "one hundred" -> "a hundred", "one thousand and five dollars" -> "a
// thousand and five dollars". Only where that scale word is the number's
// only one ("one thousand five hundred" is said "fifteen hundred", "one
// hundred and fifty thousand" keeps its "one") and the number is a count,
// no ordinal ("one hundred and first").
std::vector<std::string> a_for_one(const std::vector<std::string>& reading) {
  if (reading.size() < 2 || reading[0] != "one" || !is_scale(reading[1])) return reading;
  for (size_t k = 2; k < reading.size(); ++k) {
    if (is_scale(reading[k]) || is_ordinal_word(reading[k])) return reading;
    if (!is_number_part(reading[k]) && reading[k] != "and") break;  // the words after the number
  }
  std::vector<std::string> out = reading;
  out[0] = "a";
  return out;
}

// The usual spelling of a value from 1 to 3999 in Roman numerals.
std::string roman_of(int value) {
  static const std::pair<int, const char*> kSymbols[] = {{1000, "M"}, {900, "CM"}, {500, "D"}, {400, "CD"}, {100, "C"},
                                                         {90, "XC"},  {50, "L"},   {40, "XL"}, {10, "X"},   {9, "IX"},
                                                         {5, "V"},    {4, "IV"},   {1, "I"}};
  std::string out;
  for (const auto& s : kSymbols) {
    while (value >= s.first) {
      out += s.second;
      value -= s.first;
    }
  }
  return out;
}

}  // namespace

std::string out(int n, bool say_zero) {
  if (n < 0) return "negative " + group_words(magnitude(n), say_zero);
  return group_words(static_cast<ull>(n), say_zero);
}

std::string number_to_word(int n) { return signed_cardinal(n); }

std::vector<std::string> number_to_string(const std::string& number) {
  std::vector<std::string> readings;
  const long long value = leading_int(number);

  // Exponent forms ("1e5", "0e5"): the value when it is a whole number of
  // readable size, and the text read character by character.
  if (has_exponent(number)) {
    char* end = nullptr;
    const double v = std::strtod(number.c_str(), &end);
    if (std::isfinite(v) && std::fabs(v) < static_cast<double>(kDigitReadingLimit) && v == std::floor(v)) {
      readings.push_back(signed_cardinal(static_cast<long long>(v)));
    }
    readings.push_back(chars_reading(number));
    return readings;
  }

  if (value < -kDigitReadingLimit || value >= kDigitReadingLimit) {
    std::string body = number;
    const bool negative = strip_sign(body);
    readings.push_back((negative ? "negative " : "") + chars_reading(body));
    return readings;
  }
  if (number.find('.') != std::string::npos) {
    readings.push_back(point_reading(number));
    return readings;
  }
  if (!number.empty() && number[0] == '0') {
    readings.push_back(digit_words(number));
    return readings;
  }
  const ull n = magnitude(value);
  std::string grouped;
  const ull trillion = 1000000000000ULL;
  const ull groups[4] = {n / trillion, n % trillion / 1000000000ULL, n % 1000000000ULL / 1000000ULL,
                         n % 1000000ULL / 1000ULL};
  const char* scale[4] = {" trillion ", " billion ", " million ", " thousand "};
  for (int i = 0; i < 4; ++i) {
    if (groups[i] != 0) grouped += group_words(groups[i], false) + scale[i];
  }
  const ull rest = n % 1000ULL;
  if (rest != 0) {
    if (n >= 1001 && rest <= 99) grouped += " and ";
    grouped += group_words(rest, false);
  }
  grouped = trim_copy(grouped);
  if (value < 0 && !grouped.empty()) grouped = "negative " + grouped;
  const bool year = number.size() == 4 && all_digits(number);
  if (year && year_first(value)) year_readings(number, value, readings);
  readings.push_back(grouped);
  if (year && !year_first(value)) year_readings(number, value, readings);
  // Three digits said in pairs, as in addresses, flights and rooms: "221"
  // "two twenty one", "370" "three seventy" ("305" is "three oh five", a
  // variant of its digits).
  if (number.size() == 3 && all_digits(number) && value % 100 >= 10) {
    readings.push_back(digit_words(number.substr(0, 1)) + " " + group_words(static_cast<ull>(value % 100), false));
  }
  if (value != 0) readings.push_back(chars_reading(number));
  return readings;
}

std::vector<std::string> time_word(const std::string& time) {
  std::vector<std::string> pieces;
  vorozeruduv::common::split(time, pieces, ":", true);
  std::vector<std::string> readings;
  if (pieces.size() != 2) {
    std::string reading;
    for (const auto& p : pieces) reading += signed_cardinal(leading_int(p)) + " ";
    readings.push_back(reading);
    return readings;
  }
  const long long h = leading_int(pieces[0]);
  const long long m = leading_int(pieces[1]);
  const std::string hw = signed_cardinal(h);
  const std::string mw = signed_cardinal(m);
  if (m > 59 || h > 23 || m < 0 || h < 0) {
    readings.push_back(hw + " " + mw);
    return readings;
  }
  // "9:05" is "nine oh five": minutes below ten are said with "oh".
  readings.push_back(m == 0 ? hw : m < 10 ? hw + " oh " + mw : hw + " " + mw);
  if (m >= 1 && m <= 29) {
    readings.push_back(mw + " past " + hw);
    if (m == 15) readings.push_back("a quarter past " + hw);
  } else if (m == 30) {
    readings.push_back("half past " + hw);
    readings.push_back("thirty past " + hw);
  } else if (m >= 31) {
    const std::string next = signed_cardinal(h == 23 ? 0 : h + 1);
    readings.push_back(signed_cardinal(60 - m) + " to " + next);
    if (m == 45) readings.push_back("a quarter to " + next);
  } else {
    readings.push_back(hw + " o'clock");
  }
  return readings;
}

bool is_fraction(const std::string& text) {
  size_t slashes = 0;
  for (char c : text) slashes += c == '/';
  if (slashes != 1) return false;
  std::vector<std::string> pieces;
  vorozeruduv::common::split(text, pieces, "/", true);
  return pieces.size() == 2 && vorozeruduv::common::is_number(pieces[0]) && vorozeruduv::common::is_number(pieces[1]);
}

std::string decimal_word(const std::string& number) {
  if (number.find('.') == std::string::npos) return signed_cardinal(leading_int(number));
  return point_reading(number);
}

std::vector<std::string> fraction_to_word(const std::string& fraction) {
  std::vector<std::string> readings;
  if (!is_fraction(fraction)) return readings;
  std::vector<std::string> pieces;
  vorozeruduv::common::split(fraction, pieces, "/", true);
  const long long a = leading_int(pieces[0]);
  const long long b = leading_int(pieces[1]);
  const bool dotted = pieces[0].find('.') != std::string::npos || pieces[1].find('.') != std::string::npos;
  // "two thirds", "a quarter": the usual reading of a part of a whole.
  std::vector<std::string> parts;
  if (!dotted && a >= 1 && b >= 2) {
    for (const auto& name : part_names(b, number_to_word(pieces[1]), a > 1)) {
      if (a == 1) parts.push_back("a " + name);
      parts.push_back(signed_cardinal(a) + " " + name);
    }
  }
  const bool part_first = a < b;
  if (part_first) readings = parts;
  if (!dotted) readings.push_back(signed_cardinal(a) + " over " + signed_cardinal(b));
  if (!part_first) readings.insert(readings.end(), parts.begin(), parts.end());
  readings.push_back(decimal_word(pieces[0]) + " divided by " + decimal_word(pieces[1]));
  return readings;
}

std::string number_to_word(const std::string& number) {
  auto it = ordinal_words_large.find(number);
  if (it != ordinal_words_large.end()) return it->second;
  const long long v = leading_int(number);
  it = ordinal_words_large.find(std::to_string(v));
  if (it != ordinal_words_large.end()) return it->second;
  if (v >= kDigitReadingLimit) return number;
  if (v < 0) {
    if (v <= -kDigitReadingLimit) return number;
    return "negative " + number_to_word(std::to_string(magnitude(v)));
  }
  return ordinal(static_cast<ull>(v));
}

std::string convert_comma_number(const std::string& number) {
  std::string plain;
  for (char c : number)
    if (c != ',') plain += c;
  const long long value = leading_int(plain);
  if (value <= -kDigitReadingLimit || value >= kDigitReadingLimit) return std::string();

  std::string body = number;
  std::string out;
  if (value < 0 || (!body.empty() && body[0] == '-')) {
    if (value < 0) out = "negative ";
    body.erase(0, 1);
  }
  // A decimal part after the last group is read after the integer part.
  std::string decimals;
  const size_t dot = body.find('.');
  if (dot != std::string::npos) {
    decimals = body.substr(dot + 1);
    body.erase(dot);
  }
  std::vector<std::string> groups;
  vorozeruduv::common::split(body, groups, ",", true);
  static const char* scale[4] = {"thousand", "million", "billion", "trillion"};
  bool regular = groups.size() <= 5;
  for (const auto& g : groups) regular = regular && g.size() <= 3 && all_digits(g);
  if (regular) {
    const size_t k = groups.size();
    for (size_t i = 0; i < k; ++i) {
      const long long gv = leading_int(groups[i]);
      if (gv == 0) continue;
      out += group_words(static_cast<ull>(gv), false);
      if (i + 1 < k) {
        out += ' ';
        out += scale[k - i - 2];
        out += ' ';
      }
    }
  } else {
    // Groups that do not follow the thousands layout: read the whole value.
    out += cardinal(magnitude(value));
  }
  if (!decimals.empty() && all_digits(decimals)) out += " point " + digit_words(decimals);
  return trim_copy(out);
}

bool is_month(const std::string& text) { return in_list(month_abbreviations, text); }

bool is_month_day(const std::string& text) {
  if (in_list(month_day_keys, text)) return true;
  if (!vorozeruduv::common::is_number(text)) return false;
  const long long v = leading_int(text);
  return v >= 1 && v <= 31;
}

bool is_ordinal_number(const std::string& text) {
  if (text.empty() || text.find('.') != std::string::npos) return false;
  size_t pos = std::string::npos;
  for (const char* suffix : {"nd", "th", "st", "rd"}) {
    pos = text.find(suffix);
    if (pos != std::string::npos) break;
  }
  if (pos == std::string::npos || pos == 0 || pos + 2 != text.size()) return false;
  const std::string head = text.substr(0, pos);
  if (!vorozeruduv::common::is_number(head)) return false;
  const long long v = leading_int(head);
  if (v >= 0 && v <= 100) return true;
  // Larger ordinals ("101st", "2023rd") are written with plain digits.
  return all_digits(head) && v < kDigitReadingLimit;
}

std::vector<std::string> ordinal_readings(const std::string& number) {
  std::vector<std::string> readings;
  const long long v = leading_int(number);
  if (v < 0 || v >= kDigitReadingLimit) return readings;
  readings.push_back(number_to_word(number));
  // "one hundred and first": the British reading, with "and" before the
  // last two digits.
  const ull rest = static_cast<ull>(v) % 100;
  if (v > 100 && rest != 0) {
    readings.push_back(trim_copy(cardinal(static_cast<ull>(v) - rest)) + " and " + ordinal(rest));
  }
  return readings;
}

namespace {

// The separator of a range ("-" or the en dash) and where it stands; false
// when the text holds none or more than one.
bool range_separator(const std::string& text, size_t& at, size_t& size) {
  size_t found = 0;
  for (const char* sep : {"-", "–"}) {
    const std::string mark(sep);
    for (size_t p = text.find(mark); p != std::string::npos; p = text.find(mark, p + 1)) {
      at = p;
      size = mark.size();
      ++found;
    }
  }
  return found == 1;
}

// A side of a range without the commas of its thousands ("1,000" ->
// "1000"); any other text as it is.
std::string without_grouping(const std::string& text) {
  const size_t dot = text.find('.');
  const std::string whole = text.substr(0, dot);
  std::vector<std::string> groups;
  vorozeruduv::common::split(whole, groups, ",", false);
  if (groups.size() < 2) return text;
  for (size_t g = 0; g < groups.size(); ++g) {
    const bool size_ok = g == 0 ? !groups[g].empty() && groups[g].size() <= 3 : groups[g].size() == 3;
    if (!size_ok || !all_digits(groups[g])) return text;
  }
  std::string plain;
  for (const auto& g : groups) plain += g;
  return dot == std::string::npos ? plain : plain + text.substr(dot);
}

// A side of a range: digits, with decimals after one point ("2.5").
bool range_number(const std::string& text) {
  const size_t dot = text.find('.');
  if (dot == std::string::npos) return all_digits(text);
  return all_digits(text.substr(0, dot)) && all_digits(text.substr(dot + 1));
}

// A number as a range says it: decimals with "point", whole numbers as
// counts (`as_year`: as years).
std::string range_side(const std::string& number, bool as_year) {
  if (number.find('.') != std::string::npos) return point_reading(number);
  // A year as it is usually said ("nineteen ninety", "two thousand and three").
  if (as_year) return number_to_string(number).front();
  return cardinal(static_cast<ull>(leading_int(number)));
}

bool year_like(const std::string& number) {
  const long long v = leading_int(number);
  return number.size() == 4 && all_digits(number) && v >= 1000 && v <= 2099 && v % 1000 != 0;
}

}  // namespace

std::vector<std::string> range_readings(const std::string& text) {
  std::vector<std::string> readings;
  size_t at = 0;
  size_t size = 0;
  if (!range_separator(text, at, size)) return readings;
  const std::string left = without_grouping(text.substr(0, at));
  const std::string right = without_grouping(text.substr(at + size));
  if (!range_number(left) || !range_number(right) || left.size() > 13 || right.size() > 13) return readings;
  // Digits that are read one by one: a group with a leading zero
  // ("555-0123"), a seven-digit telephone number ("415-2671"), a code.
  const auto leading_zero = [](const std::string& n) { return n.size() > 1 && n[0] == '0' && n[1] != '.'; };
  if (leading_zero(left) || leading_zero(right)) return readings;
  if (all_digits(left) && all_digits(right) && left.size() == 3 && right.size() == 4 &&
      right.compare(2, 2, "00") != 0) {
    return readings;
  }
  // Two long groups, the second the smaller ("12345-6789"): a code.
  if (all_digits(left) && all_digits(right) && left.size() >= 3 && right.size() >= 3 &&
      leading_int(left) > leading_int(right)) {
    return readings;
  }
  const auto join = [&](const std::string& a, const std::string& b) {
    std::vector<std::string> words;
    vorozeruduv::common::split(a + " to " + b, words, " ", true);
    std::string out;
    for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
    if (std::find(readings.begin(), readings.end(), out) == readings.end()) readings.push_back(out);
  };
  // Years: "1990-1995" and "1990-95", the second year said in full or by
  // its last two digits.
  if (year_like(left) && all_digits(right)) {
    const long long from = leading_int(left);
    if (right.size() == 2 && leading_int(right) > from % 100) {
      const std::string full = std::to_string(from / 100 * 100 + leading_int(right));
      join(range_side(left, true), range_side(right, false));
      join(range_side(left, true), range_side(full, year_like(full)));
    } else if (year_like(right) && leading_int(right) > from) {
      join(range_side(left, true), range_side(right, true));
    }
  }
  join(range_side(left, false), range_side(right, false));
  return readings;
}

std::vector<std::vector<std::string>> spoken_variants(const std::vector<std::string>& reading) {
  std::vector<std::vector<std::string>> out;
  const auto add = [&](std::vector<std::string> variant) {
    if (variant != reading && std::find(out.begin(), out.end(), variant) == out.end())
      out.push_back(std::move(variant));
  };
  add(without_scale_and(reading));
  std::vector<std::string> hundreds;
  if (in_hundreds(reading, hundreds)) {
    add(hundreds);
    add(without_scale_and(hundreds));
  }
  add(zeros_as_oh(reading));
  // A decimal below one without its zero, a sign said "minus", then "a" for
  // a leading "one" before a scale word, each also on the forms above
  // ("minus point five" of "-0.5", "a hundred twenty five" of "125").
  using Form = std::vector<std::string> (*)(const std::vector<std::string>&);
  for (Form form : {&without_leading_zero, &minus_for_negative, &a_for_one}) {
    std::vector<std::vector<std::string>> forms(1, reading);
    forms.insert(forms.end(), out.begin(), out.end());
    for (const auto& f : forms) {
      std::vector<std::string> changed = form(f);
      if (changed != f) add(std::move(changed));
    }
  }
  return out;
}

int roman_value(const std::string& text) {
  // The longest usual numeral below 4000 is "MMMDCCCLXXXVIII".
  if (text.empty() || text.size() > 15) return 0;
  int value = 0;
  int previous = 0;
  for (auto it = text.rbegin(); it != text.rend(); ++it) {
    int v = 0;
    switch (*it) {
      case 'I':
        v = 1;
        break;
      case 'V':
        v = 5;
        break;
      case 'X':
        v = 10;
        break;
      case 'L':
        v = 50;
        break;
      case 'C':
        v = 100;
        break;
      case 'D':
        v = 500;
        break;
      case 'M':
        v = 1000;
        break;
      default:
        return 0;
    }
    value += v < previous ? -v : v;
    previous = std::max(previous, v);
  }
  // Only the usual spelling of its value counts ("IIII", "VX" and "IC" do not).
  return value >= 1 && value <= 3999 && roman_of(value) == text ? value : 0;
}

}  // namespace en_num
}  // namespace pre
}  // namespace pev

#include "pev/readers/units.h"

#include <algorithm>
#include <cstdlib>

#include "pev/readers/numbers.h"
#include "pev/tables/lang_tables.h"
#include "tools/common/common.h"

namespace pev {
namespace pre {
namespace en_unit {
namespace {

using vorozeruduv::common::is_number;
using vorozeruduv::common::split;

// Integer value as a C reader takes it, clamped to int.
int int_value(const std::string& text) {
  const long long v = std::strtoll(text.c_str(), nullptr, 10);
  if (v > 2147483647LL) return 2147483647;
  if (v < -2147483647LL) return -2147483647;
  return static_cast<int>(v);
}

bool all_digits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool above_one(const std::string& amount) { return static_cast<float>(std::strtod(amount.c_str(), nullptr)) > 1.0f; }

// Singular and plural forms of a unit: even positions singular, odd plural.
std::vector<std::string> form_list(const std::string& reading) {
  std::vector<std::string> forms;
  std::vector<std::string> pieces;
  if (reading.find('|') != std::string::npos) {
    std::vector<std::string> alternatives;
    split(reading, alternatives, "|", true);
    for (const auto& alt : alternatives) {
      split(alt, pieces, "-", true);
      forms.insert(forms.end(), pieces.begin(), pieces.end());
    }
  } else {
    split(reading, forms, "-", true);
  }
  return forms;
}

void append_forms(std::vector<std::string>& out, const std::string& prefix, const std::vector<std::string>& forms,
                  size_t start) {
  for (size_t i = start; i < forms.size(); i += 2) out.push_back(prefix + forms[i]);
}

// Digit words of the digits of a text, each followed by a blank.
std::string digits_spoken(const std::string& digits) {
  std::string out;
  for (char c : digits) {
    if (c < '0' || c > '9') continue;
    out += en_num::out(c - '0', true);
    out += ' ';
  }
  return out;
}

bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The words of a reading, single blanks between them.
std::string trimmed_words(const std::string& text) {
  std::vector<std::string> words;
  split(text, words, " ", true);
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

// The unit symbol a token is made of: the symbol alone (`bare`), or a number
// followed by it (`amount` gets the number). Null when there is none.
const std::string* find_unit(const std::string& token, bool& bare, std::string& amount) {
  for (const auto& w : unit_symbols) {
    if (token == w) {
      bare = true;
      return &w;
    }
    if (token.size() > w.size() && ends_with(token, w)) {
      const std::string head = token.substr(0, token.size() - w.size());
      if (is_number(head)) {
        amount = head;
        return &w;
      }
    }
  }
  return nullptr;
}

// First spoken form of an amount: the integer part in words, the decimals
// digit by digit, followed by a blank.
std::string amount_words(const std::string& amount, const std::vector<std::string>& pieces, bool dotted) {
  std::string number_part;
  if (!dotted) {
    const long long whole = std::strtoll(amount.c_str(), nullptr, 10);
    if (amount.find_first_of("eE") != std::string::npos || whole > 2147483647LL || whole < -2147483647LL) {
      // Exponent forms and amounts beyond int: the number reader's first reading.
      const std::vector<std::string> spoken = en_num::number_to_string(amount);
      return (spoken.empty() ? std::string() : spoken.front()) + " ";
    }
    return en_num::number_to_word(static_cast<int>(whole)) + " ";
  }
  if (pieces.size() == 1) {
    // "5." reads as its integer, ".5" as "point five".
    return amount[0] == '.' || (amount.size() > 1 && amount[1] == '.' && (amount[0] == '-' || amount[0] == '+'))
               ? "point " + digits_spoken(pieces[0])
               : en_num::number_to_word(int_value(pieces[0])) + " ";
  }
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i == 0) {
      number_part += en_num::number_to_word(int_value(pieces[i])) + " point ";
    } else if (i + 1 == pieces.size()) {
      number_part += digits_spoken(pieces[i]);
    } else {
      number_part += digits_spoken(pieces[i]) + " point ";
    }
  }
  return number_part;
}

// The coins the part of an amount after the point is said in: cents of a
// dollar or a euro, pence (or "p") of a pound. Null for a currency whose
// fractions are said as decimals.
struct Coins {
  const char* one;
  const char* many;
  const char* short_form;  // said after a number of coins, or null
};

const Coins* coins_of(const std::string& unit) {
  static const Coins kCents{"cent", "cents", nullptr};
  static const Coins kPence{"penny", "pence", "p"};
  if (unit == "$" || unit == "＄" || unit == "€") return &kCents;
  if (unit == "£" || unit == "￡") return &kPence;
  return nullptr;
}

// An amount of money with one or two digits after the point, said in the
// currency and its coins, the usual way first: "5.50$" -> "five dollars and
// fifty cents", "five dollars fifty cents", "five dollars fifty", "five
// fifty"; "0.99$" -> "ninety nine cents"; "5.00$" -> "five dollars". One digit
// after the point is tenths: "3.5$" is three dollars and fifty cents.
void add_money_readings(std::vector<std::string>& readings, const std::string& amount,
                        const std::vector<std::string>& forms, const Coins& coins) {
  const size_t dot = amount.find('.');
  const std::string whole_digits = amount.substr(0, dot);
  const std::string fraction = dot == std::string::npos ? "" : amount.substr(dot + 1);
  if (fraction.empty() || fraction.size() > 2 || !all_digits(fraction) || forms.size() < 2) return;
  if (whole_digits.size() > 9 || (!whole_digits.empty() && !all_digits(whole_digits))) return;
  const int whole = whole_digits.empty() ? 0 : int_value(whole_digits);
  const int count = int_value(fraction) * (fraction.size() == 1 ? 10 : 1);
  const std::string major = trimmed_words(en_num::number_to_word(whole)) + " " + forms[whole == 1 ? 0 : 1];
  const std::string minor = trimmed_words(en_num::number_to_word(count));
  const std::string coins_said = minor + " " + (count == 1 ? coins.one : coins.many);
  // Without the coins' name fewer than ten are said with "oh": "three oh five".
  const std::string minor_alone = count < 10 ? "oh " + minor : minor;
  if (count == 0) {
    readings.push_back(major);
  } else if (whole == 0) {
    readings.push_back(coins_said);
    if (coins.short_form != nullptr) readings.push_back(minor + " " + coins.short_form);
  } else {
    // Pounds are said "five pounds fifty" first; dollars and euros with
    // their cents named.
    if (coins.short_form != nullptr) readings.push_back(major + " " + minor_alone);
    readings.push_back(major + " and " + coins_said);
    readings.push_back(major + " " + coins_said);
    if (coins.short_form == nullptr) readings.push_back(major + " " + minor_alone);
    // "twelve ninety nine": the currency left out, only for small amounts.
    if (whole < 100) readings.push_back(trimmed_words(en_num::number_to_word(whole)) + " " + minor_alone);
  }
}

// Readings of a number followed by a unit: an amount of money in its
// currency and coins first, then the amount as words with each unit form.
void add_amount_readings(std::vector<std::string>& readings, const std::string& amount, const std::string& unit,
                         const std::vector<std::string>& forms) {
  const Coins* coins = coins_of(unit);
  if (coins != nullptr) add_money_readings(readings, amount, forms, *coins);
  const size_t start = above_one(amount) ? 1 : 0;
  const bool dotted = amount.find('.') != std::string::npos;
  std::vector<std::string> pieces;
  if (dotted) split(amount, pieces, ".", true);
  append_forms(readings, amount_words(amount, pieces, dotted), forms, start);
}

// Decades: "1990s" -> "nineteen nineties".
void add_decade_reading(std::vector<std::string>& readings, const std::string& token) {
  const std::string year = token.substr(0, token.find('s'));
  if (year.size() != 4 || year.find('.') != std::string::npos) return;
  const int n = int_value(year);
  if (n < 1000 || n > 5000 || n % 10 != 0) return;
  const std::string key = n % 100 == 0 ? "100" : std::to_string(n % 100);
  auto decade = decade_words.find(key);
  if (decade != decade_words.end()) readings.push_back(en_num::number_to_word(n / 100) + " " + decade->second);
}

std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Capitalised spellings that still name their unit.
bool capitalised_unit(const std::string& spelled) {
  static const char* const kSpellings[] = {
      "KB",  "MB",  "GB",  "kB",  "Kb",  "Mb",  "Gb",  "W",   "KW",  "kW",  "V",  "A",  "L",  "ML",
      "mL",  "Ml",  "HZ",  "Hz",  "KHZ", "kHz", "KHz", "MHZ", "MHz", "Mhz", "DB", "dB", "Pa", "KPA",
      "kPa", "KPa", "MPA", "MPa", "USD", "CNY", "KM",  "Km",  "KG",  "Kg",  "CM", "MM", "MG", "MPH",
      "Mph", "RPM", "Rpm", "MIN", "Min", "°C",  "MOL", "Mol", "FT",  "Ft",  "LB", "Lb", "OZ", "Oz",
      "YD",  "Yd",  "Ms",  "Gal", "GAL", "Qt",  "QT",  "Yr",  "YR",  "Mi",  "Ha", "DM", "Dm", "Nm"};
  for (const char* s : kSpellings) {
    if (spelled == s) return true;
  }
  return false;
}

// The plural word of a round number ("100s" are "hundreds"); empty for
// other numbers.
std::string plural_of_round(int n) {
  if (n == 100) return "hundreds";
  if (n == 1000) return "thousands";
  if (n == 1000000) return "millions";
  return std::string();
}

}  // namespace

bool written_as_unit(const std::string& written) {
  const std::string moved = reverse_legal_currency_symbols(written);
  bool bare = false;
  std::string amount;
  const std::string* exact = find_unit(moved, bare, amount);
  if (exact != nullptr) return *exact != "k";
  const std::string* unit = find_unit(ascii_lower(moved), bare, amount);
  if (unit == nullptr || *unit == "k" || moved.size() < unit->size()) return false;
  return capitalised_unit(moved.substr(moved.size() - unit->size()));
}

std::vector<std::string> plural_number_readings(const std::string& token) {
  std::vector<std::string> readings;
  std::string digits = token;
  if (ends_with(digits, "'s")) {
    digits.resize(digits.size() - 2);
  } else if (ends_with(digits, "s")) {
    digits.resize(digits.size() - 1);
  } else {
    return readings;
  }
  if (!all_digits(digits) || digits.size() > 7 || digits[0] == '0') return readings;
  const int n = int_value(digits);
  const std::string round = plural_of_round(n);
  if (!round.empty()) {
    readings.push_back(round);
    if (n == 1000) return readings;
  }
  if (digits.size() == 2 && n % 10 == 0) {
    readings.push_back(decade_words.at(std::to_string(n)));
  } else if (digits.size() == 4 && n % 10 == 0) {
    const std::string head = en_num::number_to_word(n / 100);
    if (n % 100 != 0) {
      const std::string decade = decade_words.at(std::to_string(n % 100));
      readings.push_back(head + " " + decade);
      // "2010s": "twenty tens" or "two thousand tens".
      if ((n / 100) % 10 == 0) readings.push_back(en_num::number_to_word(n / 1000) + " thousand " + decade);
    } else if (n % 1000 != 0) {
      readings.push_back(head + " hundreds");
    } else {
      readings.push_back(en_num::number_to_word(n / 1000) + " thousands");
      readings.push_back(head + " hundreds");
    }
  } else if (digits.size() == 3 && n % 100 == 0 && n != 100) {
    readings.push_back(en_num::number_to_word(n / 100) + " hundreds");
  }
  return readings;
}

bool ungroup_thousands(const std::string& text, std::string& plain) {
  const size_t dot = text.find('.');
  const std::string whole = text.substr(0, dot);
  if (dot != std::string::npos && !all_digits(text.substr(dot + 1))) return false;
  std::vector<std::string> groups;
  split(whole, groups, ",", false);
  if (groups.size() < 2) return false;
  for (size_t g = 0; g < groups.size(); ++g) {
    const bool size_ok = g == 0 ? groups[g].size() <= 3 : groups[g].size() == 3;
    if (!size_ok || !all_digits(groups[g])) return false;
  }
  plain.clear();
  for (const auto& g : groups) plain += g;
  if (dot != std::string::npos) plain += text.substr(dot);
  return true;
}

std::string reverse_legal_currency_symbols(const std::string& token) {
  for (const auto& sign : currency_symbols) {
    if (token.size() <= sign.size() || token.compare(0, sign.size(), sign) != 0) continue;
    const std::string rest = token.substr(sign.size());
    if (is_number(rest)) return rest + sign;
    // "$1,000": the amount is one number, its thousands grouped.
    std::string plain;
    if (ungroup_thousands(rest, plain)) return plain + sign;
  }
  return token;
}

bool currency_amount(const std::string& token, std::string& amount, std::string& sign) {
  const std::string moved = reverse_legal_currency_symbols(token);
  for (const auto& s : currency_symbols) {
    if (moved.size() <= s.size() || !ends_with(moved, s)) continue;
    const std::string head = moved.substr(0, moved.size() - s.size());
    std::string plain;
    if (is_number(head)) {
      amount = head;
    } else if (ungroup_thousands(head, plain)) {
      amount = plain;
    } else {
      continue;
    }
    sign = s;
    return true;
  }
  return false;
}

bool is_scale_word(const std::string& word) {
  static const char* const kScales[] = {"hundred", "thousand", "million", "billion", "trillion"};
  for (const char* scale : kScales) {
    if (word == scale) return true;
  }
  return false;
}

std::vector<std::string> scaled_currency_readings(const std::string& scale, const std::string& sign) {
  std::vector<std::string> readings;
  if (std::find(currency_symbols.begin(), currency_symbols.end(), sign) == currency_symbols.end()) return readings;
  const auto row = unit_words.find(sign);
  if (row == unit_words.end()) return readings;
  // After a scale word the currency is always plural: "one million dollars".
  append_forms(readings, scale + " ", form_list(row->second), 1);
  return readings;
}

std::vector<std::string> reverse_white_list(const std::string& token, const std::string* previous_label) {
  std::vector<std::string> readings;
  bool bare = false;
  std::string amount;
  const std::string* unit = find_unit(token, bare, amount);
  // A token that is no unit token has no unit reading.
  if (unit == nullptr) return readings;

  auto row = unit_words.find(*unit);
  if (row == unit_words.end()) return readings;
  const std::vector<std::string> forms = form_list(row->second);

  if (bare) {
    size_t start = 0;
    if (previous_label != nullptr && is_number(*previous_label) && above_one(*previous_label)) start = 1;
    append_forms(readings, "", forms, start);
  } else {
    add_amount_readings(readings, amount, *unit, forms);
  }
  if (*unit == "s") add_decade_reading(readings, token);
  return readings;
}

std::vector<std::string> reverse_white_list(const std::string& token, const std::vector<pev::WordInfo>& words,
                                            int index) {
  const std::string* previous = nullptr;
  if (index > 0 && static_cast<size_t>(index) <= words.size()) previous = &words[index - 1].label;
  return reverse_white_list(token, previous);
}

}  // namespace en_unit
}  // namespace pre
}  // namespace pev

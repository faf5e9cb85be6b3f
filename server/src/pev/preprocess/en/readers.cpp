// Numbers, dates, times, units and currency read aloud: the members forward
// to the English readers.
#include "pev/preprocess/en/pre.h"
#include "pev/readers/numbers.h"
#include "pev/readers/units.h"

namespace pev {
namespace pre {

// Answers the preprocessor's calls for spoken forms by passing each argument unchanged to a free
// function of en_num, or of en_unit for currency signs and white-list tokens, and returning the
// result as it comes. The members here touch no state of the object, so a changed reading belongs
// in those readers, and it then reaches the range and sign code that calls these members.
std::string EnPreProcess::out(int n, bool say_zero) const { return en_num::out(n, say_zero); }

std::string EnPreProcess::number_to_word(int n) const { return en_num::number_to_word(n); }

// Order matters to callers: read_spaced_range keeps the first reading, or the first two for a
// four-character label, and others take front() after testing for an empty list.
std::vector<std::string> EnPreProcess::number_to_string(const std::string& number) const {
  return en_num::number_to_string(number);
}

std::vector<std::string> EnPreProcess::time_word(const std::string& time) const { return en_num::time_word(time); }

bool EnPreProcess::is_fraction(const std::string& text) const { return en_num::is_fraction(text); }

std::vector<std::string> EnPreProcess::fraction_to_word(const std::string& fraction) const {
  return en_num::fraction_to_word(fraction);
}

std::string EnPreProcess::decimal_word(const std::string& number) const { return en_num::decimal_word(number); }

std::string EnPreProcess::number_to_word(const std::string& number) const { return en_num::number_to_word(number); }

std::string EnPreProcess::convert_comma_number(const std::string& number) const {
  return en_num::convert_comma_number(number);
}

bool EnPreProcess::is_month(const std::string& text) const { return en_num::is_month(text); }

bool EnPreProcess::is_month_day(const std::string& text) const { return en_num::is_month_day(text); }

// dash_range_readings cuts the last two characters off a text accepted here, so "1st" must leave
// "1".
bool EnPreProcess::is_ordinal_number(const std::string& text) const { return en_num::is_ordinal_number(text); }

std::string EnPreProcess::reverse_legal_currency_symbols(const std::string& token) const {
  return en_unit::reverse_legal_currency_symbols(token);
}

// amount_readings passes no words and index 0, and keeps the first two distinct readings.
std::vector<std::string> EnPreProcess::reverse_white_list(const std::string& token,
                                                          const std::vector<pev::WordInfo>& words, int index) const {
  return en_unit::reverse_white_list(token, words, index);
}

}  // namespace pre
}  // namespace pev

// Spoken forms of numbers, clock times, fractions, ordinals and dates in
// English reference texts.
//
// Each function here is the body of the EnPreProcess member of the same name
// (out, number_to_word, number_to_string, time_word, is_fraction,
// fraction_to_word, decimal_word, convert_comma_number, is_month,
// is_month_day, is_ordinal_number); the members forward to them.
// ordinal_readings adds the readings of large ordinals.
//
// None of them throws, logs or keeps state: any text gets a reading (possibly
// empty) or a false answer. A reading is a string of words separated by
// blanks; callers split it on " " and drop empty pieces, so leading, trailing
// or doubled blanks carry no meaning.
#pragma once

#include <string>
#include <vector>

namespace pev {
namespace pre {
namespace en_num {

// Words of 0 to 999 (a negative value gets "negative " first). With
// `say_zero` the final units word is always spoken. Values above 999 get
// their cardinal reading.
std::string out(int n, bool say_zero);

// Cardinal reading of any int: 1005 -> "one thousand and five".
std::string number_to_word(int n);

// All readings of a number text without "/" and ":", the usual one first:
// the grouped cardinal reading, the year readings of a four-digit number
// and the digit-by-digit reading ("1984" -> "nineteen eighty four", "one
// thousand nine hundred and eighty four", "one nine eight four"; a number
// from 1100 to 1999 or 2010 to 2099 is said as a year first; three digits
// are also said in pairs: "221" -> "two twenty one"), or one reading for
// decimals, numbers with a leading zero and numbers of 14 digits or more.
std::vector<std::string> number_to_string(const std::string& number);

// Readings of a clock time "h:m" ("8:45" -> "eight forty five",
// "fifteen to nine", "a quarter to nine"; "9:05" -> "nine oh five", "five
// past nine").
std::vector<std::string> time_word(const std::string& time);

// True for "a/b" where both sides are numbers.
bool is_fraction(const std::string& text);

// Readings of a fraction, the usual one first: a part of a whole by its
// name ("3/4" -> "three quarters", "three fourths", "three over four",
// "three divided by four"; "1/2" -> "a half", "one half", ...), a larger
// fraction "over" first ("5/2" -> "five over two", "five halves", ...).
// Empty for a text that is no fraction.
std::vector<std::string> fraction_to_word(const std::string& fraction);

// Reading of a decimal: "2.50" -> "two point five zero".
std::string decimal_word(const std::string& number);

// Ordinal reading of a number text: "21" -> "twenty first".
std::string number_to_word(const std::string& number);

// Reading of a comma-grouped number: "1,234" -> "one thousand two hundred and
// thirty four". Empty when the value has 14 digits or more.
std::string convert_comma_number(const std::string& number);

// "Jan." .. "Dec." (capitalised or lower case, with the full stop; no May).
bool is_month(const std::string& text);

// A day of the month: "1" .. "31", "1st" .. "31st", or a number from 1 to 31.
bool is_month_day(const std::string& text);

// A number followed by "st", "nd", "rd" or "th": any number from 0 to 100
// ("22nd", "100th"), or a larger one written in plain digits below 10^13
// ("101st", "111th").
bool is_ordinal_number(const std::string& text);

// Readings of an ordinal number text below 10^13 ("111" -> "one hundred
// eleventh", "one hundred and eleventh"); empty for a negative or larger
// value.
std::vector<std::string> ordinal_readings(const std::string& number);

// Further ways a speaker says a reading, each different from it (none
// when no rule applies): "and" after a scale word left out ("one hundred
// twenty five", "one thousand five"); a number from 1,100 to 9,999 said in
// hundreds ("fifteen hundred", "twelve hundred and fifty"); a zero among
// digits said one by one, or after "point", said "oh" ("oh eight oh oh",
// "one oh one", "three point oh five", "two point oh"); a decimal below one
// without its zero ("point five"); a sign said "minus" ("minus five"); a
// count opening with "one" before its only scale word said with "a" ("a
// hundred", "a thousand dollars", "a hundred and fifty").
std::vector<std::vector<std::string>> spoken_variants(const std::vector<std::string>& reading);

// The value of a Roman numeral written in capitals in its usual form, from
// 1 ("I") to 3999 ("MMMCMXCIX"); 0 for any other text ("IIII", "VX", "iv").
int roman_value(const std::string& text);

// Readings of two numbers joined by a hyphen or an en dash, said as a range
// with "to", years as years: "10-20" -> "ten to twenty", "1990–1995" ->
// "nineteen ninety to nineteen ninety five", "1990-95" -> "nineteen ninety
// to ninety five", "nineteen ninety to nineteen ninety five". Empty for any
// other text, and where the digits are what is said: a group with a leading
// zero ("555-0123"), three digits then four ("415-2671"), or two long
// groups the second of which is the smaller ("12345-6789"). Thousands may be
// grouped with commas ("1,000-2,000").
std::vector<std::string> range_readings(const std::string& text);

}  // namespace en_num
}  // namespace pre
}  // namespace pev

// Spoken forms of currency amounts and measures ("$5", "3.5kg", "1990s",
// a bare "km" after a number) in English reference texts.
//
// reverse_legal_currency_symbols and reverse_white_list are the bodies of the
// EnPreProcess members of the same names; the members forward to them.
// Neither throws nor reports errors.
#pragma once

#include <string>
#include <vector>

#include "core/record.h"

namespace pev {
namespace pre {
namespace en_unit {

// Moves a leading currency sign behind its amount ("$5" -> "5$"; an amount
// with grouped thousands loses its commas: "$1,000" -> "1000$"); any other
// token comes back unchanged.
std::string reverse_legal_currency_symbols(const std::string& token);

// A number whose thousands are grouped with commas ("1,000", "12,345.50"):
// true with `plain` set to the number without its commas.
bool ungroup_thousands(const std::string& text, std::string& plain);

// A currency amount: a currency sign directly before or after a number,
// whose thousands may be grouped ("$1,000", "€1.5", "20£"). True with
// `amount` set to the number without commas and `sign` to the sign.
bool currency_amount(const std::string& token, std::string& amount, std::string& sign);

// "hundred", "thousand", "million", "billion" or "trillion".
bool is_scale_word(const std::string& word);

// Readings of a scale word followed by the plural of a currency's name, as
// said after an amount: ("million", "€") -> "million euros". Empty when
// `sign` is no currency sign.
std::vector<std::string> scaled_currency_readings(const std::string& scale, const std::string& sign);

// Readings of a unit token: a unit symbol alone, or a number directly
// followed by one. `words` is the reference word list built so far and
// `index` the position of the token's word in it: a bare unit takes its
// plural forms when the word before it (words[index - 1].label) is a number
// above 1. An index outside the list counts as having no previous word.
std::vector<std::string> reverse_white_list(const std::string& token, const std::vector<pev::WordInfo>& words,
                                            int index);

// Whether a unit token, as written, stands for its unit: the symbol in its
// own case ("5kg", "s", "$5", "5%"), or a capitalised spelling units are
// written in ("5KB", "100W", "2L", "20°C"). Letters that only look like a
// unit are none: "5G" (a network generation), "3D" (dimensions), "5M"
// (millions), and "k" or "K" after a number, which stands for thousands
// ("10k run", "4K screen").
bool written_as_unit(const std::string& written);

// Readings of a number said in the plural (a lower-case label, optionally
// with "'s"): a decade ("1990s" "nineteen nineties", "2010s" "twenty tens"
// and "two thousand tens", "90s" "nineties"), a century ("1800s" "eighteen
// hundreds", "2000s" "two thousands" and "twenty hundreds") or a round
// number ("100s" "hundreds", "1000s" "thousands"). Empty for any other
// token ("5s" is five seconds).
std::vector<std::string> plural_number_readings(const std::string& token);

// Same, with the previous word's label given directly (null: none).
std::vector<std::string> reverse_white_list(const std::string& token, const std::string* previous_label);

}  // namespace en_unit
}  // namespace pre
}  // namespace pev

// Spoken forms of numeric dates in English reference texts: "5/12/2020",
// "2020-12-05", "5.12.2020", "12/25/99".
#pragma once

#include <string>
#include <vector>

namespace pev {
namespace pre {
namespace en_date {

// Readings of a date written as three groups of digits with one separator
// ("/", "-" or "."): day, month and year in either order with the year last
// (a two- or four-digit year), or a four-digit year first (year, month,
// day). A date whose first two groups can both be the month is read both
// ways ("5/12/2020": May the twelfth or the fifth of December). Each date is
// said with the month first ("may twelfth twenty twenty", "may the twelfth
// ...") and with the day first ("the twelfth of may ..."), its year as a
// year and as a number. Empty for a text that is no valid date (a day that
// the month does not have, a month above 12, other shapes).
std::vector<std::string> date_readings(const std::string& text);

}  // namespace en_date
}  // namespace pre
}  // namespace pev

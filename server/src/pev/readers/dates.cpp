#include "pev/readers/dates.h"

#include "pev/readers/numbers.h"
#include "pev/tables/lang_tables.h"
#include "tools/common/common.h"

namespace pev {
namespace pre {
namespace en_date {
namespace {

// The month tables of the driver leave May out ("may" is mostly the verb);
// in a numeric date every month is a month.
const char* const kMonths[12] = {"january", "february", "march",     "april",   "may",      "june",
                                 "july",    "august",   "september", "october", "november", "december"};
const int kMonthDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

struct Date {
  int day;
  int month;
  std::string year;  // as written: two or four digits
};

bool digits_only(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

int value_of(const std::string& digits) {
  int v = 0;
  for (char c : digits) v = v * 10 + (c - '0');
  return v;
}

bool valid(int day, int month) { return month >= 1 && month <= 12 && day >= 1 && day <= kMonthDays[month - 1]; }

// The ways a year is said: "2020" "twenty twenty", "two thousand and
// twenty"; "1905" "nineteen oh five"; "99" "ninety nine"; "05" "oh five".
std::vector<std::string> year_readings(const std::string& year) {
  std::vector<std::string> out;
  if (year.size() == 4) {
    // The first two readings of the number, the usual one first; the
    // digit-by-digit reading (the last) is no way of saying a year.
    const std::vector<std::string> spoken = en_num::number_to_string(year);
    for (size_t k = 0; k + 1 < spoken.size() && k < 2; ++k) out.push_back(spoken[k]);
  } else if (year[0] == '0') {
    out.push_back("oh " + cardinal_words.at(year.substr(1)));
    out.push_back("zero " + cardinal_words.at(year.substr(1)));
  } else {
    out.push_back(en_num::number_to_word(value_of(year)));
  }
  return out;
}

void add_spoken(std::vector<std::string>& out, const Date& d) {
  const std::string month = kMonths[d.month - 1];
  const std::string day = month_day_words.at(std::to_string(d.day));
  for (const auto& year : year_readings(d.year)) {
    out.push_back(month + " " + day + " " + year);
    out.push_back(month + " the " + day + " " + year);
    out.push_back("the " + day + " of " + month + " " + year);
  }
}

}  // namespace

std::vector<std::string> date_readings(const std::string& text) {
  std::vector<std::string> out;
  char sep = 0;
  for (char c : {'/', '-', '.'}) {
    if (text.find(c) != std::string::npos) {
      if (sep != 0) return out;  // mixed separators
      sep = c;
    }
  }
  if (sep == 0) return out;
  std::vector<std::string> groups;
  vorozeruduv::common::split(text, groups, std::string(1, sep), false);
  if (groups.size() != 3) return out;
  for (const auto& g : groups) {
    if (!digits_only(g)) return out;
  }
  const std::string& a = groups[0];
  const std::string& b = groups[1];
  const std::string& c = groups[2];
  std::vector<Date> dates;
  if (a.size() == 4 && b.size() <= 2 && c.size() <= 2) {
    if (value_of(a) >= 1000 && valid(value_of(c), value_of(b))) dates.push_back({value_of(c), value_of(b), a});
  } else if (a.size() <= 2 && b.size() <= 2 && (c.size() == 2 || (c.size() == 4 && value_of(c) >= 1000))) {
    // Month first (as in the United States), then day first.
    if (valid(value_of(b), value_of(a))) dates.push_back({value_of(b), value_of(a), c});
    if (valid(value_of(a), value_of(b)) && value_of(a) != value_of(b)) dates.push_back({value_of(a), value_of(b), c});
  }
  for (const auto& d : dates) add_spoken(out, d);
  return out;
}

}  // namespace en_date
}  // namespace pre
}  // namespace pev

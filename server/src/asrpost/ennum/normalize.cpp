// The English number normaliser's driver: which groups are converted, by
// which conversion, and which neighbouring words they absorb.
#include "asrpost/ennum/en_num.h"

namespace {

// Marks a group whose words were absorbed by a neighbour. The slot stays in the vector, so
// positions do not shift while process walks it, and joint_str leaves it out of the text.
const char kNull[] = "<null>";

// Holds for an empty list too, so convert_numbers relies on examine having returned early when
// there are no items.
bool all_of_words(const std::vector<std::string>& items, bool (*test)(const En_num&, const std::string&),
                  const En_num& n) {
  for (const std::string& w : items) {
    if (!test(n, w)) return false;
  }
  return true;
}

bool number_word(const En_num& n, const std::string& w) { return n.is_number(w); }
bool number_or_and(const En_num& n, const std::string& w) { return n.is_number(w) || w == "and"; }

}  // namespace

// Marks are split off with a blank first, so that each can be tested as a word of its own, and
// subtract_space takes those blanks out again at the end. The spaced text is kept because
// merge_money searches the wording as it was before conversion.
std::string En_num::process(const std::string& text) const {
  if (text.empty()) return std::string();
  const std::string spaced = add_space(text);
  std::vector<std::string> words = split_words_by_space(spaced);
  correct_punctuation(words);
  std::vector<std::string> groups = digital_grouping(words);
  // The size is read again on each pass and pos goes by reference, because follow_up may erase
  // groups and move pos back.
  for (size_t pos = 0; pos < groups.size(); ++pos) examine(groups, pos);
  merge_money(groups, spaced);
  std::string result = joint_str(groups);
  subtract_space(result);
  return result;
}

// Picks one conversion for the group at pos. A one-word group that is neither a number nor an
// ordinal word is left alone, so a lone "hundred" or "point" stays a word.
void En_num::examine(std::vector<std::string>& groups, size_t& pos) const {
  const std::string g = groups[pos];
  if (g.find(' ') == std::string::npos && !is_number(g) && !is_ordinal(g)) return;
  const std::vector<std::string> items = split_words_by_space(g);
  if (items.empty()) return;
  bool converted;
  // Tested before the ordinal and cardinal cases, so a group with "point" in it goes to
  // point_conversion whatever its last word is. An empty result means the integer part has no
  // value, and the words stay.
  if (g.find("point") != std::string::npos) {
    const std::string decimal = point_conversion(items);
    converted = !decimal.empty();
    if (converted) groups[pos] = decimal;
  } else if (is_ordinal(items.back())) {
    converted = convert_ordinal(groups, pos);
  } else {
    converted = convert_numbers(groups, pos, items);
  }
  // Signs, currency symbols and half-past times attach to digits, so a group left in words must
  // not reach this step.
  if (converted) follow_up(groups, pos);
}

// Ordinals and fractions, converted only in a date context. True when the
// group was converted (an unconverted ordinal takes no minus sign, currency
// or half-past time).
bool En_num::convert_ordinal(std::vector<std::string>& groups, size_t pos) const {
  const size_t count = groups.size();
  // Both pointers look into the vector itself. They stay valid because this method assigns to
  // groups but never inserts or erases.
  const std::string* prev = pos >= 1 ? &groups[pos - 1] : nullptr;
  const std::string* next = pos + 1 < count ? &groups[pos + 1] : nullptr;
  // "two thirds of the cake" passes through "of" and reads "2/3", while "he came fifth" has no
  // such neighbour and stays in words.
  const bool date =
      (next != nullptr && (*next == "of" || *next == "in" || is_month(*next))) || (prev != nullptr && is_month(*prev));
  if (!date) return false;
  const std::string g = groups[pos];
  // A single plural such as "fifths" is no key of the suffix table and goes on to
  // fraction_conversion.
  if (g.find(' ') == std::string::npos && has_ordinal_suffix(g)) {
    groups[pos] = std::to_string(ordinal_value(g));  // "the fifth of may" reads "5 may"
    if (prev != nullptr && *prev == "the") groups[pos - 1] = kNull;
    if (next != nullptr && *next == "of") groups[pos + 1] = kNull;
    return true;
  }
  groups[pos] = fraction_conversion(g);
  // "the" is dropped here only when a month stands near enough: "the twenty first of may" reads
  // "21 may", but "the two thirds of the cake" keeps "the" and "of".
  if (pos >= 2 && groups[pos - 1] == "the" && is_month(groups[pos - 2])) {
    groups[pos - 1] = kNull;
  } else if (pos >= 1 && pos + 2 < count && groups[pos - 1] == "the" && groups[pos + 1] == "of" &&
             is_month(groups[pos + 2])) {
    groups[pos - 1] = groups[pos + 1] = kNull;
  } else if (pos >= 1 && pos + 3 < count && groups[pos - 1] == "the" && groups[pos + 1] == "day" &&
             groups[pos + 2] == "of" && is_month(groups[pos + 3])) {
    groups[pos - 1] = groups[pos + 1] = groups[pos + 2] = kNull;
  }
  return true;
}

// Cardinals, times, years and phone numbers. True when the group was
// converted.
bool En_num::convert_numbers(std::vector<std::string>& groups, size_t pos,
                             const std::vector<std::string>& items) const {
  if (all_of_words(items, number_word, *this)) {
    // Five or more number words read as one digit string. Up to four are tried as a day, time,
    // year or separate digits.
    if (items.size() > 4) {
      groups[pos] = phone_num_conversion(items);
      return true;
    }
    // "five apples" keeps its word, and so does a lone "o". "zero" has value 0 but is not "o", so
    // it passes and becomes "0".
    if (items.size() == 1 && (items[0] == "o" || (value(items[0]) >= 1 && value(items[0]) <= 9))) return false;
    const bool after_month = (pos >= 1 && is_month(groups[pos - 1])) || (pos >= 2 && is_month(groups[pos - 2]));
    // The run check keeps "may twenty twenty" out, which is a year. It also limits the value to
    // 99, so std::stoi gets a short number and never an empty string.
    if (after_month && is_cardinal_run(items)) {
      // A day of the month: "may twenty five" reads "may 25".
      const std::string day = num_conversion(items);
      const int v = std::stoi(day);
      // "may thirty one" gives 31 and is done. "may thirty five" gives 35, which is no day, and
      // falls through to the time and year reading.
      if (v >= 1 && v <= 31) {
        groups[pos] = day;
        return true;
      }
    }
    // Goes in as a hint from the neighbouring words and comes back as the result: "nineteen ninety
    // nine" sets it even without a hint.
    bool year = isYear(groups, static_cast<int32_t>(pos));
    const bool cardinal = !after_month;
    groups[pos] = double_tiem_conversion(items, year, cardinal);
    // "in the year nineteen ninety nine" shrinks to "1999". A plain "in nineteen ninety nine"
    // matches neither pattern and keeps its "in".
    if (year) {
      if (pos >= 3 && groups[pos - 3] == "in" && groups[pos - 2] == "the" && groups[pos - 1] == "year") {
        groups[pos - 3] = groups[pos - 2] = groups[pos - 1] = kNull;
      } else if (pos >= 4 && groups[pos - 4] == "in" && groups[pos - 3] == "the" && groups[pos - 2] == "year" &&
                 groups[pos - 1] == "of") {
        groups[pos - 4] = groups[pos - 3] = groups[pos - 2] = groups[pos - 1] = kNull;
      }
    } else {
      // Replaces the reading stored above when each word is below ten, so "one two three" is not
      // left as a time.
      bool digits_only = true;
      for (const std::string& w : items) digits_only = digits_only && value(w) < 10;
      if (digits_only) {
        std::string spelled;
        for (const std::string& w : items) spelled += (spelled.empty() ? "" : " ") + std::to_string(value(w));
        groups[pos] = spelled;  // "one two three" reads "1 2 3"
      }
    }
    return true;
  }
  bool has_number = false, has_ordinal = false;
  for (const std::string& w : items) {
    has_number = has_number || is_number(w);
    has_ordinal = has_ordinal || is_ordinal(w);
  }
  // examine has already sent groups ending in an ordinal elsewhere, so this is an ordinal further
  // forward among numbers, which has no single value.
  if (has_number && has_ordinal) return false;
  // Without a scale word, "and" separates numbers. "two hundred and five" fails this test because
  // of "hundred" and becomes 205 below.
  if (all_of_words(items, number_or_and, *this)) {
    std::string joined;
    for (const std::string& w : items)
      joined += (joined.empty() ? "" : " ") + (w == "and" ? w : std::to_string(value(w)));
    groups[pos] = joined;  // "five and six" reads "5 and 6"
    return true;
  }
  const std::string cardinal = num_conversion(items);
  if (cardinal.empty()) return false;  // out of range: the words stay
  groups[pos] = cardinal;
  return true;
}

// Needs groups[pos] to hold the converted text already. The half-past step comes first because it
// moves pos, and the later steps look at the neighbours of the new position.
void En_num::follow_up(std::vector<std::string>& groups, size_t& pos) const {
  if (pos >= 2 && groups[pos - 2] == "half" && groups[pos - 1] == "past") {
    groups[pos - 2] = groups[pos] + ":30";
    groups.erase(groups.begin() + static_cast<std::ptrdiff_t>(pos - 1),
                 groups.begin() + static_cast<std::ptrdiff_t>(pos + 1));
    // In "half past ten by twenty people" pos goes from 2 to 0, so the caller's increment lands on
    // "by". Without the step back two groups would be passed over.
    pos -= 2;
  }
  if (pos >= 1 && groups[pos - 1] == "minus") {
    groups[pos] = "-" + groups[pos];
    groups[pos - 1] = kNull;
  }
  if (pos + 1 < groups.size()) {
    auto it = special_characters_.find(groups[pos + 1]);
    // A replacement that is not a currency symbol is left alone: with "percent" mapped to "%",
    // "fifty percent" reads "50 percent".
    if (it != special_characters_.end() && currency_symbols_.count(it->second) != 0) {
      groups[pos] = it->second + groups[pos];
      groups.erase(groups.begin() + static_cast<std::ptrdiff_t>(pos + 1));
    }
  }
}

// Joins an amount in "$" and one in "￠" that stand as groups of their own. In "paid 5 $ and 10 ￠
// dollars and cents" d is 2 and c is 5, so group 1 becomes "$5.10" and groups 2 to 5 are erased.
void En_num::merge_money(std::vector<std::string>& groups, const std::string& spaced) const {
  if (spaced.find("dollars and") == std::string::npos || spaced.find("cents") == std::string::npos) return;
  size_t d = groups.size(), c = groups.size();
  for (size_t i = 0; i < groups.size(); ++i) {
    if (groups[i] == "$") d = i;
    if (groups[i] == "￠") c = i;
  }
  // The group count stands for "not found". With d at least 1 and c equal to d + 3, both d - 1 and
  // c - 1 are valid positions.
  if (d == groups.size() || c == groups.size() || c != d + 3 || d < 1) return;
  groups[d - 1] = "$" + groups[d - 1] + "." + groups[c - 1];
  groups.erase(groups.begin() + static_cast<std::ptrdiff_t>(d), groups.begin() + static_cast<std::ptrdiff_t>(c + 1));
}

// Word tables of the English number normaliser and its special characters.
#include <fstream>

#include "asrpost/ennum/en_num.h"
#include "tools/common/common.h"
#include "tools/common/log.h"

// The special characters start empty, so no currency word turns into a symbol until
// load_special_charater has added entries.
En_num::En_num() : punctuation_marks_(",.?_:!-;") {
  // "o" counts as zero so that "twelve o five" can read "12:05". Scale words are kept out of this
  // table, so is_number("hundred") is false and a group with a scale word reaches num_conversion.
  number_words_ = {{"o", 0},         {"zero", 0},     {"one", 1},      {"two", 2},        {"three", 3},
                   {"four", 4},      {"five", 5},     {"six", 6},      {"seven", 7},      {"eight", 8},
                   {"nine", 9},      {"ten", 10},     {"eleven", 11},  {"twelve", 12},    {"thirteen", 13},
                   {"fourteen", 14}, {"fifteen", 15}, {"sixteen", 16}, {"seventeen", 17}, {"eighteen", 18},
                   {"nineteen", 19}, {"twenty", 20},  {"thirty", 30},  {"forty", 40},     {"fifty", 50},
                   {"sixty", 60},    {"seventy", 70}, {"eighty", 80},  {"ninety", 90}};
  // The largest scale, 1000000000, still fits int32_t, but its products soon do not: "five
  // billion" needs the 64-bit total.
  scale_words_ = {{"hundred", 100}, {"thousand", 1000}, {"million", 1000000}, {"billion", 1000000000}};
  month_words_ = {"january", "february", "march",     "april",   "may",      "june",
                  "july",    "august",   "september", "october", "november", "december"};
  // Only a replacement listed here is put in front of a number by follow_up. A word whose symbol
  // is missing from this set stays a word after its number.
  currency_symbols_ = {"€", "$", "￥", "￡", "R$", "J￥", "S$"};
  // The singular and plural forms share their values, so "two fifth" and "two fifths" both have
  // the denominator 5. The plurals start at "seconds", as there is no fraction in "firsts".
  ordinal_words_ = {{"first", 1},
                    {"second", 2},
                    {"third", 3},
                    {"fourth", 4},
                    {"fifth", 5},
                    {"sixth", 6},
                    {"seventh", 7},
                    {"eighth", 8},
                    {"ninth", 9},
                    {"tenth", 10},
                    {"eleventh", 11},
                    {"twelfth", 12},
                    {"thirteenth", 13},
                    {"fourteenth", 14},
                    {"fifteenth", 15},
                    {"sixteenth", 16},
                    {"seventeenth", 17},
                    {"eighteenth", 18},
                    {"nineteenth", 19},
                    {"twentieth", 20},
                    {"thirtieth", 30},
                    {"fortieth", 40},
                    {"fiftieth", 50},
                    {"sixtieth", 60},
                    {"seventieth", 70},
                    {"eightieth", 80},
                    {"ninetieth", 90},
                    // Plural fraction words.
                    {"seconds", 2},
                    {"thirds", 3},
                    {"fourths", 4},
                    {"fifths", 5},
                    {"sixths", 6},
                    {"sevenths", 7},
                    {"eighths", 8},
                    {"ninths", 9},
                    {"tenths", 10},
                    {"elevenths", 11},
                    {"twelfths", 12},
                    {"thirteenths", 13},
                    {"fourteenths", 14},
                    {"fifteenths", 15},
                    {"sixteenths", 16},
                    {"seventeenths", 17},
                    {"eighteenths", 18},
                    {"nineteenths", 19},
                    {"twentieths", 20},
                    {"thirtieths", 30},
                    {"fortieths", 40},
                    {"fiftieths", 50},
                    {"sixtieths", 60},
                    {"seventieths", 70},
                    {"eightieths", 80},
                    {"ninetieths", 90}};
  connector_words_ = {"and", "point", "past", "to"};
  // Holds the singular forms only. convert_ordinal uses the keys to tell a lone day such as
  // "fifth" from a plural such as "fifths", and writes the plain number from ordinal_words_, so
  // "the fifth of may" reads "5 may".
  ordinal_suffixes_ = {{"first", "1st"},        {"second", "2nd"},      {"third", "3rd"},       {"fourth", "4th"},
                       {"fifth", "5th"},        {"sixth", "6th"},       {"seventh", "7th"},     {"eighth", "8th"},
                       {"ninth", "9th"},        {"tenth", "10th"},      {"eleventh", "11th"},   {"twelfth", "12th"},
                       {"thirteenth", "13th"},  {"fourteenth", "14th"}, {"fifteenth", "15th"},  {"sixteenth", "16th"},
                       {"seventeenth", "17th"}, {"eighteenth", "18th"}, {"nineteenth", "19th"}, {"twentieth", "20th"},
                       {"thirtieth", "30th"},   {"fortieth", "40th"},   {"fiftieth", "50th"},   {"sixtieth", "60th"},
                       {"seventieth", "70th"},  {"eightieth", "80th"},  {"ninetieth", "90th"}};
}

// A failed open leaves earlier entries in place. Loading changes the map that process reads, so it
// must not run while another thread uses the same object.
bool En_num::load_special_charater(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    vorozeruduv::common::warn("special_charater not found. using default mapping...");
    return false;
  }
  load_special_charater(in);
  return true;
}

// Adds to what is already there: a later line for the same word replaces the earlier one. A
// carriage return before the line end stays part of the replacement.
void En_num::load_special_charater(std::istream& in) {
  std::string line;
  std::vector<std::string> pieces;
  while (std::getline(in, line)) {
    if (line.find('\t') == std::string::npos) continue;
    vorozeruduv::common::split(line, pieces, "\t", false);
    // "empty<TAB>" still splits into two pieces and maps to an empty replacement, while a line
    // with two tabs gives three and is dropped. The vector is reused for each line, so split has
    // to start it afresh.
    if (pieces.size() == 2) special_characters_[pieces[0]] = pieces[1];
  }
}

// An unknown word gives 0, just as "zero" and "o" do. Where the difference matters, ask is_number
// first, as convert_numbers does before its digit tests.
int32_t En_num::value(const std::string& w) const {
  auto it = number_words_.find(w);
  return it == number_words_.end() ? 0 : it->second;
}

// No entry of the ordinal table has the value 0, so here 0 does mean that the word is not an
// ordinal.
int32_t En_num::ordinal_value(const std::string& w) const {
  auto it = ordinal_words_.find(w);
  return it == ordinal_words_.end() ? 0 : it->second;
}

bool En_num::is_cardinal_run(const std::vector<std::string>& words) const {
  // One number word is a run whatever its value, "zero" and "o" included, so a caller that needs a
  // day must still check the range.
  if (words.size() == 1) return is_number(words[0]);
  if (words.size() != 2 || !is_number(words[0]) || !is_number(words[1])) return false;
  const int32_t tens = value(words[0]), unit = value(words[1]);
  // "twenty five" gives 20 and 5 and passes. "ten fifteen" fails on 10, "twenty twenty" on a
  // second word above 9, and "twenty o" on a second word of 0.
  return tens >= 20 && tens % 10 == 0 && unit >= 1 && unit <= 9;
}

// Arabic digits in Mandarin text read aloud: an amount, a count, a decimal,
// a percentage, a clock time, a fraction, a temperature or a currency amount
// as the numeral words a speaker says ("12月" -> 十二月, "10:30" -> 十点半,
// "￥99.9" -> 九十九点九元), years and long digit strings digit by digit
// ("2023年" -> 二零二三年).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace pev {
namespace pre {
namespace zh {

// One syllable said for a number.
struct SpokenSyllable {
  std::string character;  // the numeral character said ("十", "两")
  std::string reading;    // its pinyin with tone ("shi2")
  // The tone is final: 一 said as a number (a last digit, a digit of a
  // string, an ordinal) keeps yi1 whatever follows.
  bool tone_kept = false;
  // Further readings a speaker may give in place of this syllable ("er4"
  // for 两, "yao1" for a 1 of a digit string); one may hold several
  // syllables, separated by blanks ("ling2 xia4" for the 负 of -5度).
  std::vector<std::string> alternatives;
};

struct NumberReading {
  size_t length = 0;  // characters of the text the expression covers
  std::vector<SpokenSyllable> syllables;
};

// True when a number expression starts at chars[at]: a digit, or a currency
// sign, a minus or a plus sign right before one.
bool starts_number(const std::vector<std::string>& chars, size_t at);

// A hyphen or dash between two numbers (or dates, times) that makes them a
// range: `out` is its reading, 到, over the one sign. False (and `out` empty)
// when chars[at] is no such sign (a minus, a hyphen inside a code).
bool read_range(const std::vector<std::string>& chars, size_t at, NumberReading& out);

// Reads the number expression that starts at chars[at] (`chars` are UTF-8
// characters; full-width digits and signs count as their ASCII forms). The
// characters before and after it decide the reading: 第 before it, a Latin
// letter next to it, the measure or ordinal word after it, 年 after four
// digits. False (and `out` empty) when no number starts there.
bool read_number(const std::vector<std::string>& chars, size_t at, NumberReading& out);

// The cardinal reading of a string of decimal digits (no sign; past 12
// digits, without the leading zeros, they are read one by one):
// "10" 十, "110" 一百一十, "1005" 一千零五, "20000" 两万. `liang` says 两 for a
// lone 2 ("2" before a measure word). A 2 before 百 or 千 inside a number
// is 二, also said 两 (32000 三万二千 or 三万两千).
std::vector<SpokenSyllable> cardinal(const std::string& digits, bool liang);

// Every digit said by its name ("0" 零); 一 keeps yi1 and may be said yao1.
std::vector<SpokenSyllable> digit_by_digit(const std::string& digits);

}  // namespace zh
}  // namespace pre
}  // namespace pev

#include "pev/preprocess/zh/numbers.h"

#include <algorithm>

#include "pev/preprocess/zh/zh_util.h"
#include "pev/tables/zh_tables.h"
#include "tools/common/common.h"

namespace pev {
namespace pre {
namespace zh {

namespace {

namespace cm = vorozeruduv::common;
using Syllables = std::vector<SpokenSyllable>;

// Longest digit string read as a number (hundreds of billions); a longer one
// is read digit by digit.
constexpr size_t kMaxCardinalDigits = 12;
// A digit string at least this long right after a word that names a code
// (电话, 邮编, ...) is that code, read digit by digit.
constexpr size_t kCodeAfterWordDigits = 3;
// The digits of a mobile number: 11, a 1 and then 3 to 9.
constexpr size_t kMobileDigits = 11;
// Most digits before the first thousands separator ("1,000", "12,500").
constexpr size_t kFirstGroupDigits = 3;
// The minutes said 半 after an hour (十点半).
constexpr int kHalfHourMinutes = 30;

const char* const kDigitKeys[] = {"zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine"};
const char* const kPlaceKeys[] = {"", "ten", "hundred", "thousand"};
const char* const kGroupKeys[] = {"", "ten_thousand", "hundred_million"};

// The ASCII form of a full-width character ("１" -> "1", "％" -> "%").
std::string ascii(const std::string& ch) {
  const int cp = code_point_of(ch);
  const int half = cm::to_half_width(cp);
  return half != cp ? std::string(1, static_cast<char>(half)) : ch;
}

std::string char_at(const std::vector<std::string>& chars, size_t i) {
  return i < chars.size() ? ascii(chars[i]) : std::string();
}

bool is_digit_char(const std::string& ch) { return ch.size() == 1 && is_digit_byte(ch[0]); }

bool is_letter_char(const std::string& ch) { return ch.size() == 1 && cm::is_en(ch); }

Syllables words(const char* key) {
  Syllables out;
  for (const auto& s : pev::zh_number_words.at(key)) out.push_back({s.character, s.reading, false, {}});
  return out;
}

void append(Syllables& out, const Syllables& more) { out.insert(out.end(), more.begin(), more.end()); }

// The digits from chars[i] on; `i` moves past them.
std::string digits_at(const std::vector<std::string>& chars, size_t& i) {
  std::string digits;
  while (i < chars.size() && is_digit_char(char_at(chars, i))) digits += char_at(chars, i++);
  return digits;
}

// Digits with thousands separators ("1,234,567" -> "1234567"): after a first
// group of one to three digits, each ASCII comma followed by exactly three
// digits joins them. `i` moves past what was taken. A comma with any other
// count of digits after it ("1,2,3") ends the number.
std::string grouped_digits_at(const std::vector<std::string>& chars, size_t& i) {
  std::string digits = digits_at(chars, i);
  if (digits.empty() || digits.size() > kFirstGroupDigits || digits[0] == '0') return digits;
  while (i < chars.size() && chars[i] == ",") {
    size_t k = i + 1;
    const std::string group = digits_at(chars, k);
    if (group.size() != 3) break;
    digits += group;
    i = k;
  }
  return digits;
}

// The text of the few characters from chars[i] on, for matching words.
std::string text_from(const std::vector<std::string>& chars, size_t i, size_t count = 3) {
  std::string out;
  for (size_t k = i; k < chars.size() && k < i + count; ++k) out += chars[k];
  return out;
}

// The text of the few characters before chars[end].
std::string text_before(const std::vector<std::string>& chars, size_t end, size_t count = 4) {
  std::string out;
  for (size_t k = end > count ? end - count : 0; k < end && k < chars.size(); ++k) out += chars[k];
  return out;
}

// A word that names a code right before chars[at] (电话, 邮编：, 号码是).
bool after_code_word(const std::vector<std::string>& chars, size_t at) {
  size_t end = at;
  while (end > 0 && (chars[end - 1] == " " || char_at(chars, end - 1) == ":" || chars[end - 1] == "是")) --end;
  const std::string before = text_before(chars, end);
  for (const auto& w : pev::zh_code_words) {
    if (ends_with(before, w)) return true;
  }
  return false;
}

// A mobile number as written: eleven digits, 1 and then 3 to 9.
bool mobile_number(const std::string& digits, size_t written) {
  return written == kMobileDigits && digits.size() == kMobileDigits && digits[0] == '1' && digits[1] >= '3';
}

// A hyphen, a dash or a wave dash: joins the parts of a code or the two ends
// of a range.
bool is_joining_sign(const std::string& c) { return c == "-" || c == "~" || c == "–" || c == "—" || c == "−"; }

// The digit group that ends right before chars[end] ("" when chars[end - 1]
// is no digit); `start` is set to where it starts.
std::string group_before(const std::vector<std::string>& chars, size_t end, size_t& start) {
  start = end;
  while (start > 0 && is_digit_char(char_at(chars, start - 1))) --start;
  std::string digits;
  for (size_t k = start; k < end; ++k) digits += char_at(chars, k);
  return digits;
}

// A part of a code joined by hyphens: a whole group of three or more digits
// starting with 0 (an area code "010", "0755"), not the minutes or decimals
// after ":" or ".".
bool code_group(const std::vector<std::string>& chars, size_t start, const std::string& digits) {
  const std::string before = start > 0 ? char_at(chars, start - 1) : std::string();
  return digits.size() >= 3 && digits[0] == '0' && before != ":" && before != ".";
}

// The digit group after the joining sign at chars[at], or "".
std::string group_after_sign(const std::vector<std::string>& chars, size_t at) {
  if (!is_joining_sign(char_at(chars, at))) return std::string();
  size_t k = at + 1;
  return digits_at(chars, k);
}

const pev::StringList kCurrencySigns = {"￥", "¥", "$", "€", "£"};

// A sign between two numbers that makes them a range, said 到: a hyphen or a
// (wave) dash with a number right after it (a currency sign may come first)
// and one right before it, or a number and its one-character unit (5月1日-3日,
// 50%-60%). Not between the parts of a code ("010-1234") nor in a run of
// three parts ("2023-12-25").
bool is_range_sign(const std::vector<std::string>& chars, size_t at) {
  if (at == 0 || !is_joining_sign(char_at(chars, at))) return false;
  size_t right_start = at + 1;
  if (pev::in_list(kCurrencySigns, char_at(chars, right_start))) ++right_start;
  size_t right_end = right_start;
  const std::string right = digits_at(chars, right_end);
  if (right.empty()) return false;
  size_t end = at;
  const std::string prev = char_at(chars, at - 1);
  if (!is_digit_char(prev)) {
    static const pev::StringList& kUnitSigns = *new pev::StringList{"%", "‰", "℃", "°"};
    const bool unit = is_han(code_point_of(prev)) || pev::in_list(kUnitSigns, prev);
    if (!unit || at < 2 || !is_digit_char(char_at(chars, at - 2))) return false;
    end = at - 1;
  }
  size_t left_start = 0;
  const std::string left = group_before(chars, end, left_start);
  if (code_group(chars, left_start, left) || code_group(chars, right_start, right)) return false;
  const bool third_before = left_start >= 2 && is_joining_sign(char_at(chars, left_start - 1)) &&
                            is_digit_char(char_at(chars, left_start - 2));
  return !third_before && group_after_sign(chars, right_end).empty();
}

// The digits at chars[at..end) stand in a code joined by hyphens: the group
// joined on either side is a code group ("010-12345678").
bool in_code_run(const std::vector<std::string>& chars, size_t at, size_t end) {
  size_t start = 0;
  if (at >= 2 && is_joining_sign(char_at(chars, at - 1))) {
    const std::string left = group_before(chars, at - 1, start);
    if (!left.empty() && code_group(chars, start, left)) return true;
  }
  const std::string right = group_after_sign(chars, end);
  return !right.empty() && code_group(chars, end + 1, right);
}

// The longest entry of `list` that `text` starts with, or "".
std::string longest_prefix(const pev::StringList& list, const std::string& text) {
  std::string best;
  for (const auto& w : list) {
    if (w.size() > best.size() && starts_with(text, w)) best = w;
  }
  return best;
}

// 一 said as a number keeps yi1, except right before 百, 千, 万 or 亿 (一百
// yi4 bai3), where the usual change applies.
void keep_number_tones(Syllables& s) {
  for (size_t k = 0; k < s.size(); ++k) {
    if (s[k].character != "一") continue;
    const std::string next = k + 1 < s.size() ? s[k + 1].character : std::string();
    s[k].tone_kept = !(next == "百" || next == "千" || next == "万" || next == "亿");
  }
}

// The digit d said before its place. 两 (leading 2) is also said er4, the
// digit's own name; a 2 right before 百 or 千 inside a number is 二, also
// said liang3 (三万两千, 一千两百).
SpokenSyllable digit_word(int d, bool liang, bool inner_hundreds) {
  SpokenSyllable s = words(liang ? "two_liang" : kDigitKeys[d]).front();
  if (liang) s.alternatives.push_back(words("two").front().reading);
  if (!liang && d == 2 && inner_hundreds) s.alternatives.push_back(words("two_liang").front().reading);
  return s;
}

// The readings of syllables as one reading ("ling2 xia4").
std::string joined_reading(const Syllables& syllables) {
  std::string out;
  for (const auto& s : syllables) out += (out.empty() ? "" : " ") + s.reading;
  return out;
}

}  // namespace

bool starts_number(const std::vector<std::string>& chars, size_t at) {
  const std::string c = char_at(chars, at);
  if (is_digit_char(c)) return true;
  static const pev::StringList& kSigns = *new pev::StringList{"-", "−", "+", "￥", "¥", "$", "€", "£"};
  if (!pev::in_list(kSigns, c) || !is_digit_char(char_at(chars, at + 1)) || is_range_sign(chars, at)) return false;
  // A minus sign right after a digit or a letter joins two words, it is no
  // sign of the number after it.
  const std::string prev = at > 0 ? char_at(chars, at - 1) : std::string();
  return !((c == "-" || c == "−") && (is_digit_char(prev) || is_letter_char(prev)));
}

bool read_range(const std::vector<std::string>& chars, size_t at, NumberReading& out) {
  out = NumberReading();
  if (!is_range_sign(chars, at)) return false;
  out.length = 1;
  out.syllables = words("to");
  return true;
}

Syllables cardinal(const std::string& given, bool liang) {
  std::string digits = given.substr(std::min(given.find_first_not_of('0'), given.size()));
  if (digits.empty()) return words("zero");
  // Past hundreds of billions no one says the number: its digits are read.
  if (digits.size() > kMaxCardinalDigits) return digit_by_digit(digits);
  const size_t n = digits.size();
  Syllables out;
  bool zero_pending = false, group_said = false;
  for (size_t k = 0; k < n; ++k) {
    const int d = digits[k] - '0';
    const size_t place = n - 1 - k, pos = place % 4, group = place / 4;
    if (d == 0) {
      zero_pending = zero_pending || !out.empty();
    } else {
      if (zero_pending) append(out, words("zero"));
      zero_pending = false;
      group_said = true;
      // 十, 十五, 十万: no 一 before a leading ten.
      const bool leading_ten = out.empty() && d == 1 && pos == 1;
      // 两 before 百, 千, 万 and 亿 as the first word, and for a lone 2.
      const bool two_liang = out.empty() && d == 2 && (pos >= 2 || (pos == 0 && group > 0) || (liang && n == 1));
      const bool inner_hundreds = !out.empty() && (pos == 2 || pos == 3);
      if (!leading_ten) out.push_back(digit_word(d, two_liang, inner_hundreds));
      if (pos > 0) append(out, words(kPlaceKeys[pos]));
    }
    if (pos == 0 && group > 0 && group_said) {
      zero_pending = false;  // zeros at the end of a group are not said
      append(out, words(kGroupKeys[group]));
    }
    if (pos == 0) group_said = false;
  }
  keep_number_tones(out);
  return out;
}

Syllables digit_by_digit(const std::string& digits) {
  Syllables out;
  for (char c : digits) {
    if (!is_digit_byte(c)) continue;
    SpokenSyllable s = words(kDigitKeys[c - '0']).front();
    if (c == '1') {
      s.tone_kept = true;
      s.alternatives.push_back(words("one_yao").front().reading);
    }
    out.push_back(s);
  }
  return out;
}

namespace {

// "H:MM" or "H:MM:SS" at chars[i] (right after the hour digits): 十点四十,
// 十点零五, 十点 for a full hour, 十点半 for half past, 十点三十分十五秒 with
// seconds.
bool read_clock(const std::vector<std::string>& chars, size_t& i, const std::string& hour, Syllables& out) {
  auto two_digits = [&chars](size_t at, std::string& d) {
    d = char_at(chars, at) + char_at(chars, at + 1);
    return d.size() == 2 && is_digit_byte(d[0]) && is_digit_byte(d[1]) && d < "60" &&
           !is_digit_char(char_at(chars, at + 2));
  };
  std::string minutes, seconds;
  if (char_at(chars, i) != ":" || hour.size() > 2 || std::stoi(hour) > 24 || !two_digits(i + 1, minutes)) {
    return false;
  }
  size_t end = i + 3;
  const bool has_seconds = char_at(chars, end) == ":" && two_digits(end + 1, seconds);
  if (has_seconds) end += 3;
  out = cardinal(hour, hour == "2" || hour == "02");
  append(out, words("spot"));
  const int m = std::stoi(minutes);
  if (m == kHalfHourMinutes && !has_seconds) {
    // Half past an hour: 十点半, also said 十点三十, the longer form on the
    // one record of 半.
    Syllables half = words("half");
    half.front().alternatives.push_back(joined_reading(cardinal(minutes, false)));
    append(out, half);
  } else if (m > 0 || has_seconds) {
    if (m > 0 && m < 10) append(out, words("zero"));
    append(out, cardinal(minutes, false));
    if (has_seconds) append(out, words("minute"));
  }
  if (has_seconds) {
    append(out, cardinal(seconds, false));
    append(out, words("second"));
  }
  keep_number_tones(out);
  i = end;
  return true;
}

// The digits after a decimal point, each said by its name: 三点一四.
bool read_decimal(const std::vector<std::string>& chars, size_t& i, const std::string& whole, Syllables& out) {
  if (char_at(chars, i) != "." || !is_digit_char(char_at(chars, i + 1))) return false;
  size_t k = i + 1;
  const std::string fraction = digits_at(chars, k);
  out = cardinal(whole, false);
  append(out, words("spot"));
  for (const auto& s : digit_by_digit(fraction)) out.push_back({s.character, s.reading, s.tone_kept, {}});
  keep_number_tones(out);
  i = k;
  return true;
}

// "3/4" -> 四分之三; a third part ("2023/12/25") is no fraction.
bool read_fraction(const std::vector<std::string>& chars, size_t& i, const std::string& top, Syllables& out) {
  if (char_at(chars, i) != "/" || top.size() > 3) return false;
  size_t k = i + 1;
  const std::string bottom = digits_at(chars, k);
  if (bottom.empty() || bottom.size() > 3 || std::stoi(bottom) == 0) return false;
  if (char_at(chars, k) == "/" || char_at(chars, k) == ".") return false;
  out = cardinal(bottom, false);
  append(out, words("minute_of"));
  append(out, words("of"));
  append(out, cardinal(top, false));
  keep_number_tones(out);
  i = k;
  return true;
}

// What a whole number stands before: its context decides (kPlain), an amount
// of money or degrees (counted like a measure word), or a percentage.
enum class Use { kPlain, kAmount, kPercent };

// True when the plain number at chars[at..end) is said digit by digit: a
// leading 0, a string next to letters, a year before 年; and, unless it
// counts something, a mobile number or a number after a word that names a
// code.
bool read_as_code(const std::vector<std::string>& chars, size_t at, size_t end, const std::string& digits,
                  const std::string& next, bool counted) {
  const std::string prev = at > 0 ? char_at(chars, at - 1) : std::string();
  if ((digits.size() > 1 && digits[0] == '0') || is_letter_char(prev) || is_letter_char(char_at(chars, end)) ||
      (digits.size() == 4 && starts_with(next, "年"))) {
    return true;
  }
  return !counted && (mobile_number(digits, end - at) || in_code_run(chars, at, end) ||
                      (digits.size() >= kCodeAfterWordDigits && after_code_word(chars, at)));
}

// Where the words after a number start: after the other end of a range
// ("2-3个": at 个, so that the first end is counted as the second is).
size_t context_end(const std::vector<std::string>& chars, size_t end) {
  if (!is_range_sign(chars, end)) return end;
  size_t k = end + 1;
  if (!is_digit_char(char_at(chars, k))) ++k;  // a currency sign
  grouped_digits_at(chars, k);
  return k;
}

// A whole number: as a number, or digit by digit where that is what is
// said (a code, a year before 年); an amount of any length is said as one.
Syllables read_integer(const std::vector<std::string>& chars, size_t at, size_t end, const std::string& digits,
                       Use use) {
  const std::string prev = at > 0 ? char_at(chars, at - 1) : std::string();
  const std::string next = text_from(chars, context_end(chars, end));
  const std::string ordinal = longest_prefix(pev::zh_ordinal_words, next);
  const std::string measure = longest_prefix(pev::zh_measure_words, next);
  const bool counted = use == Use::kAmount || (use == Use::kPlain && measure.size() > ordinal.size() && prev != "第");
  const bool code =
      digits.size() > kMaxCardinalDigits || (use == Use::kPlain && read_as_code(chars, at, end, digits, next, counted));
  if (code) return digit_by_digit(digits);
  // A lone digit before 百, 千, 万 or 亿 written as a character is the first
  // word of the number they make: 2万 两万, 1万 yi2 wan4.
  static const pev::StringList& kLargeUnits = *new pev::StringList{"百", "千", "万", "亿"};
  const bool before_unit = use == Use::kPlain && digits.size() == 1 && pev::in_list(kLargeUnits, char_at(chars, end));
  Syllables out = cardinal(digits, counted || before_unit || (ordinal == "点" && prev != "第"));
  // A lone 1 counting something takes the tone change of 一 (一个 yi2 ge4).
  if (out.size() == 1 && (counted || before_unit)) out.front().tone_kept = false;
  return out;
}

// The sign of a number below zero: 负. A number of degrees (-5℃, -5°C, -5度,
// a temperature or an angle) may be said 零下 too, the longer form on the
// one record of 负.
Syllables sign_words(bool degrees) {
  Syllables sign = words("negative");
  if (degrees) sign.front().alternatives.push_back(joined_reading(words("below_zero")));
  return sign;
}

// 100% is 百分之百 as often as 百分之一百: the number 一百 becomes 百, also
// said 一百 (its 一 before the third tone yi4).
void say_hundred_percent(Syllables& one_hundred) {
  std::string one = one_hundred.front().reading;
  one.back() = '4';
  one_hundred.erase(one_hundred.begin());
  one_hundred.front().alternatives.push_back(one + " " + one_hundred.front().reading);
}

}  // namespace

bool read_number(const std::vector<std::string>& chars, size_t at, NumberReading& out) {
  out = NumberReading();
  if (!starts_number(chars, at)) return false;
  size_t i = at;
  const std::string first = char_at(chars, i);
  const bool negative = first == "-" || first == "−";
  // A plus sign is not said before a number, and is 加 between two.
  const bool plus = first == "+";
  const bool added = plus && at > 0 && is_digit_char(char_at(chars, at - 1));
  static const struct {
    const char* sign;
    const char* word;
  } kCurrencies[] = {{"￥", "yuan"}, {"¥", "yuan"}, {"$", "dollar"}, {"€", "euro"}, {"£", "pound"}};
  const char* currency = nullptr;
  for (const auto& c : kCurrencies) {
    if (first == c.sign) currency = c.word;
  }
  if (negative || plus || currency != nullptr) ++i;
  const size_t digits_start = i;
  const std::string digits = grouped_digits_at(chars, i);
  Syllables core;
  const bool plain_sign = !negative && currency == nullptr;
  if (!(plain_sign && read_clock(chars, i, digits, core)) && !read_decimal(chars, i, digits, core) &&
      !(plain_sign && read_fraction(chars, i, digits, core))) {
    core.clear();
  }
  Syllables before, after;
  const std::string sign = char_at(chars, i);
  if (sign == "%" || sign == "‰") {
    before = words(sign == "%" ? "percent" : "permille");
    ++i;
  } else if (sign == "℃" || sign == "°") {
    after = words("degree");
    const std::string unit = char_at(chars, i + 1);
    i += sign == "°" && (unit == "C" || unit == "c") ? 2 : 1;
  }
  if (core.empty()) {
    const Use use = !before.empty()                         ? Use::kPercent
                    : currency != nullptr || !after.empty() ? Use::kAmount
                                                            : Use::kPlain;
    core = read_integer(chars, digits_start, i, digits, use);
  }
  if (added) append(out.syllables, words("plus"));
  if (negative) append(out.syllables, sign_words(!after.empty() || char_at(chars, i) == "度"));
  append(out.syllables, before);
  if (sign == "%" && digits == "100" && core.size() == 2) say_hundred_percent(core);
  append(out.syllables, core);
  append(out.syllables, after);
  if (currency != nullptr) append(out.syllables, words(currency));
  out.length = i - at;
  return true;
}

}  // namespace zh
}  // namespace pre
}  // namespace pev

// Any bytes through every number, time, fraction, range, date, unit and
// letter reader: no crash, no exception, no hang.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "pev/readers/dates.h"
#include "pev/readers/letters.h"
#include "pev/readers/numbers.h"
#include "pev/readers/units.h"

// Runs one input through the readers one after another. Nothing is compared with an expected
// reading; a fault shows itself only by stopping the run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The length is passed explicitly, so zero bytes inside the input stay part of the text.
  const std::string text(reinterpret_cast<const char*>(data), size);
  namespace en = pev::pre::en_num;
  namespace unit = pev::pre::en_unit;
  // Adding up the result sizes puts every result to use. The sum is unsigned, so wrapping would be
  // well defined.
  size_t total = 0;
  for (const auto& r : en::number_to_string(text)) total += r.size();
  for (const auto& r : en::time_word(text)) total += r.size();
  for (const auto& r : en::fraction_to_word(text)) total += r.size();
  for (const auto& r : en::range_readings(text)) total += r.size();
  total += en::decimal_word(text).size();
  total += en::number_to_word(text).size();
  total += en::convert_comma_number(text).size();
  total += en::is_fraction(text) + en::is_month(text) + en::is_month_day(text) + en::is_ordinal_number(text);
  // The sign is moved first because the unit reader expects it behind the amount.
  const std::string moved = unit::reverse_legal_currency_symbols(text);
  const std::string previous = text.substr(0, size / 2);
  for (const auto& r : unit::reverse_white_list(moved, &previous)) total += r.size();
  for (const auto& r : pev::pre::en_date::date_readings(text)) total += r.size();
  for (const auto& r : unit::plural_number_readings(text)) total += r.size();
  total +=
      unit::written_as_unit(text) + pev::pre::en_text::is_letter(text) + pev::pre::en_text::is_word_character(text);
  total += pev::pre::en_text::fold_letters(text).size();
  total += static_cast<size_t>(en::roman_value(text));
  // The text's words as a reading, and the readings of the text as number.
  std::vector<std::string> reading;
  // Each round moves past the blank it found, so the loop must end; at the last word it becomes
  // size + 1.
  for (size_t at = 0; at <= size;) {
    const size_t blank = text.find(' ', at);
    const size_t end = blank == std::string::npos ? size : blank;
    if (end > at) reading.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  for (const auto& v : en::spoken_variants(reading)) total += v.size();
  if (size >= 4) {
    uint32_t bits = 0;
    // Unsigned arithmetic avoids signed overflow, and the copied bits also reach negative values.
    for (int i = 0; i < 4; ++i) bits = bits * 256u + data[i];
    int n = 0;
    std::memcpy(&n, &bits, sizeof n);
    total += en::number_to_word(n).size() + en::out(n, (data[0] & 1) != 0).size();
  }
  // Keeps the sum in use while giving, for any realistic total, the 0 libFuzzer expects.
  return total == static_cast<size_t>(-1);
}

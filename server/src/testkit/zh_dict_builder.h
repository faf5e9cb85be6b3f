// Converts public character and phrase pinyin data (readings written with
// tone marks) into the Mandarin annotation dictionaries of a model folder:
// the single-character dictionary (characters with one reading), the
// polyphone dictionary (characters with several; it also serves as the
// polyphone list) and the word dictionary (phrases, syllables joined by "-").
// Readings are written with a tone digit, the neutral tone as 5.
#pragma once

#include <cstddef>
#include <string>

namespace pev {
namespace zh_dict {

// "hǎo" -> "hao3", "lǜ" -> "lv4", "nǚ" -> "nv3", "ń" -> "n2", "de" -> "de5".
// Empty when the syllable holds anything but lower-case letters, tone-marked
// vowels, "ü" and combining tone marks, or more than one tone.
std::string to_tone_digits(const std::string& marked);

struct Report {
  size_t characters = 0;  // character lines read
  size_t singles = 0;     // characters written with one reading
  size_t polyphones = 0;  // characters written with several readings
  size_t phrases = 0;     // phrase lines read
  size_t words = 0;       // phrases written
  size_t skipped = 0;     // lines or readings that could not be converted
};

// Reads `characters` (lines "character TAB reading,reading,...") and
// `phrases` (lines "phrase TAB syllable syllable ...", one syllable per
// character) and writes the three dictionaries into `out_dir` under the test
// kit's file names. 0, or -10000 with `error` when a file cannot be read or
// written.
int convert(const std::string& characters, const std::string& phrases, const std::string& out_dir, Report& report,
            std::string& error);

}  // namespace zh_dict
}  // namespace pev

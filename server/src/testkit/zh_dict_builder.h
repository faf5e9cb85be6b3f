// Converts public pinyin data into the Mandarin annotation dictionaries of a
// model folder: the single-character dictionary (characters with one
// reading), the polyphone dictionary (characters with several, the most
// common first; it also serves as the polyphone list) and the word
// dictionary (syllables joined by "-"). Readings are written with a tone
// digit, the neutral tone as 5.
//
// Sources: a character list (readings with tone marks, most common first), a
// phrase list (tone marks; its readings win), and optionally a word list in
// the CEDICT form (readings with tone digits, neutral tone 5, definitions),
// which gives the everyday words with their neutral tones.
#pragma once

#include <cstddef>
#include <string>

namespace pev {
namespace zh_dict {

// "hǎo" -> "hao3", "lǜ" -> "lv4", "nǚ" -> "nv3", "ń" -> "n2", "de" -> "de5".
// Empty when the syllable holds anything but lower-case letters, tone-marked
// vowels, "ü" and combining tone marks, or more than one tone.
std::string to_tone_digits(const std::string& marked);

// A CEDICT syllable: "men5" -> "men5", "lu:4" -> "lv4", "Zhong1" ->
// "zhong1"; empty when it is no pinyin syllable with a tone digit ("A", ",").
std::string cedict_syllable(const std::string& syllable);

struct Report {
  size_t characters = 0;  // character lines read
  size_t singles = 0;     // characters written with one reading
  size_t polyphones = 0;  // characters written with several readings
  size_t phrases = 0;     // phrase lines read
  size_t cedict = 0;      // word-list lines read
  size_t words = 0;       // words written
  size_t skipped = 0;     // lines or readings that could not be converted
};

struct Sources {
  std::string characters;  // lines "character TAB reading,reading,..." (tone marks)
  std::string phrases;     // lines "phrase TAB syllable syllable ..." (tone marks)
  std::string cedict;      // lines "word TAB syl1 syl2 ... TAB definitions [TAB traditional]"; optional
};

// Reads the sources and writes the three dictionaries into `out_dir` under
// the test kit's file names. Every Han character is kept (〇 and the
// characters of the supplementary planes too).
//  - A character's readings keep the character list's order, except that a
//    neutral reading the word list calls a particle or a marker (得 de,
//    地 de, 过 guo) comes first: alone, such a character is mostly that.
//  - Words: the word list's words of two or more Han characters with one
//    syllable each (an erhua "r5" joins the syllable before it), then the
//    phrase list's, which replace them. Of a word's several readings the
//    one in lower case (no proper name) that agrees most with its
//    characters' first readings is kept; the earlier on a tie.
//  - A word the word list also gives in traditional characters is written
//    in those too, with the reading kept for its simplified form.
// 0, or -10000 with `error` when a file cannot be read or written.
int convert(const Sources& sources, const std::string& out_dir, Report& report, std::string& error);

// The character and phrase lists alone.
int convert(const std::string& characters, const std::string& phrases, const std::string& out_dir, Report& report,
            std::string& error);

}  // namespace zh_dict
}  // namespace pev

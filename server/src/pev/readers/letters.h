// Letters of alphabetic scripts beyond ASCII in English reference texts:
// "café", "naïve", "Zürich". A letter with an accent belongs to its word; the
// pronunciation dictionary and the sub-word units spell words without
// accents, so words are looked up with their accents folded away.
#pragma once

#include <string>

namespace pev {
namespace pre {
namespace en_text {

// One UTF-8 character that is a letter of the Latin (with its accented and
// extended letters), IPA, Greek or Cyrillic alphabets, a combining accent
// that belongs to the letter before it, or a letter (with its vowel signs
// and marks) of another script: Armenian, Hebrew, Arabic, Syriac, Thaana,
// the Indic scripts, Thai, Lao, Tibetan, Myanmar, Georgian, Hangul,
// Ethiopic, Khmer, kana and Bopomofo. ASCII letters are not covered here;
// signs and the scripts' own punctuation (the Arabic comma, the Devanagari
// danda) are no letters.
bool is_letter(const std::string& ch);

// A letter, or a CJK ideograph: a character of a written word.
bool is_word_character(const std::string& ch);

// The text with every accented Latin letter replaced by its base letters
// ("É" -> "E", "ß" -> "ss", "æ" -> "ae") and combining accents removed.
// Every other character, and text that is not valid UTF-8, is kept as it is.
std::string fold_letters(const std::string& text);

}  // namespace en_text
}  // namespace pre
}  // namespace pev

#include "pev/readers/letters.h"

#include <cstdint>

namespace pev {
namespace pre {
namespace en_text {
namespace {

// Decodes the UTF-8 character at `pos`; `len` gets its byte count. False
// for a malformed sequence (then `len` is 1).
bool decode(const std::string& s, size_t pos, uint32_t& cp, size_t& len) {
  const unsigned char b0 = static_cast<unsigned char>(s[pos]);
  len = 1;
  if (b0 < 0x80) {
    cp = b0;
    return true;
  }
  size_t need = 0;
  if ((b0 & 0xE0) == 0xC0) {
    need = 1;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    need = 2;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    need = 3;
    cp = b0 & 0x07;
  } else {
    return false;
  }
  if (pos + need >= s.size()) return false;
  for (size_t k = 1; k <= need; ++k) {
    const unsigned char b = static_cast<unsigned char>(s[pos + k]);
    if ((b & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (b & 0x3F);
  }
  len = need + 1;
  return true;
}

bool is_combining(uint32_t cp) { return cp >= 0x0300 && cp <= 0x036F; }

struct CodeRange {
  uint32_t first;
  uint32_t last;
};

bool in_ranges(uint32_t cp, const CodeRange* ranges, size_t count) {
  for (size_t k = 0; k < count; ++k) {
    if (cp >= ranges[k].first && cp <= ranges[k].last) return true;
  }
  return false;
}

// Letters, with the vowel signs and marks written on them, of the other
// alphabets, abjads, abugidas and syllabaries a learner's text may quote.
const CodeRange kOtherLetters[] = {
    {0x0500, 0x052F},  // Cyrillic Supplement
    {0x0531, 0x0556},  // Armenian
    {0x0561, 0x0587},  //
    {0x0591, 0x05BD},  // Hebrew points
    {0x05BF, 0x05BF},  //
    {0x05C1, 0x05C2},  //
    {0x05C4, 0x05C5},  //
    {0x05C7, 0x05C7},  //
    {0x05D0, 0x05F2},  // Hebrew letters
    {0x0610, 0x061A},  // Arabic marks
    {0x0620, 0x0669},  // Arabic letters, marks and digits
    {0x066E, 0x06D3},  //
    {0x06D5, 0x06FF},  //
    {0x0710, 0x074F},  // Syriac
    {0x0750, 0x07B1},  // Arabic Supplement, Thaana
    {0x08A0, 0x08FF},  // Arabic Extended-A
    {0x0900, 0x0963},  // Devanagari (without its dandas)
    {0x0966, 0x0DF3},  // Devanagari digits to Sinhala
    {0x0E01, 0x0E3A},  // Thai
    {0x0E40, 0x0E4E},  //
    {0x0E50, 0x0E59},  //
    {0x0E81, 0x0EDF},  // Lao
    {0x0F40, 0x0FBC},  // Tibetan letters and marks
    {0x1000, 0x1049},  // Myanmar
    {0x1050, 0x109F},  //
    {0x10A0, 0x10FA},  // Georgian
    {0x10FC, 0x10FF},  //
    {0x1100, 0x11FF},  // Hangul Jamo
    {0x1200, 0x1360},  // Ethiopic
    {0x1369, 0x137C},  //
    {0x1780, 0x17D3},  // Khmer
    {0x1F00, 0x1FFF},  // Greek Extended
    {0x3041, 0x3096},  // Hiragana
    {0x3099, 0x309F},  //
    {0x30A1, 0x30FA},  // Katakana (without its middle dot)
    {0x30FC, 0x30FF},  //
    {0x3105, 0x312F},  // Bopomofo
    {0x3131, 0x318E},  // Hangul Compatibility Jamo
    {0xAC00, 0xD7A3},  // Hangul syllables
};

// CJK ideographs: no letters, but the characters a word of those scripts
// is written in.
const CodeRange kIdeographs[] = {
    {0x3400, 0x4DBF},    // Extension A
    {0x4E00, 0x9FFF},    // Unified Ideographs
    {0xF900, 0xFAFF},    // Compatibility Ideographs
    {0x20000, 0x2FA1F},  // Extensions B and after, Compatibility Supplement
};

bool is_other_script_letter(uint32_t cp) {
  return cp >= 0x0500 && in_ranges(cp, kOtherLetters, sizeof(kOtherLetters) / sizeof(kOtherLetters[0]));
}

bool is_letter_code(uint32_t cp) {
  if (cp >= 0x00C0 && cp <= 0x024F) return cp != 0x00D7 && cp != 0x00F7;  // Latin-1 letters, Latin Extended-A/B
  if (cp >= 0x0250 && cp <= 0x02AF) return true;                          // IPA letters
  if (is_combining(cp)) return true;
  if (cp >= 0x0370 && cp <= 0x03FF) {  // Greek, without its punctuation and signs
    return cp != 0x0374 && cp != 0x0375 && cp != 0x037E && cp != 0x0384 && cp != 0x0385 && cp != 0x0387;
  }
  if (cp >= 0x0400 && cp <= 0x0481) return true;  // Cyrillic letters
  if (cp >= 0x048A && cp <= 0x04FF) return true;
  if (cp >= 0x1E00 && cp <= 0x1EFF) return true;  // Latin Extended Additional (Vietnamese and others)
  return is_other_script_letter(cp);
}

// Base letters of U+00C0 .. U+00FF (empty: no letter).
const char* const kLatin1[64] = {"A", "A", "A", "A", "A", "A", "AE", "C", "E", "E", "E", "E", "I", "I", "I",  "I",
                                 "D", "N", "O", "O", "O", "O", "O",  "",  "O", "U", "U", "U", "U", "Y", "TH", "ss",
                                 "a", "a", "a", "a", "a", "a", "ae", "c", "e", "e", "e", "e", "i", "i", "i",  "i",
                                 "d", "n", "o", "o", "o", "o", "o",  "",  "o", "u", "u", "u", "u", "y", "th", "y"};

// Lower-case base letter of U+0100 .. U+017F; '?' marks the two ligatures.
const char kLatinExtA[] =
    "aaaaaa"        // 0100
    "cccccccc"      // 0106
    "dddd"          // 010E
    "eeeeeeeeee"    // 0112
    "gggggggg"      // 011C
    "hhhh"          // 0124
    "iiiiiiiiii"    // 0128
    "??"            // 0132 ij
    "jj"            // 0134
    "kkk"           // 0136
    "llllllllll"    // 0139
    "nnnnnnnnn"     // 0143
    "oooooo"        // 014C
    "??"            // 0152 oe
    "rrrrrr"        // 0154
    "ssssssss"      // 015A
    "tttttt"        // 0162
    "uuuuuuuuuuuu"  // 0168
    "ww"            // 0174
    "yyy"           // 0176
    "zzzzzz"        // 0179
    "s";            // 017F

static_assert(sizeof(kLatinExtA) == 129, "one base letter per code point of U+0100..U+017F");

// Whether a code point of U+0100 .. U+017F is a capital letter.
bool is_upper_ext_a(uint32_t cp) {
  if (cp == 0x0138 || cp == 0x0149 || cp == 0x017F) return false;
  if ((cp >= 0x0139 && cp <= 0x0148) || (cp >= 0x0179 && cp <= 0x017E)) return cp % 2 == 1;
  if (cp == 0x0178) return true;
  return cp % 2 == 0;
}

// Base letters of one code point; false when it has none (not a foldable
// letter).
bool fold_code(uint32_t cp, std::string& out) {
  if (cp >= 0x00C0 && cp <= 0x00FF) {
    const char* base = kLatin1[cp - 0x00C0];
    if (*base == '\0') return false;
    out += base;
    return true;
  }
  if (cp >= 0x0100 && cp <= 0x017F) {
    const char c = kLatinExtA[cp - 0x0100];
    const bool upper = is_upper_ext_a(cp);
    std::string base = c != '?' ? std::string(1, c) : (cp < 0x0140 ? "ij" : "oe");
    if (upper) {
      for (char& b : base) b = static_cast<char>(b - 'a' + 'A');
    }
    out += base;
    return true;
  }
  if (is_combining(cp)) return true;  // the accent goes, its letter stays
  return false;
}

}  // namespace

bool is_letter(const std::string& ch) {
  if (ch.empty()) return false;
  uint32_t cp = 0;
  size_t len = 0;
  return decode(ch, 0, cp, len) && len == ch.size() && is_letter_code(cp);
}

bool is_word_character(const std::string& ch) {
  if (is_letter(ch)) return true;
  uint32_t cp = 0;
  size_t len = 0;
  return !ch.empty() && decode(ch, 0, cp, len) && len == ch.size() &&
         in_ranges(cp, kIdeographs, sizeof(kIdeographs) / sizeof(kIdeographs[0]));
}

std::string fold_letters(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    uint32_t cp = 0;
    size_t len = 1;
    if (!decode(text, pos, cp, len) || !fold_code(cp, out)) out.append(text, pos, len);
    pos += len;
  }
  return out;
}

}  // namespace en_text
}  // namespace pre
}  // namespace pev

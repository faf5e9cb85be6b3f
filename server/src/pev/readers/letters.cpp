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

bool is_letter_code(uint32_t cp) {
  if (cp >= 0x00C0 && cp <= 0x024F) return cp != 0x00D7 && cp != 0x00F7;  // Latin-1 letters, Latin Extended-A/B
  if (cp >= 0x0250 && cp <= 0x02AF) return true;                          // IPA letters
  if (is_combining(cp)) return true;
  if (cp >= 0x0370 && cp <= 0x03FF) {  // Greek, without its punctuation and signs
    return cp != 0x0374 && cp != 0x0375 && cp != 0x037E && cp != 0x0384 && cp != 0x0385 && cp != 0x0387;
  }
  if (cp >= 0x0400 && cp <= 0x0481) return true;  // Cyrillic letters
  if (cp >= 0x048A && cp <= 0x04FF) return true;
  return cp >= 0x1E00 && cp <= 0x1EFF;  // Latin Extended Additional (Vietnamese and others)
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

/*
 * Text, byte and JSON helpers built around one UTF-8 path: split_utf8 validates and cuts a text
 * into characters, utf8_to_unicode turns one character into a number, and the predicates at the
 * end test those numbers. The case conversions ask is_en first, so they rest on the same path. The
 * functions share no mutable state and need no call order. Several clear their output before
 * reading the input, so the two must not be the same object.
 */
#include "tools/common/common.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>

#include <utf8.h>

#include "tools/common/json_bounds.h"
#include "tools/common/log.h"

namespace vorozeruduv {
namespace common {

namespace {

bool is_trim_byte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool is_ascii_letter(int cp) { return (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z'); }

// True when no byte is an ASCII letter of the other case, i.e. every letter
// already has the wanted case.
bool letters_in_case(const std::string& text, bool upper) {
  for (unsigned char c : text) {
    if (upper ? (c >= 'a' && c <= 'z') : (c >= 'A' && c <= 'Z')) return false;
  }
  return true;
}

// The case conversions leave a text alone when it is empty or a word of
// letters that all have the wanted case already.
bool keeps_case(const std::string& text, bool upper) {
  // Text that mixes letters with digits or punctuation fails is_en and so goes through conversion,
  // which reports 1 even if no byte changes: "a1" to lower case returns 1, "a" returns 0.
  return text.empty() || (is_en(text) && letters_in_case(text, upper));
}

// Applies a byte-wise case mapping unless keeps_case holds. Returns 0 when
// left alone, else 1.
int convert_case(std::string& text, bool upper) {
  if (keeps_case(text, upper)) return 0;
  for (char& c : text) {
    // The cast matters: std::toupper and std::tolower are undefined for negative values, which
    // bytes above 0x7F become where char is signed.
    const unsigned char u = static_cast<unsigned char>(c);
    c = static_cast<char>(upper ? std::toupper(u) : std::tolower(u));
  }
  return 1;
}

// Decodes every character and stops at the first failing the predicate.
template <typename Pred>
bool all_code_points(const std::string& text, Pred pred) {
  Utf8Spliter spliter;
  std::vector<std::string> chars;
  // The status is ignored because a failed split leaves chars empty, and the loop then accepts the
  // text under whatever predicate is given.
  spliter.split_char(text, chars, "", 0);
  for (const std::string& ch : chars) {
    int cp = 0;
    utf8_to_unicode(ch, cp);
    if (!pred(cp)) return false;
  }
  return true;
}

}  // namespace

// Read from a monotonic clock with an arbitrary origin: subtract two readings to get a duration,
// but don't treat one as a time of day.
double now_ms() {
  using clock = std::chrono::steady_clock;
  return std::chrono::duration<double, std::milli>(clock::now().time_since_epoch()).count();
}

// Empty pieces are kept unless skip_empty is set: "a,,b" at "," gives "a", "", "b", or "a", "b"
// with it. Empty text likewise gives one empty piece or none.
int split(const std::string& text, std::vector<std::string>& out, const std::string& delimiter, const bool skip_empty) {
  out.clear();
  // An empty delimiter matches at every position without advancing start, so the loop below would
  // never end; the text is returned as one piece instead.
  if (delimiter.empty()) {
    if (!(skip_empty && text.empty())) out.push_back(text);
    return 0;
  }
  size_t start = 0;
  while (true) {
    const size_t pos = text.find(delimiter, start);
    const size_t end = (pos == std::string::npos) ? text.size() : pos;
    if (!(skip_empty && end == start)) out.emplace_back(text, start, end - start);
    if (pos == std::string::npos) break;
    start = pos + delimiter.size();
  }
  return 0;
}

void trim(std::string& text) {
  size_t end = text.size();
  while (end > 0 && is_trim_byte(text[end - 1])) --end;
  text.erase(end);
  size_t begin = 0;
  while (begin < text.size() && is_trim_byte(text[begin])) ++begin;
  text.erase(0, begin);
}

std::string trim(const std::string& text) {
  std::string copy = text;
  trim(copy);
  return copy;
}

// Everything but these four exact spellings counts as true, including empty text, "no" and " 0".
bool to_bool(const std::string& text) {
  return !(text == "0" || text == "false" || text == "False" || text == "FALSE");
}

std::string replace_str(const std::string& text, const std::string& from, const std::string& to) {
  std::string result = text;
  if (from.empty()) return result;
  size_t pos = 0;
  while ((pos = result.find(from, pos)) != std::string::npos) {
    result.replace(pos, from.size(), to);
    // Stepping over the inserted text keeps it from being searched again, so replacing "a" by "aa"
    // ends.
    pos += to.size();
  }
  return result;
}

std::string merge_vec(const std::vector<std::string>& items, const std::string& separator, const std::string& prefix,
                      const std::string& suffix) {
  std::string result = prefix;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) result += separator;
    result += items[i];
  }
  result += suffix;
  return result;
}

template <typename T>
std::string merge_vvec(const std::vector<std::vector<T>>& groups, const std::string& separator,
                       const std::string& prefix, const std::string& suffix) {
  std::vector<std::string> rendered;
  rendered.reserve(groups.size());
  // Groups {a, b} and {c} with separator "," come out as [a'b],[c] between prefix and suffix.
  for (const auto& group : groups) rendered.push_back(merge_vec(group, "'", "[", "]"));
  return merge_vec(rendered, separator, prefix, suffix);
}

// The template body is visible only here, so another element type needs its own instantiation line
// to link.
template std::string merge_vvec<std::string>(const std::vector<std::vector<std::string>>&, const std::string&,
                                             const std::string&, const std::string&);

// Low byte first whatever the host's byte order: -2 is 0xFFFE and is written as FE FF.
int short_to_uchar(const std::vector<int16_t>& samples, std::vector<uint8_t>& out) {
  out.resize(samples.size() * 2);
  for (size_t i = 0; i < samples.size(); ++i) {
    const uint16_t v = static_cast<uint16_t>(samples[i]);
    out[2 * i] = static_cast<uint8_t>(v & 0xFF);
    out[2 * i + 1] = static_cast<uint8_t>(v >> 8);
  }
  return 0;
}

int uchar_to_short(const std::vector<uint8_t>& bytes, std::vector<int16_t>& out) {
  // An odd last byte has no partner and is dropped.
  const size_t n = bytes.size() / 2;
  out.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const uint16_t v = static_cast<uint16_t>(bytes[2 * i] | (static_cast<uint16_t>(bytes[2 * i + 1]) << 8));
    out[i] = static_cast<int16_t>(v);
  }
  return 0;
}

json cgostr_to_json(const char* text) {
  if (text == nullptr) return json::parse(std::string());  // throws parse_error
  const size_t len = std::strlen(text);
  size_t skip = 0;
  // A leading UTF-8 byte order mark is stepped over, so parsing starts at the JSON itself.
  if (len >= 3 && static_cast<unsigned char>(text[0]) == 0xEF && static_cast<unsigned char>(text[1]) == 0xBB &&
      static_cast<unsigned char>(text[2]) == 0xBF) {
    skip = 3;
  }
  return parse_bounded<json>(text + skip, text + len);
}

int Utf8Spliter::split_utf8(std::string text, std::vector<std::string>& out) {
  const size_t nul = text.find('\0');
  if (nul != std::string::npos) text.erase(nul);
  // Validation comes before out is cleared, so a failure leaves the caller's vector as it was; it
  // also means utf8::next below meets no malformed sequence to throw on.
  if (utf8::find_invalid(text.begin(), text.end()) != text.end()) {
    warn("Invalid UTF-8 encoding detected");
    return pev::kErrBadInput;
  }
  out.clear();
  auto it = text.begin();
  while (it != text.end()) {
    auto start = it;
    utf8::next(it, text.end());
    out.emplace_back(start, it);
  }
  return 0;
}

// The delimiter is compared with one whole character, so a longer one never matches. Runs of
// delimiters produce no empty groups. The expected count is checked only when a delimiter is given
// and the text is not empty; on a mismatch out still holds the groups found.
int Utf8Spliter::split_char(const std::string& text, std::vector<std::string>& out, const std::string& delimiter,
                            size_t expected) {
  out.clear();
  if (text.empty()) return 0;
  std::vector<std::string> chars;
  if (split_utf8(text, chars) != 0) return pev::kErrBadInput;
  if (delimiter.empty()) {
    out = std::move(chars);
    return 0;
  }
  std::string group;
  for (const std::string& ch : chars) {
    if (ch == delimiter) {
      if (!group.empty()) out.push_back(group);
      group.clear();
    } else {
      group += ch;
    }
  }
  if (!group.empty()) out.push_back(group);
  if (expected != 0 && out.size() != expected) return pev::kErrTooLong;
  return 0;
}

int Utf8Spliter::c_replace(const std::string& text, std::string& out, const std::string& target,
                           const std::string& replacement) {
  out.clear();
  std::vector<std::string> chars;
  // Invalid UTF-8 gives an empty out and still returns 0, so the status doesn't reveal it.
  if (split_utf8(text, chars) != 0) return 0;
  for (const std::string& ch : chars) out += (ch == target) ? replacement : ch;
  return 0;
}

// Decodes only the first character and doesn't validate it. The lead byte sets the length and top
// bits, then each further byte adds six: C3 A9 gives 3, then 3 * 64 + 0x29 = 0xE9. A stray
// continuation byte is returned as its own value.
int utf8_to_unicode(const std::string& character, int& code_point) {
  code_point = 0;
  if (character.empty()) return 0;
  const unsigned char b0 = static_cast<unsigned char>(character[0]);
  size_t count;
  uint32_t value;
  if (b0 < 0xC0) {
    code_point = b0;
    return 0;
  } else if (b0 < 0xE0) {
    count = 2;
    value = b0 & 0x1F;
  } else if (b0 < 0xF0) {
    count = 3;
    value = b0 & 0x0F;
  } else if (b0 < 0xF8) {
    count = 4;
    value = b0 & 0x07;
  } else if (b0 < 0xFC) {
    count = 5;
    value = b0 & 0x03;
  } else {
    count = 6;
    value = b0 & 0x01;
  }
  // Bytes missing from a cut character contribute zero payload bits.
  for (size_t i = 1; i < count; ++i) {
    const uint32_t payload = i < character.size() ? (static_cast<unsigned char>(character[i]) & 0x3Fu) : 0u;
    value = (value << 6) | payload;
  }
  code_point = static_cast<int>(value);
  return 0;
}

bool is_chinese(const std::string& text) {
  // The range leaves out CJK punctuation such as U+3002 and the ideographs beyond U+FFFF, so a
  // text containing either fails.
  return all_code_points(text, [](int cp) { return cp >= 0x3400 && cp <= 0x9FFF; });
}

bool is_en(const std::string& text) { return all_code_points(text, is_ascii_letter); }

int to_half_width(int code_point) {
  // Full-width forms keep ASCII order, so one offset serves: 0xFF21 becomes 0x20 + 0x21 = 0x41,
  // "A".
  if (code_point >= 0xFF01 && code_point <= 0xFF5E) return code_point - 0xFF01 + 0x21;
  if (code_point == 0x3000) return ' ';
  return code_point;
}

std::string to_half_width(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    // Every full-width form is three bytes: EF BC 81..EF BD 9E, E3 80 80.
    const unsigned char b0 = static_cast<unsigned char>(text[i]);
    if ((b0 == 0xEF || b0 == 0xE3) && i + 2 < text.size()) {
      int code_point = 0;
      utf8_to_unicode(text.substr(i, 3), code_point);
      const unsigned char b1 = static_cast<unsigned char>(text[i + 1]);
      const unsigned char b2 = static_cast<unsigned char>(text[i + 2]);
      // utf8_to_unicode masks trailing bytes without checking them, so EF 3C 81 would decode to
      // 0xFF01 and swallow the "<". Requiring real continuation bytes prevents that.
      const bool whole = (b1 & 0xC0) == 0x80 && (b2 & 0xC0) == 0x80;
      const int folded = whole ? to_half_width(code_point) : code_point;
      if (whole && folded != code_point) {
        // Folded values lie in 0x20..0x7E, so one char holds them.
        out += static_cast<char>(folded);
        i += 3;
        continue;
      }
    }
    // Other characters are copied byte by byte, which also passes malformed input through
    // unchanged.
    out += text[i++];
  }
  return out;
}

// An all-letter word in upper case; like the other predicates, true for a
// text without characters (empty or not valid UTF-8).
bool is_en_upper(const std::string& text) {
  return all_code_points(text, [](int cp) { return cp >= 'A' && cp <= 'Z'; });
}

bool is_number(const std::string& text) {
  std::istringstream in(text);
  double value = 0.0;
  if (!(in >> value)) return false;
  in >> std::ws;
  // Only the end of input is tested, since skipping blanks there can set the fail bit. "12 "
  // passes, "12a" does not.
  return in.eof();
}

int en_to_upper(std::string& text) { return convert_case(text, true); }

int en_to_lower(std::string& text) { return convert_case(text, false); }

// Never resizes out: only as many characters as it already holds are written. On 0 out is
// untouched, and the caller uses in.
int en_to_lower(const std::string& in, std::string& out) {
  if (keeps_case(in, false)) return 0;
  const size_t n = std::min(in.size(), out.size());
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(in[i])));
  return 1;
}

}  // namespace common
}  // namespace vorozeruduv

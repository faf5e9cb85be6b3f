// Text, PCM and JSON helpers shared by every engine subsystem.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/common/status.h"

namespace vorozeruduv {
namespace common {

// The engine's JSON value type: objects keep their insertion order.
using json = nlohmann::ordered_json;

// Milliseconds from a monotonic clock; only differences are meaningful.
double now_ms();

// Splits at every occurrence of the whole delimiter string.
int split(const std::string& text, std::vector<std::string>& out, const std::string& delimiter,
          const bool skip_empty = true);

// Removes blanks, tabs, CR and LF at both ends.
void trim(std::string& text);
std::string trim(const std::string& text);

// False only for "0", "false", "False" and "FALSE".
bool to_bool(const std::string& text);

std::string replace_str(const std::string& text, const std::string& from, const std::string& to);

std::string merge_vec(const std::vector<std::string>& items, const std::string& separator,
                      const std::string& prefix = "", const std::string& suffix = "");

template <typename T>
std::string merge_vvec(const std::vector<std::vector<T>>& groups, const std::string& separator,
                       const std::string& prefix = "", const std::string& suffix = "");
extern template std::string merge_vvec<std::string>(const std::vector<std::vector<std::string>>&, const std::string&,
                                                    const std::string&, const std::string&);

// 16-bit PCM <-> little-endian bytes.
int short_to_uchar(const std::vector<int16_t>& samples, std::vector<uint8_t>& out);
int uchar_to_short(const std::vector<uint8_t>& bytes, std::vector<int16_t>& out);

// Parses request text (a leading UTF-8 byte-order mark is skipped). Throws
// nlohmann::json::parse_error on malformed text (a null pointer is
// malformed), and JsonRefused (json_bounds.h) on text nested deeper than
// kMaxJsonDepth or holding a NUL byte in a string.
json cgostr_to_json(const char* text);

class Utf8Spliter {
 public:
  // One string per UTF-8 character; kErrBadInput (out untouched, the toolkit's
  // logger told) on invalid text.
  int split_utf8(std::string text, std::vector<std::string>& out);
  // Groups of characters between whole-character delimiters; kErrTooLong when
  // `expected` is non-zero and the group count differs.
  int split_char(const std::string& text, std::vector<std::string>& out, const std::string& delimiter,
                 size_t expected = 0);
  int c_replace(const std::string& text, std::string& out, const std::string& target, const std::string& replacement);
};

// Decodes the first character of `character` (no validation).
int utf8_to_unicode(const std::string& character, int& code_point);

bool is_chinese(const std::string& text);
bool is_en(const std::string& text);
bool is_en_upper(const std::string& text);
bool is_number(const std::string& text);

// Full-width forms as typed by a Chinese input method in full-width mode:
// U+FF01..U+FF5E become the ASCII characters U+0021..U+007E they stand for,
// and the ideographic space U+3000 becomes a blank. Any other code point is
// returned as it is.
int to_half_width(int code_point);
// The text with every full-width form replaced (one character for one, so
// character positions stay); bytes that are not valid UTF-8 are kept as
// they are.
std::string to_half_width(const std::string& text);

int en_to_upper(std::string& text);
int en_to_lower(std::string& text);
int en_to_lower(const std::string& in, std::string& out);

}  // namespace common
}  // namespace vorozeruduv

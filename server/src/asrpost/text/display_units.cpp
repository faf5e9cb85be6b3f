#include "asrpost/text/display_units.h"

#include <utf8.h>

#include "tools/common/log.h"
#include "tools/common/status.h"

namespace {

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Byte length of the UTF-8 sequence that starts with `lead` (the text is
// validated before, so the lead byte decides).
size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xE) return 3;
  return 4;
}

}  // namespace

int Utf8Spliter::split(const std::string& text, std::vector<std::string>& pieces) const {
  pieces.clear();
  return split_utf8(text, pieces);
}

int Utf8Spliter::split_utf8(std::string text, std::vector<std::string>& pieces) const {
  if (utf8::find_invalid(text.begin(), text.end()) != text.end()) {
    vorozeruduv::common::warn("Invalid UTF-8 encoding detected");
    return pev::kErrFailed;
  }
  pieces.clear();
  size_t end = text.find('\0');
  if (end == std::string::npos) end = text.size();
  size_t pos = 0;
  while (pos < end) {
    size_t next;
    if (is_ascii_letter(text[pos])) {
      // A letter run: letters and apostrophes, plus one following space.
      next = pos + 1;
      while (next < end && (is_ascii_letter(text[next]) || text[next] == '\'')) ++next;
      if (next < end && text[next] == ' ') ++next;
    } else {
      next = pos + sequence_length(static_cast<unsigned char>(text[pos]));
    }
    pieces.emplace_back(text, pos, next - pos);
    pos = next;
  }
  return pev::kOk;
}

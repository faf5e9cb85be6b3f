/*
 * Works on audio already in memory: it cuts the header off WAV bytes and converts between bytes
 * and hexadecimal text. Input that cannot be read is handled without exceptions: non-WAV bytes
 * come back as they are, and a bad digit ends the reading of its own pair only. The functions are
 * independent of each other and keep no state.
 */
#include <cstring>

#include "Base/Tool/AudioConvertTool.h"
#include "Platform/Platform.h"

namespace sprevian {

namespace {

void logLine(const char* text) { platformLog(text); }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A piece of one or two digits read as a number; reading stops at the first
// character that is not a hexadecimal digit.
uint8_t pieceValue(const char* p, size_t n) {
  unsigned v = 0;
  for (size_t i = 0; i < n; ++i) {
    const int d = hexValue(p[i]);
    if (d < 0) break;
    // For the pair 1g this yields 1, and for g1 it yields 0.
    v = v * 16 + static_cast<unsigned>(d);
  }
  return static_cast<uint8_t>(v & 0xFF);
}

}  // namespace

std::vector<uint8_t> DealWithAudioTool::wavConvertToPcm(const std::vector<uint8_t>& data) {
  // The length tests come before each comparison, so memcmp does not read past the end of the
  // vector.
  if (data.size() <= 3) {
    logLine("音频长度过小");
    return data;
  }
  if (std::memcmp(data.data(), "RIFF", 4) != 0) return data;
  if (data.size() <= 7) {
    logLine("音频长度过小");
    return data;
  }
  if (data.size() < 12 || std::memcmp(data.data() + 8, "WAVE", 4) != 0) return data;
  // "data" on byte boundaries only (a match across two bytes is no chunk).
  for (size_t i = 0; i + 4 <= data.size(); ++i) {
    if (std::memcmp(data.data() + i, "data", 4) == 0) {
      // Skips the tag and the 4-byte size, which is not consulted: what follows to the end of the
      // input is taken as audio, later chunks included.
      const size_t start = i + 8;
      if (start >= data.size()) return {};
      return std::vector<uint8_t>(data.begin() + static_cast<long>(start), data.end());
    }
  }
  logLine("不包含data");
  return {};
}

std::string DealWithAudioTool::convertDataToHexStr(const std::vector<uint8_t>& data) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (uint8_t b : data) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

std::optional<std::vector<uint8_t>> DealWithAudioTool::convertHexStrToData(const std::string& text) {
  if (text.empty()) return std::nullopt;
  std::vector<uint8_t> out;
  size_t i = 0;
  // With an odd length the first digit stands alone, so that the rest pairs up: abc gives 0A BC.
  if (text.size() % 2 == 1) {
    out.push_back(pieceValue(text.data(), 1));
    i = 1;
  }
  for (; i + 2 <= text.size(); i += 2) out.push_back(pieceValue(text.data() + i, 2));
  return out;
}

std::string DealWithAudioTool::dealWithString(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    out.push_back(text[i]);
    // A space follows each full group of 8, also at the very end: 8 characters become 9.
    if ((i + 1) % 8 == 0) out.push_back(' ');
  }
  return out;
}

}  // namespace sprevian

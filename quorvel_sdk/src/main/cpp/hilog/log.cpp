/*
 * Formats a log call with the C library and writes it to standard error, after cutting the
 * platform's privacy markers, which printf would not understand.
 */
#include "hilog/log.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace {

const char* level_name(LogLevel level) {
  switch (level) {
    case LOG_DEBUG:
      return "D";
    case LOG_INFO:
      return "I";
    case LOG_WARN:
      return "W";
    case LOG_ERROR:
      return "E";
    case LOG_FATAL:
      return "F";
  }
  return "?";
}

// The format without the privacy markers that follow a '%'.
std::string strip_markers(const char* fmt) {
  std::string out(fmt);
  for (const char* marker : {"{public}", "{private}"}) {
    const std::string m(marker);
    // The search resumes where the last marker was cut, so markers in a row all go: "%{public}s"
    // becomes "%s".
    for (size_t at = out.find(m); at != std::string::npos; at = out.find(m, at)) out.erase(at, m.size());
  }
  return out;
}

}  // namespace

extern "C" int OH_LOG_Print(LogType /*type*/, LogLevel level, unsigned int domain, const char* tag, const char* fmt,
                            ...) {
  if (fmt == nullptr) return -1;
  const std::string format = strip_markers(fmt);
  va_list args;
  va_start(args, fmt);
  va_list copy;
  va_copy(copy, args);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  // This first pass only measures. It runs on a copy because formatting uses up a va_list, and the
  // second pass needs the arguments again. A length of 0 or an error leaves the text empty.
  const int n = std::vsnprintf(nullptr, 0, format.c_str(), copy);
  va_end(copy);
  std::vector<char> text(n > 0 ? static_cast<size_t>(n) + 1 : 1, '\0');
  if (n > 0) std::vsnprintf(text.data(), text.size(), format.c_str(), args);
#pragma GCC diagnostic pop
  va_end(args);
  const int written = std::fprintf(stderr, "%s 0x%04X %s %s\n", level_name(level), domain, tag ? tag : "", text.data());
  std::fflush(stderr);
  return written;
}

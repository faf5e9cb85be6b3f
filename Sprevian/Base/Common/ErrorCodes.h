// Kit outcome codes: five-digit code texts with a Chinese and an English
// message, and the small record that carries one between the kit's objects.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace sprevian {

// A code and its message; both unset until assigned.
struct ErrCodes {
  std::optional<std::string> getCode;
  std::optional<std::string> getMsg;
};

namespace code {
constexpr const char kSuccess[] = "00000";
constexpr const char kSuccessMsg[] = "success";
constexpr const char kNotInitialised[] = "10001";
constexpr const char kNotInitialisedMsg[] = "SDK未初始化";
constexpr const char kNotSupported[] = "11111";
}  // namespace code

class ErrorCodes {
 public:
  // Code text -> Chinese message.
  static const std::map<std::string, std::string>& errdic();
  // Code text -> English message (same keys).
  static const std::map<std::string, std::string>& enErrdic();
  // The message of `code` in the table of language `i18n` ("zh": Chinese,
  // anything else English); none for a code outside the tables.
  static std::optional<std::string> message(const std::string& code, const std::string& i18n);
  static std::optional<std::string> zh(const std::string& code) { return message(code, "zh"); }
};

}  // namespace sprevian

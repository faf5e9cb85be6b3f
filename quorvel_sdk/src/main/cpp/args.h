// Checked reading of script arguments. Every method declares its arguments
// (position order, name, kind); all are checked before any engine call, and
// a mistyped or missing one throws a TypeError naming the method, the
// argument's position and name and the expected type. Text that the engine
// would cut or could not take (a NUL character in a string, JSON nested
// deeper than the engine's bound) throws a TypeError naming the problem.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "napi/native_api.h"

namespace quorvel {

enum class ArgKind {
  kUnread,       // position kept, value never read
  kString,       // a string
  kInteger,      // a finite number, truncated toward zero, within 32 bits
  kNumber,       // a finite number
  kBoolean,      // a boolean
  kJsonObject,   // a string holding a JSON object
  kArrayBuffer,  // an ArrayBuffer (its bytes are copied)
};

struct ArgSpec {
  const char* name;
  ArgKind kind;
};

struct ArgValue {
  std::string text;
  double number = 0.0;
  int integer = 0;
  bool flag = false;
  nlohmann::json object;
  std::vector<char> bytes;
};

// The error text of a mistyped argument (position counts from 1).
std::string type_error_message(const char* method, size_t position, const ArgSpec& spec);

// Reads the call's arguments by `specs`. False after throwing a script error
// (nothing else may be called on the environment then but returning).
bool read_args(napi_env env, napi_callback_info info, const char* method, const std::vector<ArgSpec>& specs,
               std::vector<ArgValue>& values);

// Checks a Node-API status; on failure throws "<method>: <what> failed" and
// returns false.
bool check_napi(napi_env env, napi_status status, const char* method, const char* what);

// The text of a string value (UTF-8, NUL characters included); false when
// the value is not a string.
bool string_value(napi_env env, napi_value value, std::string& out);

}  // namespace quorvel

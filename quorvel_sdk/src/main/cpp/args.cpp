/*
 * Copies the arguments of a script call into C++ values, checking each against its declared kind.
 * read_args fetches the values, has read_one fill the entry at the same index and throws at the
 * first one that fails. A failure takes one of two forms: an empty fault text means a wrong type
 * and gets the message of type_error_message, while a filled one names the broken rule. The
 * reading helpers only report failure, so the throwing stays in read_args and check_napi.
 */
#include "args.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "tools/common/json_bounds.h"

namespace quorvel {

namespace {

const char* expected_type(ArgKind kind) {
  switch (kind) {
    case ArgKind::kString:
      return "a string";
    case ArgKind::kInteger:
      return "a finite number within the 32-bit integer range";
    case ArgKind::kNumber:
      return "a finite number";
    case ArgKind::kBoolean:
      return "a boolean";
    case ArgKind::kJsonObject:
      return "a string holding a JSON object";
    case ArgKind::kArrayBuffer:
      return "an ArrayBuffer";
    case ArgKind::kUnread:
      break;
  }
  return "any value";
}

constexpr char kArrayBufferError[] = "Failed to retrieve ArrayBuffer data";

bool read_number(napi_env env, napi_value value, double& out) {
  napi_valuetype type = napi_undefined;
  if (napi_typeof(env, value, &type) != napi_ok || type != napi_number) return false;
  if (napi_get_value_double(env, value, &out) != napi_ok) return false;
  // NaN and the infinities are script numbers too. A NaN let through would pass both range
  // comparisons of kInteger in read_one and reach its cast.
  return std::isfinite(out);
}

bool holds_nul(const std::string& text) { return text.find('\0') != std::string::npos; }

// A JSON object, parsed under the engine's bounds: nesting deeper than the
// engine takes, or a NUL character in a string, is named in `fault`. The
// object becomes a member of a request, one level below its top.
bool read_json_object(const std::string& text, nlohmann::json& out, std::string& fault) {
  using vorozeruduv::common::JsonRefused;
  try {
    out = vorozeruduv::common::parse_bounded<nlohmann::json>(text.begin(), text.end(),
                                                             vorozeruduv::common::kMaxJsonDepth - 1);
  } catch (const nlohmann::json::parse_error&) {
    // Malformed JSON leaves the fault empty, as does valid JSON that is not an object, such as
    // [1], so read_args answers both with the type message.
    return false;
  } catch (const JsonRefused& e) {
    const bool deep = e.reason() == JsonRefused::Reason::kTooDeep;
    fault = deep ? "is nested too deeply" : "holds a NUL character";
    // With the key "a" the text becomes: is nested too deeply at "a", or: holds a NUL character in
    // "a".
    if (!e.key().empty()) fault += (deep ? " at \"" : " in \"") + e.key() + "\"";
    return false;
  }
  return out.is_object();
}

// One argument by its kind; false when the value does not have that kind,
// or (with `fault` naming the problem) breaks a rule of its kind.
bool read_one(napi_env env, napi_value value, ArgKind kind, ArgValue& out, std::string& fault) {
  switch (kind) {
    case ArgKind::kUnread:
      return true;
    case ArgKind::kString:
      if (!string_value(env, value, out.text)) return false;
      // The engine takes text as C strings: a NUL would cut it.
      if (holds_nul(out.text)) fault = "holds a NUL character";
      return fault.empty();
    case ArgKind::kNumber:
      return read_number(env, value, out.number);
    case ArgKind::kInteger: {
      if (!read_number(env, value, out.number)) return false;
      // Cutting the fraction comes before the range test, so 2147483647.9 is taken as 2147483647
      // while 2147483648 is refused. Past the test the cast to int cannot overflow.
      const double t = std::trunc(out.number);
      if (t < std::numeric_limits<int>::min() || t > std::numeric_limits<int>::max()) return false;
      out.integer = static_cast<int>(t);
      return true;
    }
    case ArgKind::kBoolean: {
      napi_valuetype type = napi_undefined;
      if (napi_typeof(env, value, &type) != napi_ok || type != napi_boolean) return false;
      return napi_get_value_bool(env, value, &out.flag) == napi_ok;
    }
    case ArgKind::kJsonObject: {
      if (!string_value(env, value, out.text)) return false;
      // Finds a raw NUL in the text. One written as an escape shows up only in parsing, where
      // read_json_object reports it.
      if (holds_nul(out.text)) {
        fault = "holds a NUL character";
        return false;
      }
      return read_json_object(out.text, out.object, fault);
    }
    case ArgKind::kArrayBuffer: {
      bool is_buffer = false;
      if (napi_is_arraybuffer(env, value, &is_buffer) != napi_ok || !is_buffer) return false;
      void* data = nullptr;
      size_t size = 0;
      if (napi_get_arraybuffer_info(env, value, &data, &size) != napi_ok) return false;
      const char* bytes = static_cast<const char*>(data);
      // A null pointer counts as zero bytes, whatever size came with it. Copying keeps the value
      // independent of what the script does with its buffer later.
      out.bytes.assign(bytes, bytes + (data != nullptr ? size : 0));
      return true;
    }
  }
  return false;
}

}  // namespace

std::string type_error_message(const char* method, size_t position, const ArgSpec& spec) {
  // This kind has one fixed message, without the method, position and name that the others carry.
  if (spec.kind == ArgKind::kArrayBuffer) return kArrayBufferError;
  return std::string(method) + ": argument " + std::to_string(position) + " (" + spec.name + ") must be " +
         expected_type(spec.kind);
}

bool check_napi(napi_env env, napi_status status, const char* method, const char* what) {
  if (status == napi_ok) return true;
  bool pending = false;
  napi_is_exception_pending(env, &pending);
  // An exception that is already pending is kept, so the script sees the first cause and not this
  // more general text.
  if (!pending) napi_throw_error(env, nullptr, (std::string(method) + ": " + what + " failed").c_str());
  return false;
}

bool string_value(napi_env env, napi_value value, std::string& out) {
  napi_valuetype type = napi_undefined;
  if (napi_typeof(env, value, &type) != napi_ok || type != napi_string) return false;
  size_t length = 0;
  // Without a buffer the call gives only the length in bytes, not counting the terminator. The
  // second call needs room for that too: "abc" has length 3 and takes a buffer of 4.
  if (napi_get_value_string_utf8(env, value, nullptr, 0, &length) != napi_ok) return false;
  std::vector<char> bytes(length + 1, '\0');
  size_t copied = 0;
  if (napi_get_value_string_utf8(env, value, bytes.data(), bytes.size(), &copied) != napi_ok) return false;
  // Assigned by length and not as a C string, so that NUL characters survive for holds_nul to
  // find.
  out.assign(bytes.data(), std::min(copied, length));
  return true;
}

bool read_args(napi_env env, napi_callback_info info, const char* method, const std::vector<ArgSpec>& specs,
               std::vector<ArgValue>& values) {
  // Goes in as the room in argv and comes out as the number of arguments the script passed, which
  // may be smaller or larger than the number of specs. Surplus arguments are ignored.
  size_t argc = specs.size();
  std::vector<napi_value> argv(specs.size());
  if (!check_napi(env, napi_get_cb_info(env, info, &argc, argv.empty() ? nullptr : argv.data(), nullptr, nullptr),
                  method, "napi_get_cb_info")) {
    return false;
  }
  values.assign(specs.size(), ArgValue());
  for (size_t i = 0; i < specs.size(); ++i) {
    if (specs[i].kind == ArgKind::kUnread) continue;
    std::string fault;
    // A position the script left out fails before read_one runs, with the fault still empty, so it
    // gets the same message as a mistyped one. Messages count from 1, hence i + 1.
    if (i >= argc || !read_one(env, argv[i], specs[i].kind, values[i], fault)) {
      const std::string message = fault.empty() ? type_error_message(method, i + 1, specs[i])
                                                : std::string(method) + ": argument " + std::to_string(i + 1) + " (" +
                                                      specs[i].name + ") " + fault;
      napi_throw_type_error(env, nullptr, message.c_str());
      return false;
    }
  }
  return true;
}

}  // namespace quorvel

// Bounded parsing of JSON text from outside: nesting depth and NUL bytes are
// checked while the text is parsed, before any code recurses over the value.
// Header-only (it needs nothing but nlohmann-json), so that the script module
// applies the same rule to the text it parses itself.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace vorozeruduv {
namespace common {

// Deepest nesting of arrays and objects below the top-level value: an array
// that is a member of the top-level object is level 1. Copying, comparing
// and writing a JSON value recurse once per level, so that unbounded nesting
// would overflow a small thread stack.
constexpr int kMaxJsonDepth = 64;

// A text refused by parse_bounded.
class JsonRefused : public std::runtime_error {
 public:
  enum class Reason {
    kTooDeep,  // nested deeper than the bound
    kNulByte,  // a key or string value holds a NUL byte, which C-string consumers would cut
  };
  JsonRefused(Reason reason, std::string key)
      : std::runtime_error(reason == Reason::kTooDeep ? "JSON nested too deeply" : "JSON string holds a NUL byte"),
        reason_(reason),
        key_(std::move(key)) {}
  Reason reason() const { return reason_; }
  // The nearest object key enclosing the refused part; empty when the part
  // is not inside any object member.
  const std::string& key() const { return key_; }

 private:
  Reason reason_;
  std::string key_;
};

// Parses [first, last) like Json::parse, but throws JsonRefused at the first
// array or object nested deeper than `max_depth` and at the first key or
// string value holding a NUL byte. The parser itself is iterative, and the
// refusal comes before anything deeper is built. Malformed text throws
// Json::parse_error as usual.
template <class Json, class Iterator>
Json parse_bounded(Iterator first, Iterator last, int max_depth = kMaxJsonDepth) {
  using Event = typename Json::parse_event_t;
  using Text = typename Json::string_t;
  struct Open {
    bool object;
    bool has_key;
    Text key;
  };
  std::vector<Open> open;
  auto nearest_key = [&open]() -> std::string {
    for (auto it = open.rbegin(); it != open.rend(); ++it) {
      if (it->object && it->has_key) return it->key;
    }
    return std::string();
  };
  auto holds_nul = [](const Text& s) { return s.find('\0') != Text::npos; };
  auto check = [&](int depth, Event event, Json& parsed) {
    switch (event) {
      case Event::object_start:
      case Event::array_start:
        if (depth > max_depth) throw JsonRefused(JsonRefused::Reason::kTooDeep, nearest_key());
        open.push_back({event == Event::object_start, false, Text()});
        break;
      case Event::object_end:
      case Event::array_end:
        if (!open.empty()) open.pop_back();
        break;
      case Event::key: {
        const Text& key = parsed.template get_ref<const Text&>();
        if (holds_nul(key)) throw JsonRefused(JsonRefused::Reason::kNulByte, nearest_key());
        if (!open.empty()) {
          open.back().has_key = true;
          open.back().key = key;
        }
        break;
      }
      case Event::value:
        if (parsed.is_string() && holds_nul(parsed.template get_ref<const Text&>())) {
          throw JsonRefused(JsonRefused::Reason::kNulByte, nearest_key());
        }
        break;
    }
    return true;
  };
  return Json::parse(first, last, check);
}

// The compact text of `value`, the same as value.dump(), written without
// recursion: nlohmann's writer takes one (large) stack frame per level,
// more than a small thread stack holds for a request nested to the bound
// in unoptimised or instrumented builds. Throws Json::type_error on a string
// that is not valid UTF-8, as dump() does.
template <class Json>
std::string dump_iterative(const Json& value) {
  struct Open {
    const Json* container;
    typename Json::const_iterator next;
  };
  std::string out;
  std::vector<Open> open;
  // Writes one value: a scalar whole, a container's opening bracket.
  auto write = [&](const Json& v) {
    if (v.is_object() || v.is_array()) {
      out += v.is_object() ? '{' : '[';
      open.push_back({&v, v.cbegin()});
    } else {
      out += v.dump();  // a scalar: no recursion
    }
  };
  write(value);
  while (!open.empty()) {
    Open& top = open.back();
    if (top.next == top.container->cend()) {
      out += top.container->is_object() ? '}' : ']';
      open.pop_back();
      continue;
    }
    if (top.next != top.container->cbegin()) out += ',';
    const auto item = top.next++;
    if (top.container->is_object()) out += Json(item.key()).dump() + ':';
    write(*item);  // may grow `open`: `top` is not used after this
  }
  return out;
}

}  // namespace common
}  // namespace vorozeruduv

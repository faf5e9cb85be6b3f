// Bounded parsing of JSON text from outside: nesting depth and NUL bytes are
// checked while the text is parsed, before any code recurses over the value.
// Header-only (it needs nothing but nlohmann-json), so that the script module
// applies the same rule to the text it parses itself.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <unordered_map>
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

namespace detail {

// True for the insertion-ordered object type of nlohmann-json.
template <class Object>
struct KeepsInsertionOrder : std::false_type {};
template <class K, class V, class L, class A>
struct KeepsInsertionOrder<nlohmann::ordered_map<K, V, L, A>> : std::true_type {};

// Builds a value from the parser's events, as the library's own builder
// does, and checks the bounds on the way. The insertion-ordered map finds a
// key by walking every key before it, which makes an object of n keys cost
// n^2 / 2 comparisons; here each open object of that type keeps a hash index
// of its keys instead. A repeated key keeps its first place and takes the
// last value, as in the library's parse.
template <class Json>
class BoundedBuilder {
 public:
  using String = typename Json::string_t;

  explicit BoundedBuilder(int max_depth) : max_depth_(max_depth) {}
  Json take() { return std::move(root_); }

  // The event interface of Json::sax_parse.
  bool null() { return place(Json(nullptr)) != nullptr; }
  bool boolean(bool v) { return place(Json(v)) != nullptr; }
  bool number_integer(typename Json::number_integer_t v) { return place(Json(v)) != nullptr; }
  bool number_unsigned(typename Json::number_unsigned_t v) { return place(Json(v)) != nullptr; }
  bool number_float(typename Json::number_float_t v, const String&) { return place(Json(v)) != nullptr; }
  bool string(String& v) {
    if (holds_nul(v)) throw JsonRefused(JsonRefused::Reason::kNulByte, nearest_key());
    return place(Json(v)) != nullptr;
  }
  bool binary(typename Json::binary_t& v) { return place(Json::binary(v)) != nullptr; }
  bool start_object(std::size_t) { return open(Json::value_t::object); }
  bool start_array(std::size_t) { return open(Json::value_t::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(String& k) {
    if (holds_nul(k)) throw JsonRefused(JsonRefused::Reason::kNulByte, nearest_key());
    Open& top = open_.back();
    top.has_key = true;
    top.key = k;
    top.slot = slot_for(top, k);
    return true;
  }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& e) {
    throw e;
  }

 private:
  using Object = typename Json::object_t;
  static constexpr bool kOrdered = KeepsInsertionOrder<Object>::value;

  struct Open {
    Json* value;                                    // the open array or object
    bool has_key = false;                           // an object that has read a key
    String key;                                     // its latest key
    Json* slot = nullptr;                           // where the latest key's value goes
    std::unordered_map<String, std::size_t> index;  // key -> place, for ordered objects
  };

  static bool holds_nul(const String& s) { return s.find('\0') != String::npos; }

  std::string nearest_key() const {
    for (auto it = open_.rbegin(); it != open_.rend(); ++it) {
      if (it->value->is_object() && it->has_key) return it->key;
    }
    return std::string();
  }

  // Puts a finished value (or an empty container) where the next value goes.
  Json* place(Json&& v) {
    if (open_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Open& top = open_.back();
    if (top.value->is_array()) {
      auto& items = top.value->template get_ref<typename Json::array_t&>();
      items.push_back(std::move(v));
      return &items.back();
    }
    *top.slot = std::move(v);
    return top.slot;
  }

  Json* slot_for(Open& top, const String& k) {
    Object& object = top.value->template get_ref<Object&>();
    if constexpr (kOrdered) {
      auto& items = static_cast<typename Object::Container&>(object);
      const auto found = top.index.find(k);
      if (found != top.index.end()) return &items[found->second].second;
      top.index.emplace(k, items.size());
      items.emplace_back(k, Json());
      return &items.back().second;
    } else {
      return &object[k];
    }
  }

  // Nesting is counted as the library's parse callback counts it: the
  // top-level value's members are at depth 1.
  bool open(typename Json::value_t type) {
    if (static_cast<int>(open_.size()) > max_depth_) {
      throw JsonRefused(JsonRefused::Reason::kTooDeep, nearest_key());
    }
    Json* v = place(Json(type));
    open_.push_back(Open{v, false, String(), nullptr, {}});
    return true;
  }

  bool close() {
    open_.pop_back();
    return true;
  }

  int max_depth_;
  Json root_;
  std::vector<Open> open_;
};

}  // namespace detail

// Parses [first, last) like Json::parse, but throws JsonRefused at the first
// array or object nested deeper than `max_depth` and at the first key or
// string value holding a NUL byte. The parser itself is iterative, and the
// refusal comes before anything deeper is built. Malformed text throws
// Json::parse_error (a number out of range Json::out_of_range) as Json::parse
// does. The cost is linear in the text, however many keys an object holds.
template <class Json, class Iterator>
Json parse_bounded(Iterator first, Iterator last, int max_depth = kMaxJsonDepth) {
  detail::BoundedBuilder<Json> builder(max_depth);
  Json::sax_parse(first, last, &builder);
  return builder.take();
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

// JSON text written ahead. A large member of a reply that is written again
// and again unchanged (a real-time take's partial result) is kept as its
// text and travels in the reply as a binary value of the subtype below;
// dump_with_texts writes the reply with that text in the member's place, so
// the member is neither copied as a tree nor dumped again. Header-only (it
// needs nothing but nlohmann-json).
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace vorozeruduv {
namespace common {

// Subtype of the binary values that hold JSON text ("JT").
constexpr std::uint64_t kJsonTextSubtype = 0x4A54;

// The compact form every reply is written in: no blanks, object keys in byte
// order, text that is not UTF-8 refused (json::type_error).
inline std::string dump_compact(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
}

// A value standing for `text`, which must be compact JSON (dump_compact).
inline nlohmann::json json_text(const std::string& text) {
  return nlohmann::json::binary(nlohmann::json::binary_t::container_type(text.begin(), text.end()), kJsonTextSubtype);
}

inline bool is_json_text(const nlohmann::json& value) {
  return value.is_binary() && value.get_binary().has_subtype() && value.get_binary().subtype() == kJsonTextSubtype;
}

// dump_compact of `value`, except that a member of the top-level object
// made by json_text is written as its text. An object is written member by
// member as dump_compact writes it: "{", "key":value pairs separated by
// ",", "}".
inline std::string dump_with_texts(const nlohmann::json& value) {
  if (!value.is_object()) return dump_compact(value);
  std::string out = "{";
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (it != value.begin()) out += ',';
    out += dump_compact(nlohmann::json(it.key()));
    out += ':';
    if (is_json_text(*it)) {
      const nlohmann::json::binary_t& text = it->get_binary();
      out.append(reinterpret_cast<const char*>(text.data()), text.size());
    } else {
      out += dump_compact(*it);
    }
  }
  out += '}';
  return out;
}

}  // namespace common
}  // namespace vorozeruduv

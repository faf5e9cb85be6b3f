// Reading JSON text that comes from outside the kit: the evaluation
// service's messages, the token endpoint's replies and claims, the fallback
// upload's result.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace sprevian {

// The parsed text, or a discarded value when it is not JSON, nests arrays
// and objects deeper than the engine accepts in a request (64 levels below
// the top), or holds a NUL in a key or string. The depth is checked while
// parsing, before anything recurses over the value: copying or writing a
// value nested tens of thousands of levels deep overflows the stack.
nlohmann::json parseServiceJson(const std::string& text);

}  // namespace sprevian

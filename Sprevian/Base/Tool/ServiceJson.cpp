/*
 * Parses text through the bounded parser and turns its refusals and the library's parse errors
 * into a value to test with is_discarded().
 */
#include "Base/Tool/ServiceJson.h"

#include "tools/common/json_bounds.h"

namespace sprevian {

nlohmann::json parseServiceJson(const std::string& text) {
  using nlohmann::json;
  try {
    return vorozeruduv::common::parse_bounded<json>(text.begin(), text.end());
  } catch (const vorozeruduv::common::JsonRefused&) {
  } catch (const json::exception&) {
  }
  return json(json::value_t::discarded);
}

}  // namespace sprevian

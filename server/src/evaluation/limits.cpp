// Size bounds of a take's reference texts. A reset works through every byte
// of them (preprocessing, synonym variants, hot words, the recogniser's
// tries), so the bounds keep a reset short whatever the caller sends; a text
// above them is refused before any of that work.
#include <algorithm>
#include <cstddef>
#include <string>

#include "evaluation/process.h"

namespace pev {

namespace {

// The reference lists of the answer modes and the read-aloud helpers.
const char* const kListKeys[] = {"answer", "keyword", "point", "distractor", "pronunciation", "clause_sign"};

// Bytes of every string inside a value (keys of objects not counted).
template <typename Json>
size_t string_bytes(const Json& v) {
  if (v.is_string()) return v.template get_ref<const std::string&>().size();
  size_t total = 0;
  if (v.is_array() || v.is_object()) {
    for (const auto& item : v) total += string_bytes(item);
  }
  return total;
}

template <typename Json>
std::string breach(const std::string& mode, const Json& params) {
  if (!params.is_object()) return std::string();
  auto ref = params.find("refText");
  if (ref != params.end() && ref->is_string()) {
    const size_t size = ref->template get_ref<const std::string&>().size();
    const size_t limit = max_reference_bytes(mode);
    if (size > limit) return too_long_message("refText", size, limit);
  }
  size_t total = 0;
  for (const char* key : kListKeys) {
    auto it = params.find(key);
    if (it == params.end() || !it->is_array()) continue;
    if (it->size() > kMaxListEntries) return too_long_message(key, it->size(), kMaxListEntries, "entries");
    const size_t bytes = string_bytes(*it);
    total += bytes;
    if (total > kMaxListBytes) return too_long_message(key, total, kMaxListBytes);
  }
  return std::string();
}

}  // namespace

size_t max_reference_bytes(const std::string& mode) {
  static const char* const kShort[] = {"phoneme", "word", "wordcheck", "wordspell"};
  static const char* const kSentence[] = {"sentence", "sentencecheck"};
  if (std::find(std::begin(kShort), std::end(kShort), mode) != std::end(kShort)) return kMaxWordReferenceBytes;
  if (std::find(std::begin(kSentence), std::end(kSentence), mode) != std::end(kSentence)) {
    return kMaxSentenceReferenceBytes;
  }
  return kMaxReferenceBytes;
}

std::string too_long_message(const std::string& key, size_t size, size_t limit, const char* unit) {
  return "The input text exceeds the maximum length limit: \"" + key + "\" holds " + std::to_string(size) + " " + unit +
         ", at most " + std::to_string(limit) + ".";
}

std::string text_limit_breach(const std::string& mode, const nlohmann::json& params) { return breach(mode, params); }

std::string text_limit_breach(const std::string& mode, const nlohmann::ordered_json& params) {
  return breach(mode, params);
}

}  // namespace pev

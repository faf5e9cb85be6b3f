// User pronunciations of a request become inline user readings: every
// occurrence of a key is written "[key](reading)". Existing annotations, the
// words they annotate and longer keys' readings are protected while a key is
// replaced, by swapping them for placeholders that are swapped back after.
#include <algorithm>
#include <random>

#include "pev/preprocess/zh/pre.h"
#include "pev/preprocess/zh/zh_util.h"

namespace pev {
namespace pre {

namespace cm = vorozeruduv::common;

namespace {

// Placeholder characters: rare in simplified Chinese text.
const char* const kPlaceholderChars[] = {"愛", "學", "見", "書", "門", "語", "聽", "讀",
                                         "寫", "樂", "雲", "飛", "龍", "鳳", "國"};
constexpr size_t kPlaceholderLength = 10;
constexpr int kMaxDraws = 1000;

bool is_open(const std::string& c) { return c == "(" || c == "（"; }
bool is_close(const std::string& c) { return c == ")" || c == "）"; }

// An item list of annotations (all six expectation markers): not protected.
bool is_item_list(const std::string& content) {
  const bool both_colons = content.find(':') != std::string::npos && content.find("：") != std::string::npos;
  if (both_colons) return true;
  const std::string plain = cm::replace_str(content, "：", ":");
  for (const char* marker : {"g:", "z:", "p:", "er:", "e:", "t:"}) {
    if (plain.find(marker) == std::string::npos) return false;
  }
  return true;
}

void add_unique(std::vector<std::string>& list, const std::string& s) {
  if (!s.empty() && std::find(list.begin(), list.end(), s) == list.end()) list.push_back(s);
}

// Annotation contents of the text and the words they annotate.
std::vector<std::string> protected_strings(const std::string& text) {
  const std::vector<std::string> chars = zh::chars_of(text);
  std::vector<std::string> out;
  for (size_t i = 0; i < chars.size(); ++i) {
    if (!is_open(chars[i])) continue;
    size_t close = i + 1;
    while (close < chars.size() && !is_close(chars[close])) ++close;
    if (close >= chars.size()) continue;
    std::string content;
    for (size_t k = i + 1; k < close; ++k) content += chars[k];
    const size_t open = i;
    i = close;
    if (is_item_list(content)) continue;
    if (!content.empty()) out.push_back(content);
    // The annotated word: between the nearest "]" before the "(" and the
    // nearest "[" before that.
    size_t right = open;
    while (right > 0 && chars[right - 1] != "]" && chars[right - 1] != "】") --right;
    if (right == 0) continue;
    size_t left = right - 1;
    while (left > 0 && chars[left - 1] != "[" && chars[left - 1] != "【") --left;
    if (left == 0) continue;
    std::string word;
    for (size_t k = left; k + 1 < right; ++k) word += chars[k];
    add_unique(out, word);
  }
  return out;
}

}  // namespace

std::string ZhPreProcess::apply_pronunciations(const std::string& input, const Pronunciations& pronunciations) const {
  std::vector<std::pair<std::string, std::string>> keys;
  for (const auto& entry : pronunciations) {
    if (!entry.second.second.empty() && is_legal_ph(entry.first)) keys.emplace_back(entry.first, entry.second.second);
  }
  // Longest first; equal lengths in byte order so that the result never
  // depends on the map's order.
  std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
    return a.first.size() != b.first.size() ? a.first.size() > b.first.size() : a.first < b.first;
  });
  std::string text = input;
  // A private generator with a fixed seed: calls of different sessions never
  // share state, and the placeholders only need to be distinct.
  std::mt19937 rng(0x5EEDu);
  for (size_t k = 0; k < keys.size(); ++k) {
    const std::string& key = keys[k].first;
    if (text.find(key) == std::string::npos) continue;
    std::vector<std::string> guarded = protected_strings(text);
    bool skip = false;
    for (size_t e = k; e-- > 0;) {
      const std::string& longer = keys[e].first;
      if (longer.size() < key.size() || longer.find(key) == std::string::npos) continue;
      if (text.find(longer) == std::string::npos) break;
      if (cm::replace_str(text, longer, "").find(key) == std::string::npos) {
        skip = true;  // the key only occurs inside the longer key
      } else {
        add_unique(guarded, longer);
      }
      break;
    }
    if (skip) continue;
    const std::string annotation = "[" + key + "](" + keys[k].second + ")";
    if (guarded.empty()) {
      text = cm::replace_str(text, key, annotation);
      continue;
    }
    std::vector<std::string> placeholders;
    for (size_t g = 0; g < guarded.size(); ++g) {
      std::string p;
      for (int draw = 0; draw < kMaxDraws; ++draw) {
        p.clear();
        for (size_t c = 0; c < kPlaceholderLength; ++c) p += kPlaceholderChars[rng() % 15];
        const bool used = std::find(placeholders.begin(), placeholders.end(), p) != placeholders.end();
        if (!used && text.find(p) == std::string::npos) break;
      }
      placeholders.push_back(p);
    }
    std::string out = text;
    for (size_t g = 0; g < guarded.size(); ++g) out = cm::replace_str(out, guarded[g], placeholders[g]);
    out = cm::replace_str(out, key, annotation);
    for (size_t g = 0; g < guarded.size(); ++g) out = cm::replace_str(out, placeholders[g], guarded[g]);
    text = std::move(out);
  }
  return text;
}

}  // namespace pre
}  // namespace pev

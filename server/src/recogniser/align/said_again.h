// Finding stretches of a take said twice in a row, word for word, where the
// first saying reads a stretch of the text: the phone alignment and the
// reading-order alignment both charge a second saying that is read as other
// text (internal to pev_align).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <unordered_set>
#include <vector>

namespace d2azer {
namespace said_again {

// Hashes of the stretches of a sequence of ids.
class StretchHash {
 public:
  explicit StretchHash(const std::vector<uint64_t>& ids) : prefix_(ids.size() + 1, 0), power_(ids.size() + 1, 1) {
    for (size_t i = 0; i < ids.size(); ++i) {
      prefix_[i + 1] = prefix_[i] * kBase + ids[i] + 1;
      power_[i + 1] = power_[i] * kBase;
    }
  }
  size_t size() const { return prefix_.size() - 1; }
  // The ids [first, first + length).
  uint64_t of(size_t first, size_t length) const { return prefix_[first + length] - prefix_[first] * power_[length]; }

 private:
  static constexpr uint64_t kBase = 0x100000001B3ULL;
  std::vector<uint64_t> prefix_, power_;
};

// For every length from `shortest` to `longest`: each heard token k that
// lies in a stretch of that length saying again, token for token (`alike`
// of two heard positions), the stretch right before it, where that one's
// ids in `heard` say a stretch of `text`, gets `mark(k, length)` once per
// length. Per length one window slid over the take and the text's stretches
// of that length in a set (filled when first needed): linear in both.
// `text_starts` (optional, per text id): only the text's stretches that
// begin where it says true count (a sentence said again begins as the
// sentence does, not a window shifted over a text that says it twice).
template <typename Alike, typename Mark>
void mark_said_again(const StretchHash& heard, const StretchHash& text, size_t shortest, size_t longest,
                     const Alike& alike, const Mark& mark, const std::vector<bool>* text_starts = nullptr) {
  const size_t n = heard.size();
  for (size_t length = std::max<size_t>(shortest, 1); length <= longest && 2 * length <= n; ++length) {
    std::unordered_set<uint64_t> in_text;
    size_t differ = 0, marked = 0;  // of the last `length` pairs; tokens before `marked` are marked
    for (size_t i = length; i < n; ++i) {
      differ += !alike(i, i - length);
      if (i >= 2 * length) differ -= !alike(i - length, i - 2 * length);
      if (i + 1 < 2 * length || differ != 0) continue;
      if (in_text.empty()) {
        for (size_t t = 0; t + length <= text.size(); ++t) {
          if (text_starts == nullptr || (t < text_starts->size() && (*text_starts)[t]))
            in_text.insert(text.of(t, length));
        }
      }
      if (in_text.count(heard.of(i + 1 - 2 * length, length)) == 0) continue;
      for (size_t k = std::max(marked, i + 1 - length); k <= i; ++k) mark(k, length);
      marked = i + 1;
    }
  }
}

}  // namespace said_again
}  // namespace d2azer

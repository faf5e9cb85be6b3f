#include "recogniser/mapping/recite_order.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>

#include "recogniser/align/aligner.h"

namespace d2azer {
namespace mapping {

namespace {

using Ids = std::vector<uint32_t>;

constexpr float kFuzzyThreshold = 0.6f;
constexpr uint32_t kNever = UINT32_MAX / 4;

// Moves of the grid, read back from its last cell: a word left over, a unit
// left over, or (kSkipUnit + k) the unit said as k words.
constexpr uint8_t kSkipWord = 0;
constexpr uint8_t kSkipUnit = 1;
constexpr size_t kLongestReading = 255 - kSkipUnit;

// Cost of `word` said for the one-word reading `reading`: 0 the same word,
// 1 a word spelled like it, kNever for any other word (one that merely
// contains the reading is not it).
uint32_t word_cost(const std::string& word, const std::string& reading) {
  if (word == reading) return 0;
  if (word.empty() || reading.empty()) return kNever;
  if (word.size() >= reading.size() && word.find(reading) != std::string::npos) return kNever;
  const size_t longest = std::max(word.size(), reading.size());
  const size_t shortest = std::min(word.size(), reading.size());
  // The distance is at least the difference of the lengths.
  if (static_cast<float>(longest - shortest) >= (1.0f - kFuzzyThreshold) * static_cast<float>(longest)) return kNever;
  const float d = static_cast<float>(Aligner::levenshtein_distance(reading, word));
  return 1.0f - d / static_cast<float>(longest) > kFuzzyThreshold ? 1 : kNever;
}

struct UnitMatch {
  uint32_t unit;
  uint32_t cost;
};

// The units every recognised word may stand for on its own, by distinct
// word (each distinct word is compared once with each distinct one-word
// reading), and the readings of two words or more, by unit.
struct Vocabulary {
  std::unordered_map<std::string, uint32_t> ids;
  std::vector<const std::string*> names;       // by id
  Ids word_ids;                                // per recognised word
  std::vector<std::vector<UnitMatch>> single;  // by id of a recognised word
  std::vector<std::vector<Ids>> multi;         // by unit
  size_t longest = 1;

  uint32_t id(const std::string& s) {
    const auto added = ids.emplace(s, static_cast<uint32_t>(ids.size()));
    if (added.second) names.push_back(&added.first->first);
    return added.first->second;
  }

  Vocabulary(const std::vector<ReciteUnit>& units, const std::vector<std::string>& words) {
    std::unordered_map<uint32_t, std::vector<uint32_t>> units_of;  // one-word reading -> its units
    multi.resize(units.size());
    for (size_t u = 0; u < units.size(); ++u) {
      if (!units[u].open) continue;
      for (const auto& reading : units[u].readings) {
        if (reading.empty() || reading.size() > kLongestReading) continue;
        if (reading.size() == 1) {
          units_of[id(reading[0])].push_back(static_cast<uint32_t>(u));
          continue;
        }
        Ids r;
        for (const std::string& w : reading) r.push_back(id(w));
        longest = std::max(longest, r.size());
        multi[u].push_back(std::move(r));
      }
    }
    for (const std::string& w : words) word_ids.push_back(id(w));
    single.resize(ids.size());
    std::vector<bool> done(ids.size(), false);
    for (uint32_t wid : word_ids) {
      if (done[wid]) continue;
      done[wid] = true;
      for (const auto& reading : units_of) {
        const uint32_t c = word_cost(*names[wid], *names[reading.first]);
        if (c == kNever) continue;
        for (uint32_t u : reading.second) single[wid].push_back({u, c});
      }
    }
  }
};

// Aligns words [wb, we) with units [ub, units.size()) and records the
// matches; the last unit matched, or `ub` - 1 when none.
int64_t align_block(const std::vector<ReciteUnit>& units, const Vocabulary& v, size_t wb, size_t we, size_t ub,
                    std::vector<WordRange>& out) {
  const size_t n = we - wb, m = units.size() - ub, width = m + 1;
  std::vector<uint8_t> moves((n + 1) * width, kSkipWord);
  // The rows a reading of the longest length reaches back to.
  const size_t ring = v.longest + 1;
  std::vector<uint32_t> cost(ring * width, kNever);
  auto row = [&](size_t i) { return cost.data() + (i % ring) * width; };
  auto leave = [&](size_t u) -> uint32_t { return units[u].open ? 1 : 0; };

  uint32_t* r0 = row(0);
  r0[0] = 0;
  for (size_t j = 1; j <= m; ++j) {
    r0[j] = r0[j - 1] + leave(ub + j - 1);
    moves[j] = kSkipUnit;
  }
  std::vector<uint32_t> said(width, kNever);  // cost of the row's word said for unit j - 1
  for (size_t i = 1; i <= n; ++i) {
    const uint32_t wid = v.word_ids[wb + i - 1];
    for (const UnitMatch& um : v.single[wid]) {
      if (um.unit >= ub) said[um.unit - ub + 1] = std::min(said[um.unit - ub + 1], um.cost);
    }
    const uint32_t* up = row(i - 1);
    uint32_t* here = row(i);
    uint8_t* mv = moves.data() + i * width;
    here[0] = static_cast<uint32_t>(i);
    mv[0] = kSkipWord;
    for (size_t j = 1; j <= m; ++j) {
      const size_t u = ub + j - 1;
      uint32_t best = here[j - 1] + leave(u);
      uint8_t move = kSkipUnit;
      if (up[j] + 1 < best) {
        best = up[j] + 1;
        move = kSkipWord;
      }
      if (said[j] != kNever && up[j - 1] + said[j] < best) {
        best = up[j - 1] + said[j];
        move = kSkipUnit + 1;
      }
      for (const Ids& r : v.multi[u]) {
        const size_t k = r.size();
        if (k > i || !std::equal(r.begin(), r.end(), v.word_ids.begin() + static_cast<std::ptrdiff_t>(wb + i - k))) {
          continue;
        }
        const uint32_t c = row(i - k)[j - 1];
        if (c < best) {
          best = c;
          move = static_cast<uint8_t>(kSkipUnit + k);
        }
      }
      here[j] = best;
      mv[j] = move;
    }
    for (const UnitMatch& um : v.single[wid]) {
      if (um.unit >= ub) said[um.unit - ub + 1] = kNever;
    }
  }

  int64_t last = static_cast<int64_t>(ub) - 1;
  size_t i = n, j = m;
  while (i > 0 || j > 0) {
    const uint8_t move = moves[i * width + j];
    if (j == 0 || move == kSkipWord) {
      --i;
    } else if (move == kSkipUnit) {
      --j;
    } else {
      const size_t k = move - kSkipUnit;
      const size_t u = ub + j - 1;
      out[u] = {static_cast<int>(wb + i - k), static_cast<int>(wb + i - 1)};
      last = std::max<int64_t>(last, static_cast<int64_t>(u));
      i -= k;
      --j;
    }
  }
  return last;
}

}  // namespace

std::vector<WordRange> match_in_reading_order(const std::vector<ReciteUnit>& units,
                                              const std::vector<std::string>& words, size_t most_cells) {
  std::vector<WordRange> out(units.size(), {-1, -1});
  if (units.empty() || words.empty()) return out;
  const Vocabulary v(units, words);
  size_t ub = 0, wb = 0;
  while (wb < words.size() && ub < units.size()) {
    const size_t width = units.size() - ub + 1;
    const size_t block = std::max(most_cells / width, v.longest);
    const size_t we = std::min(words.size(), wb + block);
    const int64_t last = align_block(units, v, wb, we, ub, out);
    ub = static_cast<size_t>(last + 1);
    wb = we;
  }
  return out;
}

}  // namespace mapping
}  // namespace d2azer

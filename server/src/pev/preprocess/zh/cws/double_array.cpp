#include "pev/preprocess/zh/cws/double_array.h"

#include <climits>

namespace rnn_cws {

namespace {

// A node's children lie at base + 1 .. base + 256 and its key end at base.
constexpr uint64_t kSpan = 257;

int32_t read_i32(const uint8_t* p) {
  const uint32_t u = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                     (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
  return static_cast<int32_t>(u);
}

uint32_t read_u32(const uint8_t* p) { return static_cast<uint32_t>(read_i32(p)); }

}  // namespace

bool DoubleArray::assign(const uint8_t* bytes, size_t size, uint32_t value_limit, std::string& why) {
  trie_.clear();
  cells_.clear();
  if (size % sizeof(Cell) != 0) {
    why = "trie size is not a whole number of cells";
    return false;
  }
  std::vector<Cell> cells(size / sizeof(Cell));
  for (size_t i = 0; i < cells.size(); ++i) {
    cells[i].base = read_i32(bytes + i * 8);
    cells[i].check = read_u32(bytes + i * 8 + 4);
  }
  const uint64_t n = cells.size();
  if (n == 0) return true;  // an empty trie holds no key
  // Any cell a search may step into from a node must hold a node base whose
  // whole span lies inside the image; the root is such a cell too.
  auto base_fits = [n](int32_t base) { return base >= 0 && static_cast<uint64_t>(base) + kSpan <= n; };
  if (!base_fits(cells[0].base)) {
    why = "trie root out of range";
    return false;
  }
  for (uint64_t p = 0; p < n; ++p) {
    const Cell& c = cells[p];
    const bool enterable = p > c.check && p - c.check < kSpan;
    if (enterable && !base_fits(c.base)) {
      why = "trie cell " + std::to_string(p) + " leads outside the trie";
      return false;
    }
    if (c.check == p && c.base < 0) {
      if (c.base == INT32_MIN || static_cast<uint64_t>(-(static_cast<int64_t>(c.base) + 1)) >= value_limit) {
        why = "trie value out of range in cell " + std::to_string(p);
        return false;
      }
    }
  }
  cells_ = std::move(cells);
  trie_.set_array(cells_.data(), cells_.size());
  return true;
}

int DoubleArray::exact_match(const char* key, size_t length) const {
  if (cells_.empty() || length == 0) return -1;
  int value = -1;
  trie_.exactMatchSearch(key, value, length);
  return value;
}

size_t DoubleArray::common_prefix(const char* key, size_t length, Match* out, size_t max) const {
  if (cells_.empty() || length == 0) return 0;
  constexpr size_t kMaxKept = 64;
  Darts::DoubleArray::result_pair_type found[kMaxKept];
  const size_t keep = max < kMaxKept ? max : kMaxKept;
  const size_t total = trie_.commonPrefixSearch(key, found, keep, length);
  for (size_t i = 0; i < keep && i < total; ++i) {
    out[i].value = found[i].value;
    out[i].length = found[i].length;
  }
  return total;
}

}  // namespace rnn_cws

// A double-array trie read from a model image: cells of {int32 base,
// uint32 check}, byte keys; from node b the byte c leads to cell b + c + 1
// (valid when that cell's check is b), and node b holds a key end with value
// -base - 1 when cell b has check b and a negative base.
//
// The image is copied into a buffer the trie owns and checked once, so that
// no search can leave the buffer whatever the file held; the searches
// themselves are those of the Darts library over that buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <darts.h>

namespace rnn_cws {

class DoubleArray {
 public:
  // One prefix match: the stored value and the key length in bytes.
  struct Match {
    int value = -1;
    size_t length = 0;
  };

  DoubleArray() = default;
  DoubleArray(const DoubleArray&) = delete;
  DoubleArray& operator=(const DoubleArray&) = delete;

  // Takes a copy of `size` bytes of little-endian cells. Every stored value
  // must be below `value_limit`. False, with the reason in `why`, when the
  // size is not a whole number of cells or a search could leave the image or
  // yield a value out of range; the trie is then empty.
  bool assign(const uint8_t* bytes, size_t size, uint32_t value_limit, std::string& why);

  // The value stored for exactly `key`, or -1.
  int exact_match(const char* key, size_t length) const;
  // Keys that are prefixes of `key`, shortest first: the first `max` go to
  // `out`; returns how many there are in all.
  size_t common_prefix(const char* key, size_t length, Match* out, size_t max) const;

  size_t cells() const { return cells_.size(); }

 private:
  struct Cell {
    int32_t base;
    uint32_t check;
  };
  static_assert(sizeof(Cell) == 8, "cells are 8 bytes");

  std::vector<Cell> cells_;
  Darts::DoubleArray trie_;
};

}  // namespace rnn_cws

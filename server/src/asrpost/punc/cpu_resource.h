// Reader of the punctuation network's weight file: a sequence of records,
// every number a little-endian IEEE-754 float (counts and sizes rounded to
// the nearest integer, halves away from zero):
//   name length L | L name bytes | dimension count D | D dimensions |
//   value count N | N values
// A record with L below 2 is only its length; D = 0 or N = 0 ends a record
// without a tensor. A record cut short by the end of the file is dropped.
#pragma once

#include <cstddef>
#include <string>

#include "tools/nuvex_cpu/nuvex_cpu.h"

namespace punc {

// Longest tensor name accepted.
constexpr size_t kMaxWeightNameBytes = 255;

class CpuResource {
 public:
  // Fills `model` from the file. pev::kOk; pev::kErrFailed after a message on
  // standard output when the file cannot be opened; pev::kErrBadData when a
  // record is malformed (a count that is not a finite whole number in range,
  // a name over 255 bytes, a value count other than the product of the
  // dimensions), with the reason in `problem`. Tensors read before a
  // malformed record stay in `model`.
  int load_weight(const std::string& path, nuvex::ModelCpu& model, std::string* problem = nullptr) const;

  // The same over bytes in memory.
  int parse_weight(const unsigned char* data, size_t size, nuvex::ModelCpu& model,
                   std::string* problem = nullptr) const;
};

}  // namespace punc

// Secret settings shared by the file readers and the project's writers.
//
// Both values default to build settings and can be replaced at run time
// through the environment (read once, at first use) or programmatically
// before any file is read. They are never logged or printed.
#pragma once

#include <cstdint>
#include <string>

namespace vorozeruduv {
namespace common {

// The 16-byte AES-128 key of protected weight-file headers.
// Environment override: PEV_WEIGHT_KEY (exactly 16 bytes, else ignored).
std::string weight_header_key();
// Replaces the key; returns false (and keeps the old one) unless 16 bytes.
bool set_weight_header_key(const std::string& key);

// The 64-bit constant XORed into dictionary length words.
// Environment override: PEV_DICT_SCRAMBLE (decimal or 0x-prefixed hex).
uint64_t dict_scramble_constant();
void set_dict_scramble_constant(uint64_t value);

}  // namespace common
}  // namespace vorozeruduv

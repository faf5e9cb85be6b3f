// Bodies of the post-processing fuzz targets, shared with the test that
// replays their corpora (seed inputs and kept crash inputs).
#pragma once

#include <cstddef>
#include <cstdint>

namespace asrpost_fuzz {

// Byte 0 picks the chain (bit 0: Chinese) and its flags (bit 1:
// punctuation, bit 2: number normalisation); the rest is recognised text.
int text(const uint8_t* data, size_t size);

// Byte 0 picks a resource reader (modulo the reader count); the rest is the
// file's content, which is read and then used on a few fixed texts.
int files(const uint8_t* data, size_t size);

}  // namespace asrpost_fuzz

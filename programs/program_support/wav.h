// Reader of WAV files of 16-bit PCM for the command-line programs over the
// engine (the engine itself takes raw PCM only).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pev {
namespace programs {

struct WavAudio {
  int sample_rate = 0;
  int channels = 0;
  std::vector<int16_t> samples;  // interleaved when there is more than one channel
};

// Largest file read_wav reads: ten minutes of 16 kHz mono, the engine's
// longest take, many times over.
constexpr size_t kMaxWavBytes = size_t{256} << 20;

// Parses the bytes of a RIFF/WAVE file: a "fmt " chunk of 16-bit PCM (plain
// or extensible) and a "data" chunk, other chunks skipped. A data chunk that
// claims more bytes than the file holds (a stream cut short or written
// without its final size) gives the whole frames that are there. Returns
// false with a message for anything else.
bool parse_wav(const uint8_t* data, size_t size, WavAudio& out, std::string& error);

// Reads and parses a WAV file of at most kMaxWavBytes.
bool read_wav(const std::string& path, WavAudio& out, std::string& error);

}  // namespace programs
}  // namespace pev

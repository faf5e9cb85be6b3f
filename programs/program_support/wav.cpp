/*
 * Turns the bytes of a WAV file into 16-bit samples in one forward walk over its chunks. read_wav
 * loads the whole file and hands it to parse_wav, which gives the format chunk to read_format and
 * ends at the first data chunk. The format has to come before the data, since its checked channel
 * count and block size tell how the data divides into frames. A failure comes back as false with a
 * message, which names the path when it comes through read_wav.
 */
#include "program_support/wav.h"

#include <cstring>
#include <fstream>

namespace pev {
namespace programs {

namespace {

constexpr uint16_t kPcm = 1;
constexpr uint16_t kExtensible = 0xfffe;

uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// Each byte is widened before its shift: 0x80 or more moved up by 24 would not fit a 32-bit int.
uint32_t u32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

struct Format {
  bool seen = false;
  uint16_t tag = 0, channels = 0, block_align = 0, bits = 0;
  uint32_t rate = 0;
};

bool read_format(const uint8_t* p, size_t size, Format& f, std::string& error) {
  if (size < 16) {
    error = "the \"fmt \" chunk is shorter than 16 bytes";
    return false;
  }
  f.tag = u16(p);
  f.channels = u16(p + 2);
  f.rate = u32(p + 4);
  f.block_align = u16(p + 12);
  f.bits = u16(p + 14);
  // An extensible format names its real one in the first two bytes of its
  // sub-format identifier.
  if (f.tag == kExtensible && size >= 26) f.tag = u16(p + 24);
  if (f.tag != kPcm) {
    error = "not PCM (format " + std::to_string(f.tag) + ")";
    return false;
  }
  if (f.bits != 16) {
    error = "not 16-bit samples (" + std::to_string(f.bits) + " bits)";
    return false;
  }
  // At 16 bits a block is two bytes a channel, so stereo needs 4. Refusing zero channels also
  // keeps block_align above zero for the division in parse_wav, and the limit on the rate keeps
  // its cast to int in range.
  if (f.channels == 0 || f.block_align != 2u * f.channels || f.rate == 0 || f.rate > 1000000) {
    error = "inconsistent format: " + std::to_string(f.channels) + " channels, block of " +
            std::to_string(f.block_align) + " bytes, " + std::to_string(f.rate) + " Hz";
    return false;
  }
  f.seen = true;
  return true;
}

}  // namespace

bool parse_wav(const uint8_t* data, size_t size, WavAudio& out, std::string& error) {
  out = WavAudio();
  if (size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0) {
    error = "not a RIFF/WAVE file";
    return false;
  }
  Format format;
  size_t at = 12;
  // The position never passes size, so this subtraction cannot wrap around.
  while (size - at >= 8) {
    const uint8_t* head = data + at;
    const size_t claimed = u32(head + 4);
    at += 8;
    const size_t body = claimed < size - at ? claimed : size - at;
    if (std::memcmp(head, "fmt ", 4) == 0) {
      if (!read_format(data + at, body, format, error)) return false;
    } else if (std::memcmp(head, "data", 4) == 0) {
      if (!format.seen) {
        error = "the \"data\" chunk comes before the \"fmt \" chunk";
        return false;
      }
      // The division drops a partial frame at the end: 13 bytes of stereo give 3 frames, so 6
      // samples.
      const size_t frames = body / format.block_align;
      out.samples.resize(frames * format.channels);
      for (size_t i = 0; i < out.samples.size(); ++i) {
        out.samples[i] = static_cast<int16_t>(u16(data + at + 2 * i));
      }
      out.sample_rate = static_cast<int>(format.rate);
      out.channels = format.channels;
      return true;
    }
    // Chunks are padded to an even length.
    const size_t skip = body + (claimed % 2);
    // Stopping here, when the chunk reaches the end of the file, keeps the position below size for
    // the next subtraction.
    if (skip >= size - at) break;
    at += skip;
  }
  error = format.seen ? "no \"data\" chunk" : "no \"fmt \" chunk";
  return false;
}

bool read_wav(const std::string& path, WavAudio& out, std::string& error) {
  // Opened at its end, so that tellg gives the length before anything is allocated.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) {
    error = "cannot open " + path;
    return false;
  }
  const std::streamoff length = in.tellg();
  if (length < 0 || static_cast<uint64_t>(length) > kMaxWavBytes) {
    error = path + " is larger than " + std::to_string(kMaxWavBytes >> 20) + " MiB";
    return false;
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(length));
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), length)) {
    error = "cannot read " + path;
    return false;
  }
  if (!parse_wav(bytes.data(), bytes.size(), out, error)) {
    error = path + ": " + error;
    return false;
  }
  return true;
}

}  // namespace programs
}  // namespace pev

// The programs' WAV reader: what it takes from well-formed files of the
// kinds sox and espeak-ng write, and the message it gives for the rest.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "program_support/wav.h"

namespace {

using pev::programs::WavAudio;
using Bytes = std::vector<uint8_t>;

// Low byte first, as RIFF stores its numbers: 0x1234 is written as 34 12. Bits above the sixteenth
// are dropped by the masks.
void put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v & 0xff));
  b.push_back(static_cast<uint8_t>(v >> 8 & 0xff));
}
// The low half goes first, so 16000 (0x3e80) becomes 80 3e 00 00.
void put32(Bytes& b, uint32_t v) {
  put16(b, v & 0xffff);
  put16(b, v >> 16);
}
// The size field takes the claimed value even when the body is shorter, which lets a test build a
// stream whose size was never filled in. An odd body gets a zero byte of padding that the size
// does not count.
void chunk(Bytes& b, const char* id, const Bytes& body, uint32_t claimed) {
  b.insert(b.end(), id, id + 4);
  put32(b, claimed);
  b.insert(b.end(), body.begin(), body.end());
  if (body.size() % 2 != 0) b.push_back(0);
}
void chunk(Bytes& b, const char* id, const Bytes& body) { chunk(b, id, body, static_cast<uint32_t>(body.size())); }

// Lays out the 16 bytes of a plain format chunk in file order. Nothing here checks that the values
// agree, so the tests can build contradictory formats. Only the byte rate is derived: 16000 Hz
// with blocks of 2 bytes gives 32000.
Bytes fmt_body(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, uint16_t block_align) {
  Bytes f;
  put16(f, tag);
  put16(f, channels);
  put32(f, rate);
  put32(f, rate * block_align);
  put16(f, block_align);
  put16(f, bits);
  return f;
}
Bytes pcm_fmt(uint16_t channels, uint32_t rate) { return fmt_body(1, channels, rate, 16, 2 * channels); }

Bytes samples_body(const std::vector<int16_t>& samples) {
  Bytes b;
  for (int16_t s : samples) put16(b, static_cast<uint16_t>(s));
  return b;
}

// The size counts "WAVE" and the chunks, but not "RIFF" or the size field itself. For six samples
// the chunks take 24 + 20 bytes, so it is 48 in a file of 56. parse_wav does not read this field.
Bytes riff(const Bytes& chunks) {
  Bytes b = {'R', 'I', 'F', 'F'};
  put32(b, static_cast<uint32_t>(4 + chunks.size()));
  b.insert(b.end(), {'W', 'A', 'V', 'E'});
  b.insert(b.end(), chunks.begin(), chunks.end());
  return b;
}

Bytes wav(uint16_t channels, uint32_t rate, const std::vector<int16_t>& samples) {
  Bytes c;
  chunk(c, "fmt ", pcm_fmt(channels, rate));
  chunk(c, "data", samples_body(samples));
  return riff(c);
}

TEST(WavReader, ReadsTheSamplesOfWellFormedFiles) {
  // Both ends of the 16-bit range and -1 are here to show a lost sign or swapped bytes. Six values
  // also divide evenly into three stereo frames.
  const std::vector<int16_t> s = {0, 1, -1, 32767, -32768, 1234};
  // The tag 0xfffe makes read_format take the real format from bytes 24 and 25. The plain body,
  // extension size, valid bits and channel mask fill exactly 16 + 2 + 2 + 4 = 24 bytes, so the 1
  // written after them lands there.
  Bytes extensible_fmt = fmt_body(0xfffe, 1, 16000, 16, 2);
  put16(extensible_fmt, 22);     // extension size
  put16(extensible_fmt, 16);     // valid bits
  put32(extensible_fmt, 4);      // channel mask
  put16(extensible_fmt, 1);      // sub-format: PCM
  extensible_fmt.resize(40, 0);  // rest of the identifier
  Bytes extensible;
  chunk(extensible, "fmt ", extensible_fmt);
  chunk(extensible, "data", samples_body(s));
  Bytes list_first;  // an odd-sized chunk (padded) before the format
  // The five bytes are followed by one of padding. A reader that skipped only five would look for
  // the next chunk one byte early and miss the format.
  chunk(list_first, "LIST", Bytes{'I', 'N', 'F', 'O', 'x'});
  chunk(list_first, "fmt ", pcm_fmt(1, 16000));
  chunk(list_first, "data", samples_body(s));
  Bytes streamed;  // data size never filled in, and one odd byte at the end
  chunk(streamed, "fmt ", pcm_fmt(1, 16000));
  Bytes body = samples_body(s);
  body.push_back(7);
  // The body is 13 bytes. The reader cuts the claim down to what the file holds, and dividing by
  // the 2-byte block drops the odd byte, which leaves the six samples.
  chunk(streamed, "data", body, 0xffffffffu);
  streamed.pop_back();  // a stream has no padding byte: the file ends on the odd one
  struct Case {
    const char* name;
    Bytes file;
    int rate, channels;
    std::vector<int16_t> samples;
  } cases[] = {
      {"16 kHz mono (sox)", wav(1, 16000, s), 16000, 1, s},
      {"22050 Hz mono (espeak-ng)", wav(1, 22050, s), 22050, 1, s},
      {"stereo, interleaved", wav(2, 16000, s), 16000, 2, s},
      {"extensible PCM", riff(extensible), 16000, 1, s},
      {"LIST chunk first", riff(list_first), 16000, 1, s},
      {"streamed, size unknown", riff(streamed), 16000, 1, s},
      {"no samples", wav(1, 16000, {}), 16000, 1, {}},
  };
  for (const Case& c : cases) {
    WavAudio a;
    std::string error;
    // An assertion that ends the test, since the comparisons below mean nothing after a failed
    // parse.
    ASSERT_TRUE(pev::programs::parse_wav(c.file.data(), c.file.size(), a, error)) << c.name << ": " << error;
    EXPECT_EQ(a.sample_rate, c.rate) << c.name;
    EXPECT_EQ(a.channels, c.channels) << c.name;
    EXPECT_EQ(a.samples, c.samples) << c.name;
  }
}

TEST(WavReader, RefusesWhatIsNotSixteenBitPcmWithAMessage) {
  Bytes data_first;
  chunk(data_first, "data", samples_body({1, 2}));
  chunk(data_first, "fmt ", pcm_fmt(1, 16000));
  Bytes no_data;
  chunk(no_data, "fmt ", pcm_fmt(1, 16000));
  Bytes short_fmt;
  // Two bytes short of what read_format needs. It tests the size before any field, so the contents
  // do not matter.
  chunk(short_fmt, "fmt ", Bytes(14, 1));
  // Pairs the given format with a sound data chunk, so that only the format can cause the refusal.
  auto with_fmt = [](const Bytes& fmt) {
    Bytes c;
    chunk(c, "fmt ", fmt);
    chunk(c, "data", samples_body({1, 2}));
    return riff(c);
  };
  Bytes not_wave = wav(1, 16000, {1});
  // Byte 8 is the first letter of "WAVE", after "RIFF" and the four size bytes. The length and the
  // "RIFF" mark stay valid, so the second mark alone decides.
  not_wave[8] = 'A';
  struct Case {
    const char* name;
    Bytes file;
    const char* message;
  } cases[] = {
      {"empty", {}, "not a RIFF/WAVE file"},
      {"RIFF of another kind", not_wave, "not a RIFF/WAVE file"},
      {"float samples", with_fmt(fmt_body(3, 1, 16000, 32, 4)), "not PCM (format 3)"},
      {"8-bit samples", with_fmt(fmt_body(1, 1, 16000, 8, 1)), "not 16-bit samples (8 bits)"},
      {"block size off", with_fmt(fmt_body(1, 2, 16000, 16, 2)),
       "inconsistent format: 2 channels, block of 2 bytes, 16000 Hz"},
      {"no channels", with_fmt(fmt_body(1, 0, 16000, 16, 0)),
       "inconsistent format: 0 channels, block of 0 bytes, 16000 Hz"},
      {"rate 0", with_fmt(fmt_body(1, 1, 0, 16, 2)), "inconsistent format: 1 channels, block of 2 bytes, 0 Hz"},
      {"format chunk too short", riff(short_fmt), "the \"fmt \" chunk is shorter than 16 bytes"},
      {"data before format", riff(data_first), "the \"data\" chunk comes before the \"fmt \" chunk"},
      {"no data chunk", riff(no_data), "no \"data\" chunk"},
      {"no chunks", riff({}), "no \"fmt \" chunk"},
  };
  for (const Case& c : cases) {
    WavAudio a;
    std::string error;
    EXPECT_FALSE(pev::programs::parse_wav(c.file.data(), c.file.size(), a, error)) << c.name;
    EXPECT_EQ(error, c.message) << c.name;
    // parse_wav clears its result at the start and fills in samples only once nothing can fail any
    // more, so a refused file leaves none.
    EXPECT_TRUE(a.samples.empty()) << c.name;
  }
}

TEST(WavReader, ReadsFilesAndNamesTheOneItCannotRead) {
  const std::string path = ::testing::TempDir() + "take.wav";
  const Bytes file = wav(1, 16000, {5, -5, 6});
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before read_wav opens it.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  WavAudio a;
  std::string error;
  ASSERT_TRUE(pev::programs::read_wav(path, a, error)) << error;
  EXPECT_EQ(a.samples, (std::vector<int16_t>{5, -5, 6}));

  EXPECT_FALSE(pev::programs::read_wav(path + ".missing", a, error));
  EXPECT_EQ(error, "cannot open " + path + ".missing");
  const std::string text = ::testing::TempDir() + "notes.wav";
  // Sixteen bytes, more than the 12 of the header, so the refusal comes from the missing "RIFF"
  // and not from the length.
  std::ofstream(text) << "not audio at all";
  EXPECT_FALSE(pev::programs::read_wav(text, a, error));
  EXPECT_EQ(error, text + ": not a RIFF/WAVE file");
}

}  // namespace

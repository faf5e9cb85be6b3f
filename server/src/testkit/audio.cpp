/*
 * Makes and converts 16-bit mono test audio: computed signals, WAV files read and written, and
 * speech spoken by the espeak-ng program. The generators compute in double precision and bring
 * samples into range through one saturating helper, so that a loud signal flattens instead of
 * wrapping round. Speech takes the longest path: a child process writes a WAV file, the reader
 * loads it and the resampler brings it to kRate, the rate the generators assume.
 */
#include "testkit/audio.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace asr {
namespace frontend {
namespace fixtures {

namespace {

// Saturates before rounding, since a plain cast of an out-of-range value would not give the
// nearest sample: 40000.0 becomes 32767.
int16_t clip(double v) {
  if (v > 32767.0) return 32767;
  if (v < -32768.0) return -32768;
  return static_cast<int16_t>(std::lround(v));
}

// Assembles little-endian bytes by hand, so the host's byte order does not matter. Widening before
// the shift keeps p[3] << 24 out of the sign bit of an int.
uint32_t read_u32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
uint16_t read_u16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

}  // namespace

std::vector<int16_t> silence(int samples) { return std::vector<int16_t>(static_cast<size_t>(samples), 0); }

std::vector<int16_t> noise(int samples, double amplitude, uint32_t seed) {
  std::vector<int16_t> out(static_cast<size_t>(samples));
  // A zero xorshift state would stay zero for good, so seed 0 is replaced and gives the same
  // samples as seed 1.
  uint32_t s = seed != 0 ? seed : 1u;
  for (auto& v : out) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    const double u = static_cast<double>(s) / 4294967295.0 * 2.0 - 1.0;
    v = clip(u * amplitude);
  }
  return out;
}

std::vector<int16_t> tone(int samples, double hz, double amplitude) {
  std::vector<int16_t> out(static_cast<size_t>(samples));
  for (int i = 0; i < samples; ++i)
    out[static_cast<size_t>(i)] = clip(amplitude * std::sin(2.0 * M_PI * hz * i / kRate));
  return out;
}

std::vector<int16_t> harmonic(int samples, double f0, int harmonics, double amplitude) {
  std::vector<int16_t> out(static_cast<size_t>(samples));
  double norm = 0.0;
  // Sum of the weights 1/k, 1.83 for three harmonics; dividing by it keeps the peak within
  // amplitude. Harmonics skipped below for reaching half the rate still count here, so skipping
  // them makes the result quieter.
  for (int k = 1; k <= harmonics; ++k) norm += 1.0 / k;
  for (int i = 0; i < samples; ++i) {
    double v = 0.0;
    for (int k = 1; k <= harmonics && k * f0 < kRate / 2; ++k)
      v += std::sin(2.0 * M_PI * k * f0 * i / kRate + 0.3 * k) / k;
    out[static_cast<size_t>(i)] = clip(amplitude * v / norm);
  }
  return out;
}

std::vector<int16_t> voiced_vowel(int samples, double f0, double amplitude) {
  // Pulse train filtered by two resonators (about 700 Hz and 1200 Hz).
  std::vector<double> x(static_cast<size_t>(samples), 0.0);
  const double period = kRate / f0;
  // The position stays fractional and is cut only for the index, so rounding errors do not add up
  // and the mean pitch stays at f0.
  for (double t = 0.0; t < samples; t += period) x[static_cast<size_t>(t)] = 1.0;
  // Two-pole filter run in place, so the second call filters the output of the first. A positive
  // bandwidth gives r below 1, which keeps the recursion stable.
  auto resonate = [&](double fc, double bw) {
    const double r = std::exp(-M_PI * bw / kRate);
    const double a1 = -2.0 * r * std::cos(2.0 * M_PI * fc / kRate), a2 = r * r;
    double y1 = 0.0, y2 = 0.0;
    for (auto& v : x) {
      const double y = v - a1 * y1 - a2 * y2;
      y2 = y1;
      y1 = y;
      v = y;
    }
  };
  resonate(700.0, 130.0);
  resonate(1220.0, 70.0);
  // The output is scaled by its measured peak; the tiny start value keeps the divisor above zero.
  double peak = 1e-9;
  for (double v : x) peak = std::max(peak, std::fabs(v));
  std::vector<int16_t> out(static_cast<size_t>(samples));
  for (int i = 0; i < samples; ++i) out[static_cast<size_t>(i)] = clip(amplitude * x[static_cast<size_t>(i)] / peak);
  return out;
}

void append(std::vector<int16_t>& to, const std::vector<int16_t>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

void mix(std::vector<int16_t>& to, const std::vector<int16_t>& other) {
  // The length of `to` stays as it is: a longer `other` is cut off, a shorter one leaves the tail
  // unchanged. Sums saturate, 30000 + 5000 giving 32767.
  for (size_t i = 0; i < to.size() && i < other.size(); ++i) to[i] = clip(static_cast<double>(to[i]) + other[i]);
}

bool read_wav(const std::string& path, std::vector<int16_t>& samples, int& rate, std::string* error) {
  auto fail = [error](const std::string& why) {
    if (error != nullptr) *error = why;
    return false;
  };
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return fail("cannot open " + path);
  std::vector<unsigned char> data;
  unsigned char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) data.insert(data.end(), buf, buf + n);
  std::fclose(f);
  if (data.size() < 12 || std::memcmp(data.data(), "RIFF", 4) != 0 || std::memcmp(data.data() + 8, "WAVE", 4) != 0) {
    return fail("not a WAV file");
  }
  bool have_fmt = false;
  size_t pos = 12;
  while (pos + 8 <= data.size()) {
    const uint32_t size = read_u32(&data[pos + 4]);
    // The loop condition ensures body <= data.size(), so the subtraction below cannot wrap.
    const size_t body = pos + 8;
    // Streams written to a pipe carry a placeholder size; take what is there.
    const size_t avail = std::min<size_t>(size, data.size() - body);
    if (std::memcmp(&data[pos], "fmt ", 4) == 0 && avail >= 16) {
      const uint16_t format = read_u16(&data[body]);
      const uint16_t channels = read_u16(&data[body + 2]);
      rate = static_cast<int>(read_u32(&data[body + 4]));
      const uint16_t bits = read_u16(&data[body + 14]);
      if (format != 1 || channels != 1 || bits != 16) return fail("not 16-bit mono PCM");
      have_fmt = true;
    } else if (std::memcmp(&data[pos], "data", 4) == 0 && have_fmt) {
      // Reached only once a fmt chunk has been accepted; a data chunk before it is skipped like an
      // unknown one. An odd last byte is dropped.
      samples.resize(avail / 2);
      for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(read_u16(&data[body + 2 * i]));
      return true;
    }
    // RIFF pads chunk bodies to an even length: a 5-byte body moves the position on by 6.
    pos = body + avail + (avail & 1);
  }
  return fail("no PCM data found");
}

bool write_wav(const std::string& path, const std::vector<int16_t>& samples, int rate) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const uint32_t data_bytes = static_cast<uint32_t>(samples.size() * 2);
  unsigned char h[44];
  auto put32 = [&](int at, uint32_t v) {
    for (int i = 0; i < 4; ++i) h[at + i] = static_cast<unsigned char>(v >> (8 * i));
  };
  auto put16 = [&](int at, uint16_t v) {
    h[at] = static_cast<unsigned char>(v);
    h[at + 1] = static_cast<unsigned char>(v >> 8);
  };
  std::memcpy(h, "RIFF", 4);
  // The RIFF size leaves out the first 8 bytes of the file: 100 samples make 200 data bytes and
  // 236 here.
  put32(4, 36 + data_bytes);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  put32(16, 16);
  put16(20, 1);
  put16(22, 1);
  put32(24, static_cast<uint32_t>(rate));
  put32(28, static_cast<uint32_t>(rate) * 2);
  put16(32, 2);
  put16(34, 16);
  std::memcpy(h + 36, "data", 4);
  put32(40, data_bytes);
  bool ok = std::fwrite(h, 1, 44, f) == 44;
  for (int16_t s : samples) {
    const unsigned char b[2] = {static_cast<unsigned char>(s & 0xff), static_cast<unsigned char>((s >> 8) & 0xff)};
    ok = ok && std::fwrite(b, 1, 2, f) == 2;
  }
  // Closing comes first in the condition, so the file is closed even after a failed write, and an
  // error while flushing also counts as failure.
  return std::fclose(f) == 0 && ok;
}

std::vector<int16_t> resample(const std::vector<int16_t>& in, int from_rate, int to_rate) {
  if (from_rate == to_rate || in.empty()) return in;
  const double ratio = static_cast<double>(to_rate) / from_rate;
  // When the rate goes down, the cutoff drops with it to keep out aliases: 32000 to 16000 gives
  // 0.475. When it goes up, it stays at 0.95.
  const double cutoff = std::min(1.0, ratio) * 0.95;  // of the input Nyquist
  const int half = 24;
  const size_t out_n = static_cast<size_t>(static_cast<double>(in.size()) * ratio);
  std::vector<int16_t> out(out_n);
  for (size_t j = 0; j < out_n; ++j) {
    const double t = static_cast<double>(j) / ratio;
    const long centre = static_cast<long>(std::floor(t));
    double acc = 0.0;
    // Takes the 48 input samples around t; those outside the input count as silence.
    for (long i = centre - half + 1; i <= centre + half; ++i) {
      if (i < 0 || i >= static_cast<long>(in.size())) continue;
      const double x = t - static_cast<double>(i);
      const double arg = M_PI * x * cutoff;
      const double sinc = std::fabs(arg) < 1e-12 ? 1.0 : std::sin(arg) / arg;
      // |x| is at most 24 and the divisor 25, so the raised-cosine window is still above zero at
      // the outermost sample.
      const double w = 0.5 + 0.5 * std::cos(M_PI * x / (half + 1));
      acc += in[static_cast<size_t>(i)] * cutoff * sinc * w;
    }
    out[j] = clip(acc);
  }
  return out;
}

std::vector<int16_t> synthesise(const std::string& text, const std::string& wav_path, std::string& error) {
  error.clear();
  const pid_t pid = ::fork();
  if (pid < 0) {
    error = "fork failed";
    return {};
  }
  if (pid == 0) {
    // Fixed program and arguments; nothing goes through a shell.
    ::execlp("espeak-ng", "espeak-ng", "-w", wav_path.c_str(), text.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    // The child exits with 127 when the program could not be started, which tells a missing
    // espeak-ng from one that ran and failed.
    error = WIFEXITED(status) && WEXITSTATUS(status) == 127 ? "espeak-ng is not installed (scripts/install_deps.sh)"
                                                            : "espeak-ng failed";
    return {};
  }
  std::vector<int16_t> samples;
  int rate = 0;
  if (!read_wav(wav_path, samples, rate) || rate <= 0) {
    error = "espeak-ng wrote no readable WAV file";
    return {};
  }
  return resample(samples, rate, kRate);
}

}  // namespace fixtures
}  // namespace frontend
}  // namespace asr

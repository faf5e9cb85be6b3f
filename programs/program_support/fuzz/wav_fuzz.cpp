// WAV files of any bytes through the programs' reader: it returns, never
// reads outside the input, and gives only whole frames of the format it
// reports.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "program_support/wav.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pev::programs::WavAudio audio;
  std::string error;
  const bool ok = pev::programs::parse_wav(data, size, audio, error);
  if (ok != error.empty()) std::abort();  // a message exactly for a refusal
  if (ok) {
    if (audio.channels <= 0 || audio.sample_rate <= 0) std::abort();
    if (audio.samples.size() % static_cast<size_t>(audio.channels) != 0) std::abort();
    if (audio.samples.size() * 2 > size) std::abort();
  } else if (!audio.samples.empty()) {
    std::abort();
  }
  return 0;
}

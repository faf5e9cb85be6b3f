// Audio from outside the kit: WAV bytes pushed by a host, WAV and MP3 files,
// and hex text. Every tool returns normally on any input and never reads or
// writes outside its buffers.
#include <cstdint>
#include <string>
#include <vector>

#include "Base/Tool/AudioConvertTool.h"
#include "testkit/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace sprevian;
  if (size > (1u << 16)) return 0;
  const std::vector<uint8_t> bytes(data, data + size);
  const std::vector<uint8_t> pcm = DealWithAudioTool::wavConvertToPcm(bytes);
  if (pcm.size() > bytes.size()) __builtin_trap();
  DealWithAudioTool::convertHexStrToData(std::string(bytes.begin(), bytes.end()));
  const std::string in = pev::fuzzing::scratch_path("in.bin");
  const std::string out = pev::fuzzing::scratch_path("out.pcm");
  if (!pev::fuzzing::write_file(in, data, size)) return 0;
  AudioConvertTool::convertToPcmWithWavPath(in, out);
  AudioConvertTool::convertToPcm2WithWavPath(in, out);
  // Whatever format the header claims: the resampler refuses what it must not take.
  std::vector<uint8_t> mono;
  if (const auto fmt = AudioConvertTool::readWavFormat(in)) {
    if (AudioConvertTool::toMono16k(pcm, PcmFormat{fmt->rate, fmt->channels}, mono) &&
        mono.size() > 2 * pcm.size() + 64) {
      __builtin_trap();  // never more than twice the input (from 8 kHz)
    }
  }
  ConvertError err;
  PcmFormat fmt;
  std::vector<uint8_t> decoded;
  if (AudioConvertTool::convertMP3ToPCM(
          in, out, &err, [&](const std::vector<uint8_t>& b, const std::string&) { decoded = b; }, &fmt)) {
    AudioConvertTool::toMono16k(decoded, fmt, mono);
  }
  return 0;
}

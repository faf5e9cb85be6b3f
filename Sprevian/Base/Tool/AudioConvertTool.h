// Audio files to raw PCM: WAV stripping by searching the "data" chunk, MP3
// decoding (libmpg123), and the conversion of decoded PCM to the 16 kHz mono
// the engine and the Opus encoder take (libsamplerate).
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sprevian {

struct ConvertError {
  std::string domain;  // "AudioConverter" for the decoding steps, "AudioFile" for opening
  int code = 0;
  std::string description;
};

struct PcmFormat {
  int rate = 16000;
  int channels = 1;
};

// The "fmt " chunk of a WAV file.
struct WavFormat {
  int audioFormat = 0;  // 1 = integer PCM
  int channels = 0;
  int rate = 0;
  int bits = 0;
};

class AudioConvertTool {
 public:
  static bool convertToPcmWithWavPath(const std::string& wavPath, const std::string& pcmPath);
  static bool copyPcmToPath(const std::string& pcmPath, long pos, std::FILE* wavFile);
  static bool isVailedToPcmWithWavFile(std::FILE* file);
  static std::string getStrFromFile(std::FILE* file, long start, size_t length);
  static bool convertToPcm2WithWavPath(const std::string& wavPath, const std::string& pcmPath);
  // Decodes an MP3 to interleaved 16-bit PCM at its own rate and channel
  // count; `format` (when given) receives them.
  static bool convertMP3ToPCM(const std::string& mp3Path, const std::string& outputPath, ConvertError* error,
                              const std::function<void(const std::vector<uint8_t>&, const std::string&)>& block,
                              PcmFormat* format = nullptr);
  // The first "fmt " chunk of a RIFF/WAVE file; none when there is none.
  static std::optional<WavFormat> readWavFormat(const std::string& wavPath);
  // Interleaved 16-bit PCM at `from` to 16 kHz mono (channels averaged,
  // rate converted); unchanged when it already is. False (and `out` empty)
  // for a format outside `saneFormat` or a result over kMaxMonoBytes.
  static bool toMono16k(const std::vector<uint8_t>& pcm, const PcmFormat& from, std::vector<uint8_t>& out);
  // Rates and channel counts a recording can have: 8 kHz to 192 kHz, 1 to 8
  // channels. A header outside them is damaged or hostile: resampling from
  // 1 Hz would turn one second into a gigabyte.
  static bool saneFormat(const PcmFormat& f);
  static constexpr int kMinRate = 8000;
  static constexpr int kMaxRate = 192000;
  static constexpr int kMaxChannels = 8;
  // Longest audio a file may hold: 20 minutes, far past every mode's limit.
  // The 16 kHz mono it becomes, the PCM an MP3 may decode to (at its own
  // rate and channels), and the bytes a file take reads are bounded by it.
  static constexpr size_t kMaxSeconds = 1200;
  static constexpr size_t kMaxMonoBytes = kMaxSeconds * 32000;
  static constexpr size_t kMaxFileBytes = size_t{256} << 20;
  // Largest WAV (or raw PCM) file of format `f` a take reads: kMaxSeconds of
  // its 16-bit samples and room for the header's chunks, never more than
  // kMaxFileBytes.
  static uint64_t maxFileBytesFor(const PcmFormat& f);
  static constexpr uint64_t kWavHeaderRoom = 64 * 1024;
};

class DealWithAudioTool {
 public:
  // The PCM payload of WAV bytes (after the first "data" chunk header), the
  // input unchanged when it is not WAV, and no audio for WAV without "data".
  static std::vector<uint8_t> wavConvertToPcm(const std::vector<uint8_t>& data);
  static std::string convertDataToHexStr(const std::vector<uint8_t>& data);
  static std::optional<std::vector<uint8_t>> convertHexStrToData(const std::string& text);
  static std::string dealWithString(const std::string& text);
};

}  // namespace sprevian

/*
 * Strips WAV files to their samples, decodes MP3 files with libmpg123 and turns decoded PCM into
 * 16 kHz mono. The two WAV converters find where the samples begin and hand the open file to
 * copyPcmToPath, which closes it. The MP3 decoder collects the samples in memory, bounded by the
 * longest duration a file may hold, and then puts them in place by a rename. saneFormat guards the
 * decoder, the file size bound and the mono conversion, so their arithmetic works on limited rates
 * and channel counts. The functions keep no state between calls.
 */
#include "Base/Tool/AudioConvertTool.h"

#include <mpg123.h>
#include <samplerate.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>

#include "Platform/Platform.h"

namespace sprevian {

namespace {

void say(const char* text) { platformLog(text); }

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f != nullptr) std::fclose(f);
  }
};

// Assembled byte by byte, so neither the machine's byte order nor the alignment of p matters. The
// top byte is widened first, since shifting it as a signed int could overflow.
uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Returns false so that a caller can fill the error and leave in one statement; a null error is
// skipped.
bool fail(ConvertError* error, const char* domain, int code, const char* text) {
  if (error != nullptr) *error = ConvertError{domain, code, text};
  return false;
}

}  // namespace

// A short read gives a shorter string and a failed seek an empty one, so a comparison with a fixed
// tag simply fails on a truncated file. The file position moves.
std::string AudioConvertTool::getStrFromFile(std::FILE* file, long start, size_t length) {
  std::string out(length, '\0');
  if (std::fseek(file, start, SEEK_SET) != 0) return std::string();
  out.resize(std::fread(&out[0], 1, length, file));
  return out;
}

bool AudioConvertTool::isVailedToPcmWithWavFile(std::FILE* file) {
  return getStrFromFile(file, 0, 4) == "RIFF" && getStrFromFile(file, 8, 4) == "WAVE";
}

// Takes over wavFile and closes it on both outcomes; the caller must not use it afterwards. A pos
// at or past the end copies nothing and leaves an empty output file.
bool AudioConvertTool::copyPcmToPath(const std::string& pcmPath, long pos, std::FILE* wavFile) {
  std::fseek(wavFile, 0, SEEK_END);
  const long end = std::ftell(wavFile);
  std::vector<char> bytes(end > pos ? static_cast<size_t>(end - pos) : 0);
  std::fseek(wavFile, pos, SEEK_SET);
  bytes.resize(std::fread(bytes.data(), 1, bytes.size(), wavFile));
  std::fclose(wavFile);
  std::unique_ptr<std::FILE, FileCloser> out(std::fopen(pcmPath.c_str(), "wb"));
  if (!out) {
    say("写入pcm文件异常");
    return false;
  }
  std::fwrite(bytes.data(), 1, bytes.size(), out.get());
  return true;
}

bool AudioConvertTool::convertToPcmWithWavPath(const std::string& wavPath, const std::string& pcmPath) {
  std::FILE* f = std::fopen(wavPath.c_str(), "rb");
  if (f == nullptr) {
    say("读取wav文件异常");
    return false;
  }
  if (!isVailedToPcmWithWavFile(f)) {
    say("不是有效的wav文件");
    std::fclose(f);
    return false;
  }
  // The search starts behind the 12 bytes of RIFF, size and WAVE.
  std::fseek(f, 12, SEEK_SET);
  int c;
  while ((c = std::fgetc(f)) != EOF) {
    if (c != 'd') continue;
    char rest[3];
    const size_t n = std::fread(rest, 1, 3, f);
    if (n == 3 && std::memcmp(rest, "ata", 3) == 0) {
      // The position is now just behind the tag; 4 more bytes skip the chunk's size, which is not
      // read. With the tag at offset 36 the samples start at 44. The copy closes f, so there is no
      // fclose here.
      copyPcmToPath(pcmPath, std::ftell(f) + 4, f);
      return true;
    }
  }
  say("wav获取data异常");
  std::fclose(f);
  return false;
}

// Unlike convertToPcmWithWavPath this does not test for RIFF and WAVE, and it looks for the tag
// only within the first 262144 bytes.
bool AudioConvertTool::convertToPcm2WithWavPath(const std::string& wavPath, const std::string& pcmPath) {
  std::FILE* f = std::fopen(wavPath.c_str(), "rb");
  if (f == nullptr) return false;
  constexpr size_t kWindow = 262144;
  std::vector<char> head(kWindow, 0);
  const size_t got = std::fread(head.data(), 1, kWindow, f);
  long start = kWindow;
  for (size_t i = 0; i + 4 <= got; ++i) {
    if (std::memcmp(head.data() + i, "data", 4) == 0) {
      // 8 bytes cover the tag and its size field.
      start = static_cast<long>(i + 8);
      break;
    }
  }
  copyPcmToPath(pcmPath, start, f);
  return true;
}

// Walks the chunks by their sizes rather than searching for the tag, so the same letters inside
// another chunk's content are not mistaken for it.
std::optional<WavFormat> AudioConvertTool::readWavFormat(const std::string& wavPath) {
  std::ifstream in(wavPath, std::ios::binary);
  uint8_t head[12];
  if (!in.read(reinterpret_cast<char*>(head), 12) || std::memcmp(head, "RIFF", 4) != 0 ||
      std::memcmp(head + 8, "WAVE", 4) != 0) {
    return std::nullopt;
  }
  uint8_t chunk[8];
  while (in.read(reinterpret_cast<char*>(chunk), 8)) {
    const uint32_t size = le32(chunk + 4);
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (size < 16) return std::nullopt;
      uint8_t fmt[16];
      if (!in.read(reinterpret_cast<char*>(fmt), 16)) return std::nullopt;
      // Offsets within the chunk: format 0, channels 2, rate 4, bits 14. The bytes from 8 to 13,
      // byte rate and block size, are passed over.
      return WavFormat{le16(fmt), le16(fmt + 2), static_cast<int>(le32(fmt + 4)), le16(fmt + 14)};
    }
    // RIFF chunks are padded to an even length: a size of 5 moves on by 6.
    in.seekg(static_cast<std::streamoff>(size + (size & 1u)), std::ios::cur);
  }
  return std::nullopt;
}

// On failure the error is filled and block is not called; format is written only after the output
// file is in place.
bool AudioConvertTool::convertMP3ToPCM(
    const std::string& mp3Path, const std::string& outputPath, ConvertError* error,
    const std::function<void(const std::vector<uint8_t>&, const std::string&)>& block, PcmFormat* format) {
  int err = MPG123_OK;
  std::unique_ptr<mpg123_handle, void (*)(mpg123_handle*)> mh(mpg123_new(nullptr, &err), mpg123_delete);
  if (!mh) return fail(error, "AudioConverter", -4, "无法创建音频转换器");
  mpg123_param(mh.get(), MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
  if (mpg123_open(mh.get(), mp3Path.c_str()) != MPG123_OK) return fail(error, "AudioFile", -1, "无法打开音频文件");
  long rate = 0;
  int channels = 0, encoding = 0;
  // Reading the format also parses the first frame, so a file without usable audio fails here,
  // before buffers are sized from its rate and channels.
  if (mpg123_getformat(mh.get(), &rate, &channels, &encoding) != MPG123_OK ||
      !saneFormat(PcmFormat{static_cast<int>(rate), channels})) {
    mpg123_close(mh.get());
    return fail(error, "AudioConverter", -7, "音频转换失败");
  }
  // Clearing the accepted formats and allowing a single one pins the output to 16-bit samples at
  // the file's rate and channels.
  if (mpg123_format_none(mh.get()) != MPG123_OK ||
      mpg123_format(mh.get(), rate, channels, MPG123_ENC_SIGNED_16) != MPG123_OK) {
    mpg123_close(mh.get());
    return fail(error, "AudioConverter", -3, "无法创建输出格式");
  }
  std::vector<uint8_t> result;
  // For 44100 Hz stereo this is 1200 x 44100 x 2 x 2 = 211680000 bytes.
  const size_t maxDecoded = kMaxSeconds * static_cast<size_t>(rate) * static_cast<size_t>(channels) * 2;
  std::vector<uint8_t> buf(4096 * 2 * static_cast<size_t>(channels));
  for (;;) {
    size_t done = 0;
    const int rc = mpg123_read(mh.get(), buf.data(), buf.size(), &done);
    // Tested before the insert, so the result never grows past the bound.
    if (result.size() + done > maxDecoded) {
      mpg123_close(mh.get());
      return fail(error, "AudioConverter", -7, "音频转换失败");
    }
    // The bytes are taken before rc is looked at, because the call that reports the end can still
    // deliver some.
    result.insert(result.end(), buf.begin(), buf.begin() + static_cast<long>(done));
    if (rc == MPG123_DONE) break;
    if (rc == MPG123_NEW_FORMAT) continue;
    if (rc != MPG123_OK) {
      mpg123_close(mh.get());
      return fail(error, "AudioConverter", -7, "音频转换失败");
    }
  }
  mpg123_close(mh.get());
  if (result.empty()) return fail(error, "AudioConverter", -7, "音频转换失败");
  // Written beside the target and renamed after the stream's scope has closed it, so a failed
  // write does not leave a partial file at outputPath.
  const std::string tmp = outputPath + ".part";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(result.data()), static_cast<std::streamsize>(result.size()));
    if (!out) {
      std::remove(tmp.c_str());
      return fail(error, "AudioConverter", -8, "写入 PCM 文件失败");
    }
  }
  if (std::rename(tmp.c_str(), outputPath.c_str()) != 0) {
    std::remove(tmp.c_str());
    return fail(error, "AudioConverter", -8, "写入 PCM 文件失败");
  }
  if (format != nullptr) *format = PcmFormat{static_cast<int>(rate), channels};
  if (block) block(result, outputPath);
  return true;
}

// For 16 kHz mono: 38400000 bytes of audio plus 65536 of header room. 192 kHz with 8 channels
// would need over 3 GB and is cut to kMaxFileBytes. An unusable format gives 0.
uint64_t AudioConvertTool::maxFileBytesFor(const PcmFormat& f) {
  if (!saneFormat(f)) return 0;
  const uint64_t audio = uint64_t{kMaxSeconds} * static_cast<uint64_t>(f.rate) * static_cast<uint64_t>(f.channels) * 2;
  return std::min<uint64_t>(audio + kWavHeaderRoom, kMaxFileBytes);
}

bool AudioConvertTool::saneFormat(const PcmFormat& f) {
  return f.rate >= kMinRate && f.rate <= kMaxRate && f.channels >= 1 && f.channels <= kMaxChannels;
}

bool AudioConvertTool::toMono16k(const std::vector<uint8_t>& pcm, const PcmFormat& from, std::vector<uint8_t>& bytes) {
  bytes.clear();
  if (!saneFormat(from)) return false;
  const size_t frames = pcm.size() / (2 * static_cast<size_t>(from.channels));
  // The output's size is known before anything is allocated: at most twice
  // the input's frames (from 8 kHz), so the bound is checked first.
  const double ratio = 16000.0 / from.rate;
  // One second at 8 kHz is 8000 frames, ratio 2, hence 16016. The 16 spare frames give the
  // resampler room at the end.
  const size_t outFrames = static_cast<size_t>(static_cast<double>(frames) * ratio) + 16;
  if (outFrames > kMaxMonoBytes / 2) return false;
  if (from.rate == 16000 && from.channels == 1) {
    bytes = pcm;
    return true;
  }
  std::vector<float> mono(frames);
  for (size_t i = 0; i < frames; ++i) {
    float sum = 0;
    for (int c = 0; c < from.channels; ++c) {
      const uint8_t* p = pcm.data() + 2 * (i * static_cast<size_t>(from.channels) + static_cast<size_t>(c));
      sum += static_cast<float>(static_cast<int16_t>(le16(p)));
    }
    // Averaging keeps the mix within the range of one channel, and the division scales it to
    // -1..1: 1000 and 3000 average to 2000, about 0.061.
    mono[i] = sum / static_cast<float>(from.channels) / 32768.0f;
  }
  std::vector<float> out;
  if (from.rate == 16000) {
    out = std::move(mono);
  } else if (frames > 0) {
    out.resize(outFrames);
    SRC_DATA d{};
    d.data_in = mono.data();
    d.input_frames = static_cast<long>(frames);
    d.data_out = out.data();
    d.output_frames = static_cast<long>(out.size());
    d.src_ratio = ratio;
    if (src_simple(&d, SRC_SINC_MEDIUM_QUALITY, 1) != 0) return false;
    // The resampler reports how many frames it made; the unused tail is cut off.
    out.resize(static_cast<size_t>(d.output_frames_gen));
  }
  bytes.resize(out.size() * 2);
  for (size_t i = 0; i < out.size(); ++i) {
    const float v = out[i] * 32768.0f;
    // Clamped because resampling can overshoot and 1.0 itself scales to 32768, one more than a
    // 16-bit sample holds.
    const int16_t s = static_cast<int16_t>(v > 32767.0f ? 32767 : v < -32768.0f ? -32768 : static_cast<int>(v));
    // Low byte first: -2 is stored as FE FF.
    bytes[2 * i] = static_cast<uint8_t>(s & 0xFF);
    bytes[2 * i + 1] = static_cast<uint8_t>((s >> 8) & 0xFF);
  }
  return true;
}

}  // namespace sprevian

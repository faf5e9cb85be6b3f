// Kit utilities: code tables, signature, loudness, rounding JSON, hex and
// WAV tools, MP3 decoding and resampling, the Opus encoder, the stores and
// the task queues.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <future>

#include "Base/Common/ErrorCodes.h"
#include "Base/Common/SpeechEvaluation.h"
#include "Base/Tool/AudioConvertTool.h"
#include "Base/Tool/CommonTool.h"
#include "Base/Tool/KeychainTool.h"
#include "Base/Tool/PrecisionJSONSerialization.h"
#include "Online/Code/OpusManager.h"
#include "Platform/Store.h"
#include "Platform/TaskQueue.h"
#include "kit_fixture.h"

namespace sprevian {
namespace testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Both tables are pinned at the same size, so a one-way lookup is enough: with unique keys,
// finding each Chinese-table code in the English table means the key sets match. A code added to
// just one table fails here.
TEST(ErrorTables, ShareTheirSixtyThreeCodes) {
  const auto& zh = ErrorCodes::errdic();
  const auto& en = ErrorCodes::enErrdic();
  ASSERT_EQ(zh.size(), 63u);
  ASSERT_EQ(en.size(), 63u);
  for (const auto& [code, msg] : zh) {
    EXPECT_EQ(en.count(code), 1u) << code;
    EXPECT_EQ(code.size(), 5u) << code;
  }
}

TEST(ErrorTables, MessagesFollowTheInterfaceLanguage) {
  struct Case {
    const char* code;
    const char* i18n;
    // Empty optional means the code has no message at all, which is not the same as an empty text.
    std::optional<std::string> msg;
  };
  // Messages as the tables list them; four English entries keep the Chinese text.
  const Case cases[] = {
      {"23209", "zh", std::string("句首静音长度超过阈值")},
      {"23209", "en", std::string("exceed max silence begin")},
      {"12140", "en", std::string("模型加载超过上限")},
      {"23130", "en", std::string("评分失败")},
      {"23208", "en", std::string("句尾静音长度超过阈值")},
      {"23301", "en", std::string("在线服务处理超时")},
      {"13011", "jp", std::string("No network connection")},  // anything but "zh" reads English
      {"99999", "zh", std::nullopt},                          // not in the tables: no message
  };
  // The whole optional is compared, so the unknown code must give no value; an empty string would
  // fail.
  for (const Case& c : cases) EXPECT_EQ(ErrorCodes::message(c.code, c.i18n), c.msg) << c.code << " " << c.i18n;
}

// 0 and 19 are the ends of the named range; 20 and -1 lie one step outside on either side and both
// fall back to "sentence".
TEST(ModeNames, NumbersZeroToNineteenAndSentenceOutside) {
  const std::pair<int64_t, const char*> cases[] = {{0, "phoneme"},   {7, "wordcheck"},      {8, "sentencecheck"},
                                                   {12, "poem"},     {15, "sentence_kids"}, {19, "wordspell"},
                                                   {20, "sentence"}, {-1, "sentence"}};
  for (const auto& [m, name] : cases) EXPECT_EQ(modeName(m), name) << m;
}

// The result is compared as Base64 text: a 20-byte SHA-1 digest becomes 28 characters with one "="
// at the end. The 80-byte key of case 6 exceeds the 64-byte block of SHA-1, so HMAC hashes the key
// before using it.
TEST(HmacSha1, MatchesRfc2202Vectors) {
  struct Case {
    const char* name;
    std::string key, data, base64;
  };
  // RFC 2202 section 3 test cases 1, 2, 3, 4 and 6; the empty case is the
  // HMAC-SHA1 of the empty message under the empty key.
  const Case cases[] = {
      {"case 1", std::string(20, '\x0b'), "Hi There", "thcxhlUFcmTii8C2+zeMjvFGvgA="},
      {"case 2", "Jefe", "what do ya want for nothing?", "7/zfauXrL6LSdBbV8YTfnCWafHk="},
      {"case 3", std::string(20, '\xaa'), std::string(50, '\xdd'), "El1zQrmsEc2Ro5r0iqF7T2PxddM="},
      {"case 4", "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19",
       std::string(50, '\xcd'), "TJAH9AJiUMa8hBT5v1DIbC1yNdo="},
      {"case 6", std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "qkrl4VJy0A6VcFY3zoo7Ve1AIRI="},
      {"empty key and data", "", "", "+9sdGxiqbAgyS31ktx+3Y3BpDh0="},
  };
  for (const Case& c : cases) EXPECT_EQ(CommonTool::HmacSha1(c.key, c.data), c.base64) << c.name;
}

TEST(HmacSha1, StopsAtTheFirstNulByte) {
  // Explicit lengths keep the embedded NUL in the strings: 4 + 1 + 4 = 9 bytes of key and 28 + 1 +
  // 1 = 30 bytes of data. Both are cut at the NUL, so the result equals case 2 of the vectors
  // above.
  EXPECT_EQ(CommonTool::HmacSha1(std::string("Jefe\0tail", 9), std::string("what do ya want for nothing?\0x", 30)),
            "7/zfauXrL6LSdBbV8YTfnCWafHk=");
}

// Builds samples of one repeated value as 16-bit little-endian PCM, two bytes each, so the volume
// of the buffer can be worked out by hand. 1000 is 0x03E8 and is stored as E8 03; -1 is stored as
// FF FF.
Bytes constant(int16_t v, size_t samples) {
  Bytes b;
  for (size_t i = 0; i < samples; ++i) {
    b.push_back(static_cast<uint8_t>(v & 0xFF));
    b.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
  }
  return b;
}

TEST(Loudness, PeakAndAverageMeasures) {
  // Peak measure: (M >> 7) / 2.55; 32767 >> 7 = 255 gives 100; -32768 counts as 32767.
  EXPECT_DOUBLE_EQ(SpeechEvaluation::calculateVolumeWithBuffer(constant(32767, 4).data(), 8), 100.0);
  // The magnitude of -32768 does not fit in 16 bits, so this is the edge where taking an absolute
  // value could overflow.
  EXPECT_DOUBLE_EQ(SpeechEvaluation::calculateVolumeWithBuffer(constant(-32768, 4).data(), 8), 100.0);
  // 1000 >> 7 is 7 and 7 / 2.55 is 2.745..., so an exact 2.75 also shows that the result is
  // rounded to two decimals.
  EXPECT_DOUBLE_EQ(SpeechEvaluation::calculateVolumeWithBuffer(constant(1000, 4).data(), 8), 2.75);  // 7 / 2.55
  EXPECT_DOUBLE_EQ(SpeechEvaluation::calculateVolumeWithBuffer(nullptr, 0), 0.0);
  // Average measure: 10 log10(S / L x 0.5 + 1); constant 32767 gives 10 log10(32767 / 4 + 1) = 39.134.
  const Bytes loud = constant(32767, 320);
  // L counts bytes, not samples: 320 samples fill 640 bytes, so S / L is 32767 / 2, and the factor
  // 0.5 turns that into the 32767 / 4 of the formula.
  EXPECT_NEAR(CommonTool::getVolume(loud.data(), loud.size()), 39.134, 0.001);
  const Bytes quiet(640, 0);
  // Silence gives S = 0, and the + 1 inside the logarithm makes that 10 log10(1) = 0 instead of
  // minus infinity.
  EXPECT_DOUBLE_EQ(CommonTool::getVolume(quiet.data(), quiet.size()), 0.0);
  EXPECT_DOUBLE_EQ(CommonTool::getVolume(nullptr, 0), 0.0);  // empty input: 0 by choice
  // -1 counts as 0, a trailing odd byte is ignored.
  Bytes minus = constant(-1, 2);
  // A non-zero odd byte is used so that counting it as part of a sample would lift the result
  // above 0.
  minus.push_back(0x7F);
  EXPECT_DOUBLE_EQ(CommonTool::getVolume(minus.data(), minus.size()), 0.0);
}

// English appears on both sides of the limit, next to Japanese at 50000 and Chinese at 100, so in
// these cases the mode decides and the language does not.
TEST(ReferenceLimit, ModesZeroToThreeAllowFiftyThousand) {
  EXPECT_EQ(CommonTool::getMaxChar(2, "ja-JP"), 50000);
  EXPECT_EQ(CommonTool::getMaxChar(0, "en-US"), 50000);
  EXPECT_EQ(CommonTool::getMaxChar(12, "zh-cmn-Hans-CN"), 100);
  EXPECT_EQ(CommonTool::getMaxChar(7, "en-US"), 100);
}

TEST(PrecisionJson, RoundsFloatsOnlyAtEveryDepth) {
  const json in = json::parse(R"({"a": 85.456, "b": 85.5, "c": 90.0, "d": 0.004, "e": 85, "f": true,
      "g": "85.456", "h": null, "list": [{"x": 1.005}, [2.349, 7]], "neg": -0.004})");
  // Rounding to two places turns 85.456 into 85.46 and 2.349 into 2.35. 1.005 becomes 1 because
  // its nearest double lies slightly below 1.005. Strings, integers, booleans and null pass
  // through untouched.
  const json out = PrecisionJSONSerialization::processObject(in, 2);
  // The library would print a float 90.0 as "90.0", so the plain 90 shows that whole results are
  // turned into integers. In the same way -0.004 ends as 0, without a minus sign.
  EXPECT_EQ(out.dump(), R"({"a":85.46,"b":85.5,"c":90,"d":0,"e":85,"f":true,"g":"85.456","h":null,)"
                        R"("list":[{"x":1},[2.35,7]],"neg":0})");
  // Pretty-printed text keeps array order.
  EXPECT_NE(PrecisionJSONSerialization::dataWithJSONObject(in, 2).find("\n"), std::string::npos);
}

TEST(HexTools, ConvertBothWays) {
  EXPECT_EQ(DealWithAudioTool::convertDataToHexStr({0x0A, 0xFF}), "0aff");
  EXPECT_EQ(DealWithAudioTool::convertDataToHexStr({}), "");
  // With an odd number of digits the lone digit comes first: "abc" is read as 0a bc, not ab 0c.
  EXPECT_EQ(DealWithAudioTool::convertHexStrToData("abc"), (Bytes{0x0A, 0xBC}));
  EXPECT_EQ(DealWithAudioTool::convertHexStrToData("0aff"), (Bytes{0x0A, 0xFF}));
  // Empty text gives no value instead of an empty buffer, so the two directions are not symmetric
  // for empty input.
  EXPECT_EQ(DealWithAudioTool::convertHexStrToData(""), std::nullopt);
  // A space follows each group of eight characters, the last one included, which is why the result
  // ends in a space.
  EXPECT_EQ(DealWithAudioTool::dealWithString("abcdefghijklmnop"), "abcdefgh ijklmnop ");
}

class WavBytes : public KitTest {};

// Input that is not recognised as a WAV comes back unchanged, while a real WAV without a data
// chunk gives empty audio, so its header bytes are not passed on as sound.
TEST_F(WavBytes, PayloadAfterTheFirstDataChunkOnByteBoundaries) {
  const Bytes pcm = tone(10, 440, 8000);
  WavOptions with_list;
  with_list.list_chunk = true;
  WavOptions no_data;
  no_data.data_chunk = false;
  // "?6 46 17 46 1?" reads "64617461" in hex from its second digit: no chunk.
  Bytes straddling = wavBytes({}, no_data);
  const Bytes odd = {0x06, 0x46, 0x17, 0x46, 0x10, 0x01, 0x02};
  // The bytes go behind a header that has no data chunk, so a search through hex text that accepts
  // odd digit positions would find a chunk here, and a search by whole bytes finds none.
  straddling.insert(straddling.end(), odd.begin(), odd.end());
  struct Case {
    const char* name;
    Bytes in, out;
    std::vector<std::string> logged;  // on the platform log
  };
  const std::vector<std::string> none, too_short = {"音频长度过小"}, no_chunk = {"不包含data"};
  // The AVI case holds the word "data" yet must come back whole, so the WAVE tag has to be checked
  // before any chunk search.
  const Case cases[] = {
      {"raw PCM passes unchanged", pcm, pcm, none},
      {"plain WAV", wavBytes(pcm), pcm, none},
      {"LIST chunk first", wavBytes(pcm, with_list), pcm, none},
      {"WAV without data gives no audio", wavBytes(pcm, no_data), {}, no_chunk},
      {"data only across a byte boundary", straddling, {}, no_chunk},
      {"three bytes", {'R', 'I', 'F'}, {'R', 'I', 'F'}, too_short},
      {"RIFF and three more bytes", {'R', 'I', 'F', 'F', 1, 2, 3}, {'R', 'I', 'F', 'F', 1, 2, 3}, too_short},
      {"RIFF without WAVE",
       {'R', 'I', 'F', 'F', 1, 2, 3, 4, 'A', 'V', 'I', ' ', 'd', 'a', 't', 'a'},
       {'R', 'I', 'F', 'F', 1, 2, 3, 4, 'A', 'V', 'I', ' ', 'd', 'a', 't', 'a'},
       none},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DealWithAudioTool::wavConvertToPcm(c.in), c.out) << c.name;
    // Taking the log also has to empty it: two neighbouring cases expect the same single message,
    // and a log that kept growing would show it twice in the second one.
    EXPECT_EQ(takePlatformLog(), c.logged) << c.name;
  }
}

class Microphone : public KitTest {};

// Access the user refused is reported on the platform log.
TEST_F(Microphone, RefusedAccessIsReported) {
  // Both refusals and the undecided state return false. Only the log separates them, so a caller
  // cannot tell from the return value whether the user has been asked yet.
  const struct {
    const char* name;
    MicPermission permission;
    bool usable;
    std::vector<std::string> logged;
  } cases[] = {
      {"authorized", MicPermission::kAuthorized, true, {}},
      {"restricted", MicPermission::kRestricted, false, {"麦克风访问受限!"}},
      {"denied", MicPermission::kDenied, false, {"请设置允许访问麦克风"}},
      {"not asked yet", MicPermission::kNotDetermined, false, {}},  // asks instead
  };
  for (const auto& c : cases) {
    platform().setMicPermission(c.permission);
    EXPECT_EQ(CommonTool::getMicPhone(), c.usable) << c.name;
    EXPECT_EQ(takePlatformLog(), c.logged) << c.name;
  }
}

class WavFiles : public KitTest {};

TEST_F(WavFiles, StripToPcmFiles) {
  const Bytes pcm = tone(20, 300, 5000);
  WavOptions with_list;
  with_list.list_chunk = true;
  WavOptions no_data;
  no_data.data_chunk = false;
  Bytes twelve = wavBytes({}, no_data);
  // Twelve bytes keep the RIFF tag, the size field and the WAVE tag and nothing after them, so the
  // file passes as a WAV but has no chunk to read.
  twelve.resize(12);
  struct Case {
    const char* name;
    Bytes file;
    bool ok;
    Bytes pcm;
    std::vector<std::string> logged;  // on the platform log
  };
  const std::vector<std::string> none, no_data_found = {"wav获取data异常"};
  const Case cases[] = {
      {"plain", wavBytes(pcm), true, pcm, none},
      {"LIST chunk before data", wavBytes(pcm, with_list), true, pcm, none},
      {"no data chunk", wavBytes(pcm, no_data), false, {}, no_data_found},
      {"12 bytes of RIFF/WAVE", twelve, false, {}, no_data_found},
      {"not a WAV file", pcm, false, {}, {"不是有效的wav文件"}},
  };
  for (const Case& c : cases) {
    const std::string wav = path("/in.wav"), out = path("/out.pcm");
    // Without this, the output of an earlier case could stand in for a file that the current case
    // failed to write.
    fs::remove(out);
    writeFile(wav, c.file);
    EXPECT_EQ(AudioConvertTool::convertToPcmWithWavPath(wav, out), c.ok) << c.name;
    if (c.ok) EXPECT_EQ(readFile(out), c.pcm) << c.name;
    EXPECT_EQ(takePlatformLog(), c.logged) << c.name;
    // The second converter returns true for each of these files, even those the first one rejects,
    // so its result says nothing about the input. It runs after the log was taken; a message from
    // it would surface in the next log check and fail there.
    EXPECT_EQ(AudioConvertTool::convertToPcm2WithWavPath(wav, out), true) << c.name;
  }
  EXPECT_FALSE(AudioConvertTool::convertToPcmWithWavPath(path("/missing.wav"), path("/x.pcm")));
  // A file that cannot be read has its own message, distinct from those for a file with the wrong
  // content.
  EXPECT_EQ(takePlatformLog(), std::vector<std::string>{"读取wav文件异常"});
  // A PCM file that cannot be written is reported.
  writeFile(path("/in.wav"), wavBytes(pcm));
  // The input is valid and only the target folder is missing, so the message must come from the
  // write step. The return value is not checked here.
  AudioConvertTool::convertToPcmWithWavPath(path("/in.wav"), path("/no/such/folder/out.pcm"));
  EXPECT_EQ(takePlatformLog(), std::vector<std::string>{"写入pcm文件异常"});
}

// The values differ from 16 kHz mono and a LIST chunk is present, so neither fixed defaults nor a
// reader confused by extra chunks would pass. Format code 1 is plain PCM.
TEST_F(WavFiles, ReadsTheFormatChunk) {
  WavOptions o;
  o.rate = 44100;
  o.channels = 2;
  o.list_chunk = true;
  writeFile(path("/st.wav"), wavBytes(tone(10, 440, 1000, 44100, 2), o));
  const auto f = AudioConvertTool::readWavFormat(path("/st.wav"));
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->rate, 44100);
  EXPECT_EQ(f->channels, 2);
  EXPECT_EQ(f->bits, 16);
  EXPECT_EQ(f->audioFormat, 1);
  writeFile(path("/raw.pcm"), tone(10, 440, 1000));
  EXPECT_FALSE(AudioConvertTool::readWavFormat(path("/raw.pcm")).has_value());
}

TEST(Resampling, DownmixesAndConvertsTo16kMono) {
  // One second at 44.1 kHz stereo becomes about 16000 mono samples.
  const Bytes stereo = tone(1000, 440, 10000, 44100, 2);
  Bytes mono;
  ASSERT_TRUE(AudioConvertTool::toMono16k(stereo, PcmFormat{44100, 2}, mono));
  // Size is in bytes, hence the division by two. The margin of 40 samples leaves room for what a
  // resampler adds or drops at the ends.
  EXPECT_NEAR(static_cast<double>(mono.size()) / 2, 16000, 40);
  // Opposite channels cancel.
  Bytes opposite;
  // Writes 160 stereo frames of +1000 left and -1000 right. Their mean is 0, and one mono sample
  // per frame gives the 320 bytes expected below.
  for (int i = 0; i < 160; ++i) {
    const Bytes l = constant(1000, 1), r = constant(-1000, 1);
    opposite.insert(opposite.end(), l.begin(), l.end());
    opposite.insert(opposite.end(), r.begin(), r.end());
  }
  Bytes cancelled;
  ASSERT_TRUE(AudioConvertTool::toMono16k(opposite, PcmFormat{16000, 2}, cancelled));
  ASSERT_EQ(cancelled.size(), 320u);
  for (uint8_t b : cancelled) EXPECT_EQ(b, 0);
  const Bytes same = tone(20, 440, 1000);
  Bytes unchanged;
  // The default format needs no conversion, so the bytes must come through exactly, without a pass
  // through the resampler that might alter them.
  ASSERT_TRUE(AudioConvertTool::toMono16k(same, PcmFormat{}, unchanged));
  EXPECT_EQ(unchanged, same);
}

TEST(Resampling, RefusesFormatsOutsideTheSaneRangeBeforeAllocating) {
  struct Case {
    const char* name;
    PcmFormat format;
    bool converted;
    size_t bytes;  // of the result when converted (0.1 s of input)
  };
  // A header's rate and channel count come from the file: from 1 Hz, 0.1 s
  // would become 1600 s (the 1 GiB buffer of one second that killed the host).
  const Case cases[] = {
      {"1 Hz", {1, 1}, false, 0},
      {"100 Hz", {100, 1}, false, 0},
      {"7999 Hz", {7999, 1}, false, 0},
      {"8 kHz, the lowest rate", {8000, 1}, true, 3200},
      {"192 kHz, the highest rate", {192000, 1}, true, 3200},
      {"192001 Hz", {192001, 1}, false, 0},
      {"no channels", {16000, 0}, false, 0},
      {"eight channels", {16000, 8}, true, 3200},
      {"nine channels", {16000, 9}, false, 0},
      {"negative rate", {-16000, 1}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int rate = c.format.rate > 0 ? c.format.rate : 16000;
    const int channels = c.format.channels > 0 ? c.format.channels : 1;
    // 0.1 s of audio in the claimed format (a whole number of frames).
    const Bytes in(static_cast<size_t>(rate / 10) * 2 * static_cast<size_t>(channels), 0x10);
    // Starting with old content shows that a refused conversion empties the output instead of
    // leaving earlier bytes for the caller to take as a result.
    Bytes out = {1, 2, 3};
    EXPECT_EQ(AudioConvertTool::toMono16k(in, c.format, out), c.converted);
    if (c.converted) {
      // Tenth of a second at 16 kHz mono is 1600 samples, or 3200 bytes, whatever the source
      // format. For 8 kHz the input is 800 samples, or 1600 bytes.
      EXPECT_NEAR(static_cast<double>(out.size()), static_cast<double>(c.bytes), 40);
    } else {
      EXPECT_TRUE(out.empty());
    }
  }
  // 8 kHz doubles: just over half the bound of input is refused (its result
  // would pass the bound), just under it converts.
  const size_t half = AudioConvertTool::kMaxMonoBytes / 2;
  Bytes out;
  EXPECT_FALSE(AudioConvertTool::toMono16k(Bytes(half, 0), PcmFormat{8000, 1}, out));
  // Removing 64 input bytes shortens the doubled result by 128 bytes, which is enough to bring it
  // within the bound.
  EXPECT_TRUE(AudioConvertTool::toMono16k(Bytes(half - 64, 0), PcmFormat{8000, 1}, out));
  EXPECT_LE(out.size(), AudioConvertTool::kMaxMonoBytes);
}

class Mp3Files : public KitTest {};

TEST_F(Mp3Files, DecodesAtTheSourceRateAndChannels) {
  const std::string mp3 = path("/in.mp3");
  ASSERT_TRUE(writeMp3(mp3, tone(1000, 440, 10000, 44100, 2), 44100, 2));
  PcmFormat fmt;
  Bytes delivered;
  ConvertError err;
  // The audio is delivered twice, to the file and to the callback, and both must hold the same
  // bytes. The callback has to run before the call returns, since delivered is read straight
  // afterwards.
  ASSERT_TRUE(AudioConvertTool::convertMP3ToPCM(
      mp3, path("/out.pcm"), &err, [&](const std::vector<uint8_t>& b, const std::string&) { delivered = b; }, &fmt));
  // Decoding does not resample or downmix; the caller gets the source format through the last
  // argument and needs it to interpret the bytes.
  EXPECT_EQ(fmt.rate, 44100);
  EXPECT_EQ(fmt.channels, 2);
  EXPECT_EQ(readFile(path("/out.pcm")), delivered);
  // One second of stereo 16-bit audio, give or take the encoder's padding frames.
  EXPECT_NEAR(static_cast<double>(delivered.size()), 44100.0 * 4, 44100.0 * 4 * 0.1);
}

TEST_F(Mp3Files, FailuresCarryTheirCode) {
  // A run of 0x11 bytes never contains the set bits of an MPEG frame sync, so the decoder finds no
  // frame in a file that exists and can be read.
  writeFile(path("/noise.mp3"), Bytes(3000, 0x11));
  ConvertError err;
  EXPECT_FALSE(AudioConvertTool::convertMP3ToPCM(path("/noise.mp3"), path("/o.pcm"), &err, nullptr));
  EXPECT_EQ(err.domain, "AudioConverter");
  EXPECT_EQ(err.code, -7);
  EXPECT_FALSE(AudioConvertTool::convertMP3ToPCM(path("/missing.mp3"), path("/o.pcm"), &err, nullptr));
  // The error pointer and the callback may both be null, and a failure must still return false
  // without writing through them.
  EXPECT_FALSE(AudioConvertTool::convertMP3ToPCM(path("/missing.mp3"), path("/o.pcm"), nullptr, nullptr));
  ASSERT_TRUE(writeMp3(path("/ok.mp3"), tone(200, 440, 10000), 16000, 1));
  EXPECT_FALSE(AudioConvertTool::convertMP3ToPCM(path("/ok.mp3"), path("/no/such/dir/o.pcm"), &err, nullptr));
  // This MP3 is valid and only the output folder is missing, so -8 marks the write failure, apart
  // from the -7 of undecodable input.
  EXPECT_EQ(err.code, -8);
}

class OpusEncoder : public KitTest {};

TEST_F(OpusEncoder, EncodesWholeFramesAndReportsFailures) {
  auto listener = std::make_shared<RecordingListener>();
  setOpusListener(listener);
  OpusManager m;
  const Bytes zeros(1920, 0);
  // 1920 bytes are 960 samples of 16 bits, the one input length this test sees accepted.
  const Bytes packet = m.encodePCMData(zeros);
  EXPECT_GT(packet.size(), 0u);
  EXPECT_LT(packet.size(), 40u);
  EXPECT_TRUE(listener->of("error").empty());
  // Any other length is a failure, never a read past the input.
  EXPECT_TRUE(m.encodePCMData(Bytes(100, 0)).empty());
  // One byte over a full frame is refused as well; the extra byte is not cut off to make the frame
  // fit.
  EXPECT_TRUE(m.encodePCMData(Bytes(1921, 0)).empty());
  m.opusDestory();
  // The same input that worked before now fails, so after opusDestory the encoder reports an error
  // and returns an empty packet.
  EXPECT_TRUE(m.encodePCMData(zeros).empty());
  const auto errors = listener->of("error");
  // One error for each failed call: 100 bytes, 1921 bytes, and the call after the encoder was
  // destroyed. Only the first is examined in detail.
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[0].code, "23100");
  EXPECT_EQ(errors[0].msg, std::optional<std::string>("音频格式与参数不匹配"));
  EXPECT_FALSE(errors[0].taskId.has_value());
  // Detaches the recorder, so later encoding does not report to this test's listener.
  setOpusListener({});
}

class Stores : public KitTest {};

TEST_F(Stores, DeviceIdIsStableAndPerBundle) {
  const std::string first = KeychainTool::getDeviceIDInKeychain();
  // 36 characters is the length of a UUID in text form, hyphens included.
  EXPECT_EQ(first.size(), 36u);
  EXPECT_EQ(KeychainTool::getDeviceIDInKeychain(), first);
  // Overwriting the stored entry discards the first id, so the next call has to produce a new one.
  KeychainTool::save("org.sprevian.tests.uniqueid", "");
  const std::string fresh = KeychainTool::getDeviceIDInKeychain();
  EXPECT_FALSE(fresh.empty());
  EXPECT_NE(fresh, first);
  struct stat st {};
  ASSERT_EQ(::stat(path("/Library/Keychain/secrets.json").c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions to compare.
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // readable by its owner only
  PlatformSettings other;
  // The home folder stays the same and only the bundle changes, so a store that ignored the bundle
  // would return the id created above. With nothing saved for the new bundle, its vendor id is
  // used.
  other.home = home_;
  other.bundle_id = "org.sprevian.other";
  other.vendor_id = "11111111-2222-3333-4444-555555555555";
  setPlatform(other);
  EXPECT_EQ(KeychainTool::getDeviceIDInKeychain(), "11111111-2222-3333-4444-555555555555");
}

TEST_F(Stores, UserDefaultsPersistWithoutTemporaryFiles) {
  userDefaults().set("k", json{{"a", 1}});
  EXPECT_EQ(userDefaults().get("k"), (json{{"a", 1}}));
  EXPECT_TRUE(userDefaults().has("k"));
  userDefaults().remove("k");
  // A removed key reads back as JSON null, not as an error.
  EXPECT_TRUE(userDefaults().get("k").is_null());
  // Runs after both a set and a remove, so a temporary file left behind by either would show up
  // here by its extension.
  for (const auto& e : fs::directory_iterator(path("/Library/Preferences"))) {
    EXPECT_EQ(e.path().extension(), ".json") << e.path();
  }
}

TEST(TaskQueues, RunInOrderWithDelaysAndTimers) {
  TaskQueue q("test");
  std::vector<int> order;
  std::promise<void> done;
  // Queued first but due last, so the expected 1, 2, 3 shows that a delayed task does not hold up
  // those queued after it.
  q.after(0.05, [&] {
    order.push_back(3);
    done.set_value();
  });
  q.async([&] { order.push_back(1); });
  q.async([&] { order.push_back(2); });
  // The promise is set after the last push_back, so waiting on it makes the vector complete and
  // readable from this thread without a lock.
  done.get_future().wait();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  std::atomic<int> ticks{0};
  std::atomic<uint64_t> id{0};
  std::promise<void> three;
  // The first tick may run on the queue's thread while this thread is still storing the returned
  // id, so id is atomic.
  id = q.every(0.01, [&] {
    if (++ticks == 3) {
      // The timer is cancelled from inside its own callback, which must neither block nor allow a
      // fourth tick.
      q.cancel(id);
      three.set_value();
    }
  });
  three.get_future().wait();
  q.drain();
  // Four timer periods pass here, time enough for a timer that was not really cancelled to raise
  // the count above 3.
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  EXPECT_EQ(ticks.load(), 3);
  int inline_value = 0;
  // sync returns only after the task has run, so a plain int can be read on the next line.
  q.sync([&] { inline_value = 7; });
  EXPECT_EQ(inline_value, 7);
}

// A queue whose owner ends inside one of the queue's own tasks: either the
// task drops the owner while it runs, or the task held the last reference and
// is released after it ran. The thread must finish on valid memory (the
// sanitizer build sees any use after free) and nothing queued runs after.
TEST(TaskQueues, DestroyedByItsOwnTask) {
  struct Owner {
    TaskQueue queue{"owned"};
  };
  for (const bool inside : {true, false}) {
    auto owner = std::make_shared<Owner>();
    std::atomic<bool> late_ran{false};
    std::promise<void> released;
    struct Signal {  // tells the test when the task's captures are released
      explicit Signal(std::promise<void>* promise) : p(promise) {}
      // A copy would set the promise a second time when destroyed, and that throws. Copies of the
      // task share one Signal through a shared_ptr instead, so it fires once, when the last of
      // them goes.
      Signal(const Signal&) = delete;
      Signal& operator=(const Signal&) = delete;
      ~Signal() { p->set_value(); }
      std::promise<void>* p;
    };
    // The extra pointer level lets the running task drop the Owner by resetting the inner pointer,
    // while its other captures stay alive until the task itself is released.
    auto holder = std::make_shared<std::shared_ptr<Owner>>(owner);
    auto signal = std::make_shared<Signal>(&released);
    // Needed to queue the task after owner is reset; the Owner is still kept alive through holder
    // at that point.
    Owner* raw = owner.get();
    owner.reset();
    std::promise<void> gate;  // the task starts once it holds the only references
    std::shared_future<void> open = gate.get_future().share();
    raw->queue.async([holder, signal, inside, open, &late_ran]() mutable {
      // Without this wait the task could finish before the test drops its own references, and the
      // Owner would then end on the test thread instead of the queue's.
      open.wait();
      (*holder)->queue.after(0.0, [&late_ran] { late_ran = true; });
      if (inside) holder->reset();  // the queue ends while this task runs
    });
    // From here the task holds the only path to the Owner. The test's share of signal must go too,
    // or the wait on released would never end.
    holder.reset();
    signal.reset();
    gate.set_value();
    released.get_future().wait();
    // Gives the zero-delay task time to run if the queue wrongly kept it after its owner ended.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(late_ran.load()) << (inside ? "inside" : "on release");
  }
}

class TimeTexts : public KitTest {};

// The clock is fixed by the fixture, so exact texts can be compared. currentTimeStr counts whole
// seconds, not milliseconds, and the two date texts describe that same instant.
TEST_F(TimeTexts, FollowTheInjectedClock) {
  // 1.7e9 seconds is 2023-11-14 22:13:20 UTC; the fixture's zone offset is 0.
  EXPECT_EQ(CommonTool::currentTimeStr(), "1700000000");
  EXPECT_EQ(CommonTool::getCuttentTime(), "2023-11-14 22:13:20");
  EXPECT_EQ(CommonTool::getTodayTime(), "2023-11-14");
}

}  // namespace
}  // namespace testing
}  // namespace sprevian

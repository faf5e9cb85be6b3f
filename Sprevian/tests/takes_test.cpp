// Takes through the facade: microphone (file-fed capture source), files,
// pushed PCM, cancel, cloud starts and the fallback of a failed cloud take.
// The engine is the recording stand-in, scripted per test, so the flows
// that need evaluation replies run before the evaluation driver exists.
#include <gtest/gtest.h>

#include <filesystem>
#include <numeric>
#include <thread>

#include "Base/Tool/LogTools.h"
#include "Base/Tool/RecordTool.h"
#include "facade_fixture.h"

namespace sprevian {
namespace testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr double kDay = 86400;

const json kResultScript = {
    {"pev_get_result", {{{"rc", 0}, {"reply", {{"error_code", 0}, {"result", {{"overall", 80.123}}}}}}}}};

WavOptions rate(int hz) {
  WavOptions o;
  o.rate = hz;
  return o;
}

class Takes : public FacadeTest {
 public:
  // An initialised facade with English (and Mandarin) on the device.
  void start(const EvaluateLanguage& kinds = {1, 1, 0}, std::shared_ptr<SDKParams> p = nullptr) {
    writeConfig("en-US");
    writeConfig("zh-cmn-Hans-CN");
    params_ = p ? p : takeParams();
    engine_->set(kResultScript);
    facade_->setInitSDK(listener_, params_, kinds);
    facade_->drainReports();
    cloud_->waitIdle();
    listener_->clear();
  }

  // Bytes of every chunk the engine received.
  size_t engineBytes() {
    size_t n = 0;
    for (const auto& c : engine_->calls("pev_set_data")) n += c.value("data_bytes", 0);
    return n;
  }

  // Bytes of 16 kHz 16-bit PCM the engine evaluated: the stand-in logs every
  // chunk; the real engine's result gives the length of the take it scored.
  size_t evaluatedBytes(const Event& result) {
    if (kScriptedEngine) return engineBytes();
    return static_cast<size_t>(json::parse(result.text).value("waveTime", 0.0) * 32.0);
  }

  // Forgets what the cases before recorded and starts a pushed take; true when it started.
  bool beginPushedTake() {
    listener_->clear();
    if (engine_) engine_->clear();
    bool started = false;
    facade_->doStart([&](bool ok) { started = ok; });
    return started;
  }

  size_t audioBytes() {
    size_t n = 0;
    for (const auto& e : listener_->of("audio")) n += e.bytes;
    return n;
  }

  std::shared_ptr<SDKParams> params_;
};

TEST_F(Takes, MicrophoneTakeEndsInAResultWithEveryBuffer) {
  start();
  // The speaker reads the reference (a tone where espeak-ng is missing).
  mic_->options.pcm = spokenTake("hello world");
  if (mic_->options.pcm.empty()) mic_->options.pcm = tone(400, 440, 8000);
  mic_->options.realtime = true;
  mic_->options.silence_after_end = true;
  facade_->startRecording();
  ASSERT_TRUE(listener_->waitFor("start"));
  ASSERT_TRUE(waitUntil([&] { return listener_->of("audio").size() >= 5; }));
  facade_->stopRecording();
  ASSERT_TRUE(listener_->waitFor("result"));
  EXPECT_FALSE(RecordTool::shared().isRecording());
  // Every captured buffer, the one after the stop included, reached the
  // engine and the WAV file, and nothing arrived after it was written.
  const auto saved = listener_->of("saved");
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(fs::file_size(saved[0].text), 44 + audioBytes());
  for (const auto& e : listener_->of("audio")) EXPECT_EQ(e.bytes, 640u);
  EXPECT_EQ(listener_->of("volume").size(), listener_->of("audio").size());
  EXPECT_GT(listener_->of("volume")[0].volume, 0.0);
  EXPECT_EQ(listener_->of("stopSending").size(), 1u);
  const auto result = listener_->of("result");
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(evaluatedBytes(result[0]), audioBytes());
  if (kScriptedEngine) {
    EXPECT_EQ(json::parse(result[0].text)["overall"], 80.12);  // rounded to 2 decimals
    const auto get = engine_->calls("pev_get_result");
    ASSERT_EQ(get.size(), 1u);
    EXPECT_EQ(json::parse(get[0]["request"].get<std::string>())["bool_last_packet"], true);
  }
  // The WAV file is named after the take and lies above the default folder.
  EXPECT_EQ(fs::path(saved[0].text).parent_path(), fs::path(path("/Library/Caches/audioData")));
}

TEST_F(Takes, PermissionAndCaptureFailures) {
  struct Case {
    const char* name;
    bool grant;
    int failing_starts;
    std::vector<std::string> kinds;  // listener calls, in order
    std::string code;                // of the error
  };
  const Case cases[] = {
      {"permission refused", false, 0, {"error"}, "13000"},
      {"capture fails once, the retry starts", true, 1, {"start"}, ""},
      {"capture fails twice", true, 2, {"error"}, "13002"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    start();
    platform().setMicPermission(c.grant ? MicPermission::kAuthorized : MicPermission::kDenied);
    mic_->options.failing_starts = c.failing_starts;
    // What the facade says of the take when the listener hears of the error
    // (before, the failed capture's error came while it still said recording).
    auto recordingAtError = std::make_shared<std::atomic<bool>>(false);
    listener_->setOnEvent([this, recordingAtError](const Event& e) {
      if (e.kind == "error") recordingAtError->store(facade_->isRecording());
    });
    facade_->startRecording();
    ASSERT_TRUE(waitUntil([&] { return !listener_->events().empty(); }));
    std::vector<std::string> kinds;
    for (const auto& e : listener_->events()) kinds.push_back(e.kind);
    EXPECT_EQ(kinds, c.kinds);
    if (!c.code.empty()) {
      const auto error = listener_->of("error")[0];
      EXPECT_EQ(error.code, c.code);
      EXPECT_EQ(error.msg, ErrorCodes::zh(c.code));
      EXPECT_FALSE(error.taskId.has_value());
      EXPECT_FALSE(recordingAtError->load());
      EXPECT_FALSE(facade_->isRecording());
    }
    facade_->cancleRecording();
  }
  // Each failed start wrote one "13002-" line to the kit log.
  std::ifstream in(LogTools::logPath());
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t lines = 0;
  for (size_t at = log.find("-13002-"); at != std::string::npos; at = log.find("-13002-", at + 1)) ++lines;
  EXPECT_EQ(lines, 2u) << log;
}

TEST_F(Takes, AdmissionByModeEndsSilently) {
  start();
  params_->mode = 7;  // "wordcheck": not an English on-device mode
  facade_->startRecording();
  facade_->drainReports();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(listener_->events().empty());
  EXPECT_TRUE(engine_->calls("pev_reset_session").empty());
}

TEST_F(Takes, EveryChunkPastTheModesLimitWarns) {
  start();
  params_->mode = 1;  // 20000 ms for English
  bool started = false;
  facade_->doStart([&](bool ok) { started = ok; });
  ASSERT_TRUE(started);
  const Bytes second = silence(1000);
  for (int i = 0; i < 22; ++i) facade_->doSetData(second, false);
  // 21 s and 22 s are past 20 s: one warning each; the take goes on. The real
  // engine refuses the same chunks (-11003), which the offline client reports
  // as well, in the kit's language, and the refusal ends the take.
  std::vector<Event> warnings, refusals;
  for (const auto& w : listener_->of("warning")) {
    if (w.code == "23202") (w.msg == ErrorCodes::zh("23202") ? warnings : refusals).push_back(w);
  }
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(refusals.size(), kScriptedEngine ? 0u : 2u);
  mainQueue().drain();  // a refusal stops the take on the main queue
  EXPECT_EQ(facade_->isRecording(), kScriptedEngine);
  if (kScriptedEngine) EXPECT_EQ(engine_->calls("pev_set_data").size(), 22u);
}

TEST_F(Takes, FileInputSlicesAndConversions) {
  struct Case {
    const char* name;
    std::string format;
    std::function<void(const std::string&)> write;  // writes the file at the path
    std::vector<size_t> chunks;                     // bytes the engine received, in order
    double near_total;                              // or: about this many bytes in all
  };
  const Bytes one_second_stereo = tone(1000, 440, 8000, 44100, 2);
  const Case cases[] = {
      {"6400 bytes: one chunk", "", [](const std::string& p) { writeFile(p, tone(200, 440, 8000)); }, {6400}, 0},
      // Two full slices and an empty last one (dropped before the engine).
      {"12800 bytes", "", [](const std::string& p) { writeFile(p, tone(400, 440, 8000)); }, {6400, 6400}, 0},
      {"16 kHz WAV",
       "wav",
       [](const std::string& p) { writeFile(p, wavBytes(tone(300, 440, 8000))); },
       {6400, 3200},
       0},
      {"44.1 kHz stereo WAV becomes 16 kHz mono",
       "wav",
       [&](const std::string& p) {
         WavOptions o;
         o.rate = 44100;
         o.channels = 2;
         writeFile(p, wavBytes(one_second_stereo, o));
       },
       {},
       32000},
      {"44.1 kHz stereo MP3 becomes 16 kHz mono",
       "mp3",
       [&](const std::string& p) { ASSERT_TRUE(writeMp3(p, one_second_stereo, 44100, 2)); },
       {},
       32000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    start();
    params_->format = c.format;
    const std::string file = path("/input.bin");
    c.write(file);
    facade_->startEvaluateOralWithWavPath(file);
    ASSERT_EQ(listener_->of("result").size(), 1u);
    if (!kScriptedEngine) continue;  // the chunk sizes come from the stand-in's log
    std::vector<size_t> chunks;
    for (const auto& call : engine_->calls("pev_set_data")) chunks.push_back(call.value("data_bytes", 0));
    if (c.near_total > 0) {
      // Resampled: about one second at 16 kHz mono, give or take the MP3 encoder's padding.
      EXPECT_NEAR(static_cast<double>(std::accumulate(chunks.begin(), chunks.end(), size_t{0})), c.near_total, 3200);
    } else {
      EXPECT_EQ(chunks, c.chunks);
    }
  }
}

TEST_F(Takes, UnreadableFilesAreRefused) {
  struct Case {
    const char* name;
    bool online;
    std::string format;
    std::function<void(const std::string&)> write;
    const char* code;
  };
  const Case cases[] = {
      {"missing file, on the device", false, "", nullptr, "23226"},
      {"missing file, cloud", true, "", nullptr, "23126"},
      {"8-bit WAV", false, "wav",
       [](const std::string& p) {
         WavOptions o;
         o.bits = 8;
         writeFile(p, wavBytes(Bytes(800, 128), o));
       },
       "23226"},
      {"float WAV, cloud", true, "wav",
       [](const std::string& p) {
         WavOptions o;
         o.audioFormat = 3;
         o.bits = 32;
         writeFile(p, wavBytes(Bytes(800, 0), o));
       },
       "23126"},
      {"MP3 that does not decode", false, "mp3", [](const std::string& p) { writeFile(p, Bytes(4000, 0x11)); },
       "23226"},
      // Rates a header may claim but no recording has (8 kHz to 192 kHz are
      // taken): one second of audio said to be at 1 Hz resampled to 1 GiB
      // and killed the host; at 100 Hz 320 KB became 51 MB.
      {"WAV claiming 1 Hz", false, "wav",
       [](const std::string& p) { writeFile(p, wavBytes(Bytes(32000, 0), rate(1))); }, "23226"},
      {"WAV claiming 100 Hz, cloud", true, "wav",
       [](const std::string& p) { writeFile(p, wavBytes(Bytes(320000, 0), rate(100))); }, "23126"},
      {"WAV claiming 7999 Hz", false, "wav",
       [](const std::string& p) { writeFile(p, wavBytes(Bytes(3200, 0), rate(7999))); }, "23226"},
      {"WAV claiming 192001 Hz", false, "wav",
       [](const std::string& p) { writeFile(p, wavBytes(Bytes(3200, 0), rate(192001))); }, "23226"},
      {"WAV of nine channels", false, "wav",
       [](const std::string& p) {
         WavOptions o;
         o.channels = 9;
         writeFile(p, wavBytes(Bytes(18 * 160, 0), o));
       },
       "23226"},
      // Files holding more than a take may are refused from their header and
      // size: a 1 GiB WAV was read whole and copied into the recordings
      // folder first (30 s, 1.08 GB of memory, the copy left behind).
      {"WAV past 20 minutes at 8 kHz", false, "wav",
       [](const std::string& p) {
         writeFile(p, wavBytes(Bytes(3200, 0), rate(8000)));
         std::filesystem::resize_file(p, 1200 * 16000 + 128 * 1024);
       },
       "23226"},
      {"WAV of 1 GiB, cloud", true, "wav",
       [](const std::string& p) {
         writeFile(p, wavBytes(Bytes(3200, 0)));
         std::filesystem::resize_file(p, uint64_t{1} << 30);  // sparse: nothing written
       },
       "23126"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    storeToken(kTokenKeyEn, 4 * kDay);
    start({3, 1, 0});
    params_->online = c.online;
    params_->format = c.format;
    const std::string file = path("/input.bin");
    if (c.write) c.write(file);
    facade_->startEvaluateOralWithWavPath(file);
    const auto errors = listener_->of("error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].code, c.code);
    EXPECT_FALSE(errors[0].taskId.has_value());
    EXPECT_TRUE(engine_->calls("pev_set_data").empty());
    EXPECT_TRUE(cloud_->received().empty());
    // Nothing of the refused file was copied.
    for (const auto& e : std::filesystem::recursive_directory_iterator(home_)) {
      if (!e.is_regular_file() || e.path() == file) continue;
      EXPECT_NE(e.path().extension(), ".pcm") << e.path();
      EXPECT_LT(e.file_size(), 1u << 20) << e.path();
    }
  }
}

TEST_F(Takes, PushedPcm) {
  start();
  bool started = false;
  facade_->doStart([&](bool ok) { started = ok; });
  ASSERT_TRUE(started);
  EXPECT_FALSE(facade_->currentTaskId().empty());
  const Bytes pcm = tone(100, 440, 8000);
  EXPECT_TRUE(facade_->doSetData(pcm, false));
  EXPECT_TRUE(facade_->doSetData(wavBytes(pcm), true));  // WAV bytes are stripped to their PCM
  facade_->doStop();
  ASSERT_EQ(listener_->of("result").size(), 1u);
  EXPECT_EQ(evaluatedBytes(listener_->of("result")[0]), 2 * pcm.size());
  // With format "mp3" the chunk reaches the client unconverted.
  listener_->clear();
  params_->format = "mp3";
  facade_->doStart([](bool) {});
  const Bytes wav = wavBytes(pcm);
  facade_->doSetData(wav, true);
  if (kScriptedEngine) EXPECT_EQ(engine_->calls("pev_set_data").back()["data_bytes"], wav.size());
}

// The engine's part of a result: the envelope's request, task id and time
// stamp differ from take to take.
json resultBody(const std::string& text) {
  json j = json::parse(text);
  j.erase("params");
  j.erase("taskId");
  j.erase("timestamp");
  return j;
}

TEST_F(Takes, PushedChunksOfAnySizeGiveTheSameAudioAndResult) {
  // Chunks under 30 bytes were dropped without a word, so a host pushing in
  // small chunks lost its whole take; odd sizes split samples.
  const Bytes audio = tone(500, 440, 8000);  // 16000 bytes
  struct Case {
    const char* name;
    size_t chunk;
  };
  const Case cases[] = {
      {"640-byte chunks", 640}, {"7-byte chunks", 7}, {"29-byte chunks", 29}, {"641-byte chunks", 641}};
  std::optional<json> first;
  start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    listener_->clear();
    if (engine_) engine_->clear();
    bool started = false;
    facade_->doStart([&](bool ok) { started = ok; });
    ASSERT_TRUE(started);
    for (size_t at = 0; at < audio.size(); at += c.chunk) {
      const size_t n = std::min(c.chunk, audio.size() - at);
      facade_->doSetData(Bytes(audio.begin() + static_cast<long>(at), audio.begin() + static_cast<long>(at + n)),
                         at + n == audio.size());
    }
    facade_->doStop();
    const auto results = listener_->of("result");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(evaluatedBytes(results[0]), audio.size());
    if (kScriptedEngine) {
      // Whole milliseconds in every call: the engine reads each call's bytes
      // as samples of their own and counts its length in whole milliseconds.
      for (const auto& call : engine_->calls("pev_set_data")) EXPECT_EQ(call["data_bytes"].get<size_t>() % 32, 0u);
    }
    const json body = resultBody(results[0].text);
    if (!first) {
      first = body;
    } else {
      EXPECT_EQ(body, *first);
    }
  }
}

TEST_F(Takes, AStartWhileATakeRunsIsRefusedAndTheRunningTakeKeepsItsAudio) {
  // Two takes at once shared the one engine session: the second start reset
  // it, the first take's later chunks went into the second take's result,
  // and the first take got no answer at all.
  start();
  const Bytes half = tone(300, 440, 8000);
  struct Case {
    const char* name;
    std::function<void()> second;
  };
  const Case cases[] = {
      {"pushed PCM",
       [&] {
         bool answer = true;
         facade_->doStart([&](bool ok) { answer = ok; });
         EXPECT_FALSE(answer);  // the second start is answered, and told no
       }},
      {"a file",
       [&] {
         writeFile(path("/second.pcm"), tone(200, 440, 8000));
         facade_->startEvaluateOralWithWavPath(path("/second.pcm"));
       }},
      {"the microphone",
       [&] {
         mic_->options.pcm = tone(200, 440, 8000);
         facade_->startRecording();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(beginPushedTake());
    facade_->doSetData(half, false);
    c.second();
    facade_->doSetData(half, true);
    facade_->doStop();
    const auto errors = listener_->of("error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].code, "13001");
    EXPECT_EQ(errors[0].msg, ErrorCodes::zh("13001"));
    EXPECT_FALSE(errors[0].taskId.has_value());
    // The running take got its own result, with all of its audio and none other.
    const auto results = listener_->of("result");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(evaluatedBytes(results[0]), 2 * half.size());
    if (kScriptedEngine) EXPECT_EQ(engine_->calls("pev_reset_session").size(), 1u);
    EXPECT_FALSE(RecordTool::shared().isRecording());
  }
  // Once the take is over the next one starts.
  listener_->clear();
  bool started = false;
  facade_->doStart([&](bool ok) { started = ok; });
  EXPECT_TRUE(started);
  EXPECT_TRUE(listener_->of("error").empty());
}

TEST_F(Takes, ARefusedCallerChangesNothingOfTheRunningTake) {
  // A second caller's start was refused with 13001, but its chunks and its
  // stop went into the running take (its length 1960 -> 3018-3138 ms, its
  // accuracy moved, and its stop could end it).
  start();
  const Bytes half = tone(300, 440, 8000);
  struct Case {
    const char* name;
    std::function<bool()> start;  // the second caller's start; true when it was answered yes
  };
  const Case cases[] = {
      {"pushed PCM",
       [&] {
         bool answer = true;
         facade_->doStart([&](bool ok) { answer = ok; });
         return answer;
       }},
      {"the microphone",
       [&] {
         facade_->startRecording();
         return false;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(beginPushedTake());
    facade_->doSetData(half, false);
    // The second caller, on a thread of its own: every call it makes after
    // the refusal is refused too.
    std::thread second([&] {
      EXPECT_FALSE(c.start());
      EXPECT_FALSE(facade_->doSetData(tone(400, 660, 8000), false));
      EXPECT_FALSE(facade_->doSetData(tone(100, 660, 8000), true));
      facade_->doStop();
      facade_->stopRecording();
      facade_->cancelSetData();
      facade_->releaseConnect();
      EXPECT_FALSE(facade_->finish());
      facade_->cancleRecording();
    });
    second.join();
    EXPECT_TRUE(facade_->isRecording());
    EXPECT_TRUE(listener_->of("result").empty());
    EXPECT_TRUE(facade_->doSetData(half, true));
    facade_->doStop();
    const auto errors = listener_->of("error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].code, "13001");
    // The running take's result holds its own audio, all of it, and no other.
    const auto results = listener_->of("result");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(evaluatedBytes(results[0]), 2 * half.size());
    if (kScriptedEngine) EXPECT_EQ(engine_->calls("pev_get_result").size(), 1u);
  }
  // Once the take is over, the refused caller starts the next one.
  listener_->clear();
  bool started = false;
  std::thread next([&] { facade_->doStart([&](bool ok) { started = ok; }); });
  next.join();
  EXPECT_TRUE(started);
  EXPECT_TRUE(listener_->of("error").empty());
}

// A host that starts its next take from the result of the last one.
class NextTakeListener : public RecordingListener {
 public:
  void onResult(const std::string& json, bool online) override {
    RecordingListener::onResult(json, online);
    if (asked_.exchange(true)) return;
    if (auto f = facade.lock()) f->doStart([this](bool ok) { nextStarted = ok; });
  }
  std::weak_ptr<SpeechEvaluation> facade;
  std::atomic<bool> nextStarted{false};

 private:
  std::atomic<bool> asked_{false};
};

TEST_F(Takes, ATakeStartsFromTheListenerCallOfTheLastResult) {
  // The last take's answer is given from inside its stop: a host that starts
  // the next take there is not refused.
  start();
  auto host = std::make_shared<NextTakeListener>();
  host->facade = facade_;
  facade_->setDelegate(host);
  bool started = false;
  facade_->doStart([&](bool ok) { started = ok; });
  ASSERT_TRUE(started);
  facade_->doSetData(tone(300, 440, 8000), true);
  facade_->doStop();
  ASSERT_EQ(host->of("result").size(), 1u);
  EXPECT_TRUE(host->nextStarted.load());
  EXPECT_TRUE(host->of("error").empty());
  // The next take is running: a third start is refused.
  bool third = true;
  facade_->doStart([&](bool ok) { third = ok; });
  EXPECT_FALSE(third);
}

TEST_F(Takes, CancelledTakeGivesNoResult) {
  start();
  mic_->options.pcm = tone(2000, 440, 8000);
  mic_->options.realtime = true;
  facade_->startRecording();
  ASSERT_TRUE(listener_->waitFor("start"));
  ASSERT_TRUE(waitUntil([&] { return !listener_->of("audio").empty(); }));
  facade_->cancleRecording();
  EXPECT_FALSE(facade_->isRecording());
  EXPECT_FALSE(RecordTool::shared().isRecording());
  facade_->stopRecording();  // nothing left to stop
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(listener_->of("result").empty());
  EXPECT_TRUE(engine_->calls("pev_get_result").empty());
}

TEST_F(Takes, CloudTakeTokenThresholds) {
  struct Case {
    const char* name;
    std::optional<double> expiresIn;
    std::vector<bool> requests;  // token requests made by the take (first-mode flags)
  };
  const Case cases[] = {
      {"no token: first-mode request, then the start", std::nullopt, {true}},
      {"30 s left: waits for a new token", 30, {false}},
      {"2 days left: refreshed in the background", 2 * kDay, {false}},
      {"4 days left: nothing requested", 4 * kDay, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    storeToken(kTokenKeyEn, 4 * kDay);
    start({2, 0, 0});
    secretStore().remove(kTokenKeyEn);
    if (c.expiresIn) storeToken(kTokenKeyEn, *c.expiresIn);
    params_->online = true;
    mic_->options.pcm = tone(200, 440, 8000);
    facade_->startRecording();
    ASSERT_TRUE(listener_->waitFor("start"));
    ASSERT_TRUE(waitUntil([&] { return facade_->isRecording(); }));
    // The host hears the start before the kit connects: wait for the connect.
    ASSERT_TRUE(waitUntil([&] {
      const auto calls = cloud_->calls();
      return std::find(calls.begin(), calls.end(), "connect") != calls.end();
    }));
    cloud_->waitIdle();
    EXPECT_EQ(cloud_->tokenRequests(), c.requests);
    mainQueue().drain();
    ASSERT_TRUE(waitUntil([&] { return mic_->delivered.load() == mic_->options.pcm.size(); }));
    facade_->stopRecording();
    cloud_->waitIdle();
    const auto calls = cloud_->calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), "onlineSendOpusData");
    EXPECT_EQ(cloud_->received().size(), mic_->options.pcm.size());
    // A usable stored token marks the cloud side ready.
    EXPECT_EQ(facade_->onlineSDKInitState(), c.expiresIn && *c.expiresIn > 60);
  }
}

TEST_F(Takes, MandarinCloudTakeOfAnUnservedModeEndsSilently) {
  storeToken(kTokenKeyZh, 4 * kDay);
  auto p = takeParams("zh-cmn-Hans-CN", 4);
  start({0, 2, 0}, p);
  p->online = true;
  facade_->startRecording();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(listener_->events().empty());
  const auto calls = cloud_->calls();
  EXPECT_EQ(std::find(calls.begin(), calls.end(), "connect"), calls.end());
}

TEST_F(Takes, FailedCloudMicrophoneTakeIsHandedOverWithAllItsAudio) {
  storeToken(kTokenKeyEn, 4 * kDay);
  start({3, 0, 0});
  params_->online = true;
  cloud_->connect = ScriptedOnlineClient::Connect::kPending;
  mic_->options.pcm = tone(600, 440, 8000);  // 19200 bytes: three 6400-byte slices
  mic_->options.realtime = true;
  facade_->startRecording();
  ASSERT_TRUE(listener_->waitFor("start"));
  ASSERT_TRUE(waitUntil([&] { return facade_->isRecording(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  cloud_->failConnection();
  ASSERT_TRUE(waitUntil([&] { return facade_->needOfflineEvaluate(); }));
  ASSERT_TRUE(waitUntil([&] { return RecordTool::shared().isRecording() && (!kScriptedEngine || engineBytes() > 0); }));
  // Stopped once the source has given all its audio (a loaded machine's
  // capture thread may lag behind real time).
  ASSERT_TRUE(waitUntil([&] { return mic_->delivered.load() == mic_->options.pcm.size(); }));
  facade_->stopRecording();
  ASSERT_TRUE(listener_->waitFor("result"));
  EXPECT_FALSE(listener_->of("result")[0].online);
  // Nothing captured was lost on the way from the cloud road to the engine.
  EXPECT_EQ(evaluatedBytes(listener_->of("result")[0]), mic_->options.pcm.size());
  EXPECT_EQ(cloud_->calls().back(), "deinitOnlineEvaluate");
}

TEST_F(Takes, FailureAfterThePushedTakeEndedHandsOverEverything) {
  storeToken(kTokenKeyEn, 4 * kDay);
  start({3, 0, 0});
  params_->online = true;
  cloud_->failAfterStop = true;
  std::atomic<bool> started{false};
  facade_->doStart([&](bool ok) { started = ok; });
  ASSERT_TRUE(waitUntil([&] { return started.load(); }));
  const Bytes pcm = tone(500, 440, 8000);  // 16000 bytes
  facade_->doSetData(pcm, false);
  facade_->doSetData(pcm, true);
  facade_->doStop();
  ASSERT_TRUE(listener_->waitFor("result"));
  EXPECT_FALSE(listener_->of("result")[0].online);
  EXPECT_EQ(evaluatedBytes(listener_->of("result")[0]), 2 * pcm.size());
  if (kScriptedEngine) EXPECT_EQ(engine_->calls("pev_get_result").size(), 1u);
}

TEST_F(Takes, FallbackWithoutAModelMarksTheHttpUpload) {
  storeToken(kTokenKeyEn, 4 * kDay);
  start({2, 0, 0});  // cloud only: no hand-over
  params_->online = true;
  params_->mode = 5;
  cloud_->connect = ScriptedOnlineClient::Connect::kFail;
  std::atomic<bool> started{false};
  facade_->doStart([&](bool ok) { started = ok; });
  ASSERT_TRUE(waitUntil([&] { return facade_->needHTTPEvaluate(); }));
  // The host is told to go on: its audio is kept for the upload.
  ASSERT_TRUE(waitUntil([&] { return started.load(); }));
  EXPECT_FALSE(facade_->needOfflineEvaluate());
  // The service host is unreachable: the upload that the stop starts fails.
  facade_->doSetData(tone(100, 440, 8000), true);
  facade_->doStop();
  ASSERT_TRUE(listener_->waitFor("error"));
  EXPECT_EQ(listener_->of("error")[0].code, "23112");
}

}  // namespace
}  // namespace testing
}  // namespace sprevian

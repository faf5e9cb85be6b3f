// A coded take through the kit on the real engine: a file-fed take of a
// coded folder (testkit/coded_audio.h), whose result says exactly what the
// take sounded.
#include <gtest/gtest.h>

#include <filesystem>

#include "facade_fixture.h"
#include "testkit/coded_audio.h"

namespace sprevian {
namespace testing {
namespace {

using nlohmann::json;

class CodedKitTake : public FacadeTest {
 public:
  // English on the device, from a coded folder with the phone branch only.
  void start() {
    const std::string dir = path("/Documents/model/pev/en-US");
    pev::testdata::ModelFolderSpec spec;
    spec.coded = true;
    spec.two_output = false;
    std::string option_path, error;
    ASSERT_EQ(pev::testdata::write_model_folder(dir, spec, option_path, error), 0) << error;
    std::filesystem::rename(option_path, dir + "/config");
    writeConfig("zh-cmn-Hans-CN");
    params_ = takeParams();
    facade_->setInitSDK(listener_, params_, {1, 1, 0});
    facade_->drainReports();
    cloud_->waitIdle();
    listener_->clear();
  }

  // The result document of a WAV file of the coded take of `words`.
  json take(const std::vector<pev::testdata::CodedWord>& words) {
    pev::testdata::CodedTake t;
    t.words = words;
    const pev::testdata::CodedAudio audio = pev::testdata::coded_take("en-US", t);
    EXPECT_TRUE(audio.error.empty()) << audio.error;
    Bytes pcm(audio.samples.size() * 2);
    for (size_t i = 0; i < audio.samples.size(); ++i) {
      const auto v = static_cast<uint16_t>(audio.samples[i]);
      pcm[2 * i] = static_cast<uint8_t>(v & 0xff);
      pcm[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
    const std::string file = path("/coded.wav");
    writeFile(file, wavBytes(pcm));
    params_->format = "wav";
    facade_->startEvaluateOralWithWavPath(file);
    const auto results = listener_->of("result");
    EXPECT_EQ(results.size(), 1u);
    return results.empty() ? json() : json::parse(results[0].text);
  }

  std::shared_ptr<SDKParams> params_;
};

TEST_F(CodedKitTake, TheKitReportsWhatTheTakeSaid) {
#ifndef SPREVIAN_REAL_ENGINE
  GTEST_SKIP() << "needs the real engine";
#endif
  start();
  // "hello world" read right: both words normal with full accuracy.
  const json right =
      take({pev::testdata::coded_word({"hh", "ax", "l", "ow"}), pev::testdata::coded_word({"w", "er", "l", "d"})});
  EXPECT_EQ(right.value("hypothesis", ""), "hello world") << right.dump().substr(0, 600);
  EXPECT_EQ(right.value("accuracy", -1.0), 100.0);
  ASSERT_EQ(right["wordInfo"].size(), 2u);
  EXPECT_EQ(right["wordInfo"][1].value("type", ""), "normal");
  listener_->clear();
  // "world" left out: it is reported deleted.
  const json missing = take({pev::testdata::coded_word({"hh", "ax", "l", "ow"})});
  ASSERT_EQ(missing["wordInfo"].size(), 2u) << missing.dump().substr(0, 600);
  EXPECT_EQ(missing["wordInfo"][0].value("type", ""), "normal");
  EXPECT_EQ(missing["wordInfo"][1].value("type", ""), "delete");
}

}  // namespace
}  // namespace testing
}  // namespace sprevian

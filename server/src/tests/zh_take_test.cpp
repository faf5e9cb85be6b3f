// Mandarin takes through the exported functions on generated model folders
// with espeak-ng speech: the characters' readings and reference texts, the
// fix table of whole references, and the take length of "elective".
// Weights are random, so what is heard (and when) is arbitrary: the
// reference side of every character (reading, tone, text) and the take's
// length are checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "testkit/take_fixture.h"
#include "tools/common/status.h"

namespace {

using namespace pevtest;

constexpr const char* kEn = "en-US";
constexpr const char* kZh = "zh-cmn-Hans-CN";
constexpr int kBig = 1 << 22;

class ZhTakes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    zh_ = new std::string(model_folder("zh_take", spec_for(kZh)));
    en_ = new std::string(model_folder("zh_take_en", spec_for(kEn)));
    // The same folder with one more fixed reading: 你好 as ni3 hao4.
    fixed_ = new std::string(model_folder("zh_take_fixed", spec_for(kZh)));
    std::ofstream(folder_of(*fixed_) + "/" + pev::testdata::kZhFixFile, std::ios::app) << "你好\tni3-hao4\n";
    strict_ = new std::string(model_folder("zh_take_strict", spec_for(kZh)));
    std::ofstream(*strict_, std::ios::app) << "elective-score-threshold=1000\n";
    zh_speech_ = new std::vector<int16_t>(speech("cmn", "你好世界"));
    en_speech_ = new std::vector<int16_t>(speech("en-us", "hello world"));
  }
  static void TearDownTestSuite() {
    delete zh_;
    delete en_;
    delete fixed_;
    delete strict_;
    delete zh_speech_;
    delete en_speech_;
  }
  void SetUp() override { ASSERT_FALSE(zh_speech_->empty()) << "espeak-ng is needed (scripts/install_deps.sh)"; }
  void TearDown() override { EXPECT_EQ(pev_release_all(), 0); }

  void load(const std::string& tag, const std::string& config) {
    ASSERT_EQ(call(pev_init_model, load_request(tag, config)).rc, 0);
    ASSERT_EQ(call(pev_init_session, session_request(tag, tag)).rc, 0);
    ids_[tag] = tag;
  }
  // Resets the language's session into a new take; its id, the reply in `r`.
  std::string reset(const std::string& tag, const json& params, Reply& r) {
    const std::string next = ids_[tag] + "+";
    r = call(pev_reset_session, reset_request(tag, ids_[tag], next, params), kBig);
    ids_[tag] = next;
    return next;
  }
  // A whole take of `samples`; the result document.
  json take(const std::string& tag, const json& params, const std::vector<int16_t>& samples) {
    Reply r;
    const std::string id = reset(tag, params, r);
    EXPECT_EQ(r.rc, 0) << r.text;
    for (const Reply& packet : feed(tag, id, samples)) EXPECT_EQ(packet.rc, 0) << packet.text;
    r = call(pev_get_result, session_request(tag, id), kBig);
    EXPECT_EQ(r.rc, 0) << r.text.substr(0, 400);
    return r.body.value("result", json::object());
  }

  static std::string* zh_;
  static std::string* en_;
  static std::string* fixed_;
  static std::string* strict_;
  static std::vector<int16_t>* zh_speech_;
  static std::vector<int16_t>* en_speech_;
  std::map<std::string, std::string> ids_;
};
std::string* ZhTakes::zh_ = nullptr;
std::string* ZhTakes::en_ = nullptr;
std::string* ZhTakes::fixed_ = nullptr;
std::string* ZhTakes::strict_ = nullptr;
std::vector<int16_t>* ZhTakes::zh_speech_ = nullptr;
std::vector<int16_t>* ZhTakes::en_speech_ = nullptr;

struct Reading {
  std::string text;  // the character, its "refText"
  std::string pinyin;
  int tone;
};

void expect_readings(const json& characters, const std::vector<Reading>& expected, const std::string& name) {
  ASSERT_TRUE(characters.is_array()) << name;
  ASSERT_EQ(characters.size(), expected.size()) << name << " " << characters.dump();
  for (size_t i = 0; i < expected.size(); ++i) {
    const json& c = characters[i];
    const Reading& e = expected[i];
    EXPECT_EQ(c["refText"], e.text) << name << " " << i;
    EXPECT_EQ(c["pinyin"], e.pinyin) << name << " " << i;
    EXPECT_EQ(c["tonePinyin"], e.pinyin + std::to_string(e.tone)) << name << " " << i;
    EXPECT_EQ(c["toneRef"], e.tone) << name << " " << i;
  }
}

// Every character keeps the reading the front end gave it (tone sandhi
// included) and shows itself as "refText"; finals without an initial (爱 二
// 安) and finals with a medial (快 学) are known to the recogniser. The
// readings: the folder's dictionaries; 你好 is 2-3 by the third-tone rule.
TEST_F(ZhTakes, CharactersKeepTheirReadings) {
  load(kZh, *zh_);
  const struct {
    const char* mode;
    const char* text;
    std::vector<Reading> readings;
  } cases[] = {
      {"sentence", "你好世界", {{"你", "ni", 2}, {"好", "hao", 3}, {"世", "shi", 4}, {"界", "jie", 4}}},
      {"word", "爱", {{"爱", "ai", 4}}},
      {"word", "二", {{"二", "er", 4}}},
      {"word", "安", {{"安", "an", 1}}},
      {"sentence", "快学", {{"快", "kuai", 4}, {"学", "xue", 2}}},
      {"recite", "你好", {{"你", "ni", 2}, {"好", "hao", 3}}},
      // The fix table of the folder: 重庆 read as a whole (the dictionary's
      // 重 alone is zhong4).
      {"word", "重庆", {{"重", "chong", 2}, {"庆", "qing", 4}}},
  };
  for (const auto& c : cases) {
    const std::string name = std::string(c.mode) + " " + c.text;
    expect_readings(take(kZh, {{"mode", c.mode}, {"refText", c.text}}, *zh_speech_)["characters"], c.readings, name);
  }
}

// A fix-table entry for the whole reference replaces the front end's
// readings; the same characters inside a longer text keep theirs.
TEST_F(ZhTakes, FixTableOfTheOptionFile) {
  load(kZh, *fixed_);
  const struct {
    const char* mode;
    const char* text;
    std::vector<Reading> readings;
  } cases[] = {
      {"word", "你好", {{"你", "ni", 3}, {"好", "hao", 4}}},
      {"sentence", "你好", {{"你", "ni", 3}, {"好", "hao", 4}}},
      {"sentence", "你好世界", {{"你", "ni", 2}, {"好", "hao", 3}, {"世", "shi", 4}, {"界", "jie", 4}}},
  };
  for (const auto& c : cases) {
    const std::string name = std::string(c.mode) + " " + c.text;
    expect_readings(take(kZh, {{"mode", c.mode}, {"refText", c.text}}, *zh_speech_)["characters"], c.readings, name);
  }
}

// "elective" reports the take's length in both languages, whichever passage
// (or none) was chosen: the samples / 16 in milliseconds. The strict folder
// asks for a passage score no reading reaches (elective-score-threshold
// 1000), so no passage is chosen and the first one is shown deleted.
TEST_F(ZhTakes, ElectiveReportsTheTakeLength) {
  const struct {
    const char* tag;
    const std::string* folder;
    std::vector<const char*> passages;
    const std::vector<int16_t>* samples;
    bool strict;
  } cases[] = {
      {kZh, zh_, {"你好世界", "中国银行"}, zh_speech_, false},
      {kZh, strict_, {"你好世界", "中国银行"}, zh_speech_, true},
      {kEn, en_, {"hello world", "good morning"}, en_speech_, false},
  };
  for (const auto& c : cases) {
    const std::string name = std::string(c.tag) + (c.strict ? " strict" : "");
    load(c.tag, *c.folder);
    json answers = json::array();
    for (const char* p : c.passages) answers.push_back({{"text", p}});
    const json result = take(c.tag, {{"mode", "elective"}, {"answer", answers}}, *c.samples);
    EXPECT_NEAR(result.value("waveTime", 0), static_cast<int>(c.samples->size() / 16), 1) << name;
    if (c.strict) EXPECT_EQ(result.value("index", -2), -1) << name << " " << result.dump().substr(0, 300);
    if (std::string(c.tag) == kZh) {
      // The characters of the chosen passage, or the first passage's
      // characters deleted, each with its reading and text.
      const json& chars = result["characters"];
      ASSERT_TRUE(chars.is_array()) << name << " " << result.dump().substr(0, 300);
      if (c.strict) ASSERT_EQ(chars.size(), 4u) << name;
      for (const json& ch : chars) {
        EXPECT_NE(ch["refText"], "") << name << " " << ch.dump();
        EXPECT_NE(ch["pinyin"], "a") << name << " " << ch.dump();
        if (c.strict) EXPECT_EQ(ch["type"], "delete") << name << " " << ch.dump();
      }
    }
    EXPECT_EQ(pev_release_all(), 0);
  }
}

// 20 s of Mandarin free speech gives the same codes and the same document
// whether it comes in packets of 20 ms, 200 ms or 1 s or in one call: the
// recognition steps do not depend on how the audio was cut. The random
// network hears many characters across several segments.
TEST_F(ZhTakes, FreeSpeechDoesNotDependOnPacketSize) {
  load(kZh, *zh_);
  std::vector<int16_t> samples;
  const std::vector<int16_t> sentence = speech("cmn", "今天天气很好，我们一起去公园散步吧。");
  ASSERT_FALSE(sentence.empty());
  while (samples.size() < 20u * 16000u) samples.insert(samples.end(), sentence.begin(), sentence.end());
  samples.resize(20u * 16000u);
  struct Outcome {
    std::vector<int> codes;  // of the data calls, each code once in order of first answer
    int result_code = 0;
    std::string document;
  };
  auto run = [&](size_t packet) {
    Outcome o;
    Reply r;
    const std::string id = reset(kZh, {{"mode", "freedom"}}, r);
    EXPECT_EQ(r.rc, 0) << r.text;
    for (const Reply& reply : feed_packets(kZh, id, samples, packet)) {
      if (std::find(o.codes.begin(), o.codes.end(), reply.rc) == o.codes.end()) o.codes.push_back(reply.rc);
    }
    r = call(pev_get_result, session_request(kZh, id), kBig);
    o.result_code = r.rc;
    o.document = r.body.value("result", json::object()).dump();
    return o;
  };
  const Outcome base = run(320);
  EXPECT_EQ(base.codes, std::vector<int>{0});
  ASSERT_EQ(base.result_code, 0) << base.document.substr(0, 400);
  const json doc = json::parse(base.document);
  ASSERT_TRUE(doc.contains("sentenceInfo")) << base.document.substr(0, 400);
  size_t characters = 0;
  for (const json& sentence : doc["sentenceInfo"]) characters += sentence.value("characters", json::array()).size();
  // Heard: many characters, each with its time.
  EXPECT_GE(characters, 20u) << base.document.substr(0, 400);
  EXPECT_NE(doc.value("hypothesis", ""), "***");
  EXPECT_GT(doc.value("endTime", 0), 0);
  const struct {
    const char* name;
    size_t packet;
  } cases[] = {{"200 ms", 3200}, {"1 s", 16000}, {"whole take", 0}, {"20 ms again", 320}};
  for (const auto& c : cases) {
    const Outcome o = run(c.packet);
    EXPECT_EQ(o.codes, base.codes) << c.name;
    EXPECT_EQ(o.result_code, base.result_code) << c.name << " " << o.document.substr(0, 400);
    EXPECT_EQ(o.document, base.document) << c.name;
  }
}

}  // namespace

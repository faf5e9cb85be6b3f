// Start-up of the Mandarin text front end through the exported functions:
// the preprocessor is registered with everything it needs, or the model load
// fails with a code and a message naming the file that could not be loaded.
#include <gtest/gtest.h>

#include <fstream>

#include "core/record.h"
#include "engine.h"
#include "pev/preprocess/zh/pre.h"
#include "testkit/api_fixture.h"

namespace {

using namespace pevtest;

constexpr const char* kZh = "zh-cmn-Hans-CN";

// Null covers two cases: no preprocessor registered under the tag, or one of another type, which
// the cast rejects. The registry keeps ownership, so the pointer must not be used once the model
// is released.
pev::pre::ZhPreProcess* mandarin_pre(const std::string& tag) {
  auto it = pev::g_pev_m_pre.find(tag);
  return it == pev::g_pev_m_pre.end() ? nullptr : dynamic_cast<pev::pre::ZhPreProcess*>(it->second.get());
}

class ZhFrontEndStart : public ::testing::Test {
 protected:
  void TearDown() override {
    // Must return 0 even when a test has already released its model, because the registries are
    // global and leftovers would leak into the next test.
    EXPECT_EQ(pev_release_all(), 0);
    EXPECT_TRUE(pev::g_pev_m_pre.empty());
  }
};

TEST_F(ZhFrontEndStart, LoadsAndPreprocesses) {
  const std::string conf = model_folder("zh_start_ok", spec_for(kZh));
  const Reply r = call(pev_init_model, load_request(kZh, conf));
  ASSERT_EQ(r.rc, 0) << r.text;
  pev::pre::ZhPreProcess* pre = mandarin_pre(kZh);
  ASSERT_NE(pre, nullptr);
  EXPECT_TRUE(pre->ready());
  // Compares addresses: the preprocessor has to point at the option object held in the registry,
  // not at a copy of it.
  EXPECT_EQ(pre->option, pev::g_pev_m_option.at(kZh).get());
  EXPECT_EQ(pre->logger, pev::g_pev_m_log.at(kZh));
  EXPECT_EQ(pre->err_logger, pev::g_pev_m_err_log.at(kZh));
  // The recogniser's phone units go in as the evaluation driver passes them.
  const auto& units = pev::acoustic_models.at(kZh)->phone_units;
  std::vector<pev::WordInfo> words;
  ASSERT_EQ(pre->process(words, "你好，世界。", "sentence", &units, {}, {}, "CMU", 1), 0);
  // Six characters give four words, since each punctuation mark joins the character before it: 你 /
  // 好， / 世 / 界。
  ASSERT_EQ(words.size(), 4u);
  EXPECT_EQ(words[1].raw_text, "好，");
  EXPECT_EQ(call(pev_init_session, session_request(kZh, "z")).rc, 0);
  ASSERT_EQ(call(pev_release_model, {{"lang", kZh}}).rc, 0);
  EXPECT_EQ(mandarin_pre(kZh), nullptr);
}

// The temporary stream closes at the end of its statement, so the content is on disk before the
// path is returned. Binary mode keeps the bytes unchanged.
std::string write_file(const std::string& name, const std::string& text) {
  const std::string path = ::testing::TempDir() + name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

TEST_F(ZhFrontEndStart, ResourceThatCannotBeLoadedFailsTheLoad) {
  const std::string missing = ::testing::TempDir() + "zh_missing/resource";
  // The explicit length of 6 is needed because the literal contains zero bytes; without it the
  // string would end after the first byte.
  const std::string cut_model = write_file("zh_cut.model", std::string("\x05\x00\x00\x00\x04\x00", 6));
  // Well-formed JSON that fails on content: word_alphabet names "</unk>" as its UNKNOWN but
  // indexes only "a", while the other three alphabets do index theirs.
  const std::string no_unknown = write_file("zh_no_unknown.json",
                                            R"({"word_alphabet": {"instance2index": {"a": 0}, "UNKNOWN": "</unk>"},
          "bmes_alphabet": {"instance2index": {"</unk>": 0}, "UNKNOWN": "</unk>"},
          "poly_alphabet": {"instance2index": {"</unk>": 0}, "UNKNOWN": "</unk>"},
          "label_alphabet": {"instance2index": {"</unk>": 0}, "UNKNOWN": "</unk>"}})");
  const std::string bad_json = write_file("zh_bad.json", "{\"word_alphabet\": {");
  const struct {
    const char* key;
    std::string path;
    // -10000 is expected where the path is missing or is a directory, -11001 where the file exists
    // but its content is unusable.
    int code;
  } cases[] = {
      {"cws-model", missing, -10000},
      {"cws-model", cut_model, -11001},
      {"poly-file", ::testing::TempDir(), -10000},
      {"gop-json-file", no_unknown, -11001},
      {"gop-json-file", bad_json, -11001},
      {"gop-module-file", missing, -10000},
      {"anno-single-word-file", missing, -10000},
      {"anno-punc-dict-file", missing, -10000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.path);
    // A fresh spec for each case, so exactly one resource is broken at a time.
    auto spec = spec_for(kZh);
    spec.extra_option_lines = {std::string(c.key) + "=" + c.path};
    const Reply r = call(pev_init_model, load_request(kZh, model_folder("zh_start_bad", spec)));
    EXPECT_EQ(r.rc, c.code) << r.text;
    const std::string message = r.body.value("message", "");
    // rfind with position 0 can match only at the start, which makes this a prefix check. A reply
    // without a message yields "" and fails here.
    EXPECT_EQ(message.rfind("Preprocessor init error. ", 0), 0u) << message;
    EXPECT_NE(message.find(c.path), std::string::npos) << message;
    EXPECT_EQ(mandarin_pre(kZh), nullptr);
    EXPECT_NE(call(pev_init_session, session_request(kZh, "z")).rc, 0);
    // Releases inside the loop because every case loads under the same language tag.
    EXPECT_EQ(pev_release_all(), 0);
  }
}

TEST_F(ZhFrontEndStart, OptionalTablesMayBeMissing) {
  auto spec = spec_for(kZh);
  const std::string missing = ::testing::TempDir() + "zh_missing/table.txt";
  spec.extra_option_lines = {"char-phone-file=" + missing, "char-specify-file=" + missing,
                             "fix-zh-phone-file=" + missing};
  const Reply r = call(pev_init_model, load_request(kZh, model_folder("zh_start_optional", spec)));
  ASSERT_EQ(r.rc, 0) << r.text;
  ASSERT_NE(mandarin_pre(kZh), nullptr);
  EXPECT_TRUE(mandarin_pre(kZh)->char_phones.empty());
}

}  // namespace

// Start-up and release of the recognised-text post-processing chain through
// pev_init_model, checked in the language's record.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine.h"
#include "testkit/api_fixture.h"
#include "testkit/post_files.h"
#include "tools/common/status.h"

namespace {

using namespace pevtest;

// Drives loads and releases through the exported functions, then looks into pev::acoustic_models
// directly, because the replies do not show whether a chain exists.
class PostStart : public ::testing::Test {
 protected:
  // The record of loaded languages outlives a test, so everything is released here, also after an
  // ASSERT has ended the test early.
  void TearDown() override { EXPECT_EQ(pev_release_all(), 0); }

  // A folder for the tag; `edit` may change its post-processing files.
  std::string folder(const std::string& name, const std::string& tag = "en-US") {
    return model_folder("post_" + name, spec_for(tag));
  }
  static std::string post_dir(const std::string& conf) { return folder_of(conf) + "/post/"; }
  // Replaces the first occurrence of `from`; an empty `to` deletes it. The text is read in full
  // before the file is reopened, since opening truncates it. The ASSERT leaves only this helper,
  // so the calling test carries on with the file unchanged, though already marked as failed.
  static void rewrite_conf(const std::string& conf, const std::string& from, const std::string& to) {
    const std::string path = post_dir(conf) + pev::testdata::kPostConfFile;
    std::string text = read_all(path);
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }
  // Null means either that the tag has no record or that its record has no chain. The pointer is
  // borrowed from the record and must not be used after a release. find is used because operator[]
  // would insert an empty record for an unknown tag.
  static asr::offline::AsrPost* chain_of(const std::string& tag) {
    auto it = pev::acoustic_models.find(tag);
    return it == pev::acoustic_models.end() ? nullptr : it->second->post.get();
  }
};

TEST_F(PostStart, EachLanguageGetsItsChain) {
  const struct {
    const char* tag;
    const char* lang;
    const char* input;
    const char* output;
  } cases[] = {{"en-US", "en-US", "hello but world", "Hello, but world."},
               {"zh-cmn-Hans-CN", "zh-CN", "你 好 但 我 很 好", "你好，但我很好。"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    // Nothing is released between rounds, so the second language loads while the first is still
    // held.
    const Reply r = call(pev_init_model, load_request(c.tag, folder(std::string("lang_") + c.tag, c.tag)));
    ASSERT_EQ(r.rc, 0) << r.text;
    EXPECT_EQ(r.body["message"], "Success.");
    const asr::offline::AsrPost* post = chain_of(c.tag);
    ASSERT_NE(post, nullptr);
    // The chain goes by its own language name: the tag "zh-cmn-Hans-CN" must give "zh-CN".
    EXPECT_EQ(post->language(), c.lang);
    EXPECT_TRUE(post->punctuation_loaded());
    std::string out;
    // The chain is called directly, without audio. English gains a capital, a comma and a full
    // stop; Mandarin also loses the spaces between its characters.
    post->process(c.input, out, true, true, false);
    EXPECT_EQ(out, c.output);
  }
}

TEST_F(PostStart, NoConfigurationNoChain) {
  pev::testdata::ModelFolderSpec spec = spec_for("en-US");
  // Post-processing is optional: without it the load succeeds, the record has no chain and
  // sessions still open.
  spec.post_processing = false;
  const Reply r = call(pev_init_model, load_request("en-US", model_folder("post_none", spec)));
  ASSERT_EQ(r.rc, 0) << r.text;
  EXPECT_EQ(chain_of("en-US"), nullptr);
  EXPECT_EQ(call(pev_init_session, session_request("en-US", "s")).rc, 0);
}

TEST_F(PostStart, FailuresNameTheirCause) {
  const struct {
    const char* name;
    const char* from;  // text of the configuration replaced
    const char* to;
    int rc;
    const char* message;
    bool chain_kept;  // the chain stays registered until release
  } cases[] = {
      {"no max_seq_len", "max_seq_len\t64\n", "", pev::kErrBadData,
       "Post-processing config error: \"max_seq_len\" must be a whole number of at least 2.", false},
      {"max_seq_len not a number", "max_seq_len\t64\n", "max_seq_len\tsixty\n", pev::kErrBadData,
       "Post-processing config error: \"max_seq_len\" must be a whole number of at least 2.", false},
      {"unknown language", "lang\ten-US\n", "lang\tfr-FR\n", pev::kErrFailed,
       "Post-processing init error: unknown language", true},
      {"no language", "lang\ten-US\n", "", pev::kErrFailed,
       "Post-processing init error: unknown conf setting (empty): lang", true},
  };
  // The two max_seq_len cases are refused while the configuration is read, before a chain is
  // registered. The two language cases fail in the chain's own start-up, when the record already
  // holds it, so a non-null chain does not prove a successful load.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string conf = folder(std::string("fail_") + c.name);
    // The replaced text includes its newline, so an empty replacement removes the whole setting
    // instead of leaving a blank line.
    rewrite_conf(conf, c.from, c.to);
    const Reply r = call(pev_init_model, load_request("en-US", conf));
    EXPECT_EQ(r.rc, c.rc) << r.text;
    EXPECT_EQ(r.body["message"], c.message);
    EXPECT_EQ(chain_of("en-US") != nullptr, c.chain_kept);
    // The language is not loaded.
    EXPECT_EQ(call(pev_init_session, session_request("en-US", "s")).rc, pev::kErrNotReady);
    // A failed load must still be releasable, with or without a chain, and the next round reuses
    // the same tag.
    EXPECT_EQ(call(pev_release_model, json{{"lang", "en-US"}}).rc, 0);
    // Counts records instead of asking chain_of, which would also return null for a record left
    // behind without a chain.
    EXPECT_EQ(pev::acoustic_models.count("en-US"), 0u);
  }
}

TEST_F(PostStart, MissingPunctuationTensorIsNamed) {
  const std::string conf = folder("tensor");
  auto tensors =
      pev::testdata::hand_made_network(pev::testdata::post_source_words("en-US"), "</S>", pev::testdata::kCommaWordsEn);
  // The position depends on the order in which hand_made_network lists its tensors. If that order
  // changes, the name in the expected message below no longer matches.
  tensors.erase(tensors.begin() + 3);  // "gru0_f/b"
  // Overwrites the weights model_folder has already written, so this must come after folder() and
  // before the load.
  std::ofstream(post_dir(conf) + pev::testdata::kPuncWeightFile, std::ios::binary | std::ios::trunc)
      << pev::testdata::punc_weight_bytes(tensors);
  const Reply r = call(pev_init_model, load_request("en-US", conf));
  // An init error that returns kErrBadData, where the language cases above return kErrFailed: the
  // message prefix alone does not tell the code.
  EXPECT_EQ(r.rc, pev::kErrBadData) << r.text;
  EXPECT_EQ(r.body["message"], "Post-processing init error: punctuation weights: tensor \"gru0_f/b\" missing");
}

TEST_F(PostStart, MissingConfigurationFile) {
  pev::testdata::ModelFolderSpec spec = spec_for("en-US");
  // The path is relative, and the message expected below shows it resolved against the model
  // folder.
  spec.extra_option_lines = {"post-conf-path=post/absent.conf"};
  const std::string conf = model_folder("post_absent", spec);
  const Reply r = call(pev_init_model, load_request("en-US", conf));
  EXPECT_EQ(r.rc, pev::kErrFileMissing) << r.text;
  EXPECT_EQ(r.body["message"], "Post-processing config file not exist: " + folder_of(conf) + "/post/absent.conf");
  EXPECT_EQ(chain_of("en-US"), nullptr);
}

TEST_F(PostStart, ReleaseFreesTheChain) {
  ASSERT_EQ(call(pev_init_model, load_request("en-US", folder("release"))).rc, 0);
  ASSERT_EQ(call(pev_init_model, load_request("zh-cmn-Hans-CN", folder("release_zh", "zh-cmn-Hans-CN"))).rc, 0);
  // Without this check, the null after the release would prove nothing.
  ASSERT_NE(chain_of("en-US"), nullptr);
  EXPECT_EQ(call(pev_release_model, json{{"lang", "en-US"}}).rc, 0);
  EXPECT_EQ(chain_of("en-US"), nullptr);
  EXPECT_NE(chain_of("zh-cmn-Hans-CN"), nullptr);  // the other language keeps its chain
  EXPECT_EQ(call(pev_release_model, json{{"lang", "zh-cmn-Hans-CN"}}).rc, 0);
  EXPECT_EQ(chain_of("zh-cmn-Hans-CN"), nullptr);
  // A new load builds a new chain.
  ASSERT_EQ(call(pev_init_model, load_request("en-US", folder("release_again"))).rc, 0);
  // Only presence is checked, as a new chain may well be given the address of the freed one.
  EXPECT_NE(chain_of("en-US"), nullptr);
}

}  // namespace

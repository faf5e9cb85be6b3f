// Start-up and release of the CTC search through the exported functions,
// checked in the language's record.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine.h"
#include "recogniser/ctc/ctc_session.h"
#include "testkit/api_fixture.h"
#include "testkit/ctc_fixture.h"
#include "tools/common/status.h"

namespace {

using namespace pevtest;

class InitCtc : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(pev_release_all(), 0); }
};

const d2azer::CTC* ctc_of(const std::string& tag) {
  auto it = pev::acoustic_models.find(tag);
  return it == pev::acoustic_models.end() ? nullptr : it->second->ctc.get();
}

std::string info_log(const std::string& conf, const std::string& tag) {
  pev::g_pev_m_log.at(tag)->flush();
  std::string info;
  for (const auto& e : std::filesystem::directory_iterator(folder_of(conf) + "/log")) {
    if (e.path().filename().string().rfind("info", 0) == 0) info += read_all(e.path().string());
  }
  return info;
}

// The search is built from the language's options (after the language-model
// step has zeroed the weights of a language without models) and searches
// with the language's weights, unit lists and n-gram models.
TEST_F(InitCtc, BuiltFromTheLanguagesOptionsAndModels) {
  struct Case {
    const char* name;
    std::string tag;
    bool language_models;
    std::vector<std::string> lines;
    int64_t beam;
    float phone_lm_weight;
    float word_lm_weight;
  } const cases[] = {
      {"English with models", "en-US", true, {"model-beam-size=7", "phone-lm-weight=0.25"}, 7, 0.25f, 0.2f},
      {"Mandarin with models", "zh-cmn-Hans-CN", true, {}, 10, 0.5f, 0.2f},
      {"no n-gram models", "en-IN", false, {"phone-lm-weight=0.25"}, 10, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto spec = spec_for(c.tag);
    spec.language_models = c.language_models;
    spec.extra_option_lines = c.lines;
    // One tag per case: each writes its own folder's log.
    const std::string conf = model_folder("ctc_start_" + c.tag, spec);
    ASSERT_EQ(call(pev_init_model, load_request(c.tag, conf)).rc, 0);
    const d2azer::CTC* ctc = ctc_of(c.tag);
    ASSERT_NE(ctc, nullptr);
    EXPECT_EQ(ctc->options().beam_size, c.beam);
    EXPECT_EQ(ctc->options().phone_lm_weight, c.phone_lm_weight);
    EXPECT_EQ(ctc->options().word_lm_weight, c.word_lm_weight);
    EXPECT_NE(info_log(conf, c.tag).find("[init_ctc] cost time : "), std::string::npos);

    // Both branches search random encoder frames (as wide as the folder's
    // encoder output) through the folder's heads.
    const pev::AcousticModel& am = *pev::acoustic_models.at(c.tag);
    const auto rows = pev::testdata::random_posteriors(6, pev::testdata::network_shape(spec).output_size, 3);
    const vorozeruduv::nuvex::Tensor frames = pev::testdata::log_frames(rows);
    d2azer::CtcSession session;
    d2azer::CtcCall search;
    search.lm_key = am.model_name == "default" ? "default" : am.model_name + "_phone";
    search.lang = c.tag;
    EXPECT_EQ(ctc->process(&frames, session.phone, search), 0);
    search.word_branch = true;
    search.lm_key = am.model_name == "default" ? "default" : am.model_name + "_word";
    EXPECT_EQ(ctc->process(&frames, session.word, search), 0);
    EXPECT_FALSE(session.phone.nbest.empty());
    EXPECT_FALSE(session.word.nbest.empty());
    EXPECT_EQ(session.phone.posteriors.shape(), (std::vector<size_t>{1, 6, am.phone_units.size()}));
    for (const d2azer::CtcState* s : {&session.phone, &session.word}) {
      for (size_t i = 0; i < s->beam.size(); ++i) EXPECT_EQ(s->beam[i].lm.scored, c.language_models);
    }
    ASSERT_EQ(call(pev_release_model, {{"lang", c.tag}}).rc, 0);
    EXPECT_EQ(ctc_of(c.tag), nullptr);
  }
}

// A unit list or n-gram file that is missing stops the start-up at its own
// step with its code: no search is built.
TEST_F(InitCtc, MissingFilesStopBeforeTheSearch) {
  struct Case {
    const char* name;
    std::string tag;
    std::string line;
    int rc;
    const char* message;
  } const cases[] = {
      {"phone units", "en-US", "dict-path=missing.dict", pev::kErrFileMissing, "Ngram lauguage model path error."},
      {"word units", "zh-cmn-Hans-CN", "dict-word-path=missing.dict", pev::kErrFileMissing, "Word unit file error."},
      {"phone n-gram model", "en-US", "phone-language-model-path=missing.bin", pev::kErrFileMissing,
       "Ngram lauguage model path error."},
      {"word n-gram model", "zh-cmn-Hans-CN", "word-language-model-path=missing.bin", pev::kErrFileMissing,
       "Ngram lauguage model path error."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto spec = spec_for(c.tag);
    spec.extra_option_lines = {c.line};
    const Reply r = call(pev_init_model, load_request(c.tag, model_folder("ctc_missing", spec)));
    EXPECT_EQ(r.rc, c.rc) << r.text;
    EXPECT_EQ(r.body["message"], c.message);
    EXPECT_EQ(ctc_of(c.tag), nullptr);
    EXPECT_EQ(pev_release_all(), 0);
  }
}

TEST_F(InitCtc, StepCodes) {
  EXPECT_EQ(pev::initCTC("en-US"), pev::kErrNotReady);  // nothing loaded
  ASSERT_EQ(call(pev_init_model, load_request("en-US", model_folder("ctc_codes", spec_for("en-US")))).rc, 0);
  const d2azer::CTC* first = ctc_of("en-US");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(pev::initCTC("en-US"), 0);  // an existing search is kept
  EXPECT_EQ(ctc_of("en-US"), first);
  pev::acoustic_models.at("en-US")->ctc.reset();
  EXPECT_EQ(ctc_of("en-US"), nullptr);
  pev::acoustic_models.at("en-US")->model.reset();
  EXPECT_EQ(pev::initCTC("en-US"), pev::kErrNotReady);  // no weights
  EXPECT_EQ(ctc_of("en-US"), nullptr);
}

}  // namespace

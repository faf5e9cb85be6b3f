// Start-up and release of a language's scoring packet through
// pev_init_model, checked in the language's model packet and error log.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "engine.h"
#include "testkit/api_fixture.h"

namespace {

using namespace pevtest;

// Fixture for tests that load a language and then inspect the engine's process-wide maps of models
// and error logs directly. Because those maps outlive a test, TearDown releases everything and
// expects 0, so no language is carried over into the next test.
class ScoringStart : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(pev_release_all(), 0); }

  // Returns a borrowed pointer, null when the tag is not loaded or its model holds no packet. The
  // model's smart pointer keeps ownership, so look the packet up again after a release or reload.
  static const pev::PostPacket* packet_of(const std::string& tag) {
    auto it = pev::g_pev_m_model.find(tag);
    return it == pev::g_pev_m_model.end() ? nullptr : it->second->post_packet.get();
  }
  // The error log's lines, without the detectors' lines about classifier
  // files (the folder names none).
  static std::string err_log(const std::string& tag, const std::string& conf) {
    // Lines may still sit in the logger's buffer, so it is flushed before the files are read. at()
    // throws when the tag has no error log, so call this only after a load.
    pev::g_pev_m_err_log.at(tag)->flush();
    std::string err;
    for (const auto& e : std::filesystem::directory_iterator(folder_of(conf) + "/log")) {
      // rfind with position 0 can match only at the start, so this keeps files whose names begin
      // with "err".
      if (e.path().filename().string().rfind("err", 0) != 0) continue;
      std::istringstream lines(read_all(e.path().string()));
      for (std::string line; std::getline(lines, line);) {
        if (line.find("[post::svm_node::") == std::string::npos) err += line + "\n";
      }
    }
    return err;
  }
  static int detectors(const pev::PostPacket& p) {
    // The double negation turns each pointer into 0 or 1, so the sum is the number of detectors
    // present, from 0 to 8.
    return !!p.tone + !!p.zh_tone + !!p.word_stress + !!p.sent_stress + !!p.lexical_stress + !!p.sense + !!p.linking +
           !!p.extend;
  }
};

TEST_F(ScoringStart, TheGeneratedFolderLoadsEveryTable) {
  const struct {
    const char* tag;
    int detectors;
    bool english;
  } cases[] = {{"en-US", 6, true}, {"zh-cmn-Hans-CN", 3, false}, {"ko-KR", 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    const std::string conf = model_folder(std::string("scoring_") + c.tag, spec_for(c.tag));
    // Nothing is released between rounds, so the later languages load beside the earlier ones and
    // each packet must still be its own.
    ASSERT_EQ(call(pev_init_model, load_request(c.tag, conf)).rc, 0);
    const pev::PostPacket* p = packet_of(c.tag);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(detectors(*p), c.detectors);
    for (const auto* gop : {&p->word_phone_gop, &p->sent_phone_gop, &p->advanced_phone_gop}) EXPECT_FALSE(gop->empty());
    for (const auto* d : {&p->word_phone_duration, &p->sent_phone_duration, &p->advanced_phone_duration}) {
      EXPECT_FALSE(d->empty());
    }
    // One loop covers all eighteen tables through pointers; the trace in a failure names the
    // language, not the table.
    for (const auto* cal :
         {&p->phoneme_overall_update, &p->word_overall_update, &p->sent_overall_update, &p->sent_fluency_update,
          &p->sent_accuracy_update, &p->sent_integrity_update, &p->chap_overall_update, &p->chap_fluency_update,
          &p->chap_accuracy_update, &p->chap_integrity_update, &p->qa_overall_update, &p->qa_fluency_update,
          &p->qa_accuracy_update, &p->qa_integrity_update, &p->advanced_overall_update, &p->advanced_fluency_update,
          &p->advanced_accuracy_update, &p->advanced_integrity_update}) {
      EXPECT_EQ(cal->size(), 11u);
    }
    EXPECT_EQ(p->word_tone_gop.size(), 5u);
    EXPECT_EQ(p->sent_tone_gop.size(), 5u);
    EXPECT_FALSE(p->word_gwpp_weight.empty() || p->chn_phoneme_weight.empty() || p->word_tone_weight.empty() ||
                 p->freedom_toupper.empty() || p->personal_place_words.empty());
    // Comparing with the negated flag checks both directions: these three must be filled for
    // English and empty for the other languages.
    EXPECT_EQ(p->synonyms.empty(), !c.english);
    EXPECT_EQ(p->stopwords.empty(), !c.english);
    EXPECT_EQ(p->stemmer.empty(), !c.english);
    // The packet reads the language's own dictionary, filled after it was made.
    EXPECT_EQ(p->dictionary, &pev::acoustic_models.at(c.tag)->dict);
    // The address check above would also pass for an empty dictionary; finding a word shows that
    // it was filled.
    if (c.english) {
      EXPECT_TRUE(p->dict_words.count("hello"));
      EXPECT_TRUE(p->dictionary->find("hello"));
    }
  }
}

TEST_F(ScoringStart, AMissingTableCostsOneLineAndOnlyItsOwnTable) {
  auto spec = spec_for("en-BR");
  spec.scoring_missing_table = "sent-phone-gop-file";
  const std::string conf = model_folder("scoring_missing", spec);
  // A table that cannot be opened does not fail the load: the call still returns 0 and the loss
  // shows only in the packet and the log.
  ASSERT_EQ(call(pev_init_model, load_request("en-BR", conf)).rc, 0);
  const pev::PostPacket* p = packet_of("en-BR");
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(p->sent_phone_gop.empty());
  EXPECT_FALSE(p->advanced_phone_gop.empty());
  EXPECT_FALSE(p->word_tone_gop.empty());
  const std::string err = err_log("en-BR", conf);
  const std::string line = "[post::load_sent_phone_gop] error open file : " + folder_of(conf) + "/sent_phone_gop.txt";
  EXPECT_NE(err.find(line), std::string::npos) << err;
  // Searches on from the end of the expected line, so a second open error after it fails the test.
  EXPECT_EQ(err.find("error open file", err.find(line) + line.size()), std::string::npos) << err;
  // The first open error in the log must be the one inside the expected line. That text starts 28
  // characters into the line, so for a line at offset 0 the first match must be at 28.
  EXPECT_EQ(err.find("error open file"), err.find(line) + line.find("error open file")) << err;
}

TEST_F(ScoringStart, AMalformedTableIsEmptyAndTheOthersIntact) {
  auto spec = spec_for("en-IN");
  spec.scoring_malformed_table = "word-phone-duration-file";
  const std::string conf = model_folder("scoring_malformed", spec);
  ASSERT_EQ(call(pev_init_model, load_request("en-IN", conf)).rc, 0);
  const pev::PostPacket* p = packet_of("en-IN");
  ASSERT_NE(p, nullptr);
  // The whole table is dropped, not cut off at the bad part, while its two sibling duration tables
  // stay filled.
  EXPECT_TRUE(p->word_phone_duration.empty());
  EXPECT_FALSE(p->sent_phone_duration.empty());
  EXPECT_FALSE(p->advanced_phone_duration.empty());
  // The malformed file exists and opens, so the open error of the missing-table case must not
  // appear.
  EXPECT_EQ(err_log("en-IN", conf).find("error open file"), std::string::npos);
}

TEST_F(ScoringStart, NamedDetectorModelsAreLoaded) {
  auto spec = spec_for("en-US");
  spec.detectors = true;
  ASSERT_EQ(call(pev_init_model, load_request("en-US", model_folder("scoring_detectors", spec))).rc, 0);
  const pev::PostPacket* p = packet_of("en-US");
  ASSERT_NE(p, nullptr);
  // The detector objects exist even when the folder names no classifier files, so presence proves
  // little; the nodes checked next show that a model was read.
  ASSERT_TRUE(p->sense);
  EXPECT_FALSE(p->sense->classifier().node.empty());
}

TEST_F(ScoringStart, ReleaseAndReload) {
  const std::string conf = model_folder("scoring_reload", spec_for("en-US"));
  // The second round loads the same folder again, which fails if the release left something behind
  // that blocks a new load. After the last round TearDown's release of everything must still
  // return 0 with this language already gone.
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(call(pev_init_model, load_request("en-US", conf)).rc, 0);
    ASSERT_NE(packet_of("en-US"), nullptr);
    ASSERT_EQ(call(pev_release_model, {{"lang", "en-US"}}).rc, 0);
    EXPECT_EQ(packet_of("en-US"), nullptr);
  }
}

}  // namespace

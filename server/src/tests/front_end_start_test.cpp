// Start-up and release of the English text front end (preprocessor and
// pronunciation dictionary), driven through the exported functions and
// checked in the engine's registries.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "core/record.h"
#include "engine.h"
#include "pev/preprocess/en/pre.h"
#include "pev/preprocess/zh/pre.h"
#include "testkit/api_fixture.h"
#include "tools/common/status.h"

namespace {

using namespace pevtest;

std::vector<std::string> lines_of(const std::string& path) {
  std::istringstream in(read_all(path));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void write_lines(const std::string& path, const std::vector<std::string>& lines) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (const auto& l : lines) out << l << '\n';
}

pev::pre::EnPreProcess* english_pre(const std::string& tag) {
  auto it = pev::g_pev_m_pre.find(tag);
  return it == pev::g_pev_m_pre.end() ? nullptr : dynamic_cast<pev::pre::EnPreProcess*>(it->second.get());
}

class FrontEndStart : public ::testing::Test {
 protected:
  void TearDown() override {
    EXPECT_EQ(pev_release_all(), 0);
    EXPECT_TRUE(pev::g_pev_m_pre.empty());
  }
};

// Every English tag gets the English preprocessor and the dictionary; the
// Mandarin tag gets the Mandarin preprocessor and no pronunciation
// dictionary.
TEST_F(FrontEndStart, EachLanguageGetsItsFrontEnd) {
  const struct {
    const char* tag;
    bool english;
  } cases[] = {{"en-US", true}, {"en", true}, {"en-IN", true}, {"zh-cmn-Hans-CN", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    const std::string conf = model_folder(std::string("fe_lang_") + c.tag, spec_for(c.tag));
    const Reply r = call(pev_init_model, load_request(c.tag, conf));
    ASSERT_EQ(r.rc, 0) << r.text;
    EXPECT_EQ(r.body["message"], "Success.");
    const pev::AcousticModel& am = *pev::acoustic_models.at(c.tag);
    if (c.english) {
      pev::pre::EnPreProcess* pre = english_pre(c.tag);
      ASSERT_NE(pre, nullptr);
      // init ran: the preprocessor has the language's settings and loggers.
      EXPECT_EQ(pre->option, pev::g_pev_m_option.at(c.tag).get());
      EXPECT_EQ(pre->logger, pev::g_pev_m_log.at(c.tag));
      EXPECT_EQ(pre->err_logger, pev::g_pev_m_err_log.at(c.tag));
      EXPECT_GT(am.dict.size(), 0u);
      // The info line is line 1 of the file the option names.
      EXPECT_EQ(am.dict.get_info(), lines_of(folder_of(conf) + "/" + pev::testdata::kEnDictFile).at(0));
      // Preprocessor and dictionary read the same file: one headword set.
      EXPECT_EQ(pre->all_words.size(), am.dict.size());
    } else {
      ASSERT_EQ(pev::g_pev_m_pre.count(c.tag), 1u);
      EXPECT_NE(dynamic_cast<pev::pre::ZhPreProcess*>(pev::g_pev_m_pre.at(c.tag).get()), nullptr);
      EXPECT_EQ(english_pre(c.tag), nullptr);
      EXPECT_EQ(am.dict.size(), 0u);
      EXPECT_FALSE(am.dict.find("hello"));
      EXPECT_TRUE(pev::g_pev_m_option.at(c.tag)->cmu_dict_path.empty());
    }
    EXPECT_EQ(call(pev_init_session, session_request(c.tag, "s")).rc, 0);
  }
  // All four loaded side by side; releasing one leaves the others' front ends.
  ASSERT_EQ(call(pev_release_model, {{"lang", "en"}}).rc, 0);
  EXPECT_EQ(pev::g_pev_m_pre.count("en"), 0u);
  EXPECT_NE(english_pre("en-US"), nullptr);
  EXPECT_NE(english_pre("en-IN"), nullptr);
}

// The generated English folder carries everything its demo sentences need:
// every word is read with dictionary phones by the registered preprocessor
// and the record's dictionary.
TEST_F(FrontEndStart, DemoSentencesUseTheLoadedDictionary) {
  ASSERT_EQ(call(pev_init_model, load_request("en-US", model_folder("fe_demo", spec_for("en-US")))).rc, 0);
  pev::pre::EnPreProcess* pre = english_pre("en-US");
  ASSERT_NE(pre, nullptr);
  const pev::dict::ZipDict& dict = pev::acoustic_models.at("en-US")->dict;
  for (const std::string& text : pev::testdata::demo_sentences()) {
    SCOPED_TRACE(text);
    std::vector<pev::WordInfo> words;
    ASSERT_EQ(pre->process(words, text, "sentence", &dict, {}, {}, "CMU", 1), 0);
    ASSERT_FALSE(words.empty());
    for (const auto& w : words) {
      SCOPED_TRACE(w.label);
      if (w.has_candidates) {
        // A token read aloud: every word of every reading is a headword.
        EXPECT_FALSE(w.ref_phoneme.empty());
        for (const auto& reading : w.candidates) {
          for (const auto& word : reading) EXPECT_TRUE(dict.find(word)) << word;
        }
      } else {
        EXPECT_TRUE(dict.find(w.label));
      }
      EXPECT_EQ(w.fake_pron, 0);
      EXPECT_EQ(w.err_type, 0);
    }
  }
}

// The sub-word tables and the common word list come from the option keys of
// the folder: an unknown word gets phones from its units, a word made of two
// headwords gets theirs.
TEST_F(FrontEndStart, UnknownWordsUseTheFolderTables) {
  ASSERT_EQ(call(pev_init_model, load_request("en-US", model_folder("fe_oov", spec_for("en-US")))).rc, 0);
  pev::pre::EnPreProcess* pre = english_pre("en-US");
  ASSERT_NE(pre, nullptr);
  EXPECT_FALSE(pre->bpe_ranks.empty());
  EXPECT_FALSE(pre->pre_bpe_table.empty());
  EXPECT_FALSE(pre->common_words.empty());
  const pev::dict::ZipDict& dict = pev::acoustic_models.at("en-US")->dict;
  const struct {
    const char* word;
    int fake_pron;  // 1 sub-word units, 3 two dictionary words
  } cases[] = {{"blick", 1}, {"zorbex", 1}, {"bookcat", 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    ASSERT_FALSE(dict.find(c.word));
    std::vector<pev::WordInfo> words;
    ASSERT_EQ(pre->process(words, std::string("the ") + c.word, "sentence", &dict, {}, {}, "CMU", 1), 0);
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[1].fake_pron, c.fake_pron);
    EXPECT_EQ(words[1].err_type, 0);
    EXPECT_FALSE(words[1].ref_phoneme.empty());
  }
}

// "[init] Dict info : ..." goes to the language's run log. A tag that no
// other test of this program loads keeps the log in this folder.
TEST_F(FrontEndStart, DictionaryInfoIsLogged) {
  const std::string conf = model_folder("fe_log", spec_for("en-BR"));
  ASSERT_EQ(call(pev_init_model, load_request("en-BR", conf)).rc, 0);
  const std::string info = pev::acoustic_models.at("en-BR")->dict.get_info();
  ASSERT_FALSE(info.empty());
  pev::g_pev_m_log.at("en-BR")->flush();
  std::string text;
  for (const auto& e : std::filesystem::directory_iterator(folder_of(conf) + "/log")) {
    if (e.path().filename().string().rfind("info", 0) == 0) text += read_all(e.path().string());
  }
  EXPECT_NE(text.find("[init] Dict info : " + info), std::string::npos) << text;
}

// A dictionary that cannot be read stops the load with its own code and
// "Dict file format error."; the language stays unloaded until released.
TEST_F(FrontEndStart, BrokenDictionaryStopsTheLoad) {
  const std::string good = model_folder("fe_dict_good", spec_for("en-US"));
  const std::vector<std::string> dict_lines = lines_of(folder_of(good) + "/" + pev::testdata::kEnDictFile);
  ASSERT_GT(dict_lines.size(), 6u);
  std::vector<std::string> reversed = dict_lines;
  std::reverse(reversed.begin() + 4, reversed.end());
  std::vector<std::string> short_table = dict_lines;
  short_table[2] = dict_lines[2].substr(0, dict_lines[2].find('\t'));  // one phone symbol left

  const struct {
    const char* name;
    std::vector<std::string> lines;  // written as bad_dict.txt; none: the file is missing
    bool write;
    int code;
  } cases[] = {
      {"missing", {}, false, pev::kErrFileMissing},
      {"three lines", {dict_lines[0], dict_lines[1], dict_lines[2]}, true, pev::kErrBadInput},
      {"count 0", {dict_lines[0], "0", dict_lines[2], dict_lines[3], dict_lines[4]}, true, pev::kErrBadData},
      {"count without digits",
       {dict_lines[0], "many", dict_lines[2], dict_lines[3], dict_lines[4]},
       true,
       pev::kErrBadData},
      {"lines out of hash order", reversed, true, pev::kErrBadInput},
      {"code byte outside its table", short_table, true, pev::kErrBadInput},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = spec_for("en-US");
    s.extra_option_lines = {"cmu-dict-path=bad_dict.txt"};
    const std::string conf = model_folder("fe_dict_bad", s);
    const std::string bad = folder_of(conf) + "/bad_dict.txt";
    if (c.write) write_lines(bad, c.lines);
    // The code is the dictionary's own.
    EXPECT_EQ(pev::dict::ZipDict().init(bad), c.code);
    const Reply r = call(pev_init_model, load_request("en-US", conf));
    EXPECT_EQ(r.rc, c.code) << r.text;
    EXPECT_EQ(r.body["message"], "Dict file format error.");
    EXPECT_EQ(r.body["lang"], "en-US");
    EXPECT_EQ(call(pev_init_session, session_request("en-US", "s")).rc, pev::kErrNotReady);
    // What the earlier steps built stays until the language is released.
    EXPECT_NE(english_pre("en-US"), nullptr);
    EXPECT_EQ(pev::acoustic_models.at("en-US")->dict.size(), 0u);
    ASSERT_EQ(call(pev_release_model, {{"lang", "en-US"}}).rc, 0);
    EXPECT_EQ(pev::g_pev_m_pre.count("en-US"), 0u);
    EXPECT_EQ(pev::acoustic_models.count("en-US"), 0u);
  }
  // The intact folder still loads afterwards.
  EXPECT_EQ(call(pev_init_model, load_request("en-US", good)).rc, 0);
}

// Release frees the preprocessor and the dictionary with the language; a
// reload builds both again, after a one-language release and after a full one.
TEST_F(FrontEndStart, ReleaseAndReload) {
  const std::string conf = model_folder("fe_reload", spec_for("en-US"));
  const std::string zh = model_folder("fe_reload_zh", spec_for("zh-cmn-Hans-CN"));
  ASSERT_EQ(call(pev_init_model, load_request("en-US", conf)).rc, 0);
  ASSERT_EQ(call(pev_init_model, load_request("zh-cmn-Hans-CN", zh)).rc, 0);
  const size_t headwords = pev::acoustic_models.at("en-US")->dict.size();
  ASSERT_GT(headwords, 0u);
  ASSERT_EQ(call(pev_init_session, session_request("en-US", "e1")).rc, 0);

  ASSERT_EQ(call(pev_release_model, {{"lang", "en-US"}}).rc, 0);
  EXPECT_EQ(pev::g_pev_m_pre.count("en-US"), 0u);
  EXPECT_EQ(pev::acoustic_models.count("en-US"), 0u);
  EXPECT_EQ(call(pev_release_session, session_request("en-US", "e1")).rc, pev::kErrBadInput);
  EXPECT_EQ(pev::acoustic_models.count("zh-cmn-Hans-CN"), 1u);

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(call(pev_init_model, load_request("en-US", conf)).rc, 0);
    EXPECT_NE(english_pre("en-US"), nullptr);
    EXPECT_EQ(pev::acoustic_models.at("en-US")->dict.size(), headwords);
    EXPECT_TRUE(pev::acoustic_models.at("en-US")->dict.find("hello"));
    ASSERT_EQ(call(pev_init_session, session_request("en-US", "e2")).rc, 0);
    EXPECT_EQ(pev_release_all(), 0);
    EXPECT_TRUE(pev::g_pev_m_pre.empty());
    EXPECT_TRUE(pev::acoustic_models.empty());
  }
}

}  // namespace

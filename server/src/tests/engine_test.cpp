// Registries, start-up, release and session settings, checked from inside
// the engine library.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

#include "engine.h"
#include "pev/preprocess/zh/pre.h"
#include "session.h"
#include "testkit/api_fixture.h"
#include "testkit/log_capture.h"
#include "tests/engine_sessions.h"
#include "tools/common/log.h"
#include "tools/common/status.h"

namespace {

using namespace pevtest;

class Engine : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(pev_release_all(), 0); }
};

TEST_F(Engine, RegistriesFollowLoadAndRelease) {
  EXPECT_TRUE(pev::acoustic_models.empty());
  EXPECT_FALSE(pev::g_thread_pool);
  const std::string en = model_folder("eng_en", spec_for("en-US"));
  ASSERT_EQ(call(pev_init_model, load_request("en-US", en)).rc, 0);
  EXPECT_EQ(pev::acoustic_models.count("en-US"), 1u);
  EXPECT_EQ(pev::g_pev_m_option.count("en-US"), 1u);
  EXPECT_EQ(pev::g_pev_m_model.count("en-US"), 1u);
  EXPECT_EQ(g_pev_m_max.count("en-US"), 1u);
  ASSERT_TRUE(pev::g_thread_pool);
  EXPECT_EQ(pev::g_thread_pool->worker_count(), 1u);
  multi_thread::ThreadPool* pool = pev::g_thread_pool.get();
  for (const char* name : {"en-US_phone", "en-US_word"}) {
    EXPECT_EQ(pev::ngram_language_models.count(name), 1u) << name;
    EXPECT_GT(pev::ngram_language_models_size.at(name), 0u) << name;
  }
  const pev::AcousticModel& am = *pev::acoustic_models.at("en-US");
  EXPECT_EQ(am.model_name, "en-US");
  EXPECT_TRUE(am.model && am.model->size() > 0);
  EXPECT_FALSE(am.detection_model);
  EXPECT_EQ(am.phone_units, pev::testdata::phone_units("en-US"));
  EXPECT_EQ(am.sos_eos, static_cast<int64_t>(am.phone_units.size()) - 1);
  EXPECT_EQ(am.word_eos, static_cast<int64_t>(pev::testdata::word_units("en-US").size()) - 1);
  EXPECT_TRUE(am.log && am.err_log);
  const pev::ModelPacket& packet = *pev::g_pev_m_model.at("en-US");
  EXPECT_EQ(packet.change_norm.at("grey"), (std::vector<std::string>{"gray", "greys"}));
  EXPECT_EQ(packet.advanced_replace.at("gonna"), "going to");

  // A second language shares the pool.
  ASSERT_EQ(call(pev_init_model, load_request("zh-cmn-Hans-CN", model_folder("eng_zh", spec_for("zh-cmn-Hans-CN")))).rc,
            0);
  EXPECT_EQ(pev::g_thread_pool.get(), pool);

  ASSERT_EQ(call(pev_release_model, {{"lang", "en-US"}}).rc, 0);
  EXPECT_EQ(pev::acoustic_models.count("en-US"), 0u);
  EXPECT_EQ(pev::g_pev_m_option.count("en-US"), 0u);
  EXPECT_EQ(pev::g_pev_m_model.count("en-US"), 0u);
  EXPECT_EQ(pev::ngram_language_models.count("en-US_phone"), 0u);
  EXPECT_EQ(pev::ngram_language_models_size.count("en-US_word"), 0u);
  EXPECT_EQ(g_pev_m_max.count("en-US"), 0u);
  EXPECT_EQ(pev::g_pev_m_log.count("en-US"), 1u);  // loggers stay
  EXPECT_EQ(pev::g_thread_pool.get(), pool);
  EXPECT_EQ(pev::ngram_language_models.count("zh-cmn-Hans-CN_phone"), 1u);

  EXPECT_EQ(pev_release_all(), 0);
  EXPECT_FALSE(pev::g_thread_pool);
  EXPECT_TRUE(pev::acoustic_models.empty() && pev::ngram_language_models.empty() && pev::g_pev_m_option.empty() &&
              pev::g_pev_m_model.empty() && g_pev_m_max.empty());
  ASSERT_EQ(call(pev_init_model, load_request("en-US", en)).rc, 0);
  EXPECT_TRUE(pev::g_thread_pool);
}

TEST_F(Engine, ToolkitReportsToTheErrorLogOfALoadedLanguage) {
  // Loading a language gives the toolkit a logger when it has none: one that
  // writes into the error log of that language and passes the toolkit's
  // warnings (the engine never prints).
  const std::shared_ptr<spdlog::logger> before = vorozeruduv::common::get_logger();
  vorozeruduv::common::set_logger(nullptr);
  ASSERT_EQ(call(pev_init_model, load_request("en-US", model_folder("eng_toolkit_log", spec_for("en-US")))).rc, 0);
  const std::shared_ptr<spdlog::logger> set = vorozeruduv::common::get_logger();
  ASSERT_TRUE(set);
  EXPECT_EQ(set->sinks(), pev::g_pev_m_err_log.at("en-US")->sinks());
  EXPECT_TRUE(set->should_log(spdlog::level::warn));
  // A second language leaves it as it is.
  const std::string zh = model_folder("eng_toolkit_zh", spec_for("zh-cmn-Hans-CN"));
  ASSERT_EQ(call(pev_init_model, load_request("zh-cmn-Hans-CN", zh)).rc, 0);
  EXPECT_EQ(vorozeruduv::common::get_logger(), set);
  vorozeruduv::common::set_logger(before);
}

TEST_F(Engine, LanguageModelsAreSharedByFileNotBySize) {
  // Two different files of equal size stay two models.
  auto s = spec_for("en-US");
  s.extra_option_lines = {"word-language-model-path=phone_copy.bin"};
  const std::string conf = model_folder("eng_lm_size", s);
  const std::string dir = folder_of(conf);
  std::string bytes = read_all(dir + "/phone_lm.bin");
  std::ofstream(dir + "/phone_copy.bin", std::ios::binary) << bytes;
  ASSERT_EQ(call(pev_init_model, load_request("en-US", conf)).rc, 0);
  EXPECT_EQ(pev::ngram_language_models_size.at("en-US_phone"), pev::ngram_language_models_size.at("en-US_word"));
  EXPECT_NE(pev::ngram_language_models.at("en-US_phone"), pev::ngram_language_models.at("en-US_word"));

  // The same file under two names (also through another spelling of its
  // path) is one model, freed once when both names go.
  auto same = spec_for("zh-cmn-Hans-CN");
  same.extra_option_lines = {"word-language-model-path=./phone_lm.bin"};
  ASSERT_EQ(call(pev_init_model, load_request("zh-cmn-Hans-CN", model_folder("eng_lm_same", same))).rc, 0);
  EXPECT_EQ(pev::ngram_language_models.at("zh-cmn-Hans-CN_phone"),
            pev::ngram_language_models.at("zh-cmn-Hans-CN_word"));
  ASSERT_EQ(call(pev_release_model, {{"lang", "zh-cmn-Hans-CN"}}).rc, 0);  // ASan: no double free
  EXPECT_EQ(pev::ngram_language_models.count("zh-cmn-Hans-CN_word"), 0u);
}

TEST_F(Engine, WordModelOnlyMeansNoLanguageModel) {
  auto s = spec_for("zh-cmn-Hans-CN");
  s.language_models = false;
  s.extra_option_lines = {"word-language-model-path=word_lm.bin"};
  const Reply r = call(pev_init_model, load_request("zh-cmn-Hans-CN", model_folder("eng_word_only", s)));
  ASSERT_EQ(r.rc, 0) << r.text;
  EXPECT_EQ(r.body["use_lm"], false);
  EXPECT_EQ(pev::ngram_language_models.count("zh-cmn-Hans-CN_word"), 1u);
  const pev::Option& o = *pev::g_pev_m_option.at("zh-cmn-Hans-CN");
  EXPECT_EQ(o.phone_lm_weight, 0.0f);
  EXPECT_EQ(o.word_lm_weight, 0.0f);
  EXPECT_EQ(pev::acoustic_models.at("zh-cmn-Hans-CN")->model_name, "default");
}

// The pool gets the workers the first language's option file asks for, at
// least one and at most the engine's cap.
TEST_F(Engine, ThreadPoolHasTheWorkersTheOptionAsks) {
  const struct {
    const char* size;
    size_t workers;
  } rows[] = {{"4", 4}, {"8", 8}, {"0", 1}, {"-2", 1}, {"100000", static_cast<size_t>(pev::kMaxPoolWorkers)}};
  for (const auto& row : rows) {
    auto s = spec_for("en-US");
    s.extra_option_lines = {std::string("thread_pool_size=") + row.size};
    ASSERT_EQ(call(pev_init_model, load_request("en-US", model_folder("eng_pool", s))).rc, 0) << row.size;
    EXPECT_EQ(pev::g_thread_pool->worker_count(), row.workers) << row.size;
    EXPECT_EQ(pev_release_all(), 0);
  }
}

TEST_F(Engine, AbsolutePathsAndDetectionWeights) {
  auto s = spec_for("en-US");
  s.detection_model = true;
  const std::string conf = model_folder("eng_abs", s);
  // A second option file in another folder names every file of the first
  // folder by its absolute path; absolute values must stay as written.
  const std::string other = ::testing::TempDir() + "pev_models/eng_abs_conf/pev.conf";
  std::filesystem::create_directories(folder_of(other));
  {
    std::ofstream out(other);
    std::istringstream in(read_all(conf));
    for (std::string line; std::getline(in, line);) {
      const size_t eq = line.find('=');
      const pev::OptionKeyInfo* key = eq == std::string::npos ? nullptr : pev::Option::find_key(line.substr(0, eq));
      if (key != nullptr && key->type == pev::OptionType::PATH && eq + 1 < line.size() && line[eq + 1] != '/') {
        line = line.substr(0, eq + 1) + folder_of(conf) + "/" + line.substr(eq + 1);
      }
      out << line << "\n";
    }
  }
  const Reply r = call(pev_init_model, load_request("en-US", other));
  ASSERT_EQ(r.rc, 0) << r.text;
  EXPECT_EQ(pev::g_pev_m_option.at("en-US")->model_path, folder_of(conf) + "/am.weight");
  EXPECT_TRUE(pev::acoustic_models.at("en-US")->detection_model);
}

TEST_F(Engine, ReloadReusesLoggersWithoutRepeatingTheStartUpLines) {
  const std::string conf = model_folder("eng_logs", spec_for("en-IN"));
  ASSERT_EQ(call(pev_init_model, load_request("en-IN", conf)).rc, 0);
  const pev::Logger first = pev::g_pev_m_log.at("en-IN");
  ASSERT_EQ(call(pev_release_model, {{"lang", "en-IN"}}).rc, 0);
  ASSERT_EQ(call(pev_init_model, load_request("en-IN", conf)).rc, 0);
  EXPECT_EQ(pev::g_pev_m_log.at("en-IN"), first);
  EXPECT_EQ(pev::acoustic_models.at("en-IN")->log, first);
  first->flush();
  std::string info;
  for (const auto& e : std::filesystem::directory_iterator(folder_of(conf) + "/log")) {
    if (e.path().filename().string().rfind("info", 0) == 0) info = read_all(e.path().string());
  }
  size_t versions = 0;
  for (size_t at = info.find("[version] 1.6.0.0_"); at != std::string::npos; at = info.find("[version]", at + 1)) {
    ++versions;
  }
  // Written by the first load only ("en-IN" is loaded by no other test here).
  EXPECT_EQ(versions, 1u) << info;
  EXPECT_EQ(info.find("[option] threads pool size"), std::string::npos);  // debug: not at level 2
}

TEST_F(Engine, UnconvertibleOptionValuesAreLoggedAndSkipped) {
  auto s = spec_for("en-BR");
  s.extra_option_lines = {"model-beam-size=wide", "vad-max-len=99999999999"};
  const std::string conf = model_folder("eng_bad_values", s);
  ASSERT_EQ(call(pev_init_model, load_request("en-BR", conf)).rc, 0);
  EXPECT_EQ(pev::g_pev_m_option.at("en-BR")->model_beam_size, 10);
  EXPECT_EQ(pev::g_pev_m_option.at("en-BR")->vad_max_len, 20);
  pev::g_pev_m_err_log.at("en-BR")->flush();
  std::string err;
  for (const auto& e : std::filesystem::directory_iterator(folder_of(conf) + "/log")) {
    if (e.path().filename().string().rfind("err", 0) == 0) err = read_all(e.path().string());
  }
  EXPECT_NE(err.find("value of model-beam-size cannot be converted"), std::string::npos) << err;
  EXPECT_NE(err.find("value of vad-max-len cannot be converted"), std::string::npos) << err;
}

// A weight file made for another language fails the load; the record keeps
// what the failed step built, so the tag must be released before it can be
// loaded again.
TEST_F(Engine, FailedStartUpKeepsItsRecordUntilReleased) {
  const std::string zh = model_folder("eng_fail_zh", spec_for("zh-cmn-Hans-CN"));
  auto s = spec_for("en-US");
  s.extra_option_lines = {"model-path=" + folder_of(zh) + "/am.weight"};
  const std::string conf = model_folder("eng_fail_en", s);
  const Reply first = call(pev_init_model, load_request("en-US", conf));
  EXPECT_EQ(first.rc, pev::kErrBadData);
  EXPECT_EQ(first.body["message"], "Model mismatch error.");
  ASSERT_EQ(pev::acoustic_models.count("en-US"), 1u);
  EXPECT_TRUE(pev::acoustic_models.at("en-US")->model);
  EXPECT_EQ(g_pev_m_max.count("en-US"), 0u);

  // The refusal goes to the language's run logger, here one that keeps it.
  pev::testdata::LogRecorder run;
  const pev::Logger kept = pev::g_pev_m_log.at("en-US");
  pev::g_pev_m_log["en-US"] = run.logger();
  ::testing::internal::CaptureStdout();
  const Reply again = call(pev_init_model, load_request("en-US", model_folder("eng_fail_ok", spec_for("en-US"))));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "the library never prints";
  pev::g_pev_m_log["en-US"] = kept;
  EXPECT_EQ(again.rc, pev::kErrFileMissing);
  EXPECT_EQ(again.body["message"], "Config file not exist.");
  const std::vector<pev::testdata::LogLine> lines = run.take_lines();
  const pev::testdata::LogLine refusal{spdlog::level::warn, "en-US acoustic model id is already existed"};
  EXPECT_NE(std::find(lines.begin(), lines.end(), refusal), lines.end());

  ASSERT_EQ(call(pev_release_model, {{"lang", "en-US"}}).rc, 0);
  EXPECT_EQ(pev::acoustic_models.count("en-US"), 0u);
  EXPECT_EQ(call(pev_init_model, load_request("en-US", model_folder("eng_fail_ok", spec_for("en-US")))).rc, 0);
}

// Log files that cannot be opened, neither in the log folder nor in the
// temporary folder the logs go to in its place, fail the load with an error
// reply (never an exception) and leave no logger of the language, so that a
// later load with a usable log folder creates all three.
TEST_F(Engine, UnopenableLogFolderFailsTheLoad) {
  const std::string blocker = ::testing::TempDir() + "pev_models/eng_log_blocker";
  std::filesystem::create_directories(folder_of(blocker));
  std::ofstream(blocker) << "a file, not a folder";
  const char* tmpdir = std::getenv("TMPDIR");
  const bool had_tmpdir = tmpdir != nullptr;
  const std::string old_tmpdir = had_tmpdir ? tmpdir : "";
  setenv("TMPDIR", blocker.c_str(), 1);  // no temporary folder either
  auto s = spec_for("ko-KR");            // a tag no other test of this program loads
  s.log_path = blocker + "/logs";
  const std::string conf = model_folder("eng_log_fail", s);
  pev::testdata::ToolkitLogCapture log;
  const Reply r = call(pev_init_model, load_request("ko-KR", conf));
  if (had_tmpdir) {
    setenv("TMPDIR", old_tmpdir.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  EXPECT_EQ(r.rc, pev::kErrNotReady);
  EXPECT_EQ(r.body["message"], "Logical error.");
  // The language has no logger of its own to say why: the toolkit's does.
  const std::vector<pev::testdata::LogLine> lines = log.take_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, spdlog::level::err);
  EXPECT_EQ(lines[0].text.rfind("[init] loggers of ko-KR not created: ", 0), 0u) << lines[0].text;
  EXPECT_NE(lines[0].text.find(blocker), std::string::npos) << lines[0].text;
  EXPECT_EQ(
      pev::g_pev_m_log.count("ko-KR") + pev::g_pev_m_err_log.count("ko-KR") + pev::g_pev_m_stat_log.count("ko-KR"), 0u);
  ASSERT_EQ(call(pev_release_model, {{"lang", "ko-KR"}}).rc, 0);
  ASSERT_EQ(call(pev_init_model, load_request("ko-KR", model_folder("eng_log_ok", spec_for("ko-KR")))).rc, 0);
  EXPECT_TRUE(pev::g_pev_m_log.count("ko-KR") && pev::g_pev_m_err_log.count("ko-KR") &&
              pev::g_pev_m_stat_log.count("ko-KR"));
}

// What the exported functions report about calls they refuse: a session
// that is not found (with the list of the sessions there are) and a reply
// that does not fit the caller's buffer.
TEST_F(Engine, LookupAndBufferReportsGoToTheToolkitLog) {
  ASSERT_EQ(call(pev_init_model, load_request("en-US", model_folder("eng_reports", spec_for("en-US")))).rc, 0);
  ASSERT_EQ(call(pev_init_session, session_request("en-US", "first")).rc, 0);
  ASSERT_EQ(call(pev_init_session, {{"lang", "en-US"}, {"sample_rate", "8000"}, {"uuid", "second"}}).rc, 0);
  const std::string listing =
      "now all of session id is : \nid : first, lang : en-US, sample : 16000\nid : second, lang : en-US, sample : 8000";
  const json data = {{"lang", "en-US"}, {"uuid", "first"}, {"sample_rate", "16000"}, {"bool_last_packet", true}};
  const size_t data_size = set_data(data, {}).text.size();
  const size_t result_size = call(pev_get_result, session_request("en-US", "first")).text.size();
  const json ghost = session_request("en-US", "ghost");
  const json ghost_data = {{"lang", "en-US"}, {"uuid", "ghost"}, {"sample_rate", "16000"}, {"bool_last_packet", false}};
  const struct {
    const char* name;
    std::function<int()> run;
    spdlog::level::level_enum level;
    std::string text;  // "" for nothing reported
  } cases[] = {
      {"result of an unknown session", [&] { return call(pev_get_result, ghost).rc; }, spdlog::level::err,
       "[ERROR] try to use uuid ghost session get result but not found\n" + listing},
      {"release of an unknown session", [&] { return call(pev_release_session, ghost).rc; }, spdlog::level::err,
       "[ERROR] try to use uuid ghost session release session but not found\n" + listing},
      {"reset of an unknown session", [&] { return call(pev_reset_session, reset_request("en-US", "ghost", "g2")).rc; },
       spdlog::level::err, "[ERROR] try to use uuid ghost session reset but not found\n" + listing},
      {"data for an unknown session", [&] { return set_data(ghost_data, {}).rc; }, spdlog::level::err,
       "[ERROR] try to use uuid ghost session set data but not found\n" + listing},
      {"data reply too long", [&] { return set_data(data, {}, 40).rc; }, spdlog::level::warn,
       "set_audio_data input size =40\t result size=" + std::to_string(data_size)},
      {"result reply too long", [&] { return call(pev_get_result, session_request("en-US", "first"), 61).rc; },
       spdlog::level::warn, "result size =" + std::to_string(result_size) + "\t out_json size =61"},
      {"data reply that fits", [&] { return set_data(data, {}).rc; }, spdlog::level::warn, ""},
      {"result reply that fits", [&] { return call(pev_get_result, session_request("en-US", "first")).rc; },
       spdlog::level::warn, ""},
  };
  pev::testdata::ToolkitLogCapture log;
  for (const auto& c : cases) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    c.run();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << c.name << ": the library never prints";
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << c.name << ": the library never prints";
    std::vector<pev::testdata::LogLine> expected;
    if (!c.text.empty()) expected.push_back({c.level, c.text});
    EXPECT_EQ(log.take_lines(), expected) << c.name;
  }
}

// Releasing a language that loaded no n-gram model says so for both names,
// once for the model and once for its recorded size.
TEST_F(Engine, ReleaseWithoutLanguageModelsLogsTheMissingNames) {
  auto s = spec_for("hi-IN");  // a tag no other test of this program loads
  s.language_models = false;
  const std::string conf = model_folder("eng_release_no_lm", s);
  ASSERT_EQ(call(pev_init_model, load_request("hi-IN", conf)).rc, 0);
  ASSERT_EQ(call(pev_release_model, {{"lang", "hi-IN"}}).rc, 0);
  pev::g_pev_m_log.at("hi-IN")->flush();
  std::string info;
  for (const auto& e : std::filesystem::directory_iterator(folder_of(conf) + "/log")) {
    if (e.path().filename().string().rfind("info", 0) == 0) info = read_all(e.path().string());
  }
  auto count = [&info](const std::string& text) {
    size_t n = 0;
    for (size_t at = info.find(text); at != std::string::npos; at = info.find(text, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("] in release model, no general phone language model\n"), 2u) << info;
  EXPECT_EQ(count("] in release model, no general word language model\n"), 2u) << info;
}

// A loaded language is one object over the registries' objects, and each of
// its sessions holds it; a release takes it out of the loaded map, and its
// objects go with the last holder.
TEST_F(Engine, ALoadedLanguageIsOneObjectItsSessionsHold) {
  ASSERT_EQ(call(pev_init_model, load_request("en-US", model_folder("eng_bundle", spec_for("en-US")))).rc, 0);
  std::shared_ptr<const pev::Language> l = pev::loaded_language("en-US");
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->tag, "en-US");
  EXPECT_EQ(l->option, pev::g_pev_m_option.at("en-US"));
  EXPECT_EQ(l->acoustic_model, pev::acoustic_models.at("en-US"));
  EXPECT_EQ(l->packet, pev::g_pev_m_model.at("en-US"));
  ASSERT_NE(l->pre, nullptr);
  EXPECT_EQ(l->pre, pev::g_pev_m_pre.at("en-US"));
  EXPECT_EQ(l->log, pev::g_pev_m_log.at("en-US"));
  EXPECT_EQ(l->err_log, pev::g_pev_m_err_log.at("en-US"));
  EXPECT_EQ(l->stat_log, pev::g_pev_m_stat_log.at("en-US"));
  EXPECT_EQ(l->phone_lm, pev::ngram_language_models.at("en-US_phone"));
  EXPECT_EQ(l->word_lm, pev::ngram_language_models.at("en-US_word"));
  EXPECT_NE(l->phone_lm, l->word_lm);
  // The search reaches the models through the record, not through the registry.
  EXPECT_EQ(l->acoustic_model->phone_lm, l->phone_lm);
  EXPECT_EQ(l->acoustic_model->word_lm, l->word_lm);

  ASSERT_EQ(call(pev_init_session, session_request("en-US", "bundle")).rc, 0);
  EXPECT_EQ(&session_named("bundle")->language(), l.get());
  for (const char* tag : {"fr-FR", "en"}) EXPECT_EQ(pev::loaded_language(tag), nullptr) << tag;

  const std::weak_ptr<pev::AcousticModel> record = l->acoustic_model;
  const std::weak_ptr<lm::ngram::QuantArrayTrieModel> phones = l->phone_lm;
  ASSERT_EQ(call(pev_release_model, {{"lang", "en-US"}}).rc, 0);
  EXPECT_EQ(pev::loaded_language("en-US"), nullptr);
  EXPECT_EQ(pev::acoustic_models.count("en-US"), 0u);
  EXPECT_FALSE(record.expired() || phones.expired());  // `l` still holds them
  EXPECT_EQ(l->log, pev::g_pev_m_log.at("en-US"));     // loggers live as long as the process
  l.reset();
  EXPECT_TRUE(record.expired() && phones.expired());
}

// Settings of a take, read from the reset request: each reset renames the
// one session of the fixture and returns it.
class ResetSettings : public Engine {
 protected:
  void SetUp() override {
    ASSERT_EQ(call(pev_init_model, load_request("en-US", model_folder("eng_reset", spec_for("en-US")))).rc, 0);
    ASSERT_EQ(call(pev_init_session, session_request("en-US", "id0")).rc, 0);
  }

  std::shared_ptr<pev::Session> reset(const json& top, const json& params) {
    json req = reset_request("en-US", current_, "id" + std::to_string(++n_), params);
    for (auto it = top.begin(); it != top.end(); ++it) req[it.key()] = it.value();
    current_ = req["new_id"];
    const Reply r = call(pev_reset_session, req);
    EXPECT_EQ(r.rc, 0) << r.text;
    return session_named(current_);
  }

  const json sentence_ = {{"mode", "sentence"}, {"refText", "hello"}};

 private:
  int n_ = 0;
  std::string current_ = "id0";
};

TEST_F(ResetSettings, LoosenessAccentAndPauseInterval) {
  const struct {
    int looseness, mapped;
  } loose[] = {{0, 5}, {1, 8}, {2, 12}, {3, 16}, {4, 20}, {5, 26}, {6, 32}, {7, 38}, {8, 44}, {9, 50}};
  for (const auto& l : loose) EXPECT_EQ(reset({{"looseness", l.looseness}}, sentence_)->settings().looseness, l.mapped);

  const struct {
    json accent;
    int stored;
  } accents[] = {{-1, 3}, {7, 3}, {2, 2}, {0, 0}};
  for (const auto& a : accents) {
    json p = sentence_;
    p["accent"] = a.accent;
    EXPECT_EQ(reset({}, p)->settings().accent, a.stored);
  }
  const struct {
    json pause;
    int stored;
  } pauses[] = {{99, 400}, {1001, 400}, {100, 100}, {1000, 1000}, {500, 500}};
  for (const auto& p : pauses)
    EXPECT_EQ(reset({{"pauseInterval", p.pause}}, sentence_)->settings().pause_interval, p.stored);
}

TEST_F(ResetSettings, NotationsAndSilenceLimits) {
  json notation = sentence_;
  notation["dict_type"] = "XSAMPA";
  notation["dict_input"] = "ARPA";
  auto s = reset({}, notation);
  EXPECT_EQ(s->settings().dict_type, "IPA88");
  EXPECT_EQ(s->settings().dict_input, "CMU");
  notation["dict_type"] = "KK";
  notation["dict_input"] = "IPA88";
  s = reset({}, notation);
  EXPECT_EQ(s->settings().dict_type, "KK");
  EXPECT_EQ(s->settings().dict_input, "IPA88");

  s = reset({{"maxSuffixSilence", 3}, {"maxSuffixSilenceMs", 1500}, {"maxPrefixSilence", 2}}, sentence_);
  EXPECT_EQ(s->settings().max_suffix_silence, 1500);
  EXPECT_EQ(s->settings().max_prefix_silence, 2000);
  s = reset({{"maxSuffixSilence", 3000000}}, sentence_);
  EXPECT_EQ(s->settings().max_suffix_silence, 2147483647);  // saturates instead of overflowing
}

TEST_F(ResetSettings, PrecisionRealtimeAndSymbol) {
  EXPECT_DOUBLE_EQ(reset({{"precision", "0.5"}}, sentence_)->settings().precision, 0.5);
  EXPECT_DOUBLE_EQ(reset({{"precision", "abc"}}, sentence_)->settings().precision, 0.0);
  EXPECT_DOUBLE_EQ(reset({{"precision", "inf"}}, sentence_)->settings().precision, 0.0);
  EXPECT_DOUBLE_EQ(reset({{"precision", "0.5"}}, {{"mode", "wordspell"}, {"refText", "cat"}})->settings().precision,
                   1.0);
  EXPECT_DOUBLE_EQ(reset({}, {{"mode", "wordspell"}, {"refText", "cat"}})->settings().precision, 0.0);

  // "realtime" counts only for real-time modes; realtime_full only with it.
  auto s = reset({{"realtime", true}}, {{"mode", "word"}, {"refText", "cat"}, {"realtime_full", true}});
  EXPECT_FALSE(s->settings().realtime);
  EXPECT_FALSE(s->settings().realtime_full);
  s = reset({{"realtime", true}}, {{"mode", "sentence"}, {"refText", "cat"}, {"realtime_full", true}});
  EXPECT_TRUE(s->settings().realtime);
  EXPECT_TRUE(s->settings().realtime_full);

  json symbol = sentence_;
  symbol["symbol"] = 5;
  EXPECT_EQ(reset({}, symbol)->settings().symbol, 1);
  symbol["symbol"] = 0;
  EXPECT_EQ(reset({}, symbol)->settings().symbol, 0);
}

// Comparison reference of mode "sentence": an empty one gives none.
TEST_F(ResetSettings, ComparisonReference) {
  const struct {
    const char* name;
    json params;
    bool flag, reference;
  } comparisons[] = {
      {"none", sentence_, false, false},
      {"empty object", {{"mode", "sentence"}, {"refText", "x"}, {"comparisonResult", json::object()}}, true, false},
      {"empty array", {{"mode", "sentence"}, {"refText", "x"}, {"comparisonResult", json::array()}}, true, false},
      {"null", {{"mode", "sentence"}, {"refText", "x"}, {"comparisonResult", nullptr}}, true, false},
      {"given", {{"mode", "sentence"}, {"refText", "x"}, {"comparisonResult", {{"pitch", {1, 2}}}}}, true, true},
      {"other mode", {{"mode", "word"}, {"refText", "x"}, {"comparisonResult", {{"pitch", {1}}}}}, false, false},
  };
  std::shared_ptr<pev::Session> s;
  for (const auto& c : comparisons) {
    s = reset({}, c.params);
    EXPECT_EQ(s->settings().comparison_flag, c.flag) << c.name;
    EXPECT_EQ(s->settings().has_comparison, c.reference) << c.name;
  }
  EXPECT_TRUE(s->settings().comparison.is_null());  // a later take keeps no earlier reference
}

// Reference text and the audio reservation of the mode: room for the
// longest take the mode allows, so that no data call moves the take (a
// 600 s take was copied whole at 300 s and at every doubling before).
TEST_F(ResetSettings, ReferenceTextAndAudioReservation) {
  auto s = reset({}, {{"mode", "chapter"}, {"refText", "long text"}});
  EXPECT_EQ(s->settings().reference_text, "long text");
  const struct {
    const char* name;
    json params;
    size_t seconds;  // the mode's longest English take
  } rows[] = {
      {"word", {{"mode", "word"}, {"refText", "x"}}, 20},
      {"sentence", {{"mode", "sentence"}, {"refText", "x"}}, 40},
      {"qa", {{"mode", "qa"}, {"answer", json::array()}}, 60},
      {"chapter", {{"mode", "chapter"}, {"refText", "x"}}, 300},
      {"freedom", {{"mode", "freedom"}}, 600},
      {"recite", {{"mode", "recite"}, {"refText", "x"}}, 600},
  };
  for (const auto& row : rows) {
    s = reset({}, row.params);
    EXPECT_TRUE(s->reset_success()) << row.name;
    EXPECT_GE(s->audio_capacity(), 16000u * row.seconds) << row.name;
    EXPECT_LT(s->audio_capacity(), 16000u * (row.seconds + 1)) << row.name;
  }
  s = reset({}, {{"mode", "qa"}, {"answer", json::array()}});
  EXPECT_EQ(s->settings().reference_text, "");
}

TEST_F(Engine, BogusSampleRateReservesBoundedAudio) {
  ASSERT_EQ(call(pev_init_model, load_request("en-US", model_folder("eng_rate", spec_for("en-US")))).rc, 0);
  for (const char* rate : {"99999999999", "abc", "-5"}) {
    ASSERT_EQ(call(pev_init_session, {{"lang", "en-US"}, {"sample_rate", rate}, {"uuid", "r"}}).rc, 0);
    json req = reset_request("en-US", "r", "r2", {{"mode", "chapter"}, {"refText", "x"}});
    req["sample_rate"] = rate;
    ASSERT_EQ(call(pev_reset_session, req).rc, 0) << rate;
    EXPECT_LE(session_named("r2")->audio_capacity(), 48000u * 300u) << rate;
    EXPECT_EQ(call(pev_release_session, {{"lang", "en-US"}, {"sample_rate", rate}, {"uuid", "r2"}}).rc, 0);
  }
}

TEST_F(Engine, SessionReadsItsWordFiles) {
  auto s = spec_for("zh-cmn-Hans-CN");
  const std::string conf = model_folder("eng_words", s);
  const std::string dir = folder_of(conf);
  std::ofstream(dir + "/places.txt") << "  Beijing \n\n\tShanghai\n";
  std::ofstream(dir + "/phones.txt") << "你好\tn i3 h ao3\nbad line\nthree\tfields\there\n";
  std::ofstream(conf, std::ios::app) << "personal-place-weight-file=places.txt\nchange-phone-phoneme-file=phones.txt\n";
  ASSERT_EQ(call(pev_init_model, load_request("zh-cmn-Hans-CN", conf)).rc, 0);
  pev::testdata::ToolkitLogCapture log;
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(call(pev_init_session, session_request("zh-cmn-Hans-CN", "w")).rc, 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "the library never prints";
  // Lines that do not split into two fields are reported and skipped.
  const std::vector<std::string> reported = log.take();
  for (const char* line : {"bad line", "three\tfields\there"}) {
    const std::string message = "unknown format in " + dir + "/phones.txt: " + line;
    EXPECT_NE(std::find(reported.begin(), reported.end(), message), reported.end()) << message;
  }
  auto session = session_named("w");
  EXPECT_EQ(session->personal_place_words(), (std::vector<std::string>{"Beijing", "Shanghai"}));
  EXPECT_EQ(session->phone_replacements().size(), 1u);
  EXPECT_EQ(session->phone_replacements().at("你好"), "n i3 h ao3");
}

}  // namespace

namespace {

// The accepted Mandarin readings: key, a tab, comma-separated phone strings;
// other lines are reported and skipped, and a missing file leaves the table
// empty without failing the load.
TEST_F(Engine, ModelPacketReadsTheAcceptedReadings) {
  const std::string conf = model_folder("eng_fix_zh", spec_for("zh-cmn-Hans-CN"));
  const std::string dir = folder_of(conf);
  std::ofstream(dir + "/fix.txt") << "er\te,er\nbad line\nhao\th ao,,h au\n";
  std::ofstream(conf, std::ios::app) << "zh-accepted-phone-file=fix.txt\n";
  pev::testdata::ToolkitLogCapture log;
  ASSERT_EQ(call(pev_init_model, load_request("zh-cmn-Hans-CN", conf)).rc, 0);
  const std::vector<std::string> reported = log.take();
  EXPECT_NE(std::find(reported.begin(), reported.end(), "unknown format in " + dir + "/fix.txt: bad line"),
            reported.end());
  const auto& table = pev::g_pev_m_model.at("zh-cmn-Hans-CN")->fix_zh_phone;
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table.at("er"), (std::vector<std::string>{"e", "er"}));
  EXPECT_EQ(table.at("hao"), (std::vector<std::string>{"h ao", "h au"}));

  const std::string missing = model_folder("eng_fix_missing", spec_for("en-US"));
  std::ofstream(missing, std::ios::app) << "zh-accepted-phone-file=no_such_file.txt\n";
  ASSERT_EQ(call(pev_init_model, load_request("en-US", missing)).rc, 0);
  EXPECT_TRUE(pev::g_pev_m_model.at("en-US")->fix_zh_phone.empty());
}

// The generated Mandarin folder names its two Mandarin tables under their
// own keys, and each is loaded from its own file: the accepted readings into
// the model packet, the fixed readings of whole references into the
// preprocessor.
TEST_F(Engine, MandarinTablesLoadFromTheirOwnKeys) {
  const std::string conf = model_folder("eng_zh_tables", spec_for("zh-cmn-Hans-CN"));
  ASSERT_EQ(call(pev_init_model, load_request("zh-cmn-Hans-CN", conf)).rc, 0);
  const auto& accepted = pev::g_pev_m_model.at("zh-cmn-Hans-CN")->fix_zh_phone;
  EXPECT_EQ(accepted.at("er"), (std::vector<std::string>{"e", "er"}));
  const auto* zh = dynamic_cast<const pev::pre::ZhPreProcess*>(pev::g_pev_m_pre.at("zh-cmn-Hans-CN").get());
  ASSERT_NE(zh, nullptr);
  EXPECT_EQ(zh->fix_phones.at("重庆"), "chong2-qing4");
  EXPECT_EQ(zh->fix_phones.count("er"), 0u);
}

}  // namespace

namespace {

std::vector<char> noise_bytes(size_t samples) {
  std::vector<char> out(samples * 2);
  uint32_t x = 12345;
  for (size_t i = 0; i < samples; ++i) {
    x = x * 1664525u + 1013904223u;
    const auto v = static_cast<uint16_t>(static_cast<int16_t>((x >> 16) % 8000) - 4000);
    out[2 * i] = static_cast<char>(v & 0xff);
    out[2 * i + 1] = static_cast<char>(v >> 8);
  }
  return out;
}

json packet(const std::string& id, bool last, size_t bytes) {
  return {
      {"lang", "en-US"}, {"uuid", id}, {"sample_rate", "16000"}, {"bool_last_packet", last}, {"wav_data_size", bytes}};
}

// Passes take whole chunks while the take goes on; the last packet sends
// the rest, down to no sample at all, as the one last chunk.
TEST_F(Engine, PassesTakeWholeChunks) {
  ASSERT_EQ(call(pev_init_model, load_request("en-US", model_folder("eng_chunks", spec_for("en-US")))).rc, 0);
  ASSERT_EQ(call(pev_init_session, session_request("en-US", "c0")).rc, 0);
  ASSERT_EQ(call(pev_reset_session, reset_request("en-US", "c0", "c1")).rc, 0);
  auto s = session_named("c1");
  ASSERT_EQ(s->chunk_length(), 10960);  // a chunk of 21920 bytes at the default settings
  ASSERT_EQ(set_data(packet("c1", false, 50000), noise_bytes(25000)).rc, 0);
  EXPECT_EQ(s->recognised_samples(), 21920u);  // two chunks; 3080 samples wait
  EXPECT_FALSE(s->last_chunk_taken());
  ASSERT_EQ(set_data(packet("c1", true, 640), noise_bytes(320)).rc, 0);
  EXPECT_EQ(s->recognised_samples(), 25320u);  // the last 3400 in one step
  EXPECT_TRUE(s->last_chunk_taken());

  ASSERT_EQ(call(pev_reset_session, reset_request("en-US", "c1", "c2")).rc, 0);
  ASSERT_EQ(set_data(packet("c2", false, 43840), noise_bytes(21920)).rc, 0);
  EXPECT_EQ(s->recognised_samples(), 21920u);  // a whole chunk left is taken too
  ASSERT_EQ(set_data(packet("c2", false, 0), {}).rc, 0);
  EXPECT_FALSE(s->last_chunk_taken());
  ASSERT_EQ(set_data(packet("c2", true, 0), {}).rc, 0);  // an empty last packet ends the take
  EXPECT_EQ(s->recognised_samples(), 21920u);
  EXPECT_TRUE(s->last_chunk_taken());
  // The result asks for no second last chunk.
  EXPECT_NE(call(pev_get_result, session_request("en-US", "c2"), 1 << 22).rc, pev::kErrNotSupported);
}

}  // namespace

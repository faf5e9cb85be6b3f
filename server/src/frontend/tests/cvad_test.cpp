#include "frontend/cvad.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_util.h"
#include "testkit/frontend_fixtures.h"
#include "tools/common/status.h"

namespace asr {
namespace frontend {
namespace {

namespace fx = fixtures;
constexpr VadType kUnwritten = 77;

// End-point machine over the fixture detector with no context, no skip and
// no smoothing: a frame is speech exactly when its feature values are high.
class CVadTest : public ::testing::Test {
 protected:
  void build(fx::FolderOptions o = {}) {
    o.left = 0;
    o.right = 0;
    o.smooth_size = 1;
    o.smooth_alpha = 0.0f;
    o.use_client_vad = 0;
    o.level = 0.0f;
    const std::string dir = fe_test::scratch_dir("cvad");
    ASSERT_EQ(fx::write_model_folder(dir, o), 0);
    auto* conf = new vad_conf_t();
    ASSERT_EQ(load_vad_conf(dir.c_str(), "conf/vad.conf", conf), 0);
    vad_.reset(new CVad(conf));
    flags_.fill(kUnwritten);
  }
  // Writes frames [first, first + decisions.size()) and hands them over.
  std::string feed(const std::vector<int>& decisions, int packet) {
    for (size_t i = 0; i < decisions.size(); ++i) {
      for (int d = 0; d < 71; ++d) ring_[71LL * (next_ + static_cast<long long>(i)) + d] = decisions[i] ? 5.0f : -5.0f;
    }
    const int first = next_;
    next_ += static_cast<int>(decisions.size());
    return vad_->AddWaveData(packet, 71LL * first, ring_, static_cast<int>(decisions.size()), first, flags_, first,
                             client_);
  }
  static std::vector<int> runs(std::initializer_list<std::pair<int, int>> parts) {
    std::vector<int> d;
    for (const auto& p : parts) d.insert(d.end(), static_cast<size_t>(p.second), p.first);
    return d;
  }
  void expect_flags(int from, int to, int value) {
    for (int f = from; f <= to; ++f) EXPECT_EQ(flags_[f], value) << "frame " << f;
  }

  std::unique_ptr<CVad> vad_;
  CircularArray<float> ring_{71 * 3000};
  CircularArray<VadType> flags_{3000};
  CircularArray<VadType> client_{3000};
  int next_ = 0;
};

TEST_F(CVadTest, EndOfSpeechAfterALongPause) {
  build();
  vad_->restart(45);
  ASSERT_EQ(feed(runs({{0, 20}, {1, 50}, {0, 46}}), 2), "");
  expect_flags(0, 14, kVadSilence);
  EXPECT_EQ(flags_[15], kVadFirstStart);
  expect_flags(16, 80, kVadSpeech);
  EXPECT_EQ(flags_[81], kVadEnd);
  expect_flags(82, 110, kVadSilence);
  EXPECT_EQ(flags_[111], kVadUndecided);
  expect_flags(112, 115, kUnwritten);
  EXPECT_EQ(flags_[116], kVadUndecided);
}

TEST_F(CVadTest, APauseOfExactlyTheLimitKeepsWaiting) {
  build();
  vad_->restart(45);
  ASSERT_EQ(feed(runs({{0, 20}, {1, 50}, {0, 45}}), 2), "");
  expect_flags(16, 70, kVadSpeech);
  EXPECT_EQ(flags_[71], kVadUndecided);
  for (int f = 72; f < 120; ++f) EXPECT_NE(flags_[f], kVadEnd) << f;
  // Carried over, the pause counts from the frame after the interval: one
  // more silent frame is still within the limit, two end speech.
  ASSERT_EQ(feed(runs({{0, 1}}), 3), "");
  EXPECT_EQ(flags_[71], kVadUndecided);
  ASSERT_EQ(feed(runs({{0, 1}}), 4), "");
  EXPECT_EQ(flags_[81], kVadEnd);
}

TEST_F(CVadTest, GapsUpToTheLimitAreBridged) {
  const int Q = 20;
  const struct {
    int gap_zeros;
    bool ends;
  } cases[] = {{Q + 1, false}, {Q + 2, true}};
  for (const auto& c : cases) {
    build();
    next_ = 0;
    vad_->restart(Q);
    ASSERT_EQ(feed(runs({{0, 10}, {1, 20}, {0, c.gap_zeros}, {1, 20}, {0, 5}}), 2), "");
    const int second = 30 + c.gap_zeros;
    EXPECT_EQ(flags_[5], kVadFirstStart);
    if (!c.ends) {
      expect_flags(6, second + 19, kVadSpeech);
    } else {
      expect_flags(6, 40, kVadSpeech);  // speech, then the E = 10 frame tail
      EXPECT_EQ(flags_[41], kVadEnd);
      expect_flags(42, second - 6, kVadSilence);
      EXPECT_EQ(flags_[second - 5], kVadRestart);
      expect_flags(second - 4, second + 19, kVadSpeech);
    }
  }
}

TEST_F(CVadTest, TimeOutBitMarksLongPauses) {
  const struct {
    int do_eos;
    VadType expected;
  } cases[] = {{1, kVadEndTimeout}, {0, kVadTimeout}};
  for (const auto& c : cases) {
    fx::FolderOptions o;
    o.do_tos = 1;
    o.tos_fnum = 45;
    o.do_eos = c.do_eos;
    build(o);
    next_ = 0;
    vad_->restart(45);
    ASSERT_EQ(feed(runs({{0, 20}, {1, 50}, {0, 46}}), 2), "");
    EXPECT_EQ(flags_[81], c.expected);
  }
}

TEST_F(CVadTest, FastCutShortensPausesAfterLongSpeech) {
  // Speech from frame 10 to 109, then silence. After the first pass the
  // speech has lasted longer than wait_fnum, so with the fast cut the second
  // set (Q 10, E 5) applies and the next 20 silent frames end speech. The
  // interval closes at frame 110 (its first silent frame), so the pause
  // counts from frame 111 and the end flag lies E = 5 frames later. Without
  // the fast cut the pause of 22 frames stays within Q = 45.
  const struct {
    int do_fast_cut;
    int end_at;  // -1: no end flag
  } cases[] = {{1, 116}, {0, -1}};
  for (const auto& c : cases) {
    fx::FolderOptions o;
    o.do_fast_cut = c.do_fast_cut;
    o.wait_fnum = 50;
    o.reset_fnum2 = 10;
    o.adv2 = 3;
    o.end_fnum2 = 5;
    build(o);
    next_ = 0;
    vad_->restart(45);
    ASSERT_EQ(feed(runs({{0, 10}, {1, 100}, {0, 3}}), 1), "");
    ASSERT_EQ(feed(runs({{0, 20}}), 2), "");
    int end_at = -1;
    for (int f = 0; f < 133; ++f) {
      if (flags_[f] == kVadEnd) end_at = f;
    }
    EXPECT_EQ(end_at, c.end_at) << c.do_fast_cut;
    if (c.end_at > 0) expect_flags(111, c.end_at - 1, kVadSpeech);
  }
}

TEST_F(CVadTest, DisabledMachineFlagsEverythingAsSpeech) {
  // do_vad is the one end-point key with a default (1).
  const std::string dir = fe_test::scratch_dir("cvad_off");
  fx::FolderOptions o;
  o.left = o.right = 0;
  ASSERT_EQ(fx::write_model_folder(dir, o), 0);
  auto* conf = new vad_conf_t();
  ASSERT_EQ(load_vad_conf(dir.c_str(), "conf/vad.conf", conf), 0);
  EXPECT_EQ(conf->do_vad, 1);
  std::string text;
  {
    FILE* f = std::fopen((dir + "/conf/vad.conf").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char buf[4096];
    const size_t n = std::fread(buf, 1, sizeof(buf), f);
    std::fclose(f);
    text.assign(buf, n);
  }
  fe_test::write_text(dir + "/conf/vad.conf", "do_vad=0\n" + text);
  ASSERT_EQ(load_vad_conf(dir.c_str(), "conf/vad.conf", conf), 0);
  EXPECT_EQ(conf->do_vad, 0);
  vad_.reset(new CVad(conf));
  flags_.fill(kUnwritten);
  vad_->restart(45);
  ASSERT_EQ(feed(runs({{0, 30}, {1, 10}, {0, 80}}), 2), "");
  expect_flags(0, 119, kVadSpeech);
  EXPECT_EQ(flags_[120], kUnwritten);
  EXPECT_EQ(vad_->AddWaveData(2, 0, ring_, -1, 0, flags_, 0, client_), "invalid input argumen for AddWaveData.");
}

TEST_F(CVadTest, LongCallsAreSplitIntoPassesThatFit) {
  fx::FolderOptions o;
  o.vad_max_frames = 64;
  build(o);
  const auto d = runs({{0, 100}, {1, 300}, {0, 200}});
  vad_->restart(45);
  ASSERT_EQ(feed(d, 1), "");
  std::vector<VadType> whole(600);
  for (int f = 0; f < 600; ++f) whole[static_cast<size_t>(f)] = flags_[f];
  // The same frames in small packets give the same start and end.
  build(o);
  next_ = 0;
  vad_->restart(45);
  for (size_t at = 0; at < d.size(); at += 20) {
    ASSERT_EQ(feed(std::vector<int>(d.begin() + static_cast<long>(at), d.begin() + static_cast<long>(at) + 20),
                   at == 0 ? 1 : 2),
              "");
  }
  // Speech starts A = 5 frames early and ends E = 10 frames after the last
  // speech frame; a pause that starts at a packet boundary counts from its
  // first silent frame, one inside a pass from the frame after it.
  auto find = [](auto&& at, VadType v) {
    std::vector<int> found;
    for (int f = 0; f < 600; ++f) {
      if (at(f) == v) found.push_back(f);
    }
    return found;
  };
  auto whole_at = [&](int f) { return whole[static_cast<size_t>(f)]; };
  auto packets_at = [&](int f) { return flags_[f]; };
  EXPECT_EQ(find(whole_at, kVadFirstStart), std::vector<int>{95});
  EXPECT_EQ(find(packets_at, kVadFirstStart), std::vector<int>{95});
  EXPECT_EQ(find(whole_at, kVadEnd), std::vector<int>{411});
  EXPECT_EQ(find(packets_at, kVadEnd), std::vector<int>{410});
  for (int f = 96; f < 410; ++f) EXPECT_EQ(whole[static_cast<size_t>(f)], kVadSpeech) << f;
}

TEST_F(CVadTest, CallsWithinTheCarryOnlyAddPendingFrames) {
  fx::FolderOptions o;
  o.skip = 2;
  build(o);
  vad_->restart(45);
  // skip 2: three frames per row, so one frame leaves a carry of 2.
  ASSERT_EQ(feed({0}, 1), "");
  EXPECT_EQ(flags_[0], kVadUndecided);
  std::vector<VadType> before;
  for (int f = 0; f < 10; ++f) before.push_back(flags_[f]);
  ASSERT_EQ(feed({0}, 2), "");
  ASSERT_EQ(feed({0}, 3), "");
  for (int f = 0; f < 10; ++f) EXPECT_EQ(flags_[f], before[static_cast<size_t>(f)]) << f;
  // The fourth frame reaches beyond the carry: a pass runs over all four.
  ASSERT_EQ(feed({0}, 4), "");
  EXPECT_EQ(flags_[4], kVadUndecided);
}

TEST(CVadConstruction, RejectsUnusableSettings) {
  const std::string dir = fe_test::scratch_dir("cvad_bad");
  fx::FolderOptions o;
  ASSERT_EQ(fx::write_model_folder(dir, o), 0);
  fx::write_vad_model(dir + "/model/other.dnn", fx::energy_like_vad_model(1, 1, 70, 70, 1.0f, 0.0f, 1.0f));
  fx::write_state_weights(dir + "/model/short.wgt", {1.0f});
  struct Case {
    const char* name;
    void (*edit)(vad_conf_t&);
    const char* message;
  } cases[] = {
      {"tos",
       [](vad_conf_t& c) {
         c.do_tos = 1;
         c.tos_frames = c.reset_frames - 1;
       },
       "But TOS time shorter than RESET TIME"},
      {"model", [](vad_conf_t& c) { std::snprintf(c.model_path, sizeof(c.model_path), "/nonexistent"); },
       "Load DNN-VAD file failed. "},
      {"context", [](vad_conf_t& c) { c.left = 3; }, "Fail in set_dnn_params"},
      {"negative", [](vad_conf_t& c) { c.right = -1; }, "Fail in set_dnn_params"},
      {"tables", [](vad_conf_t& c) { c.max_frames = 2; }, "Fail in set_dnn_params"},
      {"weights", [](vad_conf_t& c) { std::strncat(c.weights_path, ".none", 10); }, "Load State-Weights file failed."},
      {"skip", [](vad_conf_t& c) { c.skip = -1; }, "Invalid VAD settings."},
  };
  for (const auto& c : cases) {
    auto* conf = new vad_conf_t();
    ASSERT_EQ(load_vad_conf(dir.c_str(), "conf/vad.conf", conf), 0);
    c.edit(*conf);
    try {
      CVad vad(conf);
      ADD_FAILURE() << c.name << " was accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.message) << c.name;
    }
  }
  auto* conf = new vad_conf_t();
  ASSERT_EQ(load_vad_conf(dir.c_str(), "conf/vad.conf", conf), 0);
  std::snprintf(conf->model_path, sizeof(conf->model_path), "%s/model/other.dnn", dir.c_str());
  conf->left = conf->right = 1;
  EXPECT_THROW(CVad{conf}, std::runtime_error);  // 70 values per frame, not 71
  // Missing required keys fail the loader.
  fe_test::write_text(dir + "/conf/partial.conf", "max_frame_num=100\ndnn_model_file=x\n");
  vad_conf_t partial{};
  EXPECT_EQ(load_vad_conf(dir.c_str(), "conf/partial.conf", &partial), pev::kErrFailed);
  EXPECT_EQ(load_vad_conf(dir.c_str(), "conf/absent.conf", &partial), pev::kErrFailed);
}

}  // namespace
}  // namespace frontend
}  // namespace asr

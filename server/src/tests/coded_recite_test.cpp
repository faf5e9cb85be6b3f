// Recited takes through the exported functions on coded folders: the coded
// network hears exactly what a take sounds, so each row asserts which
// reference word every word said lands on, its type and its times.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "testkit/api_fixture.h"
#include "testkit/coded_audio.h"
#include "tests/coded_sessions.h"
#include "tests/engine_sessions.h"

namespace {

using namespace pevtest;
using pev::testdata::coded_take;
using pev::testdata::coded_word;
using pev::testdata::CodedAudio;
using pev::testdata::CodedTake;
using pev::testdata::CodedWord;

constexpr const char* kEn = "en-US";
constexpr const char* kZh = "zh-cmn-Hans-CN";
constexpr int kBig = 1 << 22;
constexpr int kPacketReply = 1 << 18;

struct Take {
  CodedAudio audio;
  json result;
  std::vector<json> partials;
};

// One take in 20 ms packets; `realtime`: partial results after each packet,
// each taken once the passes the packet left to the worker pool have run.
Take run_take(const char* tag, bool two_output, const json& params, const CodedTake& coded, bool realtime = false) {
  Take t;
  t.audio = coded_take(tag, coded);
  EXPECT_TRUE(t.audio.error.empty()) << t.audio.error;
  const std::string id = open_coded_session("coded_recite", tag, two_output);
  const std::string take_id = id + "-take";
  json reset = reset_request(tag, id, take_id, params);
  if (realtime) reset["realtime"] = true;
  EXPECT_EQ(call(pev_reset_session, reset, kBig).rc, 0);
  const std::vector<int16_t>& s = t.audio.samples;
  for (size_t at = 0; at < s.size(); at += 320) {
    std::vector<char> packet(640, 0);
    std::memcpy(packet.data(), s.data() + at, std::min<size_t>(320, s.size() - at) * 2);
    const json request = {{"lang", tag},
                          {"uuid", take_id},
                          {"sample_rate", "16000"},
                          {"bool_last_packet", at + 320 >= s.size()},
                          {"wav_data_size", 640}};
    const Reply d = set_data(request, packet, kPacketReply);
    EXPECT_EQ(d.rc, 0) << d.text;
    if (realtime) wait_for_worker_passes();
    if (d.body.contains("result")) t.partials.push_back(d.body["result"]);
  }
  const Reply res = call(pev_get_result, session_request(tag, take_id), kBig);
  EXPECT_EQ(res.rc, 0) << res.text.substr(0, 600);
  t.result = res.body.value("result", json());
  EXPECT_EQ(call(pev_release_session, session_request(tag, take_id)).rc, 0);
  return t;
}

// RECITE_REPRO="en|zh;0|1;mode;text;coded take text" prints the result.
TEST(Dump, Repro) {
  const char* what = std::getenv("RECITE_REPRO");
  if (what == nullptr) GTEST_SKIP();
  std::vector<std::string> f;
  std::string cur;
  for (const char* c = what; *c; ++c) {
    if (*c == ';') {
      f.push_back(cur);
      cur.clear();
    } else {
      cur += *c;
    }
  }
  f.push_back(cur);
  ASSERT_EQ(f.size(), 5u);
  CodedTake take;
  std::string error;
  ASSERT_TRUE(pev::testdata::parse_coded_take(f[4], take, error)) << error;
  if (std::getenv("RECITE_PAUSE")) take.pause_frames = std::atoi(std::getenv("RECITE_PAUSE"));
  const bool rt = std::getenv("RECITE_RT") != nullptr;
  const Take t = run_take(f[0] == "en" ? kEn : kZh, f[1] == "1", {{"mode", f[2]}, {"refText", f[3]}}, take, rt);
  if (rt) {
    for (const json& p : t.partials) std::printf("P %s\n", p.value("hypothesis", "").c_str());
  }
  std::printf("%s\n", t.result.dump(1).c_str());
}

}  // namespace

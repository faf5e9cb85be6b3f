// Whole takes of the readings a speaker gives for a written token, through
// the exported functions on the coded folders (the recogniser hears exactly
// what a take sounds): each row says a text one way and asserts what each
// reference entry heard and how it was scored.
//
// - 到了 inside a clause or ending one said dào le (the particle) or dào liǎo
//   (the word list's "in the end").
// - A temperature below zero said 负 or 零下, written ℃ or 度.
// - Half past an hour said 点半 or 点三十.
// - "100" said "one hundred" or "a hundred".
// - A clitic "'s" after a voiceless consonant said "s" ("cat's", "laptop's").
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "testkit/api_fixture.h"
#include "testkit/coded_audio.h"
#include "tests/coded_sessions.h"

namespace {

using namespace pevtest;
using pev::testdata::CodedAudio;
using pev::testdata::CodedTake;

constexpr const char* kEn = "en-US";
constexpr const char* kZh = "zh-cmn-Hans-CN";
constexpr int kBig = 1 << 22;

// One reference entry as the document should list it: its text, its type,
// its score, and for a Mandarin character the pinyin heard with its tone.
struct Entry {
  const char* ref;
  const char* type;
  double score;
  const char* heard = "";
};

struct Row {
  const char* name;
  const char* tag;
  const char* mode;
  const char* text;
  const char* said;  // the take, as parse_coded_take reads it
  std::vector<Entry> entries;
};

// Says `row.said` into a fresh session of the coded folder (word branch on
// or off), in 20 ms packets, and returns the final result's "result".
json run_take(const Row& row, bool two_output, CodedAudio& audio) {
  CodedTake take;
  std::string error;
  EXPECT_TRUE(pev::testdata::parse_coded_take(row.said, take, error)) << error;
  audio = pev::testdata::coded_take(row.tag, take);
  EXPECT_TRUE(audio.error.empty()) << audio.error;
  const std::string id = open_coded_session("coded_readings", row.tag, two_output);
  const std::string take_id = id + "-take";
  const Reply r =
      call(pev_reset_session, reset_request(row.tag, id, take_id, {{"mode", row.mode}, {"refText", row.text}}), kBig);
  EXPECT_EQ(r.rc, 0) << r.text;
  const std::vector<int16_t>& s = audio.samples;
  for (size_t at = 0; at < s.size(); at += 320) {
    std::vector<char> packet(640, 0);
    std::memcpy(packet.data(), s.data() + at, std::min<size_t>(320, s.size() - at) * 2);
    const json request = {{"lang", row.tag},
                          {"uuid", take_id},
                          {"sample_rate", "16000"},
                          {"bool_last_packet", at + 320 >= s.size()},
                          {"wav_data_size", 640}};
    EXPECT_EQ(set_data(request, packet, 1 << 18).rc, 0);
  }
  const Reply res = call(pev_get_result, session_request(row.tag, take_id), kBig);
  EXPECT_EQ(res.rc, 0) << res.text.substr(0, 600);
  EXPECT_EQ(call(pev_release_session, session_request(row.tag, take_id)).rc, 0);
  return res.body.value("result", json());
}

// The listed entries of a document, Mandarin characters or English words;
// those of every sentence of a chapter in turn.
json entries_of(const json& result, const char* tag) {
  const char* key = std::strcmp(tag, kZh) == 0 ? "characters" : "wordInfo";
  if (!result.contains("sentenceInfo")) return result.value(key, json::array());
  json out = json::array();
  for (const json& sentence : result["sentenceInfo"]) {
    for (const json& entry : sentence.value(key, json::array())) out.push_back(entry);
  }
  return out;
}

void expect_row(const Row& row, bool two_output) {
  SCOPED_TRACE(std::string(row.name) + (two_output ? ", word branch on" : ", word branch off"));
  CodedAudio audio;
  const json result = run_take(row, two_output, audio);
  const json listed = entries_of(result, row.tag);
  ASSERT_EQ(listed.size(), row.entries.size()) << listed.dump();
  for (size_t i = 0; i < row.entries.size(); ++i) {
    const Entry& e = row.entries[i];
    const json& got = listed[i];
    EXPECT_EQ(got.value("refText", ""), e.ref) << got.dump();
    EXPECT_EQ(got.value("type", ""), e.type) << got.dump();
    EXPECT_EQ(got.value("accuracy", -1.0), e.score) << got.dump();
    if (*e.heard != '\0') {
      EXPECT_EQ(got.value("tonePinyin", ""), e.heard) << got.dump();
      EXPECT_EQ(got.value("toneScore", -1.0), 100.0) << got.dump();
    }
    EXPECT_GT(got.value("endTime", 0), got.value("startTime", 0)) << got.dump();
    EXPECT_LE(got.value("endTime", 0), result.value("waveTime", 0)) << got.dump();
  }
}

const std::vector<Row>& rows() {
  static const std::vector<Row> kRows = {
      // 了 of 到了 is said le wherever it stands (it used to expect liǎo
      // inside a clause, and said le it was "replace"); the word list's
      // liǎo is still right.
      {"dao le inside a clause said le0",
       kZh,
       "sentence",
       "我们到了北京。",
       "w o3 m en0 | d ao4 l e0 | b ei3 j ing1",
       {{"我", "normal", 100, "wo3"},
        {"们", "normal", 100, "men0"},
        {"到", "normal", 100, "dao4"},
        {"了", "normal", 100, "le0"},
        {"北", "normal", 100, "bei3"},
        {"京", "normal", 100, "jing1"}}},
      {"dao le inside a clause said liao3",
       kZh,
       "sentence",
       "我们到了北京。",
       "w o3 m en0 | d ao4 l iao3 | b ei3 j ing1",
       {{"我", "normal", 100, "wo3"},
        {"们", "normal", 100, "men0"},
        {"到", "normal", 100, "dao4"},
        {"了", "normal", 100, "liao3"},
        {"北", "normal", 100, "bei3"},
        {"京", "normal", 100, "jing1"}}},
      {"dao le in a question said le0",
       kZh,
       "sentence",
       "他到了没有？",
       "t a1 | d ao4 l e0 | m ei2 y ou3",
       {{"他", "normal", 100, "ta1"},
        {"到", "normal", 100, "dao4"},
        {"了", "normal", 100, "le0"},
        {"没", "normal", 100, "mei2"},
        {"有", "normal", 100, "you3"}}},
      {"dao le ending a chapter sentence said le0",
       kZh,
       "chapter",
       "我到了。",
       "w o3 | d ao4 l e0",
       {{"我", "normal", 100, "wo3"}, {"到", "normal", 100, "dao4"}, {"了", "normal", 100, "le0"}}},
      // -5℃ is 负五度, also 零下五度 (负 used to be refused: 零下 was
      // expected and a further reading could not be shorter).
      {"-5 degrees Celsius said fu",
       kZh,
       "sentence",
       "-5℃",
       "f u4 w u3 d u4",
       {{"-5℃", "normal", 100, "fu4"}, {"-5℃", "normal", 100, "wu3"}, {"-5℃", "normal", 100, "du4"}}},
      {"-5 degrees Celsius said ling xia",
       kZh,
       "sentence",
       "-5℃",
       "l ing2 x ia4 w u3 d u4",
       {{"-5℃", "normal", 100, "lingxia4"}, {"-5℃", "normal", 100, "wu3"}, {"-5℃", "normal", 100, "du4"}}},
      {"-5 du said fu",
       kZh,
       "sentence",
       "-5度",
       "f u4 w u3 | d u4",
       {{"-5", "normal", 100, "fu4"}, {"-5", "normal", 100, "wu3"}, {"度", "normal", 100, "du4"}}},
      // 10:30 is 十点半, also 十点三十 (only 十点三十 used to be right).
      {"half past ten said ban",
       kZh,
       "sentence",
       "10:30",
       "sh i2 d ian3 b an4",
       {{"10:30", "normal", 100, "shi2"}, {"10:30", "normal", 100, "dian3"}, {"10:30", "normal", 100, "ban4"}}},
      {"half past ten said san shi",
       kZh,
       "sentence",
       "10:30",
       "sh i2 d ian3 s an1 sh i2",
       {{"10:30", "normal", 100, "shi2"}, {"10:30", "normal", 100, "dian3"}, {"10:30", "normal", 100, "sanshi2"}}},
      // "100" is "one hundred", also "a hundred" (it used to be refused).
      {"100 said a hundred",
       kEn,
       "sentence",
       "it is 100",
       "ih t | ih z | ax hh ah n dr ax d",
       {{"it", "normal", 100}, {"is", "normal", 100}, {"100", "normal", 100}}},
      {"100 said one hundred",
       kEn,
       "sentence",
       "it is 100",
       "ih t | ih z | w ah n hh ah n dr ax d",
       {{"it", "normal", 100}, {"is", "normal", 100}, {"100", "normal", 100}}},
      // A clitic "'s" after a voiceless consonant is s (it used to expect z
      // everywhere): "cat's" ends in ts (the t and the s one phone, as the
      // dictionary writes "cats"), "laptop's" (a stem the word list lacks,
      // read by its sub-word units) in p s.
      {"cat's said with s",
       kEn,
       "sentence",
       "the cat's book",
       "dh ax | k ae ts | b uh k",
       {{"the", "normal", 100}, {"cat's", "normal", 100}, {"book", "normal", 100}}},
      {"laptop's said with s",
       kEn,
       "sentence",
       "the laptop's book",
       "dh ax | l ae p t aa p s | b uh k",
       {{"the", "normal", 100}, {"laptop's", "normal", 100}, {"book", "normal", 100}}},
  };
  return kRows;
}

class CodedReadings : public ::testing::TestWithParam<size_t> {};

TEST_P(CodedReadings, HeardAndScored) {
  for (bool two_output : {false, true}) expect_row(rows()[GetParam()], two_output);
}

std::string row_name(const ::testing::TestParamInfo<size_t>& info) {
  std::string name = rows()[info.param].name;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Rows, CodedReadings, ::testing::Range<size_t>(0, rows().size()), row_name);

}  // namespace

// Long coded takes: one stretch of coded speech (a cycle) said again and
// again. The coded folder's hand-set network hears exactly what the take
// sounds, so what a long take reports can be checked cycle by cycle against
// what was said in it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <set>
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
constexpr int kBig = 1 << 23;
constexpr int kPacketReply = 1 << 20;
constexpr size_t kPacketSamples = 320;  // 20 ms

struct Fed {
  std::vector<json> partials;  // one per packet of a real-time take (null: none)
  json result;                 // the final result's "result"
  int rc = 0;                  // of pev_get_result
};

// Resets into `params` and feeds `samples` in 20 ms packets, the last one
// flagged. In real time the worker pool's passes end between packets, as a
// microphone's next packet would find them.
Fed feed(const std::string& tag, bool two_output, const json& params, const std::vector<int16_t>& samples,
         bool realtime) {
  Fed f;
  const std::string id = open_coded_session("coded_long", tag, two_output);
  const std::string take_id = id + "-take";
  json reset = reset_request(tag, id, take_id, params);
  if (realtime) reset["realtime"] = true;
  const Reply r = call(pev_reset_session, reset, kBig);
  EXPECT_EQ(r.rc, 0) << r.text;
  for (size_t at = 0; at < samples.size(); at += kPacketSamples) {
    std::vector<char> packet(kPacketSamples * 2, 0);
    std::memcpy(packet.data(), samples.data() + at, std::min(kPacketSamples, samples.size() - at) * 2);
    const json request = {{"lang", tag},
                          {"uuid", take_id},
                          {"sample_rate", "16000"},
                          {"bool_last_packet", at + kPacketSamples >= samples.size()},
                          {"wav_data_size", packet.size()}};
    const Reply d = set_data(request, packet, kPacketReply);
    EXPECT_EQ(d.rc, 0) << d.text.substr(0, 300);
    if (!realtime) continue;
    wait_for_worker_passes();
    f.partials.push_back(d.body.value("result", json()));
  }
  const Reply res = call(pev_get_result, session_request(tag, take_id), kBig);
  f.rc = res.rc;
  f.result = res.body.value("result", json());
  EXPECT_EQ(call(pev_release_session, session_request(tag, take_id)).rc, 0);
  return f;
}

// ---- What the takes say --------------------------------------------------

CodedWord en_word(const std::string& w) {
  static const std::map<std::string, CodedWord> words = {
      {"hello", coded_word({"hh", "ax", "l", "ow"}, {"hello"})},
      {"world", coded_word({"w", "er", "l", "d"}, {"wor@@", "ld"})},
      {"good", coded_word({"g", "uh", "d"}, {"good"})},
      {"morning", coded_word({"m", "ao", "r", "n", "ih", "ng"}, {"morning"})},
      {"the", coded_word({"dh", "ax"}, {"the"})},
      {"quick", coded_word({"k", "w", "ih", "k"}, {"quick"})},
      {"brown", coded_word({"b", "r", "aw", "n"}, {"brown"})},
      {"fox", coded_word({"f", "aa", "k", "s"}, {"fox"})},
      {"cat", coded_word({"k", "ae", "t"}, {"cat"})},
  };
  return words.at(w);
}

std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> out;
  std::string w;
  for (char c : text + " ") {
    if (c != ' ') {
      w += c;
    } else if (!w.empty()) {
      out.push_back(w);
      w.clear();
    }
  }
  return out;
}

// A cycle of English words, its coded audio, and the audio of the cycle
// said `times` times.
struct Cycle {
  Cycle(const std::string& text, int pause_frames, int tail_frames) : words(words_of(text)) {
    CodedTake t;
    for (const std::string& w : words) t.words.push_back(en_word(w));
    t.pause_frames = pause_frames;
    t.tail_frames = tail_frames;
    audio = coded_take(kEn, t);
    EXPECT_TRUE(audio.error.empty()) << audio.error;
  }
  std::vector<int16_t> said(size_t times) const {
    std::vector<int16_t> out;
    for (size_t i = 0; i < times; ++i) out.insert(out.end(), audio.samples.begin(), audio.samples.end());
    return out;
  }
  std::vector<std::string> words;
  CodedAudio audio;
};

// ---- Real-time reading: partials follow the reading ----------------------

// The positions of the reference words a partial lists as read ("normal").
std::set<int> read_positions(const json& partial) {
  std::set<int> out;
  for (const json& w : partial.value("wordInfo", json::array())) {
    if (w.value("type", "") == "normal") out.insert(w.value("index", -1));
  }
  return out;
}

std::set<int> first_positions(int n) {
  std::set<int> out;
  for (int i = 0; i < n; ++i) out.insert(i);
  return out;
}

// An 18-word sentence read right three times in real time, the reference
// holding it three times. Words 600 ms apart, so that most pauses end a
// recogniser segment, and two seconds of silence after each reading (the
// last word of a reading is listed within 1.5 s of its end). After each
// reading the partial lists every word read so far as read, at its place.
// (Chapter partials used to stop early: a segment's phones were mapped onto
// the same words further on, and the words between were skipped for good.
// Recite partials with the word branch stopped after the first reading: a
// later segment's words had the peak frames of the first one's, counted
// from each segment's start, and were taken as used, or they went back to
// the words the first segment had recited. With the word branch they then
// listed words far ahead of the reading, as the final result did: each
// segment's text also held the first word of the next segment, whose audio
// after the end of speech is recognised again.) The final result has every
// word, read right, at its place.
TEST(LongRealtimeReading, PartialsListEveryWordReadSoFar) {
  const Cycle cycle("the quick brown fox good morning hello world the cat hello world good morning the quick brown fox",
                    60, 200);
  const size_t n = cycle.words.size();
  constexpr size_t kTimes = 3;
  std::string reference;
  for (size_t i = 0; i < kTimes; ++i) {
    for (const std::string& w : cycle.words) reference += w + " ";
    reference.back() = '.';
    reference += ' ';
  }
  const struct {
    const char* name;
    const char* mode;
    bool two_output;
  } cases[] = {
      {"chapter", "chapter", false},
      {"chapter, word branch on", "chapter", true},
      {"recite", "recite", false},
      {"recite, word branch on", "recite", true},
  };
  const size_t packets_per_cycle = cycle.audio.samples.size() / kPacketSamples;
  ASSERT_EQ(cycle.audio.samples.size() % kPacketSamples, 0u);
  for (const auto& c : cases) {
    const Fed f = feed(kEn, c.two_output, {{"mode", c.mode}, {"refText", reference}}, cycle.said(kTimes), true);
    ASSERT_EQ(f.partials.size(), kTimes * packets_per_cycle) << c.name;
    for (size_t k = 1; k <= kTimes; ++k) {
      const std::set<int> listed = read_positions(f.partials[k * packets_per_cycle - 1]);
      const std::set<int> read = first_positions(static_cast<int>(k * n));
      EXPECT_EQ(listed, read) << c.name << ", after reading " << k;
    }
    ASSERT_EQ(f.rc, 0) << c.name;
    json words = f.result.value("wordInfo", json::array());
    for (const json& s : f.result.value("sentenceInfo", json::array())) {
      for (const json& w : s.value("wordInfo", json::array())) words.push_back(w);
    }
    ASSERT_EQ(words.size(), kTimes * n) << c.name;
    for (size_t i = 0; i < words.size(); ++i) {
      EXPECT_EQ(words[i].value("refText", ""), cycle.words[i % n]) << c.name << " " << i;
      EXPECT_EQ(words[i].value("type", ""), "normal") << c.name << " " << i;
    }
    EXPECT_EQ(f.result.value("accuracy", -1.0), 100.0) << c.name;
  }
}

// ---- Long free speech: each cycle heard as when said alone ----------------

// The entries of a free-speech result in order, over its sentences: words
// (English) or characters (Mandarin).
std::vector<json> entries_of(const json& result) {
  std::vector<json> out;
  for (const json& s : result.value("sentenceInfo", json::array())) {
    for (const json& w : s.value("wordInfo", json::array())) out.push_back(w);
    for (const json& c : s.value("characters", json::array())) out.push_back(c);
  }
  return out;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A cycle of free speech said six (English) or four (Mandarin) times, each
// time followed by a second of silence, and the cycle said once: the long
// take lists, cycle by cycle, the words of the short one, each with the
// same scores, at the same place in its cycle (times within one 40 ms
// encoder step: the spike of a segment's first phone lands anywhere in
// it). The recognised text of the long take is punctuated in windows of 63
// word pieces (the test folders' "max_seq_len" 64), which used to end
// inside a word ("bro. Wn", "mornin. G": two words listed for one) or
// between two characters of one ("中。国": the replacement 中国 -> 中华 no
// longer applied, a character lost).
TEST(LongFreeSpeech, EachCycleIsHeardAsWhenSaidAlone) {
  CodedTake mandarin;
  for (int k = 0; k < 4; ++k) {
    mandarin.words.push_back(coded_word({"n", "i2", "h", "ao3"}, {"你", "好"}));
    mandarin.words.push_back(coded_word({"zh", "ong1", "g", "uo2"}, {"中", "国"}));
    mandarin.words.push_back(coded_word({"w", "o3", "m", "en0"}, {"我", "们"}));
  }
  mandarin.tail_frames = 100;
  CodedTake english;
  for (const std::string& w : words_of("hello world the quick brown fox good morning the cat")) {
    english.words.push_back(en_word(w));
  }
  english.tail_frames = 100;
  const struct {
    const char* name;
    const char* tag;
    CodedTake cycle;
    size_t times;
    std::vector<const char*> same;  // fields each entry repeats exactly ("hypothesis": case aside)
  } cases[] = {
      {"English", kEn, english, 6, {"hypothesis", "score"}},
      {"Mandarin", kZh, mandarin, 4, {"hypothesis", "tonePinyin", "overall", "toneScore"}},
  };
  for (const auto& c : cases) {
    const CodedAudio cycle = coded_take(c.tag, c.cycle);
    ASSERT_TRUE(cycle.error.empty()) << cycle.error;
    std::vector<int16_t> said;
    for (size_t k = 0; k < c.times; ++k) said.insert(said.end(), cycle.samples.begin(), cycle.samples.end());
    const Fed alone = feed(c.tag, true, {{"mode", "freedom"}}, cycle.samples, false);
    const Fed again = feed(c.tag, true, {{"mode", "freedom"}}, said, false);
    ASSERT_EQ(alone.rc, 0) << c.name;
    ASSERT_EQ(again.rc, 0) << c.name;
    const std::vector<json> one = entries_of(alone.result), all = entries_of(again.result);
    ASSERT_FALSE(one.empty()) << c.name;
    EXPECT_EQ(all.size(), c.times * one.size()) << c.name << ": " << again.result.value("hypothesis", "");
    if (all.size() != c.times * one.size()) continue;
    const int cycle_ms = static_cast<int>(cycle.samples.size() / 16);
    for (size_t i = 0; i < all.size(); ++i) {
      const json& want = one[i % one.size()];
      const std::string where = std::string(c.name) + " entry " + std::to_string(i) + ": " + all[i].dump();
      for (const char* field : c.same) {
        if (std::string(field) == "hypothesis") {
          EXPECT_EQ(lower(all[i].value(field, "")), lower(want.value(field, "-"))) << where;
        } else {
          EXPECT_EQ(all[i].at(field), want.at(field)) << field << " " << where;
        }
      }
      const int shift = static_cast<int>(i / one.size()) * cycle_ms;
      for (const char* time : {"startTime", "endTime"}) {
        EXPECT_NEAR(all[i].value(time, -1000), want.value(time, 0) + shift, 40) << time << " " << where;
      }
    }
  }
}

}  // namespace

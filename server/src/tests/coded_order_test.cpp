// Reading order of whole coded takes through the exported functions: a text
// read with sentences left out, started late, or said further than it goes,
// in the read-aloud modes of both languages and with either folder. Each
// row says which coded word was heard on each reference word (or that the
// word was not read); the documents must list exactly that: every word's
// type, its span by the spike rule over the phones of the word said, its
// scores, and the words in time order. Real-time rows check that a partial
// result lists what the final result of the audio so far lists.
//
// Times follow the spike rule of the coded takes (see coded_take_test.cpp):
// a word ends at its last phone's spike, from 10 ms before to 30 ms after
// that phone's coded start, and starts where the unit before it ended (the
// first word of a segment one encoder step before its first spike).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine.h"
#include "session.h"
#include "testkit/api_fixture.h"
#include "testkit/coded_audio.h"
#include "tests/coded_sessions.h"
#include "tests/engine_sessions.h"

namespace {

using namespace pevtest;
using pev::testdata::coded_take;
using pev::testdata::coded_word;
using pev::testdata::CodedAudio;
using pev::testdata::CodedSpan;
using pev::testdata::CodedTake;
using pev::testdata::CodedWord;

constexpr const char* kEn = "en-US";
constexpr const char* kZh = "zh-cmn-Hans-CN";
constexpr int kBig = 1 << 22;
constexpr int kPacketReply = 1 << 20;
constexpr int kStepMs = 40;
using pev::testdata::kSpikeEarlyMs;
using pev::testdata::kSpikeLateMs;
constexpr int kNotRead = -1;

struct Take {
  CodedAudio audio;
  json result;
  std::vector<json> partials;  // one per packet of a real-time take
};

// One take in 20 ms packets on the coded folder of `tag`.
Take run_take(const std::string& tag, bool two_output, const json& params, const CodedTake& coded,
              bool realtime = false) {
  Take t;
  t.audio = coded_take(tag, coded);
  EXPECT_TRUE(t.audio.error.empty()) << t.audio.error;
  const std::string id = open_coded_session("coded_order", tag, two_output);
  const std::string take_id = id + "-take";
  json reset = reset_request(tag, id, take_id, params);
  if (realtime) reset["realtime"] = true;
  const Reply r = call(pev_reset_session, reset, kBig);
  EXPECT_EQ(r.rc, 0) << r.text;
  const std::vector<int16_t>& s = t.audio.samples;
  for (size_t at = 0; at < s.size(); at += 320) {
    std::vector<char> packet(640, 0);
    std::memcpy(packet.data(), s.data() + at, std::min<size_t>(320, s.size() - at) * 2);
    const json request = {{"lang", tag},
                          {"uuid", take_id},
                          {"sample_rate", "16000"},
                          {"bool_last_packet", at + 320 >= s.size()},
                          {"wav_data_size", packet.size()}};
    const Reply d = set_data(request, packet, kPacketReply);
    if (realtime) wait_for_worker_passes();  // as a microphone's next packet would find it
    EXPECT_EQ(d.rc, 0) << d.text.substr(0, 300);
    if (realtime) t.partials.push_back(d.body.value("result", json()));
  }
  const Reply res = call(pev_get_result, session_request(tag, take_id), kBig);
  EXPECT_EQ(res.rc, 0) << res.text.substr(0, 600);
  t.result = res.body.value("result", json());
  EXPECT_EQ(call(pev_release_session, session_request(tag, take_id)).rc, 0);
  return t;
}

json ref(const char* mode, const std::string& text) { return {{"mode", mode}, {"refText", text}}; }

CodedTake take_of(std::vector<CodedWord> words, int pause_frames = 20) {
  CodedTake t;
  t.words = std::move(words);
  t.pause_frames = pause_frames;
  return t;
}

// The words (characters) of a read-aloud document, those of every sentence
// in order.
json listed_words(const json& doc, const std::string& tag) {
  const char* key = tag == kZh ? "characters" : "wordInfo";
  if (doc.contains(key)) return doc[key];
  json out = json::array();
  for (const json& s : doc.value("sentenceInfo", json::array())) {
    for (const json& w : s.value(key, json::array())) out.push_back(w);
  }
  return out;
}

std::vector<std::string> types_of(const json& words) {
  std::vector<std::string> out;
  for (const json& w : words) out.push_back(w.value("type", "?"));
  return out;
}

json en_phones_of(const json& word) {
  json out = json::array();
  for (const json& s : word.value("syllables", json::array())) {
    for (const json& p : s.value("phonemes", json::array())) out.push_back(p);
  }
  return out;
}

// The take's phone indexes of the first and last phone of each coded word.
std::vector<std::pair<size_t, size_t>> word_phones(const CodedAudio& audio) {
  std::vector<std::pair<size_t, size_t>> out;
  size_t phone = 0;
  for (const CodedSpan& w : audio.words) {
    size_t last = phone;
    while (last + 1 < audio.phones.size() && audio.phones[last + 1].start < w.end) ++last;
    out.emplace_back(phone, last);
    phone = last + 1;
  }
  return out;
}

// Reference word i read as coded word heard[i] (kNotRead: left out). A word
// read is "normal" ("repeat" where `repeated` marks it), heard right
// (accuracy, or a poem's overall, 100; every English phone heard as itself
// at 100; a character's tone at 100), ends at the spike of its last coded
// phone and starts where the word before it ended (the first word one step
// before its first spike; a word after a coded word that no reference word
// takes, where that one ended); a word left out is "delete" and sits where
// the word before it ended (before the first word read, where that word
// starts).
void expect_read_as(const Take& t, const std::string& tag, const std::vector<int>& heard,
                    const std::vector<bool>& repeated = {}) {
  const json words = listed_words(t.result, tag);
  if (std::getenv("ORDER_DUMP") != nullptr) {
    for (const json& w : words) {
      std::string phones;
      for (const json& p : en_phones_of(w)) phones += " " + p.value("phoneme", "?") + "/" + p.value("hypothesis", "?");
      std::printf("%s %s %d-%d%s\n", w.value("refText", "?").c_str(), w.value("type", "?").c_str(),
                  w.value("startTime", -1), w.value("endTime", -1), phones.c_str());
    }
  }
  ASSERT_EQ(words.size(), heard.size()) << words.dump().substr(0, 3000);
  std::vector<std::string> types;
  for (size_t i = 0; i < heard.size(); ++i) {
    types.push_back(heard[i] == kNotRead ? "delete" : i < repeated.size() && repeated[i] ? "repeat" : "normal");
  }
  EXPECT_EQ(types_of(words), types) << words.dump().substr(0, 3000);
  const auto phones = word_phones(t.audio);
  int previous_end = -1;
  for (size_t i = 0; i < words.size(); ++i) {
    const json& w = words[i];
    const std::string name = w.value("refText", "?") + " (word " + std::to_string(i) + ")";
    if (heard[i] == kNotRead) {
      // Before the first word read: where that word starts.
      int at = previous_end;
      for (size_t j = i + 1; at < 0 && j < words.size(); ++j) {
        if (heard[j] != kNotRead) at = words[j].value("startTime", -2);
      }
      EXPECT_EQ(w.value("startTime", -1), at) << name;
      EXPECT_EQ(w.value("endTime", -1), at) << name;
      continue;
    }
    EXPECT_EQ(w.value(w.contains("accuracy") ? "accuracy" : "overall", -1.0), 100.0) << name;
    if (tag == kZh) EXPECT_EQ(w.value("toneScore", -1.0), 100.0) << name;
    for (const json& p : en_phones_of(w)) {
      EXPECT_EQ(p.value("score", -1.0), 100.0) << name << " " << p.dump();
      EXPECT_EQ(p.value("hypothesis", ""), p.value("phoneme", "-")) << name;
    }
    const auto span = phones.at(static_cast<size_t>(heard[i]));
    const CodedSpan& last = t.audio.phones.at(span.second);
    const int start = w.value("startTime", -1), end = w.value("endTime", -1);
    EXPECT_GE(end, last.start * 10 - kSpikeEarlyMs) << name;
    EXPECT_LE(end, last.start * 10 + kSpikeLateMs) << name;
    const bool after_other = heard[i] > 0 && std::find(heard.begin(), heard.end(), heard[i] - 1) == heard.end();
    if (previous_end < 0) {
      const CodedSpan& first = t.audio.phones.at(span.first);
      EXPECT_GE(start, first.start * 10 - kSpikeEarlyMs - kStepMs) << name;
      EXPECT_LE(start, first.start * 10 + kSpikeLateMs - kStepMs) << name;
    } else if (after_other) {
      // After a coded word no reference word takes (a second saying): where
      // that word ended.
      const CodedSpan& before = t.audio.phones.at(phones.at(static_cast<size_t>(heard[i] - 1)).second);
      EXPECT_GE(start, before.start * 10 - kSpikeEarlyMs) << name;
      EXPECT_LE(start, before.start * 10 + kSpikeLateMs) << name;
    } else {
      EXPECT_EQ(start, previous_end) << name;
    }
    previous_end = end;
  }
}

// ---- Final documents -------------------------------------------------------

struct OrderCase {
  const char* name;
  const char* tag;
  std::string text;
  std::vector<CodedWord> said;
  std::vector<int> heard;  // per reference word: the coded word read on it, or kNotRead
};

CodedWord w(const std::vector<std::string>& phones) { return coded_word(phones); }

// Mandarin characters as said: initial and final (an empty initial: the
// final alone).
CodedWord zh(const char* initial, const char* final) { return initial[0] == 0 ? w({final}) : w({initial, final}); }

// Twelve sentences that resemble one another, read two, left out two (the
// tie rules of the traceback used to give a path of 66 phone edits, skipped
// sentences taking the audio of later ones, where reading in order costs 48).
OrderCase chapter_read_two_skip_two() {
  const std::vector<std::pair<std::string, CodedWord>> syllables = {
      {"他", zh("t", "a1")},  {"去", zh("q", "v4")},  {"上", zh("sh", "ang4")}, {"学", zh("x", "ve2")},
      {"我", zh("w", "o3")},  {"吃", zh("ch", "i1")}, {"饭", zh("f", "an4")},   {"们", zh("m", "en0")},
      {"看", zh("k", "an4")}, {"书", zh("sh", "u1")}};
  const std::vector<std::string> sentences = {"我去看书", "我们上学", "他们吃饭", "我们上学", "我们上学", "我们看书",
                                              "我们看书", "我去吃饭", "他去上学", "他去上学", "他去看书", "他去上学"};
  OrderCase c{"twelve sentences read two, left out two", kZh, "", {}, {}};
  for (size_t s = 0; s < sentences.size(); ++s) {
    c.text += sentences[s] + "。";
    const bool read = s % 4 < 2;
    for (size_t at = 0; at < sentences[s].size(); at += 3) {  // one character: three bytes
      const std::string ch = sentences[s].substr(at, 3);
      const auto it = std::find_if(syllables.begin(), syllables.end(), [&ch](const auto& y) { return y.first == ch; });
      if (read) c.said.push_back(it->second);
      c.heard.push_back(read ? static_cast<int>(c.said.size()) - 1 : kNotRead);
    }
  }
  return c;
}

std::vector<OrderCase> order_cases() {
  const int x = kNotRead;
  // English words the toy dictionary lacks are spelled by their letters.
  const CodedWord i = w({"ay"}), like = w({"l", "ih", "k", "eh"}), the = w({"dh", "ax"}), dog = w({"d", "ao", "g"});
  const CodedWord we = w({"w", "eh"}), go = w({"g", "aa"}), home = w({"hh", "aa", "m", "eh"});
  const CodedWord ta = zh("t", "a1"), lai = zh("l", "ai2"), le = zh("l", "e0"), wo = zh("w", "o3");
  const CodedWord men = zh("m", "en0"), zou = zh("z", "ou3"), ni = zh("n", "i3"), hao = zh("h", "ao3");
  const CodedWord you = w({"y", "uw"}), it = w({"ih", "t"});
  return {
      // "the dog" said once, after "I like": the skipped sentence's "the
      // dog" used to take it, leaving the words read deleted.
      {"the words of a skipped sentence said around it",
       kEn,
       "I like the dog. He likes the dog. We go home.",
       {i, like, the, dog, we, go, home},
       {0, 1, 2, 3, x, x, x, x, 4, 5, 6}},
      // The 来了 read used to go to the clause left out.
      {"a clause left out whose characters are said around it",
       kZh,
       "他来了，花来了，我们走。",
       {ta, lai, le, wo, men, zou},
       {0, 1, 2, x, x, x, 3, 4, 5}},
      // A skipped sentence whose words have readings the read ones share:
      // "the cat" read was "delete", the skipped sentence's "normal".
      {"a skipped sentence whose words have several readings",
       kEn,
       "You see the cat. We see the cat. I go home.",
       {w({"y", "uw"}), w({"s", "iy"}), coded_word({"dh", "ax"}, {"the"}), coded_word({"k", "ae", "t"}, {"cat"}), i, go,
        home},
       {0, 1, 2, 3, x, x, x, x, 4, 5, 6}},
      // 了 of the sentence read went to the one skipped.
      {"a skipped sentence ending like the one before it",
       kZh,
       "他来了。花来了。我们走。",
       {ta, lai, le, wo, men, zou},
       {0, 1, 2, x, x, x, 3, 4, 5}},
      // The learner starts at the second sentence of A. B. B. A.: the last
      // word read was "replace".
      {"started at the second of two sentences said twice",
       kZh,
       "我们。你们好。你们好。我们。",
       {ni, men, hao, ni, men, hao, wo, men},
       {x, x, 0, 1, 2, 3, 4, 5, 6, 7}},
      // ... and says a syllable after the end: two sentences read were
      // deleted and the skipped first one took their audio.
      {"started at the second sentence, a syllable after the end",
       kZh,
       "我们。你们好。你们好。我们。",
       {ni, men, hao, ni, men, hao, wo, men, wo},
       {x, x, 0, 1, 2, 3, 4, 5, 6, 7}},
      {"started at the second sentence, a word after the end",
       kEn,
       "We go. You like it. You like it. We go.",
       {you, like, it, you, like, it, we, go, you},
       {x, x, 0, 1, 2, 3, 4, 5, 6, 7}},
      chapter_read_two_skip_two(),
  };
}

struct OrderRow {
  std::string name;
  OrderCase c;
  const char* mode;
  bool two_output;
};

std::vector<OrderRow> order_rows() {
  std::vector<OrderRow> rows;
  for (const OrderCase& c : order_cases()) {
    const bool zh_text = std::string(c.tag) == kZh;
    for (const char* mode : zh_text ? std::vector<const char*>{"sentence", "chapter", "poem"}
                                    : std::vector<const char*>{"sentence", "chapter"}) {
      for (bool two : {false, true}) {
        rows.push_back({std::string(c.tag == kEn ? "English " : "Mandarin ") + mode + ", " + c.name +
                            (two ? ", word branch on" : ", word branch off"),
                        c, mode, two});
      }
    }
  }
  return rows;
}

class ReadingOrder : public ::testing::TestWithParam<size_t> {};

TEST_P(ReadingOrder, WordsReadStayOnTheirOwnText) {
  const OrderRow row = order_rows()[GetParam()];
  const Take t = run_take(row.c.tag, row.two_output, ref(row.mode, row.c.text), take_of(row.c.said));
  expect_read_as(t, row.c.tag, row.c.heard);
}

std::string test_name(const std::string& row) {
  std::string name;
  for (char ch : row) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Rows, ReadingOrder, ::testing::Range<size_t>(0, order_rows().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           return test_name(order_rows()[info.param].name);
                         });

// ---- A sentence said twice before one that differs from it ---------------

// A sentence said twice word for word (a word of two readings said with
// either), where the text holds a sentence that differs from it by one
// phone two sentences after it (or before it): the second saying is the
// sentence said again ("repeat" in English, over its first saying;
// Mandarin marks no repeat), and the sentences between are left out. One
// saying used to read the sentence that differs, with that phone wrong
// ("normal" all the same), which left one sentence fewer out.
struct TwiceCase {
  const char* name;
  const char* tag;
  std::string text;
  std::vector<CodedWord> said;
  std::vector<int> heard;
  std::vector<bool> repeated;
};

std::vector<TwiceCase> twice_cases() {
  const int x = kNotRead;
  const CodedWord it = w({"ih", "t"}), is = w({"ih", "z"}), nine = w({"n", "ay", "n"});
  const CodedWord i = w({"ay"}), am = w({"ae", "m"}), two = w({"t", "uw"});
  const CodedWord a = w({"ax"}), a_ey = w({"ey"});
  const CodedWord ta = zh("t", "a1"), lai = zh("l", "ai2"), le = zh("l", "e0");
  const CodedWord ni = zh("n", "i3"), men = zh("m", "en0"), zou = zh("z", "ou3");
  return {
      {"fine said nine",
       kEn,
       "It is nine. Good day. It is fine. I am two.",
       {it, is, nine, it, is, nine, i, am, two},
       {0, 1, 2, x, x, x, x, x, 6, 7, 8},
       {true, true, true}},
      // 八 ba1 against 他 ta1.
      {"ba said ta",
       kZh,
       "他来了。我们。八来了。你们走。",
       {ta, lai, le, ta, lai, le, ni, men, zou},
       {0, 1, 2, x, x, x, x, x, 6, 7, 8},
       {}},
      // "a" said "ax" the first time and "ey" the second: two readings of
      // one word, so the sentence is still said again word for word.
      {"a said with its other reading the second time",
       kEn,
       "It is a nine. Good day. It is a fine. I am two.",
       {it, is, a, nine, it, is, a_ey, nine, i, am, two},
       {0, 1, 2, 3, x, x, x, x, x, x, 8, 9, 10},
       {true, true, true, true}},
      // The sentence that differs by a phone comes first: the first saying
      // is no reading of it with that phone wrong, the text that says it
      // right is said twice.
      {"nine said twice after fine",
       kEn,
       "It is fine. Good day. It is nine. I am two.",
       {it, is, nine, it, is, nine, i, am, two},
       {x, x, x, x, x, 0, 1, 2, 6, 7, 8},
       {false, false, false, false, false, true, true, true}},
      {"ta said twice after ba",
       kZh,
       "八来了。我们。他来了。你们走。",
       {ta, lai, le, ta, lai, le, ni, men, zou},
       {x, x, x, x, x, 0, 1, 2, 6, 7, 8},
       {}},
  };
}

// ---- Sentences the text holds in a row, said over and over ---------------

// A sentence the text holds three times in a row, said six times, then the
// last sentence: each of the three is said twice ("repeat" in English over
// its first saying; Mandarin marks no repeat), not the first one four
// times, which reads the text no less in order but says one sentence over
// and over.
std::vector<TwiceCase> over_and_over_cases() {
  const CodedWord it = w({"ih", "t"}), is = w({"ih", "z"}), nine = w({"n", "ay", "n"});
  const CodedWord i = w({"ay"}), am = w({"ae", "m"}), two = w({"t", "uw"});
  const CodedWord ta = zh("t", "a1"), lai = zh("l", "ai2"), le = zh("l", "e0");
  const CodedWord ni = zh("n", "i3"), men = zh("m", "en0"), zou = zh("z", "ou3");
  std::vector<CodedWord> en_said, zh_said;
  for (int k = 0; k < 6; ++k) {
    en_said.insert(en_said.end(), {it, is, nine});
    zh_said.insert(zh_said.end(), {ta, lai, le});
  }
  en_said.insert(en_said.end(), {i, am, two});
  zh_said.insert(zh_said.end(), {ni, men, zou});
  const std::vector<int> heard = {0, 1, 2, 6, 7, 8, 12, 13, 14, 18, 19, 20};
  return {
      {"nine said six times", kEn, "It is nine. It is nine. It is nine. I am two.", en_said, heard,
       std::vector<bool>(9, true)},
      {"ta lai le said six times", kZh, "他来了。他来了。他来了。你们走。", zh_said, heard, {}},
  };
}

// Both tables: a stretch said again is a repeat of its own text.
std::vector<TwiceCase> said_again_cases() {
  std::vector<TwiceCase> all = twice_cases();
  for (const TwiceCase& c : over_and_over_cases()) all.push_back(c);
  return all;
}

class SaidTwice : public ::testing::TestWithParam<std::tuple<size_t, const char*, bool>> {};

TEST_P(SaidTwice, SecondSayingRepeatsTheSentence) {
  const TwiceCase c = said_again_cases()[std::get<0>(GetParam())];
  const Take t = run_take(c.tag, std::get<2>(GetParam()), ref(std::get<1>(GetParam()), c.text), take_of(c.said));
  expect_read_as(t, c.tag, c.heard, c.repeated);
}

INSTANTIATE_TEST_SUITE_P(Rows, SaidTwice,
                         ::testing::Combine(::testing::Range<size_t>(0, said_again_cases().size()),
                                            ::testing::Values("sentence", "chapter"), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<size_t, const char*, bool>>& info) {
                           return test_name(std::string(said_again_cases()[std::get<0>(info.param)].name) + "_" +
                                            std::get<1>(info.param) +
                                            (std::get<2>(info.param) ? "_word_branch_on" : "_word_branch_off"));
                         });

// ---- Continuous reading over a segment's length --------------------------

// "Go home." fifty times, said "go home" `said` times with pauses of 150 ms:
// over 20 s of speech, where the recogniser closes a segment without an end
// of speech, every word said is heard once, on the reference word it was
// said for, and the rest of the text is left out.
class ContinuousReading : public ::testing::TestWithParam<int> {};

TEST_P(ContinuousReading, EveryWordSaidIsHeardOnce) {
  const int said = GetParam();
  std::string text;
  std::vector<CodedWord> words;
  std::vector<int> heard;
  for (int k = 0; k < 50; ++k) {
    text += std::string(k == 0 ? "" : " ") + "Go home.";
    for (int j = 0; j < 2; ++j) heard.push_back(k < said ? 2 * k + j : kNotRead);
    if (k < said) {
      words.push_back(w({"g", "aa"}));
      words.push_back(w({"hh", "aa", "m", "eh"}));
    }
  }
  const Take t = run_take(kEn, false, ref("sentence", text), take_of(words, 15));
  ASSERT_GT(t.audio.samples.size(), static_cast<size_t>(said) * 16000 * 9 / 10);
  expect_read_as(t, kEn, heard);
}

INSTANTIATE_TEST_SUITE_P(Repetitions, ContinuousReading, ::testing::Values(20, 21, 23, 25));

// ---- Partial results -------------------------------------------------------

struct PartialCase {
  const char* name;
  const char* tag;
  std::vector<std::string> sentences;          // the text, sentence by sentence
  std::vector<std::vector<CodedWord>> spoken;  // per sentence its words said, or none: left out
  // The sentences said, in order (empty: those with words, in text order);
  // a sentence said again shows its words once.
  std::vector<size_t> sayings = {};
  // The first saying after which the partial is checked (what the sayings
  // before it leave open is not).
  size_t checked_from = 0;
};

// Sentences said one after another with `pause_frames` of silence between
// them (each ends a segment), and two seconds after the last.
CodedAudio said_sentences(const std::string& tag, const std::vector<std::vector<CodedWord>>& spoken,
                          std::vector<size_t>& sentence_ends, int pause_frames) {
  CodedAudio all;
  for (const auto& words : spoken) {
    if (words.empty()) {
      sentence_ends.push_back(all.samples.size());
      continue;
    }
    CodedTake take = take_of(words);
    take.lead_frames = pause_frames;
    take.tail_frames = 0;
    const CodedAudio a = coded_take(tag, take);
    EXPECT_TRUE(a.error.empty()) << a.error;
    all.samples.insert(all.samples.end(), a.samples.begin(), a.samples.end());
    sentence_ends.push_back(all.samples.size());
  }
  all.samples.resize(all.samples.size() + 32000, 0);
  return all;
}

std::vector<PartialCase> partial_cases() {
  const CodedWord the = coded_word({"dh", "ax"}, {"the"}), quick = coded_word({"k", "w", "ih", "k"}, {"quick"});
  const CodedWord brown = coded_word({"b", "r", "aw", "n"}, {"brown"}),
                  fox = coded_word({"f", "aa", "k", "s"}, {"fox"});
  const CodedWord good = coded_word({"g", "uh", "d"}, {"good"});
  const CodedWord morning = coded_word({"m", "ao", "r", "n", "ih", "ng"}, {"morning"});
  const CodedWord hello = coded_word({"hh", "ax", "l", "ow"}, {"hello"});
  const CodedWord world = coded_word({"w", "er", "l", "d"}, {"wor@@", "ld"});
  const CodedWord wo = zh("w", "o3"), men = zh("m", "en0"), shang = zh("sh", "ang4"), xue = zh("x", "ve2");
  const CodedWord ta = zh("t", "a1"), qu = zh("q", "v4");
  const CodedWord a = w({"ax"}), nice = w({"n", "ay", "s"}), day = w({"d", "ey"}), i = w({"ay"}), am = w({"ae", "m"});
  const CodedWord fine = w({"f", "ay", "n"}), how = w({"hh", "aw"}), are = w({"aa", "r"}), you = w({"y", "uw"});
  return {
      {"English, the middle sentence left out",
       kEn,
       {"Good morning.", "The quick brown fox.", "Hello world."},
       {{good, morning}, {}, {hello, world}}},
      {"Mandarin, two sentences left out",
       kZh,
       {"我们上学。", "他们吃饭。", "我去看书。", "他去上学。"},
       {{wo, men, shang, xue}, {}, {}, {ta, qu, shang, xue}}},
      // The second saying of a sentence, alone in its segment, may be read
      // as the text's later sentence of the same words; the next segment
      // reads on from the first saying, so the partials take the second
      // saying back from the later sentence (its words used to stay read,
      // and 我去上学 never showed).
      {"Mandarin, a sentence said again across a pause",
       kZh,
       {"他们喝茶。", "我去上学。", "老师来了。", "他们喝茶。"},
       {{ta, men, zh("h", "e1"), zh("ch", "a2")}, {wo, qu, shang, xue}, {}, {ta, men, zh("h", "e1"), zh("ch", "a2")}},
       {0, 0, 1, 3},
       2},
      // The same, with the text's later sentence of those words followed by
      // the sentence said next: only the segment after that one shows the
      // second saying was the first sentence said again (老师来了 is said
      // after 我去上学, which the later reading took as the text's last
      // sentence, and 老师来了 then had no place).
      {"Mandarin, a sentence said again, decided two segments on",
       kZh,
       {"他们喝茶。", "我去上学。", "老师来了。", "他们喝茶。", "我去上学。"},
       {{ta, men, zh("h", "e1"), zh("ch", "a2")},
        {wo, qu, shang, xue},
        {zh("l", "ao3"), zh("sh", "i1"), zh("l", "ai2"), zh("l", "e0")},
        {},
        {}},
       {0, 0, 1, 2},
       3},
      // Four sentences whose words the text holds again after them, the
      // first said twice: each segment after the second saying fits the
      // text's later sentences as well, until the first of them is said in
      // its place, four segments on (the partials kept the second saying
      // on the later sentence, and the sentences said after it then had
      // none).
      {"English, a sentence said again, decided four segments on",
       kEn,
       {"Hello world.", "The quick brown fox.", "A nice day.", "I am fine.", "How are you.", "The quick brown fox.",
        "A nice day.", "I am fine.", "How are you."},
       {{hello, world},
        {the, quick, brown, fox},
        {a, nice, day},
        {i, am, fine},
        {how, are, you},
        {the, quick, brown, fox},
        {},
        {},
        {}},
       {0, 1, 1, 2, 3, 4, 5},
       6},
  };
}

struct PartialRow {
  std::string name;
  PartialCase c;
  const char* mode;
  bool two_output;
};

std::vector<PartialRow> partial_rows() {
  std::vector<PartialRow> rows;
  for (const PartialCase& c : partial_cases()) {
    for (const char* mode : {"sentence", "chapter"}) {
      for (bool two : {false, true}) {
        rows.push_back(
            {std::string(c.name) + ", " + mode + (two ? ", word branch on" : ", word branch off"), c, mode, two});
      }
    }
  }
  return rows;
}

// Words per sentence of the text as the documents list them: an English
// sentence's words, a Mandarin sentence's characters.
std::vector<size_t> words_per_sentence(const PartialCase& c) {
  std::vector<size_t> out;
  for (const std::string& s : c.sentences) {
    if (std::string(c.tag) == kZh) {
      out.push_back((s.size() - 3) / 3);  // characters of three bytes, then the full stop
    } else {
      out.push_back(static_cast<size_t>(std::count(s.begin(), s.end(), ' ')) + 1);
    }
  }
  return out;
}

// A real-time take of sentences with some left out, two seconds of silence
// after each sentence said: once that silence has passed, the partial lists
// the words said so far, "normal", each at its place in the text, as the
// final result of the audio so far does (the words left out are deleted,
// which a partial shaped for the host does not list), and its hypothesis is
// those words.
class ReadingOrderPartials : public ::testing::TestWithParam<size_t> {};

// The partials of a real-time take, one per 20 ms packet.
std::vector<json> partials_of(const std::string& tag, bool two_output, const json& params,
                              const std::vector<int16_t>& s) {
  std::vector<json> partials;
  const std::string id = open_coded_session("coded_order", tag, two_output);
  const std::string take_id = id + "-take";
  json reset = reset_request(tag, id, take_id, params);
  reset["realtime"] = true;
  EXPECT_EQ(call(pev_reset_session, reset, kBig).rc, 0);
  for (size_t at = 0; at < s.size(); at += 320) {
    std::vector<char> packet(640, 0);
    std::memcpy(packet.data(), s.data() + at, std::min<size_t>(320, s.size() - at) * 2);
    const json request = {{"lang", tag},
                          {"uuid", take_id},
                          {"sample_rate", "16000"},
                          {"bool_last_packet", at + 320 >= s.size()},
                          {"wav_data_size", packet.size()}};
    const Reply d = set_data(request, packet, kPacketReply);
    wait_for_worker_passes();  // as a microphone's next packet would find it
    EXPECT_EQ(d.rc, 0) << d.text.substr(0, 300);
    partials.push_back(d.body.value("result", json()));
  }
  EXPECT_EQ(call(pev_release_session, session_request(tag, take_id)).rc, 0);
  return partials;
}

TEST_P(ReadingOrderPartials, FollowTheReadingAfterASkip) {
  const PartialRow row = partial_rows()[GetParam()];
  const PartialCase& c = row.c;
  const bool zh_text = std::string(c.tag) == kZh;
  std::vector<size_t> sayings = c.sayings;
  for (size_t k = 0; c.sayings.empty() && k < c.sentences.size(); ++k) {
    if (!c.spoken[k].empty()) sayings.push_back(k);
  }
  std::vector<std::vector<CodedWord>> said;
  for (size_t k : sayings) said.push_back(c.spoken.at(k));
  std::vector<size_t> ends;
  const CodedAudio audio = said_sentences(c.tag, said, ends, 200);
  std::string text;
  for (const std::string& s : c.sentences) text += (text.empty() || zh_text ? "" : " ") + s;
  const std::vector<json> partials = partials_of(c.tag, row.two_output, ref(row.mode, text), audio.samples);
  const std::vector<size_t> counts = words_per_sentence(c);
  std::vector<size_t> first(1, 0);  // per sentence, the index of its first word
  for (size_t n : counts) first.push_back(first.back() + n);
  std::vector<bool> done(c.sentences.size(), false);
  for (size_t j = 0; j < sayings.size(); ++j) {
    const size_t k = sayings[j];
    done[k] = true;
    if (j < c.checked_from) continue;
    std::vector<size_t> read;  // reference indexes of the words said so far
    for (size_t q = 0; q < c.sentences.size(); ++q) {
      for (size_t i = first[q]; done[q] && i < first[q + 1]; ++i) read.push_back(i);
    }
    // Two seconds after the sentence, just before the next one starts.
    const size_t packet = std::min((ends[j] + 32000) / 320, partials.size()) - 1;
    const json& p = partials.at(packet);
    const json words = p.value("wordInfo", json::array());
    std::vector<size_t> listed;
    std::string heard;
    for (const json& word : words) {
      EXPECT_EQ(word.value("type", ""), "normal") << "after sentence " << k << ": " << word.dump();
      listed.push_back(word.value("index", size_t{999}));
      heard += (heard.empty() || zh_text ? "" : " ") + word.value("refText", "?");
    }
    EXPECT_EQ(listed, read) << "after sentence " << k << ": " << p.dump().substr(0, 3000);
    EXPECT_EQ(p.value("hypothesis", ""), heard) << "after sentence " << k;
  }
}

// A text read with two sentences said twice; after 茶 a pause the voice
// activity ends a segment in, then 我 and a short pause: 我 lies after the
// segment's end of speech, so the next segment hears it again. Each partial
// lists words in text order, and the last one every word of the text (the
// segment used to close after 我 as read, the next one read its audio again
// on the 我 of the next clause, and 去上学 between never showed).
class SegmentEndPartials : public ::testing::TestWithParam<const char*> {};

TEST_P(SegmentEndPartials, ListTheWordsInReadingOrder) {
  // Phones with their lengths in 10 ms frames, and the pause before each
  // word.
  const auto said = [](std::vector<std::pair<const char*, int>> phones) {
    CodedWord out;
    for (const auto& p : phones) out.phones.push_back({p.first, p.second});
    return out;
  };
  CodedTake take = take_of({said({{"w", 9}, {"o3", 14}}),     said({{"m", 9}, {"en0", 14}}),
                            said({{"ch", 10}, {"i1", 11}}),   said({{"f", 14}, {"an4", 12}}),
                            said({{"w", 13}, {"o3", 12}}),    said({{"m", 11}, {"en0", 12}}),
                            said({{"ch", 8}, {"i1", 12}}),    said({{"f", 9}, {"an4", 10}}),
                            said({{"x", 14}, {"ve2", 10}}),   said({{"sh", 12}, {"eng1", 12}}),
                            said({{"l", 11}, {"ai2", 9}}),    said({{"l", 13}, {"e0", 12}}),
                            said({{"w", 8}, {"o3", 9}}),      said({{"ai4", 11}}),
                            said({{"zh", 13}, {"ong1", 11}}), said({{"g", 12}, {"uo2", 8}}),
                            said({{"w", 8}, {"o3", 8}}),      said({{"ai4", 13}}),
                            said({{"zh", 14}, {"ong1", 13}}), said({{"g", 10}, {"uo2", 12}}),
                            said({{"l", 13}, {"ao3", 8}}),    said({{"sh", 12}, {"i1", 8}}),
                            said({{"h", 14}, {"e1", 10}}),    said({{"ch", 10}, {"a2", 8}}),
                            said({{"w", 8}, {"o3", 13}}),     said({{"q", 13}, {"v4", 13}}),
                            said({{"sh", 14}, {"ang4", 14}}), said({{"x", 11}, {"ve2", 8}}),
                            said({{"w", 13}, {"o3", 14}}),    said({{"q", 11}, {"v4", 14}}),
                            said({{"sh", 13}, {"ang4", 14}}), said({{"x", 8}, {"ve2", 11}}),
                            said({{"w", 8}, {"o3", 8}}),      said({{"q", 8}, {"v4", 13}}),
                            said({{"sh", 10}, {"ang4", 10}}), said({{"x", 10}, {"ve2", 14}})});
  take.pauses = {15, 1,  3,  51, 18, 23, 11, 25, 4,  22, 20, 88, 23, 10, 8, 58, 1, 20,
                 10, 30, 23, 1,  18, 57, 19, 24, 24, 13, 4,  15, 13, 79, 2, 9,  17};
  take.tail_frames = 400;
  const CodedAudio audio = coded_take(kZh, take);
  ASSERT_TRUE(audio.error.empty()) << audio.error;
  for (bool two : {false, true}) {
    const std::vector<json> partials =
        partials_of(kZh, two, ref(GetParam(), "我们吃饭。学生来了，我爱中国。老师喝茶。我去上学，我去上学。我去上学。"),
                    audio.samples);
    const char* folder = two ? "two-output" : "one-output";
    std::vector<size_t> last;  // the words the last partial lists
    for (size_t i = 0; i < partials.size(); ++i) {
      std::vector<size_t> listed;
      for (const json& word : partials[i].value("wordInfo", json::array())) {
        listed.push_back(word.value("index", size_t{999}));
      }
      for (size_t k = 1; k < listed.size(); ++k) {
        ASSERT_LT(listed[k - 1], listed[k]) << folder << ", partial at " << (i + 1) * 20 << " ms";
      }
      if (!listed.empty()) last = listed;
    }
    std::vector<size_t> every(28);
    for (size_t k = 0; k < every.size(); ++k) every[k] = k;
    EXPECT_EQ(last, every) << folder;
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, SegmentEndPartials, ::testing::Values("sentence", "chapter"));

// A sentence said twice with a pause between, then the next one: while the
// second saying is under way (its own segment), no partial lists a word of
// the next sentence, which is not said yet ("brown" of it used to show as
// read for the "brown" said again).
class SaidAgainPartials : public ::testing::TestWithParam<const char*> {};

TEST_P(SaidAgainPartials, ShowNoWordOfTheNextSentence) {
  const CodedWord the = coded_word({"dh", "ax"}, {"the"}), quick = coded_word({"k", "w", "ih", "k"}, {"quick"});
  const CodedWord brown = coded_word({"b", "r", "aw", "n"}, {"brown"}),
                  fox = coded_word({"f", "aa", "k", "s"}, {"fox"});
  const CodedWord hello = coded_word({"hh", "ax", "l", "ow"}, {"hello"});
  std::vector<size_t> ends;
  const CodedAudio audio =
      said_sentences(kEn, {{the, quick, brown, fox}, {the, quick, brown, fox}, {hello, brown, fox}}, ends, 100);
  for (bool two : {false, true}) {
    const std::vector<json> partials =
        partials_of(kEn, two, ref(GetParam(), "The quick brown fox. Hello brown fox."), audio.samples);
    // The next sentence starts a second after the second saying ends.
    const size_t next = std::min((ends[1] + 16000) / 320, partials.size());
    for (size_t i = 0; i < next; ++i) {
      for (const json& word : partials[i].value("wordInfo", json::array())) {
        ASSERT_LT(word.value("index", size_t{999}), 4u)
            << (two ? "two-output" : "one-output") << ", partial at " << (i + 1) * 20 << " ms: " << word.dump();
      }
    }
    std::vector<size_t> listed;
    for (const json& word : partials.back().value("wordInfo", json::array())) {
      listed.push_back(word.value("index", size_t{999}));
    }
    EXPECT_EQ(listed, (std::vector<size_t>{0, 1, 2, 3, 4, 5, 6})) << (two ? "two-output" : "one-output");
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, SaidAgainPartials, ::testing::Values("sentence", "chapter"));

// Sentences said in one breath (short pauses, one segment), each row a
// sentence said again where the next sentence begins alike. `until` is the
// coded word before whose start no partial may list a word at or after
// `not_before` (the second saying under way is no word of the next
// sentence; 0: no such bound); the last partial lists `last`, as the final
// result does.
struct BreathRow {
  const char* name;
  const char* tag;
  const char* text;
  std::vector<CodedWord> said;
  size_t until;
  size_t not_before;
  std::vector<size_t> last;
};

std::vector<BreathRow> breath_rows() {
  const CodedWord nine = coded_word({"n", "ay", "n"}), test = coded_word({"t", "eh", "s", "t"});
  const CodedWord nice = coded_word({"n", "ay", "s"}), time = coded_word({"t", "ay", "m"});
  return {
      // "nine" said again is not the "nice" of the next sentence.
      {"said_again_not_the_next_sentence",
       kEn,
       "Nine test. Nice time.",
       {nine, test, nine, test, nice, time},
       4,
       2,
       {0, 1, 2, 3}},
      // After a sentence said twice and one left out, "nine" begins the
      // sentence after it, as that reads with the fewest slips: it shows
      // once said, though it could be the first sentence begun a third time.
      {"next_sentence_after_one_left_out",
       kEn,
       "Nine test. Good morning world. Nine time.",
       {nine, test, nine, test, nine},
       0,
       5,
       {0, 1, 5}},
      // A sentence said twice where a sentence left out and an identical
      // later one read fit as well: read as the later one, as the final
      // result reads it (that has as few slips).
      {"identical_sentence_after_one_left_out",
       kZh,
       "我们吃饭。他去上学。我们吃饭。",
       {zh("w", "o3"), zh("m", "en0"), zh("ch", "i1"), zh("f", "an4"), zh("w", "o3"), zh("m", "en0"), zh("ch", "i1"),
        zh("f", "an4")},
       0,
       0,
       {0, 1, 2, 3, 8, 9, 10, 11}},
  };
}

class OneBreathPartials : public ::testing::TestWithParam<size_t> {};

TEST_P(OneBreathPartials, ShowWhatTheFinalShows) {
  const BreathRow row = breath_rows()[GetParam()];
  CodedTake take = take_of(row.said, 20);
  take.tail_frames = 300;
  const CodedAudio audio = coded_take(row.tag, take);
  ASSERT_TRUE(audio.error.empty()) << audio.error;
  const size_t until = row.until < audio.words.size() ? static_cast<size_t>(audio.words[row.until].start) * 160 / 320
                                                      : audio.samples.size() / 320;
  for (const char* mode : {"sentence", "chapter"}) {
    for (bool two : {false, true}) {
      const std::string where = std::string(mode) + (two ? ", two-output" : ", one-output");
      const std::vector<json> partials = partials_of(row.tag, two, ref(mode, row.text), audio.samples);
      for (size_t i = 0; i < std::min(until, partials.size()); ++i) {
        for (const json& word : partials[i].value("wordInfo", json::array())) {
          ASSERT_LT(word.value("index", size_t{999}), row.not_before)
              << where << ", partial at " << (i + 1) * 20 << " ms: " << word.dump();
        }
      }
      std::vector<size_t> listed;
      for (const json& word : partials.back().value("wordInfo", json::array())) {
        EXPECT_EQ(word.value("type", ""), "normal") << where << ": " << word.dump();
        listed.push_back(word.value("index", size_t{999}));
      }
      EXPECT_EQ(listed, row.last) << where;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, OneBreathPartials, ::testing::Range<size_t>(0, breath_rows().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           return std::string(breath_rows()[info.param].name);
                         });

INSTANTIATE_TEST_SUITE_P(Rows, ReadingOrderPartials, ::testing::Range<size_t>(0, partial_rows().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           return test_name(partial_rows()[info.param].name);
                         });

// A text read in one breath with coded phone lengths and pauses: each
// recognition step ends somewhere inside a word, so the partial passes see
// words under way, begun and not finished. A partial lists what the final
// result of the audio so far lists: only words of the sentences said (none
// at or after `not_before`), in text order, and the last partial every word
// before `not_before`. The first phones of a word under way used to be taken
// as a later sentence's first word ("hh" of "home" as "he" six sentences
// on, the "l" of 来 as 了 at the next sentence's end).
struct UnderWayRow {
  const char* name;
  const char* tag;
  const char* text;
  const char* said;  // words split by '|', each its phones and their frames: "hh 8 iy 11 | ..."
  std::vector<int> pauses;
  size_t not_before;
  std::vector<size_t> last;  // empty: every word before `not_before`
};

std::vector<CodedWord> timed_words(const std::string& spec) {
  std::vector<CodedWord> out(1);
  std::string unit;
  for (size_t at = 0; at < spec.size();) {
    const size_t end = std::min(spec.find(' ', at), spec.size());
    const std::string token = spec.substr(at, end - at);
    at = end + 1;
    if (token.empty()) continue;
    if (token == "|") {
      out.emplace_back();
    } else if (unit.empty()) {
      unit = token;
    } else {
      out.back().phones.push_back({unit, std::atoi(token.c_str())});
      unit.clear();
    }
  }
  return out;
}

std::vector<UnderWayRow> under_way_rows() {
  return {
      {"home_under_way_not_a_sentence_six_on",
       kEn,
       "He can swim. She can swim. He was home. We go home. She can swim. The cat sat. We can see them. She can "
       "swim. You like the cat. He can swim. The cat sat. The sun was hot.",
       "hh 8 eh 11 | k 11 ae 13 n 13 | s 8 w 10 ih 14 m 12 | sh 14 eh 12 | k 13 ae 13 n 9 | s 8 w 11 ih 11 m 11 | "
       "hh 14 eh 12 | w 13 ae 12 s 10 | hh 14 aa 11 m 13 eh 10",
       {4, 19, 50, 23, 17, 89, 14, 24},
       9,
       {}},
      {"lai_under_way_not_the_next_sentence_end",
       kZh,
       "他们喝茶。他们喝茶。学生来了。他到了。我爱中国。",
       "t 9 a2 13 | m 11 en0 8 | h 12 e1 8 | ch 8 a2 11 | t 11 a1 13 | m 10 en0 8 | h 11 e3 14 | ch 14 a3 12 | "
       "t 10 a1 12 | m 11 en0 9 | h 11 e1 9 | ch 8 a2 12 | x 10 ve2 10 | sh 14 eng3 9 | l 11 ai2 11 | l 11 e0 10",
       {8, 16, 14, 54, 3, 8, 8, 79, 19, 18, 14, 74, 15, 25, 0},
       12,
       {}},
      // After a sentence left out, a sentence said that the text holds twice
      // in a row is the first of the two while it is under way (leaving out
      // the other one too and reading the later one used to tie with it).
      {"under_way_on_the_first_of_two_alike",
       kZh,
       "他在家里，明天吃饭。他在家里。他在家里。",
       "t 12 a1 10 | z 13 ai4 12 | j 12 ia1 10 | l 13 i3 12 | t 12 a1 10 | z 13 ai4 12 | j 12 ia1 10 | l 13 i3 12",
       {5, 5, 5, 60, 5, 5, 5},
       12,
       {0, 1, 2, 3, 8, 9, 10, 11}},
      // A sentence said twice in one breath, a tone slipped the second time
      // (去 and 北 said qv1 and bei1), then the next sentence: while the
      // second saying is under way it may show as the later 我们去北京 (the
      // five sentences between left out, as a whole take of the audio so
      // far would read it, and so may 他 after it, as the later 他在家里
      // cut), but once 他去 follows, that is the next sentence begun, not
      // the 他 of the later 他在家里 and the 去 of the 我去上学 after it
      // (reading the later copy spared charging it as text not reached).
      {"said_twice_with_a_tone_slipped_not_a_later_copy",
       kZh,
       "他在家里。我们去北京，他去上学。明天吃饭。天气很热。他们喝茶。我爱中国。我们去北京，他在家里，我去上学。",
       "t 10 a1 9 | z 9 ai4 11 | j 12 ia1 10 | l 8 i3 12 | w 11 o3 10 | m 9 en0 12 | q 10 v4 11 | b 12 ei3 9 | "
       "j 10 ing1 12 | w 12 o3 9 | m 11 en0 10 | q 9 v1 12 | b 10 ei1 11 | j 12 ing1 9 | t 11 a1 10 | q 12 v4 9 | "
       "sh 10 ang4 12 | x 9 ve2 11",
       {6, 8, 5, 9, 7, 6, 8, 5, 12, 7, 9, 6, 8, 10, 5, 7, 9},
       38,
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
      // A segment's last words before a long pause (天气, a sentence cut
      // short): a partial during the pause lists both. The recogniser hears
      // 气 to its end only with the quiet audio after it, which used to wait
      // unqueued for the take's last packet.
      {"cut_short_before_a_pause_stays_listed",
       kZh,
       "他在家里。他在家里，我们去北京，我爱中国。天气很热。",
       "t 10 a1 9 | z 9 ai4 11 | j 12 ia1 12 | l 8 i3 9 | t 13 a1 13 | w 10 o3 11 | ai4 9 | zh 12 ong1 11 | "
       "g 10 uo2 10 | t 8 ian1 8 | q 12 i4 12",
       {18, 10, 6, 19, 72, 9, 10, 4, 63, 9},
       21,
       {0, 1, 2, 3, 4, 13, 14, 15, 16, 17, 18}},
  };
}

class UnderWayPartials : public ::testing::TestWithParam<size_t> {};

TEST_P(UnderWayPartials, ListOnlyTheSentencesSaid) {
  const UnderWayRow row = under_way_rows()[GetParam()];
  CodedTake take = take_of(timed_words(row.said));
  take.pauses = row.pauses;
  take.tail_frames = 300;
  const CodedAudio audio = coded_take(row.tag, take);
  ASSERT_TRUE(audio.error.empty()) << audio.error;
  std::vector<size_t> every = row.last;
  for (size_t k = 0; row.last.empty() && k < row.not_before; ++k) every.push_back(k);
  for (const char* mode : {"sentence", "chapter"}) {
    for (bool two : {false, true}) {
      const std::string where = std::string(mode) + (two ? ", two-output" : ", one-output");
      const std::vector<json> partials = partials_of(row.tag, two, ref(mode, row.text), audio.samples);
      for (size_t i = 0; i < partials.size(); ++i) {
        std::vector<size_t> listed;
        for (const json& word : partials[i].value("wordInfo", json::array())) {
          listed.push_back(word.value("index", size_t{999}));
        }
        for (size_t k = 0; k < listed.size(); ++k) {
          ASSERT_LT(listed[k], row.not_before)
              << where << ", partial at " << (i + 1) * 20 << " ms: " << partials[i].dump();
          if (k > 0) ASSERT_LT(listed[k - 1], listed[k]) << where << ", partial at " << (i + 1) * 20 << " ms";
        }
      }
      std::vector<size_t> last;
      for (const json& word : partials.back().value("wordInfo", json::array())) {
        EXPECT_EQ(word.value("type", ""), "normal") << where << ": " << word.dump();
        last.push_back(word.value("index", size_t{999}));
      }
      EXPECT_EQ(last, every) << where;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, UnderWayPartials, ::testing::Range<size_t>(0, under_way_rows().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           return std::string(under_way_rows()[info.param].name);
                         });

}  // namespace
